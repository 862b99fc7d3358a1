// Table properties through a cursor: the version texts of every file
// version, and the headers and counters of an open table.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/properties/older_data_header.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;

// The 127 bytes of an older header: only its version and description set.
std::string OlderHeaderOfVersion(Byte Version) {
  // Every byte not set below stays zero.
  std::string Bytes(OlderDataHeaderSize, '\0');
  Bytes[8] = static_cast<char>(Version);
  // The description is a length byte followed by its characters, so 3 stands before "old".
  Bytes[OlderDescriptionOffset] = 3;
  Bytes.replace(OlderDescriptionOffset + 1, 3, "old");
  return Bytes + std::string(64, '\0');
}

TEST(CursorPropertiesTest, VersionTextsOfClosedTablesOfEveryVersion) {
  TTestDatabase Db(true);
  const struct {
    Byte Version;
    const char* Text;
  } Cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"}, {5, "3.00"}};
  // One cursor, not opened during the loop, serves all cases while the file is rewritten beneath
  // it, so each answer has to come from the bytes now in the file and not from the case before.
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "old");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Db.WriteFileBytes("old.dat", OlderHeaderOfVersion(Case.Version));
    EXPECT_EQ(Cursor.VersionNum(), Case.Text);
    EXPECT_EQ(Cursor.Description(), "old");
    EXPECT_EQ(Cursor.IndexPageSize(), 4096);
  }
  // Version 7 lies beyond the table above, so asking for its text raises, and the error names the
  // table.
  Db.WriteFileBytes("old.dat", OlderHeaderOfVersion(7));
  const auto Raised = RaisedBy([&] { Cursor.VersionNum(); });
  EXPECT_EQ(Raised.Code, DIRIDI_BADSIGNATURE);
  EXPECT_EQ(Raised.TableName, "old");

  CreateTestTable(Db.Database(), "current");
  Cursor.SetTableName("current");
  EXPECT_EQ(Cursor.VersionNum(), "4.00");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.VersionNum(), "4.00");
}

TEST(CursorPropertiesTest, CountersAndHeadersOfAnOpenTable) {
  TTestDatabase Db(false);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  // The cursor is still closed here: the -5 put in beforehand has to survive, which shows that the
  // call leaves the caller's header alone, and the table size is 0 instead of an error.
  TDIRIDIIndexHeader Untouched;
  Untouched.UpdateStamp = -5;
  Cursor.GetIndexHeader(Untouched);
  EXPECT_EQ(Untouched.UpdateStamp, -5);
  EXPECT_EQ(Cursor.TableSize(), 0);

  Cursor.OpenCursor(false, false);
  AppendRecord(*Cursor.TableManager(), 1);
  EXPECT_EQ(Cursor.LastRecordID(), 1);
  EXPECT_EQ(Cursor.NextRecordID(), 2);
  // 2147483647 is the largest signed 32-bit value; the next ID starts over at 1 instead of
  // overflowing to a negative number.
  Cursor.SetLastRecordID(2147483647);
  EXPECT_EQ(Cursor.NextRecordID(), 1);
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), 1);
  EXPECT_EQ(Cursor.TableSize(), Cursor.DataFileSize() + Cursor.IndexFileSize());
  EXPECT_GT(Cursor.DataFileSize(), 0);
  TDIRIDIDataHeader Header;
  // Filled beforehand so that the empty result proves the call overwrote it.
  AnsiString Password = "stale";
  Cursor.GetDataHeader(Header, Password);
  EXPECT_EQ(Header.RecordCount, 1);
  EXPECT_EQ(Password, "");
  TDIRIDIIndexHeader Index;
  Cursor.GetIndexHeader(Index);
  EXPECT_EQ(Index.VersionNum, Cursor.TableManager()->IndexFile().Header().VersionNum);
}

}  // namespace
}  // namespace diridi
