// Record changes through a cursor: the triggers with their buffers and
// numbers, the error hook's answers, the key checks, stale records, and a
// failed change (a refused check, a failing trigger, a write that fails at
// any step) taken back whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::BeginEdit;
using testing::CurrentBytes;
using testing::OpenItems;
using testing::RaisedBy;
using testing::TEditingTable;
using testing::TTestDatabase;
using testing::TTestValue;
using Bytes = std::vector<Byte>;

// Holds the codes decoded from the buffers rather than the buffer pointers, so an expectation made
// after the call does not depend on what the buffers hold by then. The defaulted comparison lets a
// whole sequence of calls be checked with one EXPECT_EQ.
struct TTriggerCall {
  Byte Type;
  Integer Number;
  Integer NewCode;  // -1: no Code (an all-zero buffer)
  Integer OldCode;
  bool operator==(const TTriggerCall&) const = default;
};

// Lets gtest print a mismatch in readable form. Type is widened to int because a byte would
// otherwise go to the stream as a character.
std::ostream& operator<<(std::ostream& Out, const TTriggerCall& C) {
  return Out << "{" << int{C.Type} << ", " << C.Number << ", " << C.NewCode << ", " << C.OldCode << "}";
}

// One call of the error hook. The exception is reduced to its engine error code, so calls compare
// by value.
struct TErrorCall {
  Byte Type;
  Integer Number;
  Word Code;  // 0: not an engine error
  bool operator==(const TErrorCall&) const = default;
};

// What the hooks saw, and how they answer.
struct THookLog {
  // May stay null, and then LogTrigger records no calls but still runs OnTrigger. The long write
  // test relies on this, as it has no TEditingTable alive while it makes its changes.
  TEditingTable* Table = nullptr;
  std::vector<TTriggerCall> Triggers;
  std::vector<TErrorCall> Errors;
  // Answers of the error hook in turn; past the end 0.
  std::vector<Byte> Responses;
  // Called with each trigger type (may throw).
  std::function<void(Byte)> OnTrigger;
  // Called with the caller's buffer before the hook answers.
  std::function<void(Byte*)> OnError;
};

// Matches the engine's trigger callback, with the THookLog passed as ClientData. The call is
// recorded before OnTrigger runs, so a trigger that throws still appears in Triggers.
void LogTrigger(void* ClientData, Byte Type, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*,
                Integer Number, Byte* RecordBuffer, Byte* OldRecordBuffer) {
  auto& Log = *static_cast<THookLog*>(ClientData);
  if (Log.Table != nullptr) {
    Log.Triggers.push_back({Type, Number, Log.Table->Code(RecordBuffer), Log.Table->Code(OldRecordBuffer)});
  }
  if (Log.OnTrigger) Log.OnTrigger(Type);
}

// Matches the engine's error callback. The code can be had only by rethrowing the exception and
// catching it by type; an exception that is not an engine error leaves Code at 0.
void LogError(void* ClientData, Byte Type, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*,
              Integer Number, Byte* RecordBuffer, const std::exception_ptr& E, Byte& Response) {
  auto& Log = *static_cast<THookLog*>(ClientData);
  Word Code = 0;
  try {
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& Error) {
    Code = Error.ErrorCode();
  } catch (...) {
  }
  Log.Errors.push_back({Type, Number, Code});
  if (Log.OnError) Log.OnError(RecordBuffer);
  // The call just recorded picks its own answer. With Responses {2, 0} the first error gets 2 and
  // the second 0. Running past the end gives 0, which raises the error, so a change that keeps
  // failing is not retried for ever.
  const std::size_t Turn = Log.Errors.size() - 1;
  Response = Turn < Log.Responses.size() ? Log.Responses[Turn] : 0;
}

// The engine error code a call raises; 0 for another exception, -1 for
// none.
Integer Outcome(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  } catch (...) {
    return 0;
  }
  return -1;
}

// Gives each test a fresh database with the Items table, a shared cursor on it and both hooks
// logging into Log. The member order matters: Items makes the table before OpenItems opens a
// cursor on it, and the hooks are set in the constructor's body, once Log exists.
class CursorEditingTest : public ::testing::Test {
 protected:
  CursorEditingTest() : Db(false), Items(Db.Database()), Cursor(OpenItems(Db.Database())) {
    Log.Table = &Items;
    Db.Engine().Hooks().SetTriggerCallback(&Log, LogTrigger);
    Db.Engine().Hooks().SetErrorCallback(&Log, LogError);
  }

  // Takes the record by reference because AppendRecord writes into the caller's buffer: afterwards
  // it carries the new record's number. The result is read from the cursor, which stands on the
  // new record after the insert.
  Integer Append(Bytes& Record) {
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
    return Cursor.PhysicalRecordNumber();
  }
  // An empty Name becomes a null value in Row, so this overload cannot store an empty string; the
  // insert is refused for the required field instead.
  Integer Append(Integer Code, const AnsiString& Name) {
    Bytes Record = Items.Row(Code, Name);
    return Append(Record);
  }
  TDIRIDITableManager& Manager() { return *Cursor.TableManager(); }
  // Digests of the data file and the index file joined, so one comparison shows whether either of
  // them changed.
  AnsiString Files() { return Db.FileDigest("Items.dat") + Db.FileDigest("Items.idx"); }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor& Cursor;
  THookLog Log;
};

TEST_F(CursorEditingTest, TriggersFireInOrderWithTheirBuffersAndNumbers) {
  Bytes Row = Items.Row(7, "bolt");
  const Integer N = Append(Row);
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Row.data()), N);
  EXPECT_EQ(Items.Code(Cursor.CurrentRecord()->Buffer()), 7);

  BeginEdit(Cursor, N, true);
  Bytes Changed = CurrentBytes(Cursor);
  Items.Table().Set(Changed, "Code", LargeInt{8});
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  EXPECT_FALSE(Cursor.RecordIsLocked());

  // The copy is taken anew after the update, since a delete compares the caller's copy with the
  // stored version and refuses an older one.
  Bytes Copy = CurrentBytes(Cursor);
  Cursor.DeleteRecord(Copy.data(), false);

  // Types 0 to 5 are before and after insert, update and delete, in that order. Before the insert
  // there is no number yet, hence -1. The update sees 8 as new and 7 as old. Before the delete
  // both buffers hold 8; after it the new buffer is all zero and reads as -1.
  const std::vector<TTriggerCall> Expected = {
      {0, -1, 7, -1}, {1, N, 7, -1}, {2, N, 8, 7}, {3, N, 8, 7}, {4, N, 8, 8}, {5, N, -1, 8},
  };
  EXPECT_EQ(Log.Triggers, Expected);
  EXPECT_TRUE(Log.Errors.empty());
  EXPECT_TRUE(Items.CheckedRecords().empty());
  EXPECT_FALSE(Manager().RecordIsLocked(N));

  // Cleared first, so that any entry found below could come only from the append made with
  // triggers suppressed.
  Log.Triggers.clear();
  Cursor.SetSuppressTriggers(true);
  Append(9, "washer");
  EXPECT_TRUE(Log.Triggers.empty());
}

TEST_F(CursorEditingTest, AnInsertTakesTheRecordsCountersAndKeys) {
  const Integer First = Append(1, "alpha");
  const Integer Second = Append(2, "Beta");
  const Bytes Stored = Items.Table().Read(Second);
  EXPECT_EQ(Manager().RecordCount(), 2);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Stored.data()), 2);
  EXPECT_EQ(std::get<LargeInt>(Items.Table().Get(Stored, "Serial")), 2);
  // A new record is stored with 0 where a copy keeps its number.
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Stored.data()), 0);
  EXPECT_EQ(Items.CheckedRecords(), (std::vector<Integer>{First, Second}));
  // A freed slot is taken again first.
  Cursor.SetCurrentRecord(First);
  Bytes Copy = CurrentBytes(Cursor);
  Cursor.DeleteRecord(Copy.data(), false);
  // The slot is reused but the numbers are not: the record lands at First, yet takes Serial 3 and
  // record ID 3, as 1 and 2 were used by the earlier inserts.
  EXPECT_EQ(Append(3, "gamma"), First);
  EXPECT_EQ(std::get<LargeInt>(Items.Table().Get(Items.Table().Read(First), "Serial")), 3);
  EXPECT_EQ(Manager().GetLastRecordID(), 3);
}

// The error hook's answers to a duplicate key: 0 raises the error, 1 the
// silent abort, 2 runs the whole insert again from its before trigger.
TEST_F(CursorEditingTest, TheErrorHookFailsAbortsOrRetries) {
  // Attempts counts the runs of the insert, seen as before triggers of type 0. It equals the
  // number of errors except in the Done case, where the last run succeeds: two attempts, one
  // error.
  struct TCase {
    const char* Name;
    std::vector<Byte> Responses;
    bool FixOnError;  // the hook gives the record a free Code
    Integer Attempts;
    enum { Error, Abort, Done } Outcome;
  };
  const TCase Cases[] = {
      {"fail", {0}, false, 1, TCase::Error},
      {"abort", {1}, false, 1, TCase::Abort},
      {"retry, then fail", {2, 0}, false, 2, TCase::Error},
      {"retry a mended record", {2}, true, 2, TCase::Done},
  };
  Append(1, "taken");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Assigned in place, as the hooks hold the address of Log. This drops the calls of the earlier
    // case and starts its Responses from the first answer again.
    Log = THookLog{&Items, {}, {}, C.Responses, {}, {}};
    // The field's value starts one byte after its offset, so the new Code 99 is written there as a
    // little-endian 32-bit number. The retry reads the same buffer and finds the mended code.
    if (C.FixOnError) Log.OnError = [this](Byte* Record) { PutInt32LE(Record + Items.Table().Field("Code").Offset + 1, 99); };
    const Integer Before = Manager().RecordCount();
    Bytes Row = Items.Row(1, "again");
    bool Aborted = false;
    Word Code = 0;
    try {
      Cursor.AppendRecord(Row.data(), false, true, false, false, false);
    } catch (const EDIRIDIAbort&) {
      Aborted = true;
    } catch (const EDIRIDIEngineError& E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Aborted, C.Outcome == TCase::Abort);
    EXPECT_EQ(Code, C.Outcome == TCase::Error ? DIRIDI_KEYVIOL : 0);
    // An insert that fails has no record number, so the hook gets -1. For "retry, then fail" two
    // equal entries are expected; for the mended record one.
    const std::vector<TErrorCall> Errors(static_cast<std::size_t>(C.Outcome == TCase::Done ? 1 : C.Attempts),
                                         TErrorCall{0, -1, DIRIDI_KEYVIOL});
    EXPECT_EQ(Log.Errors, Errors);
    Integer BeforeTriggers = 0;
    for (const TTriggerCall& T : Log.Triggers) BeforeTriggers += T.Type == 0 ? 1 : 0;
    EXPECT_EQ(BeforeTriggers, C.Attempts);
    EXPECT_EQ(Manager().RecordCount(), Before + (C.Outcome == TCase::Done ? 1 : 0));
  }
  // The record "taken" and the mended one with Code 99; the three other cases added nothing.
  EXPECT_EQ(Items.CheckedRecords().size(), 2u);
}

// Makes an update fail on a duplicate key and a delete fail on a stale copy, then checks what the
// error hook was told. The two differ in their locks: a failed update leaves the edit open and its
// lock held until CancelRecord, while a failed delete leaves no lock behind.
TEST_F(CursorEditingTest, UpdateAndDeleteErrorsNameTheirTypeAndRecord) {
  Append(1, "one");
  const Integer N = Append(2, "two");
  BeginEdit(Cursor, N, true);
  Bytes Changed = CurrentBytes(Cursor);
  Items.Table().Set(Changed, "Code", LargeInt{1});
  EXPECT_EQ(RaisedBy([&] { Cursor.ModifyRecord(Changed.data(), true, false, false); }).Code, DIRIDI_KEYVIOL);
  // The edit goes on: the lock of the pessimistic edit is still held.
  EXPECT_TRUE(Manager().RecordIsLocked(N));
  Cursor.CancelRecord();
  EXPECT_FALSE(Manager().RecordIsLocked(N));

  Bytes Stale = CurrentBytes(Cursor);
  Stale[9] ^= 0xFF;  // another hash: a copy of another version
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteRecord(Stale.data(), false); }).Code, DIRIDI_KEYORRECDELETED);
  // The error hook numbers the operations 0 for insert, 1 for update and 3 for delete. These are
  // not the trigger types, where 1 means after insert.
  const std::vector<TErrorCall> Expected = {{1, N, DIRIDI_KEYVIOL}, {3, N, DIRIDI_KEYORRECDELETED}};
  EXPECT_EQ(Log.Errors, Expected);
  EXPECT_FALSE(Manager().RecordIsLocked(N));
  EXPECT_EQ(Items.CheckedRecords().size(), 2u);
}

// A refused insert leaves the counters, the free chain, the record count,
// the session's last auto-increment value and the files as they were.
TEST_F(CursorEditingTest, AFailedInsertConsumesNothing) {
  struct TCase {
    const char* Name;
    // A Code of 1 collides with the first record; 10 and 11 are free, so those rows fail for the
    // reason named and not for their key.
    Integer Code;
    AnsiString Name2;
    bool FailAfterTrigger;
    Word Error;
  };
  const TCase Cases[] = {
      {"required field missing", 10, "", false, DIRIDI_REQDERR},
      {"duplicate key", 1, "dup", false, DIRIDI_KEYVIOL},
      {"after trigger fails", 11, "late", true, 0},
  };
  // Three inserts and a delete of the second leave two records and a free chain headed by Freed. A
  // failed insert therefore has a chain to put back, not just an end of file.
  Append(1, "one");
  const Integer Freed = Append(2, "two");
  Append(3, "three");
  Cursor.SetCurrentRecord(Freed);
  Bytes Copy = CurrentBytes(Cursor);
  Cursor.DeleteRecord(Copy.data(), false);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Captures the loop's case by reference, so it has to be replaced in the next round and
    // cleared after the loop, before another insert fires it.
    Log.OnTrigger = [&C](Byte Type) {
      if (C.FailAfterTrigger && Type == 1) throw std::runtime_error("after insert");
    };
    const AnsiString FilesBefore = Files();
    const Integer LastID = Manager().GetLastRecordID();
    const Integer LastAutoInc = Manager().GetLastAutoIncID();
    const Integer SessionAutoInc = Db.Session().SessionLastAutoInc();
    const Integer FreeHead = Manager().GetNextFreeRecordNumber();
    const Bytes Current = CurrentBytes(Cursor);
    Bytes Row = Items.Row(C.Code, C.Name2);
    // The insert writes into the caller's buffer as it goes, so a copy is kept to show that a
    // failure gives the buffer back unchanged.
    const Bytes Given = Row;
    EXPECT_EQ(Outcome([&] { Cursor.AppendRecord(Row.data(), false, true, false, false, false); }), C.Error);
    EXPECT_EQ(Files(), FilesBefore);
    EXPECT_EQ(Manager().GetLastRecordID(), LastID);
    EXPECT_EQ(Manager().GetLastAutoIncID(), LastAutoInc);
    EXPECT_EQ(Db.Session().SessionLastAutoInc(), SessionAutoInc);
    EXPECT_EQ(Manager().GetNextFreeRecordNumber(), FreeHead);
    EXPECT_EQ(Manager().RecordCount(), 2);
    EXPECT_EQ(CurrentBytes(Cursor), Current);
    EXPECT_EQ(Row, Given);
    // The head of the free chain is the slot the insert would have taken; a lock left on it would
    // hinder the next insert.
    EXPECT_FALSE(Manager().RecordIsLocked(FreeHead));
  }
  Log.OnTrigger = nullptr;
  EXPECT_EQ(Append(4, "four"), Freed);
  // The three setup inserts used Serial 1 to 3. Had the refused ones taken numbers too, this
  // record would hold a higher one than 4.
  EXPECT_EQ(std::get<LargeInt>(Items.Table().Get(Items.Table().Read(Freed), "Serial")), 4);
  EXPECT_EQ(Items.CheckedRecords().size(), 3u);
}

// The after trigger fails once and the hook asks for a retry: the record
// and its keys are there once, and no counter moved twice.
TEST_F(CursorEditingTest, ARetryAfterAFailedAfterTriggerAddsTheRecordOnce) {
  bool Failed = false;
  Log.OnTrigger = [&Failed](Byte Type) {
    // The flag makes the trigger throw in the first attempt and pass in the second. Had the first
    // attempt not been taken back whole, both counters checked below would stand at 2.
    if (Type == 1 && !Failed) {
      Failed = true;
      throw std::runtime_error("after insert");
    }
  };
  Log.Responses = {2};
  const Integer N = Append(5, "five");
  EXPECT_EQ(Items.CheckedRecords(), std::vector<Integer>{N});
  EXPECT_EQ(Manager().RecordCount(), 1);
  EXPECT_EQ(Manager().GetLastRecordID(), 1);
  EXPECT_EQ(Manager().GetLastAutoIncID(), 1);
}

// Two cursors read the same version of a record without locking it. The first to write wins; the
// second is refused, for an update as for a delete, because its copy no longer matches the stored
// record. A record deleted in between gives the same error code.
TEST_F(CursorEditingTest, AStaleOptimisticUpdateOrDeleteIsRefused) {
  Db.Session().SetLockProtocol(1);
  const Integer N = Append(1, "one");
  Append(2, "two");
  TDIRIDICursor& Other = OpenItems(Db.Database());

  BeginEdit(Cursor, N, false);
  Bytes Mine = CurrentBytes(Cursor);
  BeginEdit(Other, N, false);
  Bytes Theirs = CurrentBytes(Other);
  Items.Table().Set(Theirs, "Name", AnsiString("theirs"));
  Other.ModifyRecord(Theirs.data(), true, false, false);

  Items.Table().Set(Mine, "Name", AnsiString("mine"));
  EXPECT_EQ(RaisedBy([&] { Cursor.ModifyRecord(Mine.data(), true, false, false); }).Code, DIRIDI_KEYORRECDELETED);
  // The refused update must not have touched the record: the name is still the one the other
  // cursor wrote.
  EXPECT_EQ(Items.Table().Get(Items.Table().Read(N), "Name"), TTestValue{AnsiString("theirs")});
  EXPECT_FALSE(Manager().RecordIsLocked(N));

  // A delete through the copy read before the other change.
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteRecord(Mine.data(), false); }).Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Items.CheckedRecords().size(), 2u);

  // Deleted by the other cursor meanwhile.
  BeginEdit(Cursor, N, false);
  // Read again, so that this copy is current until the other cursor deletes the record. The
  // refusal below then comes from the deletion and not from the older change.
  Mine = CurrentBytes(Cursor);
  Other.SetCurrentRecord(N);
  Bytes Current = CurrentBytes(Other);
  Other.DeleteRecord(Current.data(), false);
  EXPECT_EQ(RaisedBy([&] { Cursor.ModifyRecord(Mine.data(), true, false, false); }).Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteRecord(Mine.data(), false); }).Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Items.CheckedRecords().size(), 1u);
}

// Compares digests of the index file around two updates. Serial is in no index, so changing it to
// 500 must leave the file byte for byte the same.
TEST_F(CursorEditingTest, AnUpdateOfNoKeyFieldLeavesTheIndexFileAlone) {
  const Integer N = Append(1, "one");
  const AnsiString Index = Db.FileDigest("Items.idx");
  BeginEdit(Cursor, N, true);
  Bytes Changed = CurrentBytes(Cursor);
  Items.Table().Set(Changed, "Serial", LargeInt{500});
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  EXPECT_EQ(Db.FileDigest("Items.idx"), Index);
  // A case-only change of a case-insensitive key replaces no key either.
  BeginEdit(Cursor, N, true);
  Changed = CurrentBytes(Cursor);
  Items.Table().Set(Changed, "Name", AnsiString("ONE"));
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  EXPECT_EQ(Db.FileDigest("Items.idx"), Index);
  EXPECT_EQ(Items.CheckedRecords(), std::vector<Integer>{N});
}

// The delete gets a well-formed record but the cursor has no position, so it fails when it locks
// the record, before the buffer could matter.
TEST_F(CursorEditingTest, DeletingWithoutACurrentRecordIsRefused) {
  Append(1, "one");
  // No position at all: the current record's number is 0.
  Cursor.SetToNoRecord();
  Bytes Buffer = Items.Row(1, "one");
  // A shared cursor cannot lock record 0.
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteRecord(Buffer.data(), false); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Items.CheckedRecords().size(), 1u);
}

// SetReadOnly comes before the cursor is opened. The table stays empty throughout, so an empty
// trigger log shows that the insert, update and delete were each refused before their before
// trigger ran.
TEST_F(CursorEditingTest, AReadOnlyCursorChangesNothing) {
  TDIRIDICursor& Reader = testing::NewCursor(Db.Database(), "Items");
  Reader.SetReadOnly(true);
  Reader.OpenCursor(false, false);
  Bytes Row = Items.Row(1, "one");
  EXPECT_EQ(RaisedBy([&] { Reader.AppendRecord(Row.data(), false, true, false, false, false); }).Code,
            DIRIDI_OSEACCES);
  EXPECT_EQ(RaisedBy([&] { Reader.ModifyRecord(Row.data(), true, false, false); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(RaisedBy([&] { Reader.DeleteRecord(Row.data(), false); }).Code, DIRIDI_OSEACCES);
  EXPECT_TRUE(Log.Triggers.empty());
}

// Inside a longer write (an exclusive cursor keeps its changes in the cache,
// a transaction keeps them until the commit) a failed change takes back
// only itself: what came before it stays, and what comes after it counts
// on from the same counters. The changes fail in their after triggers,
// when everything else is done.
TEST(CursorEditingLongWriteTest, AFailedChangeTakesBackOnlyItself) {
  for (const bool Exclusive : {true, false}) {
    SCOPED_TRACE(Exclusive ? "exclusive" : "transaction");
    TTestDatabase Db(false);
    { TEditingTable Made(Db.Database()); }
    TDIRIDICursor& Cursor = OpenItems(Db.Database(), Exclusive);
    if (!Exclusive) Db.Database().StartTransaction(false, {});
    THookLog Log;
    bool FailAfter = false;
    // Fails after insert, update and delete alike while the flag is set. No error hook is
    // installed here, so the exception reaches the caller and Outcome gives 0.
    Log.OnTrigger = [&FailAfter](Byte Type) {
      if (FailAfter && (Type == 1 || Type == 3 || Type == 5)) throw std::runtime_error("after");
    };
    Db.Engine().Hooks().SetTriggerCallback(&Log, LogTrigger);
    // Builds the row through the cursor, as no TEditingTable is open during the changes. Fields
    // count from 1: Code is 1 and Name is 2.
    const auto Append = [&](Integer Code) {
      Bytes Row(Cursor.RecordSize(), 0);
      Cursor.InitRecord(Row.data());
      Cursor.PutPhysicalField(1, Row.data(), &Code, false);
      const char Name[] = "row";
      Cursor.PutPhysicalField(2, Row.data(), Name, false);
      Cursor.AppendRecord(Row.data(), false, true, false, false, false);
      return Cursor.PhysicalRecordNumber();
    };
    Append(1);
    const Integer Second = Append(2);
    FailAfter = true;
    EXPECT_EQ(Outcome([&] { Append(5); }), 0);
    FailAfter = false;
    Append(3);
    BeginEdit(Cursor, Second, true);
    Bytes Changed = CurrentBytes(Cursor);
    const Integer Other = 6;
    Cursor.PutPhysicalField(1, Changed.data(), &Other, false);
    FailAfter = true;
    EXPECT_EQ(Outcome([&] { Cursor.ModifyRecord(Changed.data(), true, false, false); }), 0);
    Cursor.SetCurrentRecord(1);
    Bytes First = CurrentBytes(Cursor);
    EXPECT_EQ(Outcome([&] { Cursor.DeleteRecord(First.data(), false); }), 0);
    FailAfter = false;
    // Ends the edit of Second that the failed update left open, before the record is deleted.
    Cursor.CancelRecord();
    Cursor.SetCurrentRecord(Second);
    Bytes Copy = CurrentBytes(Cursor);
    Cursor.DeleteRecord(Copy.data(), false);
    Append(4);
    if (!Exclusive) Db.Database().CommitTransaction(false, true, false);
    Cursor.CloseCursor(false);

    // Opens the existing table instead of making it. This has to follow the commit and
    // CloseCursor, so that the checks see the finished table and not changes still held by the
    // cursor or the transaction.
    TEditingTable Items(Db.Database(), false);
    std::multiset<Integer> Codes;
    for (const Integer N : Items.CheckedRecords()) Codes.insert(Items.Code(Items.Table().Read(N).data()));
    // Codes 1 and 2 go in, 5 fails, 3 goes in, changing 2 to 6 and deleting 1 both fail, 2 is
    // deleted and 4 goes in. That leaves 1, 3 and 4. Four inserts succeeded, so both counters
    // stand at 4; the failed one took no number.
    EXPECT_EQ(Codes, (std::multiset<Integer>{1, 3, 4}));
    EXPECT_EQ(Items.Table().Manager().GetLastRecordID(), 4);
    EXPECT_EQ(Items.Table().Manager().GetLastAutoIncID(), 4);
    EXPECT_EQ(Items.Table().Manager().RecordCount(), 3);
  }
}

// With RefreshFilter the cursor takes its place in the refreshed order:
// on the written record, or after a delete on the record that followed.
TEST_F(CursorEditingTest, ARefreshedCursorStandsOnTheWrittenRecordOrItsNeighbour) {
  Append(10, "ten");
  const Integer Middle = Append(20, "twenty");
  const Integer Last = Append(30, "thirty");
  Bytes Row = Items.Row(25, "twenty-five");
  // The second argument asks for the refresh. The cursor must then find the new record again in
  // the refreshed order.
  Cursor.AppendRecord(Row.data(), true, true, false, false, false);
  EXPECT_EQ(Items.Code(Cursor.CurrentRecord()->Buffer()), 25);
  EXPECT_EQ(Cursor.RecordCount(), 4);
  Cursor.SetCurrentRecord(Middle);
  Bytes Copy = CurrentBytes(Cursor);
  Cursor.DeleteRecord(Copy.data(), true);
  EXPECT_EQ(Cursor.RecordCount(), 3);
  // By Code the record after 20 would be 25, but that one was appended last. The cursor goes by
  // record order here, so it lands on Last.
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), Last);
  EXPECT_NE(TDIRIDICursor::GetRecordStatus(Cursor.CurrentRecord()->Buffer()), RecordStatusFree);
}

// ---- A write failing at each step in turn ----

int GWriteCalls = 0;
// The number of the write to fail, counting from 1. At 0 none fails, as the counter is raised
// before it is compared.
int GFailingWrite = 0;

// Stands in for the write call and shares its counter with CountedPWrite, so writes are numbered
// in the order made, whichever call they use. Just one write fails; later ones go through, which
// lets the engine write while taking the change back. Other calls go to the default table, because
// the current one would lead back here.
ssize_t CountedWrite(int Fd, const void* Buffer, std::size_t Count) {
  if (++GWriteCalls == GFailingWrite) {
    errno = ENOSPC;
    return -1;
  }
  return DefaultOSSyscalls().Write(Fd, Buffer, Count);
}

ssize_t CountedPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (++GWriteCalls == GFailingWrite) {
    errno = ENOSPC;
    return -1;
  }
  return DefaultOSSyscalls().PWrite(Fd, Buffer, Count, Offset);
}

// Runs each change again and again, failing its first write, then its second, and so on until the
// change makes fewer writes than that and succeeds. Every failure must leave both files as they
// were, which also lets the next round start from the same state.
TEST_F(CursorEditingTest, AWriteFailingAtEachStepLeavesTheFilesAsTheyWere) {
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    std::size_t RecordsAfter;
  };
  // Record 2 is there to be changed, record 1 keeps a free slot ahead.
  const TCase Cases[] = {
      {"insert",
       [this] {
         Bytes Row = Items.Row(1000, "thousand");
         Cursor.AppendRecord(Row.data(), false, true, false, false, false);
       },
       40},
      {"update",
       [this] {
         BeginEdit(Cursor, 3, true);
         Bytes Changed = CurrentBytes(Cursor);
         // Both indexed fields change, so the update has keys to replace in both secondary indexes
         // and more steps at which a write can fail.
         Items.Table().Set(Changed, "Code", LargeInt{2000});
         Items.Table().Set(Changed, "Name", AnsiString("forty"));
         Cursor.ModifyRecord(Changed.data(), true, false, false);
       },
       40},
      {"delete",
       [this] {
         Cursor.SetCurrentRecord(3);
         Bytes Copy = CurrentBytes(Cursor);
         Cursor.DeleteRecord(Copy.data(), false);
       },
       39},
  };
  // Forty records, then record 1 is deleted, which leaves 39 and a free slot. The insert brings
  // the count to 40, the update keeps it and the delete of record 3 takes it back to 39.
  for (Integer Code = 1; Code <= 40; ++Code) Append(Code == 3 ? 300 : Code, "row");
  Cursor.SetCurrentRecord(1);
  Bytes First = CurrentBytes(Cursor);
  Cursor.DeleteRecord(First.data(), false);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Failures = 0;
    for (int Failing = 1;; ++Failing) {
      SCOPED_TRACE(Failing);
      // A bound for the endless loop: a change that fails at every step would otherwise hang the
      // test.
      ASSERT_LT(Failing, 200) << "the change never succeeded";
      const AnsiString Before = Files();
      const std::vector<Integer> RecordsBefore = Items.Table().RecordNumbers();
      bool Failed = false;
      {
        // Puts the system calls back at the end of the block, also when an unexpected exception
        // leaves it.
        TScopedOSSyscalls Restore;
        OSSyscalls().Write = CountedWrite;
        OSSyscalls().PWrite = CountedPWrite;
        GWriteCalls = 0;
        GFailingWrite = Failing;
        try {
          C.Change();
        } catch (const EDIRIDIEngineError& E) {
          Failed = true;
          EXPECT_EQ(E.ErrorCode(), DIRIDI_WRITEERR);
        }
        GFailingWrite = 0;
      }
      // A failed update keeps its edit open and record 3 locked. The edit is cancelled here,
      // before the loop can end or repeat, so the next round can lock the record again.
      if (Manager().RecordIsLocked(3)) Cursor.CancelRecord();
      if (!Failed) break;
      ++Failures;
      EXPECT_EQ(Files(), Before);
      EXPECT_EQ(Items.Table().RecordNumbers(), RecordsBefore);
      EXPECT_FALSE(Manager().RecordIsLocked(3));
    }
    // Without a failure the replaced calls were not reached and the checks in the loop proved
    // nothing.
    EXPECT_GT(Failures, 0);
    EXPECT_EQ(Items.CheckedRecords().size(), C.RecordsAfter);
  }
}


// The trees a cursor keeps its changes' keys in follow the index
// definitions: an index added while the cursor is open takes the keys of
// the inserts after it and refuses their duplicates, and one deleted takes
// no more keys.
TEST(CursorEditingIndexTest, InsertsFollowIndexesAddedAndDeletedWhileOpen) {
  TTestDatabase Db(false);
  { TEditingTable Made(Db.Database()); }
  // Takes over the cursor that OpenItems returns by reference. Declared after Db, it is destroyed
  // before the database.
  std::unique_ptr<TDIRIDICursor> Cursor(&OpenItems(Db.Database(), true));
  Bytes Record(Cursor->RecordSize());
  const auto Append = [&](Integer Code, const std::string& Name) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &Code, false, false);
    Cursor->PutField(2, Record.data(), Name.c_str(), false, false);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  };
  // The names in the order of index IndexPos.
  const auto Names = [&](Byte IndexPos) {
    std::vector<std::string> Result;
    Cursor->SetIndexPos(IndexPos);
    Cursor->SetToBegin();
    Bytes Row(Cursor->RecordSize());
    while (Cursor->GetNextRecord(Row.data()) == 0) {
      // Room for the 20 characters of the Name field and the closing zero.
      char Name[21] = {};
      bool Blank = false;
      Cursor->GetField(2, Row.data(), Name, Blank);
      Result.emplace_back(Name);
    }
    // Back to position 0, so that the appends that follow do not run under the index just listed.
    Cursor->SetIndexPos(0);
    return Result;
  };
  Append(2, "b");
  TDIRIDIIndexDefinition UniqueName;
  UniqueName.IndexName = "UniqueName";
  UniqueName.KeyFields[0] = 2;
  UniqueName.KeyUnique = true;
  Cursor->AddSecondaryIndex(UniqueName, false, false, false);
  // Positions run from 0 to IndexCount, so right after the addition the count is also the new
  // index's position.
  const auto Added = static_cast<Byte>(Cursor->IndexCount());
  Append(1, "c");
  Append(3, "a");
  // Code 4 is still free and ByName allows duplicates, so the refusal can come only from the index
  // just added.
  EXPECT_EQ(Outcome([&] { Append(4, "a"); }), DIRIDI_KEYVIOL);
  EXPECT_EQ(Names(Added), (std::vector<std::string>{"a", "b", "c"}));
  // Index 1 orders by Code: 1, 2 and 3 are "c", "b" and "a". The refused row with Code 4 must not
  // show up.
  EXPECT_EQ(Names(1), (std::vector<std::string>{"c", "b", "a"}));

  Cursor->DeleteIndex("UniqueName");
  // The row refused before is accepted now, as nothing checks names for duplicates any longer. It
  // comes last under index 1 with Code 4.
  Append(4, "a");
  EXPECT_EQ(Names(1), (std::vector<std::string>{"c", "b", "a", "a"}));
  EXPECT_EQ(Cursor->TotalRecordCount(), 4);
}

}  // namespace
}  // namespace diridi
