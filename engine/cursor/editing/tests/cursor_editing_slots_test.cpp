// A record slot freed by a delete or by an index build that drops a
// duplicate: the record's words leave the full-text index, its blobs are
// emptied, and the next record in the slot takes over the emptied chains,
// so that the blob file does not grow and nothing of the old record shows.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/editing/tests/editing_test_support.h"

namespace diridi {
namespace {

using testing::HasTextKey;
using testing::kDocNotes;
using testing::kDocPicture;
using testing::kDocTitle;
using testing::NewDoc;
using testing::ReadBlob;
using testing::ReadDoc;
using testing::TDocRecord;
using testing::TTestDatabase;
using testing::WriteBlob;

class CursorEditingSlotsTest : public ::testing::Test {
 protected:
  CursorEditingSlotsTest() : Db(false) {
    testing::CreateTestTable(Db.Database(), "docs", testing::DocsTable());
    Cursor.OpenCursor(false, false);
  }

  Integer Append(const std::string& Title, const std::string& Notes, const std::string& Picture) {
    TDocRecord Doc = NewDoc(Cursor, Title);
    if (!Notes.empty()) WriteBlob(Cursor, Doc, kDocNotes, Notes);
    if (!Picture.empty()) WriteBlob(Cursor, Doc, kDocPicture, Picture);
    Cursor.AppendRecord(Doc.data(), false, true, false, false, false);
    return Cursor.PhysicalRecordNumber();
  }
  Integer IDOf(Integer Number) { return TDIRIDICursor::GetRecordID(ReadDoc(Cursor, Number).data()); }
  std::string Blob(Integer Number, Word FieldNum) {
    TDocRecord Stored = ReadDoc(Cursor, Number);
    return ReadBlob(Cursor, Stored, FieldNum);
  }
  void Delete(Integer Number) {
    Cursor.SetCurrentRecord(Number);
    TDocRecord Copy(Cursor.CurrentRecord()->Buffer(), Cursor.CurrentRecord()->Buffer() + Cursor.RecordSize());
    Cursor.DeleteRecord(Copy.data(), false);
  }

  TTestDatabase Db;
  // Exclusive: indexes are added through it.
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "docs", true);
};

// A picture of many blocks, incompressible enough to stay many blocks.
std::string Picture(std::size_t Size, unsigned Seed) {
  std::string Bytes(Size, '\0');
  for (std::size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Bytes[I] = static_cast<char>(Seed >> 16);
  }
  return Bytes;
}

TEST_F(CursorEditingSlotsTest, ARecordInAFreedSlotTakesOverItsEmptiedChains) {
  const Integer Kept = Append("kept", "kept notes", Picture(1500, 1));
  const Integer N = Append("gone", "old notes words", Picture(6000, 2));
  const Integer Blocks = Cursor.PhysicalBlocksUsed();
  Delete(N);
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks);

  // Without blobs of its own the new record shows empty ones.
  EXPECT_EQ(Append("plain", "", ""), N);
  EXPECT_EQ(Blob(N, kDocNotes), "");
  EXPECT_EQ(Blob(N, kDocPicture).size(), 0u);
  // Writing them reuses the chains it took over.
  testing::BeginEdit(Cursor, N, true);
  TDocRecord Changed = ReadDoc(Cursor, N);
  WriteBlob(Cursor, Changed, kDocNotes, "new notes");
  WriteBlob(Cursor, Changed, kDocPicture, Picture(5000, 3));
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  EXPECT_TRUE(Blob(N, kDocPicture) == Picture(5000, 3));
  EXPECT_EQ(Blob(N, kDocNotes), "new notes");
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks);

  // A new record with its blobs written at once reuses them too.
  Delete(N);
  EXPECT_EQ(Append("again", "again notes", Picture(6000, 4)), N);
  EXPECT_TRUE(Blob(N, kDocPicture) == Picture(6000, 4));
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks);
  EXPECT_TRUE(Blob(Kept, kDocPicture) == Picture(1500, 1));
  EXPECT_EQ(Blob(Kept, kDocNotes), "kept notes");
}

TEST_F(CursorEditingSlotsTest, ARecordDroppedByAnIndexBuildTakesItsWordsAndBlobsAlong) {
  const Integer First = Append("same", "first memo", Picture(700, 5));
  const Integer Second = Append("same", "secret words", Picture(6000, 6));
  const Integer SecondID = IDOf(Second);
  const Integer Blocks = Cursor.PhysicalBlocksUsed();
  ASSERT_TRUE(HasTextKey(Cursor, kDocNotes, "SECRET", SecondID, Second));

  TDIRIDIIndexDefinition ByTitle;
  ByTitle.IndexName = "ByTitle";
  ByTitle.KeyFields[0] = kDocTitle;
  ByTitle.KeyUnique = true;
  Cursor.AddSecondaryIndex(ByTitle, true, false, false);
  EXPECT_EQ(Cursor.TotalRecordCount(), 1);
  EXPECT_FALSE(HasTextKey(Cursor, kDocNotes, "SECRET", SecondID, Second));
  EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, "SAME", SecondID, Second));
  EXPECT_TRUE(HasTextKey(Cursor, kDocNotes, "FIRST", IDOf(First), First));
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks);

  // The slot's chains were emptied: its next record shows none of the
  // dropped record's bytes and writes into the same blocks.
  EXPECT_EQ(Append("other", "", ""), Second);
  EXPECT_EQ(Blob(Second, kDocPicture).size(), 0u);
  EXPECT_EQ(Blob(Second, kDocNotes), "");
  EXPECT_TRUE(Blob(First, kDocPicture) == Picture(700, 5));
  EXPECT_EQ(Cursor.PhysicalBlocksUsed(), Blocks);
}

}  // namespace
}  // namespace diridi
