// Blob operations of a cursor on a table of a database: contents written
// back as chains through posting and read again, compressed and not, and
// errors that name the table.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi::testing {
namespace {

// Bytes of every value; text-indexed fields get text of a few words
// instead (Words), so that indexing stays cheap.
std::string Pattern(Integer Size, Integer Seed, bool Words = false) {
  // One round adds 14 characters, such as "lorem ipsum 3 ", until Size is reached, and the resize
  // cuts the surplus. Size 1 gives "l", and size 0 never enters the loop.
  if (Words) {
    std::string Text;
    while (static_cast<Integer>(Text.size()) < Size) Text += "lorem ipsum " + std::to_string(Seed % 7) + " ";
    Text.resize(static_cast<size_t>(Size));
    return Text;
  }
  std::string Bytes(static_cast<size_t>(Size), '\0');
  // Repeatable for a given size and seed, so that the expected contents can be built a second time
  // for the comparison.
  std::uint32_t State = static_cast<std::uint32_t>(Seed) * 2654435761u + 7;
  for (char& C : Bytes) {
    State = State * 1103515245u + 12345u;
    C = static_cast<char>(State >> 24);
  }
  return Bytes;
}

class CursorBlobTableTest : public ::testing::Test {
 protected:
  // Db has to stay ahead of Cursor: members are initialized in the order of declaration, and the
  // cursor is opened on Db's database.
  TTestDatabase Db{true};
  TDIRIDICursor& Cursor = OpenDocs(Db.Database(), true);
};

TEST_F(CursorBlobTableTest, ChainsOfEverySizeRoundTripThroughTheTable) {
  const Integer DataPart = Cursor.BlobBlockBufferSize();
  // The tests below use 494 as a literal to fill whole blocks, so a different data part has to
  // show up here first.
  ASSERT_EQ(DataPart, 494);
  for (Word FieldNum : {kDocNotes, kDocPicture}) {
    // The sizes stand for no data, a single byte, one block exactly full, one byte into a second
    // block, and a long chain: 1000000 / 494 makes 2025 blocks when uncompressed.
    for (Integer Size : {0, 1, DataPart, DataPart + 1, 1000000}) {
      SCOPED_TRACE(std::to_string(FieldNum) + ": " + std::to_string(Size) + " bytes");
      const std::string Bytes = Pattern(Size, Size + FieldNum, FieldNum == kDocNotes);
      TDocRecord Record = NewDoc(Cursor, "");
      WriteBlob(Cursor, Record, FieldNum, Bytes);
      const Integer Number = AppendDoc(Cursor, Record);
      TDocRecord Again = ReadDoc(Cursor, Number);
      EXPECT_EQ(ReadBlob(Cursor, Again, FieldNum), Bytes);
      EXPECT_EQ(Again, ReadDoc(Cursor, Number)) << "reading gives the record back as it came";
    }
  }
  // NumObjects still counts the handle places used before, while NextObject finds only blobs that
  // are open. Only the second check shows that nothing was left open.
  EXPECT_EQ(Cursor.BlobBuffers()->NumObjects() > 0, true);
  Integer Handle = 0;
  TDIRIDIHandleObject* Open = nullptr;
  EXPECT_FALSE(Cursor.BlobBuffers()->NextObject(Handle, Open)) << "every blob closed";
}

TEST_F(CursorBlobTableTest, RewritingAndTruncatingKeepTheChain) {
  TDocRecord Record = NewDoc(Cursor, "");
  // 3 * 494 = 1482 bytes fill three blocks to the last byte.
  WriteBlob(Cursor, Record, kDocNotes, Pattern(3 * 494, 1));
  const Integer Number = AppendDoc(Cursor, Record);
  const Integer Blocks = Cursor.PhysicalBlocksUsed();
  ASSERT_EQ(Blocks, 3);
  TDocRecord Old = ReadDoc(Cursor, Number);
  // Starting from a copy of Old carries the block number of the existing chain into the new image,
  // so the write-back has a chain to reuse.
  TDocRecord New = Old;
  WriteBlob(Cursor, New, kDocNotes, "");
  ModifyDoc(Cursor, New, Old);
  TDocRecord Stored = ReadDoc(Cursor, Number);
  // The emptied field keeps its block number: no contents does not mean no chain.
  EXPECT_EQ(GetBlobFieldValue(Stored.data(), *Cursor.FieldDefinition(kDocNotes)),
            GetBlobFieldValue(Old.data(), *Cursor.FieldDefinition(kDocNotes)));
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "");
  TDocRecord Again = Stored;
  // 988 bytes need two of the three blocks. The chain neither grows nor gives up the third.
  WriteBlob(Cursor, Again, kDocNotes, Pattern(2 * 494, 2));
  ModifyDoc(Cursor, Again, Stored);
  TDocRecord Last = ReadDoc(Cursor, Number);
  EXPECT_EQ(ReadBlob(Cursor, Last, kDocNotes), Pattern(2 * 494, 2));
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks) << "the old chain was rewritten in place";
}

TEST_F(CursorBlobTableTest, AChainIsReadAheadAsFarAsItStillNeeds) {
  // 20 * 494 = 9880 bytes make a chain of 20 full blocks.
  const std::string Bytes = Pattern(20 * 494, 3, true);
  TDocRecord Record = NewDoc(Cursor, "");
  WriteBlob(Cursor, Record, kDocNotes, Bytes);
  const Integer Number = AppendDoc(Cursor, Record);
  TDocRecord Stored = ReadDoc(Cursor, Number);
  TDIRIDITableManager& Table = *Cursor.TableManager();
  // Emptying the buffers makes the blob come from the file again; blocks still buffered would be
  // served without a counted read. The record was read beforehand, so only the chain is measured.
  Table.FlushBuffers(false, false, false, false, false);
  Table.FreeBuffers(false, false, false);
  const Integer Before = Table.BlobReads();
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), Bytes);
  // The first block alone, then the 19 the chain still needs in one read.
  EXPECT_EQ(Table.BlobReads() - Before, 2);
}

TEST_F(CursorBlobTableTest, ErrorsNameTheTable) {
  TDocRecord Record = NewDoc(Cursor, "");
  Integer Size = 0;
  // Notes was never opened in this record, so its field holds no handle to look up.
  const auto Raised = RaisedBy([&] { Cursor.GetBlobSize(kDocNotes, Record.data(), Size, false); });
  EXPECT_EQ(Raised.Code, DIRIDI_INVALIDBLOBHANDLE);
  EXPECT_EQ(Raised.TableName, "docs");
  // Both field numbers are refused with the same code, which therefore does not tell a caller why
  // the field cannot be opened.
  EXPECT_EQ(RaisedBy([&] { Cursor.OpenBlob(9, Record.data(), 1, false, false, Size, false); }).Code,
            DIRIDI_OUTOFRANGE);
  EXPECT_EQ(RaisedBy([&] { Cursor.OpenBlob(kDocTitle, Record.data(), 1, false, false, Size, false); }).Code,
            DIRIDI_OUTOFRANGE);
}

TEST_F(CursorBlobTableTest, ClosingTheCursorFreesItsBlobs) {
  TDocRecord Record = NewDoc(Cursor, "");
  Integer Size = 0;
  // The blob is left open on purpose: CloseCursor alone has to free it, with no FreeBlob from the
  // application.
  Cursor.OpenBlob(kDocNotes, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  Cursor.CloseCursor(false);
  Integer Handle = 0;
  TDIRIDIHandleObject* Open = nullptr;
  EXPECT_FALSE(Cursor.BlobBuffers()->NextObject(Handle, Open));
}

}  // namespace
}  // namespace diridi::testing
