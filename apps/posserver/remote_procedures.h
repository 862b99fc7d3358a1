// The remote procedures the stand-in answers, as the store's programs call
// them on the point-of-sale server:
//
//   "GetDateTime"  -> "Result" (date-time): the server's date and time
//   "ServerID"     -> "ComputerID" (text): the server's name
//   "RegApp"       "Code", "Description", "Root Directory", "Backup
//                  Directory", "System Data Directory", "Sample Data
//                  Directory" -> "Result" (integer): 0 the call failed
//                  (no code, or a root that is no drive path such as
//                  "c:\Pellmore"), 1 registered, 2 the registrations
//                  file cannot be written, 3 already registered
//   "SetupDB"      "Code", "Description", "DataName", "Directory" ->
//                  "Result" (Boolean): the database DataName is served
//                  from Directory under the application's registered root
//   "UnRegApp"     "Code" -> nothing: the registration goes, with the
//                  databases its "SetupDB" calls added (their files stay)
//
// Each answers with its own result parameters only: the parameters a call
// brought are never sent back, so a caller that leaves an earlier reply in
// its parameters never reads a stale value.
//
// "SetupDB" answers false and changes nothing when the code is not
// registered, DataName is empty, Directory is empty, absolute, has a drive
// letter or leaves the root through "..", or when DataName is already
// served from another directory; the same name and directory again
// answers true (installs are re-run). It makes the directory, adds the
// database and gives the application's user (the code followed by
// " User") every right on it.
//
// Threads: the server's connection threads call Run at once.
#pragma once

#include <string>
#include <vector>

#include "apps/posserver/app_registry.h"
#include "engine/storage/engine/engine_manager.h"

namespace posserver {

class TStandInProcedures {
 public:
  // Engine: the server engine, whose configuration "SetupDB" and
  // "UnRegApp" change; ComputerID: the answer of "ServerID".
  TStandInProcedures(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry, std::string ComputerID);

  // The names of the procedures, as the configuration lists them.
  static const std::vector<std::string>& Names();

  // Makes this the engine's procedure hook (for as long as it lives).
  void Install();
  ~TStandInProcedures();
  TStandInProcedures(const TStandInProcedures&) = delete;
  TStandInProcedures& operator=(const TStandInProcedures&) = delete;

 private:
  static void Run(void* ClientData, diridi::TDIRIDISessionManager* Session, const diridi::AnsiString& Name,
                  const diridi::TDIRIDIProcedureParams& Params, diridi::TDIRIDIProcedureParams& Results);

  diridi::TDIRIDIEngineManager& FEngine;
  TAppRegistry& FRegistry;
  std::string FComputerID;
  bool FInstalled = false;
};

// The directory Directory names under Root (an engine path with a drive,
// "c:\Pellmore"), as an OS path; False when Directory is empty, absolute,
// has a drive letter or a control character, or leaves Root through "..".
bool DirectoryUnderRoot(const std::string& Root, const std::string& Directory, std::string& OSPath);
// True for an engine path that begins with a drive ("c:" and "\" or
// nothing after it) and never goes up ("..").
bool IsDriveRoot(const std::string& Root);

}  // namespace posserver
