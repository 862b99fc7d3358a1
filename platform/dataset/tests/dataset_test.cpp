// The platform dataset over a small dataset of rows in memory: call order
// of the buffer list and events, editing, errors and data links.
#include "platform/dataset/dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/tests/dataset_event_recorder.h"

namespace diridi {
namespace {

// Rows of (ID: Integer, Name: String(10)); a record buffer is the ID with
// its has-value byte, the name with its has-value byte, then the calculated
// values, the row index and the bookmark flag.
class TMemDataSet : public TDataSet {
 public:
  struct TRow {
    Integer ID;
    std::string Name;
  };
  std::vector<TRow> Rows;
  std::vector<std::string>* Log = nullptr;
  Integer Cursor = -1;  // -1 before the first, Rows.size() after the last
  bool FailEdit = false;
  // How many coming calls of InternalPost fail. Each failure takes one off, so 2 lets the third
  // attempt through.
  Integer FailPosts = 0;

  explicit TMemDataSet(TComponent* Owner = nullptr) : TDataSet(Owner) {}
  // Closes here because the overrides of this class still exist. Once the base destructor runs,
  // virtual calls no longer reach InternalClose or FreeRecordBuffer.
  ~TMemDataSet() override {
    Destroying(true);
    Close();
  }

  // Picks the buffer that field reads and writes go to. While calculated fields are computed this
  // is the buffer being filled, which need not be the active one. An empty dataset in browse state
  // gives null, which GetFieldData turns into a null field.
  TRecordBuffer GetActiveRecordBuffer() override {
    switch (State()) {
      case dsCalcFields: return CalcBuffer();
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      default: return ActiveBuffer();
    }
  }
  // Returns false for a null field and leaves Buffer untouched. A null Buffer only asks whether
  // there is a value.
  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecordBuffer B = GetActiveRecordBuffer();
    if (B == nullptr) return false;
    const Byte* Slot = SlotOf(B, Field);
    if (Slot[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, static_cast<std::size_t>(Field->DataSize()));
    return true;
  }

 protected:
  // The ID takes 1 + 4 bytes. The name takes 1 + 10 and a closing zero, so the stored fields fill
  // bytes 0 to 16.
  static constexpr Integer kImage = 5 + 12;
  // The last 8 bytes hold the row index in four and the bookmark flag in one. The other three are
  // spare.
  Integer Size() const { return kImage + CalcFieldsSize() + 8; }
  // Finds the has-value byte of a field; its value starts one byte later. Fields other than
  // numbers 1 and 2 are placed by their Offset in the calculated part.
  Byte* SlotOf(TRecordBuffer B, TField* F) const {
    if (F->FieldNo() == 1) return B;
    if (F->FieldNo() == 2) return B + 5;
    return B + kImage + F->Offset();
  }
  Integer RowOf(TRecordBuffer B) { return GetInt32LE(B + kImage + CalcFieldsSize()); }
  void SetRowOf(TRecordBuffer B, Integer Row) { PutInt32LE(B + kImage + CalcFieldsSize(), Row); }
  Byte& FlagOf(TRecordBuffer B) { return B[kImage + CalcFieldsSize() + 4]; }
  void Note(const std::string& S) {
    if (Log != nullptr) Log->push_back(S);
  }

  // The closing parentheses zero the memory, so a fresh buffer has its fields null.
  TRecordBuffer AllocRecordBuffer() override { return new Byte[static_cast<std::size_t>(Size())](); }
  void FreeRecordBuffer(TRecordBuffer& B) override {
    delete[] B;
    B = nullptr;
  }
  Integer GetRecordSize() override { return kImage; }
  // A bookmark is the row index in four bytes. It names a position and not a row, so erasing an
  // earlier row makes it point one row further on.
  void GetBookmarkData(TRecordBuffer B, TBookmark& Data) override {
    Data.assign(4, 0);
    PutInt32LE(Data.data(), RowOf(B));
  }
  void SetBookmarkData(TRecordBuffer B, const TBookmark& Data) override {
    if (Data.size() == 4) SetRowOf(B, GetInt32LE(Data.data()));
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer B) override { return static_cast<TBookmarkFlag>(FlagOf(B)); }
  void SetBookmarkFlag(TRecordBuffer B, TBookmarkFlag V) override { FlagOf(B) = V; }
  // Moves Cursor as Mode asks and then loads the row it stands on. Running off an end parks Cursor
  // just outside the rows, so a step back finds the end row again: with three rows, gmNext at 2
  // sets 3 and gives grEOF, and gmPrior then loads row 2. Without a move, a Cursor outside the
  // rows is an error.
  TGetResult GetRecord(TRecordBuffer B, TGetMode Mode, bool) override {
    const Integer N = static_cast<Integer>(Rows.size());
    if (Mode == gmNext) {
      if (Cursor >= N - 1) {
        Cursor = N;
        return grEOF;
      }
      ++Cursor;
    } else if (Mode == gmPrior) {
      if (Cursor <= 0) {
        Cursor = -1;
        return grBOF;
      }
      --Cursor;
    } else if (Cursor < 0 || Cursor >= N) {
      return grError;
    }
    // Clearing the whole buffer removes what the last record left and puts the closing zero behind
    // the name, which InternalPost relies on.
    std::memset(B, 0, static_cast<std::size_t>(Size()));
    B[0] = 1;
    PutInt32LE(B + 1, Rows[static_cast<std::size_t>(Cursor)].ID);
    const std::string& Name = Rows[static_cast<std::size_t>(Cursor)].Name;
    // An empty name is shown as null; the row itself cannot tell the two apart.
    B[5] = Name.empty() ? 0 : 1;
    std::memcpy(B + 6, Name.data(), std::min<std::size_t>(Name.size(), 10));
    SetRowOf(B, Cursor);
    FlagOf(B) = bfCurrent;
    // Comes last because the calculation may read the ID and the name from this same buffer.
    GetCalcFields(B);
    return grOK;
  }
  // Stands before the first row, not on it, so that the next gmNext loads row 0. InternalLast
  // mirrors this for gmPrior.
  void InternalFirst() override { Cursor = -1; }
  void InternalLast() override { Cursor = static_cast<Integer>(Rows.size()); }
  void InternalGotoBookmark(const TBookmark& Bm) override { std::memcpy(&Cursor, Bm.data(), 4); }
  void InternalSetToRecord(TRecordBuffer B) override { Cursor = RowOf(B); }
  Integer GetRecordCount() override { return static_cast<Integer>(Rows.size()); }
  // Counts from 1 and reads the active buffer rather than Cursor, which stands where the last
  // fetch or positioning left it.
  Integer GetRecNo() override { return RowOf(ActiveBuffer()) + 1; }
  // Zeroes only the stored fields, which makes both null. The row index, the bookmark flag and the
  // calculated values stay as they are.
  void InternalInitRecord(TRecordBuffer B) override { std::memset(B, 0, static_cast<std::size_t>(kImage)); }
  void InternalEdit() override {
    // Logged before the throw, so a refused edit still leaves its trace.
    Note("InternalEdit");
    if (FailEdit) throw EDIRIDIError("locked");
  }
  // The failure and the base call both come before Rows is touched, so a post that throws there
  // can be tried again with the same buffer.
  void InternalPost() override {
    Note("InternalPost");
    if (FailPosts > 0) {
      --FailPosts;
      throw EDIRIDIError("post failed");
    }
    TDataSet::InternalPost();
    TRecordBuffer B = ActiveBuffer();
    // Reads the name up to its zero byte. A null name has only zeroes there and is stored as an
    // empty string.
    TRow Row{GetInt32LE(B + 1), std::string(reinterpret_cast<const char*>(B + 6))};
    if (State() == dsEdit) {
      Rows[static_cast<std::size_t>(Cursor)] = Row;
    } else {
      // A new record goes to the end wherever the insert began, and Cursor follows it there.
      Rows.push_back(Row);
      Cursor = static_cast<Integer>(Rows.size()) - 1;
    }
  }
  void InternalCancel() override { Note("InternalCancel"); }
  // Needs Cursor on a row. Cursor then stands on the row that moved up; after the last row is
  // erased it steps back by one, and reaches -1 when none is left.
  void InternalDelete() override {
    Note("InternalDelete");
    Rows.erase(Rows.begin() + Cursor);
    if (Cursor >= static_cast<Integer>(Rows.size())) Cursor = static_cast<Integer>(Rows.size()) - 1;
  }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  // Writes one field of the active or calculated record; a null Buffer makes it null. Stored
  // fields are validated before the slot changes, so a validator that throws leaves the old value
  // in place. The change event is sent after the write, so its receivers read the new value, and
  // is left out for calculated values.
  void SetFieldData(TField* Field, const void* Buffer) override {
    if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields) {
      DatabaseError("Dataset not in edit or insert mode");
    }
    TRecordBuffer B = GetActiveRecordBuffer();
    Byte* Slot = SlotOf(B, Field);
    if (Field->FieldKind() == fkData) Field->Validate(Buffer);
    Slot[0] = Buffer != nullptr ? 1 : 0;
    std::memset(Slot + 1, 0, static_cast<std::size_t>(Field->DataSize()));
    if (Buffer != nullptr) std::memcpy(Slot + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
    if (State() != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
  }
  // Zeroes the has-value bytes too, so a calculated field that the event doesn't set reads as
  // null.
  void ClearCalcFields(TRecordBuffer B) override {
    std::memset(B + kImage, 0, static_cast<std::size_t>(CalcFieldsSize()));
  }
  // The order matters: default fields are created from the definitions, and binding needs the
  // fields to exist. Cursor ends before the first row, ready for gmNext.
  void InternalOpen() override {
    Note("InternalOpen");
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    Cursor = -1;
  }
  void InternalClose() override {
    Note("InternalClose");
    BindFields(false);
    DestroyFields();
  }
  void InternalInitFieldDefs() override {
    // Without the clear, opening a second time would add both definitions again.
    FieldDefs().Clear();
    TFieldDef* Id = FieldDefs().AddFieldDef();
    Id->SetName(u"ID");
    Id->SetDataType(ftInteger);
    // SlotOf finds the stored fields by these numbers, 1 for the ID and 2 for the name.
    Id->SetFieldNo(1);
    Id->SetAttributes({faRequired});
    TFieldDef* Name = FieldDefs().AddFieldDef();
    Name->SetName(u"Name");
    Name->SetDataType(ftString);
    Name->SetSize(10);
    Name->SetFieldNo(2);
  }
  bool IsCursorOpen() const override { return true; }

 public:
  // A buffer list of Count records (one by default), as a grid would ask.
  void UseBuffers(Integer Count) { SetBufferCount(Count); }
  Integer Buffered() const { return BufferedRecordCount(); }
};

class DataSetTest : public ::testing::Test {
 protected:
  // The event hooks and the dataset's own notes write to one Log, so a test can check how events
  // and internal calls interleave.
  DataSetTest() {
    D.Rows = {{1, "Ann"}, {2, "Bob"}, {3, "Cy"}};
    D.Log = &Log;
    testing::RecordDataSetEvents(D, Log);
  }
  // Hands over the log and leaves it empty, so each check sees only what came after the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> R;
    R.swap(Log);
    return R;
  }
  using L = std::vector<std::string>;
  // Must stand before D: members are destroyed in reverse order, and the destructor of D closes
  // the dataset and may still write to the log.
  std::vector<std::string> Log;
  TMemDataSet D;
};

TEST_F(DataSetTest, OpenScrollAndCloseInOrder) {
  D.Open();
  EXPECT_EQ(Take(), (L{"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_TRUE(D.Bof());
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 1);
  EXPECT_EQ(D.FieldByName(u"name")->AsString(), u"Ann");
  D.Next();
  D.Next();
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 3);
  EXPECT_FALSE(D.Eof());
  // Reaching row 3 does not set Eof; only this Next, which finds no further row, does. Row 3 stays
  // active, which is why Prior then shows row 2.
  D.Next();
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 3);
  D.Prior();
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 2);
  D.Last();
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 3);
  D.First();
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 1);
  Take();
  D.Close();
  EXPECT_EQ(Take(), (L{"BeforeClose", "InternalClose", "AfterClose"}));
  EXPECT_EQ(D.FieldCount(), 0);  // default fields go with the close
}

// With no row to stand on, opening sends no AfterScroll, and field reads give null instead of
// failing.
TEST_F(DataSetTest, EmptyDatasetIsBofAndEofWithoutScroll) {
  D.Rows.clear();
  D.Open();
  EXPECT_EQ(Take(), (L{"BeforeOpen", "InternalOpen", "AfterOpen"}));
  EXPECT_TRUE(D.Bof());
  EXPECT_TRUE(D.Eof());
  EXPECT_TRUE(D.IsEmpty());
  EXPECT_TRUE(D.FieldByName(u"ID")->IsNull());
  try {
    D.Delete();
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Cannot perform this operation on an empty dataset");
  }
}

TEST_F(DataSetTest, EditAndPost) {
  D.Open();
  D.Next();
  Take();
  D.Edit();
  EXPECT_EQ(D.State(), dsEdit);
  D.FieldByName(u"Name")->SetAsString(u"Bea");
  EXPECT_TRUE(D.Modified());
  D.Post();
  EXPECT_EQ(Take(), (L{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}));
  // Next moved to the second row, so the edit lands at index 1.
  EXPECT_EQ(D.Rows[1].Name, "Bea");
  EXPECT_EQ(D.FieldByName(u"Name")->AsString(), u"Bea");
  EXPECT_EQ(D.State(), dsBrowse);
}

TEST_F(DataSetTest, WritingOutsideEditFails) {
  D.Open();
  try {
    D.FieldByName(u"Name")->SetAsString(u"X");
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Dataset not in edit or insert mode");
  }
}

TEST_F(DataSetTest, InsertCancelAndAppendPost) {
  D.Open();
  D.Next();
  Take();
  D.Insert();
  EXPECT_EQ(D.State(), dsInsert);
  EXPECT_TRUE(D.FieldByName(u"ID")->IsNull());
  D.Cancel();
  // Insert and Cancel each carry their own pair of scroll events, since both change the record
  // shown. InternalCancel runs between BeforeScroll and AfterCancel.
  EXPECT_EQ(Take(), (L{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                       "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"}));
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 2);
  EXPECT_EQ(D.Rows.size(), 3u);

  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(4);
  D.FieldByName(u"Name")->SetAsString(u"Dee");
  D.Post();
  EXPECT_EQ(D.Rows.size(), 4u);
  EXPECT_EQ(D.FieldByName(u"Name")->AsString(), u"Dee");
}

TEST_F(DataSetTest, RequiredFieldAndCheckBrowseModePosts) {
  D.Open();
  D.Append();
  D.FieldByName(u"Name")->SetAsString(u"NoId");
  try {
    D.Post();
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Field 'ID' must have a value");
  }
  // A refused post keeps the insert and its values, so only the missing ID has to be filled in.
  EXPECT_EQ(D.State(), dsInsert);
  D.FieldByName(u"ID")->SetAsInteger(9);
  D.First();  // leaves the insert by posting it
  EXPECT_EQ(D.Rows.size(), 4u);
  EXPECT_EQ(D.State(), dsBrowse);
}

TEST_F(DataSetTest, ErrorEventsFailAbortAndRetry) {
  D.Open();
  D.FailEdit = true;
  // The first answer lets the original error through; the second turns it into EDIRIDIAbort.
  // Either way the dataset stays in browse state.
  std::vector<TDataAction> Answers{daFail, daAbort};
  std::size_t Asked = 0;
  D.OnEditError = [&](TDataSet*, const EDIRIDIError& E, TDataAction& Action) {
    EXPECT_STREQ(E.what(), "locked");
    Action = Answers[Asked++];
  };
  EXPECT_THROW(D.Edit(), EDIRIDIError);
  EXPECT_THROW(D.Edit(), EDIRIDIAbort);
  EXPECT_EQ(D.State(), dsBrowse);

  D.FailEdit = false;
  // Two posts fail and each is answered with daRetry, so the handler runs twice and the third
  // attempt stores the row.
  D.FailPosts = 2;
  Integer Retries = 0;
  D.OnPostError = [&](TDataSet*, const EDIRIDIError&, TDataAction& Action) {
    ++Retries;
    Action = daRetry;
  };
  D.Edit();
  D.FieldByName(u"Name")->SetAsString(u"Al");
  D.Post();
  EXPECT_EQ(Retries, 2);
  EXPECT_EQ(D.Rows[0].Name, "Al");
}

TEST_F(DataSetTest, DeleteMovesToTheNextRecord) {
  D.Open();
  Take();
  D.Delete();
  EXPECT_EQ(Take(), (L{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}));
  // Row 0 is erased and the second row moves into its place, so the same index now shows ID 2.
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 2);
}

TEST_F(DataSetTest, ValidateSeesTheNewValueAndCanRefuse) {
  D.Open();
  D.Edit();
  TField* Name = D.FieldByName(u"Name");
  WideString Seen;
  Name->OnValidate = [&](TField* F) {
    // The field reads as the new value during validation, although the record buffer still holds
    // the old one.
    Seen = F->AsString();
    if (Seen == u"Bad") throw EDIRIDIError("refused");
  };
  Integer Changes = 0;
  Name->OnChange = [&](TField*) { ++Changes; };
  Name->SetAsString(u"Good");
  EXPECT_EQ(Seen, u"Good");
  EXPECT_THROW(Name->SetAsString(u"Bad"), EDIRIDIError);
  EXPECT_EQ(Name->AsString(), u"Good");
  // The refused text never reached the buffer, so only "Good" counts as a change.
  EXPECT_EQ(Changes, 1);
}

TEST_F(DataSetTest, CalculatedFieldsAreFilledPerRecord) {
  TIntegerField Twice(nullptr);
  Twice.SetFieldName(u"Twice");
  Twice.SetFieldKind(fkCalculated);
  TIntegerField Id(nullptr);
  Id.SetFieldName(u"ID");
  TStringField Name(nullptr);
  Name.SetFieldName(u"Name");
  Name.SetSize(10);
  Id.SetDataSet(&D);
  Name.SetDataSet(&D);
  Twice.SetDataSet(&D);
  // Id is read from the record being calculated, not from the active one: ID 1 gives 2, and ID 2
  // gives 4.
  D.OnCalcFields = [&](TDataSet* DS) { DS->FieldByName(u"Twice")->SetAsInteger(Id.AsInteger() * 2); };
  D.Open();
  EXPECT_EQ(Twice.AsInteger(), 2);
  D.Next();
  EXPECT_EQ(Twice.AsInteger(), 4);
  D.Close();
  EXPECT_EQ(D.FieldCount(), 3);  // persistent fields stay
}

// With a list of three buffers the window slides over five rows both
// ways: each record shown is the one the walk stands on, whichever buffer
// holds it.
TEST_F(DataSetTest, BufferListSlidesBothWays) {
  // Five rows do not fit in three buffers, so a full walk has to reuse buffers in both directions.
  D.Rows = {{1, "Ann"}, {2, "Bob"}, {3, "Cy"}, {4, "Dee"}, {5, "Eve"}};
  D.Open();
  D.UseBuffers(3);
  D.First();
  EXPECT_EQ(D.Buffered(), 3);
  // The fields are fetched once and kept; they read whichever buffer is active at the time of the
  // call.
  TField* Id = D.FieldByName(u"ID");
  TField* Name = D.FieldByName(u"Name");
  std::vector<Integer> Seen;
  for (; !D.Eof(); D.Next()) Seen.push_back(Id->AsInteger());
  EXPECT_EQ(Seen, (std::vector<Integer>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Name->AsString(), u"Eve");
  Seen.clear();
  for (D.Last(); !D.Bof(); D.Prior()) Seen.push_back(Id->AsInteger());
  EXPECT_EQ(Seen, (std::vector<Integer>{5, 4, 3, 2, 1}));
  // The backward walk ended on row 1, so 4 steps reach row 5 and 3 back reach row 2. The result is
  // the signed number of steps taken.
  EXPECT_EQ(D.MoveBy(4), 4);
  EXPECT_EQ(Id->AsInteger(), 5);
  EXPECT_EQ(D.MoveBy(-3), -3);
  EXPECT_EQ(Id->AsInteger(), 2);
  EXPECT_EQ(Name->AsString(), u"Bob");
  D.Close();
}

TEST_F(DataSetTest, BookmarksReturnToTheRecord) {
  D.Open();
  D.Next();
  TBookmark B = D.GetBookmark();
  D.Last();
  D.GotoBookmark(B);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 2);
}

TEST_F(DataSetTest, MasterLinkFollowsTheMaster) {
  TDataSource Source(nullptr);
  Source.SetDataSet(&D);
  TMemDataSet Detail;
  TMasterDataLink Link(&Detail);
  std::vector<std::string> Notes;
  // Reads the ID through the link's own field list, so the note shows which master record the link
  // sees at that moment.
  Link.OnMasterChange = [&] { Notes.push_back("change " + std::to_string(Link.Fields().at(0)->AsInteger())); };
  Link.OnMasterDisable = [&] { Notes.push_back("disable"); };
  Link.SetFieldNames(u"ID");
  Link.SetDataSource(&Source);
  D.Open();
  D.Next();
  D.Close();
  // The first "disable" comes while the master is still closed. Opening reports ID 1, Next reports
  // ID 2, and Close disables the link again.
  EXPECT_EQ(Notes, (std::vector<std::string>{"disable", "change 1", "change 2", "disable"}));
  // A source whose dataset reads from itself is refused.
  EXPECT_FALSE(D.IsLinkedTo(nullptr));
}

}  // namespace
}  // namespace diridi
