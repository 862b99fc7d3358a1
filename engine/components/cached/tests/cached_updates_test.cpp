#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "engine/components/dataset/record_dataset.h"
#include "engine/components/query/query.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::ErrorOf;

Word CachedEngineCode(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  } catch (...) {
    return 1;
  }
  return 0;
}

class CachedUpdatesTest : public testing::DataSetFixture {
 protected:
  // The code the error handler sees for a failure of code Local: a server
  // hands over the error's context under its callback code, not the code.
  static Word HandlerCode(Word Local) {
    return testing::DataSetSessionIsRemote() ? DIRIDI_REMOTECALLBACK : Local;
  }
  // "Items" made and opened.
  TDIRIDITable& OpenItems() {
    MakeItems();
    TDIRIDITable& T = NewTable();
    T.Open();
    return T;
  }
  static void Rename(TDataSet& D, const WideString& Name) {
    D.Edit();
    D.FieldByName(u"Name")->SetAsString(Name);
    D.Post();
  }
  // Another view of "Items", as a second user sees it.
  std::vector<Integer> Stored() {
    TDIRIDITable& Other = NewTable();
    Other.Open();
    std::vector<Integer> R = Ids(Other);
    Other.Close();
    return R;
  }
  WideString StoredName(Integer Id) {
    TDIRIDITable& Other = NewTable();
    Other.Open();
    WideString R = Other.Locate(u"ID", Variant(Id), {}) ? Other.FieldByName(u"Name")->AsString() : u"<none>";
    Other.Close();
    return R;
  }
};

TEST_F(CachedUpdatesTest, ChangesStayInTheCacheUntilApplied) {
  TDIRIDITable& T = OpenItems();
  T.Next();
  Record(T);
  T.BeginCachedUpdates();
  EXPECT_EQ(Take(), L{});  // the switch to the copy is no scroll
  EXPECT_TRUE(T.CachingUpdates());
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 1);  // the copy is read from its first record
  Rename(T, u"Apricot");
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(9);
  T.FieldByName(u"Name")->SetAsString(u"Figs");
  T.Post();
  ASSERT_TRUE(T.Locate(u"ID", Variant(3), {}));
  T.Delete();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 4, 5, 9}));
  // Nobody else sees the cache.
  EXPECT_EQ(Stored(), (std::vector<Integer>{1, 2, 3, 4, 5}));
  EXPECT_EQ(StoredName(1), u"Apple");
  Take();

  T.ApplyCachedUpdates();
  EXPECT_EQ(Take(), L{});  // applying moves no record through the events
  EXPECT_FALSE(T.CachingUpdates());
  EXPECT_EQ(Stored(), (std::vector<Integer>{1, 2, 4, 5, 9}));
  EXPECT_EQ(StoredName(1), u"Apricot");
  EXPECT_EQ(StoredName(9), u"Figs");
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 4, 5, 9}));
  // Edits go to the table again.
  T.First();
  Rename(T, u"Avocado");
  EXPECT_EQ(StoredName(1), u"Avocado");
}

TEST_F(CachedUpdatesTest, CancelAndCloseDropTheCache) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  T.BeginCachedUpdates();  // nothing while caching
  Rename(T, u"Apricot");
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"pending");
  T.CancelCachedUpdates();  // a pending edit is cancelled with the cache
  EXPECT_EQ(T.State(), dsBrowse);
  EXPECT_FALSE(T.CachingUpdates());
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Apple");
  EXPECT_EQ(StoredName(1), u"Apple");

  T.BeginCachedUpdates();
  T.Delete();
  T.Close();
  EXPECT_FALSE(T.CachingUpdates());
  T.Open();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
  // Outside caching these do nothing.
  T.ApplyCachedUpdates();
  T.CancelCachedUpdates();
  EXPECT_FALSE(T.CachingUpdates());
  T.Close();
  EXPECT_EQ(ErrorOf([&] { T.BeginCachedUpdates(); }), "Cannot perform this operation on a closed dataset");
}

TEST_F(CachedUpdatesTest, FiltersRangesAndTheirEventComeBackWhenCachingEnds) {
  TDIRIDITable& T = OpenItems();
  T.SetRange({Variant(2)}, {Variant(5)});
  // The callback filter drops "Dates"; the expression one everything below 2.
  T.SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"Name")->AsString() != u"Dates"; });
  T.SetFilter(u"Amount >= 2");
  T.SetFilterOptions({foCaseInsensitive});
  T.SetFiltered(true);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 5}));

  for (const bool Apply : {false, true}) {
    T.BeginCachedUpdates();
    // The copy holds what was visible; the dataset shows it unfiltered.
    EXPECT_FALSE(T.Filtered());
    EXPECT_EQ(T.Filter(), u"");
    EXPECT_TRUE(T.FilterOptions().Empty());
    EXPECT_FALSE(T.Ranged());
    EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 5}));
    // A filter of its own on the copy goes with the copy.
    T.SetFilter(u"ID > 2");
    T.SetFiltered(true);
    EXPECT_EQ(Ids(T), (std::vector<Integer>{3, 5}));
    if (Apply) {
      T.ApplyCachedUpdates();
    } else {
      T.CancelCachedUpdates();
    }
    EXPECT_TRUE(T.Filtered());
    EXPECT_EQ(T.Filter(), u"Amount >= 2");
    EXPECT_TRUE(T.FilterOptions().Contains(foCaseInsensitive));
    EXPECT_TRUE(static_cast<bool>(T.OnFilterRecord()));
    EXPECT_TRUE(T.Ranged());
    EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 5})) << (Apply ? "applied" : "cancelled");
  }
  // The range keeps working as a range: a new row beyond it stays out.
  T.SetFiltered(false);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{2, 3, 4, 5}));
  T.CancelRange();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

TEST_F(CachedUpdatesTest, DetailKeepsItsMasterLinkAcrossCaching) {
  MakeItems();
  // Lines: (Item, Line) primary, so the detail ranges on Item.
  {
    TDIRIDITable& Made = NewTable(u"Lines");
    Made.TableFieldDefs().Add(u"Item", ftInteger, 0, true);
    Made.TableFieldDefs().Add(u"Line", ftInteger, 0, true);
    Made.IndexDefs().Add(u"", u"Item;Line", {ixPrimary, ixUnique});
    Made.CreateTable();
    Made.Open();
    for (auto [Item, Line] : std::vector<std::pair<Integer, Integer>>{{1, 1}, {1, 2}, {2, 1}, {3, 1}}) {
      Made.Append();
      Made.FieldByName(u"Item")->SetAsInteger(Item);
      Made.FieldByName(u"Line")->SetAsInteger(Line);
      Made.Post();
    }
    Made.Close();
  }
  TDIRIDITable& Master = NewTable();
  Master.Open();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  TDIRIDITable& Detail = NewTable(u"Lines");
  Detail.SetMasterSource(&Source);
  Detail.SetMasterFields(u"ID");
  Detail.Open();
  auto Lines = [&] {
    std::vector<Integer> R;
    for (Detail.First(); !Detail.Eof(); Detail.Next()) R.push_back(Detail.FieldByName(u"Line")->AsInteger());
    return R;
  };
  EXPECT_EQ(Lines(), (std::vector<Integer>{1, 2}));

  Detail.BeginCachedUpdates();
  EXPECT_EQ(Detail.MasterSource(), nullptr);
  Master.Next();  // the master moves; the cache does not follow
  EXPECT_EQ(Lines(), (std::vector<Integer>{1, 2}));
  Detail.Append();
  Detail.FieldByName(u"Item")->SetAsInteger(1);
  Detail.FieldByName(u"Line")->SetAsInteger(3);
  Detail.Post();
  Detail.ApplyCachedUpdates();
  EXPECT_EQ(Detail.MasterSource(), &Source);
  EXPECT_EQ(Detail.MasterFields(), u"ID");
  EXPECT_EQ(Lines(), (std::vector<Integer>{1, 2, 3}));  // the range as it was saved
  Master.Next();  // and the link follows the master again
  EXPECT_EQ(Lines(), (std::vector<Integer>{1}));
  Detail.Close();
  Master.Close();
}

TEST_F(CachedUpdatesTest, AMasterSourceThatGoesWhileCachingIsNotLinkedAgain) {
  TDIRIDITable& Master = OpenItems();
  auto Source = std::make_unique<TDataSource>(nullptr);
  Source->SetDataSet(&Master);
  TDIRIDITable& Detail = NewTable();
  Detail.SetIndexName(u"");
  Detail.SetMasterSource(Source.get());
  Detail.SetMasterFields(u"ID");
  Detail.Open();
  EXPECT_EQ(Ids(Detail), (std::vector<Integer>{1}));
  Detail.BeginCachedUpdates();
  Source.reset();
  Detail.CancelCachedUpdates();
  EXPECT_EQ(Detail.MasterSource(), nullptr);
  Detail.Close();
}

// Each action of the error handler, on a change another user made fail.
struct TErrorCase {
  const char* Name;
  std::vector<TUpdateAction> Actions;  // one per call, the last repeated
  Word Raised;                         // engine code, 1 for a silent abort
  WideString Stored2;                  // record 2's name afterwards
  bool Stored9;                        // the cached insert of 9 applied
  bool Release = true;                 // the first retry finds the lock gone
  std::size_t Calls = 1;
};

class CachedErrorActionsTest : public CachedUpdatesTest, public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(CachedErrorActionsTest, EveryActionOfTheErrorHandler) {
  const TErrorCase& Case = GetParam();
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
  Rename(T, u"Baguette");
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(9);
  T.Post();
  // Meanwhile another user holds record 2 locked.
  TDIRIDITable& Other = NewTable();
  Other.Open();
  ASSERT_TRUE(Other.Locate(u"ID", Variant(2), {}));
  Other.Edit();

  struct TCall {
    TUpdateType Type;
    WideString Name;
    Word Code;
  };
  std::vector<TCall> Calls;
  T.OnCachedUpdateError = [&](TDIRIDIDataSet* Sender, components::TDIRIDIRecord* Record, const EDIRIDIError& E,
                              TUpdateType Type, TUpdateAction& Action) {
    EXPECT_EQ(Sender, &T);
    EXPECT_EQ(Action, uaFail);
    const auto* Engine = dynamic_cast<const EDIRIDIEngineError*>(&E);
    Calls.push_back({Type, Record->FieldValues(u"Name").AsWideString(), Engine ? Engine->ErrorCode() : Word(0)});
    Action = Case.Actions[std::min(Calls.size(), Case.Actions.size()) - 1];
    if (Action == uaRetry && Calls.size() == 1 && Case.Release) Other.Cancel();
  };
  Word Raised = 0;
  try {
    T.ApplyCachedUpdates();
  } catch (const EDIRIDIEngineError& E) {
    Raised = E.ErrorCode();
  } catch (const EDIRIDIAbort&) {
    Raised = 1;
  }
  EXPECT_EQ(Raised, Case.Raised);
  EXPECT_FALSE(T.CachingUpdates());  // caching ends whatever happened
  ASSERT_EQ(Calls.size(), Case.Calls);
  for (const TCall& Call : Calls) {
    EXPECT_EQ(Call.Type, utUpdate);
    EXPECT_EQ(Call.Name, u"Baguette");
    EXPECT_EQ(Call.Code, HandlerCode(DIRIDI_RECLOCKFAILED));
  }
  if (Other.State() == dsEdit) Other.Cancel();
  EXPECT_EQ(StoredName(2), Case.Stored2);
  EXPECT_EQ(StoredName(9) != u"<none>", Case.Stored9);
  // The dataset reads the real table again.
  EXPECT_TRUE(T.Active());
  EXPECT_EQ(T.State(), dsBrowse);
  EXPECT_EQ(Ids(T).size(), Case.Stored9 ? 6u : 5u);
  EXPECT_EQ(T.RecordCount(), Case.Stored9 ? 6 : 5);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CachedErrorActionsTest,
    ::testing::Values(TErrorCase{"Fail", {uaFail}, DIRIDI_RECLOCKFAILED, u"Bread", false},
                      TErrorCase{"Abort", {uaAbort}, 1, u"Bread", false},
                      TErrorCase{"Skip", {uaSkip}, 0, u"Bread", true},
                      TErrorCase{"Applied", {uaApplied}, 0, u"Bread", true},
                      TErrorCase{"Retry", {uaRetry}, 0, u"Baguette", true},
                      TErrorCase{"RetryThenSkip", {uaRetry, uaRetry, uaSkip}, 0, u"Bread", true, false, 3}),
    [](const ::testing::TestParamInfo<TErrorCase>& Info) { return std::string(Info.param.Name); });

// The handler mends the record and asks for a retry: the retry writes the
// record as the handler left it, not the cached values again.
struct TCorrectionCase {
  const char* Name;
  std::function<void(TDIRIDITable&)> Cache;  // the cached change
  std::function<void(TDIRIDITable&)> Block;  // another user's conflicting step
  Word Code;                                 // what the first attempt meets
  Integer Key;                               // the record the handler mends
  Integer NewKey;                            // the key it gives it
  WideString NewName;                        // and the name
  friend void PrintTo(const TCorrectionCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class CachedRetryCorrectionTest : public CachedUpdatesTest, public ::testing::WithParamInterface<TCorrectionCase> {};

TEST_P(CachedRetryCorrectionTest, ARetryWritesTheHandlersCorrection) {
  const TCorrectionCase& Case = GetParam();
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  Case.Cache(T);
  TDIRIDITable& Other = NewTable();
  Other.Open();
  Case.Block(Other);
  std::vector<Word> Codes;
  std::vector<bool> Kept;
  T.OnCachedUpdateError = [&](TDIRIDIDataSet*, components::TDIRIDIRecord* Record, const EDIRIDIError& E,
                              TUpdateType, TUpdateAction& Action) {
    Codes.push_back(dynamic_cast<const EDIRIDIEngineError&>(E).ErrorCode());
    if (Codes.size() > 1) {
      // A second failure shows the correction already made.
      Kept.push_back(Record->FieldValues(u"Name").AsWideString() == Case.NewName);
      Action = uaFail;
      return;
    }
    Record->FieldByName(u"ID")->SetAsInteger(Case.NewKey);
    Record->FieldByName(u"Name")->SetAsString(Case.NewName);
    if (Other.State() == dsEdit) Other.Cancel();  // the lock goes
    Action = uaRetry;
  };
  T.ApplyCachedUpdates();
  EXPECT_EQ(Codes, std::vector<Word>{HandlerCode(Case.Code)});
  EXPECT_EQ(Kept, std::vector<bool>{});
  EXPECT_EQ(StoredName(Case.NewKey), Case.NewName);
  if (Case.NewKey != Case.Key) {
    EXPECT_NE(StoredName(Case.Key), Case.NewName);
  }
  EXPECT_EQ(Ids(T).size(), Stored().size());
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, CachedRetryCorrectionTest,
    ::testing::Values(
        // Another user holds record 2 locked; the handler mends the name.
        TCorrectionCase{"LockedRecord",
                        [](TDIRIDITable& T) {
                          ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
                          T.Edit();
                          T.FieldByName(u"Name")->SetAsString(u"Baguette");
                          T.Post();
                        },
                        [](TDIRIDITable& O) {
                          ASSERT_TRUE(O.Locate(u"ID", Variant(2), {}));
                          O.Edit();
                        },
                        DIRIDI_RECLOCKFAILED, 2, 2, u"Fixed"},
        // Another user added the key the cached insert takes.
        TCorrectionCase{"InsertedKeyTaken",
                        [](TDIRIDITable& T) {
                          T.Append();
                          T.FieldByName(u"ID")->SetAsInteger(9);
                          T.FieldByName(u"Name")->SetAsString(u"Figs");
                          T.Post();
                        },
                        [](TDIRIDITable& O) {
                          O.Append();
                          O.FieldByName(u"ID")->SetAsInteger(9);
                          O.FieldByName(u"Name")->SetAsString(u"Guava");
                          O.Post();
                        },
                        DIRIDI_KEYVIOL, 9, 10, u"Figs again"},
        // A cached change of key clashes with another user's new record.
        TCorrectionCase{"ChangedKeyTaken",
                        [](TDIRIDITable& T) {
                          ASSERT_TRUE(T.Locate(u"ID", Variant(3), {}));
                          T.Edit();
                          T.FieldByName(u"ID")->SetAsInteger(7);
                          T.Post();
                        },
                        [](TDIRIDITable& O) {
                          O.Append();
                          O.FieldByName(u"ID")->SetAsInteger(7);
                          O.FieldByName(u"Name")->SetAsString(u"Guava");
                          O.Post();
                        },
                        DIRIDI_KEYVIOL, 7, 8, u"Cheddar"}),
    [](const ::testing::TestParamInfo<TCorrectionCase>& Info) { return std::string(Info.param.Name); });

TEST_F(CachedUpdatesTest, ConflictsOfEachKindReachTheHandler) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
  T.Delete();
  ASSERT_TRUE(T.Locate(u"ID", Variant(3), {}));
  Rename(T, u"Brie");
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(7);
  T.FieldByName(u"Name")->SetAsString(u"Grapes");
  T.Post();
  // Another user deletes 2, changes 3 and adds a 7 of their own.
  TDIRIDITable& Other = NewTable();
  Other.Open();
  ASSERT_TRUE(Other.Locate(u"ID", Variant(2), {}));
  Other.Delete();
  ASSERT_TRUE(Other.Locate(u"ID", Variant(3), {}));
  Rename(Other, u"Cheddar");
  Other.Append();
  Other.FieldByName(u"ID")->SetAsInteger(7);
  Other.FieldByName(u"Name")->SetAsString(u"Guava");
  Other.Post();
  Other.Close();

  std::vector<std::pair<TUpdateType, Word>> Seen;
  std::vector<WideString> Names;
  T.OnCachedUpdateError = [&](TDIRIDIDataSet*, components::TDIRIDIRecord* Record, const EDIRIDIError& E,
                              TUpdateType Type, TUpdateAction& Action) {
    Seen.emplace_back(Type, dynamic_cast<const EDIRIDIEngineError&>(E).ErrorCode());
    Names.push_back(Record->FieldValues(u"Name").AsWideString());
    Action = uaSkip;
  };
  T.ApplyCachedUpdates();
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, (std::vector<std::pair<TUpdateType, Word>>{{utInsert, HandlerCode(DIRIDI_KEYVIOL)},
                                                             {utUpdate, HandlerCode(DIRIDI_KEYORRECDELETED)},
                                                             {utDelete, HandlerCode(DIRIDI_KEYORRECDELETED)}}));
  EXPECT_NE(std::find(Names.begin(), Names.end(), u"Brie"), Names.end());
  EXPECT_NE(std::find(Names.begin(), Names.end(), u"Grapes"), Names.end());
  EXPECT_EQ(StoredName(3), u"Cheddar");
  EXPECT_EQ(StoredName(7), u"Guava");
}

TEST_F(CachedUpdatesTest, WithoutAHandlerTheFirstFailureRaisesAndCachingEnds) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  Rename(T, u"Apricot");
  TDIRIDITable& Other = NewTable();
  Other.Open();
  Rename(Other, u"Ackee");
  EXPECT_EQ(CachedEngineCode([&] { T.ApplyCachedUpdates(); }), DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(T.CachingUpdates());
  T.First();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Ackee");
}

TEST_F(CachedUpdatesTest, AChangeThatFailsAfterItsLockLeavesTheRecordFree) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  ASSERT_TRUE(T.Locate(u"ID", Variant(3), {}));
  T.Edit();
  T.FieldByName(u"ID")->SetAsInteger(7);
  T.Post();
  // Another user takes the key meanwhile: the write fails on it.
  TDIRIDITable& Other = NewTable();
  Other.Open();
  Other.Append();
  Other.FieldByName(u"ID")->SetAsInteger(7);
  Other.Post();
  EXPECT_EQ(CachedEngineCode([&] { T.ApplyCachedUpdates(); }), DIRIDI_KEYVIOL);
  ASSERT_TRUE(Other.Locate(u"ID", Variant(3), {}));
  EXPECT_EQ(CachedEngineCode([&] { Rename(Other, u"Comte"); }), 0);
  EXPECT_EQ(StoredName(3), u"Comte");
}

TEST_F(CachedUpdatesTest, AFailingHandlerEndsCachingWithItsError) {
  TDIRIDITable& T = OpenItems();
  ASSERT_TRUE(T.Locate(u"ID", Variant(4), {}));
  T.BeginCachedUpdates();
  Rename(T, u"Apricot");
  TDIRIDITable& Other = NewTable();
  Other.Open();
  Other.Edit();  // holds record 1
  T.OnCachedUpdateError = [](TDIRIDIDataSet*, components::TDIRIDIRecord*, const EDIRIDIError&, TUpdateType,
                             TUpdateAction&) { throw std::runtime_error("handler broke"); };
  try {
    T.ApplyCachedUpdates();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "handler broke");
  }
  Other.Cancel();
  EXPECT_FALSE(T.CachingUpdates());
  EXPECT_EQ(T.State(), dsBrowse);
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 4);  // where the dataset stood before caching
  EXPECT_EQ(StoredName(1), u"Apple");
  EXPECT_EQ(Ids(T).size(), 5u);
}

TEST_F(CachedUpdatesTest, BlobsTravelWithTheirRecords) {
  TDIRIDITable& T = OpenItems();
  T.Edit();
  T.FieldByName(u"Notes")->SetAsString(u"crisp");
  T.Post();
  T.BeginCachedUpdates();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"crisp");
  T.Edit();
  T.FieldByName(u"Notes")->SetAsString(WideString(3000, u'n'));
  T.Post();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(8);
  T.FieldByName(u"Notes")->SetAsString(u"new");
  T.Post();
  TDIRIDITable& Other = NewTable();
  Other.Open();
  EXPECT_EQ(Other.FieldByName(u"Notes")->AsString(), u"crisp");
  T.ApplyCachedUpdates();
  Other.Refresh();
  Other.First();
  EXPECT_EQ(Other.FieldByName(u"Notes")->AsString(), WideString(3000, u'n'));
  ASSERT_TRUE(Other.Locate(u"ID", Variant(8), {}));
  EXPECT_EQ(Other.FieldByName(u"Notes")->AsString(), u"new");
  Other.Close();
}

TEST_F(CachedUpdatesTest, RefreshWhileCachingRereadsTheTable) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  TDIRIDITable& Other = NewTable();
  Other.Open();
  Other.Append();
  Other.FieldByName(u"ID")->SetAsInteger(6);
  Other.Post();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
  T.Refresh();
  EXPECT_TRUE(T.CachingUpdates());
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5, 6}));
  T.CancelCachedUpdates();
}

// A key clash inside the cache is the dataset's table's, by name: the
// cache's own table is nothing the program knows.
TEST_F(CachedUpdatesTest, AKeyViolationInTheCacheNamesTheDataSetsTable) {
  TDIRIDITable& T = OpenItems();
  T.BeginCachedUpdates();
  // The code, table and message of the engine error Post raises.
  const auto PostError = [&T]() -> std::tuple<Word, std::string, std::string> {
    try {
      T.Post();
    } catch (const EDIRIDIEngineError& E) {
      T.Cancel();
      return {E.ErrorCode(), E.ErrorTableName(), E.what()};
    }
    return {};
  };
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(2);
  const auto [Code, Table, Message] = PostError();
  EXPECT_EQ(Code, DIRIDI_KEYVIOL);
  EXPECT_EQ(Table, "Items");
  EXPECT_NE(Message.find("'Items'"), std::string::npos) << Message;
  // An edit clashing with another record of the cache.
  ASSERT_TRUE(T.Locate(u"ID", Variant(3), {}));
  T.Edit();
  T.FieldByName(u"ID")->SetAsInteger(4);
  EXPECT_EQ(std::get<1>(PostError()), "Items");
  T.CancelCachedUpdates();
}

// A live result showing the table's fields, and one naming some of them
// in another order: the copy holds each under its stored field.
TEST_F(CachedUpdatesTest, QueryResultCachesAndApplies) {
  MakeItems();
  for (const char* SQL : {"SELECT * FROM Items WHERE ID > 2", "SELECT Name, ID FROM Items WHERE ID > 2"}) {
    SCOPED_TRACE(SQL);
    TDIRIDIQuery Q(nullptr);
    Q.SetDatabaseName(u"Shop");
    Q.SetSQL(WideString(SQL, SQL + std::strlen(SQL)));
    Q.SetRequestLive(true);
    Q.Open();
    ASSERT_TRUE(Q.ResultIsLive());
    Q.BeginCachedUpdates();
    const WideString Before = StoredName(3);
    Rename(Q, Before + u"!");
    EXPECT_EQ(Q.FieldByName(u"ID")->AsInteger(), 3);
    EXPECT_EQ(StoredName(3), Before);
    Q.ApplyCachedUpdates();
    EXPECT_EQ(StoredName(3), Before + u"!");
    Q.Close();
  }
}

}  // namespace
}  // namespace diridi
