// INSERT, UPDATE and DELETE beyond what the data files show: commits seen
// from another process, an abort through the progress callback, prepared
// parameters, the rules for commit intervals and progress, the slots of
// new indexes, and the rights and file paths of a server session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/execution/modify_execution.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"

namespace diridi {
namespace {

using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

// Modifying, altering and maintenance SQL statements are run against a scratch database, and the
// stored rows, index orders, files, callbacks or error texts that result are checked. Most tests
// make a table, run SQL through RunSQL or the Prepare and Execute pair, and read the outcome back
// with Column, which opens a cursor of its own and so does not rely on what the statement reports.
// Prepare hands out an owning pointer, and references taken from its DataQuery are valid only
// while that pointer lives. Failures travel as engine exceptions, which MessageOf turns into text
// to compare. Other parts use a child process, a second session or server callbacks to see what
// somebody else would see.
struct TStatementDeleter {
  void operator()(TDIRIDIStatementManager* Statement) const { delete Statement; }
};
using TStatementPtr = std::unique_ptr<TDIRIDIStatementManager, TStatementDeleter>;

// The statement keeps working on Database after this returns, so the pointer must be dropped
// before the database goes. If PrepareStatement throws, the owning pointer frees the statement on
// the way out, which lets tests wrap a failing Prepare in MessageOf.
TStatementPtr Prepare(TDIRIDIDatabaseManager& Database, const AnsiString& SQL) {
  TStatementPtr Statement(new TDIRIDIStatementManager(&Database));
  Statement->PrepareStatement(SQL, 1, 1);
  return Statement;
}

// The result cursor and the plan are dropped here, so this suits statements judged by their
// effects and not by a returned cursor. Without Params an empty block is passed, which fits SQL
// that has no placeholders.
void Execute(TDIRIDIStatementManager& Statement, const TDIRIDIParameterBlock& Params = TDIRIDIParameterBlock{}) {
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, Params, false, Plan, false, false, false);
}

// The count must be read before the statement is destroyed at the end of this function. Errors
// from preparing and from executing both pass through to the caller.
Integer RunSQL(TDIRIDIDatabaseManager& Database, const AnsiString& SQL) {
  TStatementPtr Statement = Prepare(Database, SQL);
  Execute(*Statement);
  return Statement->RowsAffected();
}

// The text is code, space, message, for example "9729 ..." or "10258 ...", so callers that care
// for the code alone cut off its four or five digits with substr. Exceptions of another type are
// not caught and fail the test.
std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return std::to_string(E.ErrorCode()) + " " + E.ErrorMessage();
  }
  return "no error";
}

// The Integer values of one column of a table, in primary index order or
// in that of the index named.
std::vector<Integer> Column(TDIRIDIDatabaseManager& Database, const AnsiString& Table, Word Pos,
                            const AnsiString& IndexName = AnsiString()) {
  // Pos counts columns from 1. When Database is inside a transaction, the cursor belongs to the
  // same session and so reads its uncommitted changes too, which the rollback tests rely on.
  TDIRIDICursor Cursor(&Database, false);
  Cursor.SetTableName(Table);
  Cursor.SetReadOnly(true);
  Cursor.OpenCursor(false, false);
  // The index has to be in force before SetToBegin, because the walk starts at the first key of
  // the current order.
  if (!IndexName.empty()) Cursor.SetIndexName(IndexName);
  std::vector<Integer> Values;
  std::vector<Byte> Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    Byte Value[8] = {};
    bool Blank = true;
    Cursor.GetField(Pos, Record.data(), Value, Blank);
    // A null is returned as -1, so a stored -1 could not be told from it; the tests keep their
    // values at zero or above.
    Values.push_back(Blank ? -1 : GetInt32LE(Value));
  }
  Cursor.CloseCursor(false);
  return Values;
}

// Rows get the ids 1 to Rows and v = 0, so in primary order the row at position N has id N.
// Several tests use this to turn an id into a position. With Rows = 0 the table stays empty.
void MakeTable(TDIRIDIDatabaseManager& Database, Integer Rows) {
  RunSQL(Database, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  for (Integer I = 1; I <= Rows; ++I) {
    RunSQL(Database, "INSERT INTO t VALUES (" + std::to_string(I) + ", 0)");
  }
}

// ---- Commit intervals and progress ----

TEST(ModifyRulesTest, TheCommitIntervalIsAtLeastOne) {
  // A given interval is taken as it is, whatever the record size, and raised to 1 when zero or
  // negative. Without one the record size decides: 655 equals 65536 / 100 rounded down, a one-byte
  // record stops at the 8192 passed as last argument, and a record of 70000 bytes still gets 1. A
  // record size of 0 must also give 1 and not divide by zero.
  struct TCase {
    bool Given;
    int Interval;
    int RecordSize;
    int Expected;
  } const Cases[] = {
      {true, 5, 100, 5},          {true, 0, 100, 1},         {true, -3, 100, 1},
      {false, 0, 100, 655},       {false, 0, 1, 8192},       {false, 0, 70000, 1},
      {false, 0, 0, 1},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(ModifyCommitInterval(Case.Given, Case.Interval, Case.RecordSize, 32768, 8192), Case.Expected)
        << Case.Given << " " << Case.Interval << " " << Case.RecordSize;
  }
}

// Percentages are rounded down: 1 of 3 gives 33. A total of 0 gives 0 even with 5 rows done, and
// 12 of 10 is held at 100. The last case needs 64-bit arithmetic, since both counts exceed 32
// signed bits, and one row short of the end must read 99, not 100.
TEST(ModifyRulesTest, ProgressNeverDividesByZeroNorPassesAHundred) {
  EXPECT_EQ(ModifyProgressPercent(0, 0), 0);
  EXPECT_EQ(ModifyProgressPercent(5, 0), 0);
  EXPECT_EQ(ModifyProgressPercent(1, 3), 33);
  EXPECT_EQ(ModifyProgressPercent(3, 3), 100);
  EXPECT_EQ(ModifyProgressPercent(12, 10), 100);
  EXPECT_EQ(ModifyProgressPercent(3000000000LL, 3000000001LL), 99);
}

// ---- Commits seen from another process ----

struct TProgressLog {
  // Returning true asks for the statement to be aborted. Left empty, the log just records.
  std::function<bool(Word)> OnProgress;
  std::vector<Word> Percents;
};

// The percentage is stored before OnProgress is asked, so the call that aborts is in Percents as
// well. Abort is set but not cleared here, so a value the caller passed in stays when no abort is
// wanted.
void LogProgress(void* ClientData, Word PercentDone, bool& Abort) {
  auto& Log = *static_cast<TProgressLog*>(ClientData);
  Log.Percents.push_back(PercentDone);
  if (Log.OnProgress && Log.OnProgress(PercentDone)) Abort = true;
}

// The child counts the rows with v = 1 each time it is asked: the rows the
// parent has committed so far.
TEST(ModifyProcessesTest, EachIntervalsCommitIsSeenByAnotherProcess) {
  testing::TFileScratchDir Dir;
  // The child opens the same directory with a database object of its own, so what it counts has
  // gone through the shared files and not through the parent's memory.
  TChildProcess Child([&](TChannel& Channel) {
    TTestDatabase Db(false, Dir.EngineDir());
    // The letter 'c' asks for a count; any other letter ends the loop and lets the child return 0.
    while (Channel.Receive() == 'c') {
      Integer Count = 0;
      for (Integer V : Column(Db.Database(), "t", 2)) Count += V == 1 ? 1 : 0;
      // The count travels as a single char, which is enough for the ten rows of this test; a table
      // with more than 127 rows would need another encoding.
      Channel.Send(static_cast<char>(Count));
    }
    return 0;
  });
  TChannel& Channel = Child.Channel();
  TTestDatabase Db(false, Dir.EngineDir());
  MakeTable(Db.Database(), 10);
  TStatementPtr Update = Prepare(Db.Database(), "UPDATE t SET v = 1 COMMIT INTERVAL 3");
  TProgressLog Log;
  std::vector<std::pair<Word, Integer>> Seen;
  // The UPDATE waits inside this callback until the child has answered, so the count belongs to
  // exactly this point of the statement. Returning false lets it go on.
  Log.OnProgress = [&](Word Percent) {
    Channel.Send('c');
    Seen.emplace_back(Percent, Channel.Receive());
    return false;
  };
  Update->SetAbortProgressCallback(&Log, &LogProgress);
  Execute(*Update);
  EXPECT_EQ(Update->RowsAffected(), 10);
  // Ten rows in groups of three leave one row over. Seeing all ten shows that this last,
  // incomplete group is committed when the statement ends.
  Channel.Send('c');
  EXPECT_EQ(Channel.Receive(), 10);
  // This must come before Wait, as the child would otherwise stay in Receive and the parent would
  // wait for it without end.
  Channel.Send('x');
  EXPECT_EQ(Child.Wait(), 0);
  // Progress comes before each row: at 10 * n percent n - 1 rows are done,
  // and the child sees the last multiple of 3 of them.
  ASSERT_EQ(Seen.size(), 10u);
  for (std::size_t I = 0; I < Seen.size(); ++I) {
    EXPECT_EQ(Seen[I].first, (I + 1) * 10);
    EXPECT_EQ(Seen[I].second, static_cast<Integer>(I / 3 * 3)) << "at " << Seen[I].first << "%";
  }
  EXPECT_FALSE(Db.Database().InTransaction());
}

// ---- Rows changed ----

class UpdateRowsTest : public ::testing::Test {
 protected:
  TTestDatabase Db{false};
};

// The keys of a changed indexed column move with the rows, and the rows
// not chosen keep theirs.
TEST_F(UpdateRowsTest, AChangedIndexedColumnMovesItsKeys) {
  MakeTable(Db.Database(), 6);
  RunSQL(Db.Database(), "CREATE INDEX t_v ON t (v)");
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE t SET v = id * 10"), 6);
  // The rows 2, 3 and 4 go from 20, 30, 40 to 45, 35, 25, which reverses their order in the index
  // while the rows around them keep 10, 50 and 60. Reading ids and values through t_v below shows
  // both that the keys moved and that they still lead to the right rows.
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE t SET v = 65 - v WHERE id BETWEEN 2 AND 4"), 3);
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{10, 45, 35, 25, 50, 60}));
  EXPECT_EQ(Column(Db.Database(), "t", 1, "t_v"), (std::vector<Integer>{1, 4, 3, 2, 5, 6}));
  EXPECT_EQ(Column(Db.Database(), "t", 2, "t_v"), (std::vector<Integer>{10, 25, 35, 45, 50, 60}));
  // Run again (prepared), the statement changes the rows as they are now.
  TStatementPtr Again = Prepare(Db.Database(), "UPDATE t SET v = v + 100 WHERE id BETWEEN 3 AND 5");
  // Two runs add 200 in all: id 3 goes 35, 135, 235, id 4 ends at 225 and id 5 at 250.
  // RowsAffected is 3 and not 6, so it starts anew with each run.
  Execute(*Again);
  Execute(*Again);
  EXPECT_EQ(Again->RowsAffected(), 3);
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{10, 45, 235, 225, 250, 60}));
  EXPECT_EQ(Column(Db.Database(), "t", 1, "t_v"), (std::vector<Integer>{1, 2, 6, 4, 3, 5}));
}

// A key made of neighbouring columns, named in another order than they
// lie in the record, moves when one byte of its second column changes;
// a key of untouched columns stays, unique or not.
TEST_F(UpdateRowsTest, AOneByteChangeOfACompoundKeysColumnMovesItsKey) {
  MakeTable(Db.Database(), 6);
  RunSQL(Db.Database(), "CREATE INDEX t_vi ON t (v, id)");
  RunSQL(Db.Database(), "CREATE UNIQUE INDEX t_iv ON t (id DESC, v)");
  // Going from 0 to 1 alters just the lowest byte of v. In t_vi the rows 2 and 3 move behind all
  // rows with v = 0; in t_iv the leading id, descending, fixes the order, so there the new v shows
  // up in place, at the fourth and fifth key.
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE t SET v = v + 1 WHERE id BETWEEN 2 AND 3"), 2);
  EXPECT_EQ(Column(Db.Database(), "t", 1, "t_vi"), (std::vector<Integer>{1, 4, 5, 6, 2, 3}));
  EXPECT_EQ(Column(Db.Database(), "t", 2, "t_vi"), (std::vector<Integer>{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Column(Db.Database(), "t", 1, "t_iv"), (std::vector<Integer>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Column(Db.Database(), "t", 2, "t_iv"), (std::vector<Integer>{0, 0, 0, 1, 1, 0}));
  // Row 3 returns to v = 0 and its key goes back between ids 1 and 4, leaving row 2 alone at the
  // end with v = 1.
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE t SET v = v - 1 WHERE id = 3"), 1);
  EXPECT_EQ(Column(Db.Database(), "t", 1, "t_vi"), (std::vector<Integer>{1, 3, 4, 5, 6, 2}));
}

// A row that meets two rows of a joined table is changed twice, the
// second time from what the first change left.
TEST_F(UpdateRowsTest, ARowJoinedTwiceIsChangedFromItsFirstChange) {
  MakeTable(Db.Database(), 4);
  RunSQL(Db.Database(), "CREATE TABLE u (k INTEGER, w INTEGER)");
  for (const char* Row : {"(2, 1)", "(2, 100)", "(3, 7)"}) {
    RunSQL(Db.Database(), AnsiString("INSERT INTO u VALUES ") + Row);
  }
  RunSQL(Db.Database(), "UPDATE t SET v = id * 10");
  // The count is 3 because changes are counted, not distinct rows: row 2 goes from 20 by 1 and by
  // 100 to 121, in whichever order its partners come, and row 3 from 30 to 37. Had the second
  // change started from the old value, row 2 would end at 21 or 120. Rows 1 and 4 have no partner
  // and keep 10 and 40.
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE t SET v = v + u.w FROM t JOIN u ON u.k = t.id"), 3);
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{10, 121, 37, 40}));
}

// Rows deleted inside the range are passed over. A change of a column no
// index reads leaves every key where it was; one of a key's column moves
// the key; a rollback takes both changes back, keys included.
TEST_F(UpdateRowsTest, DeletedRowsArePassedOverAndOnlyAKeysOwnColumnMovesIt) {
  RunSQL(Db.Database(), "CREATE TABLE w (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  RunSQL(Db.Database(), "CREATE INDEX w_k ON w (k)");
  for (Integer I = 1; I <= 8; ++I) {
    RunSQL(Db.Database(), "INSERT INTO w VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", 0)");
  }
  // With 4 and 6 gone, the range 3 to 7 used below holds the rows 3, 5 and 7, hence the count of 3
  // for both updates. This happens before the transaction starts, so the rollback does not bring
  // the two rows back.
  EXPECT_EQ(RunSQL(Db.Database(), "DELETE FROM w WHERE id = 4 OR id = 6"), 2);
  const std::vector<Integer> Ids{1, 2, 3, 5, 7, 8};
  RunSQL(Db.Database(), "START TRANSACTION");
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE w SET v = v + 1 WHERE id BETWEEN 3 AND 7"), 3);
  EXPECT_EQ(Column(Db.Database(), "w", 3), (std::vector<Integer>{0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(Column(Db.Database(), "w", 1, "w_k"), Ids);
  // k turns from 3, 5, 7 into 7, 5, 3. Rows 3 and 7 swap places in w_k, while row 5 is assigned
  // the value it already had and stays. While the statement runs, two rows can hold k = 7 at once,
  // which works because w_k is not unique.
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE w SET v = v + 1, k = 10 - k WHERE id BETWEEN 3 AND 7"), 3);
  EXPECT_EQ(Column(Db.Database(), "w", 3), (std::vector<Integer>{0, 0, 2, 2, 2, 0}));
  EXPECT_EQ(Column(Db.Database(), "w", 1, "w_k"), (std::vector<Integer>{1, 2, 7, 5, 3, 8}));
  RunSQL(Db.Database(), "ROLLBACK");
  EXPECT_EQ(Column(Db.Database(), "w", 3), std::vector<Integer>(6, 0));
  EXPECT_EQ(Column(Db.Database(), "w", 2), Ids);
  EXPECT_EQ(Column(Db.Database(), "w", 1, "w_k"), Ids);
}

// A row of the range that another session holds locked stops the UPDATE:
// the rows it changed before come back, and none stays locked. Inside the
// client's transaction the changed rows stay locked to the other session
// until the rollback, which takes every change back.
TEST_F(UpdateRowsTest, AnotherSessionsLockAndARollbackLeaveTheRowsAsTheyWere) {
  MakeTable(Db.Database(), 40);
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  // This cursor is not made read-only, unlike the one in Column, because it is used to take record
  // locks on behalf of the other session.
  TDIRIDICursor Holder(&Other, false);
  Holder.SetTableName("t");
  Holder.OpenCursor(false, false);
  std::vector<Byte> Record(Holder.RecordSize());
  // The other session locks the row numbered At: "no error", or the
  // refusal's code and message.
  const auto LockAt = [&](Integer At) {
    // Starting from the beginning each time makes the result independent of where the previous
    // call left the cursor. At steps lead to the row with id At, since the ids run from 1 without
    // gaps.
    Holder.SetToBegin();
    for (Integer I = 0; I < At; ++I) EXPECT_EQ(Holder.GetNextRecord(Record.data()), 0);
    return MessageOf([&] { Holder.GetCurrentRecord(Record.data(), true); });
  };
  // The lock released is that of the row the cursor stands on, so this has to follow a successful
  // LockAt before the cursor moves on. After a refused LockAt there is nothing to release.
  const auto Unlock = [&] { Holder.UnlockRecord(Holder.PhysicalRecordNumber(), false); };
  const auto Update = [&] { return RunSQL(Db.Database(), "UPDATE t SET v = v + 1 WHERE id BETWEEN 11 AND 30"); };
  const std::vector<Integer> Zeros(40, 0);
  std::vector<Integer> Ones(40, 0);
  // Positions 10 to 29 hold the ids 11 to 30, the twenty rows the UPDATE chooses.
  for (std::size_t I = 10; I < 30; ++I) Ones[I] = 1;

  // Row 25 lies inside the range, so the UPDATE has already changed rows when it meets the lock.
  // That makes the check for zeros afterwards a test of the undoing and not just of the refusal.
  ASSERT_EQ(LockAt(25), "no error");
  const std::string Refused = MessageOf([&] { Update(); });
  EXPECT_EQ(Refused.substr(0, 5), "10258") << Refused;
  EXPECT_EQ(Column(Db.Database(), "t", 2), Zeros);
  Unlock();
  // The rows before the refused one were let go again.
  EXPECT_EQ(LockAt(11), "no error");
  Unlock();

  RunSQL(Db.Database(), "START TRANSACTION");
  EXPECT_EQ(Update(), 20);
  EXPECT_EQ(Column(Db.Database(), "t", 2), Ones);
  // The first, a middle and the last row of the range are refused to the other session. Row 31,
  // just past the end, can be locked, which shows that the transaction holds the changed rows and
  // not the whole table.
  for (const Integer At : {11, 20, 30}) {
    EXPECT_EQ(LockAt(At).substr(0, 5), "10258") << At;
  }
  EXPECT_EQ(LockAt(31), "no error");
  Unlock();
  RunSQL(Db.Database(), "ROLLBACK");
  EXPECT_EQ(Column(Db.Database(), "t", 2), Zeros);
  for (const Integer At : {11, 30}) {
    EXPECT_EQ(LockAt(At), "no error") << At;
    Unlock();
  }
  Holder.CloseCursor(false);
}

// ---- Abort and errors ----

class ModifyStatementsTest : public ::testing::Test {
 protected:
  TTestDatabase Db{false};
};

// The extra table LASTAUTOINC names is another cursor of the statement on
// the target: it detects no changes while the statement runs, and again
// does once it ended, whether by an abort or an error.
TEST_F(ModifyStatementsTest, AnAbortKeepsTheCommittedRowsAndRestoresChangeDetection) {
  MakeTable(Db.Database(), 10);
  TStatementPtr Update = Prepare(Db.Database(), "UPDATE t SET v = LASTAUTOINC('t') + 1 COMMIT INTERVAL 3");
  TDIRIDIQueryManager& Query = *Update->DataQuery();
  // The statement text names t twice, as target and inside LASTAUTOINC, and the second use is what
  // puts the one entry here. The reference taken from it below ends with the statement.
  ASSERT_EQ(Query.FExtraTables.Count(), 1);
  TDIRIDICursor& Other = *Query.FExtraTables.FirstItem()->FCursor;
  TProgressLog Log;
  std::vector<bool> Detecting;
  Log.OnProgress = [&](Word Percent) {
    // Recorded as "does detect", so five false entries mean that detection was off at all five
    // calls. The flag is read again after Execute to see it restored.
    Detecting.push_back(!Other.NoCursorChangeDetection());
    return Percent >= 50;
  };
  Update->SetAbortProgressCallback(&Log, &LogProgress);
  // An abort is not an error: Execute returns normally, and the outcome is read from RowsAffected
  // and the rows.
  Execute(*Update);
  // Four rows were done at 50 %; the fourth went with the rollback.
  EXPECT_EQ(Update->RowsAffected(), 3);
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Detecting, std::vector<bool>(5, false));
  EXPECT_FALSE(Other.NoCursorChangeDetection());
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(Log.Percents, (std::vector<Word>{10, 20, 30, 40, 50}));

  // An error on a row: the same restoration.
  Update.reset();
  RunSQL(Db.Database(), "DELETE FROM t WHERE id > 3");
  RunSQL(Db.Database(), "UPDATE t SET v = id");
  // The three rows left hold v = 1, 2, 3. LASTAUTOINC yields 0 on this table, as the values of 1
  // above show, so the next UPDATE wants v = 2 for row 1, which row 2 already has in the unique
  // index.
  RunSQL(Db.Database(), "CREATE UNIQUE INDEX byv ON t (v)");
  TStatementPtr Failing = Prepare(Db.Database(), "UPDATE t SET v = LASTAUTOINC('t') + 2");
  TDIRIDICursor& Again = *Failing->DataQuery()->FExtraTables.FirstItem()->FCursor;
  EXPECT_EQ(MessageOf([&] { Execute(*Failing); }).substr(0, 4), "9729");
  EXPECT_FALSE(Again.NoCursorChangeDetection());
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{1, 2, 3}));
}

// With three rows the steps are 33, 66 and 100. The call for the last row already reports 100, so
// the closing report must not add a second one.
TEST_F(ModifyStatementsTest, ProgressReachesAHundredOnceAndNeverPassesIt) {
  MakeTable(Db.Database(), 3);
  TStatementPtr Update = Prepare(Db.Database(), "UPDATE t SET v = 2");
  TProgressLog Log;
  Update->SetAbortProgressCallback(&Log, &LogProgress);
  Execute(*Update);
  EXPECT_EQ(Log.Percents, (std::vector<Word>{33, 66, 100}));
  // Rows read count, whether they qualify or not; no rows: only the final
  // 100.
  TStatementPtr None3 = Prepare(Db.Database(), "DELETE FROM t WHERE v = 99");
  TProgressLog Read;
  None3->SetAbortProgressCallback(&Read, &LogProgress);
  Execute(*None3);
  EXPECT_EQ(Read.Percents, (std::vector<Word>{33, 66, 100}));
  // Three rows are still there to delete, which proves that the DELETE before it read them all
  // without removing one. It also leaves the empty table the next case needs.
  EXPECT_EQ(RunSQL(Db.Database(), "DELETE FROM t"), 3);
  TStatementPtr Empty = Prepare(Db.Database(), "DELETE FROM t WHERE v = 99");
  TProgressLog None;
  Empty->SetAbortProgressCallback(&None, &LogProgress);
  Execute(*Empty);
  EXPECT_EQ(None.Percents, (std::vector<Word>{100}));
  EXPECT_EQ(Empty->RowsAffected(), 0);
}

// ---- Parameters ----

TEST_F(ModifyStatementsTest, APreparedInsertTakesNewValuesEachTime) {
  RunSQL(Db.Database(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(5))");
  TStatementPtr Insert = Prepare(Db.Database(), "INSERT INTO t VALUES (?, ?)");
  for (Integer Id : {3, 1, 2}) {
    // A new block is needed per run, because the Append calls add to what the block holds. The ids
    // come as 3, 1, 2 and are read back in key order.
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Id);
    AppendStringParameter(Block, "n" + std::to_string(Id));
    Execute(*Insert, Block);
    EXPECT_EQ(Insert->RowsAffected(), 1);
  }
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{1, 2, 3}));
  // Values are verified again once they carry their types: a text for
  // the Integer column is refused before any row is touched.
  TDIRIDIParameterBlock Wrong;
  // The first text meets the Integer column in both statements. The expected texts differ just in
  // their ending, which names the kind of statement that refused the value.
  AppendStringParameter(Wrong, "abc");
  AppendStringParameter(Wrong, "x");
  const std::string Expected =
      "11949 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
      "expression but instead found ? in ";
  EXPECT_EQ(MessageOf([&] { Execute(*Insert, Wrong); }), Expected + "INSERT SQL statement");
  TStatementPtr Update = Prepare(Db.Database(), "UPDATE t SET id = ? WHERE name = 'n1'");
  EXPECT_EQ(MessageOf([&] { Execute(*Update, Wrong); }), Expected + "UPDATE SQL statement");
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{1, 2, 3}));
  EXPECT_FALSE(Db.Database().InTransaction());
  // Parameters in SET and WHERE.
  TStatementPtr Rename = Prepare(Db.Database(), "UPDATE t SET id = id + ? WHERE id >= ?");
  TDIRIDIParameterBlock Values;
  const Integer Ten = 10;
  const Integer Two = 2;
  // Values are matched to the question marks in the order of the text: 10 goes to SET, 2 to WHERE.
  // Swapped, the statement would look for id >= 10 and change nothing.
  AppendParameter(Values, DIRIDI_INTEGER, 0, 4, 0, &Ten);
  AppendParameter(Values, DIRIDI_INTEGER, 0, 4, 0, &Two);
  Execute(*Rename, Values);
  // Ids 2 and 3 become 12 and 13, which still satisfy id >= 2 and lie further on in the primary
  // key. A count of 2 and no 22 or 23 show that a moved row is not met again in the same run.
  EXPECT_EQ(Rename->RowsAffected(), 2);
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{1, 12, 13}));
}

// Each value is written with zeros after it: fewer bytes after more, in
// the same column of the same prepared statement, keep nothing of the
// longer value, and neither does a shorter text.
TEST_F(ModifyStatementsTest, APreparedInsertWritesEachValueWithoutTheLastOnesTail) {
  RunSQL(Db.Database(), "CREATE TABLE s (id INTEGER PRIMARY KEY, name VARCHAR(12), b BYTES(6))");
  TStatementPtr Insert = Prepare(Db.Database(), "INSERT INTO s VALUES (?, ?, ?)");
  // Lengths alternate on purpose: "x" and an empty text follow a name that fills all 12
  // characters, and three bytes or a single one follow a full six.
  const std::vector<std::string> Names{"abcdefghijkl", "x", "", "mnopq", "yz"};
  const std::vector<std::string> Bytes{"ABCDEF", "xyz", "QRSTUV", "k", "LMNOPQ"};
  for (Integer Id = 1; Id <= static_cast<Integer>(Names.size()); ++Id) {
    const std::string& Value = Bytes[static_cast<std::size_t>(Id - 1)];
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Id);
    AppendStringParameter(Block, Names[static_cast<std::size_t>(Id - 1)]);
    // The length given is that of the value itself, so filling up to the column's six bytes is
    // left to the engine.
    AppendParameter(Block, DIRIDI_BYTES, 0, static_cast<Word>(Value.size()), 0, Value.data());
    Execute(*Insert, Block);
  }
  TDIRIDICursor Cursor(&Db.Database(), false);
  Cursor.SetTableName("s");
  Cursor.SetReadOnly(true);
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<std::string> ReadNames;
  std::vector<std::string> ReadBytes;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    char Text[16] = {};
    bool Blank = true;
    Cursor.GetField(2, Record.data(), Text, Blank);
    // Text has room for the 12 characters and zeros after them, and strnlen keeps the scan inside
    // the buffer. A null and an empty text both come out as "", so the test does not tell them
    // apart.
    ReadNames.push_back(Blank ? std::string() : std::string(Text, strnlen(Text, sizeof(Text))));
    char Six[6] = {};
    Cursor.GetField(3, Record.data(), Six, Blank);
    // All six bytes are kept, zeros included, so leftovers of a longer value would show. The
    // expected strings carry the s suffix for the same reason: a plain literal would be cut at its
    // first zero.
    ReadBytes.push_back(std::string(Six, sizeof(Six)));
  }
  EXPECT_EQ(ReadNames, Names);
  using namespace std::string_literals;
  EXPECT_EQ(ReadBytes, (std::vector<std::string>{"ABCDEF", "xyz\0\0\0"s, "QRSTUV", "k\0\0\0\0\0"s, "LMNOPQ"}));
}

TEST_F(ModifyStatementsTest, ColumnsAndValuesMustPair) {
  RunSQL(Db.Database(), "CREATE TABLE t (id INTEGER, name VARCHAR(5))");
  RunSQL(Db.Database(), "CREATE TABLE u (id INTEGER)");
  struct TCase {
    const char* SQL;
    const char* Message;
  } const Cases[] = {
      {"INSERT INTO t VALUES (1)",
       "11949 The number of columns must match match the number of values in INSERT SQL statement"},
      {"INSERT INTO t (id) VALUES (1, 'a')",
       "11949 The number of columns must match match the number of values in INSERT SQL statement"},
      {"INSERT INTO t (nothing) VALUES (1)", "11949 Expected column name but instead found nothing in INSERT SQL statement"},
      {"INSERT INTO t VALUES (id, 'a')", "11949 Expected column name but instead found id in INSERT SQL statement"},
      {"UPDATE t SET nothing = 1", "11949 Expected column name but instead found nothing in UPDATE SQL statement"},
  };
  for (const TCase& Case : Cases) {
    // The refusal already comes from Prepare; none of these statements is executed. Just the
    // beginning of the message is compared, so whatever may follow the expected text is not
    // tested.
    const std::string Message = MessageOf([&] { Prepare(Db.Database(), Case.SQL); });
    EXPECT_EQ(Message.substr(0, std::string(Case.Message).size()), Case.Message) << Case.SQL << ": " << Message;
  }
}

// ---- New tables' index slots ----

TEST_F(ModifyStatementsTest, APrimaryKeyTakesSlotZeroAndUniqueColumnsBecomeSecondary) {
  TStatementPtr Create =
      Prepare(Db.Database(), "CREATE TABLE x (a INTEGER, b VARCHAR(5) UNIQUE, c INTEGER, PRIMARY KEY (c, a DESC))");
  const TDIRIDIQueryManager& Query = *Create->DataQuery();
  // The count leaves out the primary index: slot 0 is filled, yet FIndexCount is 1, for the unique
  // column b alone. Loops over the definitions therefore run from 0 to FIndexCount inclusive.
  EXPECT_EQ(Query.FIndexCount, 1);
  const TDIRIDIIndexDefinition& Primary = Query.FIndexDefinitions[0];
  EXPECT_TRUE(Primary.KeyUnique);
  EXPECT_EQ(Primary.KeyFieldCount, 2);
  // Key fields are column numbers counted from 1, in the order of the PRIMARY KEY clause and not
  // of the columns: c is 3 and a is 1. The descending flag sits at the key position, so a's flag
  // is at 1.
  EXPECT_EQ(Primary.KeyFields[0], 3);
  EXPECT_EQ(Primary.KeyFields[1], 1);
  EXPECT_TRUE(Primary.KeyDescendingFields[1]);
  const TDIRIDIIndexDefinition& Unique = Query.FIndexDefinitions[1];
  EXPECT_EQ(Unique.IndexName, "b");
  EXPECT_TRUE(Unique.KeyUnique);
  EXPECT_EQ(Unique.KeyFields[0], 2);
  Execute(*Create);
  Create.reset();

  TStatementPtr Plain = Prepare(Db.Database(), "CREATE TABLE y (a INTEGER UNIQUE, b INTEGER UNIQUE)");
  const TDIRIDIQueryManager& Auto = *Plain->DataQuery();
  // Without a PRIMARY KEY clause slot 0 is still taken, by a key on the record ID, and the unique
  // columns a and b follow in slots 1 and 2. A UNIQUE column does not become the primary key.
  EXPECT_EQ(Auto.FIndexCount, 2);
  EXPECT_EQ(Auto.FIndexDefinitions[0].KeyFieldCount, 1);
  EXPECT_EQ(Auto.FIndexDefinitions[0].KeyFields[0], RecordIDFieldNumber);
  EXPECT_EQ(Auto.FIndexDefinitions[2].IndexName, "b");
  Execute(*Plain);
  Plain.reset();

  TDIRIDICursor Cursor(&Db.Database(), false);
  Cursor.SetTableName("x");
  Cursor.OpenCursor(false, false);
  EXPECT_FALSE(Cursor.AutoPrimaryIndex());
  EXPECT_EQ(Cursor.IndexCount(), 1);
  Cursor.CloseCursor(false);
}

// ---- Alterations ----

struct TTableProperties {
  // The comparison is the default one and so covers the members listed here, including those added
  // later. PropertiesOf fills them by position, so the order of the members and of its list must
  // agree.
  AnsiString Description;
  Integer IndexPageSize;
  Integer BlobBlockSize;
  Word Major;
  Word Minor;
  bool Encrypted;
  Integer Fields;
  Integer Indexes;
  bool operator==(const TTableProperties&) const = default;
};

TTableProperties PropertiesOf(TDIRIDIDatabaseManager& Database, const AnsiString& Table) {
  TDIRIDICursor Cursor(&Database, false);
  Cursor.SetTableName(Table);
  Cursor.OpenCursor(false, false);
  TTableProperties Properties{Cursor.Description(),      Cursor.IndexPageSize(), Cursor.BlobBlockSize(),
                              Cursor.UserMajorVersion(), Cursor.UserMinorVersion(), Cursor.Encrypted(),
                              Cursor.PhysicalFieldCount(), Cursor.IndexCount()};
  Cursor.CloseCursor(false);
  return Properties;
}

TEST_F(ModifyStatementsTest, AnAlterationKeepsWhatItDoesNotNameAndOneThatChangesNothingTouchesNoFile) {
  RunSQL(Db.Database(),
         "CREATE TABLE t (id INTEGER, name VARCHAR(9) UNIQUE, PRIMARY KEY (id) DESCRIPTION 'Kept' "
         "INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 7)");
  RunSQL(Db.Database(), "INSERT INTO t VALUES (1, 'one')");
  const TTableProperties Before = PropertiesOf(Db.Database(), "t");
  // Indexes is 1 for the UNIQUE column; the primary index is again not counted.
  EXPECT_EQ(Before, (TTableProperties{"Kept", 8192, 1024, 3, 7, false, 2, 1}));
  const AnsiString Data = Db.FileDigest("t.dat");
  const AnsiString Index = Db.FileDigest("t.idx");
  // Each clause has nothing to do: name exists already, even though with another type, and there
  // is no column called nothing. The digests taken before must then still match, so a rewrite with
  // the same rows but other bytes would be noticed.
  RunSQL(Db.Database(),
         "ALTER TABLE t ADD IF NOT EXISTS name INTEGER, DROP IF EXISTS nothing, REDEFINE IF EXISTS nothing INTEGER");
  RunSQL(Db.Database(), "ALTER TABLE IF EXISTS missing ADD x INTEGER");
  EXPECT_EQ(Db.FileDigest("t.dat"), Data);
  EXPECT_EQ(Db.FileDigest("t.idx"), Index);
  EXPECT_FALSE(Db.FileExists("missing.dat"));

  RunSQL(Db.Database(), "ALTER TABLE t ADD c INTEGER AT 1");
  RunSQL(Db.Database(), "ALTER TABLE t DESCRIPTION 'Changed'");
  // Starting from the earlier properties and changing just two members makes the comparison cover
  // what the two alterations did not name: page and block sizes, versions, encryption and the
  // index count.
  TTableProperties After = Before;
  After.Description = "Changed";
  After.Fields = 3;
  EXPECT_EQ(PropertiesOf(Db.Database(), "t"), After);
  // The new column has a field number of its own: the old data stays
  // with the old columns.
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{-1}));
  // c now stands first, so id has become column 2 and still holds 1, while c reads as null, given
  // as -1.
  EXPECT_EQ(Column(Db.Database(), "t", 2), (std::vector<Integer>{1}));
}

// ---- Maintenance callbacks ----

struct TMaintenanceLog {
  std::vector<std::string> Lines;
  std::vector<std::string> Steps;
  // Filled by the stepped and by the plain progress callback alike, so it tells that some progress
  // came but not by which way.
  std::vector<Word> Percents;
};

TEST_F(ModifyStatementsTest, VerifyAndRepairReportTheirStepsAndFindings) {
  MakeTable(Db.Database(), 5);
  struct TCase {
    const char* SQL;
    const char* FirstLine;
    const char* FirstStep;
  } const Cases[] = {
      {"VERIFY TABLE t", "Verification of table t started at ", "Verifying headers"},
      {"REPAIR TABLE t", "Repair of table t started at ", "Repairing headers"},
      {"OPTIMIZE TABLE t", nullptr, nullptr},
  };
  for (const TCase& Case : Cases) {
    const char* SQL = Case.SQL;
    TStatementPtr Statement = Prepare(Db.Database(), SQL);
    TMaintenanceLog Log;
    // The lambdas capture nothing, as they are passed as plain callbacks; the log reaches them
    // through the pointer given beside them, so Log must outlive the run.
    Statement->SetLogCallback(&Log, [](void* D, const AnsiString& Line) {
      static_cast<TMaintenanceLog*>(D)->Lines.push_back(Line);
    });
    Statement->SetSteppedProgressCallback(&Log, [](void* D, const AnsiString& Step, Word Percent) {
      static_cast<TMaintenanceLog*>(D)->Steps.push_back(Step);
      static_cast<TMaintenanceLog*>(D)->Percents.push_back(Percent);
    });
    Statement->SetProgressCallback(&Log, [](void* D, Word Percent) {
      static_cast<TMaintenanceLog*>(D)->Percents.push_back(Percent);
    });
    Execute(*Statement);
    EXPECT_FALSE(Log.Percents.empty()) << SQL;
    if (Case.FirstLine == nullptr) {
      EXPECT_TRUE(Log.Lines.empty()) << SQL;
      continue;
    }
    // A sound table gives two lines, the first of them the start line, so a finding would raise
    // the count. That line is compared by its beginning because more text follows "started at ".
    ASSERT_EQ(Log.Lines.size(), 2u) << SQL;
    EXPECT_EQ(Log.Lines[0].rfind(Case.FirstLine, 0), 0u) << Log.Lines[0];
    ASSERT_FALSE(Log.Steps.empty()) << SQL;
    EXPECT_EQ(Log.Steps[0], Case.FirstStep);
  }
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

// A caller's data-lost handler decides about duplicates of a new unique
// index or primary key: continuing drops them, stopping refuses the
// statement.
TEST_F(ModifyStatementsTest, AUniqueIndexOverDuplicatesAsksTheDataLostHandler) {
  struct TCase {
    const char* Statement;
    const char* Index;
  };
  for (const TCase& Case : {TCase{"CREATE UNIQUE INDEX bycode ON d (code)", "bycode"},
                            TCase{"ALTER TABLE d ADD PRIMARY KEY (code)", "Primary"}})
  for (const bool Continue : {false, true}) {
    SCOPED_TRACE(std::string(Case.Statement) + (Continue ? ", continuing" : ", stopping"));
    // A fresh database for each pass, since a pass that continues drops rows and builds the index
    // the next one wants to create.
    TTestDatabase Fresh{false};
    RunSQL(Fresh.Database(), "CREATE TABLE d (id INTEGER, code INTEGER)");
    for (const char* Row : {"(1, 10)", "(2, 20)", "(3, 10)", "(4, 10)"}) {
      RunSQL(Fresh.Database(), std::string("INSERT INTO d VALUES ") + Row);
    }
    TStatementPtr Statement = Prepare(Fresh.Database(), Case.Statement);
    // Continue is the answer given to each question, and Asked keeps the cause and the context of
    // the questions in order.
    struct TAnswers {
      bool Continue;
      std::vector<std::pair<Byte, AnsiString>> Asked;
    } Answers{Continue, {}};
    Statement->SetDataLostCallback(&Answers, [](void* D, Byte Cause, const AnsiString& Context, bool& Go, bool&) {
      auto& A = *static_cast<TAnswers*>(D);
      A.Asked.emplace_back(Cause, Context);
      Go = A.Continue;
    });
    if (Continue) {
      Execute(*Statement);
      // Code 10 stands in rows 1, 3 and 4. The first keeps its place and the other two are asked
      // about one by one, so there are two questions and the rows 1 and 2 remain. When stopping,
      // the first question ends the statement, so just one is recorded and all four rows stay.
      EXPECT_EQ(Answers.Asked.size(), 2u);
      EXPECT_EQ(Column(Fresh.Database(), "d", 1), (std::vector<Integer>{1, 2}));
    } else {
      EXPECT_THROW(Execute(*Statement), EDIRIDIEngineError);
      ASSERT_EQ(Answers.Asked.size(), 1u);
      EXPECT_EQ(Answers.Asked[0], (std::pair<Byte, AnsiString>{1, Case.Index}));
      EXPECT_EQ(Column(Fresh.Database(), "d", 1), (std::vector<Integer>{1, 2, 3, 4}));
      // The index is not there: a duplicate still goes in.
      RunSQL(Fresh.Database(), "INSERT INTO d VALUES (5, 20)");
    }
  }
}

TEST_F(ModifyStatementsTest, ExportWritesTheFileItsOptionsDescribe) {
  RunSQL(Db.Database(), "CREATE TABLE d (id INTEGER, day DATE, amount FLOAT, note VARCHAR(9))");
  RunSQL(Db.Database(), "INSERT INTO d VALUES (1, '2024-02-29', 1.5, 'a')");
  // The columns are written in the order of the COLUMNS list, not of the table, and the count
  // returned is the one exported row. With ';' between the values, the decimal comma in 1,5 cannot
  // be taken for a delimiter.
  EXPECT_EQ(RunSQL(Db.Database(),
                   "EXPORT TABLE d TO \"d.txt\" DELIMITER ';' WITH HEADERS COLUMNS (amount, day, id) "
                   "DATE 'dd/mm/yyyy' DECIMAL ','"),
            1);
  const std::string Text = Db.ReadFileBytes("d.txt");
  EXPECT_EQ(Text.rfind("\"amount\";\"day\";\"id\"", 0), 0u) << Text;
  EXPECT_NE(Text.find("1,5;29/02/2024;1"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("note"), std::string::npos) << Text;
}

// ---- BLOB columns ----

std::string BlobText(TDIRIDIDatabaseManager& Database, const AnsiString& Table, Word FieldNum) {
  // Reads the first record alone. An empty table, a null and an empty BLOB all give "", so callers
  // make sure a row is there.
  TDIRIDICursor Cursor(&Database, false);
  Cursor.SetTableName(Table);
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  std::string Text;
  Cursor.SetToBegin();
  if (Cursor.GetNextRecord(Record.data()) == 0) {
    std::vector<Byte> Contents;
    Cursor.ReadBlobField(FieldNum, Record.data(), true, Contents);
    Text.assign(Contents.begin(), Contents.end());
  }
  // The BLOBs opened by the read are released before the cursor closes; Text already holds a copy
  // of the contents.
  Cursor.FreeAllBlobs(true, false);
  Cursor.CloseCursor(false);
  return Text;
}

// The comparison includes the length, so a terminator stored with 'hello' would make six bytes and
// fail. The updates go from short to long to short, so both growing and leftovers of the longer
// text are covered, and NULL comes last.
TEST_F(ModifyStatementsTest, BlobColumnsTakeTextWithoutItsTerminator) {
  RunSQL(Db.Database(), "CREATE TABLE b (id INTEGER, m MEMO)");
  EXPECT_EQ(RunSQL(Db.Database(), "INSERT INTO b VALUES (1, 'hello')"), 1);
  EXPECT_EQ(BlobText(Db.Database(), "b", 2), "hello");
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE b SET m = 'a longer text than before'"), 1);
  EXPECT_EQ(BlobText(Db.Database(), "b", 2), "a longer text than before");
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE b SET m = 'short'"), 1);
  EXPECT_EQ(BlobText(Db.Database(), "b", 2), "short");
  EXPECT_EQ(RunSQL(Db.Database(), "UPDATE b SET m = NULL"), 1);
  EXPECT_EQ(BlobText(Db.Database(), "b", 2), "");
}

// ---- Server sessions ----

struct TServerHooks {
  // Path is the directory handed out for any database name, Checks lists the rights demanded in
  // order, and Refused holds those a test wants turned down.
  AnsiString Path;
  std::vector<std::string> Checks;
  std::vector<Byte> Refused;
};

class ServerSessionTest : public ::testing::Test {
 protected:
  ServerSessionTest() {
    Hooks.Path = Db.Directory();
    TDIRIDISessionManager& Session = Db.Session();
    Session.SetGetPathCallback(&Hooks, [](void* D, const AnsiString&, AnsiString& Path) {
      Path = static_cast<TServerHooks*>(D)->Path;
    });
    Session.SetGetRightsCallback(&Hooks, [](void*, const AnsiString&, Integer& Rights) { Rights = 0x7FF; });
    Session.SetCheckRightsCallback(&Hooks, [](void* D, TDIRIDIDatabaseManager*, Byte Right) {
      auto& H = *static_cast<TServerHooks*>(D);
      // Recorded before the refusal is considered, so a refused right appears in Checks too. Tests
      // clear the list right before the step they measure.
      H.Checks.push_back(std::to_string(Right));
      for (Byte Refused : H.Refused) {
        if (Refused == Right) GetEngineManager().RaiseError(DIRIDI_NOTSUFFTABLERIGHTS);
      }
    });
    MakeTable(Db.Database(), 3);
    // Server mode goes on after the table is made, so the setup itself runs as an ordinary local
    // session. The destructor turns it off before the members are destroyed.
    Db.Engine().SetIsServer(true);
  }
  ~ServerSessionTest() override { Db.Engine().SetIsServer(false); }

  TTestDatabase Db{false};
  TServerHooks Hooks;
};

TEST_F(ServerSessionTest, EachStatementDemandsItsRight) {
  Hooks.Refused = {drCreate};
  // The right is demanded while preparing, so a refused statement does not get as far as being
  // executed.
  EXPECT_EQ(MessageOf([&] { Prepare(Db.Database(), "CREATE TABLE z (a INTEGER)"); }).substr(0, 5),
            std::to_string(DIRIDI_NOTSUFFTABLERIGHTS));
  Hooks.Refused = {drUpdate};
  EXPECT_EQ(MessageOf([&] { Prepare(Db.Database(), "UPDATE t SET v = 1"); }).substr(0, 5),
            std::to_string(DIRIDI_NOTSUFFTABLERIGHTS));
  Hooks.Refused = {};
  Hooks.Checks.clear();
  EXPECT_EQ(RunSQL(Db.Database(), "DELETE FROM t WHERE id = 3"), 1);
  // The read right of the source table, then the delete right.
  EXPECT_EQ(Hooks.Checks, (std::vector<std::string>{std::to_string(drRead), std::to_string(drDelete)}));
  Hooks.Checks.clear();
  // Two rows are left after the DELETE above. Emptying the table demands its single right and no
  // read right, unlike DELETE, which opens the table as a source.
  EXPECT_EQ(RunSQL(Db.Database(), "EMPTY TABLE t"), 2);
  EXPECT_EQ(Hooks.Checks, (std::vector<std::string>{std::to_string(StatementTypeRight(qtEmptyTable))}));
}

// The INTO table of a SELECT is created and filled: both rights are
// demanded on its database.
TEST_F(ServerSessionTest, ASelectIntoATableDemandsCreateAndInsert) {
  // Parsing without preparing leaves the result location untouched, so PrepareResultLocation can
  // be called by itself and its demands are not mixed with those of the source table.
  auto Parsed = [&] {
    TStatementPtr Select(new TDIRIDIStatementManager(&Db.Database()));
    Select->ParseStatement("SELECT * INTO copy FROM t", 1, 1);
    return Select;
  };
  TStatementPtr Select = Parsed();
  TDIRIDIQueryManager& Query = *Select->DataQuery();
  Hooks.Checks.clear();
  PrepareResultLocation(Query);
  EXPECT_EQ(Hooks.Checks, (std::vector<std::string>{std::to_string(drCreate), std::to_string(drInsert)}));
  ASSERT_NE(Query.FResultCursor, nullptr);
  EXPECT_EQ(Query.FResultCursor->TableName(), "copy");
  // Refusing drInsert is the harder case: the create right has been granted by then, and still
  // neither a cursor nor a database manager may be left in the query.
  for (const Byte Refused : {drCreate, drInsert}) {
    Hooks.Refused = {Refused};
    TStatementPtr Refusing = Parsed();
    TDIRIDIQueryManager& Other = *Refusing->DataQuery();
    EXPECT_EQ(MessageOf([&] { PrepareResultLocation(Other); }).substr(0, 5),
              std::to_string(DIRIDI_NOTSUFFTABLERIGHTS));
    EXPECT_EQ(Other.FResultCursor, nullptr);
    EXPECT_EQ(Other.FResultDatabaseManager, nullptr);
  }
}

TEST_F(ServerSessionTest, ExportAndImportStayInsideTheDatabaseDirectory) {
  // The names try to leave the directory by a parent step, by a detour through a subdirectory, by
  // a rooted path with either kind of slash and by a drive letter. In the SQL each doubled
  // backslash is a single one.
  for (const char* File : {"\"..\\t.txt\"", "\"sub\\..\\..\\t.txt\"", "\"\\tmp\\t.txt\"", "\"/tmp/t.txt\"",
                           "\"C:t.txt\""}) {
    for (const char* Statement : {"EXPORT TABLE t TO ", "IMPORT TABLE t FROM "}) {
      const AnsiString SQL = AnsiString(Statement) + File;
      EXPECT_EQ(MessageOf([&] { RunSQL(Db.Database(), SQL); }).substr(0, 6), "11013 ") << SQL;
    }
  }
  EXPECT_EQ(RunSQL(Db.Database(), "EXPORT TABLE t TO \"t.txt\""), 3);
  EXPECT_TRUE(Db.FileExists("t.txt"));
  // Emptying the table first makes the import the only source of the rows read at the end, so the
  // three ids prove that the file carried them.
  EXPECT_EQ(RunSQL(Db.Database(), "EMPTY TABLE t"), 3);
  EXPECT_EQ(RunSQL(Db.Database(), "IMPORT TABLE t FROM \"t.txt\""), 3);
  Db.Engine().SetIsServer(false);
  EXPECT_EQ(Column(Db.Database(), "t", 1), (std::vector<Integer>{1, 2, 3}));
}

}  // namespace
}  // namespace diridi
