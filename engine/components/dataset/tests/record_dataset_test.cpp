/*
 * Binds a record object to raw record images taken from an open table and checks what it shows and
 * when it writes. The same object can be read directly or through its dataset, which holds just
 * that one record. Writes count only between BeginEdit and EndEdit and land in the caller's
 * current buffer, while old values come from the second buffer. Binding again replaces the record
 * shown.
 */
#include "engine/components/dataset/record_dataset.h"

#include <gtest/gtest.h>

#include "engine/components/testing/dataset_test_support.h"
#include "engine/cursor/core/cursor.h"

namespace diridi {
namespace {

using testing::DataSetFixture;

class RecordDataSetTest : public DataSetFixture {};

TEST_F(RecordDataSetTest, ShowsOneRecordAndWritesOnlyWhileEditing) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Next();
  std::vector<Byte> Buffer(T.ActiveBuffer(), T.ActiveBuffer() + T.Handle()->RecordSize());
  std::vector<Byte> Old = Buffer;
  components::TDIRIDIRecord R;
  // R works on these buffers directly, so the vectors must stay alive and keep their size while it
  // is bound.
  R.Bind(T.Handle(), 2, false, Buffer.data(), Old.data());
  EXPECT_EQ(R.FieldCount(), 5);
  EXPECT_EQ(R.RecNo(), 2);
  EXPECT_EQ(R.FieldValues(u"Name").AsWideString(), u"Bread");
  EXPECT_EQ(R.RecordHash(), T.RecordHash());
  EXPECT_EQ(R.RecordID(), T.RecordID());
  TDIRIDIRecordDataSet& D = R.DataSet();
  EXPECT_EQ(D.RecordCount(), 1);
  D.First();
  D.Next();
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 2);

  // Outside an edit a write changes nothing.
  R.SetFieldValues(u"Name", Variant(u"Bagel"));
  EXPECT_EQ(R.FieldValues(u"Name").AsWideString(), u"Bread");
  R.BeginEdit();
  EXPECT_TRUE(R.IsEditing());
  R.SetFieldValues(u"Name", Variant(u"Bagel"));
  EXPECT_TRUE(R.Modified());
  R.EndEdit();
  EXPECT_FALSE(R.IsEditing());
  // The write went into the engine's buffer itself; the old buffer keeps the
  // old value.
  bool Blank = true;
  char Name[21] = {};
  T.Handle()->GetField(2, Buffer.data(), Name, Blank);
  EXPECT_STREQ(Name, "Bagel");
  EXPECT_EQ(R.FieldByName(u"Name")->OldValue().AsWideString(), u"Bread");

  // Bound again to another record.
  T.Next();
  std::vector<Byte> Third(T.ActiveBuffer(), T.ActiveBuffer() + T.Handle()->RecordSize());
  // One buffer serves as both current and old image, which is enough here because this record is
  // only read.
  R.Bind(T.Handle(), 3, false, Third.data(), Third.data());
  EXPECT_EQ(R.FieldValues(u"Name").AsWideString(), u"Cheese");
  TStringList Names;
  R.GetFieldNames(Names);
  EXPECT_EQ(Names.Count(), 5);
}

}  // namespace
}  // namespace diridi
