// A large INSERT in a transaction on an in-memory table that other
// sessions share: the rows it appends leave the cache for the table's
// store of blocks waiting for the commit once they pass a few MiB. A
// rollback leaves the table as it was; a commit leaves every row, found by
// each index, by this session and by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Enough rows for their records (wide with a note that no index holds) to
// pass the few MiB an in-memory table's cache keeps in a transaction.
constexpr Integer kRows = 10000;

std::string NameOf(Integer Id) { return "n" + std::to_string((Id * 7919) % 10007); }
Integer CodeOf(Integer Id) { return (Id * 31) % 97; }

std::vector<Integer> Sorted(std::vector<Integer> Values) {
  std::sort(Values.begin(), Values.end());
  return Values;
}

std::vector<Integer> IdsWhere(TDIRIDIDatabaseManager& Database, const std::string& Where) {
  TDIRIDIStatementManager Statement(&Database);
  Statement.PrepareStatement("SELECT id FROM t" + Where, 1, 1);
  return Sorted(testing::ExecuteForIntegers(Statement, TDIRIDIParameterBlock{}));
}

TEST(MemoryTransactionTest, ALargeInsertIsAllThereAfterTheCommitAndGoneAfterTheRollback) {
  TTestDatabase Db{true};
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  const auto Run = [&](const std::string& SQL) { testing::RunStatement(Db.Database(), SQL); };
  Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), code INTEGER, note VARCHAR(250), PRIMARY KEY (id))");
  Run("CREATE INDEX t_name ON t (name)");
  Run("CREATE INDEX t_code ON t (code)");
  Run("INSERT INTO t VALUES (0, 'before', 5, 'a note')");
  TDIRIDIStatementManager Insert(&Db.Database());
  Insert.PrepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)", 1, 1);
  const AnsiString Note(240, 'x');
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Run("START TRANSACTION");
    for (Integer Id = 1; Id <= kRows; ++Id) {
      TDIRIDIParameterBlock Block;
      AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Id);
      AppendStringParameter(Block, NameOf(Id));
      const Integer Code = CodeOf(Id);
      AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Code);
      AppendStringParameter(Block, Note);
      TDIRIDICursor* Result = nullptr;
      AnsiString Plan;
      Insert.ExecuteStatement(Result, Block, false, Plan, false, false, false);
    }
    // This session reads its own rows before the commit.
    EXPECT_EQ(IdsWhere(Db.Database(), " WHERE id = " + std::to_string(kRows)), (std::vector<Integer>{kRows}));
    Run(Commit ? "COMMIT" : "ROLLBACK");

    std::vector<Integer> All{0};
    std::vector<Integer> ByCode{0};
    std::vector<Integer> ByName;
    if (Commit) {
      for (Integer Id = 1; Id <= kRows; ++Id) {
        All.push_back(Id);
        if (CodeOf(Id) == 5) ByCode.push_back(Id);
        if (NameOf(Id) == NameOf(1234)) ByName.push_back(Id);
      }
    }
    for (TDIRIDIDatabaseManager* Reader : {&Db.Database(), &Other}) {
      SCOPED_TRACE(Reader == &Other ? "other session" : "this session");
      EXPECT_EQ(IdsWhere(*Reader, ""), All);
      EXPECT_EQ(IdsWhere(*Reader, " WHERE code = 5"), ByCode);
      EXPECT_EQ(IdsWhere(*Reader, " WHERE name = '" + NameOf(1234) + "'"), ByName);
    }
  }
}

}  // namespace
}  // namespace diridi
