// The remote procedures of the point-of-sale database server, called on a
// connected remote session as both programs call them.
//
// Each adds its parameters to the session's RemoteParams after whatever
// they hold (the reply of the previous call, which the caller may clear
// first), calls the procedure, and reads the parameter the reply brings:
//
//   | call           | parameters sent (strings, in order)            | reply read                   |
//   | CallGetDateTime| none                                           | "Result" as a date-time      |
//   | CallServerID   | none                                           | "ComputerID" as text         |
//   | CallUnRegApp   | "Code"                                         | nothing                      |
//   | CallRegApp     | "Code", "Description", "Root Directory",       | "Result" as an integer:      |
//   |                | "Backup Directory", "System Data Directory",   | 0 failed, 1 registered, 2 no |
//   |                | "Sample Data Directory"                        | registry, 3 already there    |
//   | CallSetupDB    | "Code", "Description", "DataName", "Directory" | "Result" as a Boolean        |
//
// Errors: the engine error CallRemoteProcedure raises (the server refused,
// the connection failed), or "Parameter '%s' not found" when the reply
// lacks the parameter read. Texts are Windows-1252. The session's thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {
class TDIRIDISession;
}

namespace backoffice {

struct TRegAppRequest {
  diridi::AnsiString Code;
  diridi::AnsiString Description;
  diridi::AnsiString RootDirectory;
  diridi::AnsiString BackupDirectory;
  diridi::AnsiString SystemDataDirectory;
  diridi::AnsiString SampleDataDirectory;
};

diridi::TDateTime CallGetDateTime(diridi::TDIRIDISession& Session);
diridi::AnsiString CallServerID(diridi::TDIRIDISession& Session);
void CallUnRegApp(diridi::TDIRIDISession& Session, const diridi::AnsiString& Code);
diridi::Integer CallRegApp(diridi::TDIRIDISession& Session, const TRegAppRequest& Request);
bool CallSetupDB(diridi::TDIRIDISession& Session, const diridi::AnsiString& Code, const diridi::AnsiString& Description,
                 const diridi::AnsiString& DataName, const diridi::AnsiString& Directory);

}  // namespace backoffice
