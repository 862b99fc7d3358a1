// The in-memory dataset: rows in the order they are added, texts cut to the
// field size, sorting by fields, bookmarks across a sort, locate, editing.
#include "platform/dataset/memory_dataset.h"

#include <gtest/gtest.h>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {
namespace {

// The financial-results table of the data transfer.
void DefineFinancialResults(TMemoryDataSet& D) {
  // Size matters for the two texts, 15 and 20 characters; the date and currency fields pass 0.
  auto Add = [&D](const char16_t* Name, TFieldType Type, Integer Size) {
    TFieldDef* Def = D.FieldDefs().AddFieldDef();
    Def->SetName(Name);
    Def->SetDataType(Type);
    Def->SetSize(Size);
  };
  Add(u"Business Day", ftDate, 0);
  Add(u"Type", ftString, 15);
  Add(u"Product Category", ftString, 20);
  Add(u"Gross Amount", ftCurrency, 0);
}

// Needs D open. A null Category leaves that field unset, so it stays null, while an empty text is
// assigned as such.
void AppendRow(TMemoryDataSet& D, TDateTime Day, const char16_t* Type, const char16_t* Category, double Gross) {
  D.Append();
  D.FieldByName(u"Business Day")->SetAsDateTime(Day);
  D.FieldByName(u"Type")->SetAsString(Type);
  if (Category != nullptr) D.FieldByName(u"Product Category")->SetAsString(Category);
  D.FieldByName(u"Gross Amount")->SetAsFloat(Gross);
  D.Post();
}

// Walks the whole dataset and leaves it on the last row, so a test must move again before it
// checks a position. Null fields come out as empty text.
std::vector<WideString> Column(TMemoryDataSet& D, const char16_t* Name) {
  std::vector<WideString> Values;
  for (D.First(); !D.Eof(); D.Next()) Values.push_back(D.FieldByName(Name)->AsString());
  return Values;
}

class MemoryDataSetTest : public ::testing::Test {
 protected:
  // The rows cover the awkward cases: two rows for each day to show ties, one null and one empty
  // category, and a type of 24 characters for a field of 15.
  MemoryDataSetTest() {
    DefineFinancialResults(D);
    D.Open();
    AppendRow(D, 45001, u"Sales", u"pizza", 10);
    AppendRow(D, 45000, u"Tax", nullptr, 2.5);
    AppendRow(D, 45000, u"Sales", u"Drinks", 4);
    AppendRow(D, 45001, u"Delivery Charge and more", u"", 3);
  }
  TMemoryDataSet D;
};

TEST_F(MemoryDataSetTest, RowsStayInTheOrderTheyWereAdded) {
  EXPECT_EQ(D.RecordCount(), 4);
  EXPECT_EQ(Column(D, u"Type"), (std::vector<WideString>{u"Sales", u"Tax", u"Sales", u"Delivery Charge"}));
  D.Last();
  EXPECT_EQ(D.RecNo(), 4);
  EXPECT_EQ(D.FieldByName(u"Type")->AsString(), u"Delivery Charge");  // cut to 15
  EXPECT_DOUBLE_EQ(D.FieldByName(u"Gross Amount")->AsFloat(), 3);
  D.First();
  D.Next();
  EXPECT_TRUE(D.FieldByName(u"Product Category")->IsNull());
}

TEST_F(MemoryDataSetTest, SortsByFieldsStablyAndKeepsBookmarks) {
  D.First();
  const TBookmark Pizza = D.GetBookmark();
  // Rows of equal days keep the order they were added in: Tax before Sales for 45000, then Sales
  // before Delivery Charge for 45001.
  D.SortOn(u"Business Day");
  EXPECT_EQ(Column(D, u"Type"), (std::vector<WideString>{u"Tax", u"Sales", u"Sales", u"Delivery Charge"}));
  D.SortOn(u"Business Day;Product Category", false, true);
  // The second field decides only within a day, and a null or empty category comes before any
  // text.
  EXPECT_EQ(Column(D, u"Product Category"), (std::vector<WideString>{u"", u"Drinks", u"", u"pizza"}));
  D.SortOn(u"Product Category", true);  // bytes: lower case after upper case
  EXPECT_EQ(Column(D, u"Product Category"), (std::vector<WideString>{u"pizza", u"Drinks", u"", u""}));
  // The bookmark was taken before three sorts and still finds the pizza row, now the first, so it
  // follows the row and not its position.
  D.GotoBookmark(Pizza);
  EXPECT_EQ(D.FieldByName(u"Product Category")->AsString(), u"pizza");
  EXPECT_EQ(D.RecNo(), 1);
  EXPECT_THROW(D.SortOn(u"No Such Field"), EDIRIDIError);
}

TEST_F(MemoryDataSetTest, LocatesEditsDeletesAndEmpties) {
  // "DRI" finds "Drinks" in the third row only because case is ignored and a partial key is
  // enough; without these options the same search fails.
  ASSERT_TRUE(D.Locate(u"Product Category", Variant(u"DRI"), {loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(D.RecNo(), 3);
  EXPECT_FALSE(D.Locate(u"Product Category", Variant(u"DRI"), {}));
  // A search over two fields takes an array with one value for each, in the order of the names.
  ASSERT_TRUE(D.Locate(u"Business Day;Type", Variant::FromArray({Variant::FromDate(45000), Variant(u"Tax")}), {}));
  D.Edit();
  D.FieldByName(u"Gross Amount")->SetAsFloat(7);
  // Until the post, OldValue still gives the 2.5 from before the edit.
  EXPECT_DOUBLE_EQ(D.FieldByName(u"Gross Amount")->OldValue().AsDouble(), 2.5);
  D.Post();
  EXPECT_DOUBLE_EQ(D.FieldByName(u"Gross Amount")->AsFloat(), 7);
  D.Delete();
  EXPECT_EQ(D.RecordCount(), 3);
  EXPECT_EQ(Column(D, u"Type"), (std::vector<WideString>{u"Sales", u"Sales", u"Delivery Charge"}));
  D.First();
  D.Next();
  // The second row is now the Drinks sale, and the new row goes in front of it rather than to the
  // end.
  D.Insert();
  D.FieldByName(u"Type")->SetAsString(u"Tips");
  D.Post();
  EXPECT_EQ(Column(D, u"Type"), (std::vector<WideString>{u"Sales", u"Tips", u"Sales", u"Delivery Charge"}));
  D.EmptyTable();
  EXPECT_TRUE(D.IsEmpty());
  // Emptying keeps the dataset open and its fields usable, so a row can be added at once.
  AppendRow(D, 45002, u"Sales", u"x", 1);
  EXPECT_EQ(D.RecordCount(), 1);
}

// The type is refused on opening, not when the definition is added, and the dataset is left
// closed.
TEST(MemoryDataSetStructureTest, RefusesTypesItCannotHold) {
  TMemoryDataSet D;
  TFieldDef* Memo = D.FieldDefs().AddFieldDef();
  Memo->SetName(u"Notes");
  Memo->SetDataType(ftMemo);
  try {
    D.Open();
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Field type Memo is not supported by a memory dataset");
  }
  EXPECT_FALSE(D.Active());
}

}  // namespace
}  // namespace diridi
