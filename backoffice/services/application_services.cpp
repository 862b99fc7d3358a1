/*
 * Holds the single services object through which program options, the status display and the
 * application's centers are reached. The object is created on the first call of
 * ApplicationServices and lasts until FreeApplicationServices. Option calls are passed on to the
 * data module, which must exist by then, or they throw. Centers are registered first and then
 * found by name. The current business day is worked out from the server's clock and stored
 * options, and asking for it can write the option back.
 */
#include "backoffice/services/application_services.h"

#include <QLabel>
#include <QStatusBar>
#include <cmath>

#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TDateTime;

namespace {

// Set by the constructor and cleared by the destructor, not by the function that creates the
// object.
TdcApplicationServices* gInstance = nullptr;
// True only while ApplicationServices runs the constructor; this is how the constructor tells that
// call from a direct one.
bool gCreating = false;

// Turns a missing data module into an exception with a clear message, where the option calls would
// otherwise dereference null.
TDataModuleMain& Module() {
  if (DataModuleMain == nullptr) throw diridi::EDIRIDIError("The data module is not created");
  return *DataModuleMain;
}

}  // namespace

TdcApplicationServices::TdcApplicationServices() {
  // Both checks come before gInstance is set, so a refused construction leaves the existing object
  // in place.
  if (gInstance != nullptr) throw diridi::EDIRIDIError("TdcApplicationServices class already initialized.");
  if (!gCreating) throw diridi::EDIRIDIError("Call the ApplicationServices function to reference this class.");
  gInstance = this;
}

TdcApplicationServices::~TdcApplicationServices() {
  if (gInstance == this) gInstance = nullptr;
}

TdcApplicationServices& TdcApplicationServices::ApplicationServices() { return backoffice::ApplicationServices(); }

TdcApplicationServices& ApplicationServices() {
  if (gInstance == nullptr) {
    gCreating = true;
    try {
      // The result is not stored here because the constructor has already put itself in gInstance.
      new TdcApplicationServices();
    } catch (...) {
      // Without this reset a failed creation would leave the flag on, and a later direct
      // construction would be let through.
      gCreating = false;
      throw;
    }
    gCreating = false;
  }
  return *gInstance;
}

// Does nothing when no object exists. The destructor clears gInstance, so a later
// ApplicationServices call builds a new object, without the centers and widgets registered before.
void FreeApplicationServices() { delete gInstance; }

diridi::WideString TdcApplicationServices::CenterCaption() const {
  // The label is optional: without one the caption reads as empty, and setting it has no effect.
  return FCenterLabel != nullptr ? diridi::FromQString(FCenterLabel->text()) : diridi::WideString();
}

void TdcApplicationServices::SetCenterCaption(const diridi::WideString& Value) {
  if (FCenterLabel != nullptr) FCenterLabel->setText(diridi::ToQString(Value));
}

void TdcApplicationServices::SetStatusBarText(const diridi::WideString& Value) {
  if (FStatusBar != nullptr) FStatusBar->showMessage(diridi::ToQString(Value));
}

AnsiString TdcApplicationServices::GetProgramOptionString(const AnsiString& Key) { return Module().GetAppOptionString(Key); }
diridi::Integer TdcApplicationServices::GetProgramOptionInteger(const AnsiString& Key) {
  return Module().GetAppOptionInteger(Key);
}
diridi::Currency TdcApplicationServices::GetProgramOptionCurrency(const AnsiString& Key) {
  return Module().GetAppOptionCurrency(Key);
}
TDateTime TdcApplicationServices::GetProgramOptionDateTime(const AnsiString& Key) {
  return Module().GetAppOptionDateTime(Key);
}
bool TdcApplicationServices::GetProgramOptionBoolean(const AnsiString& Key) {
  return Module().GetAppOptionBoolean(Key, false);
}
void TdcApplicationServices::SetProgramOptionString(const AnsiString& Key, const AnsiString& Value) {
  Module().SetAppOptionString(Key, Value);
}
void TdcApplicationServices::SetProgramOptionInteger(const AnsiString& Key, diridi::Integer Value) {
  Module().SetAppOptionInteger(Key, Value);
}
void TdcApplicationServices::SetProgramOptionCurrency(const AnsiString& Key, diridi::Currency Value) {
  Module().SetAppOptionCurrency(Key, Value);
}
void TdcApplicationServices::SetProgramOptionDateTime(const AnsiString& Key, TDateTime Value) {
  Module().SetAppOptionDateTime(Key, Value);
}
void TdcApplicationServices::SetProgramOptionBoolean(const AnsiString& Key, bool Value) {
  Module().SetAppOptionBoolean(Key, Value);
}

void TdcApplicationServices::AddAppCenter(std::shared_ptr<ICustomCenterPlugin> Center) {
  if (Center != nullptr) FAppCenterList.push_back(std::move(Center));
}

// Compares without regard to case. If two centers share a name, the one added first is found; null
// means none matches.
std::shared_ptr<ICustomCenterPlugin> TdcApplicationServices::FindCenter(const AnsiString& CenterName) const {
  for (const auto& Center : FAppCenterList) {
    if (diridi::SameText(diridi::ToWide(Center->CenterName()), diridi::ToWide(CenterName))) return Center;
  }
  return nullptr;
}

void TdcApplicationServices::GoToCenter(const AnsiString& CenterName, const AnsiString& FindValue,
                                        const AnsiString& FindField) {
  if (const auto Center = FindCenter(CenterName)) {
    // The record is looked up before the center is activated, so the center already has its target
    // when it comes up. An unknown name does nothing.
    Center->FindRecord(FindValue, FindField);
    Center->ActivateCenter(this);
  }
}

void TdcApplicationServices::CenterVisible(const AnsiString& CenterName, bool Value) {
  if (const auto Center = FindCenter(CenterName)) Center->ShowCenter(Value);
}

void TdcApplicationServices::SetCenterActions(const QList<QAction*>& ActionList) {
  if (FSetActionProc) FSetActionProc(ActionList);
}

// A day is a whole number and the time its fraction. With closing by time at 0.25 (6:00) and day
// 45000 stored, a server time of 45001.10 still gives 45000; at 45001.30 the option is moved to
// 45001 and that is returned.
TDateTime TdcApplicationServices::GetCurrentBusinessDay() {
  const TDateTime ServerTime = GetServerDateTime();
  const TDateTime Today = std::floor(ServerTime);
  if (GetProgramOptionBoolean(kOptionAutoCloseByTime)) {
    TDateTime Day = GetProgramOptionDateTime(kOptionCurrentBusinessDay);
    // Zero stands for no day stored yet, so the first call starts with today and saves it.
    if (Day == 0) {
      Day = Today;
      SetProgramOptionDateTime(kOptionCurrentBusinessDay, Day);
    }
    if (Day == Today) return Day;
    if (ServerTime < Today + GetProgramOptionDateTime(kOptionScheduleTimeToClose)) return Day;
    SetProgramOptionDateTime(kOptionCurrentBusinessDay, Today);
    return Today;
  }
  // In this mode the clock never moves a stored day on: it is returned as it is, however old,
  // until the option is changed elsewhere.
  if (GetProgramOptionInteger(kOptionUseBusinessDay) == 1) {
    const TDateTime Day = GetProgramOptionDateTime(kOptionCurrentBusinessDay);
    if (Day != 0) return Day;
    SetProgramOptionDateTime(kOptionCurrentBusinessDay, Today);
    return Today;
  }
  return Today;
}

}  // namespace backoffice
