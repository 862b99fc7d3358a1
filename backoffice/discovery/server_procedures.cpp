/*
 * Runs procedures on the database server through a session that the caller supplies and has
 * already connected. Arguments and answer share one place, the session's RemoteParams: strings are
 * appended there, the procedure is called by name, and the answer is then looked up there by its
 * own name. Calls without arguments skip the first step, and CallUnRegApp skips the last. Nothing
 * is kept here between calls, so whatever carries over lives in the session.
 */
#include "backoffice/discovery/server_procedures.h"

#include <initializer_list>
#include <utility>

#include "engine/components/params/params.h"
#include "engine/components/session/session.h"
#include "platform/dataset/dataset_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TDIRIDISession;

namespace {

using TStringParam = std::pair<const char*, const AnsiString*>;

// The pairs hold pointers, so no string is copied to build the list; each one must stay alive
// until this returns, which the callers' reference parameters do. Parameters are created in list
// order.
void AddStrings(TDIRIDISession& Session, std::initializer_list<TStringParam> Params) {
  for (const auto& [Name, Value] : Params) {
    Session.RemoteParams().CreateParam(diridi::ftString, diridi::Wide(Name))->SetAsString(diridi::ToWide(*Value));
  }
}

// Valid only after CallRemoteProcedure, because the answer arrives in the list that carried the
// arguments.
diridi::TDIRIDIParam* Reply(TDIRIDISession& Session, const char* Name) {
  return Session.RemoteParamByName(diridi::Wide(Name));
}

}  // namespace

diridi::TDateTime CallGetDateTime(TDIRIDISession& Session) {
  Session.CallRemoteProcedure(u"GetDateTime");
  return Reply(Session, "Result")->AsDateTime();
}

AnsiString CallServerID(TDIRIDISession& Session) {
  Session.CallRemoteProcedure(u"ServerID");
  return diridi::MessageText(Reply(Session, "ComputerID")->AsString());
}

void CallUnRegApp(TDIRIDISession& Session, const AnsiString& Code) {
  AddStrings(Session, {{"Code", &Code}});
  Session.CallRemoteProcedure(u"UnRegApp");
}

diridi::Integer CallRegApp(TDIRIDISession& Session, const TRegAppRequest& Request) {
  AddStrings(Session, {{"Code", &Request.Code},
                       {"Description", &Request.Description},
                       {"Root Directory", &Request.RootDirectory},
                       {"Backup Directory", &Request.BackupDirectory},
                       {"System Data Directory", &Request.SystemDataDirectory},
                       {"Sample Data Directory", &Request.SampleDataDirectory}});
  Session.CallRemoteProcedure(u"RegApp");
  return Reply(Session, "Result")->AsInteger();
}

bool CallSetupDB(TDIRIDISession& Session, const AnsiString& Code, const AnsiString& Description,
                 const AnsiString& DataName, const AnsiString& Directory) {
  AddStrings(Session, {{"Code", &Code}, {"Description", &Description}, {"DataName", &DataName}, {"Directory", &Directory}});
  Session.CallRemoteProcedure(u"SetupDB");
  return Reply(Session, "Result")->AsBoolean();
}

}  // namespace backoffice
