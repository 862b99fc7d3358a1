// Search criteria against a local engine database: every operator over
// text, whole-number, float, date and Boolean columns, the same criteria
// over a table the program hands in, and views whose SQL has an OR, a
// GROUP BY or aliased columns.
#include <gtest/gtest.h>

#include <set>

#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/components/testing/components_test_support.h"
#include "platform/report/engine/engine_data_plugin.h"
#include "platform/report/report.h"
#include "platform/report/report_error.h"
#include "platform/report/template/template_loader.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::TEngineDir;

// Gives each test its own directory with a database "Shop" and a table T of six rows. Row 4 has an
// empty S and nulls in I, F, D and B, row 5 a null S, and row 6 a quote in S and a negative I. The
// row sets in CriterionCases are worked out from these values, so a change to an INSERT means
// working them out again.
class EngineCriteriaTest : public ComponentsTest {
 protected:
  EngineCriteriaTest() : Db(std::make_unique<TDIRIDIDatabase>(nullptr)) {
    Db->SetDatabaseName(u"Shop");
    Db->SetDirectory(Dir.Path());
    // ViewReport's data view names this plug-in, so it has to be registered before a report
    // prints.
    RegisterEngineDataPlugin();
    Run("CREATE TABLE T (ID INTEGER PRIMARY KEY, S VARCHAR(20), I INTEGER, F FLOAT, D DATE, B BOOLEAN)");
    Run("INSERT INTO T VALUES (1, 'apple', 10, 1.5, '2024-01-05', TRUE)");
    Run("INSERT INTO T VALUES (2, 'banana', 20, 2.5, '2024-02-10', FALSE)");
    Run("INSERT INTO T VALUES (3, 'cherry', 30, -3.25, '2024-03-15', TRUE)");
    Run("INSERT INTO T VALUES (4, '', NULL, NULL, NULL, NULL)");
    Run("INSERT INTO T VALUES (5, NULL, 40, 4.0, '2024-03-31', FALSE)");
    Run("INSERT INTO T VALUES (6, 'o''brien', -5, 0, '2023-12-31', TRUE)");
  }
  // The plug-in registration outlives the fixture object, so it is taken back here and the next
  // test's constructor starts from the same state. Db goes while Dir, a member, still exists.
  ~EngineCriteriaTest() override {
    UnregisterEngineDataPlugin();
    Db.reset();
  }

  // Reaches the database by its name and not through Db, so Db must have its name and directory
  // first. ExecSQL is for statements that return no rows.
  void Run(const AnsiString& SQL) {
    TDIRIDIQuery Q(nullptr);
    Q.SetDatabaseName(u"Shop");
    Q.SetSQL(ToWide(SQL));
    Q.ExecSQL();
  }

  // A report over one data view "V" whose detail prints the column Key.
  static TReport ViewReport(const AnsiString& SQL, const AnsiString& Key = "ID") {
    TReportTemplate T;
    T.DataPipeline = "V";
    // The name "V" ties the parts together: DataPipeline above, this view, and the criteria and
    // data sets the tests add must all use it.
    T.DataViews.push_back({"V", "daDIRIDI", "Shop", "dtDIRIDI", {SQL}});
    TReportElement E;
    E.Kind = ekDataText;
    // This is the fixed text "Key", not the parameter Key: Keys finds the printed values by it,
    // whichever column they come from.
    E.Name = "Key";
    E.DataField = Key;
    E.Width = E.Height = 5000;
    T.Bands.push_back({bkDetail, 5000, {E}});
    TReport R;
    R.SetTemplate(T);
    return R;
  }


 public:
  // Generates the pages anew and gathers the texts of the elements named "Key". Being a set, the
  // result ignores print order and repeated values. It is public because CheckCase, a free
  // function, calls it.
  static std::set<AnsiString> Keys(TReport& R) {
    std::set<AnsiString> Found;
    for (const TReportPage& P : R.GeneratePages().Pages) {
      for (const TPageItem& I : P.Items) {
        if (I.ElementName == "Key") Found.insert(I.Text);
      }
    }
    return Found;
  }

 protected:
  // Declared before Db, so the directory is made first and removed last, after the database that
  // works in it.
  TEngineDir Dir;
  std::unique_ptr<TDIRIDIDatabase> Db;
};

// As the engine compares: a null text is an empty text; any other null
// meets only the negated operators (not equal, not between, not in list).
struct TCriterionCase {
  const char* Field;
  TSearchDataType Type;
  TSearchOperator Operator;
  // The value as text, as a user would type it. Ranges and lists are split at commas, and blanks
  // around a part do not count, as in " 20 " or "3/1/2024, 3/31/2024".
  const char* Value;
  std::set<AnsiString> Rows;  // empty with Error set: the criterion fails
  // A part of the expected message, without the "Search field V.S: " prefix that CheckCase tests
  // by itself. While it is null, an empty Rows means that the report prints and no row matches.
  const char* Error = nullptr;
};

const std::vector<TCriterionCase>& CriterionCases() {
  static const std::vector<TCriterionCase> Cases = {
      {"S", sdString, soEqual, "banana", {"2"}},
      {"S", sdString, soNotEqual, "banana", {"1", "3", "4", "5", "6"}},
      {"S", sdString, soLessThan, "banana", {"1", "4", "5"}},
      {"S", sdString, soLessThanOrEqual, "banana", {"1", "2", "4", "5"}},
      {"S", sdString, soGreaterThan, "banana", {"3", "6"}},
      {"S", sdString, soGreaterThanOrEqual, "banana", {"2", "3", "6"}},
      {"S", sdString, soLike, "b%", {"2"}},
      {"S", sdString, soLike, "o'b%", {"6"}},
      {"S", sdString, soNotLike, "b%", {"1", "3", "4", "5", "6"}},
      {"S", sdString, soBetween, "b,d", {"2", "3"}},
      {"S", sdString, soNotBetween, "b,d", {"1", "4", "5", "6"}},
      {"S", sdString, soInList, "apple,cherry", {"1", "3"}},
      {"S", sdString, soNotInList, "apple,cherry", {"2", "4", "5", "6"}},
      {"S", sdString, soBlank, "", {"4", "5"}},
      {"S", sdString, soNotBlank, "", {"1", "2", "3", "6"}},
      {"S", sdString, soEqual, "x' OR 'a'='a", {}},
      {"I", sdInteger, soEqual, "20", {"2"}},
      {"I", sdInteger, soNotEqual, "20", {"1", "3", "4", "5", "6"}},
      {"I", sdInteger, soLessThan, "20", {"1", "6"}},
      {"I", sdInteger, soLessThanOrEqual, "20", {"1", "2", "6"}},
      {"I", sdInteger, soGreaterThan, "20", {"3", "5"}},
      {"I", sdInteger, soGreaterThanOrEqual, " 20 ", {"2", "3", "5"}},
      {"I", sdInteger, soLike, "2%", {}, "like needs a text field"},
      {"I", sdInteger, soNotLike, "2%", {}, "like needs a text field"},
      {"I", sdInteger, soBetween, "10,30", {"1", "2", "3"}},
      {"I", sdInteger, soNotBetween, "10,30", {"4", "5", "6"}},
      {"I", sdInteger, soInList, "10,40", {"1", "5"}},
      {"I", sdInteger, soNotInList, "10,40", {"2", "3", "4", "6"}},
      {"I", sdInteger, soBlank, "", {"4"}},
      {"I", sdInteger, soNotBlank, "", {"1", "2", "3", "5", "6"}},
      {"I", sdInteger, soEqual, "2O", {}, "'2O' is not a valid whole number value"},
      {"I", sdInteger, soBetween, "10", {}, "does not give the two ends of a range"},
      {"I", sdInteger, soInList, "10,x", {}, "'x' is not a valid whole number value"},
      {"F", sdFloat, soEqual, "2.5", {"2"}},
      {"F", sdFloat, soNotEqual, "2.5", {"1", "3", "4", "5", "6"}},
      {"F", sdFloat, soLessThan, "1.5", {"3", "6"}},
      {"F", sdFloat, soLessThanOrEqual, "1.5", {"1", "3", "6"}},
      {"F", sdFloat, soGreaterThan, "1.5", {"2", "5"}},
      {"F", sdFloat, soGreaterThanOrEqual, "1.5", {"1", "2", "5"}},
      {"F", sdFloat, soBetween, "-4,1.5", {"1", "3", "6"}},
      {"F", sdFloat, soNotBetween, "-4,1.5", {"2", "4", "5"}},
      {"F", sdFloat, soInList, "2.5,4", {"2", "5"}},
      {"F", sdFloat, soNotInList, "2.5,4", {"1", "3", "4", "6"}},
      {"F", sdFloat, soBlank, "", {"4"}},
      {"F", sdFloat, soNotBlank, "", {"1", "2", "3", "5", "6"}},
      {"F", sdFloat, soLike, "1%", {}, "like needs a text field"},
      {"F", sdFloat, soEqual, "1.5.1", {}, "is not a valid number value"},
      {"D", sdDate, soEqual, "2/10/2024", {"2"}},
      {"D", sdDate, soNotEqual, "2/10/2024", {"1", "3", "4", "5", "6"}},
      {"D", sdDate, soLessThan, "2/10/2024", {"1", "6"}},
      {"D", sdDate, soLessThanOrEqual, "2/10/2024", {"1", "2", "6"}},
      {"D", sdDate, soGreaterThan, "2/10/2024", {"3", "5"}},
      {"D", sdDate, soGreaterThanOrEqual, "2/10/2024", {"2", "3", "5"}},
      {"D", sdDate, soBetween, "3/1/2024, 3/31/2024", {"3", "5"}},
      {"D", sdDate, soNotBetween, "3/1/2024,3/31/2024", {"1", "2", "4", "6"}},
      {"D", sdDate, soInList, "1/5/2024,3/31/2024", {"1", "5"}},
      {"D", sdDate, soNotInList, "1/5/2024, 3/31/2024", {"2", "3", "4", "6"}},
      {"D", sdDate, soBlank, "", {"4"}},
      {"D", sdDate, soNotBlank, "", {"1", "2", "3", "5", "6"}},
      {"D", sdDate, soLike, "1/%", {}, "like needs a text field"},
      {"D", sdDate, soEqual, "7", {}, "'7' is not a valid date value"},
      {"D", sdDate, soBetween, "13/45/2024,1/1/2025", {}, "is not a valid date value"},
      {"B", sdBoolean, soEqual, "True", {"1", "3", "6"}},
      {"B", sdBoolean, soNotEqual, "true", {"2", "4", "5"}},
      {"B", sdBoolean, soLessThan, "True", {}, "less than does not apply to a Boolean field"},
      {"B", sdBoolean, soLessThanOrEqual, "False", {}, "does not apply to a Boolean field"},
      {"B", sdBoolean, soGreaterThan, "False", {}, "does not apply to a Boolean field"},
      {"B", sdBoolean, soGreaterThanOrEqual, "F", {}, "does not apply to a Boolean field"},
      {"B", sdBoolean, soBetween, "False,True", {}, "between does not apply to a Boolean field"},
      {"B", sdBoolean, soNotBetween, "True,True", {}, "does not apply to a Boolean field"},
      {"B", sdBoolean, soInList, "Yes", {"1", "3", "6"}},
      {"B", sdBoolean, soNotInList, "Yes", {"2", "4", "5"}},
      {"B", sdBoolean, soBlank, "", {"4"}},
      {"B", sdBoolean, soNotBlank, "", {"1", "2", "3", "5", "6"}},
      {"B", sdBoolean, soLike, "T%", {}, "like needs a text field"},
      {"B", sdBoolean, soEqual, "maybe", {}, "'maybe' is not a valid Boolean value"},
  };
  return Cases;
}

// Labels the case in a failure message, since one test loops over the whole list.
std::string CaseName(const TCriterionCase& C) {
  return std::string(C.Field) + " " + SearchOperatorText(C.Operator) + " '" + C.Value + "'";
}

// Adds one criterion to R and checks the outcome, either the printed keys or the error. R must be
// a new report for each case, because criteria add up and an earlier one would narrow the result.
void CheckCase(TReport& R, const TCriterionCase& C) {
  // The final false keeps the criterion in force; true would show all values. The type is set on
  // the returned field because the call takes none.
  R.CreateAutoSearchCriteria("V", C.Field, C.Operator, C.Value, false).DataType = C.Type;
  if (C.Error == nullptr) {
    EXPECT_EQ(C.Rows, EngineCriteriaTest::Keys(R));
    return;
  }
  // A wrong criterion is reported when pages are generated, not when it is added. Only
  // EReportError is caught, so another exception type fails the test.
  try {
    R.GeneratePages();
    ADD_FAILURE() << "printed";
  } catch (const EReportError& E) {
    const std::string Message = E.what();
    // The message must start with the field's prefix, hence position 0, while the case's own text
    // may stand anywhere in it.
    EXPECT_EQ(0u, Message.find(std::string("Search field V.") + C.Field + ": ")) << Message;
    EXPECT_NE(Message.find(C.Error), std::string::npos) << Message;
  }
}

TEST_F(EngineCriteriaTest, EveryOperatorOverEveryTypeInTheSQL) {
  for (const TCriterionCase& C : CriterionCases()) {
    SCOPED_TRACE(CaseName(C));
    // The view selects the columns the cases search, although only ID is printed, because a
    // criterion on a column the SQL does not give is an error.
    TReport R = ViewReport("SELECT ID, S, I, F, D, B FROM T");
    CheckCase(R, C);
  }
}

TEST_F(EngineCriteriaTest, EveryOperatorOverAGivenTable) {
  // One open table serves all the cases and must outlive each report that is given its address. A
  // filter or position left behind by one print would show in the next case.
  TDIRIDITable Table(nullptr);
  Table.SetDatabaseName(u"Shop");
  Table.SetTableName(u"T");
  Table.Open();
  for (const TCriterionCase& C : CriterionCases()) {
    SCOPED_TRACE(CaseName(C));
    // This SQL gives ID alone, so the expected rows cannot come from it: the searched column is
    // found in the table handed in on the next line.
    TReport R = ViewReport("SELECT ID FROM T");
    R.SetPipelineDataSet("V", &Table);
    CheckCase(R, C);
  }
}

TEST_F(EngineCriteriaTest, ViewsWithOrGroupingAndAliases) {
  {
    // The view's own OR stays whole: without the parentheses, 3 and 5
    // (I > 15) would come too.
    TReport R = ViewReport("SELECT ID, S AS Name, I FROM T WHERE I > 15 OR S = 'apple' ORDER BY ID");
    // "Name" is the column's alias, which a WHERE clause cannot use in standard SQL, so the
    // criterion has to be written with S.
    R.CreateAutoSearchCriteria("V", "Name", soLike, "b%", false);
    EXPECT_EQ((std::set<AnsiString>{"2"}), Keys(R));
    // Pins the rewritten SQL to the character: the old condition in parentheses, the criterion
    // joined with AND under the real column name, and both placed ahead of ORDER BY.
    EXPECT_EQ("SELECT ID, S AS Name, I FROM T WHERE (I > 15 OR S = 'apple'\n) AND S LIKE 'b%'\n ORDER BY ID",
              R.DataViewSQL()["V"]);
  }
  {
    TReport R = ViewReport("SELECT I, SUM(F) AS Total FROM T GROUP BY I", "I");
    R.CreateAutoSearchCriteria("V", "I", soGreaterThan, "15", false).DataType = sdInteger;
    EXPECT_EQ((std::set<AnsiString>{"20", "30", "40"}), Keys(R));
  }
  {
    TReport R = ViewReport("SELECT T.ID AS Num, T.S AS \"Fruit Name\" FROM T", "Num");
    // The alias holds a blank and is quoted in the SQL, but the criterion names it without quotes.
    R.CreateAutoSearchCriteria("V", "Fruit Name", soInList, "apple,banana", false);
    // "num" finds the alias Num whatever the case of its letters. Both criteria must hold: the
    // list leaves rows 1 and 2, and below 2 leaves row 1.
    R.CreateAutoSearchCriteria("V", "num", soLessThan, "2", false).DataType = sdInteger;
    EXPECT_EQ((std::set<AnsiString>{"1"}), Keys(R));
  }
}

// A date alone as the upper end of a date-and-time range takes in its whole
// day, and no more.
TEST_F(EngineCriteriaTest, DateRangeOverTimestamps) {
  // The rows stand at the edges of the range: one second before it, its first moment, the evening
  // of its last day, and the first moment after it. An upper end read as midnight of 31 March
  // would lose row 3, and one that included the next midnight would add row 4.
  Run("CREATE TABLE E (ID INTEGER, TS TIMESTAMP)");
  Run("INSERT INTO E VALUES (1, '2024-02-29 23:59:59')");
  Run("INSERT INTO E VALUES (2, '2024-03-01 00:00:00')");
  Run("INSERT INTO E VALUES (3, '2024-03-31 18:30:00')");
  Run("INSERT INTO E VALUES (4, '2024-04-01 00:00:00')");
  TReport R = ViewReport("SELECT ID, TS FROM E");
  R.CreateAutoSearchCriteria("V", "TS", soBetween, "3/1/2024, 3/31/2024", false).DataType = sdDateTime;
  EXPECT_EQ((std::set<AnsiString>{"2", "3"}), Keys(R));
}

TEST_F(EngineCriteriaTest, CriteriaThatCannotApplyFailThePrint) {
  // For SELECT * just the prefix is expected, as the SQL text itself does not list the columns.
  // The last two cases have SQL that no criterion can be put into, a UNION and a text literal left
  // open.
  const struct {
    const char* SQL;
    const char* Pipeline;
    const char* Field;
    const char* Error;
  } Cases[] = {
      {"SELECT ID, S FROM T", "V", "Nope", "Search field V.Nope: Field Nope is not a column of the data view's SQL"},
      {"SELECT * FROM T", "V", "Nope", "Search field V.Nope: "},
      {"SELECT ID, S FROM T", "W", "S", "Search field W.S: pipeline W is not in the report"},
      {"SELECT ID, S FROM T UNION SELECT ID, S FROM T", "V", "S", "Search field V.S: The data view's SQL cannot be read"},
      {"SELECT ID, S FROM T WHERE S = 'open", "V", "S", "Search field V.S: The data view's SQL cannot be read"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TReport R = ViewReport(C.SQL);
    R.CreateAutoSearchCriteria(C.Pipeline, C.Field, soEqual, "x", false);
    try {
      R.GeneratePages();
      ADD_FAILURE() << "printed";
    } catch (const std::exception& E) {
      EXPECT_NE(std::string(E.what()).find(C.Error), std::string::npos) << E.what();
    }
  }
  // Showing all values, the same criteria are no criteria.
  TReport R = ViewReport("SELECT ID, S FROM T");
  // Neither pipeline W nor field Nope exists, so this would fail if the criterion were in force.
  // With true as the last argument it is passed over and all six rows print.
  R.CreateAutoSearchCriteria("W", "Nope", soEqual, "x", true);
  EXPECT_EQ(6u, Keys(R).size());
}

TEST_F(EngineCriteriaTest, TemplateLoadsFromATableRow) {
  Run("CREATE TABLE ReportItem (Number INTEGER, Name VARCHAR(60), Template BLOB)");
  TReport Source = ViewReport("SELECT ID FROM T");
  // The template's binary form starts after 1385 other bytes. The same number goes to
  // LoadFromDatabase as the place to start reading, so the two must change together.
  std::vector<Byte> Blob(1385, 0x55);
  const std::vector<Byte> Stream = Source.Template().SaveToBinary();
  Blob.insert(Blob.end(), Stream.begin(), Stream.end());
  TDIRIDITable Items(nullptr);
  Items.SetDatabaseName(u"Shop");
  Items.SetTableName(u"ReportItem");
  Items.Open();
  for (const char* Name : {"Other", "Daily Sales"}) {
    Items.Append();
    Items.FieldByName(u"Name")->SetAsString(ToWide(Name));
    Items.FieldByName(u"Template")->SetValue(Variant::FromBytes(Blob));
    Items.Post();
  }
  TReport R;
  // The row is stored as "Daily Sales", so the lookup ignores case. The report then takes the name
  // as it was asked for, not as it is stored.
  R.LoadFromDatabase(Items, "daily sales", 1385);
  EXPECT_EQ("daily sales", R.Name);
  // The loaded template brings its data view along, so it prints the six rows of T with no further
  // setup.
  EXPECT_EQ(6u, Keys(R).size());
  EXPECT_THROW(R.LoadFromDatabase(Items, "Missing", 1385), EReportError);
}

}  // namespace
}  // namespace diridi
