// Field mappings: visible fields checked as table creation checks them,
// computed fields placed after the physical record.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TNewTable;
using testing::TTestDatabase;

// Replaces the fields of an open cursor through SetFieldMapping and checks the layout that
// results. An accepted mapping becomes the new field list and may lengthen the record, while a
// refused one raises and leaves the old list in place. The cursor has to be open first, because
// the mappings are built from copies of its own definitions.
TEST(CursorFieldMappingTest, ComputedFieldsGoAfterTheRecordAndStoredOnesKeepTheirPlace) {
  TTestDatabase Db(true);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  Cursor.OpenCursor(false, false);
  // Read before the mapping, since RecordSize counts the computed field afterwards.
  const Word Physical = Cursor.RecordSize();
  std::vector<TDIRIDIFieldDefinition> Mapping{*Cursor.FieldDefinition(2)};
  TDIRIDIFieldDefinition Computed = TNewTable::NewField(3, "Total", DIRIDI_INTEGER, 0, 0);
  Computed.ExpressionField = true;
  Mapping.push_back(Computed);
  Cursor.SetFieldMapping(Mapping);
  EXPECT_EQ(Cursor.FieldCount(), 2);
  EXPECT_TRUE(Cursor.HasExpressionFields());
  EXPECT_EQ(Cursor.FieldDefinition(1)->Offset, Mapping[0].Offset);
  EXPECT_EQ(Cursor.FieldDefinition(2)->Offset, Physical);
  EXPECT_EQ(Cursor.FieldDefinition(2)->DataSize, 4);
  // The computed Integer adds 5 bytes: its 4 bytes of data and one more.
  EXPECT_EQ(Cursor.RecordSize(), Physical + 5);
}

TEST(CursorFieldMappingTest, AMappingIsCheckedLikeANewTable) {
  TTestDatabase Db(true);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  Cursor.OpenCursor(false, false);
  std::vector<TDIRIDIFieldDefinition> Twice{*Cursor.FieldDefinition(1), *Cursor.FieldDefinition(1)};
  // Differing field numbers leave the repeated name as the only clash.
  Twice[1].FieldNum = 7;
  const auto Raised = RaisedBy([&] { Cursor.SetFieldMapping(Twice); });
  EXPECT_EQ(Raised.Code, DIRIDI_INVALIDFIELDNAME);
  EXPECT_EQ(Raised.TableName, "orders");
  // The cursor's fields are as they were.
  EXPECT_EQ(Cursor.FieldCount(), 2);
  EXPECT_EQ(Cursor.FieldDefinition(2)->FieldName, "Name");
}

}  // namespace
}  // namespace diridi
