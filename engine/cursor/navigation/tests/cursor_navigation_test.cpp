// Navigation and positioning edge cases: reads at the ends, key searches
// with and without crack restoring, bookmarks, another cursor's record,
// the check of a record changed by another user, and a move interrupted by
// another user's change of the index.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::CurrentRecordNo;
using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;
using testing::TTestTable;
using testing::UseIndex;
using Bytes = std::vector<Byte>;

constexpr Byte kByCode = 1;

class CursorNavigationTest : public ::testing::Test {
 protected:
  CursorNavigationTest() : Table(MakeNavigationTable(Db.Database(), "Items")) {}

  // Codes 10, 20, ... Count * 10 in record order 1..Count.
  void Fill(Integer Count) {
    for (Integer I = 1; I <= Count; ++I) {
      Table->InsertRow({{"Code", LargeInt{I * 10}}, {"Name", AnsiString("n") + std::to_string(I)}});
    }
  }
  TDIRIDICursor& Open(Byte IndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, IndexPos);
    return Cursor;
  }
  Integer CodeOf(const Bytes& Record) { return static_cast<Integer>(std::get<LargeInt>(Table->Get(Record, "Code"))); }
  Integer CurrentCode(TDIRIDICursor& Cursor) {
    return CodeOf(Bytes(Cursor.CurrentRecordBuffer(), Cursor.CurrentRecordBuffer() + Cursor.RecordSize()));
  }
  Bytes CodeKey(Integer Code) {
    Bytes Key(5, 0);
    Key[0] = 1;
    IntegerToKey(Code, Key.data() + 1);
    return Key;
  }
  bool Seek(TDIRIDICursor& Cursor, Integer Code, bool Soft, bool RestoreCrack) {
    Cursor.BeginTableRead();
    const bool Found = Cursor.SeekKey(CodeKey(Code).data(), Soft, RestoreCrack);
    Cursor.RefreshCurrentRecord(1);
    Cursor.ReadUnlockTable();
    return Found;
  }

  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
};

TEST_F(CursorNavigationTest, ReadsAtBothEnds) {
  Fill(3);
  TDIRIDICursor& Cursor = Open(kByCode);
  Bytes Buffer(Cursor.RecordSize(), 0xEE);
  // Before the first record, with the first one loaded.
  EXPECT_TRUE(Cursor.IsBOF());
  EXPECT_FALSE(Cursor.IsEOF());
  EXPECT_EQ(CurrentCode(Cursor), 10);
  EXPECT_EQ(Cursor.GetCurrentRecord(Buffer.data(), false), DIRIDI_BOF);
  EXPECT_EQ(Buffer, Bytes(Cursor.RecordSize(), 0));
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 10);

  Cursor.SetToEnd();
  EXPECT_TRUE(Cursor.IsEOF());
  EXPECT_EQ(CurrentCode(Cursor), 30);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 30);
  Buffer.assign(Buffer.size(), 0xEE);
  EXPECT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
  EXPECT_EQ(Buffer, Bytes(Cursor.RecordSize(), 0));
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 30);
  // A read without a buffer moves all the same.
  EXPECT_EQ(Cursor.GetPriorRecord(nullptr), 0);
  EXPECT_EQ(CurrentCode(Cursor), 20);
  EXPECT_EQ(Cursor.RecordNumber(), 2);
}

TEST_F(CursorNavigationTest, AnEmptyTableHasNoCurrentRecord) {
  for (const Byte IndexPos : {Byte{0}, kByCode, PhysicalIndexPos}) {
    TDIRIDICursor& Cursor = Open(IndexPos);
    Bytes Buffer(Cursor.RecordSize(), 0xEE);
    EXPECT_EQ(Cursor.GetCurrentRecord(Buffer.data(), false), DIRIDI_NOCURRREC);
    EXPECT_EQ(Buffer, Bytes(Cursor.RecordSize(), 0));
    EXPECT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
    EXPECT_EQ(Cursor.GetPriorRecord(Buffer.data()), DIRIDI_BOF);
    EXPECT_TRUE(Cursor.IsBOF() && Cursor.IsEOF());
    EXPECT_FALSE(Cursor.SetToRecordNumber(1));
    EXPECT_EQ(Cursor.RecordCount(), 0);
    EXPECT_EQ(Cursor.RecordNumber(), 0);
    Cursor.CloseCursor(false);
  }
}

TEST_F(CursorNavigationTest, KeySearches) {
  Fill(5);
  TDIRIDICursor& Cursor = Open(kByCode);
  struct TCase {
    Integer Code;
    bool Soft;
    bool Found;
    Integer Lands;  // code the cursor stands on afterwards
    bool AtEOF;
  };
  const TCase Cases[] = {
      {30, false, true, 30, false},  // exact hit
      {35, true, false, 40, false},  // soft: the next key
      {5, true, false, 10, false},   // soft below all: the first
      {99, true, false, 50, true},   // soft above all: the last, at EOF
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Seek(Cursor, Case.Code, Case.Soft, false), Case.Found) << Case.Code;
    EXPECT_EQ(CurrentCode(Cursor), Case.Lands) << Case.Code;
    EXPECT_EQ(Cursor.IsEOF(), Case.AtEOF) << Case.Code;
    EXPECT_FALSE(Cursor.IsBOF()) << Case.Code;
  }
  // An exact search for a missing key leaves the position as it was.
  ASSERT_TRUE(Seek(Cursor, 20, false, false));
  EXPECT_FALSE(Seek(Cursor, 25, false, false));
  EXPECT_EQ(CurrentCode(Cursor), 20);
  EXPECT_EQ(Cursor.RecordNumber(), 2);
}

TEST_F(CursorNavigationTest, RecordNumbersAfterKeySearchesAndTheStepsThatFollowThem) {
  // Several index levels (1 KiB pages); a search leaves its number to be
  // counted when asked, before or after the steps that follow it.
  Fill(600);
  TDIRIDICursor& Cursor = Open(kByCode);
  Bytes Buffer(Cursor.RecordSize());
  struct TCase {
    Integer Code;
    Integer Forward;   // GetNextRecord calls after the search
    Integer Backward;  // then GetPriorRecord calls
  };
  for (const TCase& Case : {TCase{10, 0, 0}, TCase{3000, 0, 0}, TCase{5990, 0, 0}, TCase{2990, 25, 0},
                            TCase{1200, 0, 40}, TCase{4000, 90, 7}, TCase{20, 3, 3}}) {
    SCOPED_TRACE(Case.Code);
    ASSERT_TRUE(Seek(Cursor, Case.Code, false, false));
    for (Integer I = 0; I < Case.Forward; ++I) ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
    for (Integer I = 0; I < Case.Backward; ++I) ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
    const Integer Expected = Case.Code / 10 + Case.Forward - Case.Backward;
    EXPECT_EQ(CurrentCode(Cursor), Expected * 10);
    EXPECT_EQ(Cursor.RecordNumber(), Expected);
    // Once counted, steps carry the number along.
    ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
    EXPECT_EQ(Cursor.RecordNumber(), Expected + 1);
  }
  // A soft search between keys, and one past the last key.
  ASSERT_FALSE(Seek(Cursor, 1005, true, false));
  EXPECT_EQ(Cursor.RecordNumber(), 101);
  ASSERT_FALSE(Seek(Cursor, 9999, true, false));
  EXPECT_EQ(CurrentCode(Cursor), 6000);
  EXPECT_EQ(Cursor.RecordNumber(), 600);
  Cursor.CloseCursor(false);
}

TEST_F(CursorNavigationTest, ARecordsPositionIsItsNumberAndBookmark) {
  // GetRecordPosition answers the usual case itself: it must give what
  // RecordNumber and GetBookmark give, in every order and state.
  const auto ExpectSamePosition = [](TDIRIDICursor& Cursor) {
    Bytes Position(Cursor.BookmarkSize(), 0xAA);
    Bytes Mark(Cursor.BookmarkSize(), 0xBB);
    const Integer Number = Cursor.GetRecordPosition(Position.data());
    EXPECT_EQ(Number, Cursor.RecordNumber());
    Cursor.GetBookmark(Mark.data());
    EXPECT_EQ(Position, Mark);
  };
  for (const Byte IndexPos : {Byte{0}, kByCode, PhysicalIndexPos}) {
    SCOPED_TRACE(static_cast<int>(IndexPos));
    TDIRIDICursor& Empty = Open(IndexPos);
    ExpectSamePosition(Empty);
    Empty.CloseCursor(false);
  }
  Fill(300);
  for (const Byte IndexPos : {Byte{0}, kByCode, PhysicalIndexPos}) {
    SCOPED_TRACE(static_cast<int>(IndexPos));
    TDIRIDICursor& Cursor = Open(IndexPos);
    Bytes Buffer(Cursor.RecordSize());
    ExpectSamePosition(Cursor);  // before the first record
    for (Integer I = 0; I < 300; I += 1) {
      ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
      if (I % 37 == 0 || I == 299) ExpectSamePosition(Cursor);
    }
    EXPECT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
    ExpectSamePosition(Cursor);  // past the last
    if (IndexPos == kByCode) {
      // A key search leaves the number uncounted until it is asked for.
      ASSERT_TRUE(Seek(Cursor, 1500, false, false));
      ExpectSamePosition(Cursor);
      ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
      ExpectSamePosition(Cursor);
    }
    Cursor.CloseCursor(false);
  }
}

TEST_F(CursorNavigationTest, RestoringTheCrackOfAKeySearch) {
  Fill(5);
  TDIRIDICursor& Cursor = Open(kByCode);
  // From BOF onto the first visible record: still at BOF.
  EXPECT_TRUE(Seek(Cursor, 10, true, true));
  EXPECT_TRUE(Cursor.IsBOF());
  EXPECT_EQ(CurrentCode(Cursor), 10);
  // From BOF onto the second: on it, no crack.
  Cursor.SetToBegin();
  EXPECT_TRUE(Seek(Cursor, 20, true, true));
  EXPECT_FALSE(Cursor.IsBOF());
  EXPECT_FALSE(Cursor.IsEOF());
  EXPECT_EQ(CurrentCode(Cursor), 20);
  // From EOF onto the last: at EOF; onto another: no crack.
  Cursor.SetToEnd();
  EXPECT_TRUE(Seek(Cursor, 50, true, true));
  EXPECT_TRUE(Cursor.IsEOF());
  Cursor.SetToEnd();
  EXPECT_TRUE(Seek(Cursor, 40, true, true));
  EXPECT_FALSE(Cursor.IsEOF());
  EXPECT_EQ(CurrentCode(Cursor), 40);
}

TEST_F(CursorNavigationTest, BookmarksOfPhysicalOrderAreRecordNumbers) {
  Fill(12);
  TDIRIDICursor& Cursor = Open(PhysicalIndexPos);
  EXPECT_EQ(Cursor.BookmarkSize(), 4);
  Bytes Seven(4);
  Bytes Twelve(4);
  PutInt32LE(Seven.data(), 7);
  PutInt32LE(Twelve.data(), 12);
  EXPECT_EQ(Cursor.CompareBookmarks(Seven.data(), Twelve.data()), -1);
  EXPECT_EQ(Cursor.CompareBookmarks(Twelve.data(), Seven.data()), 1);
  EXPECT_EQ(Cursor.CompareBookmarks(Seven.data(), Seven.data()), 0);
  ASSERT_TRUE(Cursor.SetToBookmark(Seven.data(), false, false));
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 7);
  EXPECT_EQ(CurrentCode(Cursor), 70);
  // A deleted record's bookmark lands on the next record in use.
  Table->Delete(7);
  EXPECT_FALSE(Cursor.SetToBookmark(Seven.data(), false, false));
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 8);
  EXPECT_TRUE(Cursor.SetToBookmark(Seven.data(), true, false));
}

TEST_F(CursorNavigationTest, ABookmarkWhoseKeyChangedMatchesNoLonger) {
  Fill(5);
  TDIRIDICursor& Cursor = Open(kByCode);
  ASSERT_TRUE(Cursor.SetToRecordNumber(3));
  Bytes Mark(Cursor.BookmarkSize());
  Cursor.GetBookmark(Mark.data());
  EXPECT_EQ(Mark, CodeKey(30));
  // Another user moves the record's key away.
  Bytes Record = Table->Read(3);
  Table->Set(Record, "Code", LargeInt{45});
  Table->Update(3, Record);
  EXPECT_FALSE(Cursor.SetToBookmark(Mark.data(), false, false));
  EXPECT_EQ(CurrentCode(Cursor), 40);
  EXPECT_TRUE(Cursor.SetToBookmark(Mark.data(), true, false));
  EXPECT_EQ(CurrentCode(Cursor), 40);
  Cursor.ClearBookmark(Mark.data());
  EXPECT_EQ(Mark, Bytes(5, 0));
}

TEST_F(CursorNavigationTest, VerifyingTheClientPositionWithTheSameBookmarkRestoresOnlyTheCracks) {
  Fill(5);
  TDIRIDICursor& Cursor = Open(kByCode);
  ASSERT_TRUE(Cursor.SetToRecordNumber(2));
  Bytes Mark(Cursor.BookmarkSize());
  Cursor.GetBookmark(Mark.data());
  Cursor.SetServerSynched(false);
  Cursor.VerifyBookmarkPosition(Mark.data(), true, false);
  EXPECT_TRUE(Cursor.IsBOF());
  EXPECT_EQ(CurrentCode(Cursor), 20);
  EXPECT_TRUE(Cursor.ServerSynched());
  // Synched: nothing at all.
  Cursor.VerifyBookmarkPosition(CodeKey(40).data(), false, false);
  EXPECT_TRUE(Cursor.IsBOF());
  // Another bookmark moves the cursor there.
  Cursor.SetServerSynched(false);
  Cursor.VerifyBookmarkPosition(CodeKey(40).data(), false, false);
  EXPECT_EQ(CurrentCode(Cursor), 40);
  EXPECT_FALSE(Cursor.IsBOF());
}

TEST_F(CursorNavigationTest, SetToCursorFindsTheOtherCursorsRecord) {
  Fill(6);
  TDIRIDICursor& Source = Open(0);
  TDIRIDICursor& Target = Open(3);
  ASSERT_TRUE(Source.SetToRecordNumber(4));
  Target.SetToCursor(Source);
  EXPECT_EQ(Target.PhysicalRecordNumber(), Source.PhysicalRecordNumber());
  EXPECT_FALSE(Target.IsBOF() || Target.IsEOF());

  TDIRIDICursor& Physical = Open(PhysicalIndexPos);
  Physical.SetToCursor(Source);
  EXPECT_EQ(Physical.PhysicalRecordNumber(), 4);

  // The source's record is gone from the table.
  Table->Delete(Source.PhysicalRecordNumber());
  EXPECT_EQ(RaisedBy([&] { Target.SetToCursor(Source); }).Code, DIRIDI_RECNOTFOUND);
  EXPECT_EQ(RaisedBy([&] { Physical.SetToCursor(Source); }).Code, DIRIDI_RECNOTFOUND);
}

TEST_F(CursorNavigationTest, ARecordChangedByAnotherUserIsRefusedWhenLocked) {
  Fill(3);
  TDIRIDICursor& Cursor = Open(kByCode);
  Bytes Held(Cursor.RecordSize());
  ASSERT_EQ(Cursor.GetNextRecord(Held.data()), 0);
  Bytes Unchanged = Held;
  EXPECT_EQ(Cursor.GetCurrentRecord(Held.data(), true), 0);
  EXPECT_EQ(Held, Unchanged);
  // The pessimistic protocol holds the record's lock from then on.
  EXPECT_TRUE(Cursor.RecordIsLocked());
  Cursor.UnlockRecord(1, false);

  Bytes Record = Table->Read(1);
  Table->Set(Record, "Name", AnsiString("changed"));
  Table->Update(1, Record);
  EXPECT_EQ(RaisedBy([&] { Cursor.GetCurrentRecord(Held.data(), true); }).Code, DIRIDI_KEYORRECDELETED);
  // The caller's buffer is left as it was, and no lock stays behind.
  EXPECT_EQ(Held, Unchanged);
  EXPECT_FALSE(Cursor.RecordIsLocked());
  Table->Delete(1);
  EXPECT_EQ(RaisedBy([&] { Cursor.GetCurrentRecord(Held.data(), true); }).Code, DIRIDI_KEYORRECDELETED);
}

TEST_F(CursorNavigationTest, DeletedRecordsAreSkippedByReads) {
  Fill(6);
  TDIRIDICursor& Cursor = Open(PhysicalIndexPos);
  Bytes Buffer(Cursor.RecordSize());
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 20);
  Table->Delete(3);
  Table->Delete(4);
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 50);
  Table->Delete(6);
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
  EXPECT_EQ(CurrentCode(Cursor), 50);
  EXPECT_EQ(Cursor.RecordCount(), 3);
  // Backward as well.
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 50);
  Table->Delete(2);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 10);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), DIRIDI_BOF);
  EXPECT_EQ(CurrentCode(Cursor), 10);
}

// Reads in physical order after the cursor's own deletes and appends (a
// freed record's slot taken again) and another user's deletes, both ways,
// against the records the table holds.
TEST_F(CursorNavigationTest, PhysicalReadsFollowTheCursorsOwnChanges) {
  Fill(8);
  TDIRIDICursor& Cursor = Open(PhysicalIndexPos);
  Bytes Buffer(Cursor.RecordSize());
  const auto Expected = [&] {
    std::vector<Integer> Codes;
    for (Integer Number : testing::RecordsInIndexOrder(*Table, PhysicalIndexPos)) Codes.push_back(CodeOf(Table->Read(Number)));
    return Codes;
  };
  const auto ReadAll = [&](bool Forward) {
    std::vector<Integer> Codes;
    if (Forward) {
      Cursor.SetToBegin();
      while (Cursor.GetNextRecord(Buffer.data()) == 0) Codes.push_back(CodeOf(Buffer));
    } else {
      Cursor.SetToEnd();
      while (Cursor.GetPriorRecord(Buffer.data()) == 0) Codes.insert(Codes.begin(), CodeOf(Buffer));
    }
    return Codes;
  };
  const auto DeleteThroughCursor = [&](Integer Number) {
    Cursor.SetCurrentRecord(Number);
    Bytes Copy(Cursor.CurrentRecordBuffer(), Cursor.CurrentRecordBuffer() + Cursor.RecordSize());
    Cursor.DeleteRecord(Copy.data(), true);
  };
  const auto AppendThroughCursor = [&](Integer Code) {
    Bytes Row = Table->NewRecord();
    Table->Set(Row, "Code", LargeInt{Code});
    Table->Set(Row, "Name", AnsiString("a") + std::to_string(Code));
    Cursor.AppendRecord(Row.data(), true, true, false, false, false);
  };
  EXPECT_EQ(ReadAll(true), Expected());
  DeleteThroughCursor(3);
  DeleteThroughCursor(8);
  for (bool Forward : {true, false}) EXPECT_EQ(ReadAll(Forward), Expected()) << Forward;
  EXPECT_EQ(Cursor.RecordCount(), 6);
  AppendThroughCursor(90);
  AppendThroughCursor(100);
  AppendThroughCursor(110);
  for (bool Forward : {true, false}) EXPECT_EQ(ReadAll(Forward), Expected()) << Forward;
  EXPECT_EQ(Cursor.RecordCount(), 9);
  // Another user's deletes, one of them a record the cursor appended.
  Table->Delete(5);
  Table->Delete(9);
  for (bool Forward : {true, false}) EXPECT_EQ(ReadAll(Forward), Expected()) << Forward;
  EXPECT_EQ(Cursor.RecordCount(), 7);
}

TEST(CursorCloneTest, AClonedRecordIsNewWithItsCounterBlank) {
  TTestDatabase Db(true);
  TTestTable Table(Db.Database(), "Items",
                   {testing::TestField("ID", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), testing::TestField("Name", DIRIDI_STRING, 20),
                    testing::TestField("Qty", DIRIDI_SMALLINT)});
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
  Cursor.OpenCursor(false, false);
  Bytes Clone(Cursor.RecordSize(), 0xEE);
  // Nothing to clone: the buffer is left alone.
  EXPECT_EQ(Cursor.CloneCurrentRecord(Clone.data()), DIRIDI_NOCURRREC);
  EXPECT_EQ(Clone, Bytes(Cursor.RecordSize(), 0xEE));

  Table.InsertRow({{"Name", AnsiString("bolt")}, {"Qty", LargeInt{4}}});
  Table.InsertRow({{"Name", AnsiString("nut")}});
  UseIndex(Cursor, 0);
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), 0);
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), 0);
  ASSERT_EQ(Cursor.CloneCurrentRecord(Clone.data()), 0);
  EXPECT_EQ(Table.Get(Clone, "ID"), testing::TTestValue{});
  EXPECT_EQ(Table.Get(Clone, "Name"), testing::TTestValue{AnsiString("nut")});
  EXPECT_EQ(Table.Get(Clone, "Qty"), testing::TTestValue{});
  // A new record: no status, number, ID or hash of the source.
  EXPECT_EQ(Bytes(Clone.begin(), Clone.begin() + 25), Bytes(25, 0));
  EXPECT_EQ(Cursor.CloneCurrentRecord(nullptr), 0);
  Cursor.CloseCursor(false);
}

TEST(CursorCloneTest, AClonedBlobIsOpenAsACopy) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = testing::OpenDocs(Db.Database(), true);
  testing::TDocRecord Record = testing::NewDoc(Cursor, "title");
  testing::WriteBlob(Cursor, Record, testing::kDocPicture, "picture bytes");
  const Integer Number = testing::AppendDoc(Cursor, Record);
  // The helper stores records without index keys: physical order sees them.
  UseIndex(Cursor, PhysicalIndexPos);
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), 0);
  Bytes Clone(Cursor.RecordSize());
  ASSERT_EQ(Cursor.CloneCurrentRecord(Clone.data()), 0);
  // The copy is open in the clone's own buffer.
  EXPECT_LT(GetInt32LE(Clone.data() + Cursor.FieldDefinition(testing::kDocPicture)->Offset + 1), 0);
  EXPECT_EQ(testing::ReadBlob(Cursor, Clone, testing::kDocPicture), "picture bytes");
  testing::TDocRecord Stored = testing::ReadDoc(Cursor, Number);
  EXPECT_EQ(testing::ReadBlob(Cursor, Stored, testing::kDocPicture), "picture bytes");
}

// Two sessions over the files of one database: the writer's change is seen
// by the reader only through its caches' change check.
// Without strict change detection the change shows when a page fetch
// misses the cache; with it, when the read lock is taken.
class CursorChangeTest : public ::testing::TestWithParam<bool> {
 protected:
  CursorChangeTest() { Db.Session().SetStrictChangeDetection(GetParam()); }
  TTestDatabase Db{false};
};

// The other session makes the table with even codes 2 to 400, on small
// pages so that the index has many leaves; the reader's caches hold none of
// it. The reader's cursor is open in code order.
std::pair<std::unique_ptr<TTestTable>, TDIRIDICursor*> MakeEvenCodes(TTestDatabase& Db) {
  auto Writer = MakeNavigationTable(Db.OpenSecondSession(), "Items", 1024);
  for (Integer Code = 2; Code <= 400; Code += 2) Writer->InsertRow({{"Code", LargeInt{Code}}});
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
  Cursor.OpenCursor(false, false);
  UseIndex(Cursor, kByCode);
  return {std::move(Writer), &Cursor};
}

TEST_P(CursorChangeTest, AMoveThatMeetsAnotherUsersChangeRefindsItsPositionAndStartsOver) {
  auto Made = MakeEvenCodes(Db);
  auto& Writer = Made.first;
  TDIRIDICursor& Cursor = *Made.second;
  Bytes Buffer(Cursor.RecordSize());
  const auto CodeOf = [&] { return static_cast<Integer>(std::get<LargeInt>(Writer->Get(Buffer, "Code"))); };
  // Along the first leaf to its last key; its right sibling has not been
  // read yet.
  const Integer FirstLeaf = Cursor.CurrentPage()->Number();
  const Integer KeysInLeaf = Cursor.CurrentPage()->NumberOfKeys();
  ASSERT_GT(KeysInLeaf, 10);
  ASSERT_NE(Cursor.CurrentPage()->RightNumber(), 0);
  for (Integer I = 0; I < KeysInLeaf; ++I) ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  const Integer Code = CodeOf();
  ASSERT_EQ(Cursor.CurrentPage()->Number(), FirstLeaf);
  ASSERT_EQ(Code, KeysInLeaf * 2);

  // Every odd code comes in: pages split, positions shift.
  for (Integer Odd = 1; Odd < 400; Odd += 2) Writer->InsertRow({{"Code", LargeInt{Odd}}});
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code + 1);
  EXPECT_EQ(Cursor.RecordNumber(), Code + 1);
  EXPECT_EQ(Cursor.RecordCount(), 400);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code);
  EXPECT_EQ(Cursor.RecordNumber(), Code);
  Cursor.CloseCursor(false);
}

// A step inside a leaf, both ways, after another user's inserts split the
// leaf the cursor stands in: the read lock finds the change, and the step
// goes on from the position found again, not from the old leaf's entries.
TEST(CursorLeafStepTest, AStepWithinALeafAfterAnotherUsersChangeGoesOnFromThePositionFoundAgain) {
  TTestDatabase Db{false};
  Db.Session().SetStrictChangeDetection(true);
  auto Made = MakeEvenCodes(Db);
  auto& Writer = Made.first;
  TDIRIDICursor& Cursor = *Made.second;
  Bytes Buffer(Cursor.RecordSize());
  const auto CodeOf = [&] { return static_cast<Integer>(std::get<LargeInt>(Writer->Get(Buffer, "Code"))); };
  const Integer KeysInLeaf = Cursor.CurrentPage()->NumberOfKeys();
  ASSERT_GT(KeysInLeaf, 10);
  // Halfway along the first leaf, then back one: every step stays in it.
  for (Integer I = 0; I < KeysInLeaf / 2; ++I) ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  const Integer Code = CodeOf();
  ASSERT_EQ(Code, (KeysInLeaf / 2 - 1) * 2);
  EXPECT_EQ(Cursor.RecordNumber(), KeysInLeaf / 2 - 1);

  for (Integer Odd = 1; Odd < 400; Odd += 2) Writer->InsertRow({{"Code", LargeInt{Odd}}});
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code + 1);
  EXPECT_EQ(Cursor.RecordNumber(), Code + 1);
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code + 2);
  EXPECT_EQ(Cursor.RecordNumber(), Code + 2);

  // Another user's deletes of the records on either side (odd code C was
  // the (C + 1) / 2-th insert after the 200 even ones).
  const auto OddRecord = [](Integer Odd) { return 200 + (Odd + 1) / 2; };
  Writer->Delete(OddRecord(Code + 3));
  Writer->Delete(OddRecord(Code + 1));
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code + 4);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code + 2);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(), Code);
  EXPECT_EQ(Cursor.RecordNumber(), Code);
  EXPECT_EQ(Cursor.RecordCount(), 398);
  Cursor.CloseCursor(false);
}

INSTANTIATE_TEST_SUITE_P(Detection, CursorChangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Strict" : "OnMiss"; });

}  // namespace
}  // namespace diridi
