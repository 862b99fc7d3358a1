// The cursor's filter operations: errors with their texts, filter order,
// scans, the key list, record changes, text search, callbacks, parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_compiled.h"
#include "engine/cursor/filters/filter_scan.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using namespace filtertest;

// The outcome of a call expected to fail. Code 0 with an empty Text means that no engine error was
// raised, so a test that compares Code also catches a call that wrongly succeeds.
struct TRaised {
  Word Code = 0;
  std::string Text;
};

// Runs Action and turns an engine error into plain values, copying the text while the exception is
// still alive. Only EDIRIDIEngineError is caught; an exception of another type goes on to the test
// framework and fails the test.
TRaised Raised(const std::function<void()>& Action) {
  TRaised Result;
  try {
    Action();
  } catch (const EDIRIDIEngineError& E) {
    Result.Code = E.ErrorCode();
    Result.Text = E.what();
  }
  return Result;
}

// A filter text parsed and verified against the table, not prepared.
TDIRIDIExprToken* ParseForTest(TDIRIDICursorFilters& Filters, const char* Text) {
  // The smart pointer frees the tree if verification throws. On success release() hands ownership
  // to the caller, so each caller wraps the result in its own TDIRIDIExprTreePtr.
  TDIRIDIExprTreePtr Tree(Filters.ParseFilterExpression(Text));
  Filters.VerifyFilterExpression(Tree.get());
  return Tree.release();
}

// The tests count on this layout: the ID index is at position 0 and the QTY index at position 1,
// which is what SwitchFilterIndex(1) selects, and QTY is field 3, which the callback below reads
// by number. Adding a field or index ahead of these would shift both.
class CursorFiltersTest : public ::testing::Test {
 protected:
  CursorFiltersTest() {
    Id = Table.AddField("ID", DIRIDI_INTEGER);
    Name = Table.AddField("NAME", DIRIDI_STRING, 20);
    Qty = Table.AddField("QTY", DIRIDI_INTEGER);
    Note = Table.AddField("NOTE", DIRIDI_STRING, 60);
    Table.AddIndex({Id}, true);
    Table.AddIndex({Qty});
    Table.AddTextIndexField(Note);
    Table.SetStopWords({"THE", "AND", "OF"});
  }

  // Fills an empty table so that record number and ID agree, which lets expected sets be worked
  // out by arithmetic. Record 43, for instance, gets NAME 'N1' (43 % 7) and QTY 3 (43 % 10). NOTE
  // gets no cell.
  void AddRecords(Integer Count) {
    for (Integer I = 1; I <= Count; ++I) Table.AppendRecord({Num(I), Str("N" + std::to_string(I % 7)), Num(I % 10)});
  }

  // Adds a text filter without activating it and returns its handle; a test that wants a bitmap
  // has to call ActivateFilter afterwards.
  Integer Add(const char* Text, bool UseExisting = false) {
    Integer Handle = 0;
    Filters.AddFilter(nullptr, Text, nullptr, false, nullptr, UseExisting, false, false, false, Handle);
    return Handle;
  }

  // The order of these members matters: Filters is built on Table, so it must come after it, and
  // destruction in reverse order ends Filters first and the engine manager last.
  TDIRIDIScopedEngineManager Engine;
  TFilterTestTable Table;
  TDIRIDICursorFilters Filters{Table};
  Word Id, Name, Qty, Note;
};

// The set holds at most 64 filters, active or not: none is activated here, and the 65th is still
// refused.
TEST_F(CursorFiltersTest, SixtyFifthFilterIsRefusedUntilOneIsDropped) {
  std::vector<Integer> Handles;
  for (int I = 0; I < 64; ++I) Handles.push_back(Add("QTY > 1"));
  const TRaised Error = Raised([&] { Add("QTY > 2"); });
  EXPECT_EQ(Error.Code, DIRIDI_INTERNALLIMIT);
  EXPECT_THAT(Error.Text, ::testing::EndsWith(" Too many filters defined for the table 'customer'"));
  Filters.DropFilter(Handles[10]);
  // The new filter gets the handle the dropped one had, so a handle kept after its drop may come
  // to name a different filter.
  EXPECT_EQ(Add("QTY > 2"), Handles[10]);
  EXPECT_EQ(Filters.Filters().size(), 64u);
}

TEST_F(CursorFiltersTest, UnknownAndDroppedHandlesRaise10050) {
  const Integer Handle = Add("QTY > 1");
  Add("QTY < 5");
  // Handle 0 addresses the whole set, both here and in DropFilter(0) below, so it cannot name a
  // single filter.
  Filters.ActivateFilter(0);
  EXPECT_TRUE(Filters.FindFilter(Handle)->IsActive());
  Filters.DropFilter(0);
  EXPECT_TRUE(Filters.Filters().empty());
  // Each operation that takes a handle must refuse one that is not in the set. Handle is one that
  // was dropped; 77 was never given out, since only two filters were added.
  for (const std::function<void()>& Action : std::vector<std::function<void()>>{
           [&] { Filters.FindFilter(Handle); }, [&] { Filters.ActivateFilter(Handle); },
           [&] { Filters.DeactivateFilter(77); }, [&] { Filters.DropFilter(Handle); },
           [&] { Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0); }}) {
    const TRaised Error = Raised(Action);
    EXPECT_EQ(Error.Code, DIRIDI_NOSUCHFILTER);
    EXPECT_THAT(Error.Text, ::testing::EndsWith(" Invalid filter handle specified for the table 'customer'"));
  }
}

TEST_F(CursorFiltersTest, BadFilterTextsRaise10051AndLeaveNoFilter) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // A null Message means that only the error code is checked. The columns count from 1: in "QTY =
  // 5 stray" the stray word begins at column 9, and the overflow is reported at column 5, where
  // the > stands, not at the multiplication.
  const TCase Cases[] = {
      {"NAME", "Filter error for the table 'customer' - filter expression must be a boolean expression at line 1, "
               "column 1"},
      {"QTY = 5 stray", "Filter error for the table 'customer' - Expected end of expression but instead found "
                        "stray in filter expression at line 1, column 9"},
      {"MISSING = 1", nullptr},
      {"QTY = ", nullptr},
      {"QTY > 1E300 * 1E300", "Floating point overflow at line 1, column 5"},
  };
  for (const TCase& C : Cases) {
    const TRaised Error = Raised([&] { Add(C.Text); });
    EXPECT_EQ(Error.Code, DIRIDI_INVALIDFILTER) << C.Text;
    if (C.Message != nullptr) EXPECT_THAT(Error.Text, ::testing::EndsWith(C.Message)) << C.Text;
  }
  Integer Handle = 0;
  const TRaised Nothing =
      Raised([&] { Filters.AddFilter(nullptr, nullptr, nullptr, false, nullptr, false, false, false, false, Handle); });
  EXPECT_EQ(Nothing.Code, DIRIDI_INVALIDFILTER);
  EXPECT_THAT(Nothing.Text, ::testing::EndsWith(
                                "Filter error for the table 'customer' - invalid filter specified at line 0, column 0"));
  // One check covers all six failed calls: a filter registered before its error was raised would
  // still be in the list here.
  EXPECT_TRUE(Filters.Filters().empty());
}

TEST_F(CursorFiltersTest, FiltersUsingExistingBitmapsComeLastAndSeeOnlyEarlierResults) {
  AddRecords(50);
  // The dependent filter is added first on purpose: its place at the end must come from the flag
  // and not from the order of adding. First and Second keep the order they were added in.
  const Integer Dependent = Add("NAME <> 'zz'", true);
  const Integer First = Add("QTY = 3");
  const Integer Second = Add("NAME = 'N1'");
  ASSERT_EQ(Filters.Filters().size(), 3u);
  EXPECT_EQ(Filters.Filters()[0]->Handle(), First);
  EXPECT_EQ(Filters.Filters()[1]->Handle(), Second);
  EXPECT_EQ(Filters.Filters()[2]->Handle(), Dependent);
  Filters.ActivateFilter(0);
  // QTY = 3 and NAME = 'N1': record 43 only (I % 10 = 3, I % 7 = 1); the
  // dependent filter, true for every record, was judged on that one alone.
  EXPECT_EQ(Members(*Filters.FindFilter(Dependent)->FilterBitmap()), (std::vector<Integer>{43}));
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{43}));
  EXPECT_EQ(Filters.FilteredRecordCount(), 1);
  Filters.DeactivateFilter(Second);
  // Deactivating rebuilds nothing: the dependent bitmap still holds 43.
  EXPECT_EQ(Filters.FilteredRecordCount(), 1);
  // Deactivation takes a filter out of the combined result but leaves its own bitmap readable:
  // NAME = 'N1' holds for 1, 8, 15, 22, 29, 36, 43 and 50.
  EXPECT_EQ(Members(*Filters.FindFilter(Second)->FilterBitmap()).size(), 8u);
}

TEST_F(CursorFiltersTest, ScanDropsRecordsChangedMeanwhileAndPacesTheReadLock) {
  AddRecords(40);
  Table.DeleteRecord(5);
  // Records 5 and 7 drop out for different reasons, one deleted and one whose read fails. Neither
  // is named 'N2', so they come off the count on top of the six that fail the condition: 40 - 6 -
  // 2 = 32.
  Table.FailNextRead(7);
  const Integer Handle = Add("NAME <> 'N2'");
  Table.MaxReadLocks = 8;  // a release every 40 / 8 = 5 records
  Filters.ActivateFilter(Handle);
  const std::vector<Integer> Passed = Members(Filters.FilterBitmap());
  EXPECT_EQ(std::count(Passed.begin(), Passed.end(), 5), 0);
  EXPECT_EQ(std::count(Passed.begin(), Passed.end(), 7), 0);
  EXPECT_EQ(Passed.size(), 40u - 6u - 2u);  // N2: 2, 9, 16, 23, 30, 37
  EXPECT_EQ(Table.ReadLockReleases, 8);

  // The read lock is not released during the scan when change detection is strict or when the
  // maximum is 0. A maximum above the record count gives one release per record, so 40, and the
  // deleted record still counts as a step.
  for (const auto& [Strict, MaxReadLocks, Releases] :
       std::vector<std::tuple<bool, Word, Integer>>{{false, 0, 0}, {true, 8, 0}, {false, 1000, 40}}) {
    Table.Strict = Strict;
    Table.MaxReadLocks = MaxReadLocks;
    // The counter adds up over scans, so it is cleared before each activation.
    Table.ReadLockReleases = 0;
    Filters.ActivateFilter(Handle);
    EXPECT_EQ(Table.ReadLockReleases, Releases) << MaxReadLocks;
  }
  // The period is the record count divided by the maximum, and 0 means no release. It does not
  // fall below 1 otherwise: 40 / 100 would round down to 0, which would turn releasing off.
  EXPECT_EQ(ReadLockPeriod(40, 0), 0);
  EXPECT_EQ(ReadLockPeriod(40, 100), 1);
  EXPECT_EQ(ReadLockPeriod(1000, 100), 10);
}

// A scan judges the commonest conditions on the record bytes; the answer
// must be the evaluator's for every record, NULLs, NaN, infinities and
// the extremes of each type included.
TEST_F(CursorFiltersTest, CompiledConditionsAnswerAsTheEvaluatorDoes) {
  // The two fields must exist before the first record is appended, because the records below carry
  // a cell for each of the six fields.
  Table.AddField("AMOUNT", DIRIDI_FLOAT);
  Table.AddField("SMALL", DIRIDI_SMALLINT);
  const double Nan = std::numeric_limits<double>::quiet_NaN();
  const double Inf = std::numeric_limits<double>::infinity();
  const std::vector<TCell> Qtys = {Null(), Num(-2147483648.0), Num(-1), Num(0), Num(2), Num(3), Num(5), Num(2147483647.0)};
  const std::vector<TCell> Amounts = {Null(), Num(Nan), Num(-Inf), Num(Inf), Num(-0.0), Num(2.5), Num(3), Num(1e300)};
  const std::vector<TCell> Smalls = {Null(), Num(-32768), Num(-3), Num(0), Num(2), Num(32767)};
  // The two index expressions pair each of the 8 quantities with each of the 8 amounts exactly
  // once, in 64 records, while SMALL just cycles through its own six values. For I = 10 the record
  // has ID 11, QTY -1 (10 % 8 = 2), AMOUNT NaN (10 / 8 = 1) and SMALL 2 (10 % 6 = 4).
  for (std::size_t I = 0; I < Qtys.size() * Amounts.size(); ++I) {
    Table.AppendRecord({Num(static_cast<double>(I + 1)), Str(I % 3 == 0 ? "M" : "N"), Qtys[I % Qtys.size()], Str(""),
                        Amounts[(I / Qtys.size()) % Amounts.size()], Smalls[I % Smalls.size()]});
  }
  const Integer Records = Table.PhysicalRecordsUsed();

  // Compiles says whether the condition can be judged on the record bytes. False is no error: the
  // scan must still find the right records for such a condition.
  struct TCase {
    const char* Text;
    bool Compiles;
  };
  // What compiles is a numeric field compared with a plain constant, on either side, and such
  // comparisons joined by and/or. One operand that does not compile makes the whole condition fall
  // out, as the last case shows, even though QTY > 2 alone would do.
  const TCase Cases[] = {
      {"QTY > 2", true},
      {"QTY >= 3", true},
      {"QTY < 0", true},
      {"QTY <= -1", false},  // a negated constant is an expression
      {"QTY <= 0", true},
      {"QTY = 5", true},
      {"QTY <> 5", true},
      {"3 < QTY", true},
      {"3 >= QTY", true},
      {"QTY > 2.5", true},
      {"QTY = 2147483647", true},
      {"QTY >= 2147483647", true},
      {"AMOUNT > 2.5", true},
      {"AMOUNT = 3", true},
      {"AMOUNT <> 3", true},
      {"AMOUNT >= 0", true},
      {"AMOUNT <= 0", true},
      {"AMOUNT < 1e300", true},
      {"2.5 <= AMOUNT", true},
      {"SMALL < 2", true},
      {"SMALL > 1.5", true},
      {"SMALL <> 0", true},
      {"(QTY > 2) and (AMOUNT < 4)", true},
      {"(QTY = 2) or (AMOUNT >= 3) or (SMALL <> 0)", true},
      {"((QTY >= 0) and (SMALL < 2)) or ((AMOUNT <> 3) and (QTY <= 3))", true},
      {"QTY + 1 > 5", false},
      {"QTY > AMOUNT", false},
      {"NAME = 'N'", false},
      {"not (QTY > 5)", false},
      {"QTY is null", false},
      {"(QTY > 2) and (NAME = 'N')", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TDIRIDIExprTreePtr Tree(ParseForTest(Filters, Case.Text));
    TDIRIDICompiledCondition Compiled;
    ASSERT_EQ(Compiled.Compile(Table, Tree.get()), Case.Compiles);
    std::vector<Integer> Passing;
    for (Integer Number = 1; Number <= Records; ++Number) {
      // A fresh bitmap with all bits set for each record keeps one evaluation from influencing the
      // next.
      TDIRIDISparseBitmap Judged;
      Judged.SetBitCount(Records);
      Judged.SetBits();
      const bool Expected =
          EvaluateFilterRecord(Table, Table.Buffer(Number), Number, nullptr, nullptr, Tree.get(), Judged);
      if (Expected) Passing.push_back(Number);
      if (Case.Compiles) EXPECT_EQ(Compiled.Passes(Table.Buffer(Number)), Expected) << "record " << Number;
    }
    // Each condition has to pass some records and fail others; otherwise a judge that gave the
    // same answer for every record would go unnoticed.
    EXPECT_FALSE(Passing.empty());
    EXPECT_LT(Passing.size(), static_cast<std::size_t>(Records));
    // The scan itself gives the same set.
    TDIRIDISparseBitmap Scanned;
    Scanned.SetBitCount(Records);
    ScanRecordsByBitmap(Table, Scanned, Tree.get(), nullptr, nullptr, eoNOTDEFINED);
    EXPECT_EQ(Members(Scanned), Passing);
  }
}

TEST_F(CursorFiltersTest, KeyListIsKeptAtTheThresholdAndNotBeyond) {
  AddRecords(1000);
  // The threshold acts as a percentage of the table's records: 5 of 1000 records allows 50 keys,
  // so ID <= 50 still gets a list and ID <= 60 does not.
  Table.Threshold = 5;
  Table.SwitchFilterIndex(1);
  const Integer Few = Add("ID <= 30");
  Filters.ActivateFilter(Few);
  ASSERT_TRUE(Filters.FilterKeys().Built());
  EXPECT_EQ(Filters.FilterKeys().Count(), 30);
  EXPECT_EQ(Filters.FilterKeys().IndexPos(), 1);
  // Sorted by the QTY index: keys of quantity 0 first.
  EXPECT_EQ(Filters.FilterKeys().Keys().front().RecordNumber, 10);
  for (Integer I = 1; I < Filters.FilterKeys().Count(); ++I) {
    const TDIRIDIFilterKey& Entry = Filters.FilterKeys().Keys()[static_cast<size_t>(I - 1)];
    // The order must be strict. The 30 records share ten quantities, three to each, so the keys of
    // records with equal quantity must still differ from one another.
    EXPECT_EQ(CompareFilterKey(Entry, Filters.FilterKeys().Keys()[static_cast<size_t>(I)].Key.data()), -1);
  }
  // Each filter is dropped before the next is activated, since active filters are ANDed: with ID
  // <= 30 still active, the later ones would count 30 records too.
  Filters.DropFilter(Few);
  const Integer AtThreshold = Add("ID <= 50");
  Filters.ActivateFilter(AtThreshold);
  EXPECT_TRUE(Filters.FilterKeys().Built());
  Filters.DropFilter(AtThreshold);
  Filters.ActivateFilter(Add("ID <= 60"));
  EXPECT_FALSE(Filters.FilterKeys().Built());
}

TEST_F(CursorFiltersTest, RecordChangesKeepBitmapsAndKeyListCurrent) {
  AddRecords(100);
  Table.Threshold = 20;
  Table.SwitchFilterIndex(1);
  const Integer Handle = Add("QTY = 4");
  Filters.ActivateFilter(Handle);
  ASSERT_EQ(Filters.FilteredRecordCount(), 10);
  ASSERT_TRUE(Filters.FilterKeys().Built());
  TDIRIDIFilter& Filter = *Filters.FindFilter(Handle);

  // Record 14 changes to quantity 5: no longer passes.
  const std::vector<Byte> Old(Table.Buffer(14), Table.Buffer(14) + Table.RecordSize());
  // The old bytes were copied just above because SetCell changes the record in place, and
  // UpdateFilterKey needs them to find the entry under its former key.
  Table.SetCell(14, Qty, Num(5));
  // This call is more than a question: it also brings the bitmaps up to date for the record. The
  // key list is a separate step, done by UpdateFilterKey.
  EXPECT_FALSE(Filters.RecordPassesFilters(14, Table.Buffer(14)));
  Filters.UpdateFilterKey(14, Table.Buffer(14), Old.data());
  EXPECT_FALSE(Filter.FilterBitmap()->BitSet(14));
  EXPECT_EQ(Filters.FilteredRecordCount(), 9);
  EXPECT_EQ(Filters.FilterKeys().Count(), 9);

  // A new record that passes.
  const Integer Added = Table.AppendRecord({Num(101), Str("x"), Num(4)});
  Filters.UpdateFilterRecord(Added, Table.Buffer(Added));
  // A null old buffer marks a new record: there is no former key to take out, only one to insert.
  Filters.UpdateFilterKey(Added, Table.Buffer(Added), nullptr);
  EXPECT_TRUE(Filters.FilterBitmap().BitSet(Added));
  EXPECT_EQ(Filters.FilteredRecordCount(), 10);
  EXPECT_EQ(Filters.FilterKeys().Count(), 10);

  // The key is worked out from the record's bytes, so it is removed from the list before the
  // record itself is deleted.
  Filters.DeleteFilterKey(Table.Buffer(24));
  Table.DeleteRecord(24);
  Filters.DeleteFilterRecord(24);
  EXPECT_FALSE(Filter.FilterBitmap()->BitSet(24));
  EXPECT_EQ(Filters.FilteredRecordCount(), 9);
  EXPECT_EQ(Filters.FilterKeys().Count(), 9);
  // A null buffer counts as a record that does not pass. Record 34 has quantity 4 and was in the
  // result, so the count falls from 9 to 8.
  EXPECT_FALSE(Filters.RecordPassesFilters(34, nullptr));
  EXPECT_EQ(Filters.FilteredRecordCount(), 8);

  EXPECT_TRUE(Filter.VerifyRecord(44, Table.Buffer(44)));
  EXPECT_FALSE(Filter.VerifyRecord(45, Table.Buffer(45)));
  EXPECT_FALSE(Filter.FilterBitmap()->BitSet(45));
}

TEST_F(CursorFiltersTest, RangeBitmapNarrowsEveryFilter) {
  AddRecords(100);
  Table.SwitchFilterIndex(1);
  // The range QTY 2..3 on the QTY index.
  TDIRIDIKeyBound Begin{std::vector<Byte>(9, 0), 5, false};
  TDIRIDIKeyBound End{std::vector<Byte>(9, 0), 5, false};
  // Both bounds have a leading byte of 1 followed by the encoded integer from byte 1 on. The
  // length of 5 covers that byte and four bytes of integer; the rest of the 9 bytes stays zero.
  Begin.Key[0] = End.Key[0] = 1;
  IntegerToKey(2, Begin.Key.data() + 1);
  IntegerToKey(3, End.Key.data() + 1);
  Table.SetRange(Begin, End);
  // The name alone would pass 15 of the 100 records (2, 9, ... 100); the range must cut them down
  // although no filter mentions QTY.
  Filters.ActivateFilter(Add("NAME = 'N2'"));
  // I % 10 in {2, 3} and I % 7 = 2: 2, 23, 72, 93.
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{2, 23, 72, 93}));
  EXPECT_FALSE(Filters.FilterKeys().Built());  // no list while a range is in effect
}

TEST_F(CursorFiltersTest, TextSearchFromTheFullTextIndex) {
  Table.InstallTextSearch();
  const char* const Notes[] = {"the red apple", "green apple pie", "red wine", "the and of", "apples and pears",
                               "theory"};
  for (const char* Text : Notes) Table.AppendRecord({Num(1), Str("x"), Num(1), Str(Text)});
  struct TCase {
    const char* Words;
    TDIRIDIOptimizeLevel Level;
    std::vector<Integer> Expected;
  };
  // Words are matched whole, so "apple" does not find "apples" in record 5 while "APPLE*" does,
  // whatever the case. Several words must all be present: "red apple" leaves out records 2 and 3,
  // which have one word each.
  const TCase Cases[] = {
      {"apple", olFull, {1, 2}},
      {"red apple", olFull, {1}},
      {"APPLE*", olFull, {1, 2, 5}},
      {"the red", olFull, {1, 3}},  // the stop word asks for nothing
      {"wine pie", olFull, {}},
      {"pea*", olFull, {5}},
      // Stop words only: every value holds them, which the index cannot
      // tell, so the records are judged one by one.
      {"the of", olNone, {1, 2, 3, 4, 5, 6}},
      // A prefix a stop word begins: "the" is in values, not in the index.
      {"th*", olNone, {1, 4, 6}},
      {"*", olNone, {1, 2, 3, 4, 5, 6}},
  };
  for (const TCase& C : Cases) {
    const std::string Text = std::string("TEXTSEARCH('") + C.Words + "' IN NOTE)";
    const Integer Handle = Add(Text.c_str());
    // The level is already known once the filter is added, before any activation.
    EXPECT_EQ(Filters.FindFilter(Handle)->OptimizeLevel(), C.Level) << Text;
    Filters.ActivateFilter(Handle);
    EXPECT_EQ(Members(Filters.FilterBitmap()), C.Expected) << Text;
    // A search that walks the text index must put the table's current index back to where it was.
    EXPECT_EQ(Table.CurrentIndexPos(), 0);
    Filters.DropFilter(Handle);
  }
}

// Passes odd quantities and checks its own arguments on the way: the client data is the pointer
// given to AddFilter, and the buffer is the table's own for that record number, not a copy.
bool OddQuantities(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject* Cursor, Integer RecordSize,
                   const Byte* RecordBuffer, Integer RecordNum) {
  auto& Table = *static_cast<TFilterTestTable*>(Cursor);
  EXPECT_EQ(ClientData, &Table);
  EXPECT_EQ(RecordSize, Table.RecordSize());
  EXPECT_EQ(RecordBuffer, Table.Buffer(RecordNum));
  return static_cast<Integer>(Table.Cell(RecordNum, 3).Number) % 2 == 1;
}

TEST_F(CursorFiltersTest, CallbackFilterJudgesEveryRecord) {
  AddRecords(20);
  Integer Handle = 0;
  Filters.AddFilter(&Table, nullptr, nullptr, false, OddQuantities, false, true, false, false, Handle);
  TDIRIDIFilter& Filter = *Filters.FindFilter(Handle);
  EXPECT_TRUE(Filter.IsCallbackFilter());
  EXPECT_FALSE(Filter.Costs());
  Filters.ActivateFilter(Handle);
  // Two rounds of quantities 1 to 9 and 0 in 20 records give ten odd ones.
  EXPECT_EQ(Filters.FilteredRecordCount(), 10);
  EXPECT_EQ(Filter.OptimizeLevel(), olNone);
}

TEST_F(CursorFiltersTest, ResetFilterGivesParametersNewValues) {
  AddRecords(30);
  // A tree as the SQL engine builds it: QTY = <parameter standing for 2 + 1>.
  TDIRIDIExprTreePtr Tree(ParseForTest(Filters, "QTY = 0"));
  TDIRIDIExprTreePtr Outer(ParseForTest(Filters, "QTY = 2 + 1"));
  // The constant 0 on the right now stands for the subtree 2 + 1. That subtree still belongs to
  // Outer, which therefore has to live as long as the filter is used.
  Tree->RightExpToken->ParamExpToken = Outer->RightExpToken;
  Integer Handle = 0;
  Filters.AddFilter(nullptr, nullptr, Tree.get(), false, nullptr, false, false, false, false, Handle);
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Filters.FilteredRecordCount(), 3);  // 10, 20, 30
  // The first activation used the constant 0 as it stood; the parameter's value is taken only by
  // the reset. The filter is active, so its bitmap is rebuilt at once, without another activation.
  Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{3, 13, 23}));
  // Tree and Outer are locals and end before the fixture's Filters, so the filter is dropped while
  // both still exist.
  Filters.DropFilter(Handle);
}

// A join resets its filter and activates it for every outer record: the
// activation keeps what the reset built, unless the table or the cursor's
// order moved on in between.
TEST_F(CursorFiltersTest, ActivatingAFilterJustResetKeepsItsResultsUnlessTheTableMovedOn) {
  AddRecords(30);
  // With 30 records this leaves room for 15 keys, so the list is kept for three or four passing
  // records throughout the test.
  Table.Threshold = 50;
  Table.SwitchFilterIndex(1);
  TDIRIDIExprTreePtr Tree(ParseForTest(Filters, "QTY = 0"));
  TDIRIDIExprTreePtr Outer(ParseForTest(Filters, "QTY = 2 + 1"));
  Tree->RightExpToken->ParamExpToken = Outer->RightExpToken;
  Integer Handle = 0;
  Filters.AddFilter(nullptr, nullptr, Tree.get(), false, nullptr, false, false, false, false, Handle);
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Filters.FilteredRecordCount(), 3);  // 10, 20, 30

  Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{3, 13, 23}));
  EXPECT_EQ(Filters.FilteredRecordCount(), 3);
  EXPECT_EQ(Filters.FilterKeys().Count(), 3);

  // A record added without the set being told, between reset and activation.
  Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  // UpdateFilterRecord is left out on purpose, so the activation itself has to notice that the
  // table changed since the reset. Had it kept the reset's results, the new record would be
  // missing from bitmap and key list.
  const Integer Added = Table.AppendRecord({Num(31), Str("x"), Num(3)});
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{3, 13, 23, Added}));
  EXPECT_EQ(Filters.FilterKeys().Count(), 4);

  // Another order chosen in between: the key list follows it.
  Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  // Only the order changes here, not the records: the list must be in ID order afterwards and
  // still hold the same four entries.
  Table.SwitchFilterIndex(0);
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Filters.FilterKeys().IndexPos(), 0);
  EXPECT_EQ(Filters.FilterKeys().Count(), 4);

  // Any other operation in between ends the shortcut: a deactivated filter
  // is rebuilt when activated again.
  Filters.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  Filters.DeactivateFilter(Handle);
  // The set is not told of this change either. Record 13 passed at the reset, so it would still be
  // in the bitmap if the activation reused those results.
  Table.SetCell(13, Qty, Num(5));
  Filters.ActivateFilter(Handle);
  EXPECT_EQ(Members(Filters.FilterBitmap()), (std::vector<Integer>{3, 23, Added}));
  Filters.DropFilter(Handle);
}

}  // namespace
}  // namespace diridi
