// The data module's services for the point-of-sale programs that share it
// (declared in data_module.h).
#include <string>

#include "backoffice/data/data_module.h"
#include "backoffice/data/module_tables.h"
#include "backoffice/discovery/server_procedures.h"
#include "engine/components/query/query.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::ToAnsi;
using diridi::ToWide;
using diridi::Variant;

namespace {

AnsiString PosFieldText(diridi::TDataSet& D, const char16_t* Field) { return ToAnsi(D.FieldByName(Field)->AsString()); }

}  // namespace

// Finds the staff row by code. TTableCloser closes the table on both returns, even when it was
// already open on entry, and an unknown code gives false before any field is read.
bool TDataModuleMain::CheckForAdmin(const AnsiString& UserCode) {
  diridi::TDIRIDITable& T = *FStaff;
  if (!T.Active()) T.Open();
  TTableCloser Closer(T);
  T.SetIndexName(u"By Code");
  if (!T.FindKey({Variant(ToWide(UserCode))})) return false;
  // Both conditions must hold: group 1, and a status that is not exactly "Former Employee", so a
  // former administrator gets false.
  return PosFieldText(T, u"Status") != "Former Employee" && T.FieldByName(u"Security Group")->AsInteger() == 1;
}

bool TDataModuleMain::NoUsersYet() {
  diridi::TDIRIDITable& T = *FStaff;
  // Closing first gives a freshly opened table whatever an earlier operation left open; the table
  // is empty when First lands at the end.
  T.Close();
  T.Open();
  TTableCloser Closer(T);
  T.First();
  return T.Eof();
}

// Rows of Permissions are denials: the answer is true when no row joins this group to this
// operation. A group not found in Groups is refused first, since it would otherwise count 0 rows
// and be allowed the operation.
bool TDataModuleMain::CheckPermission(Integer Operation, Integer Group) {
  auto Groups = MakeTable(u"AppDatabase", u"Groups", u"BY NUMBER");
  Groups->Open();
  {
    TTableCloser Closer(*Groups);
    if (!Groups->FindKey({Variant(Group)})) return false;
  }
  diridi::TDIRIDIQuery Query(nullptr);
  Query.SetSessionName(kRemoteSessionName);
  Query.SetDatabaseName(u"AppDatabase");
  Query.SQL().Clear();
  Query.SQL().Add(u"SELECT Count(*) AS \"Total\" FROM Permissions");
  Query.SQL().Add(ToWide("WHERE \"Group Number\" = " + std::to_string(Group)));
  Query.SQL().Add(ToWide("AND \"Operation\" = " + std::to_string(Operation)));
  Query.Open();
  const Integer Total = Query.FieldByName(u"Total")->AsInteger();
  Query.Close();
  return Total == 0;
}

bool TDataModuleMain::CanUserDoOperation(Integer Operation) { return CheckPermission(Operation, FUserGroup); }

// CheckUserLogin takes the code, name and group as references, so FLastManagerID goes in holding
// the typed code and the three fields come back describing the manager. Failure clears all three,
// leaving no earlier manager's group for CanManagerOverride to use.
bool TDataModuleMain::ManagerOverride(const AnsiString& UserCode, const AnsiString& Password, bool ByPassword) {
  FLastManagerName.clear();
  FLastManagerGroup = kNoManagerGroup;
  FLastManagerID = UserCode;
  if (CheckUserLogin(Password, FLastManagerID, FLastManagerName, FLastManagerGroup, ByPassword, false)) return true;
  FLastManagerID.clear();
  FLastManagerName.clear();
  FLastManagerGroup = kNoManagerGroup;
  return false;
}

bool TDataModuleMain::CanManagerOverride(Integer Operation, const AnsiString& DiscountGroups) {
  // Operation -1 looks in the group list instead of Permissions. The list needs a semicolon on
  // both sides of each number: group 2 is found in ";2;12;" but not in ";12;".
  if (Operation == -1) return DiscountGroups.find(";" + std::to_string(FLastManagerGroup) + ";") != AnsiString::npos;
  return CheckPermission(Operation, FLastManagerGroup);
}

AnsiString TDataModuleMain::ClearManagerOverride() {
  const AnsiString Result = FLastManagerName + " (" + FLastManagerID + ")";
  FLastManagerID.clear();
  FLastManagerName.clear();
  FLastManagerGroup = kNoManagerGroup;
  return Result;
}

bool TDataModuleMain::GetCityState(const AnsiString& PostalCode, AnsiString& City, AnsiString& State,
                                   AnsiString& Country) {
  // An empty code counts as success and leaves the three outputs as they were; an unknown code
  // also leaves them, but shows a message and gives false.
  if (PostalCode.empty()) return true;
  auto T = MakeTable(u"AppDatabase", u"PostalCode", u"BY CODE");
  T->Open();
  TTableCloser Closer(*T);
  if (!T->FindKey({Variant(ToWide(PostalCode))})) {
    diridi::MessageDlg(u"Invalid postal code.  This postal code is not found in database.", diridi::mtError,
                       {diridi::mbOK});
    return false;
  }
  City = PosFieldText(*T, u"City");
  State = PosFieldText(*T, u"State");
  Country = PosFieldText(*T, u"Country");
  return true;
}

AnsiString TDataModuleMain::GetServerComputerID() { return CallServerID(*FAppSession); }

void TDataModuleMain::BroadcastMessageToThisApp(int Message) { PostAppMessage(Message, 0, false); }

void TDataModuleMain::NetworkListen(bool Enable) { FNotices->Listen(Enable); }

bool TDataModuleMain::SendClientNetworkMessage(const AnsiString& Text) {
  return FNotices->SendClientNetworkMessage(Text);
}

bool TDataModuleMain::SendServerNetworkMessage(const AnsiString& Text) {
  return FNotices->SendServerNetworkMessage(Text);
}

bool TDataModuleMain::SendNetworkTableUpdate(const AnsiString& Table, const AnsiString& Data) {
  return FNotices->SendNetworkTableUpdate(Table, Data);
}

}  // namespace backoffice
