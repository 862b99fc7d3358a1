// The remote requests of text import and export and of table streams
// against the scripted server: the values of requests 560, 570, 580 and 590
// as they go, the mode and error flags only to servers of 4.17 or later,
// the stream and the cursor information taken from the replies, progress
// forwarded, and a reply that claims more stream than it holds refused.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TProgressLog;
using testing::TValueList;
using testing::TValues;

using TransferRemoteTest = testing::CursorRemoteTest;

// The position every request carries: the bookmark of the peer's cursor
// information (5 bytes of 0xAB), BOF false, EOF true.
TValues Positioned() {
  // The list follows the order in which the values travel: cursor ID, bookmark, BOF, EOF. Tests
  // append a request's own arguments to it.
  return TValues().Int(kFirstCursorID).Raw(std::vector<Byte>(5, 0xAB)).Bool(false).Bool(true);
}

// A reply after a progress callback, ending in cursor information with
// bookmark byte 0xCD.
void ProgressThenReply(TPeerConnection& C, const std::function<void(TDIRIDIOutgoingMessage&)>& Values = {}) {
  // The callback goes out before the reply is begun, so the client has to handle a message in
  // between while it waits for its answer.
  TDIRIDIProgressCallback Progress;
  Progress.Percent = 60;
  C.Callback(Progress);
  TDIRIDIOutgoingMessage& M = C.BeginReply();
  // Values of the request's own, such as a stream, come ahead of the cursor information. An empty
  // function adds none and leaves a reply of cursor information alone.
  if (Values) Values(M);
  // 0xCD differs from the 0xAB of the first bookmark, so a test can tell whether the client took
  // over the position from this reply.
  testing::PackCursorInfo(M, 5, 0xCD);
  C.SendReply();
}

TEST_F(TransferRemoteTest, TextExportAndImportCarryTheirArguments) {
  TCursorPeer Peer;
  for (const Word Code : {REQUEST_EXPORTTABLE, REQUEST_IMPORTTABLE}) {
    Peer.Handlers[Code] = [](TPeerConnection& C) { ProgressThenReply(C); };
  }
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  TProgressLog Progress;
  Cursor.SetProgressCallback(&Progress, &TProgressLog::Hook);
  const std::vector<TDIRIDIFieldDefinition> Fields = {*Cursor.FieldDefinition(2)};
  // The scripted reply brings no number of rows, so the result is 0 although the request succeeds.
  EXPECT_EQ(Cursor.ExportTable("c:\\out.txt", ';', Fields, "dd/mm/yyyy", "hh:nn", ',', true, true), 0);
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0xCD);
  // With an empty field list the request carries a field count of 0, and the date format follows
  // at once with no definitions between.
  EXPECT_EQ(Cursor.ImportTable("in.txt", '\t', {}, "yyyy-mm-dd", "hh:mm:ss", '.', false, false), 0);
  // The two 60s are the server's, one for each request. The client adds no closing 100 of its own.
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{60, 60}));

  // The expected definition is made with the engine's own packing, so this test checks that it is
  // sent whole and in its place, not how its bytes are laid out.
  std::vector<Byte> Definition(FieldDefinitionSize, 0);
  PackFieldDefinition(Fields[0], Definition.data(), TFieldDefinitionForm::Whole);
  EXPECT_EQ(Peer.Seen(REQUEST_EXPORTTABLE).at(0).Values, TValueList(Positioned()
                                                                         .Str("c:\\out.txt")
                                                                         .Byte1(';')
                                                                         .Word2(1)
                                                                         .Raw(Definition)
                                                                         .Str("dd/mm/yyyy")
                                                                         .Str("hh:nn")
                                                                         .Byte1(',')
                                                                         .Bool(true)
                                                                         .Bool(true)));
  // The import's bookmark is the one the export's reply gave.
  EXPECT_EQ(Peer.Seen(REQUEST_IMPORTTABLE).at(0).Values, TValueList(TValues()
                                                                         .Int(kFirstCursorID)
                                                                         .Raw(std::vector<Byte>(5, 0xCD))
                                                                         .Bool(false)
                                                                         .Bool(true)
                                                                         .Str("in.txt")
                                                                         .Byte1('\t')
                                                                         .Word2(0)
                                                                         .Str("yyyy-mm-dd")
                                                                         .Str("hh:mm:ss")
                                                                         .Byte1('.')
                                                                         .Bool(false)
                                                                         .Bool(false)));
  // The test deletes the cursor itself, while the peer and the database are still there.
  delete &Cursor;
}

TEST_F(TransferRemoteTest, StreamsTravelWithTheirModeToCurrentServers) {
  const std::vector<Byte> Stream = {1, 2, 3, 4, 5, 6, 7};
  TCursorPeer Peer;
  // A stream reply is the size as an integer, then the bytes as one value, then the cursor
  // information.
  Peer.Handlers[REQUEST_SAVETOSTREAM] = [&](TPeerConnection& C) {
    ProgressThenReply(C, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(static_cast<Integer>(Stream.size()));
      M.Pack(Stream.data(), static_cast<Integer>(Stream.size()));
    });
  };
  Peer.Handlers[REQUEST_LOADFROMSTREAM] = [](TPeerConnection& C) { ProgressThenReply(C); };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Saved;
  Cursor.SaveToStream(Saved, StreamModeHeaders, true);
  EXPECT_EQ(Saved, Stream);
  // The last of the five bookmark bytes is looked at, so a bookmark copied only in part would be
  // noticed.
  EXPECT_EQ(Cursor.BookmarkBuffer()[4], 0xCD);
  // The whole request as it went: after the header (code 590 at offset 21)
  // the values' total, then each value with its length.
  const std::vector<Byte> Raw = Peer.Seen(REQUEST_SAVETOSTREAM).at(0).Raw;
  ASSERT_GE(Raw.size(), 64u);
  // The code is stored low byte first: 0x024E is 590.
  EXPECT_EQ(testing::Slice(Raw.data(), 21, 23), testing::Bytes({0x4E, 0x02}));
  // The total of 37 covers the values with their 4-byte lengths: 8 for the cursor ID, 9 for the
  // bookmark and 5 for each of the four single bytes. With the 4 bytes of the total itself that
  // makes the 41 bytes from offset 23 to 64.
  EXPECT_EQ(testing::Slice(Raw.data(), 23, 64),
            testing::Bytes({37, 0, 0, 0, 4, 0, 0, 0, kFirstCursorID, 0, 0, 0, 5, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                            1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1}));

  // The position sent here is the one the save's reply gave, hence 0xCD in the expected bookmark.
  // The stream's size goes ahead of its bytes, and the mode and both flags come after them.
  Cursor.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), StreamModeChanges, false, true);
  EXPECT_EQ(Peer.Seen(REQUEST_LOADFROMSTREAM).at(0).Values, TValueList(TValues()
                                                                            .Int(kFirstCursorID)
                                                                            .Raw(std::vector<Byte>(5, 0xCD))
                                                                            .Bool(false)
                                                                            .Bool(true)
                                                                            .Int(7)
                                                                            .Raw(Stream)
                                                                            .Byte1(StreamModeChanges)
                                                                            .Bool(false)
                                                                            .Bool(true)));
  // An empty stream is no request.
  TProgressLog Progress;
  Cursor.SetProgressCallback(&Progress, &TProgressLog::Hook);
  // The length decides, not the pointer, which is valid here. The count of requests stays at 1,
  // and the client reports 100 by itself because no server is asked.
  Cursor.LoadFromStream(Stream.data(), 0, StreamModePlain, true, true);
  EXPECT_EQ(Peer.Seen(REQUEST_LOADFROMSTREAM).size(), 1u);
  EXPECT_EQ(Progress.Percents, std::vector<Word>{100});
  delete &Cursor;
}

TEST_F(TransferRemoteTest, ServersBefore417GetNoModeNorErrorFlag) {
  testing::TPeerIdentity Older;
  // The version is a Currency scaled by 10000, so 41600 is 4.16, just below the 4.17 at which the
  // longer requests begin.
  Older.Version = Currency::FromScaled(41600);
  TCursorPeer Peer(Older);
  Peer.Handlers[REQUEST_SAVETOSTREAM] = [](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    // An empty stream is still sent as two values, the size 0 and a value of no bytes, before the
    // cursor information.
    M.PackInteger(0);
    M.Pack(nullptr, 0);
    testing::PackCursorInfo(M, 5);
    C.SendReply();
  };
  Peer.Handlers[REQUEST_LOADFROMSTREAM] = [](TPeerConnection& C) { ProgressThenReply(C); };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // Saved starts with a byte in it to show that saving replaces what the caller's vector held,
  // even when the stream is empty.
  std::vector<Byte> Saved = {9};
  Cursor.SaveToStream(Saved, StreamModePlain, false);
  EXPECT_TRUE(Saved.empty());
  // One Boolean follows the position here, where the current server above got two more single-byte
  // values.
  EXPECT_EQ(Peer.Seen(REQUEST_SAVETOSTREAM).at(0).Values, TValueList(Positioned().Bool(false)));
  const std::vector<Byte> Stream = {1, 2};
  Cursor.LoadFromStream(Stream.data(), 2, StreamModePlain, true, true);
  // After the stream comes a single flag. Both flags are passed as true, yet only one travels, and
  // the mode is left out as well.
  EXPECT_EQ(Peer.Seen(REQUEST_LOADFROMSTREAM).at(0).Values,
            TValueList(Positioned().Int(2).Raw(Stream).Bool(true)));
  delete &Cursor;
}

TEST_F(TransferRemoteTest, AStreamReplyShorterThanItsSizeIsRefused) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_SAVETOSTREAM] = [](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    // The reply claims 1000 bytes but its next value holds 3. The message itself is well formed,
    // so only a comparison of the two sizes can reveal the difference.
    M.PackInteger(1000);
    const Byte Few[3] = {1, 2, 3};
    M.Pack(Few, 3);
    testing::PackCursorInfo(M, 5);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Saved;
  // The call fails as a whole: the three bytes that did arrive are not handed to the caller, and
  // Saved stays empty.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.SaveToStream(Saved, StreamModePlain, false); }), DIRIDI_UNCOMPRESS);
  EXPECT_TRUE(Saved.empty());
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
