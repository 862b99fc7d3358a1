// What a person sees: the grid, the lookup box's open list and a message
// box drawn offscreen. With PELLMORE_SCREENSHOT_DIR set the pictures are
// written there as PNG files to look at.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/data_grid.h"
#include "platform/ui/lookup_box.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/tests/ui_fixtures.h"

namespace diridi {
namespace {

// Keeps a picture: non-empty, and written when a folder is named.
void Keep(const QPixmap& Picture, const char* Name) {
  // These are EXPECT checks, so a bad picture is reported under its name and the remaining ones
  // are still drawn.
  EXPECT_FALSE(Picture.isNull()) << Name;
  EXPECT_GT(Picture.width(), 50) << Name;
  const QByteArray Dir = qgetenv("PELLMORE_SCREENSHOT_DIR");
  if (!Dir.isEmpty()) {
    // Saving does not create the folder; if the variable names one that does not exist, the check
    // fails.
    EXPECT_TRUE(Picture.save(QString::fromUtf8(Dir) + "/" + Name + ".png")) << Name;
  }
}

TEST(ScreenshotTest, GridLookupListAndMessageBox) {
  // The datasets stand before the widgets that show them and therefore outlive them.
  TMemoryDataSet Batches;
  FillBatches(Batches);
  TDataGrid Grid;
  Grid.SetDataSet(&Batches);
  std::vector<TGridColumn> Columns = GridColumnsFromLines(
      {u"Number\t8\tBatch~Number", u"Business Day From\t14\tBusiness~Day From", u"Status\t13\tStatus", u"Sent\t6\tSent",
       u"Amount\t10\tAmount"});
  Columns[4].DisplayFormat = "#0.00;-#0.00";
  Grid.SetColumns(Columns);
  Grid.SetSortMarker(u"Business Day From", false);
  // Greys batch 3, the only one with the status "Void"; the other rows keep their normal
  // background.
  Grid.GridModel().RowColour = [](TDataSet* D) -> std::optional<QColor> {
    if (D->FieldByName(u"Status")->AsString() == u"Void") return QColor(0xDF, 0xDF, 0xDF);
    return std::nullopt;
  };
  Grid.GridModel().Refresh();
  Grid.resize(560, 180);
  Grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Grid));
  Batches.First();
  // Puts the current row on batch 2, so the picture shows the current row apart from the grey one
  // below it.
  Batches.Next();
  Keep(Grid.grab(), "grid");

  TMemoryDataSet Products;
  FillProducts(Products);
  QWidget Form;
  auto* Layout = new QVBoxLayout(&Form);
  // The form owns the box and the layout as their parent and deletes them, so neither is deleted
  // here.
  auto* Box = new TLookupComboBox(&Form);
  Layout->addWidget(Box);
  Box->SetLookup(&Products, u"Code", u"Description", {{u"Description", 20, u"Description", ""}, {u"Code", 6, u"Code", ""}});
  Form.resize(300, 60);
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  Box->lineEdit()->setFocus();
  // Leaves Cheddar completed in the box with "ddar" selected, which the picture should show.
  QTest::keyClicks(Box->lineEdit(), "che");
  Keep(Form.grab(), "lookup_box");
  Box->showPopup();
  // The open list is a window of its own. It has to be waited for and grabbed separately, as a
  // grab of Form would not include it.
  QWidget* Popup = Box->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Popup));
  Keep(Popup->grab(), "lookup_list");
  Box->hidePopup();

  const std::unique_ptr<QMessageBox> Message = CreateMessageDialog(
      u"Shutting down will temporarily disable the\ntransmitting of data and printing of all report \nschedules.\n\n"
      u"Are you sure you want to continue?",
      mtWarning, {mbYes, mbNo});
  // Uses show() rather than exec(), which would wait here for an answer.
  Message->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Message.get()));
  Keep(Message->grab(), "message_box");
  Message->hide();
}

}  // namespace
}  // namespace diridi
