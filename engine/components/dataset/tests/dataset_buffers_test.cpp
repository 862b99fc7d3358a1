// The record buffer and key buffer layouts, RecordHash, the BCD value
// conversion, blob streams, and edits against another session's locks and
// deletions.
#include <gtest/gtest.h>

#include <regex>

#include "engine/components/dataset/blob_stream.h"
#include "engine/components/dataset/record_dataset.h"
#include "engine/components/session/session.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::ErrorOf;

class DataSetBuffersTest : public DataSetFixture {
 protected:
  Word EngineCode(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EDIRIDIEngineError& E) {
      return E.ErrorCode();
    }
    return 0;
  }
};

TEST_F(DataSetBuffersTest, RecordBufferLayout) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  TIntegerField Twice(nullptr);
  Twice.SetFieldName(u"Twice");
  Twice.SetFieldKind(fkCalculated);
  T.UpdateFieldDefinitions();
  std::vector<std::unique_ptr<TField>> Data;
  for (Integer I = 0; I < T.FieldDefs().Count(); ++I) {
    TFieldDef* D = T.FieldDefs().Items(I);
    Data.push_back(CreateFieldOfType(D->DataType(), nullptr));
    Data.back()->SetFieldName(D->Name());
    Data.back()->SetSize(D->Size());
    Data.back()->SetDataSet(&T);
  }
  Twice.SetDataSet(&T);
  T.OnCalcFields = [](TDataSet* D) {
    D->FieldByName(u"Twice")->SetAsInteger(D->FieldByName(u"ID")->AsInteger() * 2);
  };
  T.Open();
  T.Next();
  const Word Image = T.Handle()->RecordSize();
  EXPECT_EQ(T.CalcFieldsSize(), 5);
  EXPECT_EQ(T.RecInfoOfs(), Image + 5);
  EXPECT_EQ(T.BookmarkOfs(), Image + 5 + 8);
  EXPECT_EQ(T.RecBufSize(), Image + 5 + 8 + T.Handle()->BookmarkSize());
  const Byte* B = T.ActiveBuffer();
  // The calculated slot: has-value byte, then the value.
  EXPECT_EQ(B[Image], 1);
  EXPECT_EQ(GetInt32LE(B + Image + 1), 4);
  // Record information: the record number and the bookmark flag (current).
  EXPECT_EQ(GetInt32LE(B + T.RecInfoOfs()), 2);
  EXPECT_EQ(B[T.RecInfoOfs() + 4], bfCurrent);
  const TBookmark Mark = T.GetBookmark();
  ASSERT_EQ(Mark.size(), T.Handle()->BookmarkSize());
  EXPECT_TRUE(std::equal(Mark.begin(), Mark.end(), B + T.BookmarkOfs()));
  T.Last();
  T.GotoBookmark(Mark);
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 2);
  EXPECT_TRUE(T.BookmarkValid(Mark));
  EXPECT_EQ(T.CompareBookmarks(Mark, Mark), 0);
  EXPECT_EQ(T.CompareBookmarks({}, Mark), 1);
  EXPECT_EQ(T.CompareBookmarks(Mark, {}), -1);
  T.Close();
}

// A bookmark of another size (another dataset's, or cut short) finds no
// record: going to it and comparing it are refused, it is not valid, the
// dataset stays where it was, and nothing is read past its bytes.
TEST_F(DataSetBuffersTest, ABookmarkOfAnotherSizeFindsNoRecord) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Next();
  const TBookmark Mark = T.GetBookmark();
  const TBookmark Short(Mark.begin(), Mark.end() - 1);
  TBookmark Long = Mark;
  Long.resize(Mark.size() + 8, 0);
  for (const TBookmark& Other : {Short, Long}) {
    SCOPED_TRACE(Other.size());
    EXPECT_EQ(ErrorOf([&] { T.GotoBookmark(Other); }), "Record not found");
    EXPECT_FALSE(T.BookmarkValid(Other));
    EXPECT_EQ(ErrorOf([&] { T.CompareBookmarks(Other, Mark); }), "Record not found");
    EXPECT_EQ(ErrorOf([&] { T.CompareBookmarks(Mark, Other); }), "Record not found");
    EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 2);
  }
  T.Last();
  T.GotoBookmark(Mark);
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 2);
}

// The typed getters read the record image directly; they give what the
// field's Variant gives, also for a persistent field narrower than the
// stored one and for a negative Smallint.
TEST_F(DataSetBuffersTest, TypedReadsAgreeWithTheValue) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.UpdateFieldDefinitions();
  std::vector<std::unique_ptr<TField>> Data;
  for (Integer I = 0; I < T.FieldDefs().Count(); ++I) {
    TFieldDef* D = T.FieldDefs().Items(I);
    Data.push_back(CreateFieldOfType(D->DataType(), nullptr));
    Data.back()->SetFieldName(D->Name());
    Data.back()->SetSize(D->Name() == u"Name" ? 4 : D->Size());
    Data.back()->SetDataSet(&T);
  }
  T.Open();
  TField* Id = T.FieldByName(u"ID");
  TField* Name = T.FieldByName(u"Name");
  TField* Qty = T.FieldByName(u"Qty");
  T.Edit();
  Qty->SetAsInteger(-3);
  T.Post();
  EXPECT_EQ(Qty->AsInteger(), -3);
  EXPECT_EQ(Qty->AsLargeInt(), -3);
  EXPECT_EQ(Qty->AsFloat(), -3.0);
  EXPECT_EQ(Name->AsString(), u"Appl");
  for (T.First(); !T.Eof(); T.Next()) {
    EXPECT_EQ(Id->AsInteger(), Id->Value().AsInteger());
    EXPECT_EQ(Id->AsFloat(), Id->Value().AsDouble());
    EXPECT_EQ(Name->AsString(), Name->Value().AsWideString());
    EXPECT_EQ(Name->AsString().size(), 4u);
  }
  T.Close();
}

// The typed getters read the value the field has in each state: the value
// being validated inside OnValidate, the edited one while editing (the old
// one beside it), none for a NULL, the stored one again after a cancel.
TEST_F(DataSetBuffersTest, TypedReadsFollowTheState) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  TField* Qty = T.FieldByName(u"Qty");
  TField* Name = T.FieldByName(u"Name");
  T.Edit();
  Qty->SetAsInteger(5);
  T.Post();
  Integer Seen = -1;
  WideString SeenName;
  Qty->OnValidate = [&](TField* F) { Seen = F->AsInteger(); };
  Name->OnValidate = [&](TField* F) { SeenName = F->AsString(); };
  T.Edit();
  Qty->SetAsInteger(12);
  Name->SetAsString(u"Apricot");
  EXPECT_EQ(Seen, 12);
  EXPECT_EQ(SeenName, u"Apricot");
  EXPECT_EQ(Qty->AsInteger(), 12);
  EXPECT_EQ(Qty->AsFloat(), 12.0);
  EXPECT_EQ(Name->AsString(), u"Apricot");
  EXPECT_EQ(Qty->OldValue().AsInteger(), 5);
  Qty->OnValidate = nullptr;
  Name->OnValidate = nullptr;
  Qty->Clear();
  Name->Clear();
  EXPECT_TRUE(Qty->IsNull());
  EXPECT_EQ(Name->AsString(), u"");
  T.Cancel();
  EXPECT_EQ(Qty->AsInteger(), 5);
  EXPECT_EQ(Name->AsString(), u"Apple");
  T.Close();
}

// Persistent fields read where the table now open holds their values:
// the same fields over a table of another layout, then moved to a second
// dataset, never read from the first table's places.
TEST_F(DataSetBuffersTest, TypedReadsFollowTheTableOpen) {
  MakeItems();
  {
    TDIRIDITable& O = NewTable(u"Other");
    O.TableFieldDefs().Add(u"Code", ftInteger);
    O.TableFieldDefs().Add(u"Extra", ftString, 8);
    O.TableFieldDefs().Add(u"Name", ftString, 30);
    O.TableFieldDefs().Add(u"ID", ftInteger);
    O.CreateTable();
    O.Open();
    O.Append();
    O.FieldByName(u"Code")->SetAsInteger(7);
    O.FieldByName(u"Extra")->SetAsString(u"x");
    O.FieldByName(u"Name")->SetAsString(u"Zucchini");
    O.FieldByName(u"ID")->SetAsInteger(42);
    O.Post();
    O.Close();
  }
  TDIRIDITable& T = NewTable();
  TIntegerField Id(nullptr);
  Id.SetFieldName(u"ID");
  Id.SetDataSet(&T);
  TStringField Name(nullptr);
  Name.SetFieldName(u"Name");
  Name.SetSize(20);
  Name.SetDataSet(&T);
  T.Open();
  EXPECT_EQ(Id.AsInteger(), 1);
  EXPECT_EQ(Name.AsString(), u"Apple");
  T.Close();
  T.SetTableName(u"Other");
  Name.SetSize(30);
  T.Open();
  EXPECT_EQ(Id.AsInteger(), 42);
  EXPECT_EQ(Name.AsString(), u"Zucchini");
  EXPECT_EQ(Name.AsString(), Name.Value().AsWideString());
  T.Close();
  TDIRIDITable& U = NewTable();
  Id.SetDataSet(&U);
  Name.SetSize(20);
  Name.SetDataSet(&U);
  U.Open();
  U.Last();
  EXPECT_EQ(Id.AsInteger(), 5);
  EXPECT_EQ(Name.AsString(), u"Eggs");
  U.Close();
}

// Texts read back as written: plain ASCII of every length around the
// 16-byte steps, and code-page characters anywhere in the text; in a field
// of 15 characters (its image just 16 bytes) and of 14 they are cut to the
// field's size.
TEST_F(DataSetBuffersTest, TextReadsKeepEveryCharacter) {
  const std::vector<std::u16string> Texts = {
      u"", u"a", std::u16string(14, u'h'), std::u16string(15, u'b'), std::u16string(16, u'c'),
      std::u16string(17, u'd'), std::u16string(32, u'e'), std::u16string(33, u'f'), u"caf\u00e9",
      u"abcdefghijklmn\u00e9", u"abcdefghijklmnopq\u00e9r", u"\u20ac" + std::u16string(20, u'g'),
      u"0123456789abcdef\u0160", u"Mix \u00c5ngstr\u00f6m \u2019s"};
  TDIRIDITable& T = NewTable(u"Texts");
  T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"Body", ftString, 40);
  T.TableFieldDefs().Add(u"Short", ftString, 15);
  T.TableFieldDefs().Add(u"Shorter", ftString, 14);
  T.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
  T.CreateTable();
  T.Open();
  for (std::size_t I = 0; I < Texts.size(); ++I) {
    T.Append();
    T.FieldByName(u"ID")->SetAsInteger(static_cast<Integer>(I));
    T.FieldByName(u"Body")->SetAsString(Texts[I]);
    T.FieldByName(u"Short")->SetAsString(Texts[I]);
    T.FieldByName(u"Shorter")->SetAsString(Texts[I]);
    T.Post();
  }
  TField* Body = T.FieldByName(u"Body");
  TField* Short = T.FieldByName(u"Short");
  TField* Shorter = T.FieldByName(u"Shorter");
  std::size_t I = 0;
  for (T.First(); !T.Eof(); T.Next(), ++I) {
    ASSERT_LT(I, Texts.size());
    EXPECT_EQ(Body->AsString(), Texts[I]) << I;
    EXPECT_EQ(Short->AsString(), Texts[I].substr(0, 15)) << I;
    EXPECT_EQ(Shorter->AsString(), Texts[I].substr(0, 14)) << I;
    if (!Body->IsNull()) {
      EXPECT_EQ(Body->AsString(), Body->Value().AsWideString()) << I;
      EXPECT_EQ(Short->AsString(), Short->Value().AsWideString()) << I;
    }
  }
  EXPECT_EQ(I, Texts.size());
  T.Close();
}

TEST_F(DataSetBuffersTest, KeyBufferHeader) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.SetKey();
  T.FieldByName(u"ID")->SetAsInteger(3);
  T.SetKeyFieldCount(1);
  T.Post();
  const Byte* K = T.KeyBuffer(kiLookup);
  // Modified, Exclusive, two zero bytes, Int32 field count.
  EXPECT_EQ(std::vector<Byte>(K, K + 8), (std::vector<Byte>{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_TRUE(T.GotoKey());
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 3);
  // A cancelled key edit puts the saved key back.
  T.EditKey();
  T.FieldByName(u"ID")->SetAsInteger(5);
  T.Cancel();
  EXPECT_TRUE(T.GotoKey());
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(DataSetBuffersTest, RecordHashAndRecordID) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  const WideString First = T.RecordHash();
  const Integer FirstID = T.RecordID();
  EXPECT_TRUE(std::regex_match(ToAnsi(First), std::regex("[0-9A-F]{32}")));
  T.Next();
  EXPECT_NE(T.RecordHash(), First);
  EXPECT_NE(T.RecordID(), FirstID);
  T.First();
  EXPECT_EQ(T.RecordHash(), First);
}

TEST_F(DataSetBuffersTest, CurrencyGoesToTheEngineAsBcd) {
  MakeItems({});
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(1);
  T.FieldByName(u"Amount")->SetAsCurrency(Currency::FromScaled(-123456));  // -12.3456
  // The record image holds the 34-byte BCD: precision, sign and places,
  // then the digits two to a byte.
  const TDIRIDIFieldDefinition* D = T.Handle()->GetFieldDefinitionByName("Amount");
  const Byte* Bcd = T.ActiveBuffer() + D->Offset + 1;
  EXPECT_EQ(T.ActiveBuffer()[D->Offset], 1);
  EXPECT_EQ(std::vector<Byte>(Bcd, Bcd + 5), (std::vector<Byte>{6, 0x84, 0x12, 0x34, 0x56}));
  EXPECT_TRUE(std::all_of(Bcd + 5, Bcd + 34, [](Byte X) { return X == 0; }));
  T.Post();
  EXPECT_EQ(T.FieldByName(u"Amount")->AsCurrency(), Currency::FromScaled(-123456));
}

TEST_F(DataSetBuffersTest, BlobStreams) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  TField* Notes = T.FieldByName(u"Notes");
  EXPECT_EQ(ErrorOf([&] { T.CreateBlobStream(Notes, bmWrite); }), "Dataset is not in edit or insert mode");
  T.Edit();
  {
    std::unique_ptr<TStream> S = T.CreateBlobStream(Notes, bmWrite);
    EXPECT_EQ(S->Size(), 0);
    S->WriteBuffer("hello", 5);
    S->Seek(10, soBeginning);  // beyond the end
    S->WriteBuffer("!", 1);
    EXPECT_EQ(S->Size(), 11);
  }
  {
    // The field changed in this edit: the stream reads the changed blob.
    std::unique_ptr<TStream> S = T.CreateBlobStream(Notes, bmRead);
    std::vector<Byte> All = S->ReadRest();
    ASSERT_EQ(All.size(), 11u);
    EXPECT_EQ(std::string(All.begin(), All.begin() + 5), "hello");
    EXPECT_EQ(All[10], '!');
  }
  T.Post();
  EXPECT_EQ(Notes->AsString().size(), 11u);
  T.Edit();
  Notes->SetAsString(u"short");
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"short");
  T.FieldByName(u"Notes")->SetReadOnly(true);
  T.Edit();
  EXPECT_EQ(ErrorOf([&] { T.CreateBlobStream(T.FieldByName(u"Notes"), bmReadWrite); }),
            "Field 'Notes' cannot be modified");
  T.Cancel();
}

// A stream kept past its dataset's Close or destruction, or past the record
// a record dataset showed, works on nothing any more: each use raises 10030
// and its destruction is safe.
TEST_F(DataSetBuffersTest, BlobStreamsOutlivingTheirDataSet) {
  MakeItems();
  {
    TDIRIDITable& T = NewTable();
    T.Open();
    T.Edit();
    T.FieldByName(u"Notes")->SetAsString(u"crisp");
    T.Post();
    T.Close();
  }
  const auto Dead = [&](TStream& S) {
    char Bytes[8] = {};
    EXPECT_EQ(EngineCode([&] { S.Read(Bytes, 2); }), DIRIDI_INVALIDBLOBHANDLE);
    EXPECT_EQ(EngineCode([&] { S.Write("xy", 2); }), DIRIDI_INVALIDBLOBHANDLE);
    EXPECT_EQ(EngineCode([&] { S.Seek(0, soEnd); }), DIRIDI_INVALIDBLOBHANDLE);
    EXPECT_EQ(EngineCode([&] { S.SetSize(1); }), DIRIDI_INVALIDBLOBHANDLE);
    EXPECT_EQ(EngineCode([&] { dynamic_cast<TDIRIDIBlobStream&>(S).Truncate(); }), DIRIDI_INVALIDBLOBHANDLE);
    EXPECT_NE(ErrorOf([&] { S.Read(Bytes, 2); }).find("table 'Items'"), std::string::npos);
  };
  const auto Read = [](TStream& S) {
    char Bytes[8] = {};
    S.Seek(0, soBeginning);
    return std::string(Bytes, static_cast<std::size_t>(S.Read(Bytes, 5)));
  };
  TDIRIDITable& T = NewTable();
  T.Open();
  std::unique_ptr<TStream> Reading = T.CreateBlobStream(T.FieldByName(u"Notes"), bmRead);
  EXPECT_EQ(Read(*Reading), "crisp");
  T.Close();
  Dead(*Reading);
  Reading.reset();

  // An edit's stream: the close loses the edit, and says so to the stream.
  T.Open();
  T.Edit();
  std::unique_ptr<TStream> Writing = T.CreateBlobStream(T.FieldByName(u"Notes"), bmWrite);
  Writing->WriteBuffer("gone", 4);
  T.Close();
  Dead(*Writing);
  Writing.reset();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Notes")->AsString(), u"crisp");

  // Past the dataset's destruction.
  Reading = T.CreateBlobStream(T.FieldByName(u"Notes"), bmRead);
  Tables.clear();
  Dead(*Reading);
  Reading.reset();

  // Past the record a record dataset showed.
  TDIRIDITable& U = NewTable();
  U.Open();
  std::vector<Byte> Buffer(U.ActiveBuffer(), U.ActiveBuffer() + U.Handle()->RecordSize());
  std::vector<Byte> Other = Buffer;
  components::TDIRIDIRecord R;
  R.Bind(U.Handle(), 1, false, Buffer.data(), Buffer.data());
  Reading = R.CreateBlobStream(R.FieldByName(u"Notes"), bmRead);
  EXPECT_EQ(Read(*Reading), "crisp");
  R.Bind(U.Handle(), 1, false, Other.data(), Other.data());
  Dead(*Reading);
  Reading.reset();
  Reading = R.CreateBlobStream(R.FieldByName(u"Notes"), bmRead);
  EXPECT_EQ(Read(*Reading), "crisp");
  R.DataSet().Close();
  Dead(*Reading);
  Reading.reset();
}

// Old values are those of the change under way; with none, those of the
// record shown, never of a record edited, inserted or deleted before.
TEST_F(DataSetBuffersTest, OldValuesFollowTheRecordShown) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  TField* Name = T.FieldByName(u"Name");
  auto Old = [&] { return Name->OldValue(); };
  T.Edit();
  Name->SetAsString(u"Apricot");
  EXPECT_EQ(Old().AsWideString(), u"Apple");
  T.Post();
  EXPECT_EQ(Old().AsWideString(), u"Apricot");
  T.Next();
  EXPECT_EQ(Old().AsWideString(), u"Bread");

  T.Append();
  EXPECT_TRUE(Old().IsNull());
  T.Cancel();
  EXPECT_EQ(Old().AsWideString(), Name->AsString());

  T.First();
  T.Next();
  T.Delete();  // Bread
  EXPECT_EQ(Name->AsString(), u"Cheese");
  EXPECT_EQ(Old().AsWideString(), u"Cheese");

  T.SetRange({Variant(Integer{42})}, {Variant(Integer{42})});
  ASSERT_TRUE(T.IsEmpty());
  EXPECT_TRUE(Old().IsNull());
}

TEST_F(DataSetBuffersTest, EditOfALockedOrDeletedRecord) {
  MakeItems();
  TDIRIDISession Other(nullptr);
  Other.SetSessionName(u"Other");
  TDIRIDIDatabase OtherDb(&Other);
  OtherDb.SetDatabaseName(u"Shop");
  OtherDb.SetSessionName(u"Other");
  OtherDb.SetDirectory(Dir.Path());
  TDIRIDITable Theirs(nullptr);
  Theirs.SetSessionName(u"Other");
  Theirs.SetDatabaseName(u"Shop");
  Theirs.SetTableName(u"Items");
  TDIRIDITable& Mine = NewTable();
  Theirs.Open();
  Mine.Open();
  Theirs.Edit();  // holds the lock of record 1
  Word Code = 0;
  Mine.OnEditError = [&](TDataSet*, const EDIRIDIError& E, TDataAction& Action) {
    Code = dynamic_cast<const EDIRIDIEngineError&>(E).ErrorCode();
    Action = daFail;
  };
  EXPECT_EQ(EngineCode([&] { Mine.Edit(); }), DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Mine.State(), dsBrowse);
  Theirs.Cancel();

  // Deleted by the other session: 8708, the stale image as old values.
  Mine.Next();
  Theirs.Next();
  Theirs.Delete();
  EXPECT_EQ(EngineCode([&] { Mine.Edit(); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Mine.FieldByName(u"Name")->OldValue().AsWideString(), u"Bread");
  Theirs.Close();
  Mine.Close();
}

}  // namespace
}  // namespace diridi
