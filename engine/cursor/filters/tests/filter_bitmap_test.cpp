// Every active filter's bitmap against a brute-force evaluation of every
// record, for random tables with and without indexes on the filtered
// columns (ascending, descending, case-insensitive, composite).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_scan.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using namespace filtertest;

// Builds seeded random tables, runs each filter text through the cursor's filter code and compares
// the resulting bitmap with a record-by-record evaluation. Fill creates the columns, the indexes
// picked by TIndexes and the records; BruteForce then works out the expected record numbers. One
// test takes the filters one at a time, the other activates four together. The expected side
// evaluates the very token tree the filter holds, so a mismatch points to how the bitmap was
// built, not to how the text was parsed.
enum class TIndexes { None, Ascending, Descending, CaseInsensitive, Composite };

struct TTable {
  TFilterTestTable Table;
  Word Id, Name, Qty, Amount, Code, Note;
};

void Fill(TTable& T, TIndexes Indexes, unsigned Seed) {
  T.Id = T.Table.AddField("ID", DIRIDI_INTEGER);
  T.Name = T.Table.AddField("NAME", DIRIDI_STRING, 12);
  T.Qty = T.Table.AddField("QTY", DIRIDI_INTEGER);
  T.Amount = T.Table.AddField("AMOUNT", DIRIDI_FLOAT);
  T.Code = T.Table.AddField("CODE", DIRIDI_SMALLINT);
  T.Note = T.Table.AddField("NOTE", DIRIDI_STRING, 40);
  // The ID index is added first in every variant, so position 0 always exists, even with
  // TIndexes::None, and the tests can make it the current index.
  T.Table.AddIndex({T.Id}, true);
  T.Table.AddTextIndexField(T.Note);
  // All three stop words are also drawn into the notes below, and "theory" merely begins with one,
  // so 'the' and 'th*' exercise different cases.
  T.Table.SetStopWords({"THE", "A", "OF"});
  T.Table.InstallTextSearch();
  switch (Indexes) {
    case TIndexes::None:
      break;
    case TIndexes::Ascending:
    case TIndexes::Descending: {
      const bool Descending = Indexes == TIndexes::Descending;
      // One single-column index for each column the filters compare; the last argument sets the
      // direction, so both cases share this loop.
      for (Word Field : {T.Name, T.Qty, T.Amount, T.Code}) T.Table.AddIndex({Field}, false, false, Descending);
      break;
    }
    case TIndexes::CaseInsensitive:
      T.Table.AddIndex({T.Name}, false, true);
      // AMOUNT and CODE get no index in this variant, so one filter can mix indexed and unindexed
      // columns.
      T.Table.AddIndex({T.Qty}, false, false, true);
      break;
    case TIndexes::Composite:
      T.Table.AddIndex({T.Qty, T.Name});
      // AMOUNT is only ever the second field here, so no index leads with it, while QTY, NAME and
      // CODE each lead one.
      T.Table.AddIndex({T.Name, T.Amount}, false, false, true);
      T.Table.AddIndex({T.Code, T.Qty});
      break;
  }
  std::mt19937 Random(Seed);
  const std::vector<std::string> Names = {"Smith", "smith", "SMITHERS", "Jones", "Adams", "Brown", "Sm", "Zed", "M",
                                          "mueller", "Baker"};
  const std::vector<std::string> Words = {"red", "apple", "the", "apples", "pear", "a", "of", "theory", "wine"};
  // Percentages come from the raw generator rather than a standard distribution, whose results may
  // differ between libraries; mt19937 gives the same sequence everywhere for a given seed.
  auto Chance = [&](int Percent) { return static_cast<int>(Random() % 100) < Percent; };
  for (int I = 1; I <= 240; ++I) {
    const TCell Name = Chance(10) ? Null() : Str(Names[Random() % Names.size()]);
    // The cast must precede the subtraction because the generator returns unsigned values: a draw
    // of 0 has to become -2, not wrap round. Values run from -2 to 9, so filters around 0 and 5
    // split the table.
    const TCell Qty = Chance(10) ? Null() : Num(static_cast<int>(Random() % 12) - 2);
    // Steps of 0.5 from -500 to 500 are exact in a double, so a bound such as -0.5 can be met
    // exactly: a draw of 999 gives (999 - 1000) / 2.0 = -0.5.
    const TCell Amount = Chance(10) ? Null() : Num((static_cast<int>(Random() % 2001) - 1000) / 2.0);
    const TCell Code = Chance(5) ? Null() : Num(static_cast<int>(Random() % 7) - 3);
    std::string Note;
    // Takes zero to three words, so some notes are empty but none is NULL.
    for (unsigned W = Random() % 4; W > 0; --W) Note += Words[Random() % Words.size()] + " ";
    T.Table.AppendRecord({Num(I), Name, Qty, Amount, Code, Str(Note)});
  }
  // Deleting after all the appends leaves gaps among the record numbers, which a bitmap must not
  // report as passing.
  for (Integer Number = 1; Number <= T.Table.PhysicalRecordsUsed(); ++Number) {
    if (Chance(10)) T.Table.DeleteRecord(Number);
  }
}

// The records for which Tree is True, judged one by one.
std::vector<Integer> BruteForce(TFilterTestTable& Table, TDIRIDIExprToken* Tree) {
  std::vector<Integer> Passing;
  for (Integer Number = 1; Number <= Table.PhysicalRecordsUsed(); ++Number) {
    if (Table.IsDeleted(Number)) continue;
    // The result is left in the root token and overwritten for each record, so it has to be read
    // before the next call.
    EvaluateExpression(Tree, const_cast<Byte*>(Table.Buffer(Number)), &Table, GetFilterFieldValue, 0);
    // A NULL result counts as not passing. For a NULL QTY, both QTY = 5 and its negation therefore
    // have to leave the record out if they evaluate to NULL.
    if (!Tree->IsNull && TokenIsTrue(*Tree)) Passing.push_back(Number);
  }
  return Passing;
}

// Besides ordinary comparisons, the list holds the awkward ones: NULL operands, a constant on the
// left, crossed BETWEEN bounds, a fraction against an integer column (3.5), a text longer than the
// 12-character NAME, a number beyond 16 bits (40000), arithmetic on a column, constant conditions,
// and text searches made of stop words. Add a new case here and both seeds and every configuration
// pick it up.
const char* const kFilters[] = {
    "QTY = 5", "QTY <> 5", "QTY > 5", "QTY >= 5", "QTY < 5", "QTY <= 5", "QTY > -1", "QTY < 0", "5 < QTY",
    "QTY > NULL", "QTY < NULL", "QTY >= NULL", "QTY <= NULL", "QTY = NULL", "QTY <> NULL", "QTY IS NULL",
    "QTY IS NOT NULL", "QTY IN (1, 3, 5)", "QTY NOT IN (1, 3, 5)", "QTY BETWEEN 2 AND 6",
    "QTY NOT BETWEEN 2 AND 6", "QTY BETWEEN NULL AND 6", "QTY BETWEEN 6 AND 2", "QTY = 3.5", "QTY < 3.5",
    "NOT (QTY = 5)", "NOT (QTY > 3)", "NAME = 'Smith'", "NAME <> 'Smith'", "NAME = 'Sm*'", "NAME <> 'Sm*'",
    "NAME LIKE 'Sm%'", "NAME NOT LIKE 'Sm%'", "NAME LIKE '%ith'", "NAME > 'M'", "NAME >= 'M'", "NAME < 'M'",
    "NAME <= 'M'", "NAME > NULL", "NAME >= NULL", "NAME < NULL", "NAME <= NULL", "NAME IS NULL",
    "NAME IS NOT NULL", "NAME IN ('Jones', 'Adams')", "NAME BETWEEN 'B' AND 'M'", "NAME BETWEEN NULL AND 'M'",
    "UPPER(NAME) = UPPER('smith')", "UPPER(NAME) = 'SMITH'", "LOWER(NAME) = LOWER('SMITH')",
    "UPPER(NAME) IN (UPPER('jones'), UPPER('adams'))", "NAME = 'Smithsonian Inst'", "AMOUNT > 250",
    "AMOUNT <= -0.5", "AMOUNT BETWEEN -10 AND 10", "CODE = 0", "CODE <> 0", "CODE < -1", "CODE >= 40000",
    "(QTY = 7) AND (AMOUNT > 100)", "(QTY = 7) OR (NAME = 'Jones')", "QTY = 3 OR AMOUNT < 10",
    "NOT (QTY = 3 AND AMOUNT > 100)", "NOT (QTY = 3 OR NAME = 'Smith')", "QTY > 2 AND QTY < 8 AND CODE = 1",
    "(QTY + 1 = 4) AND NAME = 'Jones'", "(QTY + 1 = 4) OR NAME = 'Jones'", "NAME = 'Adams' AND (QTY * 2 > 6)",
    "CODE = 1 AND NOT (NAME = 'Smith')", "CODE IN (1, 2) AND (AMOUNT > 0 OR QTY IS NULL)", "TRUE", "FALSE",
    "1 = 1", "QTY = QTY", "NAME = NAME AND QTY > 8", "(QTY > 8) = TRUE",
    "TEXTSEARCH('apple' IN NOTE)", "TEXTSEARCH('red apple' IN NOTE)", "TEXTSEARCH('APP*' IN NOTE)",
    "TEXTSEARCH('the' IN NOTE)", "TEXTSEARCH('th*' IN NOTE)", "TEXTSEARCH('the wine' IN NOTE)",
    "NOT TEXTSEARCH('pear' IN NOTE)", "TEXTSEARCH('pear' IN NOTE) AND QTY > 3",
    "TEXTSEARCH('pear' IN NOTE) OR NAME = 'Zed'", "TEXTSEARCH('wine' IN NOTE) = FALSE",
};

struct TConfig {
  TIndexes Indexes;
  bool CaseInsensitiveOption;
  bool Costs;
};

class FilterBitmapTest : public ::testing::TestWithParam<TConfig> {};

TEST_P(FilterBitmapTest, EveryBitmapEqualsBruteForce) {
  for (unsigned Seed : {7u, 2024u}) {
    TTable T;
    Fill(T, GetParam().Indexes, Seed);
    TDIRIDICursorFilters Filters(T.Table);
    // Sets a known starting index, so that the check on CurrentIndexPos below can tell whether
    // building a bitmap left the table on another one.
    T.Table.SwitchFilterIndex(0);
    for (const char* Text : kFilters) {
      Integer Handle = 0;
      Filters.AddFilter(nullptr, Text, nullptr, false, nullptr, false, GetParam().Costs,
                        GetParam().CaseInsensitiveOption, false, Handle);
      Filters.ActivateFilter(Handle);
      TDIRIDIFilter* Filter = Filters.FindFilter(Handle);
      const std::vector<Integer> Built = Members(*Filter->FilterBitmap());
      // Only one filter exists at this point, so the combined bitmap must equal that filter's own.
      EXPECT_EQ(Built, Members(Filters.FilterBitmap())) << Text;
      EXPECT_EQ(Filters.FilteredRecordCount(), static_cast<Integer>(Built.size())) << Text;
      // The message adds the seed and the optimize level, which help to repeat a failure and to
      // see how far indexes were used.
      EXPECT_EQ(Built, BruteForce(T.Table, Filter->FilterTokens()))
          << Text << " seed " << Seed << " level " << int(Filter->OptimizeLevel());
      EXPECT_EQ(T.Table.CurrentIndexPos(), 0) << Text;
      // Without this the next filter's combined bitmap and record count would also include this
      // filter.
      Filters.DropFilter(Handle);
    }
  }
}

// Filters that use existing bitmaps are judged on the earlier filters'
// results; all of them active at once give their AND.
TEST_P(FilterBitmapTest, ActiveFiltersCombineAsTheirAnd) {
  TTable T;
  Fill(T, GetParam().Indexes, 99);
  TDIRIDICursorFilters Filters(T.Table);
  const char* const Texts[] = {"QTY > 2", "NAME <> 'Jones'", "AMOUNT * 2 > -300", "CODE IN (0, 1, 2)"};
  std::vector<Integer> Handles;
  for (size_t I = 0; I < std::size(Texts); ++I) {
    Integer Handle = 0;
    // The sixth argument is true for the second and fourth filters, so those that use existing
    // bitmaps alternate with those that do not. The case-insensitive option stays false here
    // whatever the configuration says.
    Filters.AddFilter(nullptr, Texts[I], nullptr, false, nullptr, I % 2 == 1, GetParam().Costs, false, false,
                      Handle);
    Handles.push_back(Handle);
  }
  // Handle 0 activates every filter added above, not a single one.
  Filters.ActivateFilter(0);
  std::vector<Integer> Expected;
  for (Integer Number = 1; Number <= T.Table.PhysicalRecordsUsed(); ++Number) {
    bool All = !T.Table.IsDeleted(Number);
    for (Integer Handle : Handles) {
      // Each filter is evaluated on its own over the whole table, so the expected AND depends
      // neither on the order of the filters nor on any bitmap.
      const std::vector<Integer> One = BruteForce(T.Table, Filters.FindFilter(Handle)->FilterTokens());
      All = All && std::find(One.begin(), One.end(), Number) != One.end();
    }
    if (All) Expected.push_back(Number);
  }
  EXPECT_EQ(Members(Filters.FilterBitmap()), Expected);
  EXPECT_EQ(Filters.FilteredRecordCount(), static_cast<Integer>(Expected.size()));
}

// The ascending, descending and case-insensitive layouts each run with the case-insensitive option
// both off and on, so an index's case handling is tried both matching and differing from the
// filter's.
INSTANTIATE_TEST_SUITE_P(Indexes, FilterBitmapTest,
                         ::testing::Values(TConfig{TIndexes::None, false, false},
                                           TConfig{TIndexes::Ascending, false, true},
                                           TConfig{TIndexes::Ascending, true, false},
                                           TConfig{TIndexes::Descending, false, false},
                                           TConfig{TIndexes::Descending, true, true},
                                           TConfig{TIndexes::CaseInsensitive, true, true},
                                           TConfig{TIndexes::CaseInsensitive, false, false},
                                           TConfig{TIndexes::Composite, false, true}));

}  // namespace
}  // namespace diridi
