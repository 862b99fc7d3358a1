// Find and Locate of a remote cursor against the scripted server: the
// bytes of requests 350 and 360, the result, the cursor information and the
// record taken from the reply, and no request for what is refused locally.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/tests/engine_error_support.h"

namespace diridi {
namespace {

using testing::kFirstCursorID;
using testing::Raised;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;

using CursorFindRemoteTest = testing::CursorRemoteTest;

// The peer's answer: the result, its cursor information (bookmark bytes
// 0x33) and, when asked for, a record of RecordSize bytes of 0x5A.
testing::TPeerHandler AnswerSearch(bool Found, Integer RecordSize) {
  // The captures are by value because the handler is kept in Peer.Handlers and runs only when a
  // request arrives, long after AnswerSearch has returned.
  return [Found, RecordSize](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& Reply = C.BeginReply();
    Reply.PackBoolean(Found);
    testing::PackCursorInfo(Reply, 5, 0x33);
    // A RecordSize of 0 leaves the record out, which is the reply to a request whose last flag is
    // false. The order is fixed: result, cursor information, record.
    if (RecordSize > 0) {
      const std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0x5A);
      Reply.Pack(Record.data(), RecordSize);
    }
    C.SendReply();
  };
}

// Two searches go out, one with a record buffer and one without. Two refused calls follow, and the
// number of requests the peer has seen must not move.
TEST_F(CursorFindRemoteTest, FindSendsThePositionAndTheKey) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // The key below and the bytes expected of the request are written out for a key of five bytes,
  // so any other size ends the test here.
  ASSERT_EQ(Cursor.KeySize(), 5);
  const Integer RecordSize = Cursor.RecordSize();
  // Set only now, since the size of the record to answer with comes from the opened cursor.
  Peer.Handlers[REQUEST_FIND] = AnswerSearch(true, RecordSize);

  const std::vector<Byte> Key = {1, 0x80, 0, 0, 7};
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  EXPECT_TRUE(Cursor.Find(true, Key.data(), 1, true, 0, Record.data()));
  // The first four values are the same ones a Locate request starts with. Then come all five key
  // bytes, although only 1 is passed as the argument after the key, and the arguments 1, true and
  // 0. The closing true stands for the record buffer passed in; the call with nullptr further down
  // ends in a 0 byte instead.
  EXPECT_EQ(Peer.Seen(REQUEST_FIND).at(0).Values, TValueList(TValues()
                                                                 .Int(kFirstCursorID)
                                                                 .Raw(std::vector<Byte>(5, 0xAB))
                                                                 .Bool(false)
                                                                 .Bool(true)
                                                                 .Raw(Key)
                                                                 .Int(1)
                                                                 .Bool(true)
                                                                 .Word2(0)
                                                                 .Bool(true)));
  // Record started out as zeros, so 0x5A throughout shows that the reply filled it to its last
  // byte.
  EXPECT_EQ(Record, std::vector<Byte>(static_cast<std::size_t>(RecordSize), 0x5A));
  // The request carried 0xAB bytes; 0x33 can only have come from the reply.
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x33);
  EXPECT_EQ(Cursor.RecordNumber(), 7);
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_FIND);

  // Without a record wanted the reply carries none; the answer is false.
  Peer.Handlers[REQUEST_FIND] = AnswerSearch(false, 0);
  EXPECT_FALSE(Cursor.Find(true, Key.data(), 0, false, 0, nullptr));
  ASSERT_EQ(Peer.Seen(REQUEST_FIND).size(), 2u);
  EXPECT_EQ(Peer.Seen(REQUEST_FIND).at(1).Values.back(), std::vector<Byte>{0});

  // Refused before anything is sent.
  EXPECT_EQ(Raised([&] { Cursor.Find(true, nullptr, 0, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  // 2 is refused here, while 0 and 1 in the same place were sent above.
  EXPECT_EQ(Raised([&] { Cursor.Find(true, Key.data(), 2, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Peer.Seen(REQUEST_FIND).size(), 2u);
  // NewCursor hands the cursor out by reference and the test deletes it, while Peer, a local,
  // still exists.
  delete &Cursor;
}

TEST_F(CursorFindRemoteTest, LocateSendsTheFieldsAndTheRecord) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  const Integer RecordSize = Cursor.RecordSize();
  Peer.Handlers[REQUEST_LOCATE] = AnswerSearch(false, 0);

  // The braces zero every entry, and the request is expected to carry those zeros after the two
  // entries set here.
  TDIRIDIKeyFields Fields{};
  Fields[1] = 2;
  Fields[2] = 0x0101;  // past the count: sent, never looked at
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  // Counting bytes make a shifted or shortened record in the request show up in the comparison.
  for (std::size_t I = 0; I < Record.size(); ++I) Record[I] = static_cast<Byte>(I);
  EXPECT_FALSE(Cursor.Locate(1, Fields, Record.data(), true, 3, nullptr));
  // Each entry takes two bytes, low byte first, starting with Fields[1]: 2 becomes 2, 0 at offsets
  // 0 and 1, and 0x0101 becomes 1, 1 at offsets 2 and 3. All 256 bytes are sent whatever the
  // count.
  std::vector<Byte> FieldBytes(256, 0);
  FieldBytes[0] = 2;
  FieldBytes[2] = 1;
  FieldBytes[3] = 1;
  EXPECT_EQ(Peer.Seen(REQUEST_LOCATE).at(0).Values, TValueList(TValues()
                                                                   .Int(kFirstCursorID)
                                                                   .Raw(std::vector<Byte>(5, 0xAB))
                                                                   .Bool(false)
                                                                   .Bool(true)
                                                                   .Word2(1)
                                                                   .Raw(FieldBytes)
                                                                   .Raw(Record)
                                                                   .Bool(true)
                                                                   .Word2(3)
                                                                   .Bool(false)));
  // The cursor information is taken over even when the search found nothing.
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x33);
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_LOCATE);

  Peer.Handlers[REQUEST_LOCATE] = AnswerSearch(true, RecordSize);
  std::vector<Byte> Found(static_cast<std::size_t>(RecordSize));
  EXPECT_TRUE(Cursor.Locate(1, Fields, Record.data(), false, 0, Found.data()));
  EXPECT_EQ(Found, std::vector<Byte>(static_cast<std::size_t>(RecordSize), 0x5A));

  // A field the table does not have, or no record: nothing is sent.
  Fields[1] = 9;
  // With a count of 1 this entry is looked at, unlike the 0x0101 in Fields[2], which passed in
  // both calls above.
  EXPECT_EQ(Raised([&] { Cursor.Locate(1, Fields, Record.data(), false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Raised([&] { Cursor.Locate(1, Fields, nullptr, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Peer.Seen(REQUEST_LOCATE).size(), 2u);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
