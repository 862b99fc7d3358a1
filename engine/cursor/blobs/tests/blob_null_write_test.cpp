// A NULL written into a memo of a stored record, against the other ways of
// emptying or replacing it, on a local table and on a remote one (the
// engine's own server on loopback): the posted record reads back as
// written, keeps its chain, and another cursor reads the same. A cancelled
// change drops the memo's change, the application's own changed blob once
// the application frees it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi::testing {
namespace {

using TMemoRecord = std::vector<Byte>;

constexpr Word kMemoRowID = 1;
constexpr Word kMemoNotes = 3;

// How the edit changes the memo.
enum class TChange {
  Null,         // PutField with no value (a dataset field's Clear)
  EmptyText,    // opened for writing and truncated to 0 bytes
  NewText,      // truncated and written again
  NewThenNull,  // written in the edit, then NULL over the open blob
};

struct TNullCase {
  std::string Name;
  bool Remote;
  TChange Change;
  bool AfterAppend;  // edited where the append left the cursor, else found again
};

void PrintTo(const TNullCase& Case, std::ostream* Out) { *Out << Case.Name; }

// "Sched": ID Integer, Name String 20, Notes Memo; made local or remote.
class TMemoTable {
 public:
  explicit TMemoTable(bool Remote) {
    if (Remote) {
      FServer = std::make_unique<TMainServer>();
      FClient = std::make_unique<TRemoteClient>(*FServer);
      FDatabase = FClient->Database;
    } else {
      FLocal = std::make_unique<TTestDatabase>(false);
      FDatabase = &FLocal->Database();
    }
    TNewTable Table;
    Table.Fields.push_back(TNewTable::NewField(kMemoNotes, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
    TDIRIDICursor& Creator = NewCursor(*FDatabase, "Sched", true);
    Table.CreateOn(Creator);
    delete &Creator;
  }
  TDIRIDICursor& Open() {
    TDIRIDICursor& Cursor = NewCursor(*FDatabase, "Sched");
    Cursor.OpenCursor(false, false);
    return Cursor;
  }

 private:
  // The server goes after its client.
  std::unique_ptr<TMainServer> FServer;
  std::unique_ptr<TRemoteClient> FClient;
  std::unique_ptr<TTestDatabase> FLocal;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
};

void WriteMemoText(TDIRIDICursor& Cursor, TMemoRecord& Record, const std::string& Text) {
  Integer Size = 0;
  Cursor.OpenBlob(kMemoNotes, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  Cursor.TruncateBlob(kMemoNotes, Record.data(), 0, false);
  if (!Text.empty()) {
    Cursor.PutBlob(kMemoNotes, Record.data(), 0, reinterpret_cast<const Byte*>(Text.data()),
                   static_cast<Integer>(Text.size()), false);
  }
}

void AppendMemoRow(TDIRIDICursor& Cursor, Integer ID, const std::string& Notes) {
  TMemoRecord Record(Cursor.RecordSize());
  Cursor.InitRecord(Record.data());
  Cursor.PutField(kMemoRowID, Record.data(), &ID, false, false);
  WriteMemoText(Cursor, Record, Notes);
  Cursor.AppendRecord(Record.data(), true, true, false, false, false);
}

Integer MemoRowID(TDIRIDICursor& Cursor, const TMemoRecord& Record) {
  Integer ID = 0;
  bool Blank = true;
  Cursor.GetField(kMemoRowID, Record.data(), &ID, Blank);
  return Blank ? 0 : ID;
}

// The record with ID, read from the beginning.
TMemoRecord FindMemoRow(TDIRIDICursor& Cursor, Integer ID) {
  TMemoRecord Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    if (MemoRowID(Cursor, Record) == ID) return Record;
  }
  ADD_FAILURE() << "no record " << ID;
  return Record;
}

// The memo as a reader gets it: "(null)" when the field is NULL, else
// its text.
std::string MemoOf(TDIRIDICursor& Cursor, TMemoRecord& Record) {
  std::vector<Byte> Contents;
  Cursor.ReadBlobField(kMemoNotes, Record.data(), false, Contents);
  bool Blank = false;
  Cursor.GetField(kMemoNotes, Record.data(), nullptr, Blank);
  const std::string Text(Contents.begin(), Contents.end());
  return Blank && Text.empty() ? "(null)" : Text;
}

Integer OpenMemoBlobs(TDIRIDICursor& Cursor) {
  Integer Count = 0;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (Cursor.BlobBuffers()->NextObject(Handle, Object)) ++Count;
  return Count;
}

Integer MemoChainOf(TDIRIDICursor& Cursor, const TMemoRecord& Record) {
  Integer Block = 0;
  bool Blank = true;
  Cursor.GetField(kMemoNotes, Record.data(), &Block, Blank);
  return Block;
}

class BlobNullWrite : public ::testing::TestWithParam<TNullCase> {};

TEST_P(BlobNullWrite, ThePostedMemoReadsBackAsWritten) {
  const TNullCase& Case = GetParam();
  TMemoTable Table(Case.Remote);
  TDIRIDICursor& Cursor = Table.Open();
  AppendMemoRow(Cursor, 1, "kept notes");
  AppendMemoRow(Cursor, 2, "first notes");
  TMemoRecord Record(Cursor.RecordSize());
  if (Case.AfterAppend) {
    ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
    ASSERT_EQ(MemoRowID(Cursor, Record), 2);
  } else {
    Record = FindMemoRow(Cursor, 2);
  }
  const Integer Chain = MemoChainOf(Cursor, Record);
  ASSERT_GT(Chain, 0);

  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
  switch (Case.Change) {
    case TChange::Null: Cursor.PutField(kMemoNotes, Record.data(), nullptr, false, false); break;
    case TChange::EmptyText: WriteMemoText(Cursor, Record, ""); break;
    case TChange::NewText: WriteMemoText(Cursor, Record, "second"); break;
    case TChange::NewThenNull:
      WriteMemoText(Cursor, Record, "second");
      Cursor.PutField(kMemoNotes, Record.data(), nullptr, false, false);
      break;
  }
  Cursor.ModifyRecord(Record.data(), true, false, false);

  const std::string Want = Case.Change == TChange::NewText ? "second" : "(null)";
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(MemoOf(Cursor, Record), Want) << "the same cursor";
  EXPECT_EQ(MemoChainOf(Cursor, Record), Chain) << "the chain stays with the record";
  TDIRIDICursor& Other = Table.Open();
  TMemoRecord Kept = FindMemoRow(Other, 1);
  EXPECT_EQ(MemoOf(Other, Kept), "kept notes");
  TMemoRecord Again = FindMemoRow(Other, 2);
  EXPECT_EQ(MemoOf(Other, Again), Want) << "another cursor";
  // The record changes again as usual.
  ASSERT_EQ(Other.GetCurrentRecord(Again.data(), true), 0);
  WriteMemoText(Other, Again, "third");
  Other.ModifyRecord(Again.data(), true, false, false);
  TMemoRecord Third = FindMemoRow(Cursor, 2);
  EXPECT_EQ(MemoOf(Cursor, Third), "third");
  delete &Other;
  delete &Cursor;
}

std::vector<TNullCase> NullCases() {
  std::vector<TNullCase> Cases;
  const std::pair<const char*, TChange> Changes[] = {{"Null", TChange::Null},
                                                     {"EmptyText", TChange::EmptyText},
                                                     {"NewText", TChange::NewText},
                                                     {"NewThenNull", TChange::NewThenNull}};
  for (const bool Remote : {false, true}) {
    for (const auto& [Name, Change] : Changes) {
      for (const bool AfterAppend : {true, false}) {
        Cases.push_back({std::string(Remote ? "Remote" : "Local") + Name + (AfterAppend ? "AfterAppend" : "AfterFind"),
                         Remote, Change, AfterAppend});
      }
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobNullWrite, ::testing::ValuesIn(NullCases()),
                         [](const ::testing::TestParamInfo<TNullCase>& Info) { return Info.param.Name; });

// A NULL taken back with the edit: the memo and the cursor's blobs are as
// before, and the record's next change keeps the memo.
class BlobNullCancel : public ::testing::TestWithParam<bool> {};

TEST_P(BlobNullCancel, ACancelledEditKeepsTheMemoAndLeavesNoBlobOpen) {
  TMemoTable Table(GetParam());
  TDIRIDICursor& Cursor = Table.Open();
  AppendMemoRow(Cursor, 1, "first notes");
  TMemoRecord Record = FindMemoRow(Cursor, 1);
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
  const Integer Open = OpenMemoBlobs(Cursor);
  Cursor.PutField(kMemoNotes, Record.data(), nullptr, false, false);
  EXPECT_EQ(OpenMemoBlobs(Cursor), Open + 1);
  Cursor.CancelRecord();
  Cursor.CancelAllBlobs(Record.data());
  EXPECT_EQ(OpenMemoBlobs(Cursor), Open);
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(MemoOf(Cursor, Record), "first notes");
  // The next change of the record does not write the NULL after all.
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
  Cursor.PutField(2, Record.data(), "renamed", false, false);
  Cursor.ModifyRecord(Record.data(), true, false, false);
  TMemoRecord Stored = FindMemoRow(Cursor, 1);
  EXPECT_EQ(MemoOf(Cursor, Stored), "first notes");
  delete &Cursor;
}

INSTANTIATE_TEST_SUITE_P(Sessions, BlobNullCancel, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "Remote" : "Local");
                         });

// A memo the application opened and changed, then the edit cancelled: the
// cursor's cancel leaves the application's changed blob open (it holds
// it); the application's own free drops the change, so that the record
// reads as stored and its next change keeps the stored memo.
struct TKeptCase {
  std::string Name;
  bool Remote;
  std::string Text;  // written over the memo in the cancelled edit
  bool ThenPost;     // another field changed and posted after the cancel
};

void PrintTo(const TKeptCase& Case, std::ostream* Out) { *Out << Case.Name; }

class BlobKeptOnCancel : public ::testing::TestWithParam<TKeptCase> {};

TEST_P(BlobKeptOnCancel, TheApplicationsFreeDropsItsCancelledChange) {
  const TKeptCase& Case = GetParam();
  TMemoTable Table(Case.Remote);
  TDIRIDICursor& Cursor = Table.Open();
  AppendMemoRow(Cursor, 1, "first notes");
  TMemoRecord Record = FindMemoRow(Cursor, 1);
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
  const Integer Open = OpenMemoBlobs(Cursor);
  WriteMemoText(Cursor, Record, Case.Text);
  Cursor.CancelRecord();
  Cursor.CancelAllBlobs(Record.data());
  EXPECT_TRUE(Cursor.ValidBlobHandle(kMemoNotes, Record.data(), false));
  Cursor.FreeBlob(kMemoNotes, Record.data(), false, false);
  EXPECT_EQ(OpenMemoBlobs(Cursor), Open);
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), Case.ThenPost), 0);
  EXPECT_EQ(MemoOf(Cursor, Record), "first notes");
  if (Case.ThenPost) {
    Cursor.PutField(2, Record.data(), "renamed", false, false);
    Cursor.ModifyRecord(Record.data(), true, false, false);
  }
  TMemoRecord Stored = FindMemoRow(Cursor, 1);
  EXPECT_EQ(MemoOf(Cursor, Stored), "first notes");
  delete &Cursor;
}

std::vector<TKeptCase> KeptCases() {
  std::vector<TKeptCase> Cases;
  for (const bool Remote : {false, true}) {
    for (const auto& [Name, Text] : {std::pair<std::string, std::string>{"NewText", "changed"}, {"EmptyText", ""}}) {
      for (const bool ThenPost : {false, true}) {
        Cases.push_back({std::string(Remote ? "Remote" : "Local") + Name + (ThenPost ? "ThenPost" : "ThenRead"), Remote,
                         Text, ThenPost});
      }
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobKeptOnCancel, ::testing::ValuesIn(KeptCases()),
                         [](const ::testing::TestParamInfo<TKeptCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace diridi::testing
