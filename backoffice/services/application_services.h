// TdcApplicationServices: the one service object through which forms and
// dialogs reach the two database connections and the program options
// without knowing the data module; also the registry of application
// centers (views of the point-of-sale programs that share this code), a
// status bar and a caption label, and the point-of-sale business day.
//
// ApplicationServices() makes the object on its first call and answers the
// same one after; FreeApplicationServices() ends it (at the program's end).
// Constructing it any other way raises EDIRIDIError: "TdcApplicationServices
// class already initialized." while one exists, otherwise "Call the
// ApplicationServices function to reference this class.".
//
// The option forwards read and write through the data module
// (DataModuleMain, data_module.h) with its encodings, nothing cached; they
// pass on what it raises. GetCurrentBusinessDay works in the server's time:
//   "Auto Close by Time" on: "Current Business Day" (today, written, when
//     0); kept while it is today or the server time is before today +
//     "Schedule Time to Close"; otherwise today, written.
//   else "Use Business Day" 1: "Current Business Day", or today written
//     when it is 0.
//   else today.
//
// The connections, the label, the status bar and the centers are not
// owned. The user-interface thread only.
#pragma once

#include <QList>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"

class QAction;
class QLabel;
class QStatusBar;

namespace diridi {
class TDIRIDIDatabase;
}

namespace backoffice {

class TdcApplicationServices;

// A center of a point-of-sale program ({09BAD599-73E7-4B01-9388-BC48F125A157}):
// the operations the services call.
class ICustomCenterPlugin {
 public:
  virtual ~ICustomCenterPlugin() = default;
  virtual diridi::AnsiString CenterName() = 0;
  virtual void ShowCenter(bool Visible) = 0;
  virtual void ActivateCenter(TdcApplicationServices* Services) = 0;
  virtual void FindRecord(const diridi::AnsiString& FindValue, const diridi::AnsiString& FindField) = 0;
};

using TActionListProc = std::function<void(const QList<QAction*>& ActionList)>;

class TdcApplicationServices {
 public:
  TdcApplicationServices();
  ~TdcApplicationServices();
  TdcApplicationServices(const TdcApplicationServices&) = delete;
  TdcApplicationServices& operator=(const TdcApplicationServices&) = delete;

  static TdcApplicationServices& ApplicationServices();

  diridi::TDIRIDIDatabase* DataConnection() const { return FDataConnection; }
  void SetDataConnection(diridi::TDIRIDIDatabase* Value) { FDataConnection = Value; }
  diridi::TDIRIDIDatabase* SystemDataConnection() const { return FSystemDataConnection; }
  void SetSystemDataConnection(diridi::TDIRIDIDatabase* Value) { FSystemDataConnection = Value; }
  diridi::AnsiString DataPath() const { return {}; }
  void SetDataPath(const diridi::AnsiString&) {}

  diridi::WideString CenterCaption() const;
  void SetCenterCaption(const diridi::WideString& Value);
  void SetStatusBarText(const diridi::WideString& Value);
  void SetStatusBar(QStatusBar* Value) { FStatusBar = Value; }
  void SetCenterLabel(QLabel* Value) { FCenterLabel = Value; }

  diridi::AnsiString GetProgramOptionString(const diridi::AnsiString& Key);
  diridi::Integer GetProgramOptionInteger(const diridi::AnsiString& Key);
  diridi::Currency GetProgramOptionCurrency(const diridi::AnsiString& Key);
  diridi::TDateTime GetProgramOptionDateTime(const diridi::AnsiString& Key);
  bool GetProgramOptionBoolean(const diridi::AnsiString& Key);
  void SetProgramOptionString(const diridi::AnsiString& Key, const diridi::AnsiString& Value);
  void SetProgramOptionInteger(const diridi::AnsiString& Key, diridi::Integer Value);
  void SetProgramOptionCurrency(const diridi::AnsiString& Key, diridi::Currency Value);
  void SetProgramOptionDateTime(const diridi::AnsiString& Key, diridi::TDateTime Value);
  void SetProgramOptionBoolean(const diridi::AnsiString& Key, bool Value);

  void AddAppCenter(std::shared_ptr<ICustomCenterPlugin> Center);
  void GoToCenter(const diridi::AnsiString& CenterName, const diridi::AnsiString& FindValue,
                  const diridi::AnsiString& FindField);
  void CenterVisible(const diridi::AnsiString& CenterName, bool Value);
  void SetActionListProc(TActionListProc Proc) { FSetActionProc = std::move(Proc); }
  void SetCenterActions(const QList<QAction*>& ActionList);

  diridi::TDateTime GetCurrentBusinessDay();

 private:
  std::shared_ptr<ICustomCenterPlugin> FindCenter(const diridi::AnsiString& CenterName) const;

  diridi::TDIRIDIDatabase* FDataConnection = nullptr;
  diridi::TDIRIDIDatabase* FSystemDataConnection = nullptr;
  std::vector<std::shared_ptr<ICustomCenterPlugin>> FAppCenterList;
  QLabel* FCenterLabel = nullptr;
  QStatusBar* FStatusBar = nullptr;
  TActionListProc FSetActionProc;
};

TdcApplicationServices& ApplicationServices();
void FreeApplicationServices();

}  // namespace backoffice
