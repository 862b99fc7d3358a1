// Key searches, ranges, master/detail, filters, Locate and Lookup of the
// table component, with their event order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/components/engine/engine_instance.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/exceptions.h"
#include "platform/dataset/data_source.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::ErrorOf;

// Tests that only need the filled table start from Open(). Those that must set Exclusive first, or
// need several tables, build their own from MakeItems() and NewTable().
class DataSetSearchTest : public DataSetFixture {
 protected:
  TDIRIDITable& Open() {
    MakeItems();
    TDIRIDITable& T = NewTable();
    T.Open();
    return T;
  }
  Integer Id(TDataSet& T) { return T.FieldByName(u"ID")->AsInteger(); }
};

TEST_F(DataSetSearchTest, FindKeyAndFindNearest) {
  TDIRIDITable& T = Open();
  // Recording starts after the open, so the open's own events stay out of the list. Take() also
  // empties the list: each check sees just the events since the previous one.
  Record(T);
  EXPECT_TRUE(T.FindKey({Variant(Integer{3})}));
  EXPECT_EQ(Id(T), 3);
  EXPECT_EQ(Take(), (L{"BeforeScroll", "AfterScroll"}));
  // Not found: false and no AfterScroll; the record shown stays.
  EXPECT_FALSE(T.FindKey({Variant(Integer{42})}));
  EXPECT_EQ(Take(), (L{"BeforeScroll"}));
  // The list taken below covers the index change and the search together: one AfterScroll and no
  // BeforeScroll.
  T.SetIndexName(u"ByName");
  // No name equals "C", so the search stops at the first key after it in index order, which is
  // Cheese.
  T.FindNearest({Variant(u"C")});
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Cheese");
  EXPECT_EQ(Take(), (L{"AfterScroll"}));
  // By fields: the index found for them.
  T.SetIndexFieldNames(u"Name");
  // Choosing an index by its fields leaves IndexName empty, so code that needs the active order
  // must look at both properties.
  EXPECT_EQ(T.IndexName(), u"");
  EXPECT_EQ(T.IndexFieldNames(), u"Name");
  // The index found for Name ignores case: "eggs" reaches Eggs. A plain Locate on the same field
  // does not, see LocateAndItsEdgeCases.
  EXPECT_TRUE(T.FindKey({Variant(u"eggs")}));
  EXPECT_EQ(Id(T), 5);
  EXPECT_EQ(ErrorOf([&] { T.SetIndexFieldNames(u"Qty"); }), "No index for fields 'Qty'");
  // An empty index name means the primary index, so the records come back in ID order.
  T.SetIndexName(u"");
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

TEST_F(DataSetSearchTest, IndexFieldsAndKeyStateErrors) {
  TDIRIDITable& T = Open();
  EXPECT_EQ(T.IndexFieldCount(), 1);
  EXPECT_EQ(T.IndexFields(0)->FieldName(), u"ID");
  EXPECT_EQ(ErrorOf([&] { T.IndexFields(1); }), "Field index out of range");
  // The key field count can be read only while a key is being edited, so the same call works after
  // SetKey() below.
  EXPECT_EQ(ErrorOf([&] { T.KeyFieldCount(); }), "Dataset is not in edit or insert mode");
  T.SetKey();
  T.FieldByName(u"ID")->SetAsInteger(2);
  T.SetKeyFieldCount(1);
  EXPECT_EQ(T.KeyFieldCount(), 1);
  T.Cancel();  // the key edit is dropped
  EXPECT_EQ(T.State(), dsBrowse);
}

TEST_F(DataSetSearchTest, FindKeyWithoutIndexFieldsFails) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.SetExclusive(true);
  T.Open();
  T.DeleteAllIndexes();
  // The automatic primary index is RecordID: no field of the dataset.
  EXPECT_EQ(ErrorOf([&] { T.FindKey({Variant(Integer{1})}); }), "Cannot access index field 'RecordID'");
}

TEST_F(DataSetSearchTest, RangesLimitAndCancelGivesAllBack) {
  TDIRIDITable& T = Open();
  // Both ends belong to the range: 2 to 4 gives three records, and RecordCount counts those alone.
  T.SetRange({Variant(Integer{2})}, {Variant(Integer{4})});
  EXPECT_TRUE(T.Ranged());
  EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 4}));
  EXPECT_EQ(T.RecordCount(), 3);
  T.CancelRange();
  EXPECT_FALSE(T.Ranged());
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
  // An open end: only the start is given.
  T.SetRangeStart();
  // After SetRangeStart() the field write goes into the range key and not into the record shown,
  // so record 1 keeps its ID.
  T.FieldByName(u"ID")->SetAsInteger(4);
  T.ApplyRange();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{4, 5}));
}

// A bound left unset is open on either side, on a descending index too,
// where the lowest key in index order is not the all-zero one.
TEST_F(DataSetSearchTest, OpenRangeBoundsOnAscendingAndDescendingIndexes) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.SetExclusive(true);
  T.Open();
  // Walking this index gives 5, 4, 3, 2, 1.
  T.AddIndex(u"IdDown", u"ID", TIndexOptions{ixDescending});
  // Start and End follow index order, not numeric order. On IdDown the start is therefore the
  // higher number: 4 to 2 gives 4, 3, 2. An empty optional means the field is left unset for that
  // bound.
  struct TCase {
    const char16_t* Index;
    std::optional<Integer> Start, End;
    std::vector<Integer> Expected;
  };
  const std::vector<TCase> Cases = {
      {u"", std::nullopt, 2, {1, 2}},
      {u"", 4, std::nullopt, {4, 5}},
      {u"IdDown", std::nullopt, 3, {5, 4, 3}},
      {u"IdDown", 3, std::nullopt, {3, 2, 1}},
      {u"IdDown", 4, 2, {4, 3, 2}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Index[0] != 0 ? "IdDown" : "primary") + " from " +
                 (C.Start ? std::to_string(*C.Start) : "open") + " to " + (C.End ? std::to_string(*C.End) : "open"));
    // All cases share one table, so the range of the previous case is dropped before the index
    // changes.
    T.CancelRange();
    T.SetIndexName(C.Index);
    // Both bounds are opened for editing in each case, even when no value follows. An open end is
    // thus a bound that was entered and left blank.
    T.SetRangeStart();
    if (C.Start) T.FieldByName(u"ID")->SetAsInteger(*C.Start);
    T.SetRangeEnd();
    if (C.End) T.FieldByName(u"ID")->SetAsInteger(*C.End);
    T.ApplyRange();
    EXPECT_EQ(Ids(T), C.Expected);
    EXPECT_EQ(T.RecordCount(), static_cast<Integer>(C.Expected.size()));
  }
}

TEST_F(DataSetSearchTest, MasterDetailFollowsAndInheritsLinkValues) {
  MakeItems();
  // Detail table "Lines": (Item, Line) primary, Text.
  TDIRIDITable& Make = NewTable(u"Lines");
  Make.TableFieldDefs().Add(u"Item", ftInteger, 0, true);
  Make.TableFieldDefs().Add(u"Line", ftInteger, 0, true);
  Make.TableFieldDefs().Add(u"Text", ftString, 10);
  // Item comes first in the primary index, so one master value can select a run of neighbouring
  // records. Line makes each key unique.
  Make.IndexDefs().Add(u"", u"Item;Line", {ixPrimary, ixUnique});
  Make.CreateTable();
  Make.Open();
  // Item 1 gets two lines, item 2 one and item 3 three, six in all. The record counts expected
  // further down come from these pairs.
  for (auto [Item, Line] : std::vector<std::pair<Integer, Integer>>{{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}) {
    Make.Append();
    Make.FieldByName(u"Item")->SetAsInteger(Item);
    Make.FieldByName(u"Line")->SetAsInteger(Line);
    Make.Post();
  }
  Make.Close();

  TDIRIDITable& Master = NewTable();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  TDIRIDITable& Detail = NewTable(u"Lines");
  Detail.SetMasterSource(&Source);
  // No index is named for the detail, so the master's ID is matched with the first field of its
  // primary index, Item.
  Detail.SetMasterFields(u"ID");
  Master.Open();
  Detail.Open();
  EXPECT_EQ(Detail.RecordCount(), 2);
  // Two steps take the master from ID 1 to ID 3. The detail is not touched here, yet its range
  // moves along from two lines to three.
  Master.Next();
  Master.Next();
  EXPECT_EQ(Detail.RecordCount(), 3);
  EXPECT_EQ(Detail.FieldByName(u"Item")->AsInteger(), 3);
  // The new record takes Item from the master, which puts it inside the current range. Only Line
  // has to be filled in, and the count goes from 3 to 4.
  Detail.Append();
  EXPECT_EQ(Detail.FieldByName(u"Item")->AsInteger(), 3);  // inherited
  Detail.FieldByName(u"Line")->SetAsInteger(4);
  Detail.Post();
  EXPECT_EQ(Detail.RecordCount(), 4);
  std::vector<TField*> MasterFields, DetailFields;
  Detail.GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0]->FieldName(), u"ID");
  // The two lists can differ in length, here one master field against two detail fields, so they
  // must not be paired beyond the shorter one.
  EXPECT_EQ(DetailFields.size(), 2u);
  // A master that reads from the detail is refused; closing the master
  // lifts the range.
  TDataSource Back(nullptr);
  // Detail already reads from Master, so giving Master a source on Detail would close the loop.
  Back.SetDataSet(&Detail);
  EXPECT_EQ(ErrorOf([&] { Master.SetMasterSource(&Back); }), "Circular data links are not allowed");
  Master.Close();
  // Without a master record the detail shows everything: the six lines made above and the one
  // appended.
  EXPECT_EQ(Detail.RecordCount(), 7);
  Detail.Close();
  // Source is a local of this test, so the detail lets go of it before it goes out of scope.
  Detail.SetMasterSource(nullptr);
}

TEST_F(DataSetSearchTest, FilterExpressionAndFilteredTwiceGoesFirst) {
  TDIRIDITable& T = Open();
  T.SetFilter(u"Amount > 2.2");
  T.Filtered();
  T.Last();
  T.SetFiltered(true);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 4}));
  // Setting Filtered to true again is not a no-op: it moves from the last match, 4, to the first,
  // 2.
  T.Last();
  T.SetFiltered(true);
  EXPECT_EQ(Id(T), 2);
  // Filtering is still on, so the new expression takes effect at once.
  T.SetFilter(u"Name = 'Eggs'");
  EXPECT_EQ(Ids(T), (std::vector<Integer>{5}));
  T.SetFiltered(false);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

TEST_F(DataSetSearchTest, CallbackFilterSeesTheRecordAndARaisingOneAccepts) {
  TDIRIDITable& T = Open();
  std::vector<std::string> Handled;
  // An exception raised in the filter callback arrives here and does not reach the code that moves
  // the table. It is rethrown only to read its message.
  SetApplicationExceptionHandler([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& X) {
      Handled.push_back(X.what());
    }
  });
  // Records 2 and 4 pass because their IDs are even. Record 3 throws before Accept is assigned and
  // stays in the result, hence 2, 3, 4.
  T.SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    const Integer Id = D->FieldByName(u"ID")->AsInteger();
    if (Id == 3) throw EDIRIDIError("bad record");
    Accept = Id % 2 == 0;
  });
  T.SetFiltered(true);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 4}));
  EXPECT_FALSE(Handled.empty());
  EXPECT_EQ(Handled[0], "bad record");
  // The handler refers to the local Handled, so it is removed before that list is gone.
  SetApplicationExceptionHandler(nullptr);
  // Filtered stays true, but with neither a callback nor an expression every record passes.
  T.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

TEST_F(DataSetSearchTest, RecordCountFollowsFilterRecordCounts) {
  TDIRIDITable& T = Open();
  T.SetFilter(u"ID <= 2");
  T.SetFiltered(true);
  EXPECT_EQ(T.RecordCount(), 2);
  EXPECT_FALSE(T.IsSequenced());
  // The switch sits on the engine instance, not on the table. With it off, RecordCount ignores the
  // filter and gives 5, FilterRecordCount still gives 2, and the table counts as sequenced.
  GetEngineInstance().SetFilterRecordCounts(false);
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(T.FilterRecordCount(), 2);
  EXPECT_TRUE(T.IsSequenced());
  // Put back so that later users of the same engine instance find the setting this test started
  // from.
  GetEngineInstance().SetFilterRecordCounts(true);
}

TEST_F(DataSetSearchTest, FindFirstToFindLastUseTheFilterForTheSearchOnly) {
  TDIRIDITable& T = Open();
  // Filtered is never set here. The expression matches 1, 2 and 5, so FindPrior from 5 passes over
  // 4 and 3 and lands on 2.
  T.SetFilter(u"Amount < 3");
  EXPECT_TRUE(T.FindLast());
  EXPECT_EQ(Id(T), 5);
  EXPECT_TRUE(T.FindPrior());
  EXPECT_EQ(Id(T), 2);
  EXPECT_TRUE(T.FindFirst());
  EXPECT_EQ(Id(T), 1);
  EXPECT_TRUE(T.FindNext());
  EXPECT_EQ(Id(T), 2);
  EXPECT_EQ(T.RecordCount(), 5);  // the filter is off again
  T.SetFilter(u"Amount > 100");
  EXPECT_FALSE(T.FindFirst());
  EXPECT_FALSE(T.Found());
}

TEST_F(DataSetSearchTest, LocateAndItsEdgeCases) {
  TDIRIDITable& T = Open();
  Record(T);
  EXPECT_TRUE(T.Locate(u"Name", Variant(u"Dates"), {}));
  EXPECT_EQ(Id(T), 4);
  EXPECT_EQ(Take(), (L{"BeforeScroll", "AfterScroll"}));
  // Without options the comparison is case-sensitive, and a failed Locate leaves the table on the
  // record it had.
  EXPECT_FALSE(T.Locate(u"Name", Variant(u"dates"), {}));
  EXPECT_EQ(Id(T), 4);
  EXPECT_TRUE(T.Locate(u"Name", Variant(u"dates"), {loCaseInsensitive}));
  EXPECT_TRUE(T.Locate(u"Name", Variant(u"Che"), {loPartialKey}));
  EXPECT_EQ(Id(T), 3);
  // Several fields take an array with one value for each, in the order of the names.
  EXPECT_TRUE(T.Locate(u"ID;Name", Variant::FromArray({Variant(Integer{2}), Variant(u"Bread")}), {}));
  EXPECT_EQ(Id(T), 2);
  EXPECT_FALSE(T.Locate(u"Qty", Variant(Integer{7}), {}));
  EXPECT_TRUE(T.Locate(u"Qty", Variant::Null(), {}));  // a null value finds a null field
  Take();

  EXPECT_EQ(ErrorOf([&] { T.Locate(u"", Variant(Integer{1}), {}); }), "No fields specified for locate");
  // This makes 129 names, one above 128. Repeating a field does not lower the count.
  WideString Many = u"ID";
  for (Integer I = 0; I < 128; ++I) Many += u";ID";
  EXPECT_EQ(ErrorOf([&] { T.Locate(Many, Variant(Integer{1}), {}); }), "Too many fields for locate");
  EXPECT_EQ(ErrorOf([&] { T.Locate(u"Notes", Variant(u"x"), {}); }),
            "Blob field 'Notes' not allowed in locate or lookup");
  EXPECT_EQ(ErrorOf([&] { T.Locate(u"Nope", Variant(u"x"), {}); }), "Field 'Nope' not found");
  EXPECT_EQ(T.State(), dsBrowse);
}

TEST_F(DataSetSearchTest, LookupLeavesTheRecordWhereItWas) {
  TDIRIDITable& T = Open();
  T.Next();
  EXPECT_EQ(T.Lookup(u"ID", Variant(Integer{4}), u"Name").AsWideString(), u"Dates");
  // One result field gives a plain value, several give an array in the order asked for, so item 0
  // is the ID.
  const Variant Both = T.Lookup(u"Name", Variant(u"Eggs"), u"ID;Amount");
  ASSERT_TRUE(Both.IsArray());
  EXPECT_EQ(Both.Items()[0].AsInteger(), 5);
  // A lookup without a match gives null and raises nothing.
  EXPECT_TRUE(T.Lookup(u"ID", Variant(Integer{9}), u"Name").IsNull());
  EXPECT_EQ(Id(T), 2);
  // Next() goes on from record 2 to 3, which shows that the lookups left the position itself
  // unchanged, not just the record displayed.
  T.Next();
  EXPECT_EQ(Id(T), 3);
}


TEST_F(DataSetSearchTest, GotoCurrentFollowsTheSameTableOnly) {
  MakeItems();
  TDIRIDITable& A = NewTable();
  TDIRIDITable& B = NewTable();
  A.Open();
  B.Open();
  B.Last();
  Record(A);
  // A and B are separate table objects with their own positions. A moves to the record B stands on
  // and fires its own scroll events.
  A.GotoCurrent(B);
  EXPECT_EQ(A.FieldByName(u"ID")->AsInteger(), 5);
  EXPECT_EQ(Take(), (L{"BeforeScroll", "AfterScroll"}));
  // Another table of the same database.
  NewTable().CopyTable(Dir.Path(), u"Other");
  TDIRIDITable& Other = NewTable(u"Other");
  Other.Open();
  // Other is a copy with the same structure, but it is a different table, so the call is refused
  // and A stays on record 5.
  EXPECT_EQ(ErrorOf([&] { A.GotoCurrent(Other); }), "Source and destination tables are incompatible");
  EXPECT_EQ(A.FieldByName(u"ID")->AsInteger(), 5);
}

}  // namespace
}  // namespace diridi
