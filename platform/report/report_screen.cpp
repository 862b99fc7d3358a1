/*
 * Keeps one hook of each kind in a function-local static, built on first use, so a hook can be
 * installed even during static initialization; until then it is empty.
 */
#include "platform/report/report_screen.h"

namespace diridi {

namespace {

TReportScreenHook& ScreenHook() {
  static TReportScreenHook Hook;
  return Hook;
}

TReportSearchHook& SearchHook() {
  static TReportSearchHook Hook;
  return Hook;
}

}  // namespace

void SetReportScreenHook(TReportScreenHook Hook) { ScreenHook() = std::move(Hook); }
const TReportScreenHook& ReportScreenHook() { return ScreenHook(); }
void SetReportSearchHook(TReportSearchHook Hook) { SearchHook() = std::move(Hook); }
const TReportSearchHook& ReportSearchHook() { return SearchHook(); }

}  // namespace diridi
