// A sample report printed from a local engine database: its pages (breaks,
// repeated header and footer, the summary last), a calculated text calling
// a registered function, its PDF and tab-delimited text, the blank page of
// a report without data, and criteria a program adds after the template's.
//
// With REPORT_SAMPLE_OUTPUT set to a directory, the PDF stays there for a
// person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/values/date_time.h"
#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "platform/report/engine/engine_data_plugin.h"
#include "platform/report/language/report_functions.h"
#include "platform/report/report.h"
#include "platform/report/report_error.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::TEngineDir;

// Gives the sample template's calculated text a function with a known answer, so that the tests
// can look for "March 2024" on the page.
class TPassValueFunction : public TReportSystemFunction {
 public:
  AnsiString Category() override { return "Special Functions"; }
  AnsiString GetSignature() override { return "function GetReportPassValue(sFieldName : string) : string;"; }
  void ExecuteFunction(std::vector<Variant>& Params) override {
    // The result goes into the entry after the one declared parameter, so Params must hold two
    // entries. A name other than "Orders Business Day" gives empty text.
    Params[1] = Variant(AnsiString(Params[0].AsAnsiString() == "Orders Business Day" ? "March 2024" : ""));
  }
};

// Runs a shell command and returns what it writes to standard output, read in blocks until none is
// left. If the command cannot be started the result is empty, which the caller sees as missing
// text.
std::string Output(const std::string& Command) {
  std::string Out;
  if (FILE* P = ::popen(Command.c_str(), "r")) {
    char Buf[4096];
    for (std::size_t N; (N = std::fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    ::pclose(P);
  }
  return Out;
}

// Fills a table of 75 orders and loads the sample template over it. The expected counts and lines
// in the tests follow from the loop in the constructor.
class ReportGenerationTest : public ComponentsTest {
 protected:
  ReportGenerationTest() : Db(std::make_unique<TDIRIDIDatabase>(nullptr)) {
    Db->SetDatabaseName(u"AppDatabase");
    Db->SetDirectory(Dir.Path());
    RegisterEngineDataPlugin();
    RegisterReportFunction("GetReportPassValue", [] { return std::make_unique<TPassValueFunction>(); });
    // The names need their quotes: ORDER is an SQL keyword, and several columns have a blank in
    // their names.
    Run("CREATE TABLE \"Order\" (\"Number\" INTEGER PRIMARY KEY, \"Business Day\" DATE, "
        "\"Customer Name\" VARCHAR(40), \"Total Amount\" MONEY, \"Status\" VARCHAR(10))");
    TDIRIDITable Orders(nullptr);
    Orders.SetDatabaseName(u"AppDatabase");
    Orders.SetTableName(u"Order");
    Orders.Open();
    for (int N = 1; N <= 75; ++N) {
      TDateTime Day = 0;
      // Orders 1 to 60 fall in March and 61 to 75 in April. The day runs from 1 to 30 and starts
      // over, so orders 1 and 31 are both on 1 March, and order 75 is on 15 April.
      TryEncodeDate(2024, N <= 60 ? 3 : 4, 1 + (N - 1) % 30, Day);
      Orders.Append();
      Orders.FieldByName(u"Number")->SetAsInteger(N);
      Orders.FieldByName(u"Business Day")->SetAsDateTime(Day);
      // Order 2 keeps a null name, and order 3 gets letters outside ASCII to follow through the
      // PDF and text output.
      if (N != 2) Orders.FieldByName(u"Customer Name")->SetAsString(N == 3 ? u"Caf\u00e9 M\u00fcller" : u"Customer " + ToWide(std::to_string(N)));
      // Order 4 is the one negative amount; the others follow the number, so order 1 is 10.25 and
      // order 3 is 30.25.
      Orders.FieldByName(u"Total Amount")->SetAsFloat(N == 4 ? -12.5 : N * 10 + 0.25);
      Orders.FieldByName(u"Status")->SetAsString(N == 5 ? u"Void" : u"Closed");
      Orders.Post();
    }
    Orders.Close();
    std::ifstream In(std::string(REPORT_SAMPLES_DIR) + "/sales_by_day.txt");
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Sample.SetTemplate(TReportTemplate::LoadFromText(Text));
    Sample.Name = "Sales by Day";
    // Switches off the search fields the template brings, so that the criteria added by a test are
    // the ones that narrow the data.
    for (Integer I = 0; I < Sample.AutoSearchFieldCount(); ++I) Sample.AutoSearchFields(I).ShowAllValues = true;
  }
  // The function and plug-in registrations are not members of the fixture, so they are removed by
  // hand. A test may have removed the function already.
  ~ReportGenerationTest() override {
    UnregisterReportFunction("GetReportPassValue");
    UnregisterEngineDataPlugin();
    Db.reset();
  }
  void Run(const std::string& SQL) {
    TDIRIDIQuery Q(nullptr);
    Q.SetDatabaseName(u"AppDatabase");
    Q.SetSQL(ToWide(SQL));
    Q.ExecSQL();
  }
  // March only: the date criterion as a schedule sets it, after the
  // template's own search fields.
  void OnlyMarch() {
    // No type is set here, yet the field must come back as a date. It must also be the very object
    // at the end of the list, not a copy.
    TReportSearchField& F = Sample.CreateAutoSearchCriteria("Orders", "Business Day", soBetween, "3/1/2024,3/31/2024", false);
    EXPECT_EQ(sdDate, F.DataType);
    EXPECT_EQ(&F, &Sample.AutoSearchFields(Sample.AutoSearchFieldCount() - 1));
  }
  std::string Print(const char* Device, const char* File) {
    Sample.DeviceType = Device;
    Sample.AllowPrintToFile = true;
    // The report takes the path in the engine's form, while the tests open the file by the
    // operating system's path, which is returned.
    Sample.TextFileName = OSPathToEnginePath(Files.File(File));
    Sample.Print();
    return Files.File(File);
  }

  TEngineDir Dir;
  testing::TScratchDir Files;
  std::unique_ptr<TDIRIDIDatabase> Db;
  TReport Sample;
};

TEST_F(ReportGenerationTest, PagesBreakWithHeaderFooterAndSummary) {
  OnlyMarch();
  // The template's two search fields and the one just added.
  ASSERT_EQ(3, Sample.AutoSearchFieldCount());
  const TPageModel M = Sample.GeneratePages();
  ASSERT_EQ(2u, M.Pages.size());
  // The lowest point a detail may reach, in points: 14.35 mm, about 40.7 points, above the lower
  // edge of the page.
  const double FooterTop = M.Pages[0].Height - MicronsToPoints(6350) - MicronsToPoints(8000);
  int Details = 0, Summaries = 0;
  for (std::size_t P = 0; P < M.Pages.size(); ++P) {
    int Headers = 0, Footers = 0, Titles = 0;
    for (const TPageItem& I : M.Pages[P].Items) {
      // Each comparison adds 1 or 0, so these are counts of the elements with that name on the
      // page.
      Headers += I.ElementName == "CustomerHeading";
      Footers += I.ElementName == "FooterLabel";
      Titles += I.ElementName == "TitleLabel";
      Summaries += I.ElementName == "SummaryLabel";
      if (I.BandKind == bkDetail) {
        // The small allowance takes up rounding from the conversion of microns to points.
        EXPECT_LE(I.Y + I.Height, FooterTop + 1e-6) << I.ElementName << " on page " << P + 1;
        Details += I.ElementName == "Customer";
      }
      if (I.ElementName == "Period") EXPECT_EQ("March 2024", I.Text);
      if (I.ElementName == "Amount" && I.IsNumber && I.Number < 0) EXPECT_EQ("-12.50", I.Text);
    }
    EXPECT_EQ(1, Headers) << "page " << P + 1;
    EXPECT_EQ(1, Footers) << "page " << P + 1;
    EXPECT_EQ(P == 0 ? 1 : 0, Titles);
  }
  // March holds orders 1 to 60 less the void order 5.
  EXPECT_EQ(59, Details);
  EXPECT_EQ(1, Summaries);
}

TEST_F(ReportGenerationTest, PdfAndTabTextOfTheSample) {
  OnlyMarch();
  // Joined with the March range, this leaves orders 1 to 4, which include the missing name, the
  // accented name and the negative amount.
  Sample.CreateAutoSearchCriteria("Orders", "Order Number", soLessThanOrEqual, "4", false).DataType = sdInteger;
  const std::string Pdf = Print("PDF", "sales.pdf");
  if (const char* Keep = std::getenv("REPORT_SAMPLE_OUTPUT")) std::filesystem::copy_file(Pdf, std::string(Keep) + "/sales.pdf", std::filesystem::copy_options::overwrite_existing);
  // Needs the pdftotext program on the path. The final "-" sends the text to standard output,
  // where Output reads it.
  const std::string Text = Output("pdftotext -layout '" + Pdf + "' -");
  for (const char* Expected : {"Sales by Day", "March 2024", "Caf\xC3\xA9 M\xC3\xBCller", "-12.50", "End of report",
                               "Norvale Remote \xE2\x80\x93 store copy"}) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
  }
  // The text file holds the detail lines alone, with no title or headings. Order 2's null name
  // leaves two tabs side by side, and no line end follows the last line.
  const std::string Tab = testing::ReadWholeFile(Print("TextFile", "sales.txt"));
  EXPECT_EQ(
      "2024-03-01\t1\tCustomer 1\t10.25\r\n"
      "2024-03-02\t2\t\t20.25\r\n"
      "2024-03-03\t3\tCaf\xC3\xA9 M\xC3\xBCller\t30.25\r\n"
      "2024-03-04\t4\tCustomer 4\t-12.50",
      Tab);
}

TEST_F(ReportGenerationTest, NoDataGivesOneBlankPageWhenAsked) {
  Sample.CreateAutoSearchCriteria("Orders", "Customer Name", soEqual, "Nobody", false);
  const TPageModel M = Sample.GeneratePages();
  ASSERT_EQ(1u, M.Pages.size());
  EXPECT_TRUE(M.Pages[0].Items.empty());
  // With this setting no page is made at all, whereas the sample's own setting gave one page
  // without items.
  Sample.Template().NoDataBehaviour = ndBlankReport;
  EXPECT_TRUE(Sample.GeneratePages().Pages.empty());
  Print("PDF", "none.pdf");
  // A report without pages must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(Files.File("none.pdf")));
}

TEST_F(ReportGenerationTest, UnknownFunctionOrDeviceFailsThePrint) {
  // The template still calls the function, so page generation must fail with a message that names
  // the element, the calculation and the unknown function.
  UnregisterReportFunction("GetReportPassValue");
  try {
    Sample.GeneratePages();
    ADD_FAILURE();
  } catch (const EReportError& E) {
    EXPECT_NE(std::string(E.what()).find("Element Period: Error in calculation 'GetReportPassValue('Orders Business "
                                         "Day')': unknown function GetReportPassValue"),
              std::string::npos)
        << E.what();
  }
  Sample.DeviceType = "Lotus";
  EXPECT_THROW(Sample.Print(), EReportError);
  Sample.DeviceType = "ArchiveFile";
  Sample.ArchiveFileName = OSPathToEnginePath(Files.File("1.raf"));
  EXPECT_THROW(Sample.Print(), EReportError);  // not allowed to archive
}

}  // namespace
}  // namespace diridi
