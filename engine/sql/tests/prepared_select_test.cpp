// A prepared live SELECT executed again with new parameter values: the
// rows always follow the current parameters and the table as it is now,
// whether the WHERE filter is kept between executions or built anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

class PreparedSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, v INTEGER, amount FLOAT, PRIMARY KEY (id))");
    for (const char* Row : {"(1, 10, 1.5)", "(2, 20, 2.5)", "(3, 30, 3.5)", "(4, 20, 4.5)"}) {
      Run(std::string("INSERT INTO t VALUES ") + Row);
    }
  }

  void Run(const std::string& SQL) { testing::RunStatement(Db.Database(), SQL); }

  // The first column of every row, for one Integer or Float parameter.
  std::vector<Integer> Select(TDIRIDIStatementManager& Statement, Byte Type, double Value) {
    TDIRIDIParameterBlock Block;
    Byte Bytes[8] = {};
    if (Type == DIRIDI_FLOAT) {
      PutDoubleLE(Bytes, Value);
    } else {
      PutInt32LE(Bytes, static_cast<Integer>(Value));
    }
    AppendParameter(Block, Type, 0, 0, 0, Bytes);
    return testing::ExecuteForIntegers(Statement, Block);
  }

  std::unique_ptr<TDIRIDIStatementManager> Prepared(const std::string& SQL, bool Live = true) {
    auto Statement = std::make_unique<TDIRIDIStatementManager>(&Db.Database());
    Statement->SetWantLiveResult(Live);
    Statement->PrepareStatement(SQL, 1, 1);
    return Statement;
  }

  // A canned execution with one Integer parameter: its result, checked to
  // be canned and to hold Rows rows.
  static TDIRIDICursor* ExecuteCanned(TDIRIDIStatementManager& Statement, Integer Parameter, Integer Rows) {
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Parameter);
    Statement.ExecuteStatement(Result, Block, false, Plan, false, false, false);
    EXPECT_NE(Result, nullptr);
    if (Result == nullptr) return nullptr;
    EXPECT_FALSE(Statement.DataQuery()->FLiveResult);
    EXPECT_EQ(Result->RecordCount(), Rows);
    return Result;
  }

  // Reads the Rows rows of Result into Record forward, backward and, from
  // the last back, every Step-th by bookmark; Check(n) checks row n.
  static void ReadEveryWay(TDIRIDICursor& Result, std::vector<Byte>& Record, Integer Rows, std::size_t Step,
                           const std::function<void(Integer)>& Check) {
    std::vector<std::vector<Byte>> Marks;
    Integer Id = 0;
    while (Result.GetNextRecord(Record.data()) == 0) {
      Check(++Id);
      Marks.emplace_back(std::max<std::size_t>(Result.BookmarkSize(), BookmarkBufferSize));
      Result.GetBookmark(Marks.back().data());
    }
    EXPECT_EQ(Id, Rows);
    Result.SetToEnd();
    while (Result.GetPriorRecord(Record.data()) == 0) Check(Id--);
    EXPECT_EQ(Id, 0);
    for (std::size_t I = Marks.size(); I-- > 0;) {
      if (I % Step != 0) continue;
      ASSERT_TRUE(Result.SetToBookmark(Marks[I].data(), false, true));
      ASSERT_EQ(Result.GetCurrentRecord(Record.data(), false), 0);
      Check(static_cast<Integer>(I) + 1);
    }
  }

  TTestDatabase Db{false};
};

TEST_F(PreparedSelectTest, EachExecutionTakesItsParameterAndTheTableAsItIsNow) {
  auto ById = Prepared("SELECT id, v FROM t WHERE id = ?");
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 2), (std::vector<Integer>{2}));
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 4), (std::vector<Integer>{4}));
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 9), (std::vector<Integer>{}));
  Run("INSERT INTO t VALUES (9, 90, 9.5)");
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 9), (std::vector<Integer>{9}));
  Run("DELETE FROM t WHERE id = 4");
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 4), (std::vector<Integer>{}));
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 1), (std::vector<Integer>{1}));

  auto ByValue = Prepared("SELECT id FROM t WHERE ? < v");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 15), (std::vector<Integer>{2, 3, 9}));
  Run("UPDATE t SET v = 5 WHERE id = 9");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 15), (std::vector<Integer>{2, 3}));
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 25), (std::vector<Integer>{3}));
}

// A parameter of another type than the column's, between executions with
// the column's own type: a fraction is never narrowed to a key.
TEST_F(PreparedSelectTest, AParameterChangingItsTypeIsComparedExactly) {
  auto ById = Prepared("SELECT id FROM t WHERE id = ?");
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 3), (std::vector<Integer>{3}));
  EXPECT_EQ(Select(*ById, DIRIDI_FLOAT, 2.5), (std::vector<Integer>{}));
  EXPECT_EQ(Select(*ById, DIRIDI_FLOAT, 2.0), (std::vector<Integer>{2}));
  EXPECT_EQ(Select(*ById, DIRIDI_INTEGER, 1), (std::vector<Integer>{1}));
  auto Below = Prepared("SELECT id FROM t WHERE v < ?");
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 20), (std::vector<Integer>{1}));
  EXPECT_EQ(Select(*Below, DIRIDI_FLOAT, 20.5), (std::vector<Integer>{1, 2, 4}));
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 31), (std::vector<Integer>{1, 2, 3, 4}));
}

// A canned result keeps the filter of its WHERE between executions as a
// live one does: each execution's rows follow its own parameter, in the
// order asked for, grouped or not, and a parameter of another type builds
// the filter anew.
TEST_F(PreparedSelectTest, ACannedResultsKeptFilterTakesEachParameter) {
  auto Below = Prepared("SELECT id FROM t WHERE id <= ? ORDER BY id DESC", false);
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 3), (std::vector<Integer>{3, 2, 1}));
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 1), (std::vector<Integer>{1}));
  EXPECT_NE(Below->DataQuery()->FReusableWhereFilter, 0);
  EXPECT_FALSE(Below->DataQuery()->FLiveResult);
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 0), (std::vector<Integer>{}));
  EXPECT_EQ(Select(*Below, DIRIDI_FLOAT, 2.5), (std::vector<Integer>{2, 1}));
  Run("INSERT INTO t VALUES (5, 20, 5.5)");
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 9), (std::vector<Integer>{5, 4, 3, 2, 1}));
  EXPECT_EQ(Select(*Below, DIRIDI_INTEGER, 2), (std::vector<Integer>{2, 1}));

  auto Groups = Prepared("SELECT v, COUNT(*) FROM t WHERE id >= ? GROUP BY v", false);
  const auto Counts = [&](Integer From) {
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &From);
    const std::vector<Integer> Values = testing::ExecuteForIntegers(*Groups, Block);
    return std::make_pair(Values, testing::ExecuteForIntegers(*Groups, Block, 2));
  };
  EXPECT_EQ(Counts(2), std::make_pair(std::vector<Integer>{20, 30}, std::vector<Integer>{3, 1}));
  EXPECT_EQ(Counts(4), std::make_pair(std::vector<Integer>{20}, std::vector<Integer>{2}));
  EXPECT_NE(Groups->DataQuery()->FReusableWhereFilter, 0);
  EXPECT_EQ(Counts(1), std::make_pair(std::vector<Integer>{10, 20, 30}, std::vector<Integer>{1, 3, 1}));
}

// A canned result whose kept filter shows one record, several or none
// from one execution to the next, the table changing between them: the
// one record is read by its number, several through the cursor, and every
// result holds exactly the rows the filter shows now, in the order asked.
TEST_F(PreparedSelectTest, ACannedResultsKeptFilterShowingOneRecordOrMoreHoldsThemAll) {
  Run("CREATE INDEX t_v ON t (v)");
  auto ByValue = Prepared("SELECT id FROM t WHERE v = ? ORDER BY id DESC", false);
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 10), (std::vector<Integer>{1}));
  EXPECT_NE(ByValue->DataQuery()->FReusableWhereFilter, 0);
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 20), (std::vector<Integer>{4, 2}));
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 30), (std::vector<Integer>{3}));
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 99), (std::vector<Integer>{}));
  Run("INSERT INTO t VALUES (5, 30, 5.5)");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 30), (std::vector<Integer>{5, 3}));
  Run("DELETE FROM t WHERE id = 3");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 30), (std::vector<Integer>{5}));
  Run("UPDATE t SET v = 40 WHERE id = 5");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 30), (std::vector<Integer>{}));
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 40), (std::vector<Integer>{5}));
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 20), (std::vector<Integer>{4, 2}));
  EXPECT_NE(ByValue->DataQuery()->FReusableWhereFilter, 0);

  // A point SELECT of the primary key: the row read by its number carries
  // its own values.
  auto ById = Prepared("SELECT id, v FROM t WHERE id = ?", false);
  for (const Integer Id : {4, 2, 7, 5, 1}) {
    SCOPED_TRACE(Id);
    TDIRIDIParameterBlock Block;
    Integer Parameter = Id;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Parameter);
    const std::vector<Integer> Values = testing::ExecuteForIntegers(*ById, Block, 2);
    const std::vector<Integer> Expected = Id == 7 ? std::vector<Integer>{}
                                          : Id == 5 ? std::vector<Integer>{40}
                                                    : std::vector<Integer>{Id == 1 ? 10 : 20};
    EXPECT_EQ(Values, Expected);
  }
}

// A filter the client put on the live result is dropped by the next
// execution, as before.
TEST_F(PreparedSelectTest, AClientFilterOnTheLiveResultGoesAtTheNextExecution) {
  auto ByValue = Prepared("SELECT id FROM t WHERE v = ?");
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 20), (std::vector<Integer>{2, 4}));
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  TDIRIDIParameterBlock Block;
  Integer Twenty = 20;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Twenty);
  ByValue->ExecuteStatement(Result, Block, false, Plan, false, false, false);
  Integer Handle = 0;
  Result->AddFilter(nullptr, "id > 2", nullptr, true, nullptr, true, false, false, false, Handle);
  Result->ActivateFilter(Handle);
  EXPECT_EQ(Result->RecordCount(), 1);
  EXPECT_EQ(Select(*ByValue, DIRIDI_INTEGER, 20), (std::vector<Integer>{2, 4}));
}

// A prepared canned point SELECT executed again and again: each result is
// a table holding its own row alone (or none), placed before it, whose
// values, memo, count and steps are those of the row as the table holds it
// now, however long the memo of the row before was.
TEST_F(PreparedSelectTest, EachCannedPointSelectHoldsItsOwnRowAlone) {
  Run("CREATE TABLE m (id INTEGER, note MEMO, amount FLOAT, PRIMARY KEY (id))");
  const auto Note = [](Integer Id) { return std::string(static_cast<std::size_t>(Id) * 700, char('a' + Id)); };
  for (Integer Id = 1; Id <= 3; ++Id) {
    Run("INSERT INTO m VALUES (" + std::to_string(Id) + ", '" + Note(Id) + "', " + std::to_string(Id) + ".5)");
  }
  auto ById = Prepared("SELECT id, note, amount FROM m WHERE id = ?", false);
  const auto Check = [&](Integer Id, const std::string& Expected) {
    SCOPED_TRACE(Id);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Id);
    ById->ExecuteStatement(Result, Block, false, Plan, false, false, false);
    ASSERT_NE(Result, nullptr);
    EXPECT_FALSE(ById->DataQuery()->FLiveResult);
    std::vector<Byte> Record(Result->RecordSize());
    if (Expected.empty()) {
      EXPECT_EQ(Result->RecordCount(), 0);
      EXPECT_NE(Result->GetNextRecord(Record.data()), 0);
      return;
    }
    EXPECT_EQ(Result->RecordCount(), 1);
    for (const bool Back : {false, true}) {
      // Forward from the start, then back onto it from the end.
      ASSERT_EQ(Back ? Result->GetPriorRecord(Record.data()) : Result->GetNextRecord(Record.data()), 0);
      Byte Value[8] = {};
      bool Blank = true;
      Result->GetField(1, Record.data(), Value, Blank);
      EXPECT_EQ(GetInt32LE(Value), Id);
      Result->GetField(3, Record.data(), Value, Blank);
      EXPECT_EQ(GetDoubleLE(Value), Id + 0.5);
      std::vector<Byte> Memo;
      Result->ReadBlobField(2, Record.data(), false, Memo);
      EXPECT_EQ(std::string(Memo.begin(), Memo.end()), Expected);
      EXPECT_NE(Back ? Result->GetPriorRecord(Record.data()) : Result->GetNextRecord(Record.data()), 0);
    }
  };
  for (const Integer Id : {3, 1, 9, 2, 2, 3}) Check(Id, Id <= 3 ? Note(Id) : std::string());
  Run("UPDATE m SET note = 'short' WHERE id = 3");
  Run("DELETE FROM m WHERE id = 1");
  Check(3, "short");
  Check(1, "");
  Check(2, Note(2));
}

// A canned result emptied and filled again with one row, hundreds, none
// and one: each result holds exactly its rows, in order both ways, with
// bookmarks that lead back to them, whether the blocks before it were
// fewer or more than it needs.
TEST_F(PreparedSelectTest, ACannedResultRefilledSmallLargeAndEmptyHoldsItsOwnRows) {
  Run("CREATE TABLE big (id INTEGER, v INTEGER, note VARCHAR(40), PRIMARY KEY (id))");
  Run("START TRANSACTION");
  for (Integer Id = 1; Id <= 600; ++Id) {
    Run("INSERT INTO big VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 3) + ", '" +
        std::string(static_cast<std::size_t>(Id % 40), 'x') + "')");
  }
  Run("COMMIT");
  auto Upto = Prepared("SELECT id, v, note FROM big WHERE id <= ?", false);
  for (const Integer Last : {1, 600, 2, 0, 450, 1, 1}) {
    SCOPED_TRACE(Last);
    TDIRIDICursor* Result = ExecuteCanned(*Upto, Last, Last);
    ASSERT_NE(Result, nullptr);
    std::vector<Byte> Record(Result->RecordSize());
    const auto Check = [&](Integer Id) {
      Byte Value[48] = {};
      bool Blank = true;
      Result->GetField(1, Record.data(), Value, Blank);
      EXPECT_EQ(GetInt32LE(Value), Id);
      Result->GetField(2, Record.data(), Value, Blank);
      EXPECT_EQ(GetInt32LE(Value), Id * 3);
      std::fill(std::begin(Value), std::end(Value), Byte{0});
      Result->GetField(3, Record.data(), Value, Blank);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Value)), std::string(static_cast<std::size_t>(Id % 40), 'x'));
    };
    ReadEveryWay(*Result, Record, Last, 1, Check);
  }
}

// A canned result with a memo column emptied and filled again with few
// rows and many, their memos of every length: each row reads back its own
// memo, forward, backward and by bookmark, whatever blocks the rows and
// memos of the last execution left behind.
TEST_F(PreparedSelectTest, ACannedResultRefilledWithMemosHoldsEachRowsOwnMemo) {
  Run("CREATE TABLE memos (id INTEGER, note MEMO, PRIMARY KEY (id))");
  const auto Note = [](Integer Id) {
    return std::string(static_cast<std::size_t>((Id * 37) % 900), static_cast<char>('a' + Id % 26));
  };
  Run("START TRANSACTION");
  for (Integer Id = 1; Id <= 300; ++Id) {
    Run("INSERT INTO memos VALUES (" + std::to_string(Id) + ", '" + Note(Id) + "')");
  }
  Run("COMMIT");
  auto Upto = Prepared("SELECT id, note FROM memos WHERE id <= ?", false);
  for (const Integer Last : {2, 300, 1, 0, 120, 300}) {
    SCOPED_TRACE(Last);
    TDIRIDICursor* Result = ExecuteCanned(*Upto, Last, Last);
    ASSERT_NE(Result, nullptr);
    std::vector<Byte> Record(Result->RecordSize());
    const auto Check = [&](Integer Id) {
      Byte Value[8] = {};
      bool Blank = true;
      Result->GetField(1, Record.data(), Value, Blank);
      EXPECT_EQ(GetInt32LE(Value), Id);
      std::vector<Byte> Memo;
      Result->ReadBlobField(2, Record.data(), false, Memo);
      EXPECT_EQ(std::string(Memo.begin(), Memo.end()), Note(Id)) << "row " << Id;
    };
    ReadEveryWay(*Result, Record, Last, 7, Check);
  }
}

// A canned execution that fails while its rows are made (before the first
// row and after two) leaves the result it emptied readable, forward,
// backward and by bookmark, with the rows made before the error; the next
// execution fills it whole again.
TEST_F(PreparedSelectTest, ACannedResultReadsWhateverItsFailedRefillLeft) {
  // The root of a negative fails: from row 3 (amount 3.5) on.
  auto Roots = Prepared("SELECT id, SQRT(3 - amount) FROM t WHERE id >= ? AND id <= ?", false);
  TDIRIDICursor* Result = nullptr;
  const auto Execute = [&](Integer From, Integer To) {
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &From);
    AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &To);
    AnsiString Plan;
    Roots->ExecuteStatement(Result, Block, false, Plan, false, false, false);
  };
  const auto CheckId = [&](std::vector<Byte>& Record, Integer First) {
    return [&Record, &Result, First](Integer Row) {
      Byte Value[8] = {};
      bool Blank = true;
      Result->GetField(1, Record.data(), Value, Blank);
      EXPECT_EQ(GetInt32LE(Value), First + Row - 1);
    };
  };
  // Rows 3 to 4 fail before any row is made, rows 1 to 4 after two.
  for (const auto& [From, Left] : {std::pair{3, 0}, std::pair{1, 2}}) {
    SCOPED_TRACE(From);
    Execute(1, 2);
    ASSERT_NE(Result, nullptr);
    EXPECT_FALSE(Roots->DataQuery()->FLiveResult);
    TDIRIDICursor* Kept = Result;
    EXPECT_ANY_THROW(Execute(From, 4));
    Result = Kept;
    std::vector<Byte> Record(Result->RecordSize());
    Result->SetToBegin();
    ReadEveryWay(*Result, Record, Left, 1, CheckId(Record, 1));
    Execute(1, 2);
    ASSERT_EQ(Result, Kept);
    EXPECT_EQ(Result->RecordCount(), 2);
    ReadEveryWay(*Result, Record, 2, 1, CheckId(Record, 1));
  }
}

// A prepared canned SELECT (no live result asked for) executed again after
// another session inserted, changed and deleted rows: every execution
// reads the table as that session left it, whether its WHERE is served by
// an index, read row by row, or absent.
TEST(PreparedCannedSelectTest, AnotherSessionsChangesAreReadAtTheNextExecution) {
  for (const bool InMemory : {false, true}) {
    SCOPED_TRACE(InMemory ? "in memory" : "on disk");
    TTestDatabase Db{InMemory};
    TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
    const auto Run = testing::RunStatement;
    Run(Db.Database(), "CREATE TABLE t (id INTEGER, v INTEGER, PRIMARY KEY (id))");
    for (Integer Id = 1; Id <= 40; ++Id) {
      Run(Db.Database(), "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 4) + ")");
    }
    const auto Ids = [](TDIRIDIStatementManager& Statement, std::vector<Integer> Parameters) {
      TDIRIDIParameterBlock Block;
      for (Integer& Value : Parameters) AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Value);
      std::vector<Integer> Values = testing::ExecuteForIntegers(Statement, Block);
      EXPECT_FALSE(Statement.DataQuery()->FLiveResult);
      std::sort(Values.begin(), Values.end());
      return Values;
    };
    TDIRIDIStatementManager ById(&Db.Database());
    ById.PrepareStatement("SELECT id FROM t WHERE id = ?", 1, 1);
    TDIRIDIStatementManager ByScan(&Db.Database());
    ByScan.PrepareStatement("SELECT id FROM t WHERE v * 1 = ? AND id > 30", 1, 1);
    TDIRIDIStatementManager All(&Db.Database());
    All.PrepareStatement("SELECT id FROM t", 1, 1);
    EXPECT_EQ(Ids(ById, {41}), (std::vector<Integer>{}));
    EXPECT_EQ(Ids(ByScan, {1}), (std::vector<Integer>{33, 37}));
    EXPECT_EQ(Ids(All, {}).size(), 40u);

    Run(Other, "INSERT INTO t VALUES (41, 1)");
    Run(Other, "UPDATE t SET v = 1 WHERE id = 32");
    Run(Other, "DELETE FROM t WHERE id = 37");
    EXPECT_EQ(Ids(ById, {41}), (std::vector<Integer>{41}));
    EXPECT_EQ(Ids(ById, {37}), (std::vector<Integer>{}));
    EXPECT_EQ(Ids(ByScan, {1}), (std::vector<Integer>{32, 33, 41}));
    std::vector<Integer> Expected;
    for (Integer Id = 1; Id <= 41; ++Id) {
      if (Id != 37) Expected.push_back(Id);
    }
    EXPECT_EQ(Ids(All, {}), Expected);

    Run(Other, "DELETE FROM t WHERE id > 2");
    EXPECT_EQ(Ids(ById, {41}), (std::vector<Integer>{}));
    EXPECT_EQ(Ids(ByScan, {1}), (std::vector<Integer>{}));
    EXPECT_EQ(Ids(All, {}), (std::vector<Integer>{1, 2}));
  }
}

// A prepared point SELECT by the whole primary key, live and canned, over
// an index of several levels: each execution finds the row another session
// inserted, moved to the key or deleted since the last one, the row of a
// parameter of another type by its value, and nothing for no match or a
// NULL parameter. Keys of numbers and of texts.
TEST(PreparedPointSelectTest, TheWholeKeyFindsTheRowAnotherSessionLeft) {
  constexpr Integer kRows = 1500;
  TTestDatabase Db{true};
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  const auto Run = testing::RunStatement;
  Run(Db.Database(), "CREATE TABLE n (id INTEGER, v INTEGER, PRIMARY KEY (id))");
  Run(Db.Database(), "CREATE TABLE s (code VARCHAR(12), v INTEGER, PRIMARY KEY (code))");
  const auto Code = [](Integer Id) { return "c" + std::to_string(100000 + Id); };
  for (Integer Id = 2; Id <= 2 * kRows; Id += 2) {
    Run(Db.Database(), "INSERT INTO n VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 10) + ")");
    Run(Db.Database(), "INSERT INTO s VALUES ('" + Code(Id) + "', " + std::to_string(Id * 10) + ")");
  }
  for (const bool Live : {true, false}) {
    SCOPED_TRACE(Live ? "live" : "canned");
    TDIRIDIStatementManager ById(&Db.Database());
    ById.SetWantLiveResult(Live);
    ById.PrepareStatement("SELECT v FROM n WHERE id = ?", 1, 1);
    TDIRIDIStatementManager ByCode(&Db.Database());
    ByCode.SetWantLiveResult(Live);
    ByCode.PrepareStatement("SELECT v FROM s WHERE code = ?", 1, 1);
    const auto V = [&](Byte Type, const void* Value) {
      TDIRIDIParameterBlock Block;
      AppendParameter(Block, Type, 0, 0, 0, Value);
      std::vector<Integer> Values = testing::ExecuteForIntegers(ById, Block);
      EXPECT_EQ(ById.DataQuery()->FLiveResult, Live);
      return Values;
    };
    const auto Id = [&](Integer Value) { return V(DIRIDI_INTEGER, &Value); };
    const auto CodeV = [&](const std::string& Text) {
      TDIRIDIParameterBlock Block;
      AppendStringParameter(Block, Text);
      return testing::ExecuteForIntegers(ByCode, Block);
    };
    using Rows = std::vector<Integer>;
    // Every key of a stretch, the first keys of leaves among them, and the
    // gaps between them.
    for (Integer Key = 1; Key <= 2 * kRows + 1; Key += Key < 400 ? 1 : 97) {
      SCOPED_TRACE(Key);
      const Rows Expected = Key % 2 == 0 ? Rows{Key * 10} : Rows{};
      EXPECT_EQ(Id(Key), Expected);
      EXPECT_EQ(CodeV(Code(Key)), Expected);
    }
    EXPECT_EQ(Id(0), Rows{});
    EXPECT_EQ(V(DIRIDI_INTEGER, nullptr), Rows{});
    EXPECT_EQ(Id(4), Rows{40});
    const double Whole = 6.0;
    const double Fraction = 6.5;
    const LargeInt Large = 8;
    EXPECT_EQ(V(DIRIDI_FLOAT, &Whole), Rows{60});
    EXPECT_EQ(V(DIRIDI_FLOAT, &Fraction), Rows{});
    EXPECT_EQ(V(DIRIDI_LARGEINT, &Large), Rows{80});
    EXPECT_EQ(Id(10), Rows{100});
    EXPECT_EQ(CodeV(Code(10)), Rows{100});
    EXPECT_EQ(CodeV(""), Rows{});

    // The other session moves row 10 to key 11, deletes 12, inserts 13.
    Run(Other, "UPDATE n SET id = 11 WHERE id = 10");
    Run(Other, "DELETE FROM n WHERE id = 12");
    Run(Other, "INSERT INTO n VALUES (13, 7)");
    Run(Other, "UPDATE s SET code = '" + Code(11) + "' WHERE code = '" + Code(10) + "'");
    Run(Other, "DELETE FROM s WHERE code = '" + Code(12) + "'");
    Run(Other, "INSERT INTO s VALUES ('" + Code(13) + "', 7)");
    EXPECT_EQ(Id(10), Rows{});
    EXPECT_EQ(Id(11), Rows{100});
    EXPECT_EQ(Id(12), Rows{});
    EXPECT_EQ(Id(13), Rows{7});
    EXPECT_EQ(CodeV(Code(10)), Rows{});
    EXPECT_EQ(CodeV(Code(11)), Rows{100});
    EXPECT_EQ(CodeV(Code(12)), Rows{});
    EXPECT_EQ(CodeV(Code(13)), Rows{7});
    // ... and puts them back for the other kind of result.
    Run(Other, "UPDATE n SET id = 10 WHERE id = 11");
    Run(Other, "INSERT INTO n VALUES (12, 120)");
    Run(Other, "DELETE FROM n WHERE id = 13");
    Run(Other, "UPDATE s SET code = '" + Code(10) + "' WHERE code = '" + Code(11) + "'");
    Run(Other, "INSERT INTO s VALUES ('" + Code(12) + "', 120)");
    Run(Other, "DELETE FROM s WHERE code = '" + Code(13) + "'");
    EXPECT_EQ(Id(13), Rows{});
    EXPECT_EQ(Id(12), Rows{120});
    EXPECT_EQ(Id(10), Rows{100});
    EXPECT_EQ(CodeV(Code(12)), Rows{120});
  }
}

// The same over keys that do not name one row: an index that is not
// unique, and the leading column of a key of two. Each execution finds
// every row of its value, as another session left them.
TEST(PreparedPointSelectTest, APartialOrNonUniqueKeyFindsEveryRowOfItsValue) {
  TTestDatabase Db{true};
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  const auto Run = testing::RunStatement;
  Run(Db.Database(), "CREATE TABLE p (a INTEGER, b INTEGER, v INTEGER, PRIMARY KEY (a, b))");
  Run(Db.Database(), "CREATE INDEX ByV ON p (v)");
  for (Integer A = 1; A <= 30; ++A) {
    for (Integer B = 1; B <= 3; ++B) {
      Run(Db.Database(), "INSERT INTO p VALUES (" + std::to_string(A) + ", " + std::to_string(B) + ", " +
                             std::to_string(A % 5) + ")");
    }
  }
  using Rows = std::vector<Integer>;
  for (const bool Live : {true, false}) {
    SCOPED_TRACE(Live ? "live" : "canned");
    TDIRIDIStatementManager ByA(&Db.Database());
    ByA.SetWantLiveResult(Live);
    ByA.PrepareStatement("SELECT b FROM p WHERE a = ?", 1, 1);
    TDIRIDIStatementManager ByV(&Db.Database());
    ByV.SetWantLiveResult(Live);
    ByV.PrepareStatement("SELECT a FROM p WHERE v = ?", 1, 1);
    const auto Sorted = [](TDIRIDIStatementManager& Statement, Integer Value) {
      TDIRIDIParameterBlock Block;
      AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Value);
      Rows Values = testing::ExecuteForIntegers(Statement, Block);
      std::sort(Values.begin(), Values.end());
      return Values;
    };
    EXPECT_EQ(Sorted(ByA, 7), (Rows{1, 2, 3}));
    EXPECT_EQ(Sorted(ByA, 31), Rows{});
    EXPECT_EQ(Sorted(ByV, 3), (Rows{3, 3, 3, 8, 8, 8, 13, 13, 13, 18, 18, 18, 23, 23, 23, 28, 28, 28}));
    Run(Other, "DELETE FROM p WHERE a = 7 AND b = 2");
    Run(Other, "INSERT INTO p VALUES (7, 9, 3)");
    Run(Other, "UPDATE p SET v = 4 WHERE a = 8");
    EXPECT_EQ(Sorted(ByA, 7), (Rows{1, 3, 9}));
    EXPECT_EQ(Sorted(ByV, 3), (Rows{3, 3, 3, 7, 13, 13, 13, 18, 18, 18, 23, 23, 23, 28, 28, 28}));
    EXPECT_EQ(Sorted(ByA, 8), (Rows{1, 2, 3}));
    // Put back for the other kind of result.
    Run(Other, "DELETE FROM p WHERE a = 7 AND b = 9");
    Run(Other, "INSERT INTO p VALUES (7, 2, 2)");
    Run(Other, "UPDATE p SET v = 3 WHERE a = 8");
  }
}

}  // namespace
}  // namespace diridi
