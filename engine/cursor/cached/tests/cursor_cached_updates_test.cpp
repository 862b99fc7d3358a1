// Cached updates: the copy's structure and contents, edits applied to the
// real table (appends, modifications, deletes, a record added and deleted
// again never applied), the copy refilled on every request, records that
// another user (or another process) changed meanwhile reaching the cache
// error handler with 8708, and each of its four answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;
using Bytes = std::vector<Byte>;

// What the cache error handler was told, and how it answers.
struct THandler {
  // One entry per call of the hook, in call order, so a test can check both how often the handler
  // ran and what each call was told.
  struct TCall {
    Integer RecordNumber;
    Word Code;
    Byte Operation;
    bool Retrying;
  };
  std::vector<TCall> Calls;
  std::vector<Byte> Answers;  // one per call; the last repeats

  // A static function carries no object of its own, so the THandler arrives through ClientData.
  // The pointer registered with SetCacheErrorCallback must therefore be a THandler that is still
  // alive whenever an apply can call back.
  static void Answer(void* ClientData, Integer RecordNumber, Integer /*RecordSize*/, const Byte* /*RecordBuffer*/,
                     const Byte* /*OldRecordBuffer*/, const EDIRIDIEngineError& E, Byte OperationType, bool Retrying,
                     Byte& Response) {
    auto& Self = *static_cast<THandler*>(ClientData);
    Self.Calls.push_back({RecordNumber, E.ErrorCode(), OperationType, Retrying});
    // With no answers listed, Response keeps whatever value the caller put in it.
    if (!Self.Answers.empty()) {
      // The call was recorded just above, so the size is at least 1 and the index never falls
      // below 0. With answers {2, 3}, call 1 takes index 0 (2), call 2 takes index 1 (3), and call
      // 3 takes min(3, 2) - 1 = 1, which is 3 again.
      Response = Self.Answers[std::min(Self.Calls.size(), Self.Answers.size()) - 1];
    }
  }
};

// Shared start of the tests: a table of four rows, "1:row1" to "4:row4", reached two ways. Cursor
// is the source of the copy and the target of the apply, while Items reads and writes the same
// table beside it and so plays the other user and the independent check.
class CursorCachedUpdatesTest : public ::testing::Test {
 protected:
  // The initializers run in the order the members are declared: the database, then the table, then
  // the cursor over it. The cursor is thus already open when the body inserts the rows through
  // Items.
  explicit CursorCachedUpdatesTest(bool InMemory = true)
      : Db(InMemory), Items(Db.Database()), Cursor(OpenItems(Db.Database())) {
    for (Integer Code = 1; Code <= 4; ++Code) {
      Bytes Row = Items.Row(Code, "row" + std::to_string(Code));
      Items.Table().Insert(Row);
    }
    // The order is set before a test asks for the copy, because the copy takes over the index the
    // source has at that moment.
    Cursor.SetIndexName("ByCode");
  }
  // The destructor's body runs before the members are destroyed, so the cursor goes while its
  // table and database still exist.
  ~CursorCachedUpdatesTest() override { delete &Cursor; }

  // The copy's record with that Code: positioned on it, its image.
  Bytes OnCode(TDIRIDICursor& Copy, Integer Code) {
    // Scans from the start and stops on the match, which leaves Copy positioned there; the edit
    // helpers below depend on that position. The image includes the record header, so callers can
    // read number, ID, hash and status from it.
    Bytes Record(Copy.RecordSize());
    Copy.SetToBegin();
    while (Copy.GetNextRecord(Record.data()) == 0) {
      if (Items.Code(Record.data()) == Code) return Record;
    }
    // This marks the test as failed but does not stop it: the caller goes on with the last image
    // read, or a zeroed one if the copy is empty.
    ADD_FAILURE() << "no record " << Code << " in the copy";
    return Record;
  }
  void RenameInCopy(TDIRIDICursor& Copy, Integer Code, const AnsiString& Name) {
    Bytes Record = OnCode(Copy, Code);
    // Reads the record OnCode stopped at once more, this time with a lock, which an edit needs
    // before ModifyRecord.
    Copy.GetCurrentRecord(Record.data(), true);
    Copy.PutField(2, Record.data(), Name.c_str(), false, false);
    Copy.ModifyRecord(Record.data(), true, false, false);
  }
  void DeleteInCopy(TDIRIDICursor& Copy, Integer Code) {
    Bytes Record = OnCode(Copy, Code);
    Copy.DeleteRecord(Record.data(), false);
  }
  // Only Code and Name are given; the third field keeps what InitRecord put there. A code already
  // in the copy raises an error here, not later at the apply.
  void AppendToCopy(TDIRIDICursor& Copy, Integer Code, const AnsiString& Name) {
    Bytes Record(Copy.RecordSize());
    Copy.InitRecord(Record.data());
    Copy.PutField(1, Record.data(), &Code, false, false);
    Copy.PutField(2, Record.data(), Name.c_str(), false, false);
    Copy.AppendRecord(Record.data(), false, true, false, false, false);
  }
  // The real table's rows as Code:Name, by Code.
  std::vector<std::string> Rows() {
    // Goes through Items instead of Cursor, so the result shows what the table holds, whatever the
    // cursor's position, order or field mapping.
    std::vector<std::string> Result;
    for (Integer Number : Items.Table().RecordNumbers()) {
      const Bytes Record = Items.Table().Read(Number);
      Result.push_back(std::to_string(Items.Code(Record.data())) + ":" +
                       std::get<AnsiString>(Items.Table().Get(Record, "Name")));
    }
    // This is a text sort, which equals the order by code only for single digits: "10:x" would
    // come before "2:x".
    std::sort(Result.begin(), Result.end());
    return Result;
  }
  // Another user renames the real record with that Code.
  void RenameInTable(Integer Code, const AnsiString& Name) {
    // Writes past both Cursor and its copy. A copy filled earlier still carries the old hash of
    // this record, and that sets up the conflict; called before a fill, it only changes the
    // starting contents.
    for (Integer Number : Items.Table().RecordNumbers()) {
      Bytes Record = Items.Table().Read(Number);
      if (Items.Code(Record.data()) != Code) continue;
      Items.Table().Set(Record, "Name", Name);
      Items.Table().Update(Number, Record);
    }
  }

  // The order of these three members matters: each later one is built from the database declared
  // first.
  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor& Cursor;
};

TEST_F(CursorCachedUpdatesTest, TheCopyHoldsTheVisibleRecordsAndItsEditsApply) {
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  EXPECT_TRUE(Copy.CachedUpdates());
  EXPECT_TRUE(Copy.Exclusive());
  EXPECT_EQ(Copy.ErrorTableName(), "Items");
  EXPECT_EQ(Copy.IndexName(), "ByCode") << "the copy reads in the source's order";
  EXPECT_EQ(Copy.RecordCount(), 4);
  EXPECT_EQ(Copy.FieldCount(), 3);
  EXPECT_EQ(Copy.IndexCount(), 2);
  // Every copied record keeps its ID and hash and names its real record.
  const Bytes Second = OnCode(Copy, 2);
  EXPECT_EQ(TDIRIDICursor::GetRecordStatus(Second.data()), 0);
  Bytes Real;
  Integer RealNumber = 0;
  // Finds the real record by its code, since its physical number is not assumed, and keeps both
  // number and image to compare with the copied header.
  for (Integer Number : Items.Table().RecordNumbers()) {
    if (Items.Code(Items.Table().Read(Number).data()) == 2) {
      RealNumber = Number;
      Real = Items.Table().Read(Number);
    }
  }
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Second.data()), RealNumber);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Second.data()), TDIRIDICursor::GetRecordID(Real.data()));
  EXPECT_EQ(TDIRIDICursor::GetRecordHash(Second.data()), TDIRIDICursor::GetRecordHash(Real.data()));

  // One edit of each kind, all held in the copy. Applied to rows 1 to 4, they rename 2, remove 3
  // and add 7, which leaves four rows; code 8 must leave no trace.
  RenameInCopy(Copy, 2, "two");
  DeleteInCopy(Copy, 3);
  AppendToCopy(Copy, 7, "seven");
  AppendToCopy(Copy, 8, "eight");
  DeleteInCopy(Copy, 8);  // added and deleted again: never applied
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:row1", "2:row2", "3:row3", "4:row4"})) << "nothing applied yet";

  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:row1", "2:two", "4:row4", "7:seven"}));
  EXPECT_EQ(Items.CheckedRecords().size(), 4u) << "every index follows";
  EXPECT_EQ(Cursor.RecordCount(), 4);
}

// A live result set over the table that shows Name as "Label" and leaves
// Serial out: the copy shows the same fields, and the edits made through
// them reach the table.
// The copy's own errors (a duplicate key of an edit in the copy) name the
// source's table, not the copy's generated name.
TEST_F(CursorCachedUpdatesTest, AnErrorOfTheCopyNamesTheSourceTable) {
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  try {
    // Code 2 is among the four rows copied from the table, so the append breaks the unique key
    // inside the copy, before any apply.
    AppendToCopy(Copy, 2, "again");
    ADD_FAILURE() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYVIOL);
    EXPECT_EQ(E.ErrorTableName(), "Items");
  }
}

TEST_F(CursorCachedUpdatesTest, AResultSetOverTheTableGivesTheCopyItsFields) {
  // Works on a copy of the definition, so renaming the field to "Label" does not touch the
  // cursor's own definition of Name.
  TDIRIDIFieldDefinition Label = *Cursor.FieldDefinition(2);
  Label.FieldName = "Label";
  // The two flags and the mapping turn the plain cursor into a result set by hand, without running
  // a query. They must be in place before the copy is requested, because its fields are taken from
  // them.
  Cursor.SetResultSet(true);
  Cursor.SetSourceTable(true);
  // The mapping also swaps the order: Label, the table's field 2, becomes field 1, and Code
  // becomes field 2. Edits must be mapped back by more than position.
  Cursor.SetFieldMapping({Label, *Cursor.FieldDefinition(1)});
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  ASSERT_EQ(Copy.FieldCount(), 2);
  EXPECT_EQ(Copy.FieldDefinition(1)->FieldName, "Label");
  EXPECT_EQ(Copy.FieldDefinition(2)->FieldName, "Code");
  EXPECT_EQ(Copy.PhysicalFieldCount(), 3) << "the copy stores every field that is not hidden";
  ASSERT_EQ(Copy.RecordCount(), 4);

  Bytes Record(Copy.RecordSize());
  Copy.SetToBegin();
  bool Found = false;
  // Found is tested first, so no further record is read after the match and Copy stays on "row2"
  // for the edit below.
  while (!Found && Copy.GetNextRecord(Record.data()) == 0) {
    char Name[21] = {};
    bool Blank = true;
    Copy.GetField(1, Record.data(), Name, Blank);
    Found = AnsiString(Name) == "row2";
  }
  ASSERT_TRUE(Found) << "the values came under the result set's names";
  Copy.GetCurrentRecord(Record.data(), true);
  Copy.PutField(1, Record.data(), "two", false, false);
  Copy.ModifyRecord(Record.data(), true, false, false);
  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:row1", "2:two", "3:row3", "4:row4"}));
  // The copy is freed while the cursor still has the shape it was built from. The flags are then
  // taken back before the fixture deletes the cursor.
  Cursor.FreeCachedUpdates();
  Cursor.SetResultSet(false);
  Cursor.SetSourceTable(false);
}

TEST_F(CursorCachedUpdatesTest, AskingAgainRefillsTheCopy) {
  TDIRIDICursor* Copy = Cursor.GetCachedUpdatesCursor();
  RenameInCopy(*Copy, 1, "lost");
  DeleteInCopy(*Copy, 2);
  // This change comes before the refill, so the refilled copy already holds "theirs" and its hash,
  // and the apply below sees no conflict.
  RenameInTable(3, "theirs");
  EXPECT_EQ(Cursor.GetCachedUpdatesCursor(), Copy) << "the same copy";
  EXPECT_EQ(Copy->RecordCount(), 4);
  Bytes Record = OnCode(*Copy, 1);
  // Status 0 means unedited: the rename to "lost" is gone from the refilled copy, so the apply has
  // nothing to send for this record.
  EXPECT_EQ(TDIRIDICursor::GetRecordStatus(Record.data()), 0);
  Copy->ApplyCachedUpdatesToCursor(Cursor, false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:row1", "2:row2", "3:theirs", "4:row4"}))
      << "the first copy's edits are gone";
}

TEST_F(CursorCachedUpdatesTest, EachAnswerOfTheHandler) {
  // One row of the table of cases. Raised and Aborted are the two ways an apply can end early.
  // Calls is also a switch: 0 means the case runs with no handler registered.
  struct TCase {
    const char* Name;
    std::vector<Byte> Answers;
    Word Raised;  // 0: none
    bool Aborted;
    std::vector<std::string> Rows;
    size_t Calls;
  };
  // Records 1 and 3 renamed in the copy; record 1 changed meanwhile by
  // another user. The copy applies in physical order: record 1 first.
  const TCase Cases[] = {
      {"no handler", {}, DIRIDI_KEYORRECDELETED, false, {"1:theirs", "2:row2", "3:row3", "4:row4"}, 0},
      {"0 raises", {0}, DIRIDI_KEYORRECDELETED, false, {"1:theirs", "2:row2", "3:row3", "4:row4"}, 1},
      {"1 stops silently", {1}, 0, true, {"1:theirs", "2:row2", "3:row3", "4:row4"}, 1},
      {"2 retries, then 3 skips", {2, 3}, 0, false, {"1:theirs", "2:row2", "3:mine3", "4:row4"}, 2},
      {"3 skips", {3}, 0, false, {"1:theirs", "2:row2", "3:mine3", "4:row4"}, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The cases share one table, and the skipping ones leave "3:mine3" behind, so both rows get
    // their first names back before the copy is filled.
    RenameInTable(1, "row1");
    RenameInTable(3, "row3");
    // Asking again refills the same copy, which also throws away edits that an earlier case raised
    // or stopped on before applying.
    TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
    RenameInCopy(Copy, 1, "mine1");
    RenameInCopy(Copy, 3, "mine3");
    // Must follow the fill: the copy remembers record 1 as "row1", so its change to "mine1" now
    // meets a record that has moved on. Record 3 stays unchanged in the table and has no conflict.
    RenameInTable(1, "theirs");
    THandler Handler;
    Handler.Answers = Case.Answers;
    if (Case.Calls > 0) Cursor.SetCacheErrorCallback(&Handler, THandler::Answer);
    Word Raised = 0;
    bool Aborted = false;
    // The two exceptions are told apart because answer 0 lets the engine's error through, while
    // answer 1 ends the apply with EDIRIDIAbort, which carries no error to report.
    try {
      Copy.ApplyCachedUpdatesToCursor(Cursor, false);
    } catch (const EDIRIDIEngineError& E) {
      Raised = E.ErrorCode();
    } catch (const EDIRIDIAbort&) {
      Aborted = true;
    }
    // Handler lives only for this pass of the loop, so it is unregistered before it goes out of
    // scope.
    Cursor.SetCacheErrorCallback(nullptr, nullptr);
    EXPECT_EQ(Raised, Case.Raised);
    EXPECT_EQ(Aborted, Case.Aborted);
    // Row 3 shows whether the apply went on after record 1. It stays "row3" when the apply raised
    // or stopped, and becomes "mine3" when record 1 was skipped.
    EXPECT_EQ(Rows(), Case.Rows);
    ASSERT_EQ(Handler.Calls.size(), Case.Calls);
    for (size_t I = 0; I < Handler.Calls.size(); ++I) {
      EXPECT_EQ(Handler.Calls[I].Code, DIRIDI_KEYORRECDELETED);
      EXPECT_EQ(Handler.Calls[I].Operation, 1) << "a modification";
      EXPECT_GT(Handler.Calls[I].RecordNumber, 0);
      // Only a call that follows a retry is marked as retrying: with {2, 3} the first call sees
      // false and the second true.
      EXPECT_EQ(Handler.Calls[I].Retrying, I > 0);
    }
  }
}

TEST_F(CursorCachedUpdatesTest, ADeleteOfARecordChangedMeanwhileIsRefused) {
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  DeleteInCopy(Copy, 2);
  // Comes after the copy was filled, so the delete names a version of record 2 that the table no
  // longer holds.
  RenameInTable(2, "theirs");
  THandler Handler;
  // Answer 3 skips the delete, so the apply returns normally and the other user's row survives.
  Handler.Answers = {3};
  Cursor.SetCacheErrorCallback(&Handler, THandler::Answer);
  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  ASSERT_EQ(Handler.Calls.size(), 1u);
  EXPECT_EQ(Handler.Calls[0].Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Handler.Calls[0].Operation, 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:row1", "2:theirs", "3:row3", "4:row4"}));
}

TEST_F(CursorCachedUpdatesTest, ClosingTheCursorFreesTheCopyAndItsSession) {
  // Counted before the first request for the copy, so the difference of one is the session the
  // copy brings with it.
  const size_t Sessions = Db.Engine().Sessions().size();
  Cursor.GetCachedUpdatesCursor();
  EXPECT_EQ(Db.Engine().Sessions().size(), Sessions + 1);
  // This closes the cursor without deleting it, so the object can still be asked for its copy and
  // the fixture deletes it later.
  Cursor.CloseCursor(false);
  EXPECT_EQ(Cursor.CachedUpdatesCursor(), nullptr);
  EXPECT_EQ(Db.Engine().Sessions().size(), Sessions);
}

// Engines made and dropped out of order, as a program's statics are at its
// end: the engine installed is never one that has gone, so the last one's
// open cursor and files close cleanly.
TEST(CursorCachedUpdatesTeardownTest, EnginesDroppedOutOfOrderLeaveNoneThatHasGoneInstalled) {
  auto Last = std::make_unique<TTestDatabase>(true);
  testing::CreateTestTable(Last->Database(), "Open", testing::TNewTable{});
  // The cursor is left open on purpose: it is still there when Last goes at the end, which needs
  // an installed engine that exists.
  testing::NewCursor(Last->Database(), "Open").OpenCursor(false, false);
  auto First = std::make_unique<TTestDatabase>(true);
  auto Second = std::make_unique<TTestDatabase>(true);
  auto Third = std::make_unique<TTestDatabase>(true);
  // First goes while Third is the installed engine. Dropping Third then leads back to Second, and
  // dropping Second must pass over First and reach Last.
  First.reset();
  Third.reset();
  Second.reset();  // would put back First's engine, which is gone
  EXPECT_EQ(FindEngineManager(), &Last->Engine());
  Last.reset();  // closes its session and the open cursor
}

TEST(CursorCachedUpdatesEncryptedTest, TheCopyOfAnEncryptedTableIsNotEncrypted) {
  TTestDatabase Db(true);
  testing::TNewTable Table;
  Table.Encrypted = true;
  Table.Password = "secret";
  testing::CreateTestTable(Db.Database(), "Vault", Table);
  // The session needs the password before the cursor opens the encrypted table.
  Db.Session().AddPassword("secret");
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Vault");
  Cursor.OpenCursor(false, false);
  // Without this check the test could pass on a source that was never encrypted.
  ASSERT_TRUE(Cursor.Encrypted());
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  EXPECT_FALSE(Copy.Encrypted());
  EXPECT_EQ(Copy.FieldCount(), 2);
  delete &Cursor;
}

TEST(CursorCachedUpdatesHiddenTest, HiddenFieldsStayOutOfTheCopyAndKeepTheirValues) {
  TTestDatabase Db(true);
  // The hidden field sits in the middle so that numbers differ: Name is field 3 of the table but
  // field 2 of the copy.
  std::vector<TDIRIDIFieldDefinition> Fields = {testing::TestField("Code", DIRIDI_INTEGER),
                                                testing::TestField("Secret", DIRIDI_STRING, 10),
                                                testing::TestField("Name", DIRIDI_STRING, 10)};
  Fields[1].Hidden = true;
  // The index over the hidden field comes first, so leaving it out moves ByCode from second place
  // to first in the copy.
  testing::TTestTable Table(Db.Database(), "Keep", Fields,
                            {testing::TTestIndex{"BySecret", {"Secret"}}, testing::TTestIndex{"ByCode", {"Code"}}});
  Table.InsertRow({{"Code", LargeInt{1}}, {"Secret", AnsiString("hush")}, {"Name", AnsiString("old")}});
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Keep");
  Cursor.OpenCursor(false, false);
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  ASSERT_EQ(Copy.FieldCount(), 2);
  EXPECT_EQ(Copy.FieldDefinition(2)->FieldName, "Name");
  ASSERT_EQ(Copy.IndexCount(), 1) << "an index over a hidden field stays out";
  EXPECT_EQ(Copy.GetIndexDefinition(1)->IndexName, "ByCode");
  EXPECT_EQ(Copy.GetIndexDefinition(1)->KeyFields[0], 1);

  Bytes Record(Copy.RecordSize());
  Copy.SetToBegin();
  ASSERT_EQ(Copy.GetNextRecord(Record.data()), 0);
  Copy.GetCurrentRecord(Record.data(), true);
  // Field 2 is Name here but Secret in the table; an apply that used the copy's number unchanged
  // would overwrite the hidden value.
  Copy.PutField(2, Record.data(), "new", false, false);
  Copy.ModifyRecord(Record.data(), true, false, false);
  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  const Bytes Stored = Table.Read(Table.RecordNumbers().at(0));
  EXPECT_EQ(std::get<AnsiString>(Table.Get(Stored, "Name")), "new");
  EXPECT_EQ(std::get<AnsiString>(Table.Get(Stored, "Secret")), "hush") << "not reset to its default";
  delete &Cursor;
}

TEST(CursorCachedUpdatesBlobTest, BlobsTravelIntoTheCopyAndBack) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = testing::OpenDocs(Db.Database(), true);
  testing::TDocRecord Doc = testing::NewDoc(Cursor, "first");
  testing::WriteBlob(Cursor, Doc, testing::kDocNotes, "memo one");
  testing::WriteBlob(Cursor, Doc, testing::kDocPicture, std::string(3000, 'p'));
  Cursor.AppendRecord(Doc.data(), true, true, false, false, false);
  // Taken right after the append, while the cursor stands on the new record.
  const Integer Number = Cursor.PhysicalRecordNumber();

  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  Bytes Record(Copy.RecordSize());
  Copy.SetToBegin();
  ASSERT_EQ(Copy.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(testing::ReadBlob(Copy, Record, testing::kDocPicture), std::string(3000, 'p'));
  Copy.GetCurrentRecord(Record.data(), true);
  // Only the memo is rewritten. The picture is left alone, so the check after the apply shows that
  // an untouched blob survives a modification.
  testing::WriteBlob(Copy, Record, testing::kDocNotes, "memo changed");
  Copy.ModifyRecord(Record.data(), true, false, false);
  testing::TDocRecord Added = testing::NewDoc(Copy, "second");
  testing::WriteBlob(Copy, Added, testing::kDocNotes, "memo two");
  Copy.AppendRecord(Added.data(), false, true, false, false, false);

  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  testing::TDocRecord Stored = testing::ReadDoc(Cursor, Number);
  EXPECT_EQ(testing::ReadBlob(Cursor, Stored, testing::kDocNotes), "memo changed");
  EXPECT_EQ(testing::ReadBlob(Cursor, Stored, testing::kDocPicture), std::string(3000, 'p'));
  // No record has been deleted, so the one added by the apply is the last, and the count of
  // records used is also its number.
  testing::TDocRecord Second = testing::ReadDoc(Cursor, Cursor.PhysicalRecordsUsed());
  EXPECT_EQ(testing::ReadBlob(Cursor, Second, testing::kDocNotes), "memo two");
  EXPECT_EQ(testing::ReadBlob(Cursor, Second, testing::kDocPicture), "");
  // Guards the two checks above: if nothing had been added, Second would be the first record
  // again.
  EXPECT_NE(Cursor.PhysicalRecordsUsed(), Number);
  delete &Cursor;
}

// A retried change is built again whole: the blobs its first attempt wrote
// (and gave up) are written anew, and the memo's old words leave the
// full-text index.
TEST(CursorCachedUpdatesBlobTest, ARetriedModificationKeepsItsBlob) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = testing::OpenDocs(Db.Database(), true);
  testing::TDocRecord Doc = testing::NewDoc(Cursor, "first");
  testing::WriteBlob(Cursor, Doc, testing::kDocNotes, "memo one");
  Cursor.AppendRecord(Doc.data(), true, true, false, false, false);
  const Integer Number = Cursor.PhysicalRecordNumber();
  // A second cursor on the same table plays the other user, so its edits do not move Cursor.
  TDIRIDICursor& Other = testing::OpenDocs(Db.Database(), false);
  const auto Retitle = [&](const std::string& Title) {
    // This read supplies a buffer; the locked read two lines below replaces its contents with the
    // record to be edited.
    testing::TDocRecord Record = testing::ReadDoc(Other, Number);
    Other.SetCurrentRecord(Number);
    Other.GetCurrentRecord(Record.data(), true);
    testing::SetTitle(Other, Record, Title);
    Other.ModifyRecord(Record.data(), true, false, false);
  };

  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  Bytes Record(Copy.RecordSize());
  Copy.SetToBegin();
  ASSERT_EQ(Copy.GetNextRecord(Record.data()), 0);
  Copy.GetCurrentRecord(Record.data(), true);
  testing::WriteBlob(Copy, Record, testing::kDocNotes, "memo changed");
  Copy.ModifyRecord(Record.data(), true, false, false);
  // Follows the edit in the copy, so the first attempt to apply the memo meets a record with
  // another title and is refused.
  Retitle("theirs");

  // The handler puts the other user's change back and asks for a retry.
  struct TRetry {
    // The hook is static and can capture nothing, so the action it needs travels as a function
    // object in the struct passed as ClientData.
    std::function<void()> PutBack;
    std::vector<bool> Retrying;
    static void Answer(void* ClientData, Integer, Integer, const Byte*, const Byte*, const EDIRIDIEngineError& E,
                       Byte, bool Retrying, Byte& Response) {
      auto& Self = *static_cast<TRetry*>(ClientData);
      EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYORRECDELETED);
      Self.Retrying.push_back(Retrying);
      // Runs while the apply is waiting for its answer. The title is "first" again before the
      // retry starts, so the second attempt finds the record as the copy knew it.
      Self.PutBack();
      Response = 2;
    }
  } Retry{[&] { Retitle("first"); }, {}};
  Cursor.SetCacheErrorCallback(&Retry, &TRetry::Answer);
  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  // Exactly one entry, false: the handler heard of the first attempt only, so the retry met no
  // error.
  EXPECT_EQ(Retry.Retrying, std::vector<bool>{false});
  testing::TDocRecord Stored = testing::ReadDoc(Cursor, Number);
  EXPECT_EQ(testing::ReadBlob(Cursor, Stored, testing::kDocNotes), "memo changed");
  // The full-text keys are looked up by record ID and physical number together, so both are needed
  // for the two checks below.
  const Integer ID = TDIRIDICursor::GetRecordID(Stored.data());
  EXPECT_TRUE(testing::HasTextKey(Cursor, testing::kDocNotes, "changed", ID, Number));
  EXPECT_FALSE(testing::HasTextKey(Cursor, testing::kDocNotes, "one", ID, Number));
  delete &Other;
  delete &Cursor;
}

TEST(CursorCachedUpdatesShutdownTest, ClosingEverySessionWithTheCopyOpenIsSafe) {
  // The engine closes the later sessions first: the copy's goes before
  // the source cursor's, which must not touch the copy afterwards.
  TTestDatabase Db(true);
  testing::CreateTestTable(Db.Database(), "Plain");
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Plain");
  Cursor.OpenCursor(false, false);
  ASSERT_NE(Cursor.GetCachedUpdatesCursor(), nullptr);
  // Closing the sessions also closes the cursors in them, so no delete of Cursor follows here as
  // it does in other tests.
  Db.Engine().CloseAllSessions();
  EXPECT_TRUE(Db.Engine().Sessions().empty());
}

// ---- Another process ----

using testing::TChildProcess;
using TChannel = TChildProcess::TChannel;

// The child's half of a fixed exchange: wait for 'G', rename record 2, report 'D', then wait for
// 'E'. It returns 0 when all went in order, 1 if the first message was not 'G' and 2 if the last
// was not 'E'.
int ChildRenames(TChannel& Channel, const AnsiString& Directory) {
  if (Channel.Receive() != 'G') return 1;
  // Opened only after 'G', because the parent creates and fills the table after the child has
  // started.
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database(), false);
  for (Integer Number : Items.Table().RecordNumbers()) {
    Bytes Record = Items.Table().Read(Number);
    if (Items.Code(Record.data()) != 2) continue;
    Items.Table().Set(Record, "Name", AnsiString("child"));
    Items.Table().Update(Number, Record);
  }
  Channel.Send('D');
  // Waiting here keeps the child's database open while the parent applies its changes and reads
  // the result.
  return Channel.Receive() == 'E' ? 0 : 2;
}

TEST(CursorCachedUpdatesProcessTest, ARecordAnotherProcessChangedReachesTheHandler) {
  testing::TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  // The child is started before this process opens its own engine.
  TChildProcess Child([&](TChannel& Channel) { return ChildRenames(Channel, Directory); });
  TChannel& Channel = Child.Channel();
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database());
  for (Integer Code = 1; Code <= 3; ++Code) {
    Bytes Row = Items.Row(Code, "row");
    Items.Table().Insert(Row);
  }
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  // Both records are edited but the child changes only record 2, so one apply shows a conflict and
  // a normal change side by side.
  for (const Integer Code : {2, 3}) {
    Bytes Record(Copy.RecordSize());
    Copy.SetToBegin();
    // The work is done in the condition: the loop ends with Copy on the wanted record, ready for
    // the locked read.
    while (Copy.GetNextRecord(Record.data()) == 0 && Items.Code(Record.data()) != Code) {
    }
    Copy.GetCurrentRecord(Record.data(), true);
    Copy.PutField(2, Record.data(), "mine", false, false);
    Copy.ModifyRecord(Record.data(), true, false, false);
  }
  // Sent once the copy is filled and edited, so the child's change falls between the fill and the
  // apply.
  Channel.Send('G');
  // The apply must not start before the child reports that its update is done.
  ASSERT_EQ(Channel.Receive(), 'D');

  THandler Handler;
  Handler.Answers = {3};
  Cursor.SetCacheErrorCallback(&Handler, THandler::Answer);
  Copy.ApplyCachedUpdatesToCursor(Cursor, false);
  ASSERT_EQ(Handler.Calls.size(), 1u);
  EXPECT_EQ(Handler.Calls[0].Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Handler.Calls[0].Operation, 1);
  std::vector<std::string> Names;
  for (Integer Number : Items.Table().RecordNumbers()) {
    const Bytes Record = Items.Table().Read(Number);
    Names.push_back(std::to_string(Items.Code(Record.data())) + ":" +
                    std::get<AnsiString>(Items.Table().Get(Record, "Name")));
  }
  std::sort(Names.begin(), Names.end());
  // Row 1 was never edited, row 2 keeps the child's name because answer 3 skipped it, and row 3
  // takes the copy's edit.
  EXPECT_EQ(Names, (std::vector<std::string>{"1:row", "2:child", "3:mine"}));
  Channel.Send('E');
  EXPECT_EQ(Child.Wait(), 0);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
