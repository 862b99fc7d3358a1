/*
 * Answers a statement type's name and right from one table indexed by the type's number. Both
 * lookups go through Entry, which turns a number outside 1 to 22 into 0, so 23 and 255 read the
 * "UNKNOWN" row.
 */
#include "engine/sql/statements/statement_types.h"

#include <array>

namespace diridi {

namespace {

// A row carries no number of its own: only its position in kTypes ties it to its qt constant, so
// rows must stay in number order.
struct TTypeEntry {
  const char* Name;
  Byte Right;
};

// Index = statement type; entry 0 stands for every unknown code.
constexpr std::array<TTypeEntry, MaxStatementType + 1> kTypes{{
    {"UNKNOWN", drNone},
    {"SELECT", drRead},
    {"INSERT", drInsert},
    {"UPDATE", drUpdate},
    {"DELETE", drDelete},
    {"CREATE TABLE", drCreate},
    {"ALTER TABLE", drAlter},
    {"EMPTY TABLE", drDelete},
    {"OPTIMIZE TABLE", drMaintain},
    {"EXPORT TABLE", drRead},
    {"IMPORT TABLE", drInsert},
    {"VERIFY TABLE", drMaintain},
    {"REPAIR TABLE", drMaintain},
    {"UPGRADE TABLE", drMaintain},
    {"DROP TABLE", drDrop},
    {"RENAME TABLE", drRename},
    {"CREATE INDEX", drCreate},
    {"DROP INDEX", drDrop},
    {"START TRANSACTION", drNone},
    {"ROLLBACK", drNone},
    {"COMMIT", drNone},
    {"BACKUP", drBackup},
    {"RESTORE", drRestore},
}};

const TTypeEntry& Entry(Byte StatementType) {
  return kTypes[IsStatementType(StatementType) ? StatementType : 0];
}

}  // namespace

const char* StatementTypeName(Byte StatementType) { return Entry(StatementType).Name; }

Byte StatementTypeRight(Byte StatementType) { return Entry(StatementType).Right; }

}  // namespace diridi
