// The rows a canned result gathers in memory before it writes them: the
// groups of GROUP BY (up to a bound, then the rest through the result
// table) and the best rows of TOP over the result's own order. Each road
// gives the rows the table alone gives, and a prepared statement executed
// again starts from nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/number_text.h"
#include "engine/sql/execution/group_rows.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Restores the group rows' memory bound when a test ends.
class TGroupBoundScope {
 public:
  explicit TGroupBoundScope(std::size_t Bytes) : FKept(GroupRowsMemoryBound()) { SetGroupRowsMemoryBound(Bytes); }
  ~TGroupBoundScope() { SetGroupRowsMemoryBound(FKept); }
  TGroupBoundScope(const TGroupBoundScope&) = delete;
  TGroupBoundScope& operator=(const TGroupBoundScope&) = delete;

 private:
  std::size_t FKept;
};

class RowsInMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDirectory(Db.Directory());
    Run("CREATE TABLE m (id INTEGER, k INTEGER, s VARCHAR(12), x FLOAT, PRIMARY KEY (id))");
    // Keys come back again and again, with NULLs and ties among them.
    for (int I = 1; I <= 300; ++I) {
      const std::string K = I % 7 == 0 ? "NULL" : std::to_string((I * 37) % 23);
      const std::string S = I % 11 == 0 ? "NULL" : "'t" + std::to_string(I % 5) + "'";
      const std::string X = I % 13 == 0 ? "NULL" : std::to_string((I * 7) % 40) + ".5";
      Run("INSERT INTO m VALUES (" + std::to_string(I) + ", " + K + ", " + S + ", " + X + ")");
    }
  }

  void Run(const std::string& SQL) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  }

  // Every row of the result as text, its columns joined by tabs.
  static std::vector<std::string> Rows(TDIRIDICursor& Result) {
    std::vector<std::string> Lines;
    std::vector<Byte> Record(Result.RecordSize());
    Result.SetToBegin();
    while (Result.GetNextRecord(Record.data()) == 0) {
      std::string Line;
      for (Integer Pos = 1; Pos <= Result.FieldCount(); ++Pos) {
        const TDIRIDIFieldDefinition& Field = *Result.GetFieldDefinitionByPos(Pos);
        std::vector<Byte> Value(static_cast<std::size_t>(Field.DataSize) + 1, 0);
        bool Blank = true;
        ReadFieldData(Field, Record.data(), Blank, Value.data());
        if (Pos > 1) Line += '\t';
        if (Blank) {
          Line += "NULL";
        } else if (Field.DataType == DIRIDI_STRING) {
          Line += reinterpret_cast<const char*>(Value.data());
        } else if (Field.DataType == DIRIDI_FLOAT) {
          Line += FloatToStrDec('.', GetDoubleLE(Value.data()));
        } else if (Field.DataType == DIRIDI_SMALLINT) {
          Line += std::to_string(static_cast<SmallInt>(GetUInt16LE(Value.data())));
        } else if (Field.DataType == DIRIDI_LARGEINT) {
          Line += std::to_string(static_cast<LargeInt>(GetUInt64LE(Value.data())));
        } else {
          Line += std::to_string(GetInt32LE(Value.data()));
        }
      }
      Lines.push_back(Line);
    }
    return Lines;
  }

  std::vector<std::string> Select(const std::string& SQL) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    return Execute(Statement);
  }

  static std::vector<std::string> Execute(TDIRIDIStatementManager& Statement) {
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    return Rows(*Result);
  }

  TTestDatabase Db{false};
};

const char* const kGroupings[] = {
    "SELECT k, COUNT(*), SUM(x), MIN(s), MAX(x), AVG(id) FROM m GROUP BY k",
    "SELECT k, s, COUNT(*), STDDEV(x) FROM m GROUP BY k, s",
    "SELECT s, id, COUNT(x) FROM m GROUP BY s",
    "SELECT k, SUM(id), COUNT(*) FROM m WHERE x > 10 GROUP BY k HAVING COUNT(*) > 5 ORDER BY 2 DESC",
    "SELECT k, COUNT(*) FROM m GROUP BY k ORDER BY 2, 1 DESC TOP 4",
};

// Past the bound the groups gathered so far go to the table, and the rows
// after them find their groups there: the rows are those of memory alone.
TEST_F(RowsInMemoryTest, GroupsPastTheMemoryBoundGoOnInTheTable) {
  for (const char* SQL : kGroupings) {
    SCOPED_TRACE(SQL);
    const std::vector<std::string> InMemory = Select(SQL);
    ASSERT_FALSE(InMemory.empty());
    for (const std::size_t Bound : {std::size_t{1}, std::size_t{2000}}) {
      TGroupBoundScope Scope(Bound);
      EXPECT_EQ(Select(SQL), InMemory) << "bound " << Bound;
    }
  }
}

TEST_F(RowsInMemoryTest, APreparedGroupingExecutedAgainSeesTheTableAsItIsNow) {
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.PrepareStatement("SELECT k, COUNT(*) FROM m WHERE k IS NULL OR k < 2 GROUP BY k", 1, 1);
  const std::vector<std::string> First = Execute(Statement);
  EXPECT_EQ(Execute(Statement), First);
  Run("INSERT INTO m VALUES (1000, 1, 'new', 1.5)");
  Run("INSERT INTO m VALUES (1001, -5, 'new', 1.5)");
  const std::vector<std::string> Again = Execute(Statement);
  ASSERT_EQ(Again.size(), First.size() + 1);
  EXPECT_EQ(Again[1], "-5\t1");
}

// TOP over the result's own order keeps the first rows of the whole
// ordered result, equal rows in the order they were read; a TOP too large
// to keep in memory goes through the table and agrees.
TEST_F(RowsInMemoryTest, TopRowsAreTheFirstOfTheWholeOrder) {
  const char* const Orders[] = {"k", "k DESC", "x, k DESC", "s DESC NOCASE", "k, s, x"};
  for (const char* Order : Orders) {
    SCOPED_TRACE(Order);
    const std::string Columns = "SELECT id, k, s, x FROM m ORDER BY " + std::string(Order);
    const std::vector<std::string> Whole = Select(Columns + " TOP 2000000000");
    ASSERT_EQ(Whole.size(), 300u);
    for (const int Top : {0, 1, 7, 50, 299, 300, 301}) {
      const std::vector<std::string> Kept = Select(Columns + " TOP " + std::to_string(Top));
      const std::size_t Expected = std::min<std::size_t>(Whole.size(), static_cast<std::size_t>(Top));
      EXPECT_EQ(Kept, std::vector<std::string>(Whole.begin(), Whole.begin() + Expected)) << "TOP " << Top;
    }
  }
}

// Most candidates of a long read are left on the first order column alone,
// read from the source record: around the last row kept many rows share its
// value, NULLs and negative values among them, in every fixed-size type,
// ascending and descending, and on the missing side of an outer join. TOP keeps exactly the rows, and the order of equal
// rows, of the whole result.
TEST_F(RowsInMemoryTest, TopLeavesRowsOnTheFirstOrderColumnAsTheWholeOrderDoes) {
  Run("CREATE TABLE f (id INTEGER, i INTEGER, si SMALLINT, li LARGEINT, d FLOAT, dt DATE, PRIMARY KEY (id))");
  for (int I = 1; I <= 400; ++I) {
    // Four values only, mostly equal ones, so that the last row kept ties
    // with many that come after it.
    const int V = I % 9 == 0 ? -3 : (I % 4 == 0 ? 7 : (I % 3 == 0 ? 2 : 5));
    const std::string N = std::to_string(V);
    const bool Null = I % 17 == 0;
    const std::string Row = std::to_string(I) + ", " + (Null ? "NULL" : N) + ", " + (Null ? "NULL" : N) + ", " +
                            (Null ? "NULL" : std::to_string(LargeInt{V} * 10000000000LL)) + ", " +
                            (Null ? "NULL" : N + ".25") + ", " + (Null ? "NULL" : "'2024-02-1" + std::to_string(V < 0 ? 0 : V) + "'");
    Run("INSERT INTO f VALUES (" + Row + ")");
  }
  const char* const Queries[] = {
      "SELECT id, i FROM f ORDER BY i",
      "SELECT id, i FROM f ORDER BY i DESC",
      "SELECT id, si, d FROM f ORDER BY si, d DESC",
      "SELECT id, li FROM f ORDER BY li DESC, id DESC",
      "SELECT id, d FROM f ORDER BY d",
      "SELECT id, dt FROM f ORDER BY dt DESC",
      "SELECT d, i, id FROM f ORDER BY i, d",
      "SELECT f.id, m.k FROM f LEFT OUTER JOIN m ON m.id = f.i * 40 ORDER BY m.k, f.id DESC",
      "SELECT f.id, m.x FROM f LEFT OUTER JOIN m ON m.id = f.id ORDER BY m.x DESC",
  };
  for (const char* Query : Queries) {
    SCOPED_TRACE(Query);
    const std::vector<std::string> Whole = Select(std::string(Query) + " TOP 2000000000");
    ASSERT_EQ(Whole.size(), 400u);
    for (const int Top : {1, 3, 30, 44, 45, 46, 200, 399}) {
      const std::vector<std::string> Kept = Select(std::string(Query) + " TOP " + std::to_string(Top));
      EXPECT_EQ(Kept, std::vector<std::string>(Whole.begin(), Whole.begin() + Top)) << "TOP " << Top;
    }
  }
}

TEST_F(RowsInMemoryTest, APreparedTopExecutedAgainStartsFromNothing) {
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.PrepareStatement("SELECT id, x FROM m WHERE x IS NOT NULL ORDER BY x DESC, id TOP 3", 1, 1);
  const std::vector<std::string> First = Execute(Statement);
  ASSERT_EQ(First.size(), 3u);
  EXPECT_EQ(Execute(Statement), First);
  Run("INSERT INTO m VALUES (2000, 1, 'top', 99.5)");
  const std::vector<std::string> Again = Execute(Statement);
  ASSERT_EQ(Again.size(), 3u);
  EXPECT_EQ(Again[0], "2000\t99.5");
  EXPECT_EQ(Again[1], First[0]);
  EXPECT_EQ(Again[2], First[1]);
}

}  // namespace
}  // namespace diridi
