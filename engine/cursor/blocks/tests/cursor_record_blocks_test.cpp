// Record blocks of a local cursor: block reads at both ends, from a
// logical number and around a bookmark, in index and physical order; the
// refresh, delete, add and update of slots with each slot's status byte
// and error code, including records another user changed or deleted since
// the block was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::TTestDatabase;
using testing::TTestTable;
using testing::UseIndex;
using Bytes = std::vector<Byte>;

// Position of the index that orders Items by Code. The tests that change keys use it because a
// bookmark then depends on the code.
constexpr Byte kByCode = 1;

// A block of NumRecords slots of a cursor.
struct TBlock {
  // The 0xEE filling makes untouched slots differ from the zero-filled ones that some calls leave
  // behind.
  TBlock(TDIRIDICursor& Cursor, Integer Slots)
      : RecordSize(Cursor.RecordSize()),
        BookmarkSize(Cursor.BookmarkSize()),
        Records(static_cast<std::size_t>(Slots) * RecordSize, 0xEE),
        Bookmarks(static_cast<std::size_t>(Slots) * BookmarkSize, 0xEE) {}
  // Slots count from 1: with records of 40 bytes, slot 1 is at offset 0 and slot 3 at 80. The slot
  // is not checked against the block's size.
  Byte* Record(Integer Slot) { return Records.data() + static_cast<std::size_t>(Slot - 1) * RecordSize; }
  Byte* Bookmark(Integer Slot) { return Bookmarks.data() + static_cast<std::size_t>(Slot - 1) * BookmarkSize; }
  // The status and code overlay the start of the record: byte 0 is the status and bytes 1 to 4 the
  // code, little endian. Field data is looked for from byte 5 on.
  Byte Status(Integer Slot) { return Record(Slot)[0]; }
  Integer Code(Integer Slot) { return GetInt32LE(Record(Slot) + 1); }
  // Looks at the whole record slot, status and code included, but not at the bookmark.
  bool SlotZero(Integer Slot) {
    const Byte* R = Record(Slot);
    for (Integer I = 0; I < RecordSize; ++I) {
      if (R[I] != 0) return false;
    }
    return true;
  }

  // The two sizes must stay declared before the buffers. Members are initialized in declaration
  // order, and the buffers are sized from them.
  Integer RecordSize;
  Integer BookmarkSize;
  Bytes Records;
  Bytes Bookmarks;
};

class CursorRecordBlocksTest : public ::testing::Test {
 protected:
  CursorRecordBlocksTest() : Table(MakeNavigationTable(Db.Database(), "Items")) {
    // Codes 10..60 in record order 1..6; names in reverse order.
    for (Integer I = 1; I <= 6; ++I) {
      // Record 1 is code 10 with name "y", record 6 code 60 with name "t". Qty is left out.
      Table->InsertRow({{"Code", LargeInt{I * 10}}, {"Name", AnsiString(1, static_cast<char>('z' - I))}});
    }
  }

  // The caller owns the cursor and deletes it. The index is chosen once the cursor is open, so
  // each test starts with a fresh position in that order.
  TDIRIDICursor& Open(Byte IndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, IndexPos);
    return Cursor;
  }
  // Decodes through the table and not the cursor, so a slot is judged independently of the code
  // under test. It copies PhysicalRecordSize bytes from the pointer, and std::get throws if the
  // code is null.
  Integer CodeOf(const Byte* Record) {
    return static_cast<Integer>(
        std::get<LargeInt>(Table->Get(Bytes(Record, Record + Table->PhysicalRecordSize()), "Code")));
  }
  std::vector<Integer> Codes(TBlock& Block, Integer Count) {
    std::vector<Integer> Result;
    for (Integer Slot = 1; Slot <= Count; ++Slot) Result.push_back(CodeOf(Block.Record(Slot)));
    return Result;
  }
  // The code of the record a bookmark leads to.
  Integer CodeAt(TDIRIDICursor& Cursor, const Byte* Bookmark) {
    // This moves the cursor, so it belongs after the reads whose position matters. The result -1
    // cannot be mistaken for a code, since the codes used here are positive.
    if (!Cursor.SetToBookmark(Bookmark, false, false)) return -1;
    return CodeOf(Cursor.CurrentRecordBuffer());
  }
  // Searches the table directly, so it sees what is stored whatever the cursor has buffered. An
  // empty result means that no record has the code, which the update test relies on.
  Bytes Stored(Integer Code) {
    for (Integer N : Table->RecordNumbers()) {
      Bytes Record = Table->Read(N);
      if (CodeOf(Record.data()) == Code) return Record;
    }
    return {};
  }
  // Gives 0 if no record has the code. Tests look the number up just before they change or delete
  // a record behind the cursor's back.
  Integer NumberOf(Integer Code) {
    for (Integer N : Table->RecordNumbers()) {
      if (CodeOf(Table->Read(N).data()) == Code) return N;
    }
    return 0;
  }

  // Declared before Table, which is built from it: Db is constructed first and destroyed last.
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
};

TEST_F(CursorRecordBlocksTest, BlockReadsInIndexAndPhysicalOrder) {
  using TRead = std::function<Word(TDIRIDICursor&, Integer&, TBlock&)>;
  struct TCase {
    const char* Name;
    TRead Read;
    Integer Asked;
    Word Result;
    // Both the expected codes and, by their number, the expected count.
    std::vector<Integer> Codes;
  };
  const auto First = [](TDIRIDICursor& C, Integer& N, TBlock& B) {
    return C.ReadFirstRecordBlock(N, B.Records.data(), B.Bookmarks.data());
  };
  const auto Last = [](TDIRIDICursor& C, Integer& N, TBlock& B) {
    return C.ReadLastRecordBlock(N, B.Records.data(), B.Bookmarks.data());
  };
  const auto Absolute = [](Integer Offset) {
    // Offset is captured by value because the returned function outlives the call to Absolute.
    return [Offset](TDIRIDICursor& C, Integer& N, TBlock& B) {
      return C.ReadAbsoluteRecordBlock(Offset, N, B.Records.data(), B.Bookmarks.data());
    };
  };
  // After the first three records, the next block; after the last two,
  // the block before them.
  const auto NextAfterThree = [](TDIRIDICursor& C, Integer& N, TBlock& B) {
    // The positioning read uses the same block, which therefore needs at least three slots. The
    // block under test then overwrites 10, 20, 30 from slot 1 on.
    Integer Three = 3;
    C.ReadFirstRecordBlock(Three, B.Records.data(), B.Bookmarks.data());
    return C.ReadNextRecordBlock(N, B.Records.data(), B.Bookmarks.data());
  };
  const auto PriorBeforeFour = [](TDIRIDICursor& C, Integer& N, TBlock& B) {
    // The last three are 40, 50, 60, so the prior block starts before 40. Its slots still ascend:
    // 10, 20, 30.
    Integer Three = 3;
    C.ReadLastRecordBlock(Three, B.Records.data(), B.Bookmarks.data());
    return C.ReadPriorRecordBlock(N, B.Records.data(), B.Bookmarks.data());
  };
  // A full block gives 0, a short one DIRIDI_EOF going forward and DIRIDI_BOF going back. Four
  // from number 5 find 50 and 60, so the count is 2 with DIRIDI_EOF. Asking for nothing is a full
  // block of 0 and gives 0.
  const TCase Cases[] = {
      {"first three", First, 3, 0, {10, 20, 30}},
      {"first of an over-long block", First, 10, DIRIDI_EOF, {10, 20, 30, 40, 50, 60}},
      {"next 10 with 3 left", NextAfterThree, 10, DIRIDI_EOF, {40, 50, 60}},
      {"last two", Last, 2, 0, {50, 60}},
      {"prior 10 with 3 available", PriorBeforeFour, 10, DIRIDI_BOF, {10, 20, 30}},
      {"absolute from 1", Absolute(1), 2, 0, {10, 20}},
      {"absolute from 4", Absolute(4), 2, 0, {40, 50}},
      {"absolute from 5 past the end", Absolute(5), 4, DIRIDI_EOF, {50, 60}},
      {"absolute beyond the records", Absolute(9), 2, DIRIDI_EOF, {}},
      {"nothing asked", First, 0, 0, {}},
  };
  // The codes rise with the record numbers, so the same expectations hold in both orders.
  for (const Byte IndexPos : {kByCode, PhysicalIndexPos}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (IndexPos == kByCode ? " by code" : " physical"));
      TDIRIDICursor& Cursor = Open(IndexPos);
      // At least one slot, so that the case asking for 0 still passes pointers to real storage.
      TBlock Block(Cursor, std::max<Integer>(Case.Asked, 1));
      Integer N = Case.Asked;
      EXPECT_EQ(Case.Read(Cursor, N, Block), Case.Result);
      // A wrong count must end the test here, since N is the bound for the slots read and for the
      // index into Case.Codes below.
      ASSERT_EQ(N, static_cast<Integer>(Case.Codes.size()));
      EXPECT_EQ(Codes(Block, N), Case.Codes);
      for (Integer Slot = 1; Slot <= N; ++Slot) {
        EXPECT_EQ(CodeAt(Cursor, Block.Bookmark(Slot)), Case.Codes[static_cast<std::size_t>(Slot - 1)]);
      }
      // The slot where the block ended is zero-filled.
      if (N < Case.Asked) EXPECT_TRUE(Block.SlotZero(N + 1));
      delete &Cursor;
    }
  }
}

TEST_F(CursorRecordBlocksTest, AbsoluteBlockOfAResultSetReadingPhysically) {
  // A cursor that is a result set and its own source table has no logical
  // numbers: the block is counted from the nearer end.
  for (const Integer Offset : {1, 2, 5}) {
    SCOPED_TRACE(Offset);
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
    // Both marks are set before the cursor is opened, and the physical order is chosen after; the
    // case needs all three together.
    Cursor.SetResultSet(true);
    Cursor.SetSourceTable(true);
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, PhysicalIndexPos);
    TBlock Block(Cursor, 2);
    Integer N = 2;
    // Of six records, 1 and 2 are nearer the front and 5 nearer the end. From 5 the slots take 50
    // and 60, which fills the block, so the result is 0 and not DIRIDI_EOF.
    EXPECT_EQ(Cursor.ReadAbsoluteRecordBlock(Offset, N, Block.Records.data(), Block.Bookmarks.data()), 0);
    ASSERT_EQ(N, 2);
    EXPECT_EQ(Codes(Block, 2), (std::vector<Integer>{Offset * 10, Offset * 10 + 10}));
    delete &Cursor;
  }
}

TEST_F(CursorRecordBlocksTest, BookmarkBlocks) {
  TDIRIDICursor& Cursor = Open(kByCode);
  TBlock All(Cursor, 6);
  Integer N = 6;
  Cursor.ReadFirstRecordBlock(N, All.Records.data(), All.Bookmarks.data());
  // A copy of the bookmark of code 30, which stays the starting point for the three reads below.
  const Bytes Third(All.Bookmark(3), All.Bookmark(3) + All.BookmarkSize);

  TBlock Block(Cursor, 2);
  N = 2;
  EXPECT_EQ(Cursor.ReadBookmarkRecordBlock(0, Third.data(), false, N, Block.Records.data(), Block.Bookmarks.data()),
            0);
  EXPECT_EQ(Codes(Block, N), (std::vector<Integer>{30, 40})) << "offset 0 starts with the bookmarked record";
  EXPECT_EQ(CodeOf(Cursor.CurrentRecordBuffer()), 40) << "without ResetPosition the cursor stays at the end";

  N = 2;
  // The offset counts from the bookmarked record: 2 from code 30 passes 30 and 40 and starts at
  // 50.
  EXPECT_EQ(Cursor.ReadBookmarkRecordBlock(2, Third.data(), true, N, Block.Records.data(), Block.Bookmarks.data()), 0);
  EXPECT_EQ(Codes(Block, N), (std::vector<Integer>{50, 60}));
  EXPECT_EQ(CodeOf(Cursor.CurrentRecordBuffer()), 30) << "ResetPosition returns to the bookmark";

  N = 2;
  // The record goes through the table, so the cursor is not told. N was set to 2 beforehand, so
  // the 0 expected below is written by the call.
  Table->Delete(NumberOf(30));
  EXPECT_EQ(Cursor.ReadBookmarkRecordBlock(0, Third.data(), false, N, Block.Records.data(), Block.Bookmarks.data()),
            DIRIDI_EOF);
  EXPECT_EQ(N, 0) << "a bookmark no longer found reads nothing";
}

TEST_F(CursorRecordBlocksTest, RefreshGivesEachSlotItsStatus) {
  TDIRIDICursor& Cursor = Open(kByCode);
  TBlock Block(Cursor, 3);
  Integer N = 3;
  Cursor.ReadFirstRecordBlock(N, Block.Records.data(), Block.Bookmarks.data());
  // Another user: record 20 gets a new name, record 30 goes.
  Bytes Changed = Stored(20);
  // Stored gave a copy, so the change reaches the table with Update and not before. The block
  // still holds the old name, and the refresh has to replace it.
  Table->Set(Changed, "Name", AnsiString("renamed"));
  Table->Update(NumberOf(20), Changed);
  Table->Delete(NumberOf(30));

  Cursor.RefreshRecordBlock(3, Block.Records.data(), Block.Bookmarks.data());
  EXPECT_EQ(Block.Status(1), 0);
  EXPECT_EQ(Block.Code(1), 0);
  EXPECT_EQ(CodeOf(Block.Record(1)), 10);
  EXPECT_EQ(Block.Status(2), 0);
  EXPECT_EQ(std::get<AnsiString>(Table->Get(Bytes(Block.Record(2), Block.Record(2) + Block.RecordSize), "Name")),
            "renamed");
  // The missing record does not stop the call or raise an error: its slot carries the failure,
  // while slots 1 and 2 have status 0.
  EXPECT_EQ(Block.Status(3), 1);
  EXPECT_EQ(Block.Code(3), DIRIDI_KEYORRECDELETED);
  // The check starts at byte 5 because the bytes before it hold the status and the error code.
  EXPECT_TRUE(std::all_of(Block.Record(3) + 5, Block.Record(3) + Block.RecordSize, [](Byte B) { return B == 0; }));
  delete &Cursor;
}

TEST_F(CursorRecordBlocksTest, DeleteMarksStaleAndChangedSlots) {
  TDIRIDICursor& Cursor = Open(kByCode);
  TBlock Block(Cursor, 4);
  Integer N = 4;
  Cursor.ReadFirstRecordBlock(N, Block.Records.data(), Block.Bookmarks.data());
  Table->Delete(NumberOf(20));  // slot 2: stale bookmark
  Bytes Changed = Stored(30);   // slot 3: changed since it was read
  Table->Set(Changed, "Name", AnsiString("changed"));
  Table->Update(NumberOf(30), Changed);

  // A value no delete can give, so the count below must have been set by the call. The same is
  // done for the add and the update.
  Integer Deleted = -1;
  Cursor.DeleteRecordBlock(4, Deleted, Block.Records.data(), Block.Bookmarks.data());
  // Codes 10 and 40 go. Slot 4 is still handled after slots 2 and 3 have failed, so one bad slot
  // does not end the block.
  EXPECT_EQ(Deleted, 2);
  // Slots 2 and 3 carry the same error code, and the status tells them apart: 1 for a record that
  // is gone, 2 for one that is still there but changed. A successful delete also has status 1,
  // with code 0.
  const struct {
    Integer Slot;
    Byte Status;
    Integer Code;
  } Expected[] = {{1, 1, 0}, {2, 1, DIRIDI_KEYORRECDELETED}, {3, 2, DIRIDI_KEYORRECDELETED}, {4, 1, 0}};
  for (const auto& E : Expected) {
    SCOPED_TRACE(E.Slot);
    EXPECT_EQ(Block.Status(E.Slot), E.Status);
    EXPECT_EQ(Block.Code(E.Slot), E.Code);
  }
  EXPECT_TRUE(Block.SlotZero(2) || (Block.Status(2) == 1 && Block.Code(2) == DIRIDI_KEYORRECDELETED));
  std::vector<Integer> Left;
  for (Integer Number : Table->RecordNumbers()) Left.push_back(CodeOf(Table->Read(Number).data()));
  // Sorted so that the comparison does not depend on the order in which the record numbers are
  // listed.
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<Integer>{30, 50, 60})) << "the changed record stays";
  delete &Cursor;
}

TEST_F(CursorRecordBlocksTest, AddWritesTheParametersAndReportsFailures) {
  TDIRIDICursor& Cursor = Open(kByCode);
  TDIRIDIBlockParamRecord Params(Cursor);
  Integer Code = 70;
  Params.SetValue(1, &Code);
  // The initializer fills the rest of the array with zeros, so no stray bytes follow the text.
  char Name[13] = "added";
  Params.SetValue(2, Name);
  Params.SetNull(3);
  Bytes Record(Cursor.RecordSize(), 0);
  // The slot is prepared afresh before each add, because a call leaves its status and error code
  // in the first five bytes.
  Cursor.InitRecord(Record.data());
  Bytes Bookmark(Cursor.BookmarkSize(), 0);
  Integer Added = -1;
  Cursor.AddRecordBlock(Added, Params, Record.data(), Bookmark.data());
  EXPECT_EQ(Added, 1);
  EXPECT_EQ(Record[0], 0);
  EXPECT_EQ(GetInt32LE(Record.data() + 1), 0);
  // The bookmark buffer went in as zeros, so finding code 70 through it means that the add filled
  // it.
  EXPECT_EQ(CodeAt(Cursor, Bookmark.data()), 70) << "the bookmark names the new record";
  const Bytes Stored70 = Stored(70);
  // Stored gives an empty record if the code is missing, and decoding that below would read past
  // its end.
  ASSERT_FALSE(Stored70.empty());
  EXPECT_EQ(std::get<AnsiString>(Table->Get(Stored70, "Name")), "added");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Table->Get(Stored70, "Qty")));

  // A duplicate of the unique code: status 2 with the key violation, no
  // record added, no exception.
  Code = 10;
  // Just the code is set again; the name and the null Qty of the first add remain in the
  // parameters.
  Params.SetValue(1, &Code);
  Cursor.InitRecord(Record.data());
  // Taken after the successful add, so an equal count afterwards means that the refused record
  // left nothing behind.
  const std::size_t Before = Table->RecordNumbers().size();
  Cursor.AddRecordBlock(Added, Params, Record.data(), Bookmark.data());
  EXPECT_EQ(Added, 0);
  EXPECT_EQ(Record[0], 2);
  EXPECT_EQ(GetInt32LE(Record.data() + 1), DIRIDI_KEYVIOL);
  EXPECT_EQ(Table->RecordNumbers().size(), Before);
  delete &Cursor;
}

TEST_F(CursorRecordBlocksTest, UpdateChecksTheImageTheClientRead) {
  TDIRIDICursor& Cursor = Open(kByCode);
  TBlock Block(Cursor, 3);
  Integer N = 3;
  Cursor.ReadFirstRecordBlock(N, Block.Records.data(), Block.Bookmarks.data());
  TDIRIDIBlockParamRecord Params(Cursor);
  Integer Code = 11;
  Params.SetValue(1, &Code);
  char Name[13] = "updated";
  Params.SetValue(2, Name);
  SmallInt Qty = 5;
  Params.SetValue(3, &Qty);

  Integer Updated = -1;
  // Slot 1 holds the record as it was read, which the update compares with the stored one. They
  // agree, so code 10 becomes 11.
  Cursor.UpdateRecordBlock(Updated, Params, Block.Record(1), Block.Bookmark(1));
  EXPECT_EQ(Updated, 1);
  EXPECT_EQ(Block.Status(1), 0);
  // The bookmark was made for code 10. The update has to rewrite it in place, or it would look for
  // a key that no longer exists.
  EXPECT_EQ(CodeAt(Cursor, Block.Bookmark(1)), 11) << "the bookmark follows the new key";
  EXPECT_EQ(std::get<AnsiString>(Table->Get(Stored(11), "Name")), "updated");

  // Record 20 changed by another user since the block was read.
  Bytes Changed = Stored(20);
  Table->Set(Changed, "Name", AnsiString("theirs"));
  Table->Update(NumberOf(20), Changed);
  Code = 21;
  Params.SetValue(1, &Code);
  // Slot 2 still has the name from before the other user's change, so the images differ and
  // nothing is written. The status is 2 because the record itself still exists.
  Cursor.UpdateRecordBlock(Updated, Params, Block.Record(2), Block.Bookmark(2));
  EXPECT_EQ(Updated, 0);
  EXPECT_EQ(Block.Status(2), 2);
  EXPECT_EQ(Block.Code(2), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(std::get<AnsiString>(Table->Get(Stored(20), "Name")), "theirs") << "left unchanged";
  // Neither field of the refused update may have reached the table: the name is checked above, and
  // here the code 21.
  EXPECT_TRUE(Stored(21).empty());

  // Record 30 gone: status 1, the slot zero-filled.
  Table->Delete(NumberOf(30));
  // The parameters still ask for code 21, but the record is looked for first, and a missing one
  // gives status 1 where a changed one gives 2.
  Cursor.UpdateRecordBlock(Updated, Params, Block.Record(3), Block.Bookmark(3));
  EXPECT_EQ(Updated, 0);
  EXPECT_EQ(Block.Status(3), 1);
  EXPECT_EQ(Block.Code(3), DIRIDI_KEYORRECDELETED);
  delete &Cursor;
}

TEST(CursorRecordBlocksBlobTest, BlobParametersBecomeTheRecordsBlobs) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = testing::OpenDocs(Db.Database(), true);
  TDIRIDIBlockParamRecord Params(Cursor);
  Integer ID = 1;
  Params.SetValue(testing::kDocID, &ID);
  char Title[31] = "with blobs";
  Params.SetValue(testing::kDocTitle, Title);
  const std::string Memo = "memo words";
  Params.SetBlob(testing::kDocNotes, Bytes(Memo.begin(), Memo.end()));
  Params.SetBlob(testing::kDocPicture, Bytes(3000, 0x5A));
  Bytes Record(Cursor.RecordSize(), 0);
  Bytes Bookmark(Cursor.BookmarkSize(), 0);
  Integer Added = 0;
  Cursor.AddRecordBlock(Added, Params, Record.data(), Bookmark.data());
  ASSERT_EQ(Added, 1);
  ASSERT_EQ(Record[0], 0);
  // Reading by the cursor's record number relies on the add leaving the cursor on the new record.
  testing::TDocRecord Read = testing::ReadDoc(Cursor, Cursor.PhysicalRecordNumber());
  EXPECT_EQ(testing::ReadBlob(Cursor, Read, testing::kDocNotes), Memo);
  EXPECT_EQ(testing::ReadBlob(Cursor, Read, testing::kDocPicture), std::string(3000, 0x5A));

  // The update replaces the memo and empties the picture.
  Params.SetBlob(testing::kDocNotes, Bytes{'n', 'e', 'w'});
  Params.SetNull(testing::kDocPicture);
  Integer Updated = 0;
  // The update compares the record passed in with the stored one, and the add left its status and
  // error code at the start of Record. The freshly read image takes its place; the bookmark from
  // the add still applies.
  Record = Read;
  Cursor.UpdateRecordBlock(Updated, Params, Record.data(), Bookmark.data());
  ASSERT_EQ(Updated, 1);
  // A failed slot raises nothing, so its error code is printed to tell why the status is not 0.
  ASSERT_EQ(Record[0], 0) << GetInt32LE(Record.data() + 1);
  Read = testing::ReadDoc(Cursor, Cursor.PhysicalRecordNumber());
  EXPECT_EQ(testing::ReadBlob(Cursor, Read, testing::kDocNotes), "new");
  EXPECT_EQ(testing::ReadBlob(Cursor, Read, testing::kDocPicture), "");
  Integer Handle = 0;
  TDIRIDIHandleObject* Open = nullptr;
  // Writing blob parameters goes through the cursor's blob buffers, and neither the add nor the
  // update may leave one there.
  EXPECT_FALSE(Cursor.BlobBuffers()->NextObject(Handle, Open)) << "no blob is left open";
  delete &Cursor;
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// A parameter record as a server takes it from a request: blob address
// bytes ignored, each blob's bytes checked against its entry's length.
class BlockParamRecordTest : public ::testing::Test {
 protected:
  BlockParamRecordTest() : Cursor(testing::OpenDocs(Db.Database(), true)) {}
  // The destructor's body runs before the members are destroyed, so the cursor goes while its
  // database still exists.
  ~BlockParamRecordTest() override { delete &Cursor; }

  // The entries as values of a message, read back into a fresh record.
  void RoundTrip(const std::function<void(TDIRIDIOutgoingMessage&)>& PackValues, TDIRIDIBlockParamRecord& Into) {
    // No server is needed: the message is packed, its bytes are loaded into an incoming one, and
    // Unpack reads the entries from there. EndPack comes before Data and TotalSize are taken, so
    // that the message is complete.
    TDIRIDIOutgoingMessage Out;
    Out.BeginPack();
    PackValues(Out);
    Out.EndPack({});
    TDIRIDIIncomingMessage In;
    In.Load(Out.Data(), Out.TotalSize(), {});
    Into.Unpack(In);
  }

  TTestDatabase Db{true};
  TDIRIDICursor& Cursor;
};

TEST_F(BlockParamRecordTest, AddressBytesAreIgnoredAndBlobLengthsChecked) {
  // A leading 1 for a value that is present, then 9 in little endian order. The title below is all
  // zeros and so null.
  const Bytes Id = {1, 9, 0, 0, 0};
  const Bytes Title(1u + Cursor.FieldDefinition(testing::kDocTitle)->DataSize, 0);
  const auto Pack = [&](Integer NotesLength, Integer NotesBytes) {
    // Everything is captured by value, because the two lengths are gone once Pack has returned.
    return [=](TDIRIDIOutgoingMessage& M) {
      M.Pack(Id.data(), 5);
      M.Pack(Title.data(), static_cast<Integer>(Title.size()));
      // The address bytes are deliberately not zero, to show that none of them reaches the record.
      // The length goes over the four bytes after the leading 1: 3 becomes 3, 0, 0, 0.
      Bytes Notes = {1, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
      PutInt32LE(Notes.data() + 1, NotesLength);
      M.Pack(Notes.data(), BlobParamEntrySize);
      const Bytes Text(static_cast<std::size_t>(NotesBytes), 'n');
      M.Pack(Text.data(), NotesBytes);
      const Bytes Picture(BlobParamEntrySize, 0);
      M.Pack(Picture.data(), BlobParamEntrySize);
      // A blob that is absent still has a value for its bytes, of length 0, behind its entry.
      M.Pack(nullptr, 0);
    };
  };
  TDIRIDIBlockParamRecord Params(Cursor);
  RoundTrip(Pack(3, 3), Params);
  EXPECT_EQ(Params.BlobBytes(testing::kDocNotes), Bytes(3, 'n'));
  // The length 3 is kept, while the four address bytes sent as DE AD BE EF come out as zeros.
  EXPECT_EQ(Params.Entry(testing::kDocNotes), (Bytes{1, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(Params.IsPresent(testing::kDocPicture));
  EXPECT_EQ(GetInt32LE(Params.Value(testing::kDocID)), 9);

  // The entry's length must equal the bytes that follow: 4 bytes for a length of 3 are too many, 3
  // for a length of 5 too few, and -1 is refused even with none sent.
  for (const auto& [Length, Sent] : {std::pair{3, 4}, std::pair{-1, 0}, std::pair{5, 3}}) {
    SCOPED_TRACE(Length);
    // A new record for each case, so that what a refused message may have left in one cannot
    // affect the next.
    TDIRIDIBlockParamRecord Bad(Cursor);
    EXPECT_EQ(testing::RaisedBy([&] { RoundTrip(Pack(Length, Sent), Bad); }).Code, DIRIDI_UNCOMPRESS);
  }
  // An entry of the wrong width.
  TDIRIDIBlockParamRecord Short(Cursor);
  // The ID's entry is 5 bytes wide, so 4 are refused at the first value and the message needs no
  // others.
  EXPECT_EQ(testing::RaisedBy([&] { RoundTrip([&](TDIRIDIOutgoingMessage& M) { M.Pack(Id.data(), 4); }, Short); })
                .Code,
            DIRIDI_UNCOMPRESS);
}

}  // namespace
}  // namespace diridi
