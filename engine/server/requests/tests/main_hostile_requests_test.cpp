// Every request of the main dispatch with items it does not expect: the
// server answers each one (most with an error) and works on for the same
// session; under the sanitizers a read past an item or a wild allocation
// shows.
#include <gtest/gtest.h>

#include <random>

#include "engine/server/requests/main_dispatch.h"
#include "engine/server/requests/tests/main_remote_fixture.h"

namespace diridi {
namespace {

using testing::CreateItems;
using testing::TMainServer;
using testing::TRawClient;
using testing::TRemoteClient;

// Sends a request and answers every callback the server makes meanwhile
// with an empty answer (taken as no answer); the final reply's code.
Word CallThroughCallbacks(TRawClient& Client, Word Code, const TRawClient::TItems& Items) {
  TDIRIDIIncomingMessage* Reply = &Client.Call(Code, Items);
  for (int Guard = 0; Reply->Code() == DIRIDI_REMOTECALLBACK && Guard < 100000; ++Guard) {
    Reply = &Client.Call(REQUEST_CALLBACKRESPONSE);
  }
  return Reply->Code();
}

TEST(MainHostileRequestsTest, EveryRequestWithUnexpectedItemsIsAnsweredAndTheSessionWorksOn) {
  TMainServer S;
  Integer RecordSize = 0;
  {
    TRemoteClient Maker(S);
    TDIRIDICursor& Made = CreateItems(Maker, {"a", "b", "c"});
    RecordSize = Made.RecordSize();
  }
  auto Clerk = S.Clerk();
  const Integer Database = Clerk->OpenDatabase("Store");
  std::mt19937 Random(20261213);
  const auto RandomItems = [&](TDIRIDIOutgoingMessage& M) {
    const int Count = static_cast<int>(Random() % 8);
    for (int I = 0; I < Count; ++I) {
      static const Integer Widths[] = {0, 1, 2, 4, 8};
      Integer Width = Widths[Random() % 5];
      if (Random() % 4 == 0) Width = RecordSize;
      if (Random() % 8 == 0) Width = static_cast<Integer>(Random() % 900);
      std::vector<Byte> Bytes(static_cast<std::size_t>(Width));
      for (Byte& B : Bytes) B = static_cast<Byte>(Random() % 4 == 0 ? 0xFF : Random() % 3);
      M.Pack(Bytes.data(), Width);
    }
  };
  int Handled = 0;
  for (Word Code = 2; Code <= 1400; ++Code) {
    if (FindMainHandler(Code) == nullptr || Code == REQUEST_CLOSEDATADIR) continue;
    ++Handled;
    SCOPED_TRACE(Code);
    // No handle, the session's database, then a cursor open on the table
    // (a request may close or free the cursor it names: a fresh one each
    // time).
    for (int Round = 0; Round < 3; ++Round) {
      Integer Handle = Round == 1 ? Database : 0;
      if (Round == 2) {
        Handle = Clerk->Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); })
                     .UnpackInteger();
        ASSERT_EQ(Clerk->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                        M.PackInteger(Handle);
                        M.PackString("Items");
                        M.PackBoolean(false);
                        M.PackBoolean(false);
                      }).Code(),
                  0);
      }
      CallThroughCallbacks(*Clerk, Code, [&](TDIRIDIOutgoingMessage& M) {
        if (Round > 0) M.PackInteger(Handle);
        RandomItems(M);
      });
      if (Round == 2) Clerk->Call(REQUEST_FREECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Handle); });
    }
  }
  EXPECT_GE(Handled, 100);
  // The session, its database and the table are as they were.
  EXPECT_EQ(Clerk->Call(REQUEST_GETSERVERNAME).UnpackString(), "TestServer");
  TRemoteClient Reader(S);
  TDIRIDICursor& Cursor = Reader.Cursor("Items");
  EXPECT_EQ(testing::CodeOf([&] { Cursor.OpenCursor(false, false); }), 0);
}

}  // namespace
}  // namespace diridi
