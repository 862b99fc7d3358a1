// A remote cursor's record changes against the scripted server: the bytes
// of 270 to 320 (where the cursor stands, the record, the flags and the
// changed blobs), the cursor information taken from the replies, the
// client's notes of record locks the server gave back, and the blobs kept
// for another try when a post fails.
#include <gtest/gtest.h>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/blob_peer_table.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::kMemoField;
using testing::TCursorPeer;
using testing::TextBytes;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;

// The open reply leaves the cursor on record 12, at EOF, bookmark 5 x 0xAB.
const std::vector<Byte> kOpenBookmark(5, 0xAB);

// Answers with nothing but cursor information, its bookmark filled with the given byte. A byte
// other than the open reply's 0xAB shows whether the cursor took the new position. The byte is
// captured by value because the handler outlives this call.
testing::TPeerHandler CursorInfoAnswer(Byte BookmarkByte) {
  return [BookmarkByte](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), 5, BookmarkByte);
    C.SendReply();
  };
}

// Opens "orders" with a memo field and builds records to post. As the default answers are filled
// in by OpenTable, a test that wants its own answer to an append, modify or delete sets it
// beforehand.
class RemoteEditingTest : public testing::CursorRemoteTest {
 protected:
  TDIRIDICursor& OpenTable(TCursorPeer& Peer, bool ReadOnly = false) {
    testing::AddMemoField(Peer.Table);
    for (Word Code : {REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD, REQUEST_DELETERECORD}) {
      // Only codes without a handler get the default, so an answer the test has already set is
      // kept.
      if (!Peer.Handlers.contains(Code)) Peer.Handlers[Code] = CursorInfoAnswer(0x33);
    }
    TDIRIDICursor& Cursor = testing::NewCursor(Open(Peer), "orders");
    Cursor.SetReadOnly(ReadOnly);
    Cursor.OpenCursor(false, false);
    return Cursor;
  }

  // A record of the cursor's size with a recognisable name.
  static std::vector<Byte> NamedRecord(TDIRIDICursor& Cursor) {
    std::vector<Byte> Record = testing::MemoRecord(Cursor, 0);
    const TDIRIDIFieldDefinition& Name = *Cursor.FieldDefinition(2);
    // The field starts with its null indicator, 1 for a value that is present, and the text begins
    // one byte later.
    Record[Name.Offset] = 1;
    std::copy_n("Ada", 3, Record.begin() + Name.Offset + 1);
    return Record;
  }
};

TEST_F(RemoteEditingTest, PostsCarryThePositionTheRecordAndTheFlags) {
  TCursorPeer Peer;
  TDIRIDICursor& Cursor = OpenTable(Peer);
  std::vector<Byte> Record = NamedRecord(Cursor);
  const std::vector<Byte> AsSent = Record;

  // Of the five flags given here only one appears in the request, just after the record. The
  // closing 0 is the number of changed blobs, as none is open.
  Cursor.AppendRecord(Record.data(), true, false, true, true, true);
  EXPECT_EQ(Peer.Seen(REQUEST_APPENDRECORD).at(0).Values,
            TValueList(TValues()
                           .Int(kFirstCursorID)
                           .Raw(kOpenBookmark)
                           .Bool(false)
                           .Bool(true)
                           .Raw(AsSent)
                           .Bool(true)
                           .Int(0)));
  // The reply's cursor information is the cursor's.
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x33);
  EXPECT_EQ(Cursor.RecordCount(), 30);
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_APPENDRECORD);
  const std::vector<Byte> Bookmark33(5, 0x33);

  // The position sent is now 0x33, taken from the append's reply, so this also shows that each
  // post starts from where the last reply left the cursor. A modify carries two flags before the
  // blob count, where an append carries one.
  Cursor.ModifyRecord(Record.data(), false, true, true);
  EXPECT_EQ(Peer.Seen(REQUEST_MODIFYRECORD).at(0).Values,
            TValueList(TValues()
                           .Int(kFirstCursorID)
                           .Raw(Bookmark33)
                           .Bool(false)
                           .Bool(true)
                           .Raw(AsSent)
                           .Bool(false)
                           .Bool(true)
                           .Int(0)));

  // A delete sends the position, the record and one flag, with no blob count at the end.
  Cursor.DeleteRecord(Record.data(), false);
  EXPECT_EQ(Peer.Seen(REQUEST_DELETERECORD).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Raw(Bookmark33).Bool(false).Bool(true).Raw(AsSent).Bool(false)));
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_DELETERECORD);

  // The whole delete request as it went: its code at offset 21, then the
  // RemoteID and the bookmark as the first two values.
  const std::vector<Byte> Raw = Peer.Seen(REQUEST_DELETERECORD).at(0).Raw;
  ASSERT_GE(Raw.size(), 52u);
  // The code is two bytes, low byte first: 34 + 1 * 256 = 290.
  EXPECT_EQ(testing::Slice(Raw.data(), 21, 23), testing::Bytes({34, 1}));
  // Each value is preceded by its length in four bytes. From offset 27 that gives 4 + 4 for the
  // RemoteID, 4 + 5 for the bookmark and 4 for the next length, ending at 48.
  EXPECT_EQ(testing::Slice(Raw.data(), 27, 48),
            testing::Bytes({4, 0, 0, 0, kFirstCursorID, 0, 0, 0,         // RemoteID
                            5, 0, 0, 0, 0x33, 0x33, 0x33, 0x33, 0x33,  // bookmark
                            1, 0, 0, 0}));                             // FBOF's length
  delete &Cursor;
}

TEST_F(RemoteEditingTest, FlushesAndCancelsCarryOnlyTheirFlagsAndKeepTheLastRequest) {
  TCursorPeer Peer;
  TDIRIDICursor& Cursor = OpenTable(Peer);
  // The flags alternate so that two neighbours sent in the wrong order would show.
  Cursor.FlushBuffers(true, false, true, false, true);
  EXPECT_EQ(Peer.Seen(REQUEST_FLUSHBUFFERS).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Bool(true).Bool(false).Bool(true).Bool(false).Bool(true)));
  Cursor.FlushOSBuffers();
  EXPECT_EQ(Peer.Seen(REQUEST_FLUSHOSBUFFERS).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_OPENCURSOR) << "a flush does not end a read-ahead";
  Cursor.CancelRecord();
  EXPECT_EQ(Peer.Seen(REQUEST_CANCELRECORD).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0xAB) << "no cursor information comes back";
  delete &Cursor;
}

TEST_F(RemoteEditingTest, TheLockTheServerGaveBackIsDroppedWithoutARequest) {
  struct TCase {
    const char* Name;
    Byte Protocol;
    bool Cancel;
    bool UnlockIt;
    bool StillLocked;
  };
  // The client drops its note of the lock only under protocol 0, and then for a cancel or an
  // update with UnlockIt. Under protocol 1 neither touches a lock the caller took explicitly.
  const TCase Cases[] = {
      {"update with UnlockIt, pessimistic", 0, false, true, false},
      {"update keeping the lock, pessimistic", 0, false, false, true},
      {"update with UnlockIt, optimistic", 1, false, true, true},
      {"cancel, pessimistic", 0, true, false, false},
      {"cancel, optimistic", 1, true, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCursorPeer Peer;
    // The modify reply moves the cursor elsewhere: the lock given back is
    // the edited record's.
    Peer.Handlers[REQUEST_MODIFYRECORD] = [](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.PackInteger(1);
      // The cursor lands on record 3 while the lock is on 12. Code that unlocked the cursor's
      // position after reading this reply would look at record 3 and leave 12 locked.
      M.PackInteger(3);
      for (Integer Value : {30, 40, 99}) M.PackInteger(Value);
      M.PackDateTime(45000.5);
      M.PackInteger(35);
      const std::vector<Byte> Bookmark(5, 0x44);
      M.Pack(Bookmark.data(), 5);
      M.PackBoolean(false);
      M.PackBoolean(false);
      C.SendReply();
    };
    TDIRIDICursor& Cursor = OpenTable(Peer);
    // The protocol is set before the lock is taken and stays in force for the update or cancel,
    // which is what decides the outcome.
    Session->SetLockProtocol(Case.Protocol);
    Cursor.LockRecord(12);
    ASSERT_TRUE(Cursor.TableManager()->RecordIsLocked(12));
    std::vector<Byte> Record = NamedRecord(Cursor);
    if (Case.Cancel) {
      Cursor.CancelRecord();
    } else {
      Cursor.ModifyRecord(Record.data(), Case.UnlockIt, false, false);
      EXPECT_EQ(Cursor.PhysicalRecordNumber(), 3);
    }
    EXPECT_EQ(Cursor.TableManager()->RecordIsLocked(12), Case.StillLocked);
    // The server has already released its lock as part of the update or cancel, so the client
    // corrects only its own notes.
    EXPECT_TRUE(Peer.Seen(REQUEST_UNLOCKRECORD).empty());
    // Where the lock is meant to survive, it is released by hand before the cursor is deleted.
    if (Case.StillLocked) Cursor.UnlockRecord(12, true);
    delete &Cursor;
    // A new session for each round, since the next one opens its table on another peer and sets
    // its own lock protocol.
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(RemoteEditingTest, ChangedBlobsTravelWithThePostAndAreFreedAfterIt) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 7, TextBytes("old"));
  TDIRIDICursor& Cursor = OpenTable(Peer);
  std::vector<Byte> Record = NamedRecord(Cursor);
  Integer Size = 0;
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  const std::string Text = "a new memo";
  // Truncating first drops the "old" that came from the server, so the contents are the new text
  // alone whatever the two lengths are.
  Cursor.TruncateBlob(kMemoField, Record.data(), 0, false);
  Cursor.PutBlob(kMemoField, Record.data(), 0, reinterpret_cast<const Byte*>(Text.data()),
                 static_cast<Integer>(Text.size()), false);
  // Copied after the open, unlike in a plain post, because the record is expected to travel with
  // the client's negated handle in the memo field.
  const std::vector<Byte> AsSent = Record;

  Cursor.AppendRecord(Record.data(), false, false, false, false, false);
  const TValueList Values = Peer.Seen(REQUEST_APPENDRECORD).at(0).Values;
  // Eleven values: the cursor's ID, bookmark and two position flags, the record at index 4, one
  // flag, then the blob count and four values for the one blob. This must hold before the indexing
  // below.
  ASSERT_EQ(Values.size(), 11u);
  EXPECT_EQ(Values[4], AsSent) << "the record names the client's open blob";
  // The blob is identified by the server's handle 7, not by the client's handle that the record
  // holds. Its length, 10 for "a new memo", comes before its bytes.
  EXPECT_EQ(TValueList(Values.begin() + 6, Values.end()),
            TValueList(
                TValues().Int(1).Int(7).Bool(false).Int(static_cast<Integer>(Text.size())).Raw(TextBytes(Text))));
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
  EXPECT_TRUE(Peer.Seen(REQUEST_FREEALLBLOBS).empty()) << "the server freed its own with the post";
  delete &Cursor;
}

TEST_F(RemoteEditingTest, AFailedPostKeepsTheBlobsAndThePosition) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 8, {});
  Peer.Handlers[REQUEST_MODIFYRECORD] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYVIOL); };
  TDIRIDICursor& Cursor = OpenTable(Peer);
  Session->SetLockProtocol(0);
  // Lock and protocol are set up as in the case where a successful update with UnlockIt would drop
  // the lock, so finding it still held below is due to the failure.
  Cursor.LockRecord(12);
  std::vector<Byte> Record = NamedRecord(Cursor);
  Integer Size = 0;
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  // Writing a byte makes this a changed blob, one whose contents would be lost to the caller if
  // the failed post freed it.
  Cursor.PutBlob(kMemoField, Record.data(), 0, reinterpret_cast<const Byte*>("x"), 1, false);

  // The error passes through to the caller and nothing is cleaned up on the way: the blob stays
  // open, its handle in the record stays valid and the cursor keeps the bookmark from the open.
  // The same record can therefore be posted again.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.ModifyRecord(Record.data(), true, false, false); }), DIRIDI_KEYVIOL);
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 1);
  EXPECT_TRUE(Cursor.ValidBlobHandle(kMemoField, Record.data(), false));
  EXPECT_TRUE(Cursor.TableManager()->RecordIsLocked(12)) << "the server kept its lock";
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0xAB);
  Cursor.UnlockRecord(12, true);
  delete &Cursor;
}

TEST_F(RemoteEditingTest, AReadOnlyCursorSendsNoChange) {
  TCursorPeer Peer;
  TDIRIDICursor& Cursor = OpenTable(Peer, true);
  std::vector<Byte> Record = NamedRecord(Cursor);
  // The refusal happens on the client. OpenTable gave the peer a successful answer for all three
  // requests, so the error cannot have come from there, and the empty logs below confirm that
  // nothing was sent.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.AppendRecord(Record.data(), false, true, false, false, false); }),
            DIRIDI_OSEACCES);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.ModifyRecord(Record.data(), true, false, false); }), DIRIDI_OSEACCES);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteRecord(Record.data(), false); }), DIRIDI_OSEACCES);
  EXPECT_TRUE(Peer.Seen(REQUEST_APPENDRECORD).empty());
  EXPECT_TRUE(Peer.Seen(REQUEST_MODIFYRECORD).empty());
  EXPECT_TRUE(Peer.Seen(REQUEST_DELETERECORD).empty());
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
