// posserver: the engine's database server as a program a person runs, the
// first form of the stand-in for the store's point-of-sale database server.
//
//   posserver [serve] CONFIGDIR [--main-port P] [--admin-port P]
//             [--address A] [--name N] [--encryption-password W]
//             [--encrypted-only] [--data-cache SIZE] [--index-cache SIZE]
//             [--blob-cache SIZE]
//       Runs the server with its configuration file in CONFIGDIR (made,
//       and the file written with defaults, on the first start) on the
//       ports given (12005 and 12006 by default; 0 lets the system choose),
//       prints "main port P" and "admin port P" on standard output once both
//       listen, and runs until SIGTERM or SIGINT, which stop it cleanly:
//       every session ends, every file is closed, the configuration saved.
//       The cache options set how much of each open table every session
//       keeps in memory: records, index pages and blob blocks, SIZE bytes
//       each (a number, or one followed by K, M or G for binary kilo-, mega-
//       and gigabytes), at least the engine's smallest (8K, 32K, 8K); SIZE
//       alone bounds the cache, whatever number of buffers it makes.
//       Without them the engine's defaults hold (32K, 64K, 32K).
//   posserver add-database CONFIGDIR NAME DIRECTORY [DESCRIPTION]
//   posserver add-user CONFIGDIR NAME PASSWORD [--admin] [--max-connections N]
//             [--database NAME[=RIGHTS]]...
//       Change the configuration through the engine's own administration
//       (its checks and errors), for a server that is not running. RIGHTS
//       is "all" (the default) or a comma list of read, insert, update,
//       delete, create, alter, drop, rename, maintain, backup, restore.
//
// The server's log goes to standard error, one line per record. The exit
// status is 0 on success, 1 on a failure (told on standard error), 2 on a
// bad command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace posserver {

inline constexpr int kDefaultMainPort = 12005;
inline constexpr int kDefaultAdminPort = 12006;
inline constexpr const char* kConfigFileName = "drsrvr.scf";

// Runs the command line Args (without the program's name).
int RunPosServer(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The rights set of a RIGHTS text; False when a name is unknown.
bool ParseRights(const std::string& Text, int& Rights);

}  // namespace posserver
