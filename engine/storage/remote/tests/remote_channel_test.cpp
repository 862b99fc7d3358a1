// Messages through a live connection: a client channel against the
// scripted loopback peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/socket_syscalls.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerLog;

// Stands between the channel and a test: it logs what the channel reports and passes its questions
// to hooks that a test may set. An unset hook gives the plain answer: no password, no decision on
// a time-out, no abort. The counters run for the whole test, so a test with several rounds resets
// them itself.
class TClientEvents : public TDIRIDIRemoteEvents {
 public:
  std::function<bool()> OnAskForPassword;
  std::function<void(const AnsiString&, Word, bool&)> OnProcedureProgress;
  std::function<bool(bool&)> OnTimedOut;
  std::function<void(TDIRIDIRemoteChannel&)> OnReconnect;

  std::vector<std::pair<Integer, Word>> SendProgressLog;
  std::vector<std::pair<Integer, Word>> ReceiveProgressLog;
  std::vector<std::pair<Word, Integer>> SentLog;
  std::vector<std::pair<Word, Integer>> ReceivedLog;
  // Filled together with ReceivedLog, so the two have the same length and the same index means the
  // same message.
  std::vector<Cardinal> ReceivedMs;
  bool Timing = false;
  int Lost = 0;
  int Reconnects = 0;

  void SendProgress(Integer N, Word P) override { SendProgressLog.emplace_back(N, P); }
  void ReceiveProgress(Integer N, Word P) override { ReceiveProgressLog.emplace_back(N, P); }
  void MessageSent(Word Code, Integer Total, Cardinal) override { SentLog.emplace_back(Code, Total); }
  void MessageReceived(Word Code, Integer Total, Cardinal Ms) override {
    ReceivedLog.emplace_back(Code, Total);
    ReceivedMs.push_back(Ms);
  }
  // Read from a plain flag, so a test can turn timing on between two exchanges of one connection.
  bool TimesMessages() override { return Timing; }
  // The result says whether the owner decided at all, and Stay says how. False is a lost
  // connection, true with Stay false ends in EDIRIDIAbort, and true with Stay true goes on
  // waiting.
  bool ReceiveTimedOut(bool& Stay) override { return OnTimedOut ? OnTimedOut(Stay) : false; }
  bool AskForPassword() override { return OnAskForPassword ? OnAskForPassword() : false; }
  void ProcedureProgress(const AnsiString& Status, Word Percent, bool& Abort) override {
    if (OnProcedureProgress) OnProcedureProgress(Status, Percent, Abort);
  }
  // Counts first and then calls the base class, so the counter adds to the base handling instead
  // of replacing it.
  void ConnectionLost(TDIRIDIRemoteChannel& Channel) override {
    ++Lost;
    TDIRIDIRemoteEvents::ConnectionLost(Channel);
  }
  // Counts only reconnects that the channel asks for. Connect opens its socket without coming
  // through here, so a test that calls Connect twice still sees 0.
  void HandleReconnect(TDIRIDIRemoteChannel& Channel) override {
    ++Reconnects;
    if (OnReconnect) OnReconnect(Channel);
  }
  AnsiString RemoteLocation() override { return "peer.test"; }
};

class RemoteChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { FDescriptors = testing::OpenDescriptorCount(); }
  // The order matters: the channel lets go of the socket before the socket is destroyed, and only
  // then are descriptors counted. A peer is a local of the test body and is gone by now, so the
  // count must be back at the value from SetUp. One socket left open by any test fails that test.
  void TearDown() override {
    Channel.SetSocket(nullptr);
    Socket.reset();
    EXPECT_EQ(testing::OpenDescriptorCount(), FDescriptors) << "a socket was left open";
  }

  // Connects the channel to Peer, and reconnects it there when asked.
  void Connect(TLoopbackPeer& Peer) {
    // Open copies the port and keeps no reference to the peer, because Events.OnReconnect holds it
    // after this call returns.
    const Integer Port = Peer.Port();
    auto Open = [this, Port](TDIRIDIRemoteChannel& C) {
      // Assigning the new socket destroys the old one, whose wrapper the channel still points to,
      // so the channel is detached first.
      C.SetSocket(nullptr);
      Socket = std::make_unique<TDIRIDIClientSocket>();
      Socket->SetAddress(testing::kLoopbackAddress);
      Socket->SetPort(Port);
      Socket->Open();
      C.SetSocket(&Socket->SocketWrapper());
    };
    Open(Channel);
    Events.OnReconnect = Open;
  }

  // Leaves a finished request in the channel without sending it. It stays there after an exchange,
  // so a test can send it again with another Send or SendReceive and no new packing.
  void PackRequest(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Values) {
    Channel.SetRequestCode(Code);
    Channel.BeginPack();
    Values(Channel.Request());
    Channel.EndPack();
  }

  TDIRIDIScopedEngineManager Scope;
  // Declared before Channel, which takes a reference to it on construction, so the events are
  // built first and destroyed last of the two.
  TClientEvents Events;
  TDIRIDIRemoteChannel Channel{Events};
  std::unique_ptr<TDIRIDIClientSocket> Socket;

 private:
  int FDescriptors = 0;
};

// ---- Exchanges ----

TEST_F(RemoteChannelTest, ARequestAndItsReply) {
  // Written by the peer's script while the test waits in the channel, so it is read through
  // WaitFor, which is given the number of entries to wait for. It is declared before Peer because
  // the script refers to it.
  TPeerLog<std::pair<Word, std::string>> Seen;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      Seen.Add({C.RequestCode(), C.Request().UnpackString()});
      auto& Reply = C.BeginReply();
      Reply.PackInteger(17);
      Reply.PackBoolean(true);
      C.SendReply();
    }
  });
  Connect(Peer);
  PackRequest(REQUEST_OPENDATADIR, [](auto& M) { M.PackString("Store"); });
  Channel.SendReceive();
  Channel.CheckForException();
  EXPECT_EQ(Channel.GetResultCode(), 0);
  EXPECT_EQ(Channel.Reply().UnpackInteger(), 17);
  EXPECT_TRUE(Channel.Reply().UnpackBoolean());
  EXPECT_TRUE(Channel.RequestSentWhole());
  EXPECT_EQ(Seen.WaitFor(1).at(0), (std::pair<Word, std::string>{REQUEST_OPENDATADIR, "Store"}));

  // Both totals are 40. The reply has 27 bytes of header and 13 of values: 8 for the integer and 5
  // for the boolean. The request has 27 and 9 for "Store", which makes 36 and is filled up to the
  // next multiple of 8.
  EXPECT_EQ(Events.SentLog, (std::vector<std::pair<Word, Integer>>{{REQUEST_OPENDATADIR, 40}}));
  EXPECT_EQ(Events.ReceivedLog, (std::vector<std::pair<Word, Integer>>{{0, 27 + 13}}));
  // How many steps lie between is left open, since it depends on how the bytes are split up; only
  // the opening 0 and the closing 40 bytes at 100 percent are fixed.
  ASSERT_GE(Events.SendProgressLog.size(), 2u);
  EXPECT_EQ(Events.SendProgressLog.front(), (std::pair<Integer, Word>{0, 0}));
  EXPECT_EQ(Events.SendProgressLog.back(), (std::pair<Integer, Word>{40, 100}));
  EXPECT_EQ(Events.ReceiveProgressLog.front(), (std::pair<Integer, Word>{0, 0}));
  EXPECT_EQ(Events.ReceiveProgressLog.back(), (std::pair<Integer, Word>{40, 100}));
  EXPECT_EQ(Events.Lost, 0);
}

TEST_F(RemoteChannelTest, LargeCompressedAndEncipheredMessagesBothWays) {
  TDIRIDICryptoContext ClientCipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  std::string Big;
  // Repeats every 251 bytes and runs through all values from 0 to 250, as 7 and 251 have no common
  // factor: I = 40 gives 280 % 251 = 29. The data therefore compresses well and holds zero bytes,
  // which a string cut at a terminator would lose.
  for (int I = 0; I < 300000; ++I) Big += static_cast<char>(I % 251 * 7 % 251);
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    // Each side has a cipher object of its own, made from the same password. This one lives on the
    // script's stack for as long as the connection is served.
    TDIRIDICryptoContext PeerCipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    C.Channel().SetIsEncrypted(true);
    C.Channel().SetCipher(&PeerCipher);
    C.Channel().SetCompression(6);
    while (C.NextRequest()) {
      const std::string Got = C.Request().UnpackString();
      // Twice the request, 600000 bytes, so the reply has to outgrow the buffers in its turn.
      C.BeginReply().PackString(Got + Got);
      C.SendReply();
    }
  });
  Connect(Peer);
  Channel.SetIsEncrypted(true);
  Channel.SetCipher(&ClientCipher);
  Channel.SetCompression(6);
  Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
  Channel.SetProgressPercent(25);
  PackRequest(REQUEST_IMPORTTABLE, [&](auto& M) { M.PackString(Big); });
  Channel.SendReceive();
  EXPECT_EQ(Channel.Reply().UnpackString(), Big + Big);
  // Progress in steps of at least 25 percent, then 100.
  Word Last = 0;
  // Leaves out the first entry, which is the opening 0, and the last, which is the closing 100 and
  // may follow its forerunner by less than 25. With entries 0, 30, 60, 90, 100 it checks 30, 60
  // and 90.
  for (std::size_t I = 1; I + 1 < Events.ReceiveProgressLog.size(); ++I) {
    EXPECT_GE(Events.ReceiveProgressLog[I].second, Last + 25);
    Last = Events.ReceiveProgressLog[I].second;
  }
  EXPECT_EQ(Events.ReceiveProgressLog.back().second, 100);
  // The reply has to be unpacked before this call, which brings the buffer back to 65536 bytes
  // after a value of 600000.
  Channel.EndExchange();
  EXPECT_EQ(Channel.Reply().Buffer().Size(), 65536);
}

TEST_F(RemoteChannelTest, TheFirstExchangeOfAConnectionIsNeverEnciphered) {
  TDIRIDICryptoContext Cipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  TPeerLog<std::vector<Byte>> Raw;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    // A peer that enciphers nothing reads the initialising exchange.
    while (C.NextRequest()) {
      Raw.Add(C.RawRequest());
      C.BeginReply().PackCurrency(DIRIDI_ENGINE_VERSION);
      C.SendReply();
    }
  });
  Connect(Peer);
  Channel.SetIsEncrypted(true);
  Channel.SetCipher(&Cipher);
  // Overrides the encryption switched on just above: the cipher is set, yet this exchange goes out
  // plain in both directions. Without it the peer, which has no cipher, could not read the
  // request.
  Channel.SetInitializingConnection(true);
  PackRequest(REQUEST_CONNECTPARAMS, [](auto& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(true);
  });
  Channel.SendReceive();
  EXPECT_EQ(Channel.Reply().UnpackCurrency(), DIRIDI_ENGINE_VERSION);
  const std::vector<Byte> Request = Raw.WaitFor(1).at(0);
  // The request code starts at offset 21 and the size of the values at 23. That size is 17: 12 for
  // the currency and 5 for the boolean.
  EXPECT_EQ(Request[21], REQUEST_CONNECTPARAMS);
  EXPECT_EQ(GetInt32LE(Request.data() + 23), 17) << "the header is readable as sent";
}

// ---- Callbacks ----

TEST_F(RemoteChannelTest, SessionCallbacksAreAnsweredAndTheLoopGoesOn) {
  TPeerLog<std::string> Seen;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      TDIRIDITablePasswordCallback Password;
      // Callback sends the question and comes back with the client's answer in the same object, so
      // Supplied is read afterwards. The script is still inside one request here; the final reply
      // follows after both callbacks.
      ASSERT_TRUE(C.Callback(Password));
      Seen.Add(std::string("password answered ") + (Password.Supplied ? "yes" : "no"));
      TDIRIDIProcedureProgressCallback Progress;
      Progress.Status = "Copying";
      Progress.Percent = 40;
      ASSERT_TRUE(C.Callback(Progress));
      Seen.Add(std::string("abort ") + (Progress.Abort ? "yes" : "no"));
      C.BeginReply().PackInteger(99);
      C.SendReply();
    }
  });
  Connect(Peer);
  Events.OnAskForPassword = [] { return true; };
  std::string Status;
  // Sets Abort, so that the "abort yes" in the peer's log can only have come from this hook by way
  // of the answer.
  Events.OnProcedureProgress = [&](const AnsiString& S, Word Percent, bool& Abort) {
    Status = S + " " + std::to_string(Percent);
    Abort = true;
  };
  PackRequest(REQUEST_PROCEDURE, [](auto& M) { M.PackString("RegApp"); });
  // A copy taken before sending, since Data points into the request itself and a later comparison
  // would otherwise compare the buffer with itself.
  const std::vector<Byte> Packed(Channel.Request().Data(),
                                 Channel.Request().Data() + Channel.Request().TotalSize());
  // This form takes no Type: it answers both callbacks through Events and returns only with the
  // final reply.
  Channel.SendReceive();
  EXPECT_EQ(Channel.GetResultCode(), 0);
  EXPECT_EQ(Channel.Reply().UnpackInteger(), 99);
  EXPECT_EQ(Status, "Copying 40");
  EXPECT_EQ(Seen.WaitFor(2), (std::vector<std::string>{"password answered yes", "abort yes"}));
  EXPECT_EQ(std::vector<Byte>(Channel.Request().Data(), Channel.Request().Data() + Packed.size()),
            Packed)
      << "the answers did not touch the packed request";
  EXPECT_EQ(Channel.GetRequestCode(), REQUEST_PROCEDURE);
}

TEST_F(RemoteChannelTest, OtherCallbacksGoBackToTheCaller) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      TDIRIDIProgressCallback Progress;
      Progress.Percent = 30;
      // The client sends nothing back for this one and simply receives again, whereas the filter
      // callback below needs an answer before the script can go on.
      C.Callback(Progress);
      TDIRIDIFilterRecordCallback Filter;
      Filter.Record = {9, 8, 7};
      Filter.RecordNumber = 4;
      Filter.CursorID = 2;
      ASSERT_TRUE(C.Callback(Filter));
      C.BeginReply().PackBoolean(Filter.Accepted);
      C.SendReply();
    }
  });
  Connect(Peer);
  PackRequest(REQUEST_ADDCALLBACKFILTER, [](auto& M) { M.PackInteger(2); });
  Word Type = 0;
  // With a Type argument the call returns at a callback it does not handle, with
  // DIRIDI_REMOTECALLBACK as result code and the kind in Type. The exchange is still open then,
  // and the caller carries it on with Receive and SendAnswer.
  Channel.SendReceive(Type);
  ASSERT_EQ(Channel.GetResultCode(), DIRIDI_REMOTECALLBACK);
  ASSERT_EQ(Type, ctProgress);
  TDIRIDIProgressCallback Progress;
  UnpackCallback(Channel.Reply(), Progress, Channel.PeerVersion());
  EXPECT_EQ(Progress.Percent, 30);

  Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
  Channel.Receive(Type);
  ASSERT_EQ(Type, ctFilterRecord);
  TDIRIDIFilterRecordCallback Filter;
  UnpackCallback(Channel.Reply(), Filter, Channel.PeerVersion(), 3);
  EXPECT_EQ(Filter.RecordNumber, 4);
  // The peer sends this value back as its final reply, so the true unpacked at the end shows that
  // the answer reached it.
  Filter.Accepted = true;
  // The answer has a message of its own beside the request, which leaves the packed request intact
  // for a resend.
  PackCallbackAnswer(Channel.Answer(), Filter);
  Channel.SendAnswer();
  Channel.Receive(Type);
  EXPECT_EQ(Channel.GetResultCode(), 0);
  EXPECT_TRUE(Channel.Reply().UnpackBoolean());
}

// The answer to a callback never replaces the request: after the
// connection drops, the request goes out again byte for byte.
TEST_F(RemoteChannelTest, ARetryAfterACallbackResendsTheRequestNotTheAnswer) {
  TDIRIDICryptoContext ClientCipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  TPeerLog<std::vector<Byte>> Raw;
  std::atomic<int> Connections{0};
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    TDIRIDICryptoContext PeerCipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    C.Channel().SetIsEncrypted(true);
    C.Channel().SetCipher(&PeerCipher);
    // The script runs once for each connection. The first run breaks off after the callback, the
    // second answers normally.
    const int Number = ++Connections;
    while (C.NextRequest()) {
      Raw.Add(C.RawRequest());
      if (Number == 1) {
        TDIRIDITablePasswordCallback Password;
        C.Callback(Password);
        Raw.Add(C.RawRequest());  // the 780
        C.Drop();                 // and no final reply
        return;
      }
      C.Reply();
    }
  });
  Connect(Peer);
  Channel.SetIsEncrypted(true);
  Channel.SetCipher(&ClientCipher);
  Events.OnAskForPassword = [] { return true; };
  PackRequest(REQUEST_GETNEXTRECORD, [](auto& M) {
    M.PackInteger(3);
    M.PackString("bookmark");
  });
  Channel.SendReceive();
  EXPECT_EQ(Channel.GetResultCode(), 0);
  EXPECT_EQ(Events.Reconnects, 1);
  // Three messages in order: the request, the answer to the password callback, and after the
  // reconnect the request again. Had the answer been packed over the request, the third would
  // equal the second.
  const auto Requests = Raw.WaitFor(3);
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_NE(Requests[1], Requests[0]) << "the second message was the answer";
  EXPECT_EQ(Requests[2], Requests[0]) << "the resend is the original request, byte for byte";
}

TEST_F(RemoteChannelTest, AnErrorReplyIsRaisedWithTheRemoteLocation) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      TDIRIDIRemoteErrorContext Context;
      Context.UserName = "clerk";
      Context.Line = 7;
      C.ReplyError(DIRIDI_REMOTEINVLOGIN, Context);
    }
  });
  Connect(Peer);
  Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
  PackRequest(REQUEST_LOGIN, [](auto& M) { M.PackInteger(8); });
  // An error reply is a complete exchange, so this returns normally; the error is raised only by
  // CheckForException.
  Channel.SendReceive();
  try {
    Channel.CheckForException();
    FAIL() << "no error raised";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTEINVLOGIN);
    // The location comes from RemoteLocation on the client, while the user name and the line were
    // sent by the peer.
    EXPECT_EQ(E.ErrorRemoteName(), "peer.test");
    EXPECT_EQ(E.ErrorUserName(), "clerk");
    EXPECT_EQ(E.ErrorLine(), 7);
  }
  EXPECT_EQ(Events.Lost, 0) << "an error reply is no lost connection";
}

// ---- Broken and hostile replies ----

TEST_F(RemoteChannelTest, BrokenRepliesEndTheConnection) {
  // Builds the smallest message, 32 bytes without values, and overwrites only the total at offset
  // 16. All else stays well formed, so a case fails for its one changed field.
  auto Header = [](Integer Total) {
    TDIRIDIOutgoingMessage M;
    M.BeginPack();
    M.EndPack({});
    std::vector<Byte> Bytes(M.Data(), M.Data() + 32);
    PutInt32LE(Bytes.data() + 16, Total);
    return Bytes;
  };
  struct TCase {
    const char* Name;
    std::function<void(TPeerConnection&)> Answer;
    Word Expected;
  };
  const TCase Cases[] = {
      {"a foreign signature",
       [&](TPeerConnection& C) {
         auto B = Header(32);
         B[0] ^= 0xFF;
         C.SendRaw(B.data(), B.size());
       },
       DIRIDI_REMOTECOMMLOST},
      {"a total below 32",
       [&](TPeerConnection& C) {
         // 24 is a multiple of 8, so only the lower limit can reject it. In the same way 33 is
         // large enough and fails only as no multiple of 8.
         auto B = Header(24);
         C.SendRaw(B.data(), B.size());
       },
       DIRIDI_REMOTECOMMLOST},
      {"a total that is no multiple of 8",
       [&](TPeerConnection& C) {
         auto B = Header(33);
         C.SendRaw(B.data(), B.size());
       },
       DIRIDI_REMOTECOMMLOST},
      {"a total above the largest message, with nothing behind it",
       [&](TPeerConnection& C) {
         auto B = Header(1 << 30);
         // Twenty bytes end right after the total, at offsets 16 to 19. The channel must refuse on
         // these alone; if it read on, it would wait for bytes that do not come.
         C.SendRaw(B.data(), 20);
       },
       DIRIDI_REMOTECOMMLOST},
      {"a negative total",
       [&](TPeerConnection& C) {
         // Also a multiple of 8, so the sign is what counts: the total has to be compared as a
         // signed number, or it would pass as a huge one.
         auto B = Header(-64);
         C.SendRaw(B.data(), 20);
       },
       DIRIDI_REMOTECOMMLOST},
      {"the peer drops mid-reply",
       [&](TPeerConnection& C) {
         auto B = Header(64);
         // Two bytes short of even the smallest message, so the end of the stream falls inside a
         // message and not between two.
         C.SendRaw(B.data(), 30);
         C.Drop();
       },
       DIRIDI_REMOTECOMMLOST},
      {"a malformed compression byte",
       [&](TPeerConnection& C) {
         auto B = Header(32);
         // The frame itself is sound here, so the error is DIRIDI_UNCOMPRESS and not a lost
         // connection, yet the connection is ended all the same, as the checks below show.
         B[20] = 123;
         C.SendRaw(B.data(), B.size());
       },
       DIRIDI_UNCOMPRESS},
  };
  for (const TCase& Case : Cases) {
    TLoopbackPeer Peer([&](TPeerConnection& C) {
      if (C.NextRequest()) Case.Answer(C);
      // Wait for the client to hang up.
      while (C.NextRequest()) {
      }
    });
    Connect(Peer);
    Events.Lost = 0;
    PackRequest(REQUEST_TABLEEXISTS, [](auto& M) { M.PackString("t"); });
    // Send and Receive are used apart, because SendReceive would reconnect and try again, which
    // would hide the first error and raise the count of lost connections.
    Channel.Send();
    EXPECT_EQ(EngineErrorOf([&] { Channel.Receive(); }), Case.Expected) << Case.Name;
    EXPECT_EQ(Events.Lost, 1) << Case.Name;
    EXPECT_FALSE(Socket->SocketWrapper().Connected()) << Case.Name;
    // The total of 1 << 30 is the case that matters: it must be refused before any memory is
    // reserved for it.
    EXPECT_LE(Channel.Reply().Buffer().Size(), 65536) << "no buffer was sized for " << Case.Name;
  }
}

TEST_F(RemoteChannelTest, AFailedSendIsALostConnection) {
  std::atomic<int> Connections{0};
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    ++Connections;
    while (C.NextRequest()) C.Reply();
  });
  Connect(Peer);
  PackRequest(REQUEST_FLUSHBUFFERS, [](auto&) {});
  // Closes the client's own end, so the send fails at once and no byte of the request leaves.
  Socket->SocketWrapper().Disconnect();
  EXPECT_EQ(EngineErrorOf([&] { Channel.Send(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_FALSE(Channel.RequestSentWhole());

  // SendReceive reconnects once and sends again.
  Channel.SendReceive();
  EXPECT_EQ(Events.Reconnects, 1);
  EXPECT_TRUE(Channel.RequestSentWhole());
  EXPECT_EQ(Channel.GetResultCode(), 0);
}

TEST_F(RemoteChannelTest, ASecondFailureGoesToTheCallerAndTellsWhetherTheRequestWentOut) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (C.NextRequest()) C.Drop();  // every request runs, no reply ever comes
  });
  Connect(Peer);
  PackRequest(REQUEST_EXECUTESTMT, [](auto& M) { M.PackInteger(1); });
  // Both attempts run the same way: the request goes out, the peer drops, the receive fails. Only
  // the first failure leads to a reconnect; the second is raised.
  EXPECT_EQ(EngineErrorOf([&] { Channel.SendReceive(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Events.Reconnects, 1);
  // Together with the error this tells the caller that running the statement again could run it
  // twice. In the failed send above the flag is false, and there a repeat cannot double anything.
  EXPECT_TRUE(Channel.RequestSentWhole()) << "the request went out whole and may have run";
}

// ---- Time-outs ----

TEST_F(RemoteChannelTest, ATimeOutWithoutAHookIsALostConnection) {
  std::promise<void> Done;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
    }
  });
  Connect(Peer);
  // With a time-out of 0 the wait ends as soon as nothing is there to read, so the test needs no
  // real delay.
  Channel.SetTimeOut(0);
  PackRequest(REQUEST_TABLESIZE, [](auto&) {});
  Channel.Send();
  EXPECT_EQ(EngineErrorOf([&] { Channel.Receive(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Events.Lost, 1);
}

TEST_F(RemoteChannelTest, AHookThatLetsGoEndsInASilentAbort) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
    }
  });
  Connect(Peer);
  Channel.SetTimeOut(0);
  int Asked = 0;
  Events.OnTimedOut = [&](bool& Stay) {
    ++Asked;
    Stay = false;
    return true;
  };
  PackRequest(REQUEST_TABLESIZE, [](auto&) {});
  Channel.Send();
  EXPECT_THROW(Channel.Receive(), EDIRIDIAbort);
  EXPECT_FALSE(Socket->SocketWrapper().Connected());

  // Through SendReceive the abort is a lost connection, without a retry.
  Connect(Peer);
  // The same decision shows up differently by entry point: Receive lets EDIRIDIAbort through,
  // while SendReceive turns it into DIRIDI_REMOTECOMMLOST. Asked ends at 2, one question for each
  // call, so nothing was tried again.
  EXPECT_EQ(EngineErrorOf([&] { Channel.SendReceive(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Events.Reconnects, 0);
  EXPECT_EQ(Asked, 2);
}

TEST_F(RemoteChannelTest, AHookThatStaysGoesOnWhereTheMessageStood) {
  std::promise<void> PartSent;
  std::promise<void> SendTheRest;
  std::shared_future<void> RestAllowed = SendTheRest.get_future().share();
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!C.NextRequest()) return;
    TDIRIDIOutgoingMessage& Reply = C.BeginReply();
    Reply.PackString(std::string(200, 'r'));
    // Finishes the reply without sending it, so the script can cut the bytes where it likes.
    C.Channel().EndPack();
    const std::vector<Byte> Bytes(Reply.Data(), Reply.Data() + Reply.TotalSize());
    C.SendRaw(Bytes.data(), 10);  // part of the signature
    PartSent.set_value();
    RestAllowed.wait();
    C.SendRaw(Bytes.data() + 10, Bytes.size() - 10);
    while (C.NextRequest()) {
    }
  });
  Connect(Peer);
  Channel.SetTimeOut(0);
  int Asked = 0;
  // Each promise may be used just once, so the two steps are tied to exact values of Asked. Later
  // time-outs can still occur while the rest is on its way; they only stay, which is why the test
  // expects at least 2.
  Events.OnTimedOut = [&](bool& Stay) {
    ++Asked;
    // The first time-out comes before anything arrived; by the second the
    // first part has been read and the wait runs out in the middle of the
    // message.
    if (Asked == 1) PartSent.get_future().wait();
    if (Asked == 2) SendTheRest.set_value();
    Stay = true;
    return true;
  };
  PackRequest(REQUEST_GETBLOB, [](auto&) {});
  Channel.Send();
  Channel.Receive();
  EXPECT_GE(Asked, 2);
  // A receive that started afresh after a time-out would take byte 10 for the start of a
  // signature. The whole string shows that it went on from there.
  EXPECT_EQ(Channel.Reply().UnpackString(), std::string(200, 'r'));
  EXPECT_EQ(Events.Lost, 0);
}

// ---- Messages that arrive together ----

// Counts the receives and polls made on one descriptor.
struct TReadCount {
  // The state is static because the replacement functions capture nothing, and atomic because they
  // can be called from the peer's side as well as from the test.
  static inline std::atomic<int> Fd{-1};
  static inline std::atomic<int> Receives{0};
  static inline std::atomic<int> Polls{0};

  static void Install(int Watched) {
    Fd = Watched;
    Receives = Polls = 0;
    SocketSyscalls().Recv = [](int S, void* B, std::size_t N, int F) -> ssize_t {
      // The table of calls is shared, so the peer's sockets come through here too; only the
      // watched descriptor is counted, and every call is passed on unchanged.
      if (S == Fd) ++Receives;
      return DefaultSocketSyscalls().Recv(S, B, N, F);
    };
    SocketSyscalls().Poll = [](pollfd* P, nfds_t N, int T) {
      if (N > 0 && P[0].fd == Fd) ++Polls;
      return DefaultSocketSyscalls().Poll(P, N, T);
    };
  }
  static void Remove() {
    SocketSyscalls().Recv = DefaultSocketSyscalls().Recv;
    SocketSyscalls().Poll = DefaultSocketSyscalls().Poll;
    // -1 is no valid descriptor, so nothing is counted after this.
    Fd = -1;
  }
};

TEST_F(RemoteChannelTest, MessagesThatArriveTogetherAreReadOnceAndTakenInTurn) {
  // Replies of these payload sizes, sent back to back in one write: small
  // ones behind one another, and one larger than what is read ahead.
  const std::vector<std::size_t> Sizes = {10, 3, 40000, 7, 20000, 5};
  std::promise<void> AllSent;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!C.NextRequest()) return;
    std::vector<Byte> Bytes;
    for (std::size_t I = 0; I < Sizes.size(); ++I) {
      TDIRIDIOutgoingMessage& Reply = C.BeginReply();
      Reply.PackString(std::string(Sizes[I], static_cast<char>('a' + I)));
      C.Channel().EndPack();
      Bytes.insert(Bytes.end(), Reply.Data(), Reply.Data() + Reply.TotalSize());
    }
    // The test reads nothing until AllSent is set, so this write of just over 60025 bytes has to
    // fit into the socket buffers. Much larger sizes could leave both sides waiting for each
    // other.
    C.SendRaw(Bytes.data(), Bytes.size());
    AllSent.set_value();
    while (C.NextRequest()) {
    }
  });
  Connect(Peer);
  PackRequest(REQUEST_TABLESIZE, [](auto&) {});
  Channel.Send();
  // The exact counts below hold only if all replies have been written before the first receive.
  AllSent.get_future().wait();
  // Installed after Send, so that only the receiving side is counted. The guard below is declared
  // after Peer and so restores the calls before the peer goes, even if the test leaves early.
  TReadCount::Install(Socket->SocketWrapper().Socket());
  struct TRemove {
    ~TRemove() { TReadCount::Remove(); }
  } Remove;

  // The first small reply: one read, which waits by itself (no poll) and
  // also takes in the reply behind it.
  Channel.Receive();
  EXPECT_EQ(Channel.Reply().UnpackString(), std::string(10, 'a'));
  EXPECT_EQ(TReadCount::Polls, 0);
  EXPECT_EQ(TReadCount::Receives, 1);
  // The second came with it: neither a poll nor a read.
  Channel.Receive();
  EXPECT_EQ(Channel.Reply().UnpackString(), std::string(3, 'b'));
  EXPECT_EQ(TReadCount::Polls, 0);
  EXPECT_EQ(TReadCount::Receives, 1);
  // The rest, large and small, each whole and in order.
  for (std::size_t I = 2; I < Sizes.size(); ++I) {
    Channel.Receive();
    EXPECT_EQ(Channel.Reply().UnpackString(), std::string(Sizes[I], static_cast<char>('a' + I))) << I;
  }
  EXPECT_EQ(Events.Lost, 0);

  // Nothing is left behind: the next receive waits for the peer again.
  Channel.SetTimeOut(0);
  // ReceiveMessage reports the time-out as its result, where Receive would raise an error.
  EXPECT_EQ(Channel.ReceiveMessage(), rrTimedOut);
}

TEST_F(RemoteChannelTest, AReplyInTwoPiecesIsTimedForAnOwnerThatAsksAndHeldToItsLimitEitherWay) {
  // The second piece comes 40 ms after the first, well within the
  // message's limit: the reply arrives whole whether or not the owner times
  // it, and only an owner that does is told how long it took.
  constexpr int kPauseMs = 40;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      TDIRIDIOutgoingMessage& Reply = C.BeginReply();
      Reply.PackString(std::string(500, 'p'));
      C.Channel().EndPack();
      // The header takes 27 bytes, so the pause falls three bytes into the values and the channel
      // has to wait in the middle of a message.
      C.SendRaw(Reply.Data(), 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
      C.SendRaw(Reply.Data() + 30, static_cast<std::size_t>(Reply.TotalSize() - 30));
    }
  });
  Connect(Peer);
  Channel.SetTimeOut(5);
  Channel.SetMessageTimeLimit(2000);
  for (const bool Timing : {false, true}) {
    Events.Timing = Timing;
    PackRequest(REQUEST_TABLESIZE, [](auto&) {});
    Channel.SendReceive();
    EXPECT_EQ(Channel.Reply().UnpackString(), std::string(500, 'p')) << Timing;
    ASSERT_FALSE(Events.ReceivedMs.empty());
    if (Timing) {
      // At least 35 for a pause of 40; the 5 ms allow for the client starting its clock a little
      // after the first piece was sent.
      EXPECT_GE(Events.ReceivedMs.back(), Cardinal{kPauseMs} - 5);
    } else {
      EXPECT_EQ(Events.ReceivedMs.back(), 0u);
    }
  }
  EXPECT_EQ(Events.Lost, 0);
}

TEST_F(RemoteChannelTest, BytesReadAheadGoWithTheConnection) {
  // A reply with a stray message behind it, then the connection is
  // replaced: the new connection's first reply is its own.
  std::atomic<int> Connection{0};
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    const int Mine = ++Connection;
    while (C.NextRequest()) {
      std::vector<Byte> Bytes;
      for (int I = 0; I < (Mine == 1 ? 2 : 1); ++I) {
        TDIRIDIOutgoingMessage& Reply = C.BeginReply();
        // The number names its sender: the first connection sends 10 and 11, the second sends 20,
        // so a left-over is recognised by its value.
        Reply.PackInteger(Mine * 10 + I);
        C.Channel().EndPack();
        Bytes.insert(Bytes.end(), Reply.Data(), Reply.Data() + Reply.TotalSize());
      }
      C.SendRaw(Bytes.data(), Bytes.size());
    }
  });
  Connect(Peer);
  PackRequest(REQUEST_TABLESIZE, [](auto&) {});
  Channel.SendReceive();
  EXPECT_EQ(Channel.Reply().UnpackInteger(), 10);
  Connect(Peer);
  // Sends the request packed for the first connection again. If bytes read ahead outlived the
  // change of socket, this would return 11.
  Channel.SendReceive();
  // Either the stray 11 was read ahead and dropped with the old socket, or
  // it never left the old socket; never is it taken for this reply.
  EXPECT_EQ(Channel.Reply().UnpackInteger(), 20);
}

}  // namespace
}  // namespace diridi
