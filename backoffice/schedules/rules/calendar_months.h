#pragma once

// Month arithmetic shared by the filter presets and the run-time rules.

namespace backoffice {

constexpr int kMonthsInYear = 12;

// A year and month (1-12).
struct TMonth {
  int Year = 0;
  int Month = 0;
};

// The month Offset months (negative: before) from M.
inline TMonth MonthAfter(TMonth M, int Offset) {
  const int Index = M.Year * kMonthsInYear + (M.Month - 1) + Offset;
  return {Index / kMonthsInYear, Index % kMonthsInYear + 1};
}

}  // namespace backoffice
