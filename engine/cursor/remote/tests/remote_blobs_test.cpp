// A remote cursor's blobs against the scripted server: the bytes of 640,
// 650 and 660, the contents taken from the reply that opened the blob,
// the server's handle kept beside the client's, and replies that carry
// less than they announce refused before anything is allocated.
#include <gtest/gtest.h>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/blob_peer_table.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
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

// Each test sets the peer's handlers, opens the table through OpenTable and deletes the cursor
// itself at the end. The peer is a local declared before the cursor, so it is still there when the
// cursor goes.
class RemoteBlobsTest : public testing::CursorRemoteTest {
 protected:
  TDIRIDICursor& OpenTable(TCursorPeer& Peer) {
    // The memo field has to be in the peer's table before the cursor opens, because the tests look
    // up its definition through the opened cursor.
    testing::AddMemoField(Peer.Table);
    TDIRIDICursor& Cursor = testing::NewCursor(Open(Peer), "orders");
    Cursor.OpenCursor(false, false);
    return Cursor;
  }
};

TEST_F(RemoteBlobsTest, TheServerOpensTheBlobAndTheLastFreeClosesIt) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 7, TextBytes("hello"));
  TDIRIDICursor& Cursor = OpenTable(Peer);
  const TDIRIDIFieldDefinition& Memo = testing::MemoDefinition(Cursor);
  std::vector<Byte> Record = testing::MemoRecord(Cursor, 44, 0x1234);
  // Copied before the open, which overwrites the memo field with the client's handle. The request
  // has to carry the record as it was, with block 44 in the field.
  const std::vector<Byte> AsSent = Record;

  Integer Size = 0;
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  EXPECT_EQ(Size, 5);
  ASSERT_EQ(Peer.Seen(REQUEST_OPENBLOB).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_OPENBLOB)[0].Values,
            TValueList(TValues().Int(kFirstCursorID).Word2(kMemoField).Raw(AsSent).Byte1(2).Bool(false).Bool(false)));
  // While a blob is open, the record's field holds the client's handle negated, so negating it
  // again gives the handle. A field still holding 44 would give -44 and stop the test here.
  const Integer Handle = -GetBlobFieldValue(Record.data(), Memo);
  ASSERT_GT(Handle, 0);
  TDIRIDIBlobBuffer& Blob = Cursor.FindBlobBuffer(Handle);
  // The server's 7 is kept only in the buffer. The record carries the client's own handle, and the
  // two need not be equal.
  EXPECT_EQ(Blob.RemoteID(), 7);
  EXPECT_EQ(Blob.BlockNumber(), 44) << "the chain the client's record named";
  EXPECT_FALSE(Blob.IsDirty());
  std::array<Byte, 8> Read{};
  Integer Actual = 0;
  // Positions count from zero. Reading 8 bytes from position 1 of the five-byte "hello" finds only
  // 4 left, so Actual is 4 and the rest of Read stays untouched.
  Cursor.GetBlob(kMemoField, Record.data(), 1, Read.data(), 8, Actual, false);
  EXPECT_EQ(Actual, 4);
  EXPECT_EQ(std::string(Read.begin(), Read.begin() + Actual), "ello");

  // A second open shares the first without asking the server.
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  EXPECT_EQ(Size, 5);
  EXPECT_EQ(Peer.Seen(REQUEST_OPENBLOB).size(), 1u);

  // Two opens are outstanding, so this free only gives one back: no request goes out and the
  // handle stays valid. The next free is the last one and reaches the server.
  Cursor.FreeBlob(kMemoField, Record.data(), false, false);
  EXPECT_TRUE(Peer.Seen(REQUEST_FREEBLOB).empty());
  EXPECT_TRUE(Cursor.ValidBlobHandle(kMemoField, Record.data(), false));
  Cursor.FreeBlob(kMemoField, Record.data(), false, true);
  // The server is told its own handle.
  std::vector<Byte> Named = AsSent;
  // The expected record is the original one with -7 in the memo field. The client's handle would
  // mean nothing to the server, so it must be swapped for the server's before the record is sent.
  PutBlobFieldValue(Named.data(), Memo, -7);
  ASSERT_EQ(Peer.Seen(REQUEST_FREEBLOB).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_FREEBLOB)[0].Values,
            TValueList(TValues().Int(kFirstCursorID).Word2(kMemoField).Raw(Named).Bool(false).Bool(true)));
  // The last free puts the block number the blob was opened from back into the field, so the
  // record can be used, or the blob opened, again.
  EXPECT_EQ(GetBlobFieldValue(Record.data(), Memo), 44);
  EXPECT_FALSE(Cursor.ValidBlobHandle(kMemoField, Record.data(), false));
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
  // Blob requests leave the cursor's last request, and so a read-ahead.
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_OPENCURSOR);
  delete &Cursor;
}

TEST_F(RemoteBlobsTest, AFreeTheServerRefusesStillClosesTheBlob) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 7, {});
  Peer.Handlers[REQUEST_FREEBLOB] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_INVALIDBLOBHANDLE); };
  TDIRIDICursor& Cursor = OpenTable(Peer);
  std::vector<Byte> Record = testing::MemoRecord(Cursor, 0);
  // The byte at the field's offset is its null indicator. Clearing it makes the field blank before
  // the open, which is the state the last expectation wants back after the failed free.
  Record[testing::MemoDefinition(Cursor).Offset] = 0;
  // Starts at -1 so that the 0 expected below can only have been written by OpenBlob.
  Integer Size = -1;
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  EXPECT_EQ(Size, 0);
  EXPECT_TRUE(BlobFieldIsBlank(Record.data(), testing::MemoDefinition(Cursor))) << "an empty blob shows blank";
  // The server's error reaches the caller, but the client's side is taken down all the same: the
  // buffer is gone and the field is back to 0. Otherwise a refused free would leave a blob that
  // could not be closed.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.FreeBlob(kMemoField, Record.data(), false, false); }),
            DIRIDI_INVALIDBLOBHANDLE);
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
  EXPECT_EQ(GetBlobFieldValue(Record.data(), testing::MemoDefinition(Cursor)), 0);
  EXPECT_TRUE(BlobFieldIsBlank(Record.data(), testing::MemoDefinition(Cursor))) << "the null indicator as read";
  delete &Cursor;
}

TEST_F(RemoteBlobsTest, FreeingAllBlobsTellsTheServerUnlessAskedNotTo) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 9, TextBytes("abc"));
  TDIRIDICursor& Cursor = OpenTable(Peer);
  std::vector<Byte> Record = testing::MemoRecord(Cursor, 3);
  Integer Size = 0;
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);

  // The first flag travels in the request, and while it is false the blob opened by the test
  // survives on the client. The second flag decides whether the server is told at all.
  Cursor.FreeAllBlobs(false, false);
  ASSERT_EQ(Peer.Seen(REQUEST_FREEALLBLOBS).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_FREEALLBLOBS)[0].Values, TValueList(TValues().Int(kFirstCursorID).Bool(false)));
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 1) << "the application's open stays";

  // With both flags true the open blob goes as well, yet the request count stays at 1 because the
  // second flag holds the request back.
  Cursor.FreeAllBlobs(true, true);
  EXPECT_EQ(Peer.Seen(REQUEST_FREEALLBLOBS).size(), 1u);
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
  delete &Cursor;
}

TEST_F(RemoteBlobsTest, AReplyShortOfWhatItAnnouncesIsRefused) {
  struct TCase {
    const char* Name;
    Integer Size;
    Integer Carried;
    bool WholeRecord;
  };
  // Size is what the reply announces and Carried what follows it. The two must match exactly: 6
  // announced with 5 carried is refused, and so is 3 announced with 5 carried, although enough
  // bytes are there.
  const TCase Cases[] = {
      {"a size beyond the reply", 100000000, 5, true},
      {"a negative size", -1, 0, true},
      {"fewer bytes than the size", 6, 5, true},
      {"more bytes than the size", 3, 5, true},
      {"a record cut short", 0, 0, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCursorPeer Peer;
    // Case is captured by value and Peer by reference. The handler is stored in Peer itself, so
    // that reference lives as long as the handler does.
    Peer.Handlers[REQUEST_OPENBLOB] = [&Peer, Case](TPeerConnection& C) {
      std::vector<Byte> Record = testing::SentRecord(Peer, REQUEST_OPENBLOB);
      // One byte less than the record's length is enough to make the reply unusable, even with a
      // size of 0 and no contents to follow.
      if (!Case.WholeRecord) Record.pop_back();
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.Pack(Record.data(), static_cast<Integer>(Record.size()));
      M.PackInteger(Case.Size);
      const std::vector<Byte> Bytes(static_cast<std::size_t>(Case.Carried), 0x5A);
      if (Case.Carried > 0) M.Pack(Bytes.data(), Case.Carried);
      C.SendReply();
    };
    TDIRIDICursor& Cursor = OpenTable(Peer);
    std::vector<Byte> Record = testing::MemoRecord(Cursor, 12);
    const std::vector<Byte> Before = Record;
    Integer Size = 0;
    EXPECT_EQ(EngineErrorOf([&] {
                Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
              }),
              DIRIDI_UNCOMPRESS);
    // A refused reply must not have touched the caller's record: the field still names block 12,
    // not a handle to a blob that was never opened.
    EXPECT_EQ(Record, Before);
    EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
    delete &Cursor;
    // Every round has its own peer, so the session that was opened on the old one is closed and
    // replaced before the next round.
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(RemoteBlobsTest, OpeningFailuresLeaveNothingOpen) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPENBLOB] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYORRECDELETED); };
  TDIRIDICursor& Cursor = OpenTable(Peer);
  std::vector<Byte> Record = testing::MemoRecord(Cursor, 12);
  Integer Size = 0;
  EXPECT_EQ(EngineErrorOf([&] {
              Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
            }),
            DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(testing::OpenBlobCount(Cursor), 0);
  // A handle that names no open blob is refused before the server is asked.
  std::vector<Byte> Stale = testing::MemoRecord(Cursor, -5);
  EXPECT_EQ(EngineErrorOf([&] {
              Cursor.OpenBlob(kMemoField, Stale.data(), DIRIDI_BLOB_READ, false, false, Size, false);
            }),
            DIRIDI_INVALIDBLOBOFFSET);
  EXPECT_EQ(Peer.Seen(REQUEST_OPENBLOB).size(), 1u);
  delete &Cursor;
}

TEST_F(RemoteBlobsTest, WithoutARequestTheContentsComeFromTheCurrentReply) {
  TCursorPeer Peer;
  // The blob's size and bytes follow the cursor information in the same reply. Refresh takes the
  // cursor information and leaves the rest for OpenBlob to read.
  Peer.Handlers[REQUEST_REFRESH] = [](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    testing::PackCursorInfo(M, 5);
    M.PackInteger(3);
    M.Pack("xyz", 3);
    C.SendReply();
  };
  TDIRIDICursor& Cursor = OpenTable(Peer);
  Cursor.Refresh();
  // The record names the server's blob, as a record the server sent does.
  std::vector<Byte> Record = testing::MemoRecord(Cursor, -21);
  Integer Size = 0;
  // The last argument, true, makes the open read from the reply already received instead of
  // sending a request, so it has to come straight after the Refresh that fetched it.
  Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_COPY, false, false, Size, true);
  EXPECT_EQ(Size, 3);
  EXPECT_TRUE(Peer.Seen(REQUEST_OPENBLOB).empty());
  // The field came in as -21, the server's handle. The open moves 21 into the buffer's RemoteID
  // and writes the client's own negated handle in its place.
  const Integer Handle = -GetBlobFieldValue(Record.data(), testing::MemoDefinition(Cursor));
  EXPECT_EQ(Cursor.FindBlobBuffer(Handle).RemoteID(), 21);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
