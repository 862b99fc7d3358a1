// Mode 2 of LoadFromStream: the changes of a cached-updates copy applied to
// the table (modified, deleted, added, added and deleted again), and a
// change that meets another user's change going to the cached-update error
// handler, whose response raises, stops, retries or skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TTestDatabase;
using testing::TTestTable;
using testing::TTestValue;
using Bytes = std::vector<Byte>;

// ID and Name here must agree with the two descriptors NewItems writes into the stream header,
// because the load matches stream fields to table fields by name.
std::vector<TDIRIDIFieldDefinition> ItemFields() {
  return {testing::TestField("ID", DIRIDI_INTEGER), testing::TestField("Name", DIRIDI_STRING, 20)};
}

// What the handler saw of each failed change, and what it answers.
struct THandler {
  // RecordNumber is the number carried by the stream's record header, so a new record would show
  // 0. Operation is 1 for a modification and 2 for a deletion.
  struct TCall {
    Integer RecordNumber;
    Word Code;
    Byte Operation;
    bool Retrying;
  };
  std::vector<TCall> Calls;
  std::vector<Byte> Responses;
  // Answers the n-th call with the n-th entry of Responses. Once the list is used up it answers 3
  // (skip), so a list that ends in a retry cannot keep the load retrying for ever.
  static void Hook(void* Data, Integer RecordNumber, Integer, const Byte*, const Byte*, const EDIRIDIEngineError& E,
                   Byte OperationType, bool Retrying, Byte& Response) {
    auto& Self = *static_cast<THandler*>(Data);
    Self.Calls.push_back({RecordNumber, E.ErrorCode(), OperationType, Retrying});
    Response = Self.Calls.size() <= Self.Responses.size() ? Self.Responses[Self.Calls.size() - 1] : 3;
  }
};

class StreamChangesTest : public ::testing::Test {
 protected:
  StreamChangesTest() : Db(false) {}

  // A table "Items<Round>" with the records a, b, c in slots 1 to 3.
  TTestTable& NewItems() {
    // The counter gives each call a name of its own. The assignment below builds the new table
    // before it destroys the old one, so both exist for a moment. A reference from an earlier call
    // is dead afterwards.
    FName = "Items" + std::to_string(FRound++);
    FTable = std::make_unique<TTestTable>(Db.Database(), FName, ItemFields());
    for (const char* Name : {"a", "b", "c"}) {
      // The ID is the character code of the name, so "a" gets 97. Change derives its ID in the
      // same way.
      FTable->InsertRow({{"ID", LargeInt{Name[0]}}, {"Name", AnsiString(Name)}});
    }
    // The header has to come before the first Change, since the writer only appends. A Name of 20
    // characters is stored in 21 bytes, which is the DataSize the stream must give.
    FWriter.WriteHeader(Db.Engine().SignatureDigest(), Currency::FromScaled(44500),
                        {{DIRIDI_INTEGER, 4, 0, "ID"}, {DIRIDI_STRING, 21, 0, "Name"}});
    return *FTable;
  }
  // A change of the copy: the header of the source record Number as the
  // copy took it (or of a new record), then the values.
  void Change(Integer Number, Byte Status, const std::string& Name, const Bytes* Source = nullptr) {
    // Without Source the RecordID and hash stay zero, as for a record added in the copy. Name must
    // not exceed the 21 bytes copied below. The values are written for deletions too, because the
    // format has them after every record header.
    TDIRIDIStreamRecordHeader Header;
    Header.RecordNumber = Number;
    Header.Status = Status;
    if (Source != nullptr) {
      // In a stored record the RecordID is at byte 5 and the hash fills bytes 9 to 24.
      Header.RecordID = GetInt32LE(Source->data() + 5);
      std::copy_n(Source->begin() + 9, 16, Header.RecordHash.begin());
    }
    FWriter.WriteRecordHeader(Header);
    Byte ID[4];
    PutInt32LE(ID, Name.empty() ? 0 : Name[0]);
    FWriter.WriteValue(ID, 4);
    Bytes Text(21, 0);
    std::memcpy(Text.data(), Name.data(), Name.size());
    FWriter.WriteValue(Text.data(), Text.size());
  }
  TDIRIDICursor& Apply(THandler* Handler = nullptr) {
    TDIRIDICursor& Cursor = testing::OpenCursorOn(Db.Database(), FName);
    if (Handler != nullptr) Cursor.SetCacheErrorCallback(Handler, &THandler::Hook);
    // Take empties the writer before the load can raise, so the next NewItems starts a new stream
    // even after a failed load.
    const Bytes Stream = FWriter.Take();
    Cursor.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), StreamModeChanges, false, true);
    return Cursor;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> Result;
    for (Integer N : FTable->RecordNumbers()) Result.push_back(std::get<AnsiString>(FTable->Get(FTable->Read(N), "Name")));
    // Sorted, so the expected lists do not depend on which slot an added record takes.
    std::sort(Result.begin(), Result.end());
    return Result;
  }

  // Declared before FTable, so it is destroyed after the table that was built on it.
  TTestDatabase Db;
  std::unique_ptr<TTestTable> FTable;
  AnsiString FName;
  Integer FRound = 0;
  TDIRIDIStreamWriter FWriter;
};

TEST_F(StreamChangesTest, EachKindOfChangeIsApplied) {
  TTestTable& Items = NewItems();
  // Both rows are read before the load changes them, because the stream must carry the RecordID
  // and hash the copy once took.
  const Bytes First = Items.Read(1);
  const Bytes Second = Items.Read(2);
  Change(1, RecordStatusCachedUpdate, "A", &First);
  Change(2, RecordStatusFree, "b", &Second);
  // Number 0 with a free status is a record added and deleted again within the copy, so it must
  // leave no trace.
  Change(0, RecordStatusFree, "gone");
  Change(0, RecordStatusCachedUpdate, "d");
  TDIRIDICursor& Cursor = Apply();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "c", "d"}));
  // The modified record keeps its RecordID; the cursor's view is current.
  EXPECT_EQ(Items.RecordID(Items.Read(1)), Items.RecordID(First));
  // Three records, less the deleted "b", plus the added "d".
  EXPECT_EQ(Cursor.RecordCount(), 3);
  EXPECT_EQ(Cursor.IndexPos(), 0);
}

TEST_F(StreamChangesTest, AChangeMeetingAnotherUsersChangeGoesToTheHandler) {
  struct TCase {
    const char* Name;
    std::vector<Byte> Responses;
    bool Raises;
    bool Aborts;
    // Shows how far the load went. "e" follows the failing change in the stream, so it is there
    // only when the handler let the load go on.
    std::vector<std::string> Names;
    std::size_t Calls;
  };
  const TCase Cases[] = {
      {"response 0 raises the error", {0}, true, false, {"a", "b", "other"}, 1},
      {"response 1 stops silently", {1}, false, true, {"a", "b", "other"}, 1},
      {"response 2 retries, then 3 skips", {2, 3}, false, false, {"a", "b", "e", "other"}, 2},
      {"response 3 skips the record", {3}, false, false, {"a", "b", "e", "other"}, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestTable& Items = NewItems();
    const Bytes Third = Items.Read(3);
    // Another user changes record 3 after the copy took it.
    Bytes Other = Third;
    Items.Set(Other, "Name", AnsiString("other"));
    Items.Update(3, Other);
    // Third still holds the RecordID and hash from before the other update, so the change no
    // longer meets the record it was made from.
    Change(3, RecordStatusCachedUpdate, "C", &Third);
    Change(0, RecordStatusCachedUpdate, "e");
    THandler Handler;
    Handler.Responses = Case.Responses;
    bool Raised = false;
    bool Aborted = false;
    try {
      Apply(&Handler);
    } catch (const EDIRIDIEngineError& E) {
      Raised = E.ErrorCode() == DIRIDI_KEYORRECDELETED;
    } catch (const EDIRIDIAbort&) {
      Aborted = true;
    }
    EXPECT_EQ(Raised, Case.Raises);
    EXPECT_EQ(Aborted, Case.Aborts);
    EXPECT_EQ(Names(), Case.Names);
    // An assertion rather than an expectation, because the lines below index into Calls.
    ASSERT_EQ(Handler.Calls.size(), Case.Calls);
    EXPECT_EQ(Handler.Calls[0].RecordNumber, 3);
    EXPECT_EQ(Handler.Calls[0].Code, DIRIDI_KEYORRECDELETED);
    EXPECT_EQ(Handler.Calls[0].Operation, 1);
    EXPECT_FALSE(Handler.Calls[0].Retrying);
    if (Case.Calls > 1) EXPECT_TRUE(Handler.Calls[1].Retrying);
  }
}

TEST_F(StreamChangesTest, ADeleteOfARecordChangedMeanwhileIsOperationTwo) {
  TTestTable& Items = NewItems();
  const Bytes Second = Items.Read(2);
  Bytes Other = Second;
  Items.Set(Other, "Name", AnsiString("other"));
  Items.Update(2, Other);
  Change(2, RecordStatusFree, "b", &Second);
  THandler Handler;
  Handler.Responses = {3};
  Apply(&Handler);
  ASSERT_EQ(Handler.Calls.size(), 1u);
  EXPECT_EQ(Handler.Calls[0].Operation, 2);
  EXPECT_EQ(Handler.Calls[0].Code, DIRIDI_KEYORRECDELETED);
  // The skipped deletion leaves the other user's version of the record in place.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "other"}));
}

}  // namespace
}  // namespace diridi
