/*
 * Keeps one replaceable factory for the search dialog and hooks the preview and that dialog into
 * the report layer; the search hook makes a dialog per call, fills it from the report and returns
 * whether it was accepted.
 */
#include "platform/report/gui/report_forms.h"

#include "platform/report/gui/report_preview.h"
#include "platform/report/gui/search_dialog.h"
#include "platform/report/report.h"
#include "platform/report/report_screen.h"

namespace diridi {

namespace {

// A function-local static is built on first use, so registration works even during another file's
// static initialisation.
TppAutoSearchDialogClass& RegisteredDialog() {
  static TppAutoSearchDialogClass Class;
  return Class;
}

}  // namespace

void RegisterAutoSearchDialogClass(TppAutoSearchDialogClass DialogClass) { RegisteredDialog() = std::move(DialogClass); }

void UnregisterAutoSearchDialogClass() { RegisteredDialog() = nullptr; }

std::unique_ptr<TppCustomAutoSearchDialog> CreateAutoSearchDialog(QWidget* Parent) {
  if (RegisteredDialog()) return RegisteredDialog()(Parent);
  return std::make_unique<TppAutoSearchDialog>(Parent);
}

void InstallReportScreen() {
  SetReportScreenHook(ShowReportPreview);
  SetReportSearchHook([](TReport& Report) {
    std::unique_ptr<TppCustomAutoSearchDialog> Dialog = CreateAutoSearchDialog();
    Dialog->Init(Report);
    return Dialog->Execute();
  });
}

}  // namespace diridi
