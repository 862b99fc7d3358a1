// Pickers and spin edits over the program's date-times.
//
// TDateTimePicker is a date, time or date-and-time box with a calendar
// drop-down, whose value is a TDateTime (days since 30 December 1899);
// TSpinEdit a whole-number box with bounds. Each calls OnChange after the
// user or the program changes its value. ToQDateTime and FromQDateTime
// convert between the program's date-times and Qt's, to the millisecond;
// ToQDateTime raises EDIRIDIConvertError for a date-time outside the years
// 1 to 9999. Not thread-safe.
#pragma once

#include <QDateTime>
#include <QDateTimeEdit>
#include <QSpinBox>
#include <functional>

#include "engine/foundation/base_types.h"

namespace diridi {

QDateTime ToQDateTime(TDateTime Value);
TDateTime FromQDateTime(const QDateTime& Value);

enum TPickerKind { pkDate, pkTime, pkDateTime };

class TDateTimePicker : public QDateTimeEdit {
 public:
  explicit TDateTimePicker(TPickerKind Kind = pkDate, QWidget* Parent = nullptr);
  TDateTime Value() const;
  void SetValue(TDateTime Value);
  std::function<void()> OnChange;
};

class TSpinEdit : public QSpinBox {
 public:
  TSpinEdit(Integer MinValue, Integer MaxValue, QWidget* Parent = nullptr);
  Integer Value() const { return value(); }
  void SetValue(Integer Value) { setValue(Value); }
  std::function<void()> OnChange;
};

}  // namespace diridi
