// posserver: the engine's database server as a program a person runs, and
// the stand-in for the store's point-of-sale database server.
//
//   posserver [serve] CONFIGDIR [OPTION]...    runs the server
//   posserver add-database | add-user | set-password | remove-user |
//             grant | revoke CONFIGDIR ...     set its configuration up
//   posserver stand-in CONFIGDIR [OPTION]...   runs the stand-in, with its
//                                              sample data (standin_server.h)
//   posserver seed [OPTION]...                 writes options and rows into
//                                              a running stand-in (seeding.h)
//   posserver [SUBCOMMAND] --help              the usage, on standard output
//
// Every sub-command, its arguments and options are in command_line.cpp's
// usage texts (what --help prints) and in the README.
//
// Safe on a fresh install: a new configuration holds the administrator
// "Admin" with the engine's documented default password, so the server
// refuses to run while any administrator has that password (or none) and
// says how to set one; both ports listen on loopback unless --address says
// otherwise; the configuration directory is private (0700) and its files
// (0600) are enciphered under --config-password (the engine's default
// without it); one server (or setup command) at a time holds a
// configuration. Setup commands change it through the engine's own
// administration, all or nothing, and print what they did.
//
// The server's log goes to standard error (and --log FILE), one line per
// record with date, time and time zone. The exit status is 0 on success,
// 1 on a failure (told on standard error), 2 on a wrong command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "apps/posserver/setup_commands.h"

namespace posserver {

inline constexpr int kDefaultMainPort = 12005;
inline constexpr int kDefaultAdminPort = 12006;
inline constexpr const char* kDefaultAddress = "127.0.0.1";
inline constexpr const char* kConfigFileName = "drsrvr.scf";

// Runs the command line Args (without the program's name).
int RunPosServer(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace posserver
