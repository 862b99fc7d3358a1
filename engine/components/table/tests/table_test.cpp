#include "engine/components/table/table.h"

#include "engine/components/session/session.h"

#include <gtest/gtest.h>

#include "engine/components/testing/dataset_test_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::ErrorOf;

class TableTest : public DataSetFixture {};

Word EngineCode(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

TEST_F(TableTest, CreatesOpensAndReadsInKeyOrder) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  Record(T);
  T.Open();
  EXPECT_EQ(Take(), (L{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(T.FieldCount(), 5);
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Apple");
  EXPECT_EQ(T.FieldByName(u"Amount")->AsCurrency(), Currency::FromScaled(12500));
  EXPECT_TRUE(T.FieldByName(u"Qty")->IsNull());
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
  T.Last();
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 5);
  EXPECT_EQ(T.RecNo(), 5);
  Take();
  T.Close();
  EXPECT_EQ(Take(), (L{"BeforeClose", "AfterClose"}));
  EXPECT_EQ(T.Database(), nullptr);
}

TEST_F(TableTest, EmptyTableIsBofAndEof) {
  MakeItems({});
  TDIRIDITable& T = NewTable();
  T.Open();
  EXPECT_TRUE(T.Bof());
  EXPECT_TRUE(T.Eof());
  T.First();
  EXPECT_TRUE(T.Eof());
  EXPECT_EQ(T.RecordCount(), 0);
}

TEST_F(TableTest, MissingTableNameAndMissingTable) {
  TDIRIDITable& T = NewTable(u"");
  EXPECT_EQ(ErrorOf([&] { T.Open(); }), "Missing table name");
  EXPECT_FALSE(T.Active());
  TDIRIDITable& U = NewTable(u"Nowhere");
  EXPECT_NE(EngineCode([&] { U.Open(); }), 0);
  EXPECT_FALSE(U.Active());
  EXPECT_EQ(U.Database(), nullptr);  // the database-use reason went with the failure
}

TEST_F(TableTest, EditPostCancelAndDeleteInOrder) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Next();
  Record(T);
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"Brioche");
  T.Post();
  EXPECT_EQ(Take(), (L{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Brioche");

  T.Insert();
  EXPECT_EQ(T.State(), dsInsert);
  T.Cancel();
  EXPECT_EQ(Take(), (L{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                       "BeforeScroll", "AfterCancel", "AfterScroll"}));
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 2);

  T.Delete();
  EXPECT_EQ(Take(), (L{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 3);
  EXPECT_EQ(T.RecordCount(), 4);
  T.Close();
  T.Open();
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 3, 4, 5}));
}

// A table whose password the session lacks asks the session's OnPassword
// event, which may add it; refused, the open fails with the engine's error.
TEST_F(TableTest, AnEncryptedTableAsksTheSessionsPasswordEvent) {
  {
    TDIRIDITable& T = NewTable(u"Secret");
    T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
    T.CreateTable(0, 1, 0, true, u"sesame");
  }
  Session()->RemoveAllPasswords();
  int Asked = 0;
  bool Give = false;
  Session()->OnPassword = [&](TDIRIDISession* S, bool& Continue) {
    ++Asked;
    if (Give) S->AddPassword(u"sesame");
    Continue = Give;
  };
  TDIRIDITable& Refused = NewTable(u"Secret");
  EXPECT_NE(EngineCode([&] { Refused.Open(); }), 0);
  EXPECT_EQ(Asked, 1);
  EXPECT_FALSE(Refused.Active());
  Give = true;
  TDIRIDITable& Opened = NewTable(u"Secret");
  Opened.Open();
  EXPECT_EQ(Asked, 2);
  EXPECT_TRUE(Opened.Active());
  Opened.Close();
  Session()->OnPassword = nullptr;
}

TEST_F(TableTest, KeyViolationReachesOnPostErrorWithItsCode) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  Word Seen = 0;
  T.OnPostError = [&](TDataSet*, const EDIRIDIError& E, TDataAction& Action) {
    Seen = dynamic_cast<const EDIRIDIEngineError&>(E).ErrorCode();
    Action = daAbort;
  };
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(3);
  EXPECT_THROW(T.Post(), EDIRIDIAbort);
  EXPECT_EQ(Seen, DIRIDI_KEYVIOL);
  EXPECT_EQ(T.State(), dsInsert);
  T.Cancel();
}

TEST_F(TableTest, FieldWritesOutsideEditAndReadOnlyFields) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  EXPECT_EQ(ErrorOf([&] { T.FieldByName(u"Name")->SetAsString(u"X"); }), "Dataset is not in edit or insert mode");
  T.Edit();
  T.FieldByName(u"Name")->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { T.FieldByName(u"Name")->SetAsString(u"X"); }), "Field 'Name' cannot be modified");
  T.Cancel();
  // The set-key state writes a read-only field.
  T.SetIndexName(u"ByName");
  T.SetKey();
  T.FieldByName(u"Name")->SetAsString(u"Dates");
  EXPECT_EQ(ErrorOf([&] { T.FieldByName(u"ID")->SetAsInteger(1); }), "Field 'ID' is not in the current index");
  EXPECT_TRUE(T.GotoKey());
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 4);
}

// A memo emptied by Clear, by an empty text or replaced, on the row an
// append left current or on one found again: the posted row reads back as
// written on the same table and on another (a cleared memo used to leave
// the row unreadable, 8963). Remote too (the table suites' remote entry).
TEST_F(TableTest, AMemoClearedOrRewrittenReadsBackAfterThePost) {
  struct TCase {
    const char* Name;
    std::function<void(TField&)> Change;
    std::u16string Want;
  };
  const TCase Cases[] = {
      {"Clear", [](TField& F) { F.Clear(); }, u""},
      {"empty text", [](TField& F) { F.SetAsString(u""); }, u""},
      {"new text", [](TField& F) { F.SetAsString(u"second"); }, u"second"},
      {"new text, then Clear", [](TField& F) { F.SetAsString(u"second"); F.Clear(); }, u""},
      {"Clear, then new text",
       [](TField& F) {
         F.Clear();
         EXPECT_EQ(F.AsString(), u"");
         F.SetAsString(u"second");
       },
       u"second"},
  };
  MakeItems();
  TDIRIDITable& T = NewTable();
  TDIRIDITable& Other = NewTable();
  T.Open();
  Other.Open();
  Integer Id = 10;
  for (const TCase& Case : Cases) {
    for (const bool AfterAppend : {true, false}) {
      SCOPED_TRACE(std::string(Case.Name) + (AfterAppend ? " after the append" : " after a find"));
      ++Id;
      T.Append();
      T.FieldByName(u"ID")->SetAsInteger(Id);
      T.FieldByName(u"Notes")->SetAsString(u"first notes");
      T.Post();
      if (!AfterAppend) {
        T.First();
        ASSERT_TRUE(T.FindKey({Variant(Id)}));
      }
      T.Edit();
      Case.Change(*T.FieldByName(u"Notes"));
      T.Post();
      EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), Case.Want);
      EXPECT_EQ(T.FieldByName(u"Notes")->IsNull(), Case.Want.empty());
      Other.Refresh();
      ASSERT_TRUE(Other.FindKey({Variant(Id)}));
      EXPECT_EQ(Other.FieldByName(u"Notes")->AsString(), Case.Want);
      // The row takes a new memo as usual.
      Other.Edit();
      Other.FieldByName(u"Notes")->SetAsString(u"third");
      Other.Post();
      T.Refresh();
      ASSERT_TRUE(T.FindKey({Variant(Id)}));
      EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"third");
    }
  }
}

// A Clear taken back with the edit leaves the memo, also through the
// row's next post.
TEST_F(TableTest, ACancelledClearKeepsTheMemo) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Edit();
  T.FieldByName(u"Notes")->SetAsString(u"first notes");
  T.Post();
  T.Edit();
  T.FieldByName(u"Notes")->Clear();
  T.Cancel();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"first notes");
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"Apricot");
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"first notes");
}

// A memo changed in an edit that is cancelled: the row reads as stored,
// and a later post of the row (another field changed) keeps the stored
// memo, on the same table and on another.
TEST_F(TableTest, ACancelledMemoChangeIsNotStored) {
  struct TCase {
    const char* Name;
    std::function<void(TField&)> Change;
  };
  const TCase Cases[] = {
      {"new text", [](TField& F) { F.SetAsString(u"changed"); }},
      {"empty text", [](TField& F) { F.SetAsString(u""); }},
      {"Clear", [](TField& F) { F.Clear(); }},
      {"new text, then Clear", [](TField& F) { F.SetAsString(u"changed"); F.Clear(); }},
      {"two streams", [](TField& F) { F.SetAsString(u"changed"); F.SetAsString(u"changed again"); }},
  };
  MakeItems();
  TDIRIDITable& T = NewTable();
  TDIRIDITable& Other = NewTable();
  T.Open();
  Other.Open();
  T.Edit();
  T.FieldByName(u"Notes")->SetAsString(u"stored notes");
  T.Post();
  for (const TCase& Case : Cases) {
    for (const bool ThenPost : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (ThenPost ? ", then another field posted" : ", then read"));
      T.Edit();
      Case.Change(*T.FieldByName(u"Notes"));
      T.Cancel();
      EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"stored notes");
      EXPECT_FALSE(T.FieldByName(u"Notes")->IsNull());
      if (ThenPost) {
        T.Edit();
        T.FieldByName(u"Qty")->SetAsInteger(7);
        T.Post();
        EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"stored notes");
      }
      Other.Refresh();
      ASSERT_TRUE(Other.FindKey({Variant(T.FieldByName(u"ID")->AsInteger())}));
      EXPECT_EQ(Other.FieldByName(u"Notes")->AsString(), u"stored notes");
    }
  }
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"stored notes");
}

// A memo written through a stream the application still holds when the
// edit is cancelled (another write of the field meanwhile too): the row
// reads as stored, the stream is cut loose, and the next post keeps the
// stored memo.
TEST_F(TableTest, ACancelledEditDropsTheMemoOfAStreamStillHeld) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Edit();
  T.FieldByName(u"Notes")->SetAsString(u"stored notes");
  T.Post();
  T.Edit();
  std::unique_ptr<TStream> Stream = T.CreateBlobStream(T.FieldByName(u"Notes"), bmWrite);
  Stream->Write("held", 4);
  T.FieldByName(u"Notes")->SetAsString(u"changed");
  T.Cancel();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"stored notes");
  char Byte = 0;
  EXPECT_NE(EngineCode([&] { Stream->Read(&Byte, 1); }), 0);
  Stream.reset();
  T.Edit();
  T.FieldByName(u"Qty")->SetAsInteger(7);
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"stored notes");
}

// A memo written into a row whose append is cancelled goes with the row:
// the next row appended without a memo has none.
TEST_F(TableTest, ACancelledAppendDropsItsMemo) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(20);
  T.FieldByName(u"Notes")->SetAsString(u"cancelled notes");
  T.Cancel();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(21);
  T.Post();
  T.Close();
  T.Open();
  EXPECT_FALSE(T.FindKey({Variant(20)}));
  ASSERT_TRUE(T.FindKey({Variant(21)}));
  EXPECT_TRUE(T.FieldByName(u"Notes")->IsNull());
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"");
}

}  // namespace
}  // namespace diridi
