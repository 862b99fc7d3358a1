// The error log viewer against the stand-in: its columns, the current
// row's texts below the grid, and an empty log.
#include "backoffice/about/error_log_viewer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/components/table/table.h"
#include "platform/ui/data_grid.h"

namespace backoffice {
namespace {

using testing::FindChild;
using testing::TModuleHome;
using testing::TSharedStandIn;

// One server serves the whole suite, while each test gets its own home, data module and log table.
// Tests add the rows they need themselves.
class ErrorLogViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("ERRLOG1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    // Checked before anything uses the server, so a failed start ends the test here.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    testing::MakeErrorLogTable();
  }

  // Constructed before SetUp runs, so it has to cope with a server that did not start; port 0 then
  // fills the gap until SetUp's first assertion fails.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

std::string DetailText(TformErrorLog& Form, const char* Name) {
  return FindChild<QLabel>(Form, Name)->text().toStdString();
}

// Checks the columns first, then follows the detail labels while the current row is moved in two
// ways, through the table and through the grid.
TEST_F(ErrorLogViewerTest, ColumnsAndTheCurrentRowsTexts) {
  testing::RunAppSQL(
      u"INSERT INTO COErrorLog (\"Schedule Name\", \"Description\", \"Error\", \"Date Created\") VALUES "
      u"('Daily Sales', 'Report could not be e-mailed', 'Cannot connect to the SMTP server mail.example.com: "
      u"connection refused after three attempts', '2024-02-28 06:00:00')");
  testing::RunAppSQL(
      u"INSERT INTO COErrorLog (\"Schedule Name\", \"Description\", \"Error\", \"Date Created\") VALUES "
      u"('Weekly Customers', 'Export file could not be written', 'Access denied', '2024-02-29 07:30:00')");
  TformErrorLog Form(nullptr);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Error Log");
  auto* Grid = FindChild<diridi::TDataGrid>(Form, "gridErrorLog");
  const auto& Columns = Grid->GridModel().ShownColumns();
  ASSERT_EQ(Columns.size(), 4u);
  const std::tuple<const char16_t*, int, const char16_t*> Expected[] = {
      {u"Date Created", 14, u"Timestamp"},
      {u"Schedule Name", 22, u"Schedule Name"},
      {u"Description", 34, u"Description"},
      {u"Error", 51, u"Error"},
  };
  // Compares by position, so the order of the columns counts as well as their settings.
  for (std::size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Columns[I].FieldName, std::get<0>(Expected[I]));
    EXPECT_EQ(Columns[I].Width, std::get<1>(Expected[I]));
    EXPECT_EQ(Columns[I].Title, std::get<2>(Expected[I]));
  }
  EXPECT_EQ(Grid->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(Grid->GridModel().rowCount(), 2);
  EXPECT_EQ(DetailText(Form, "lblDescription"), "Description:");
  EXPECT_EQ(DetailText(Form, "lblError"), "Error:");
  // Nothing has moved the cursor yet: the first row's texts must be there as soon as the form is
  // constructed.
  EXPECT_EQ(DetailText(Form, "dbtDescription"), "Report could not be e-mailed");
  EXPECT_TRUE(FindChild<QLabel>(Form, "dbtError")->wordWrap());

  // Moves the table without touching the grid; the labels can follow only through the data source.
  Form.tblErrorLog().Next();
  EXPECT_EQ(DetailText(Form, "dbtDescription"), "Export file could not be written");
  EXPECT_EQ(DetailText(Form, "dbtError"), "Access denied");
  // Goes back through the grid's model, which shows that grid and labels share one current row.
  Grid->GridModel().GoToRow(0);
  EXPECT_EQ(DetailText(Form, "dbtError"),
            "Cannot connect to the SMTP server mail.example.com: connection refused after three attempts");
  testing::KeepScreenshot(Form, "error_log");

  // The form was never run with exec(), but accept() still sets the result.
  FindChild<QPushButton>(Form, "btnClose")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
}

// No row is inserted, so the form opens on the table as SetUp made it.
TEST_F(ErrorLogViewerTest, AnEmptyLogShowsAnEmptyGridAndNoTexts) {
  TformErrorLog Form(nullptr);
  EXPECT_EQ(FindChild<diridi::TDataGrid>(Form, "gridErrorLog")->GridModel().rowCount(), 0);
  EXPECT_EQ(DetailText(Form, "dbtDescription"), "");
  EXPECT_EQ(DetailText(Form, "dbtError"), "");
}

// Drops the table that SetUp made, so the constructor fails at its first table access and the
// error passes out of it.
TEST_F(ErrorLogViewerTest, AMissingTableIsTheEnginesError) {
  testing::DropAppTable(u"COErrorLog");
  EXPECT_THROW(TformErrorLog Form(nullptr), diridi::EDIRIDIError);
}

}  // namespace
}  // namespace backoffice
