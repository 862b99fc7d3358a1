// The types of SQL statement, their names, and the database right each
// demands in a server session.
//
// The type is the query type the parser sets and the byte REQUEST_PREPARESTMT
// answers with; the numbers travel, so they never change. Types 21 and 22
// (BACKUP, RESTORE) have names and rights but no statement text makes them.
//
// Constants and pure functions; any thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/user_rights.h"

namespace diridi {

// No right is demanded.
inline constexpr Byte drNone = 0xFF;

inline constexpr Byte qtSelect = 1;
inline constexpr Byte qtInsert = 2;
inline constexpr Byte qtUpdate = 3;
inline constexpr Byte qtDelete = 4;
inline constexpr Byte qtCreateTable = 5;
inline constexpr Byte qtAlterTable = 6;
inline constexpr Byte qtEmptyTable = 7;
inline constexpr Byte qtOptimizeTable = 8;
inline constexpr Byte qtExportTable = 9;
inline constexpr Byte qtImportTable = 10;
inline constexpr Byte qtVerifyTable = 11;
inline constexpr Byte qtRepairTable = 12;
inline constexpr Byte qtUpgradeTable = 13;
inline constexpr Byte qtDropTable = 14;
inline constexpr Byte qtRenameTable = 15;
inline constexpr Byte qtCreateIndex = 16;
inline constexpr Byte qtDropIndex = 17;
inline constexpr Byte qtStartTransaction = 18;
inline constexpr Byte qtRollback = 19;
inline constexpr Byte qtCommit = 20;
inline constexpr Byte qtBackup = 21;
inline constexpr Byte qtRestore = 22;
inline constexpr Byte MaxStatementType = 22;

// "SELECT" ... "RESTORE"; "UNKNOWN" for any other code.
const char* StatementTypeName(Byte StatementType);
// The right the type demands; drNone for the transaction statements and
// unknown codes.
Byte StatementTypeRight(Byte StatementType);
// CREATE TABLE ... DROP INDEX: the definition and maintenance statements,
// which act on one table (or index) of the statement's database.
constexpr bool IsDefinitionStatementType(Byte StatementType) {
  return StatementType >= qtCreateTable && StatementType <= qtDropIndex;
}
// A type some statement or request may carry (1 to 22).
constexpr bool IsStatementType(Byte StatementType) {
  return StatementType >= qtSelect && StatementType <= MaxStatementType;
}

}  // namespace diridi
