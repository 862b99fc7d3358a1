// UpgradeTable on a remote cursor: request 500 with the table's name and
// the two flags, the server's log callbacks reaching the cursor's hook.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;

using RemoteUpgradeTest = testing::CursorRemoteTest;

// Runs an upgrade against a scripted peer and checks both directions of the exchange. The peer's
// handler sends one log callback before its reply, so the text has to reach the cursor's hook
// while UpgradeTable is still waiting. The hook appends to the vector passed as Data. The request
// the peer recorded is then compared as decoded values and as raw bytes.
void Line(void* Data, const AnsiString& Text) { static_cast<std::vector<AnsiString>*>(Data)->push_back(Text); }

TEST_F(RemoteUpgradeTest, TheRequestCarriesTheNameAndFlags) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_UPGRADETABLE] = [](TPeerConnection& C) {
    TDIRIDILogMessageCallback Log;
    Log.Message = "6 records of orders upgraded to latest table version 4.00";
    C.Callback(Log);
    C.BeginReply();
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  std::vector<AnsiString> Lines;
  Cursor.SetLogCallback(&Lines, &Line);
  Cursor.UpgradeTable(false, true);
  EXPECT_EQ(Lines, std::vector<AnsiString>{"6 records of orders upgraded to latest table version 4.00"});
  const testing::TSeenCursorRequest Seen = Peer.Seen(REQUEST_UPGRADETABLE).at(0);
  EXPECT_EQ(Seen.Values, TValueList(TValues().Int(kFirstCursorID).Str("orders").Bool(false).Bool(true)));
  // The request code is little-endian: F4 01 is 0x01F4, or 500.
  EXPECT_EQ(testing::Slice(Seen.Raw.data(), 21, 23), testing::Bytes({0xF4, 0x01}));
  // Each value follows its own 4-byte length. The leading 28 counts what comes after it: 8 for the
  // cursor ID, 10 for the name and 5 for each flag.
  EXPECT_EQ(testing::Slice(Seen.Raw.data(), 23, 55),
            testing::Bytes({28, 0, 0, 0, 4, 0, 0, 0, kFirstCursorID, 0, 0, 0, 6, 0, 0, 0, 'o', 'r', 'd', 'e', 'r',
                            's', 1, 0, 0, 0, 0, 1, 0, 0, 0, 1}));
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
