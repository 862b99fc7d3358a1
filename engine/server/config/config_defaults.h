// The fixed values of the server configuration, chosen once, here.
//
// The default administrator exists in every new configuration (and in one
// that could not be read) until an administrator removes it; while it keeps
// its default password the server warns at every start. The scrambler
// parameters unveil the strings of the oldest configuration layout (files
// of versions before 4.00), which only ever ran them through the engine's
// byte scrambler with these two values.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr const char* DIRIDI_DEFAULT_ADMIN_USER = "Admin";
inline constexpr const char* DIRIDI_DEFAULT_ADMIN_FULL_NAME = "Server Administrator";
// Seven characters.
inline constexpr const char* DIRIDI_DEFAULT_ADMIN_PASSWORD = "DBAdmin";
inline constexpr const char* DIRIDI_DEFAULT_ADMIN_DESCRIPTION =
    "Default Administrator - For security reasons please remove after establishing existing "
    "users and administrators";

inline constexpr Byte DIRIDI_CONFIG_SCRAMBLE_FIRST = 0x5A;
inline constexpr Byte DIRIDI_CONFIG_SCRAMBLE_SECOND = 0xC3;

// The configuration file's name when none is given, and its extensions: the
// file, its backup copy, the rewritten file before it takes the file's
// place, a file that could not be read, moved out of the way, and the
// companion file by which a server holds its configuration.
inline constexpr const char* DIRIDI_CONFIG_DEFAULT_NAME = "drsrvr";
inline constexpr const char* DIRIDI_CONFIG_EXTENSION = ".scf";
inline constexpr const char* DIRIDI_CONFIG_BACKUP_EXTENSION = ".scb";
inline constexpr const char* DIRIDI_CONFIG_WRITING_SUFFIX = ".tmp";
inline constexpr const char* DIRIDI_CONFIG_UNREADABLE_SUFFIX = ".bad";
inline constexpr const char* DIRIDI_CONFIG_HOLD_SUFFIX = ".lck";

// The version the configuration writes (4.45), and the versions at which
// the layout changed.
inline constexpr Currency DIRIDI_CONFIG_VERSION = Currency::FromScaled(44500);
inline constexpr Currency DIRIDI_CONFIG_COMPRESSED_LAYOUT = Currency::FromScaled(40000);
inline constexpr Currency DIRIDI_CONFIG_PROCEDURES = Currency::FromScaled(40500);
inline constexpr Currency DIRIDI_CONFIG_USER_MAX_CONNECTIONS = Currency::FromScaled(40900);
inline constexpr Currency DIRIDI_CONFIG_DATABASE_DESCRIPTION = Currency::FromScaled(42200);
inline constexpr Currency DIRIDI_CONFIG_PROCEDURE_DESCRIPTION = Currency::FromScaled(42300);

// Connections that have not logged in: seconds each may take to log in,
// how many are served at once, and how many of them from one address.
// Enough for every till of a store starting at once; a peer that opens
// connections and never logs in holds a few threads for a few seconds.
inline constexpr Word DIRIDI_DEFAULT_LOGIN_TIMEOUT = 10;
inline constexpr Word DIRIDI_DEFAULT_MAX_PENDING_CONNECTIONS = 256;
inline constexpr Word DIRIDI_DEFAULT_MAX_PENDING_PER_ADDRESS = 32;

// All eleven database rights (drRead .. drRestore), and the one right of a
// procedure (prExecute).
inline constexpr Integer DIRIDI_ADMIN_RIGHTS = 0x7FF;
inline constexpr Integer DIRIDI_RIGHT_READ = 0x001;
inline constexpr Integer DIRIDI_RIGHT_EXECUTE = 0x001;

}  // namespace diridi
