// Connection threads and sessions over 127.0.0.1: a server whose main port
// runs a scripted dispatch, and clients that speak the client's own framing
// (or raw bytes).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/connection/port_threads.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/socket_wrapper.h"

namespace diridi {
namespace {

using testing::TServerEngine;

// Declared ahead because TScript takes the thread by reference, while the thread in turn holds a
// reference to a TScript.
class TScriptedThread;
using TScript = std::function<void(TScriptedThread&, Word Code, bool Callback)>;

// The main port's thread with the test's dispatch in place of the real one.
class TScriptedThread : public TDIRIDIServerThread {
 public:
  TScriptedThread(TDIRIDIServerManager* Owner, TDIRIDIServerSocketWrapper* Wrapper, TScript& Script)
      : TDIRIDIServerThread(Owner, Wrapper), FScript(Script) {}
  // The running thread calls the HandleReceive override and reads FScript, so it must have ended
  // before this part of the object is destroyed. After that a virtual call would reach the base
  // class only.
  ~TScriptedThread() override { TerminateAndWait(); }

 protected:
  // Runs on the connection's own thread. Callback is True when the request arrived while a
  // callback waits for its answer; the script needs it to decide whether to lock the session. With
  // an empty script the request falls through to the inherited dispatch.
  void HandleReceive(Word Code, bool Callback) override {
    if (FScript) {
      FScript(*this, Code, Callback);
    } else {
      TDIRIDIServerThread::HandleReceive(Code, Callback);
    }
  }

 private:
  // A reference to the fixture's script, not a copy: clearing the fixture's Script also changes
  // what later connections run. The script must outlive the thread.
  TScript& FScript;
};

// Dispatch splits the codes at kEcho. Those below it, and PING, are handled without a logged-in
// user, or get the 11308 reply when it has no case for them; those from kEcho on need a session
// with a user and run in Run.
enum : Word {
  kConnect = 0,
  kReconnect = 10,
  kLogin = 20,
  kLogout = 30,
  kEcho = 2000,       // Integer n: a reply of one n-byte item
  kForeign = 2001,    // a handler raising a foreign exception
  kEngineError = 2002,  // Word code: a handler raising that engine error
  kCall = 2003,       // Word type: a callback of that type
  kHold = 2004,       // holds the session until the connection closes
  kFixed = 2005,      // reads a 4-byte item
  kNested = 2006,     // a request made inside a callback
};

// A client built on the same channel class the server uses, plus raw access to the socket for
// messages that the channel would never build. Socket is declared before Channel, so the channel,
// which holds a pointer to it, is destroyed first.
class TClient : public TDIRIDIRemoteEvents {
 public:
  explicit TClient(Integer Port) {
    Socket.Open("", "127.0.0.1", "", Port, 5000, false);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(10);
    // Currency has four implied decimals, so 44500 is 4.45. That is past 4.11, from which small
    // replies are compressed less, and past 4.09, from which error blocks carry line and column.
    Channel.SetPeerVersion(Currency::FromScaled(44500));
    // The first exchange is plain, and the channel must know that it is in it. Connect clears the
    // flag after its reply; tests that resume a session with kReconnect clear it themselves.
    Channel.SetInitializingConnection(true);
  }
  // Items packs the request's values between BeginPack and EndPack; left empty, the request has no
  // value area. Nothing is read here, so a test can send several requests, or a PING, before it
  // waits for a reply.
  void Send(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Items = {}) {
    Channel.SetRequestCode(Code);
    Channel.BeginPack();
    if (Items) Items(Channel.Request());
    Channel.EndPack();
    Channel.Send();
  }
  // The next reply; fails the test on anything else.
  TDIRIDIIncomingMessage& Receive() {
    // The result is the channel's own message, not a copy. Read what is needed from it before the
    // next Receive, which fills the same object again.
    const TDIRIDIReceiveResult Result = Channel.ReceiveMessage();
    if (Result != rrReceived) throw std::runtime_error("no reply");
    return Channel.Reply();
  }
  TDIRIDIIncomingMessage& Call(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Items = {}) {
    Send(Code, Items);
    return Receive();
  }
  // True when the server closed the connection (within 10 s).
  bool ServerClosed() {
    // A closed peer makes the socket readable, and the read then gives 0 bytes or raises. A byte
    // that does arrive is consumed and gives False, so a True also shows that no unread reply came
    // before the close.
    if (!Socket.WaitForData(10000)) return false;
    Byte Byte_ = 0;
    try {
      return Socket.ReceiveBuffer(&Byte_, 1) <= 0;
    } catch (...) {
      return true;
    }
  }
  // Bypasses the channel, so headers with wrong sizes, codes or signatures, and messages cut
  // short, reach the server as they are.
  void SendRaw(const std::vector<Byte>& Bytes) {
    Socket.SendBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
  }
  // Opens a session: the reply's handle and unique ID.
  Integer Connect(const AnsiString& Process, Integer Thread, bool Encrypted = false) {
    // The order of the items is a contract with Dispatch, which unpacks version, encryption flag,
    // process and thread in the same order.
    TDIRIDIIncomingMessage& R = Call(kConnect, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(Currency::FromScaled(44500));
      M.PackBoolean(Encrypted);
      M.PackString(Process);
      M.PackInteger(Thread);
    });
    // The reply ended the first exchange. From here on the channel enciphers if the test has given
    // it a cipher and switched encryption on.
    Channel.SetInitializingConnection(false);
    const Integer Handle = R.UnpackInteger();
    UniqueID = R.UnpackString();
    return Handle;
  }

  TDIRIDIClientSocketWrapper Socket;
  TDIRIDIRemoteChannel Channel{*this};
  AnsiString UniqueID;
};

// Each test gets its own engine and a server whose connection threads run Dispatch. Those threads
// write the fixture's counters and flags, and the test waits on them or compares them with what
// its clients received.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    Server = std::make_unique<TDIRIDIServerManager>(E.Settings(), E.Clock);
    // The factory and the script are both in place before the server starts, so no connection can
    // be accepted with the port's normal thread or with an empty script.
    Server->SetMainThreadFactory([this](TDIRIDIServerManager& Owner, TDIRIDIServerSocketWrapper* W) {
      return new TScriptedThread(&Owner, W, Script);
    });
    Script = [this](TScriptedThread& T, Word Code, bool Callback) { Dispatch(T, Code, Callback); };
    Server->StartMainServer();
    Port = Server->MainServer().SocketWrapper().LocalPort();
  }
  // The server goes first, explicitly. It is declared before the counters, flags and LastAnswer,
  // so by member order alone these would be destroyed while connection threads could still write
  // them.
  ~ConnectionTest() override { Server.reset(); }

  // The test dispatch: a few requests that drive sessions, replies,
  // errors and callbacks.
  void Dispatch(TScriptedThread& T, Word Code, bool Callback) {
    TDIRIDIIncomingMessage& In = T.Request();
    switch (Code) {
      case kConnect:
        // RunHandler turns an exception from a malformed item or a refused session into an error
        // reply, so the client always has something to read.
        T.RunHandler({}, {}, [&] {
          T.SetClientVersion(In.UnpackCurrency());
          T.SetClientEncrypted(In.UnpackBoolean());
          T.SetClientProcess(In.UnpackString());
          T.SetClientThread(In.UnpackInteger());
          // The process and thread are stored on T beforehand because T is the only argument:
          // whatever the session learns about its client comes through it. The session comes back
          // locked and is unlocked before the reply is built.
          TDIRIDIServerSession* Session = Server->ConnectServerSession(&T);
          T.SetClientUniqueID(Session->UserUniqueID());
          Server->UnlockSession(Session);
          T.BeginPack();
          T.Reply().PackInteger(Session->Handle());
          T.Reply().PackString(Session->UserUniqueID());
          T.EndPack();
        });
        return;
      case kReconnect:
        // ReconnectServerSession is given only the thread, the handle and the place for the
        // result, so the identity to compare (process, thread and unique ID) must already be set
        // on T.
        T.RunHandler({}, {}, [&] {
          T.SetClientVersion(In.UnpackCurrency());
          const Integer Handle = In.UnpackInteger();
          T.SetClientProcess(In.UnpackString());
          T.SetClientThread(In.UnpackInteger());
          T.SetClientUniqueID(In.UnpackString());
          TDIRIDIServerSession* Session = nullptr;
          const bool Done = Server->ReconnectServerSession(&T, Handle, Session);
          T.BeginPack(Done ? 0 : DIRIDI_REMOTECONNECT);
          T.EndPack();
          // The client still gets its refusal, and the connection closes once that is sent. When
          // the resume raises instead, as with 10243 for a busy session, this line is not reached
          // and RunHandler has packed the error.
          if (!Done) T.SetCloseAfterSend(true);
        });
        return;
      case kLogout:
        // Packs no reply. The client notices the logout by its connection closing.
        Server->RemoveServerSession(T.SessionHandle());
        return;
      case REQUEST_PING:
        ++Pings;
        return;
      default:
        break;
    }
    // Catches real request codes such as REQUEST_GETTABLENAMES, which this dispatch does not
    // serve. kLogin is below kEcho too but needs the session that is acquired next.
    if (Code < kEcho && Code != kLogin) {
      T.TDIRIDIBaseServerThread::PackInvalidRequestReply();
      return;
    }
    // The second argument asks for the session's lock. A request served during a callback wait
    // must not ask for it, since the request that waits already holds it. A connection without a
    // session gets nullptr here and the 11308 reply.
    TDIRIDIServerSession* Session = Server->AcquireServerSession(T.SessionHandle(), !Callback);
    if (Session == nullptr) {
      T.PackInvalidRequestReply();
      return;
    }
    // Releases the lock on every way out of Dispatch, including the early returns and exceptions.
    // For a nested request Locked is False, so the lock of the outer request stays untouched.
    struct TUnlock {
      TDIRIDIServerManager& S;
      TDIRIDIServerSession* Session;
      bool Locked;
      ~TUnlock() {
        if (Locked) S.UnlockSession(Session);
      }
    } Unlock{*Server, Session, !Callback};
    // Comes before CheckLogin, which would refuse it: a session that is logging in has no user
    // yet.
    if (Code == kLogin) {
      Server->LoginServerSession(Session, In.UnpackString());
      T.BeginPack();
      T.EndPack();
      return;
    }
    // CheckLogin has already packed the 11308 reply when it gives False, so returning is enough.
    if (!T.CheckLogin(Session)) return;
    // The user name and "extra text" end up in the log record of a failed handler, where
    // AForeignExceptionIsAnsweredWith11279AndLogged looks for them.
    T.RunHandler(Session->UserName(), "extra text", [&] { Run(T, *Session, Code); });
  }

  void Run(TScriptedThread& T, TDIRIDIServerSession& Session, Word Code) {
    TDIRIDIIncomingMessage& In = T.Request();
    switch (Code) {
      case kEcho: {
        const Integer Size = In.UnpackInteger();
        T.BeginPack();
        // An item is its bytes behind a 4-byte length, so a Size of 3 makes a value area of 7
        // bytes. The compression test subtracts these 4 bytes to hit exact reply sizes.
        T.Reply().Pack(std::string(Size, 'e').data(), Size);
        T.EndPack();
        return;
      }
      case kForeign:
        throw std::runtime_error("not an engine error");
      // The raise leaves the switch, which is why no break stands before the next case.
      case kEngineError:
        GetEngineManager().RaiseError(In.UnpackWord(), {}, {}, {}, "Stock.dat");
      // Reads exactly one Integer. An item that claims another length makes UnpackInteger raise,
      // which gives the malformed-framing test its 15002.
      case kFixed: {
        const Integer Value = In.UnpackInteger();
        T.BeginPack();
        T.Reply().PackInteger(Value);
        T.EndPack();
        return;
      }
      case kHold:
        // Set only now, with the session locked by Dispatch, so a test that sees Holding knows the
        // session is busy. The wait ends when the connection is closed, when data comes, or after
        // 10 s; the lock is held all that time.
        Holding = true;
        T.ClientSocketWrapper()->WaitForData(10000);
        T.BeginPack();
        T.EndPack();
        return;
      case kCall: {
        // Unpacked in a statement of its own: two unpacking calls among the arguments of one call
        // could run in either order and swap type and mode.
        const Word Type = In.UnpackWord();
        RunCallback(T, Type, In.UnpackByte());
        return;
      }
      case kNested: {
        T.BeginPack();
        T.Reply().PackString("nested " + Session.UserName());
        T.EndPack();
        return;
      }
    }
  }

  // Sends one callback and replies with what came of it. Mode 1 closes
  // the connection first, mode 2 terminates the thread first.
  void RunCallback(TScriptedThread& T, Word Type, Byte Mode) {
    // Both modes make the callback return its default without sending anything. The handler still
    // runs to its end, so the default can be read from LastAnswer.
    if (Mode == 1) T.CloseConnection();
    if (Mode == 2) T.Terminate();
    std::vector<Byte> Answer;
    switch (Type) {
      case ctTablePassword:
        Answer.push_back(T.SendTablePasswordCallback());
        break;
      case ctFilterRecord: {
        const Byte Record[3] = {1, 2, 3};
        Answer.push_back(T.SendFilterRecordCallback(Record, 3, 17, 9));
        break;
      }
      // Progress, stepped progress and log message are notices without an answer. They leave
      // Answer empty, and the final reply then carries an item of length 0.
      case ctProgress:
        T.SendProgressCallback(40);
        break;
      case ctProgressAbort: {
        // Starts as the opposite of the default, so a True afterwards must have come out of the
        // callback. Continue in the data-lost case starts True for the same reason, its default
        // being False.
        bool Abort = false;
        T.SendProgressAbortCallback(50, Abort);
        Answer.push_back(Abort);
        break;
      }
      case ctSteppedProgress:
        T.SendSteppedProgressCallback("Step", 60);
        break;
      case ctLogMessage:
        T.SendLogCallback("A line");
        break;
      case ctDataLost: {
        bool Continue = true;
        bool StopAsking = false;
        T.SendDataLostCallback(2, "Field", Continue, StopAsking);
        Answer.push_back(Continue);
        Answer.push_back(StopAsking);
        break;
      }
      case ctProcedureProgress: {
        bool Abort = false;
        T.SendProcedureProgressCallback("Working", 70, Abort);
        Answer.push_back(Abort);
        break;
      }
      case ctCachedUpdateError: {
        TDIRIDICachedUpdateErrorCallback Values;
        Values.Record = {1};
        Values.OldRecord = {2};
        Values.RecordNumber = 5;
        Values.Operation = 1;
        Values.Error.Message = "Key violation";
        Answer.push_back(T.SendCachedUpdateErrorCallback(Values));
        break;
      }
    }
    // Written before CallbackDone is set. The atomic flag publishes it, so the test thread may
    // read LastAnswer without a lock once it has seen the flag. With the connection closed, this
    // is the only way the result gets out.
    LastAnswer = Answer;
    T.BeginPack();
    T.Reply().Pack(Answer.data(), static_cast<Integer>(Answer.size()));
    T.EndPack();
    CallbackDone = true;
  }

  // The unique_ptr keeps the client at one address, which its channel relies on by holding
  // references and pointers into it. The login is checked with EXPECT because ASSERT needs a
  // function returning void. The client thread is 11 throughout, which the resume cases count on.
  std::unique_ptr<TClient> LoggedInClient(const AnsiString& User = "Clerk", const AnsiString& Process = "HOST 1") {
    auto C = std::make_unique<TClient>(Port);
    C->Connect(Process, 11);
    EXPECT_EQ(C->Call(kLogin, [&](auto& M) { M.PackString(User); }).Code(), 0);
    return C;
  }

  // Declared first and so destroyed last: the server is built from its settings and clock.
  TServerEngine E;
  TScript Script;
  std::unique_ptr<TDIRIDIServerManager> Server;
  Integer Port = 0;
  // These are atomic because connection threads write them while the test thread polls or compares
  // them.
  std::atomic<int> Pings{0};
  std::atomic<bool> Holding{false};
  std::atomic<bool> CallbackDone{false};
  std::vector<Byte> LastAnswer;
};

// ---- Replies ----

TEST_F(ConnectionTest, EveryRequestButPingGetsTheInvalidRequestReplyFromTheBaseDispatch) {
  // Done before the first client connects, so no connection thread is reading the script
  // meanwhile.
  Script = nullptr;
  TClient C(Port);
  C.Send(REQUEST_PING);
  TDIRIDIIncomingMessage& R = C.Call(REQUEST_GETTABLENAMES);
  EXPECT_EQ(R.Code(), DIRIDI_REMOTEINVREQUEST);
  // A client that gave no version gets no line and column.
  for (int I = 0; I < 8; ++I) EXPECT_EQ(R.UnpackString(), "");
  // Nothing may follow the eight strings. A line and column, added for clients from 4.09, would
  // show up here as remaining bytes.
  EXPECT_EQ(R.RemainingSize(), 0);
  EXPECT_TRUE(E.Log.Records().empty() || E.Log.With("Engine error [").empty());
}

// One connection's requests are handled in order, so a reply to either PING would be read in place
// of the echo. For the same reason both PINGs have been counted by the time the echo arrives.
TEST_F(ConnectionTest, APingIsNeverAnswered) {
  auto C = LoggedInClient();
  C->Send(REQUEST_PING);
  C->Send(REQUEST_PING);
  TDIRIDIIncomingMessage& R = C->Call(kEcho, [](auto& M) { M.PackInteger(3); });
  EXPECT_EQ(R.Code(), 0);
  EXPECT_EQ(R.UnpackString(), "eee");
  EXPECT_EQ(Pings, 2);
}

// A request whose value area is deflated at Level, sent with the
// compression byte CompressionByte.
std::vector<Byte> CompressedRequest(Word Code, Byte Level, Byte CompressionByte, Integer EchoSize) {
  // One item holding an Integer: its length, 4, and then the echo size, 8 bytes before deflating.
  // ParamSize in the header is the deflated size, and the value area starts at byte 27, right
  // after the header.
  std::vector<Byte> Items(8);
  PutInt32LE(Items.data(), 4);
  PutInt32LE(Items.data() + 4, EchoSize);
  std::vector<Byte> Area;
  GetEngineManager().Compress(Items.data(), 8, Level, Area);
  TDIRIDIMessageHeader H;
  H.Signature = GetEngineManager().SignatureDigest();
  H.ParamSize = static_cast<Integer>(Area.size());
  H.TotalSize = PaddedMessageSize(H.ParamSize);
  H.Compression = CompressionByte;
  H.Code = Code;
  std::vector<Byte> Message(H.TotalSize);
  WriteMessageHeader(H, Message.data());
  std::memcpy(Message.data() + 27, Area.data(), Area.size());
  return Message;
}

TEST_F(ConnectionTest, CompressionFollowsTheRequestsByteAndSmallRepliesGoLighter) {
  auto C = LoggedInClient();
  // Byte 25: this message at level 5, the session at level 2.
  C->SendRaw(CompressedRequest(kEcho, 5, 25, 10 - 4));
  // 20 is 2 x 10 + 0: the session stays at level 2, while this reply of 4 + 6 = 10 bytes is itself
  // sent at level 0.
  EXPECT_EQ(C->Receive().Header().Compression, 20);
  EXPECT_EQ(C->Channel.Reply().UnpackString().size(), 6u);
  // The session at level 6: a reply of 10 bytes goes plain (60), one of
  // 500 bytes at level 1 (61), a large one at 6.
  C->SendRaw(CompressedRequest(kEcho, 6, 6, 10 - 4));
  EXPECT_EQ(C->Receive().Header().Compression, 60);
  C->SendRaw(CompressedRequest(kEcho, 6, 6, 500 - 4));
  EXPECT_EQ(C->Receive().Header().Compression, 61);
  EXPECT_EQ(C->Channel.Reply().UnpackString(), std::string(496, 'e'));
  C->SendRaw(CompressedRequest(kEcho, 6, 6, 5000));
  // The value area is 5000 + 4 bytes, too large for the lighter treatment, so the reply uses the
  // session's level 6. A byte below 10 means the same level for message and session.
  EXPECT_EQ(C->Receive().Header().Compression, 6);
}

TEST_F(ConnectionTest, TheFirstExchangeIsPlainAndLaterOnesAreEnciphered) {
  TClient C(Port);
  // Asks for encryption, yet this exchange still runs without a cipher on the client. The cipher
  // is set up only afterwards, from the MD5 digest of the password as a 16-byte key.
  C.Connect("HOST 1", 11, true);
  // The server's cipher: the digest of its encryption password.
  TDIRIDICryptoContext Cipher;
  TMD5Digest Key;
  MD5OfString("serverpw", Key);
  GetEngineManager().CryptoInit(Key.data(), 16, Cipher);
  C.Channel.SetCipher(&Cipher);
  C.Channel.SetIsEncrypted(true);
  EXPECT_EQ(C.Call(kLogin, [](auto& M) { M.PackString("Clerk"); }).Code(), 0);
  // Read raw: the reply is enciphered from byte 20 on.
  C.Send(kEcho, [](auto& M) { M.PackInteger(3); });
  // The expected reply is 27 header bytes plus an item of 4 + 3 bytes, 34 in all, padded to 40.
  // TCP may deliver it in pieces, so the loop reads until all 40 are there.
  Byte Raw[40];
  Integer Got = 0;
  while (Got < 40) Got += C.Socket.ReceiveBuffer(Raw + Got, 40 - Got);
  // The total size lies before offset 20 and is readable without the cipher; a receiver needs it
  // to know how much to read. The item's length at 27 is enciphered, so it must not yet read as 3.
  EXPECT_EQ(GetInt32LE(Raw + 16), 40);
  EXPECT_NE(GetInt32LE(Raw + 27), 3);
  // Deciphers the other 20 of the 40 bytes in place. The value size at 23 is then 7, the 4-byte
  // length plus "eee".
  GetEngineManager().Decrypt(Cipher, Raw + 20, 20);
  EXPECT_EQ(Raw[20], 0);  // compression
  EXPECT_EQ(GetUInt16LE(Raw + 21), 0);  // result code
  EXPECT_EQ(GetInt32LE(Raw + 23), 7);
  EXPECT_EQ(GetInt32LE(Raw + 27), 3);
}

TEST_F(ConnectionTest, AForeignExceptionIsAnsweredWith11279AndLogged) {
  auto C = LoggedInClient();
  TDIRIDIIncomingMessage& R = C->Call(kForeign);
  EXPECT_EQ(R.Code(), DIRIDI_REMOTEUNKNOWN);
  // The exception's text is the sixth string of the error block. The five before it stay empty
  // because a foreign exception carries no engine details.
  for (int I = 0; I < 5; ++I) EXPECT_EQ(R.UnpackString(), "");
  EXPECT_EQ(R.UnpackString(), "not an engine error");
  const auto Logged = E.Log.With("Engine error [not an engine error] Additional info [extra text]");
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Logged[0].Category, lcError);
  EXPECT_EQ(Logged[0].ClientUser, "Clerk");
  EXPECT_EQ(Logged[0].ClientRequest, kForeign);
  // The connection goes on.
  EXPECT_EQ(C->Call(kEcho, [](auto& M) { M.PackInteger(1); }).Code(), 0);
}

TEST_F(ConnectionTest, RecordErrorsOfOrdinaryWorkAreAnsweredButNotLogged) {
  auto C = LoggedInClient();
  // 8961 is the counter-example: an engine error outside the four unlogged codes, which shows that
  // the log does receive records.
  for (Word Code : {8708, 8709, 8710, 9729, 8961}) {
    SCOPED_TRACE(Code);
    // The login and the earlier codes may have left records, and the check below is for an empty
    // log.
    E.Log.Clear();
    TDIRIDIIncomingMessage& R = C->Call(kEngineError, [&](auto& M) { M.PackWord(Code); });
    EXPECT_EQ(R.Code(), Code);
    R.UnpackString();
    R.UnpackString();
    // The third string is the table's name, and the extension of "Stock.dat" has been dropped.
    EXPECT_EQ(R.UnpackString(), "Stock");
    // The record is written before the error reply is packed, so once the reply has arrived the
    // log needs no waiting.
    EXPECT_EQ(E.Log.Records().empty(), Code != 8961);
  }
}

// ---- Malformed framings ----

TEST_F(ConnectionTest, MalformedFramingsCloseOrAnswer15002WhileOthersAreServed) {
  // A cap of 1 MiB, which the 1 << 30 case exceeds by its header alone.
  GetEngineManager().SetMaxRemoteMessageSize(1 << 20);
  auto Good = LoggedInClient("Good", "GOOD 1");

  const TMD5Digest Signature = GetEngineManager().SignatureDigest();
  // Builds a message whose header may contradict its length. The buffer has at least 27 bytes, so
  // that the header fits even for a Total of 16, and at most 4096, so that the oversize case
  // allocates little.
  auto Header = [&](Integer Total, Byte Compression, Word Code, Integer ParamSize) {
    // Only the start of an oversize message is sent.
    std::vector<Byte> M(std::clamp(Total, 27, 4096));
    TDIRIDIMessageHeader H;
    H.Signature = Signature;
    H.TotalSize = Total;
    H.Compression = Compression;
    H.Code = Code;
    H.ParamSize = ParamSize;
    WriteMessageHeader(H, M.data());
    return M;
  };
  struct TCase {
    const char* Name;
    std::vector<Byte> Bytes;
    bool Closes;
  };
  std::vector<Byte> BadSignature = Header(32, 0, kEcho, 0);
  BadSignature[0] ^= 0xFF;
  // The value area has 8 bytes and the item claims 9, with only 4 left behind its length. In the
  // next case the item's 8 bytes do fit its area of 12, but kFixed reads into a 4-byte Integer.
  std::vector<Byte> PastTheEnd = Header(40, 0, kFixed, 8);
  PutInt32LE(PastTheEnd.data() + 27, 9);
  std::vector<Byte> TooLong = Header(40, 0, kFixed, 12);
  PutInt32LE(TooLong.data() + 27, 8);
  std::vector<Byte> BadDeflate = Header(40, 5, kEcho, 12);
  std::memset(BadDeflate.data() + 27, 0xAB, 12);
  // A wrong signature or total leaves the start of the next message unknown, so the connection
  // closes. In the other cases the total holds and only the contents are bad, so the reply is
  // 15002. Compression 100 gives a session level of 100 div 10 = 10, outside one digit; a
  // ParamSize of 6 ends at 27 + 6 = 33, past a total of 32.
  const std::vector<TCase> Cases = {
      {"total below a header", Header(16, 0, kEcho, 0), true},
      {"total not padded", Header(33, 0, kEcho, 0), true},
      {"total above the cap", Header(1 << 30, 0, kEcho, 0), true},
      {"bad signature", BadSignature, true},
      {"item past the end", PastTheEnd, false},
      {"item longer than its target", TooLong, false},
      {"bad deflate data", BadDeflate, false},
      {"session part 10", Header(32, 100, kEcho, 0), false},
      {"value area past the total", Header(32, 0, kEcho, 6), false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto C = LoggedInClient("Clerk", "BAD 1");
    C->SendRaw(Case.Bytes);
    if (Case.Closes) {
      EXPECT_TRUE(C->ServerClosed());
    } else {
      TDIRIDIIncomingMessage& R = C->Receive();
      EXPECT_EQ(R.Code(), DIRIDI_UNCOMPRESS);
      // The bad message was consumed whole, so the same connection is still in step and serves the
      // next request.
      EXPECT_EQ(C->Call(kEcho, [](auto& M) { M.PackInteger(2); }).Code(), 0);
    }
    // Another client's connection, open through all cases, must not notice any of them.
    EXPECT_EQ(Good->Call(kEcho, [](auto& M) { M.PackInteger(2); }).UnpackString(), "ee");
  }
}

TEST_F(ConnectionTest, AClientStalledMidMessageIsDroppedAfterTheTimeout) {
  TDIRIDIServerConfig Config;
  Server->Configuration().GetServer(Config);
  // Changed before the client connects, so the whole connection runs under the timeout of 1.
  Config.ConnectTimeout = 1;
  Server->Configuration().ModifyServer(Config);
  auto C = LoggedInClient();
  TDIRIDIMessageHeader H;
  H.Signature = GetEngineManager().SignatureDigest();
  // Announces 64 bytes, of which only 30 are sent: the 27-byte header and 3 bytes of the value
  // area. The server is then waiting inside a message, not between two.
  H.TotalSize = 64;
  H.Code = kEcho;
  H.ParamSize = 8;
  std::vector<Byte> Part(30);
  WriteMessageHeader(H, Part.data());
  C->SendRaw(Part);
  EXPECT_TRUE(C->ServerClosed());
  // The client can see the close before the server has logged it, so the test polls for about 5 s
  // at most.
  for (int I = 0; I < 5000 && E.Log.With("Connection closed").empty(); ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(E.Log.With("Connection closed").size(), 1u);
}

// ---- Callbacks ----

TEST_F(ConnectionTest, EachCallbackIsAnswered) {
  auto C = LoggedInClient();
  struct TCase {
    Word Type;
    std::vector<Byte> AnswerItems;  // one byte each
    std::vector<Byte> Result;
  };
  const std::vector<TCase> Cases = {
      {ctTablePassword, {1}, {1}},  {ctFilterRecord, {1}, {1}}, {ctProgress, {}, {}},
      {ctProgressAbort, {1}, {1}},  {ctSteppedProgress, {}, {}}, {ctLogMessage, {}, {}},
      {ctDataLost, {1, 1}, {1, 1}}, {ctProcedureProgress, {1}, {1}},
      {ctCachedUpdateError, {3}, {3}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Type);
    C->Send(kCall, [&](auto& M) {
      M.PackWord(Case.Type);
      // Mode 0: the connection is open and the callback is really sent.
      M.PackByte(0);
    });
    TDIRIDIIncomingMessage& Callback = C->Receive();
    ASSERT_EQ(Callback.Code(), DIRIDI_REMOTECALLBACK);
    EXPECT_EQ(Callback.UnpackWord(), Case.Type);
    if (Case.Type == ctFilterRecord) {
      EXPECT_EQ(Callback.UnpackBytes(), (std::vector<Byte>{1, 2, 3}));
      EXPECT_EQ(Callback.UnpackInteger(), 17);
      EXPECT_EQ(Callback.UnpackInteger(), 9);
    }
    // A notice gets no response. One sent anyway would arrive as an ordinary request and put the
    // exchange out of step.
    if (CallbackHasAnswer(Case.Type)) {
      C->Send(REQUEST_CALLBACKRESPONSE, [&](auto& M) {
        for (Byte B : Case.AnswerItems) M.PackByte(B);
      });
    }
    TDIRIDIIncomingMessage& R = C->Receive();
    // The reply to the original kCall, built after the callback. It carries the answer back, so
    // the test sees what the handler received and not only what the client sent.
    EXPECT_EQ(R.Code(), 0);
    EXPECT_EQ(R.UnpackBytes(), Case.Result);
  }
}

TEST_F(ConnectionTest, UnansweredCallbacksGiveTheirDefaults) {
  struct TCase {
    Word Type;
    std::vector<Byte> Default;
  };
  // Only the types with an answer are listed. The defaults are the cautious ones: no password,
  // record not accepted, abort the operation, do not continue.
  const std::vector<TCase> Cases = {{ctTablePassword, {0}},     {ctFilterRecord, {0}},
                                    {ctProgressAbort, {1}},     {ctDataLost, {0, 0}},
                                    {ctProcedureProgress, {1}}, {ctCachedUpdateError, {0}}};
  for (const TCase& Case : Cases) {
    for (Byte Mode : {0, 1, 2}) {
      const bool ClosedFirst = Mode != 0;
      SCOPED_TRACE(::testing::Message() << Case.Type << (Mode == 0 ? " unanswered" : Mode == 1 ? " closed" : " terminated"));
      // Reset before the request goes out; a flag left from the previous round would end the wait
      // too early.
      CallbackDone = false;
      auto C = LoggedInClient();
      C->Send(kCall, [&](auto& M) {
        M.PackWord(Case.Type);
        M.PackByte(Mode);
      });
      if (ClosedFirst) {
        // Nothing is sent on a closed connection or by a terminated thread.
        EXPECT_TRUE(C->ServerClosed());
      } else {
        EXPECT_EQ(C->Receive().Code(), DIRIDI_REMOTECALLBACK);
        // Ends the wait for an answer at once, without sitting out the timeout.
        C->Socket.Disconnect();
      }
      for (int I = 0; I < 5000 && !CallbackDone; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Stops the test here if the handler never finished, since reading LastAnswer would then
      // race with the connection thread.
      ASSERT_TRUE(CallbackDone);
      EXPECT_EQ(LastAnswer, Case.Default);
    }
  }
}

// The order on the wire is: callback out, PING and kNested in, the nested reply out, the
// callback's answer in, the outer reply out. That last reply shows that the outer request's state
// survived the nested one.
TEST_F(ConnectionTest, ARequestDuringACallbackWaitIsServedUnderTheHeldLock) {
  auto C = LoggedInClient();
  C->Send(kCall, [](auto& M) {
    M.PackWord(ctTablePassword);
    M.PackByte(0);
  });
  EXPECT_EQ(C->Receive().Code(), DIRIDI_REMOTECALLBACK);
  // The session is locked by the waiting request; this one runs anyway.
  C->Send(REQUEST_PING);
  TDIRIDIIncomingMessage& Nested = C->Call(kNested);
  EXPECT_EQ(Nested.Code(), 0);
  EXPECT_EQ(Nested.UnpackString(), "nested Clerk");
  C->Send(REQUEST_CALLBACKRESPONSE, [](auto& M) { M.PackBoolean(true); });
  TDIRIDIIncomingMessage& R = C->Receive();
  EXPECT_EQ(R.Code(), 0);
  EXPECT_EQ(R.UnpackBytes(), std::vector<Byte>{1});
}

// ---- Sessions ----

TEST_F(ConnectionTest, AResumeNeedsTheSessionsIdentity) {
  struct TCase {
    const char* Name;
    // True means the session's real unique ID is used, known only once it is open. The value
    // "lower" in the next field is then a marker to send that ID in lower case.
    bool UseUniqueID;
    AnsiString UniqueID;
    AnsiString Process;
    Integer Thread;
    bool Resumes;
  };
  const std::vector<TCase> Cases = {
      {"same unique ID", true, "", "", 0, true},
      {"unique ID in other case", true, "lower", "", 0, true},
      {"other unique ID", false, "{00000000-0000-0000-0000-000000000000}", "HOST 7", 11, false},
      {"same process and thread", false, "", "host 7", 11, true},
      {"same process, other thread", false, "", "HOST 7", 12, false},
      {"no identity", false, "", "", 11, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto First = LoggedInClient("Clerk", "HOST 7");
    TDIRIDIIncomingMessage& Info = First->Call(kEcho, [](auto& M) { M.PackInteger(0); });
    (void)Info;
    // Asks without locking, only to confirm that the session has handle 1. Each case removes its
    // session at the end, so the next one gets handle 1 again.
    const Integer Handle = Server->AcquireServerSession(1, false) != nullptr ? 1 : 0;
    ASSERT_EQ(Handle, 1);
    First->Socket.Disconnect();
    for (int I = 0; I < 5000 && Server->GetConnectedServerSessionCount() != 0; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The old connection's end has let the session go.
    for (int I = 0; I < 5000; ++I) {
      // Acquiring with the lock raises an engine error while the old connection's thread still has
      // the session. Retrying until it succeeds, then unlocking at once, keeps the resume below
      // from being refused as busy.
      try {
        Server->UnlockSession(Server->AcquireServerSession(Handle, true));
        break;
      } catch (const EDIRIDIEngineError&) {
      }
    }
    AnsiString UniqueID = Case.UseUniqueID ? First->UniqueID : Case.UniqueID;
    if (Case.UniqueID == "lower") {
      // The cast to unsigned char is needed because tolower is undefined for negative char values.
      for (char& Ch : UniqueID) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    }
    TClient Second(Port);
    TDIRIDIIncomingMessage& R = Second.Call(kReconnect, [&](auto& M) {
      M.PackCurrency(Currency::FromScaled(44500));
      M.PackInteger(Handle);
      M.PackString(Case.Process);
      M.PackInteger(Case.Thread);
      M.PackString(UniqueID);
    });
    EXPECT_EQ(R.Code(), Case.Resumes ? 0 : DIRIDI_REMOTECONNECT);
    if (Case.Resumes) {
      // The resume was this connection's first exchange, so the channel has to be told that it is
      // over, as Connect does.
      Second.Channel.SetInitializingConnection(false);
      EXPECT_EQ(Second.Call(kNested).UnpackString(), "nested Clerk");
    } else {
      EXPECT_TRUE(Second.ServerClosed());
    }
    ASSERT_TRUE(Server->RemoveServerSession(Handle));
  }
}

TEST_F(ConnectionTest, AResumeCancelsTheBusySessionElseItIsRefusedWith10243) {
  auto First = LoggedInClient("Clerk", "HOST 7");
  First->Send(kHold);
  for (int I = 0; I < 5000 && !Holding; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Holding);
  // Another identity: the busy session is not cancelled.
  TClient Stranger(Port);
  TDIRIDIIncomingMessage& Refused = Stranger.Call(kReconnect, [&](auto& M) {
    M.PackCurrency(Currency::FromScaled(44500));
    M.PackInteger(1);
    M.PackString("OTHER");
    M.PackInteger(11);
    M.PackString("");
  });
  // The resume raised inside RunHandler, so the refusal is an error reply with the engine's code
  // and not DIRIDI_REMOTECONNECT.
  EXPECT_EQ(Refused.Code(), 10243);
  // Its own identity: the old connection is closed and the session moves.
  // The cancelled request lets go of the session as soon as its thread
  // runs; on a loaded machine that can take longer than the resume's
  // 30 ms, and the client then resumes again.
  std::unique_ptr<TClient> Second;
  int Code = 10243;
  // Repeats only while the answer is 10243. Any other code ends the loop and is judged below.
  for (int Attempt = 0; Attempt < 100 && Code == 10243; ++Attempt) {
    Second = std::make_unique<TClient>(Port);
    Code = Second->Call(kReconnect, [&](auto& M) {
      M.PackCurrency(Currency::FromScaled(44500));
      M.PackInteger(1);
      M.PackString("");
      M.PackInteger(0);
      M.PackString(First->UniqueID);
    }).Code();
    EXPECT_TRUE(First->ServerClosed());
  }
  EXPECT_EQ(Code, 0);
  Second->Channel.SetInitializingConnection(false);
  EXPECT_EQ(Second->Call(kNested).UnpackString(), "nested Clerk");
  // The old connection's end left the resumed session alone.
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 1);
}

TEST_F(ConnectionTest, TheEndOfAConnectionDisconnectsItsSession) {
  struct TEvents {
    std::vector<std::string> Calls;
    // The callbacks run on connection threads as well as on the test's own, so the list needs a
    // lock.
    std::mutex Lock;
    void Add(const std::string& S) {
      std::lock_guard G(Lock);
      Calls.push_back(S);
    }
  } Events;
  // The callbacks are plain functions without captures, so the list travels through the data
  // pointer.
  E.M->SetServerLogoutCallback(&Events, [](void* D, void*&) { static_cast<TEvents*>(D)->Add("logout"); });
  E.M->SetServerDisconnectCallback(&Events, [](void* D, void*, const AnsiString& Last) {
    static_cast<TEvents*>(D)->Add("disconnect " + Last);
  });
  auto WaitConnected = [&](Integer Count) {
    for (int I = 0; I < 5000 && Server->GetConnectedServerSessionCount() != Count; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  {
    // Never logged in: the session goes with its connection.
    TClient C(Port);
    C.Connect("HOST 1", 1);
    C.Socket.Disconnect();
    WaitConnected(0);
    // The connected count can drop before the session itself is removed, so the removal gets a
    // wait of its own.
    for (int I = 0; I < 5000 && Server->GetServerSessionCount() != 0; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Server->GetServerSessionCount(), 0);
  }
  {
    // Logged in: it stays as a dead session.
    auto C = LoggedInClient();
    C->Socket.Disconnect();
    WaitConnected(0);
    // Waits for two records because the connection of the first block has logged its end as well.
    for (int I = 0; I < 5000 && E.Log.With("Connection closed").size() < 2; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Server->GetServerSessionCount(), 1);
    TDIRIDIServerSessionInfo Info;
    ASSERT_TRUE(Server->GetServerSessionInfo(1, Info));
    EXPECT_EQ(Info.UserName, "Clerk");
    // With no connection the current address is empty, and the last one is kept for display.
    EXPECT_EQ(Info.UserAddress, "");
    EXPECT_EQ(Info.LastUserAddress, "127.0.0.1");
    // A dead session: disconnecting it again changes nothing.
    EXPECT_TRUE(Server->DisconnectServerSession(Info.SessionID));
    EXPECT_EQ(Server->GetServerSessionCount(), 1);
    EXPECT_TRUE(Server->RemoveServerSession(Info.SessionID));
    EXPECT_EQ(Server->GetServerSessionCount(), 0);
  }
  const auto Closed = E.Log.With("Connection closed");
  ASSERT_EQ(Closed.size(), 2u);
  EXPECT_EQ(Closed[1].ClientUser, "Clerk");
  EXPECT_EQ(Closed[1].EventType, leDisconnect);
  EXPECT_EQ(Closed[1].ClientAddress, "127.0.0.1");
  std::lock_guard G(Events.Lock);
  // The first "logout" is the session that never logged in, removed with its connection. The
  // logged-in one gives "disconnect" when its connection ends and "logout" when it is removed. The
  // repeated disconnect of the dead session adds nothing.
  EXPECT_EQ(Events.Calls, (std::vector<std::string>{"logout", "disconnect 127.0.0.1", "logout"}));
}

TEST_F(ConnectionTest, ALogoutEndsTheSessionWithoutAReply) {
  auto C = LoggedInClient();
  C->Send(kLogout);
  EXPECT_TRUE(C->ServerClosed());
  // The session goes right after its connection.
  for (int I = 0; I < 5000 && Server->GetServerSessionCount() != 0; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Server->GetServerSessionCount(), 0);
  EXPECT_EQ(E.Log.With("Logout").size(), 1u);
  EXPECT_EQ(E.Log.With("Connection closed").size(), 1u);
}

// Covers both ways to be refused: the first client has a session without a user and fails in
// CheckLogin, the second has no session and gets nullptr from AcquireServerSession. Neither is
// logged as an error.
TEST_F(ConnectionTest, RequestsBeforeLoginGetTheInvalidRequestReply) {
  TClient C(Port);
  C.Connect("HOST 1", 1);
  EXPECT_EQ(C.Call(kEcho, [](auto& M) { M.PackInteger(1); }).Code(), DIRIDI_REMOTEINVREQUEST);
  TClient NoSession(Port);
  EXPECT_EQ(NoSession.Call(kEcho, [](auto& M) { M.PackInteger(1); }).Code(), DIRIDI_REMOTEINVREQUEST);
  EXPECT_TRUE(E.Log.With("Engine error [").empty());
}

TEST_F(ConnectionTest, MemoryIsTheClientsOwnDatabaseWithAllRightsAndEachRightIsChecked) {
  auto C = LoggedInClient("Clerk", "HOST 9");
  // Locked by the test thread itself and held until the end, because the test calls the session's
  // callbacks directly, outside any request.
  TDIRIDIServerSession* Session = Server->AcquireServerSession(1, true);
  ASSERT_NE(Session, nullptr);
  AnsiString Path;
  TDIRIDIServerSession::GetPathCallback(Session, "memory", Path);
  EXPECT_EQ(Path, "HOST 9");
  Integer Rights = 0;
  TDIRIDIServerSession::GetRightsCallback(Session, "MEMORY", Rights);
  // Eleven bits, one for each right. Both spellings of the name are accepted, so it is matched
  // without regard to case.
  EXPECT_EQ(Rights, 0x7FF);
  try {
    TDIRIDIServerSession::GetPathCallback(Session, "Store", Path);
    ADD_FAILURE() << "no error";
  } catch (const EDIRIDIEngineError& Error) {
    EXPECT_EQ(Error.ErrorCode(), DIRIDI_REMOTENODB);
    EXPECT_EQ(Error.ErrorDatabaseName(), "Store");
  }
  TDIRIDIDatabaseManager* Database =
      Session->SessionManager().OpenDatabase("Store", E.Dir.Path(), false, true, false);
  for (Byte Right = drRead; Right <= drRestore; ++Right) {
    SCOPED_TRACE(static_cast<int>(Right));
    // All rights but one: clearing bit 2, for example, leaves 0x7FB. Below, the same right is
    // granted alone and must pass, so together they show that each check looks at its own bit.
    Database->SetServerRights(0x7FF & ~(1 << Right));
    try {
      Session->CheckRight(Database, static_cast<TDatabaseRight>(Right));
      ADD_FAILURE() << "no error";
    } catch (const EDIRIDIEngineError& Error) {
      EXPECT_EQ(Error.ErrorCode(), DIRIDI_REMOTENOTAUTH);
      EXPECT_EQ(Error.ErrorUserName(), "Clerk");
      EXPECT_EQ(Error.ErrorDatabaseName(), "Store");
      EXPECT_EQ(Error.ErrorRemoteName(), "TestServer");
    }
    Database->SetServerRights(1 << Right);
    TDIRIDIServerSession::CheckRightsCallback(Session, Database, Right);
  }
  Server->UnlockSession(Session);
}

// ---- The end ----

Integer CountEntries(const char* Directory) {
  // The count includes "." and "..", and for /proc/self/fd the descriptor of the listing itself.
  // These are the same in each call, so only differences between two counts mean anything.
  Integer Count = 0;
  DIR* Listing = ::opendir(Directory);
  while (::readdir(Listing) != nullptr) ++Count;
  ::closedir(Listing);
  return Count;
}

TEST(ServerEndTest, StoppingTheServerLeavesNoThreadSocketOrSession) {
  TServerEngine E;
  // Both baselines are taken after the engine exists and before the server does, and the engine is
  // still alive at the second count.
  const Integer Threads = CountEntries("/proc/self/task");
  const Integer Files = CountEntries("/proc/self/fd");
  {
    // The inner scope destroys the clients and the server before the final counts, so their
    // sockets and threads must be gone by then.
    TDIRIDIServerManager Server(E.Settings(), E.Clock);
    Server.StartMainServer();
    Server.StartAdminServer();
    const Integer Port = Server.MainServer().SocketWrapper().LocalPort();
    std::vector<std::unique_ptr<TClient>> Clients;
    for (int I = 0; I < 3; ++I) {
      Clients.push_back(std::make_unique<TClient>(Port));
      // The reply proves that the connection was accepted and has a running thread; a mere connect
      // could still be waiting in the listen queue when the server stops.
      EXPECT_EQ(Clients.back()->Call(REQUEST_GETTABLENAMES).Code(), DIRIDI_REMOTEINVREQUEST);
    }
    Server.StopMainServer();
    Server.StopAdminServer();
    for (auto& C : Clients) EXPECT_TRUE(C->ServerClosed());
  }
  EXPECT_TRUE(E.M->Sessions().empty());
  EXPECT_EQ(CountEntries("/proc/self/task"), Threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), Files);
}

}  // namespace
}  // namespace diridi
