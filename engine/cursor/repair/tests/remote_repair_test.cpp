// RepairTable on a remote cursor: request 490 with its flags, the server's
// progress and log callbacks reaching the cursor's hooks, the result byte,
// and a recovery of deleted records refused before anything is sent.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;

using RemoteRepairTest = testing::CursorRemoteTest;

// Collects what the cursor's two hooks deliver. The hooks are plain function pointers with an
// untyped Data argument, so the static functions cast Data back to the THooks registered with
// them; that object must outlive any call that can run a hook.
struct THooks {
  std::vector<std::pair<AnsiString, Word>> Steps;
  std::vector<AnsiString> Lines;
  static void Step(void* Data, const AnsiString& Text, Word Percent) {
    static_cast<THooks*>(Data)->Steps.emplace_back(Text, Percent);
  }
  static void Line(void* Data, const AnsiString& Text) { static_cast<THooks*>(Data)->Lines.push_back(Text); }
};

TEST_F(RemoteRepairTest, TheRequestCarriesTheFlagsAndTheReplyTheResult) {
  TCursorPeer Peer;
  // Both callbacks go out ahead of the reply, so the client has to handle them while RepairTable
  // is still waiting for its result.
  Peer.Handlers[REQUEST_REPAIRTABLE] = [](TPeerConnection& C) {
    TDIRIDISteppedProgressCallback Step;
    Step.Step = "Verifying headers";
    Step.Percent = 100;
    C.Callback(Step);
    TDIRIDILogMessageCallback Line;
    Line.Message = "Invalid total record count of 63";
    C.Callback(Line);
    // The result is a single byte: 0 makes RepairTable return false, and the 1 sent by the second
    // handler makes it return true.
    C.BeginReply().PackByte(0);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  THooks Hooks;
  Cursor.SetSteppedProgressCallback(&Hooks, &THooks::Step);
  Cursor.SetLogCallback(&Hooks, &THooks::Line);
  // The sixth argument, recovery of deleted records, has no place in the request: only the first
  // five flags are expected among the values below.
  EXPECT_FALSE(Cursor.RepairTable(true, false, true, true, false, false));
  EXPECT_EQ(Hooks.Steps, (std::vector<std::pair<AnsiString, Word>>{{"Verifying headers", 100}}));
  EXPECT_EQ(Hooks.Lines, std::vector<AnsiString>{"Invalid total record count of 63"});

  const testing::TSeenCursorRequest Seen = Peer.Seen(REQUEST_REPAIRTABLE).at(0);
  EXPECT_EQ(Seen.Values, TValueList(TValues()
                                        .Int(kFirstCursorID)
                                        .Str("orders")
                                        .Bool(true)
                                        .Bool(false)
                                        .Bool(true)
                                        .Bool(true)
                                        .Bool(false)));
  // Code 490 in the header, then the size of the values (43) and the
  // values, each after its length.
  ASSERT_EQ(Seen.Raw.size(), 72u);
  // The request code is little-endian: 0xEA + 0x01 * 256 = 234 + 256 = 490.
  EXPECT_EQ(testing::Slice(Seen.Raw.data(), 21, 23), testing::Bytes({0xEA, 0x01}));
  // The 43 is made up of 4 + 4 for the cursor ID, 4 + 6 for the name and five flags of 4 + 1 each:
  // 8 + 10 + 25. With the four bytes of the size itself the slice is 47 bytes, from 23 up to but
  // not including 70.
  EXPECT_EQ(testing::Slice(Seen.Raw.data(), 23, 70),
            testing::Bytes({43, 0, 0, 0, 4, 0, 0, 0, kFirstCursorID, 0, 0, 0, 6, 0, 0, 0, 'o', 'r', 'd', 'e', 'r', 's',
                            1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));

  Peer.Handlers[REQUEST_REPAIRTABLE] = [](TPeerConnection& C) {
    C.BeginReply().PackByte(1);
    C.SendReply();
  };
  // Each of the five flags sent is the opposite of its value in the first call, so a flag fixed at
  // one value would fail one of the two comparisons.
  EXPECT_TRUE(Cursor.RepairTable(false, true, false, false, true, false));
  EXPECT_EQ(Peer.Seen(REQUEST_REPAIRTABLE).at(1).Values,
            TValueList(TValues().Int(kFirstCursorID).Str("orders").Bool(false).Bool(true).Bool(false).Bool(false).Bool(true)));
  // The cursor was never opened by this test, and two repairs must not leave it open.
  EXPECT_FALSE(Cursor.IsOpen());
  delete &Cursor;
}

TEST_F(RemoteRepairTest, RecoveringDeletedRecordsIsRefusedInsteadOfDroppedFromTheRequest) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  // The five flags that can be sent are all false, which leaves the recovery flag as the only
  // difference from a plain repair.
  EXPECT_EQ(testing::EngineErrorOf([&] { Cursor.RepairTable(false, false, false, false, false, true); }),
            DIRIDI_REMOTEINVREQUEST);
  // An error alone could also have come back from the peer; the empty list shows that the refusal
  // was made on the client's side.
  EXPECT_TRUE(Peer.Seen(REQUEST_REPAIRTABLE).empty());
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
