// The lookup box: several columns, 20 rows shown, incremental matching of
// what is typed, the key of the chosen row.
#include "platform/ui/lookup_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "platform/ui/tests/ui_fixtures.h"

namespace diridi {
namespace {

class LookupBoxTest : public ::testing::Test {
 protected:
  LookupBoxTest() {
    FillProducts(Products);
    // The arguments after the dataset are the key field, which Value() returns, and the field that
    // is shown and typed against. The key is listed here as the second column.
    Box.SetLookup(&Products, u"Code", u"Description", {{u"Description", 20, u"Description", ""}, {u"Code", 6, u"Code", ""}});
    Box.show();
  }
  TMemoryDataSet Products;
  TLookupComboBox Box;
};

TEST_F(LookupBoxTest, ListsSeveralColumnsTwentyRowsAtATime) {
  EXPECT_EQ(Box.count(), 30);
  EXPECT_EQ(Box.maxVisibleItems(), 20);
  EXPECT_EQ(Box.GridModel().columnCount(), 2);
  EXPECT_FALSE(Box.ListView()->isColumnHidden(0));
  EXPECT_FALSE(Box.ListView()->isColumnHidden(1));
  // Filling the list chooses nothing: no current row and an empty key until someone types or
  // SetValue finds a row.
  EXPECT_EQ(Box.currentIndex(), -1);
  EXPECT_EQ(Box.Value(), u"");
}

TEST_F(LookupBoxTest, TypingMatchesIncrementally) {
  QSignalSpy Changed(&Box, &QComboBox::currentIndexChanged);
  int Changes = 0;
  Box.OnChange = [&] { ++Changes; };
  Box.lineEdit()->setFocus();
  // "ch" fits Cheddar first, in row order. The completed rest, "eddar", is left selected so that
  // the next key replaces it.
  QTest::keyClicks(Box.lineEdit(), "ch");
  EXPECT_EQ(Box.DisplayText(), u"Cheddar");
  EXPECT_EQ(Box.Value(), u"P101");
  EXPECT_EQ(Box.lineEdit()->selectedText(), QStringLiteral("eddar"));
  // "che" still fits Cheddar; "chee" no longer does, so the choice moves on to Cheese Pizza. With
  // "chees" typed, "e Pizza" remains selected.
  QTest::keyClicks(Box.lineEdit(), "ees");
  EXPECT_EQ(Box.DisplayText(), u"Cheese Pizza");
  EXPECT_EQ(Box.Value(), u"P102");
  EXPECT_EQ(Box.lineEdit()->text(), QStringLiteral("Cheese Pizza"));
  EXPECT_EQ(Box.lineEdit()->selectedText(), QStringLiteral("e Pizza"));
  EXPECT_GE(Changed.count(), 2);
  // OnChange runs once for each change of the current index, not once per key.
  EXPECT_EQ(Changes, static_cast<int>(Changed.count()));
  QTest::keyClicks(Box.lineEdit(), "x");  // nothing begins so: the row stays
  EXPECT_EQ(Box.Value(), u"P102");
}

TEST_F(LookupBoxTest, SetValueChoosesTheRowOfAKey) {
  // Row 28 has the code 100 + 28 and the name at 28 % 5 = 3, hence "Cola 28".
  EXPECT_TRUE(Box.SetValue(u"P128"));
  EXPECT_EQ(Box.DisplayText(), u"Cola 28");
  // An unknown key clears the earlier choice; P128 does not stay chosen.
  EXPECT_FALSE(Box.SetValue(u"P999"));
  EXPECT_EQ(Box.currentIndex(), -1);
  // The list follows the dataset.
  Products.Append();
  Products.FieldByName(u"Code")->SetAsString(u"P999");
  Products.FieldByName(u"Description")->SetAsString(u"Zucchini");
  Products.Post();
  EXPECT_TRUE(Box.SetValue(u"P999"));
}

TEST(LookupBoxKeyTest, KeyFieldOutsideTheListStaysHidden) {
  TMemoryDataSet Products;
  FillProducts(Products, 3);
  TLookupComboBox Box;
  Box.SetLookup(&Products, u"Code", u"Description", {{u"Description", 20, u"Description", ""}});
  ASSERT_EQ(Box.GridModel().columnCount(), 2);
  // The key field is added behind the listed columns and hidden, so that a row can still be found
  // by its key.
  EXPECT_TRUE(Box.ListView()->isColumnHidden(1));
  EXPECT_TRUE(Box.SetValue(u"P102"));
  EXPECT_EQ(Box.DisplayText(), u"Cheese Pizza");
}

}  // namespace
}  // namespace diridi
