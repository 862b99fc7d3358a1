// The table list's SQL lines: find filter, free-text search, order, and the
// popup's list choice, as tables of cases.
#include <gtest/gtest.h>

#include "backoffice/search/table_list_sql.h"
#include "platform/format/regional_settings.h"

namespace backoffice {
namespace {

using Lines = std::vector<diridi::AnsiString>;

// The columns the cases look fields up in, one for each type a case needs. Photo and Odd are there
// to be refused, and Last Name stands beside First Name because a find on Last Name can also test
// First Name.
const std::vector<TListFieldDef> kColumns = {
    {"Code", lftInteger, true},   {"Last Name", lftString, false}, {"First Name", lftString, false},
    {"Active", lftBoolean, false}, {"Hired", lftDate, false},       {"Started", lftDateTime, false},
    {"Photo", lftGraphic, false},  {"Description", lftString, false}, {"Odd", lftUnknown, false},
};

// One find: the typed text, the field it is aimed at and the lines that must come out. An empty
// Expected means the text adds no condition.
struct TFindCase {
  const char* Text;
  const char* Field;
  Lines Expected;
  // True where the column's type rules out a find. Text that merely fails to parse, such as 12A
  // for Code, leaves it false, and so does an unknown column.
  bool CannotSearch = false;
};

// Pins the date format because the date cases are typed as month/day/year and would be read
// differently under other settings. FSaved is filled when the fixture is constructed, before SetUp
// changes anything, so TearDown can put the whole settings object back.
class TableListFindTest : public ::testing::TestWithParam<TFindCase> {
 protected:
  void SetUp() override {
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortDateFormat = "m/d/yyyy";
    F.DateSeparator = '/';
  }
  void TearDown() override { diridi::RegionalSettings() = FSaved; }
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
};

TEST_P(TableListFindTest, GivesTheConditionLine) {
  const auto& C = GetParam();
  const auto F = FindFilterLines(C.Text, C.Field, kColumns, false, true, "");
  EXPECT_EQ(F.Lines, C.Expected);
  // The inactive filter is empty here, so a line can only come from the find itself and Added must
  // agree with whether there is one.
  EXPECT_EQ(F.Added, !C.Expected.empty());
  EXPECT_EQ(F.CannotSearch, C.CannotSearch);
}

// Numbers, Booleans and dates are parsed and written anew, not pasted into the SQL: -075 comes out
// as -75 and 3/1/2024 as '2024-03-01'. Text that does not parse as a whole gives no line, which is
// why 1 OR 1=1 adds nothing. The twenty nines exceed any 64-bit integer and are dropped too. In
// string columns the quote is doubled, so o'neil stays inside its literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableListFindTest,
    ::testing::Values(
        TFindCase{"smith john", "Last Name",
                  {"WHERE ( UPPER(\"Last Name\" )  LIKE '%SMITH%') AND (UPPER(\"First Name\") LIKE '%JOHN%')"}},
        TFindCase{"o'neil", "Last Name", {"WHERE ( UPPER(\"Last Name\" )  LIKE '%O''NEIL%')"}},
        // A blank after fewer than two characters does not cut.
        TFindCase{"a b", "Last Name", {"WHERE ( UPPER(\"Last Name\" )  LIKE '%A B%')"}},
        TFindCase{"75", "Code", {"WHERE (\"Code\"  = 75)"}}, TFindCase{"-075", "Code", {"WHERE (\"Code\"  = -75)"}},
        TFindCase{"12A", "Code", {}}, TFindCase{"1 OR 1=1", "Code", {}}, TFindCase{"-", "Code", {}},
        TFindCase{"99999999999999999999", "Code", {}}, TFindCase{"true", "Active", {"WHERE (\"Active\"  = TRUE)"}},
        TFindCase{"False", "Active", {"WHERE (\"Active\"  = FALSE)"}}, TFindCase{"1) OR (1=1", "Active", {}},
        TFindCase{"3/1/2024", "Hired", {"WHERE (\"Hired\"  = '2024-03-01')"}},
        TFindCase{"3/1/2024 10:30", "Started", {"WHERE (\"Started\"  = '2024-03-01 10:30:00')"}},
        TFindCase{"x' OR 'a'='a", "Hired", {}}, TFindCase{"x", "Photo", {}, true}, TFindCase{"x", "Odd", {}, true},
        TFindCase{"x", "NoSuchColumn", {}}, TFindCase{"", "Code", {}}));

TEST(TableListSqlTest, FindFilterWithTheInactiveFilter) {
  // The fifth argument decides whether inactive rows are shown. When it is false the filter
  // follows the find as a second line that starts with AND.
  EXPECT_EQ(FindFilterLines("75", "Code", kColumns, false, false, "Active = TRUE").Lines,
            (Lines{"WHERE (\"Code\"  = 75)", " AND Active = TRUE"}));
  // With no text there is no condition to join, so the filter has to open the clause itself with
  // Where.
  EXPECT_EQ(FindFilterLines("", "Code", kColumns, false, false, "Active = TRUE").Lines,
            (Lines{"Where Active = TRUE"}));
  // A find that adds nothing still hides the inactive rows, in valid SQL.
  EXPECT_EQ(FindFilterLines("12A", "Code", kColumns, false, false, "Active = TRUE").Lines,
            (Lines{"Where Active = TRUE"}));
  // Inactive rows are wanted here, so the filter passed in is left out.
  EXPECT_EQ(FindFilterLines("75", "Code", kColumns, false, true, "Active = TRUE").Lines,
            (Lines{"WHERE (\"Code\"  = 75)"}));
  // A true fourth argument means a WHERE is already in the statement, and the condition joins it
  // with AND.
  EXPECT_EQ(FindFilterLines("75", "Code", kColumns, true, true, "").Lines, (Lines{"AND (\"Code\"  = 75)"}));
}

TEST(TableListSqlTest, FreeTextSearchSplitsWordsForDescription) {
  const std::vector<TListFieldDef> Columns = {
      {"Code", lftString, true}, {"Price", lftCurrency, false}, {"Description", lftString, false}};
  // Price is a currency column and gets no condition. Description gets two: one needs every word
  // in any order, the other the phrase as typed. AND binds tighter than OR, so the three word
  // tests hold together without brackets of their own.
  EXPECT_EQ(SearchTextLines("red wool sock", Columns, false, true, "").Lines,
            (Lines{"WHERE (( UPPER(\"Code\" )  LIKE '%RED WOOL SOCK%')",
                   "OR ( UPPER(\"Description\" )  LIKE '%SOCK%') AND ( UPPER(\"Description\" )  LIKE '%RED%') AND "
                   "( UPPER(\"Description\" )  LIKE '%WOOL%')",
                   "OR ( UPPER(\"Description\" )  LIKE '%RED WOOL SOCK%')", ")"}));
  // Two words: the second split does not happen, so the rest is the
  // second word and no third condition follows; one word has no word line.
  EXPECT_EQ(SearchTextLines("red wool", Columns, false, false, "Active").Lines,
            (Lines{"WHERE (( UPPER(\"Code\" )  LIKE '%RED WOOL%')",
                   "OR ( UPPER(\"Description\" )  LIKE '%WOOL%') AND ( UPPER(\"Description\" )  LIKE '%RED%')",
                   "OR ( UPPER(\"Description\" )  LIKE '%RED WOOL%')", ")", "AND Active"}));
  EXPECT_EQ(SearchTextLines("sock", Columns, false, true, "").Lines,
            (Lines{"WHERE (( UPPER(\"Code\" )  LIKE '%SOCK%')", "OR ( UPPER(\"Description\" )  LIKE '%SOCK%')", ")"}));
}

// The cut made at Last Name carries over to the columns after it: smith jo becomes SMITH and JO,
// and City is then searched for SMITH alone. The order of the columns therefore changes the
// result.
TEST(TableListSqlTest, FreeTextSearchCutsAtLastNameForTheFollowingColumns) {
  const std::vector<TListFieldDef> Columns = {
      {"Last Name", lftString, false}, {"City", lftString, false}, {"Code", lftInteger, true}};
  EXPECT_EQ(SearchTextLines("smith jo", Columns, false, true, "").Lines,
            (Lines{"WHERE (( UPPER(\"Last Name\" )  LIKE '%SMITH%') AND (UPPER(\"First Name\") LIKE '%JO%')",
                   "OR ( UPPER(\"City\" )  LIKE '%SMITH%')", ")"}));
  // When no column yields a condition, even the inactive filter is left out, unlike in
  // FindFilterLines, which still writes it.
  const auto None = SearchTextLines("x", {{"Code", lftInteger, true}}, false, false, "Active");
  EXPECT_FALSE(None.Added);
  EXPECT_TRUE(None.Lines.empty());
}

TEST(TableListSqlTest, BaseLinesOrderAndSortColumn) {
  EXPECT_EQ(BaseSQLLines({"Code", "Last Name"}, "Staff"), (Lines{"SELECT \"Code\", \"Last Name\"", "FROM \"Staff\""}));
  // Order is an SQL keyword, so the table name works only in quotes.
  EXPECT_EQ(BaseSQLLines({}, "Order"), (Lines{"SELECT *", "FROM \"Order\""}));
  EXPECT_EQ(OrderByLine("Last Name", true), "ORDER BY \"Last Name\" NOCASE");
  EXPECT_EQ(OrderByLine("Last Name", false), "ORDER BY \"Last Name\" DESC NOCASE");
  // A registry value that names no column falls back to the name column,
  // then the key; a real one keeps the dictionary's spelling.
  EXPECT_EQ(ColumnOrKey("last name", kColumns, "Code", "Code"), "Last Name");
  EXPECT_EQ(ColumnOrKey("Code\" ; DROP TABLE Staff --", kColumns, "Last Name", "Code"), "Last Name");
  // Neither the stored value nor the fallback name is a column here, which leaves the key.
  EXPECT_EQ(ColumnOrKey("", kColumns, "Nope", "Code"), "Code");
}

TEST(TableListSqlTest, LaterQueriesAddMissingColumnsToTheSelectLine) {
  Lines L = BaseSQLLines({"Code", "Last Name"}, "Staff");
  CompleteSelectLines(L, {"code", "Last Name", "Status", "Code"});
  // A name already there under another case is not added again.
  EXPECT_EQ(L, (Lines{"SELECT \"Code\", \"Last Name\", \"Status\"", "FROM \"Staff\""}));
  // A star already covers every column, so adding a name would be redundant.
  Lines Star = BaseSQLLines({}, "Staff");
  CompleteSelectLines(Star, {"Code"});
  EXPECT_EQ(Star, (Lines{"SELECT *", "FROM \"Staff\""}));
  // Without a FROM line after it the select line is left as it was.
  Lines NoFrom = {"SELECT \"Code\""};
  CompleteSelectLines(NoFrom, {"Status"});
  EXPECT_EQ(NoFrom, (Lines{"SELECT \"Code\""}));
}

TEST(TableListSqlTest, DateTimeColumnsShowTheShortDateAndTimeOnlyForOrders) {
  // This test has no fixture to restore the settings, so it keeps its own copy. The checks are
  // EXPECTs, which do not leave the function, so the last line is reached after a failed one.
  const diridi::TRegionalSettings Saved = diridi::RegionalSettings();
  diridi::RegionalSettings().Formats.ShortDateFormat = "m/d/yyyy";
  diridi::RegionalSettings().Formats.ShortTimeFormat = "h:mm am/pm";
  EXPECT_EQ(ListDateTimeFormat("Order"), "m/d/yyyy h:mm am/pm");
  EXPECT_EQ(ListDateTimeFormat("ORDER"), "m/d/yyyy h:mm am/pm");
  EXPECT_EQ(ListDateTimeFormat("Customer"), "m/d/yyyy");
  diridi::RegionalSettings() = Saved;
}

TEST(TableListSqlTest, PopupListChoiceAndDictionaryTypes) {
  // The lookup drops the .dat extension, and the STAFF case below shows that it ignores case.
  const auto Zip = PopupSearchListFor("PostalCode.dat");
  ASSERT_TRUE(Zip.has_value());
  EXPECT_EQ(Zip->Caption, "Search Zip Code List");
  EXPECT_EQ(Zip->TableName, "PostalCode");
  EXPECT_EQ(Zip->NameField, "City");
  EXPECT_EQ(PopupSearchListFor("STAFF")->Caption, "Search Staff List");
  EXPECT_EQ(PopupSearchListFor("Order")->KeyField, "Number");
  EXPECT_FALSE(PopupSearchListFor("Invoice").has_value());
  EXPECT_EQ(NotSupportedTableMessage("Invoice"), "Table \"Invoice\" is not supported.");
  EXPECT_EQ(ListFieldTypeOf("dtLongint"), lftInteger);
  EXPECT_EQ(ListFieldTypeOf("dtGraphic"), lftGraphic);
  // dtCurrency is pinned to lftUnknown, the type for which the find on Odd above reports
  // CannotSearch.
  EXPECT_EQ(ListFieldTypeOf("dtCurrency"), lftUnknown);
}

}  // namespace
}  // namespace backoffice
