// What makes posserver the stand-in for the store's point-of-sale server:
// where its databases live, its users, databases, procedures and rights,
// and its sample data.
//
// Databases: "POS Data", "POS Sample" and "POS System Data" in the store's
// folders under "c:\Pellmore" (the directories "Data", "Sample Data" and
// "System Data" there, through the engine's path mapping, so under
// $PELLMORE_ROOT), where the data creator looks for them too; "Install"
// in CONFIGDIR/Install. Users: "POS User" (every right on the three store
// databases; "GetDateTime" and "ServerID") and "SUser" (every right on
// "Install"; "RegApp", "SetupDB" and "UnRegApp"), both with the password
// the programs carry. The administrator gets a password of its own.
#pragma once

#include <iosfwd>
#include <string>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace posserver {

inline constexpr const char* kAppUser = "POS User";
inline constexpr const char* kInstallUser = "SUser";
// The password both programs log in with, and the encryption password
// their sessions carry.
inline constexpr const char* kStandInPassword = "quibzar";
inline constexpr const char* kStandInEncryptionPassword = "gandle7384";
// The file in CONFIGDIR that holds the administrator's password when the
// stand-in chose it.
inline constexpr const char* kAdminPasswordFile = "admin-password";

struct TStandInLayout {
  std::string ConfigDir;
  std::string StoreData;     // "POS Data"
  std::string SampleData;    // "POS Sample"
  std::string SystemData;    // "POS System Data"
  std::string InstallData;   // "Install"
  std::string ReportImport;  // where the data creator finds ".rtm" files
  std::string Registrations;
  std::string UnregisterCalls;
};

// The layout of a stand-in configured in ConfigDir; every path an OS path.
TStandInLayout StandInLayout(const std::string& ConfigDir);

// Makes what is missing of the stand-in's configuration: users, databases,
// procedures and rights (what is there stays as it is). An administrator
// with the default password (or none) gets AdminPassword, or, when that is
// empty, a random one written to CONFIGDIR/admin-password (mode 0600).
// What it did goes to Err, one line each.
void ConfigureStandIn(diridi::TDIRIDIEngineManager& Engine, const TStandInLayout& Layout,
                      const std::string& AdminPassword, std::ostream& Err);

// The sample data of every database that has none yet, orders dated from
// Today; with the system database's also the ".rtm" samples in the
// report-import folder.
void WriteSampleData(diridi::TDIRIDIEngineManager& Engine, const TStandInLayout& Layout, diridi::TDateTime Today,
                     std::ostream& Err);

}  // namespace posserver
