// The grid model and grid over a dataset: columns and titles, display
// texts, following the dataset's changes (QSignalSpy), selection of several
// rows, title clicks and the saved layout.
#include "platform/ui/data_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/testing/scratch.h"
#include "platform/ui/tests/ui_fixtures.h"

namespace diridi {
namespace {

// Each line is field name, width and title, parted by tabs. A "~" in the title becomes a line
// break in the header, so the first line shows "Batch" above "Number". "Sent" has no title and
// falls back to its field name.
const std::vector<WideString> kBatchColumns = {u"Number\t8\tBatch~Number", u"Business Day From\t14\tBusiness~Day From",
                                               u"Status\t13\tStatus", u"Sent\t5", u"Amount\t10\tAmount"};

class GridModelTest : public ::testing::Test {
 protected:
  GridModelTest() {
    FillBatches(Batches);
    Grid.resize(600, 200);
    Grid.SetDataSet(&Batches);
    Grid.SetColumns(GridColumnsFromLines(kBatchColumns));
  }
  // Declared before Grid on purpose: members are destroyed in reverse order, so the dataset is
  // still there while the grid that points to it goes away.
  TMemoryDataSet Batches;
  TDataGrid Grid;
  TDataSetGridModel& Model() { return Grid.GridModel(); }
};

TEST_F(GridModelTest, ColumnsTitlesAndDisplayTexts) {
  ASSERT_EQ(Model().columnCount(), 5);
  ASSERT_EQ(Model().rowCount(), 3);
  EXPECT_EQ(Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Batch\nNumber"));
  EXPECT_EQ(Model().headerData(3, Qt::Horizontal).toString(), QStringLiteral("Sent"));
  EXPECT_EQ(Model().Text(0, 0), QStringLiteral("1"));
  // The expected text is built from the same regional short date format, so the check holds
  // whatever that format is.
  EXPECT_EQ(Model().Text(1, 1).toStdString(), FormatDateTime(RegionalSettings().Formats.ShortDateFormat, 45001));
  EXPECT_EQ(Model().Text(0, 3), QStringLiteral("Yes"));
  // A false boolean shows as an empty cell, not as "No"; batch 1, which was sent, shows "Yes".
  EXPECT_EQ(Model().Text(1, 3), QString());
  EXPECT_EQ(Model().Text(2, 4), QStringLiteral("1234.25"));
  EXPECT_EQ(Model().data(Model().index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
  EXPECT_EQ(Model().data(Model().index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignRight | Qt::AlignVCenter);
  // Writing the columns back spells out the title that was defaulted: "Sent\t5" returns as
  // "Sent\t5\tSent".
  EXPECT_EQ(GridColumnLines(Model().Columns())[3], u"Sent\t5\tSent");

  std::vector<TGridColumn> Formatted = GridColumnsFromLines(kBatchColumns);
  // A column's own format takes the place of the default text: day 45000 becomes 2023-03-15, and
  // the amount 3 becomes 3.00.
  Formatted[1].DisplayFormat = "yyyy-mm-dd";
  Formatted[4].DisplayFormat = "#0.00;-#0.00";
  Grid.SetColumns(Formatted);
  EXPECT_EQ(Model().Text(0, 1), QStringLiteral("2023-03-15"));
  EXPECT_EQ(Model().Text(1, 4), QStringLiteral("3.00"));
}

TEST_F(GridModelTest, FollowsTheDatasetsChanges) {
  QSignalSpy Reset(&Model(), &QAbstractItemModel::modelReset);
  Batches.Last();
  EXPECT_EQ(Reset.count(), 0);  // a scroll is no reset
  // The grid's current row follows the dataset's cursor, here to the last of three rows.
  EXPECT_EQ(Grid.currentIndex().row(), 2);
  Batches.Append();
  Batches.FieldByName(u"Number")->SetAsInteger(4);
  Batches.Post();
  // Only a lower bound, since Append and Post may each cause a reset.
  EXPECT_GE(Reset.count(), 1);
  EXPECT_EQ(Model().rowCount(), 4);
  EXPECT_EQ(Grid.currentIndex().row(), 3);
  // Taken after the append, so that the next check counts only the resets caused by the edit.
  const int Before = static_cast<int>(Reset.count());
  Batches.Edit();
  Batches.FieldByName(u"Status")->SetAsString(u"Sent");
  Batches.Post();
  EXPECT_GT(Reset.count(), Before);
  EXPECT_EQ(Model().Text(3, 2), QStringLiteral("Sent"));
  // Deletes the row appended above, which is still the current one, so four rows become three.
  Batches.Delete();
  EXPECT_EQ(Model().rowCount(), 3);
  Batches.Close();
  EXPECT_EQ(Model().rowCount(), 0);
  Batches.Open();
  EXPECT_EQ(Model().rowCount(), 0);  // a memory table opens empty
}

TEST_F(GridModelTest, ClickingRowsMovesTheDatasetAndSelectsSeveral) {
  Grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Grid));
  // The rectangle is looked up at each click and is in viewport coordinates, so the event has to
  // go to the viewport and not to the grid itself.
  auto ClickRow = [&](int Row, Qt::KeyboardModifiers Keys) {
    const QRect R = Grid.visualRect(Model().index(Row, 2));
    QTest::mouseClick(Grid.viewport(), Qt::LeftButton, Keys, R.center());
  };
  ClickRow(2, Qt::NoModifier);
  EXPECT_EQ(Batches.FieldByName(u"Number")->AsInteger(), 3);
  // Ctrl adds row 0 to the selection and also makes it the dataset's current record.
  ClickRow(0, Qt::ControlModifier);
  EXPECT_EQ(Batches.FieldByName(u"Number")->AsInteger(), 1);
  const std::vector<TBookmark> Selected = Grid.SelectedBookmarks();
  ASSERT_EQ(Selected.size(), 2u);
  std::vector<Integer> Numbers;
  for (const TBookmark& B : Selected) {
    // Moves the dataset's cursor, which is harmless to the loop because Selected is a separate
    // list.
    Batches.GotoBookmark(B);
    Numbers.push_back(Batches.FieldByName(u"Number")->AsInteger());
  }
  // The numbers come in the order of the clicks, row 2 and then row 0, not in the order of the
  // rows.
  EXPECT_EQ(Numbers, (std::vector<Integer>{3, 1}));
  ClickRow(1, Qt::NoModifier);  // a plain click selects its row alone
  EXPECT_EQ(Grid.SelectedBookmarks().size(), 1u);
  EXPECT_EQ(Batches.FieldByName(u"Number")->AsInteger(), 2);
}

TEST_F(GridModelTest, TitleClicksAskForSortingAndShowTheMarker) {
  Grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Grid));
  WideString Asked;
  Grid.OnTitleClick = [&](const WideString& Field) { Asked = Field; };
  QHeaderView* Header = Grid.horizontalHeader();
  QTest::mouseClick(Header->viewport(), Qt::LeftButton, {},
                    QPoint(Header->sectionViewportPosition(2) + 5, Header->height() / 2));
  EXPECT_EQ(Asked, u"Status");
  QSignalSpy Titles(&Model(), &QAbstractItemModel::headerDataChanged);
  Grid.SetSortMarker(u"Status", false);
  EXPECT_EQ(Titles.count(), 1);
  EXPECT_TRUE(Header->isSortIndicatorShown());
  EXPECT_EQ(Header->sortIndicatorSection(), 2);
  EXPECT_EQ(Header->sortIndicatorOrder(), Qt::DescendingOrder);
  // A field that is no column takes the marker away instead of leaving it on the old column.
  Grid.SetSortMarker(u"Nothing", true);
  EXPECT_FALSE(Header->isSortIndicatorShown());
}

TEST_F(GridModelTest, RowColoursAndTheSavedLayout) {
  Model().RowColour = [](TDataSet* D) -> std::optional<QColor> {
    if (D->FieldByName(u"Status")->AsString() == u"Void") return QColor(0xDF, 0xDF, 0xDF);
    return std::nullopt;
  };
  Model().Refresh();
  // Row 2 is the "Void" batch. Row 1 is "Cancelled", for which the callback returns nullopt, and
  // the model then gives no background at all.
  EXPECT_EQ(Model().data(Model().index(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(0xDF, 0xDF, 0xDF));
  EXPECT_FALSE(Model().data(Model().index(1, 0), Qt::BackgroundRole).isValid());

  // Lives to the end of the test, so the layout is saved and loaded under the same scratch home.
  TScratchHome Scratch;
  const AnsiString Path = "\\Software\\Pellmore\\ListWindows\\Batches";
  Grid.setColumnWidth(2, Grid.columnWidth(2) * 2);
  const Integer Wider = Grid.CurrentColumns()[2].Width;
  // Status was 13 wide, so doubling its pixels gives about 26; the bound of 20 leaves room for
  // rounding between pixels and column widths.
  EXPECT_GT(Wider, 20);
  Grid.SaveLayout(Path);
  TDataGrid Again;
  Again.SetDataSet(&Batches);
  // This grid was never given columns, so the five checked below come from the saved layout alone.
  ASSERT_TRUE(Again.LoadLayout(Path));
  EXPECT_EQ(Again.GridModel().Columns().size(), 5u);
  EXPECT_EQ(Again.GridModel().Columns()[2].Width, Wider);
  EXPECT_EQ(Again.GridModel().Columns()[0].Title, u"Batch~Number");
  EXPECT_FALSE(Again.LoadLayout(Path + "\\Missing"));
}

TEST(GridColumnLinesTest, ReadsTheFormsColumnLists) {
  // Four lines give three columns because the empty one is skipped. A missing width and one that
  // is no number ("x") both become 10.
  const std::vector<TGridColumn> C = GridColumnsFromLines({u"Code", u"Name\tx\tTitle", u"", u"Last Sent\t18\tLast~Transmitted"});
  ASSERT_EQ(C.size(), 3u);
  EXPECT_EQ(C[0].Width, 10);
  EXPECT_EQ(C[0].Title, u"Code");
  EXPECT_EQ(C[1].Width, 10);
  EXPECT_EQ(C[1].Title, u"Title");
  EXPECT_EQ(C[2].Width, 18);
  EXPECT_EQ(C[2].Title, u"Last~Transmitted");
}

}  // namespace
}  // namespace diridi
