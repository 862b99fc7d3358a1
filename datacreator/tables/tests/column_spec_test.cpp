// Column specs of the upgrade lists: parsing, clauses, the check against a
// table and the upgrade statement.
#include <gtest/gtest.h>

#include "datacreator/tables/convert_data.h"
#include "datacreator/tables/tests/co_tables_fixture.h"
#include "engine/foundation/exceptions.h"

namespace datacreator {
namespace {

using namespace diridi;

// The name ends at the "~" if a ";" follows it, otherwise at the first ";". In "A;B~7;C" the name
// is therefore "A;B" and the size 7, while "Notes~200" has no ";" to close the size and gives 0. A
// mark in first position would leave an empty name, so it does not count and the text stays whole.
TEST(ColumnSpecTest, ParseColumnSpecReadsNameAndExpectedSize) {
  struct Case {
    WideString Spec;
    WideString Name;
    Integer Size;
  };
  const std::vector<Case> Cases{
      {u"Use File For Email;ADD COLUMN \"Use File For Email\" BOOLEAN", u"Use File For Email", 0},
      {u"Notes~200;REDEFINE \"Notes\" VARCHAR(200)", u"Notes", 200},
      {u"Notes~200", u"Notes", 0},            // no ";" after "~"
      {u"A;B~7;C", u"A;B", 7},                // "~" decides before ";"
      {u"Old;DROP COLUMN \"Old\"", u"Old", -1},
      {u"Old;drop COLUMN \"Old\"", u"Old", 0},  // DROP only in capitals
      {u"Old;DRO", u"Old", 0},
      {u"~5;ADD X", u"~5", 0},                // "~" first is no size mark
      {u";DROP X", u";DROP X", 0},            // nor is ";" first
      {u"Plain", u"Plain", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(MessageText(C.Spec));
    const TColumnSpec Spec = ParseColumnSpec(C.Spec);
    EXPECT_EQ(Spec.FieldName, C.Name);
    EXPECT_EQ(Spec.ExpectedSize, C.Size);
  }
}

// Once both marks are there, the text between them has to be a number: "x", nothing at all and "2
// 0" each throw instead of falling back to 0, which would mean a mere check that the column
// exists.
TEST(ColumnSpecTest, ASizeThatIsNoNumberIsAConversionError) {
  for (const WideString Spec : {u"Notes~x;ADD", u"Notes~;ADD", u"Notes~2 0;ADD"}) {
    EXPECT_THROW(ParseColumnSpec(Spec), EDIRIDIConvertError) << MessageText(Spec);
  }
}

TEST(ColumnSpecTest, ClauseIsTheTextAfterTheFirstSemicolon) {
  // Only the first ";" separates, so a clause may contain more of them: "A;B;C" gives "B;C".
  EXPECT_EQ(GetColumnClause(u"A;ADD COLUMN \"A\" INTEGER"), u"ADD COLUMN \"A\" INTEGER");
  EXPECT_EQ(GetColumnClause(u"A;B;C"), u"B;C");
  EXPECT_EQ(GetColumnClause(u";ADD"), u"");
  EXPECT_EQ(GetColumnClause(u"A"), u"");
}

TEST(ColumnSpecTest, UpgradeStatementLineByLine) {
  TStringList All;
  for (const char16_t* Spec : COTableDefinition(u"COReportSchedule").UpgradeSpecs) All.Add(Spec);
  EXPECT_EQ(UpgradeStatement(u"COReportSchedule", All),
            (std::vector<WideString>{u"ALTER TABLE \"COReportSchedule\"",
                                     u"ADD COLUMN \"Use File For Email\" BOOLEAN,",
                                     u"ADD COLUMN \"Custom From\" INTEGER,", u"ADD COLUMN \"Custom To\" INTEGER",
                                     u"NOBACKUP"}));
  // A single clause is first and last at once, so it takes no comma; this is the statement left
  // when the other two columns are already there.
  TStringList One;
  One.Add(u"Custom To;ADD COLUMN \"Custom To\" INTEGER");
  EXPECT_EQ(UpgradeStatement(u"COReportSchedule", One),
            (std::vector<WideString>{u"ALTER TABLE \"COReportSchedule\"", u"ADD COLUMN \"Custom To\" INTEGER",
                                     u"NOBACKUP"}));
}

class NeedsConvertTest : public testing::COTablesFixture {};

// The table has an integer A and a string S of size 20, and no Z. Each spec is tried alone first,
// then all eight together, where the three unsatisfied ones must remain in their given order.
TEST_F(NeedsConvertTest, KeepsExactlyTheSpecsTheTableDoesNotSatisfy) {
  {
    TDIRIDITable T(nullptr);
    T.SetDatabaseName(Directory());
    T.SetTableName(u"Old");
    T.TableFieldDefs().Add(u"A", ftInteger);
    T.TableFieldDefs().Add(u"S", ftString, 20);
    T.CreateTable();
  }
  struct Case {
    WideString Spec;
    bool Kept;
  };
  const std::vector<Case> Cases{
      {u"A;ADD COLUMN \"A\" INTEGER", false},        // present
      {u"a;ADD COLUMN \"a\" INTEGER", false},        // names compare without case
      {u"Z;ADD COLUMN \"Z\" INTEGER", true},         // absent
      {u"A;DROP COLUMN \"A\"", true},                // present but must go
      {u"Z;DROP COLUMN \"Z\"", false},               // absent and must go
      {u"S~20;REDEFINE \"S\" VARCHAR(20)", false},   // the size expected
      {u"S~30;REDEFINE \"S\" VARCHAR(30)", true},    // another size
      {u"Z~30;ADD COLUMN \"Z\" VARCHAR(30)", false}, // absent, with a size
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(MessageText(C.Spec));
    // A fresh list for each case, because NeedsConvert removes satisfied specs from the list it is
    // given. The count then shows the removal itself: 1 if the spec was kept, 0 if not.
    TStringList Specs;
    Specs.Add(C.Spec);
    EXPECT_EQ(NeedsConvert(nullptr, Directory(), u"Old", Specs), C.Kept);
    EXPECT_EQ(Specs.Count(), C.Kept ? 1 : 0);
  }
  // Several at once keep their order.
  TStringList Specs;
  for (const Case& C : Cases) Specs.Add(C.Spec);
  EXPECT_TRUE(NeedsConvert(nullptr, Directory(), u"Old", Specs));
  EXPECT_EQ(Specs.ToVector(), (std::vector<WideString>{u"Z;ADD COLUMN \"Z\" INTEGER", u"A;DROP COLUMN \"A\"",
                                                    u"S~30;REDEFINE \"S\" VARCHAR(30)"}));
  // The table was closed again: it opens exclusively.
  TDIRIDITable T(nullptr);
  T.SetDatabaseName(Directory());
  T.SetTableName(u"Old");
  // An exclusive open fails while another cursor still has the table open, so success here shows
  // that the checks left none behind.
  T.SetExclusive(true);
  EXPECT_NO_THROW(T.Open());
}

// The error has to reach the caller: a plain false would read as a table that is already up to
// date.
TEST_F(NeedsConvertTest, AMissingTableIsTheEnginesError) {
  TStringList Specs;
  Specs.Add(u"A;ADD COLUMN \"A\" INTEGER");
  EXPECT_THROW(NeedsConvert(nullptr, Directory(), u"Missing", Specs), EDIRIDIException);
}

}  // namespace
}  // namespace datacreator
