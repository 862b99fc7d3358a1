// The client half of a remote session against the scripted loopback peer:
// the connection sequence, login, session parameters, passwords and
// databases on the server, logout, traces and the request entry point.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/remote/tests/session_test_support.h"
#include "engine/storage/remote/trace_record.h"

namespace diridi {
namespace {

using testing::AcceptConnect;
using testing::AcceptLogin;
using testing::AcceptSession;
using testing::EngineErrorOf;
using testing::RequestValues;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;
using testing::TPeerLog;
using testing::TValues;

using testing::TValueList;
using TSeen = testing::TSeenRequest;

// A peer that accepts the session and then logs every request with its
// values, answering each without values.
TLoopbackPeer RecordingPeer(TPeerLog<TSeen>& Log, TPeerIdentity Identity = {}) {
  // The log is captured by reference, so it must be declared before the peer and outlive it. The
  // identity is copied, because the default argument is gone once this function returns.
  return TLoopbackPeer([&Log, Identity](TPeerConnection& C) {
    if (!AcceptSession(C, Identity)) return;
    while (C.NextRequest()) {
      Log.Add({C.RequestCode(), RequestValues(C.Request())});
      // The client does not wait for an answer to a logout, so none is sent.
      if (C.RequestCode() != REQUEST_LOGOUT) C.Reply();
    }
  });
}

class SessionRemoteTest : public testing::RemoteSessionTest {};

// ---- Golden bytes ----

TEST(CredentialBlockTest, LengthBytesCharactersAndZerosToEightBytes) {
  // Each text is one length byte and its characters, and zeros fill the block to a multiple of
  // eight. "ab" and "wxyz" take 1 + 2 + 1 + 4 = 8 bytes and need no filling; "abc" makes it 9, so
  // 7 zeros bring it to 16. Two empty texts still give 8 bytes: two zero lengths and six zeros of
  // filling.
  struct TCase {
    std::string User, Password;
    std::vector<Byte> Block;
  } Cases[] = {
      {"ab", "wxyz", {2, 'a', 'b', 4, 'w', 'x', 'y', 'z'}},
      {"abc", "wxyz", {3, 'a', 'b', 'c', 4, 'w', 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0}},
      {"", "", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(BuildCredentialBlock(Case.User, Case.Password), Case.Block) << Case.User;
  }
}

TEST_F(SessionRemoteTest, ConnectSendsTheClientsValuesPlainAndReadsTheServers) {
  // The request is kept twice: as raw bytes, to check what travels on the wire, and as decoded
  // values, to check what they mean.
  TPeerLog<std::vector<Byte>> Raw;
  TPeerLog<TValueList> Values;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!C.NextRequest()) return;
    Raw.Add(C.RawRequest());
    Values.Add(RequestValues(C.Request()));
    // The client reads these by position, so the order counts: its ID, the engine version, the
    // build number, a text this test does not check, and the unique ID.
    auto& Reply = C.BeginReply();
    Reply.PackInteger(31);
    Reply.PackCurrency(DIRIDI_ENGINE_VERSION);
    Reply.PackInteger(12);
    Reply.PackString("Client-Server");
    Reply.PackString("{U-31}");
    C.SendReply();
    // The script keeps reading until the client leaves, so the connection stays up while the test
    // looks at the session.
    while (C.NextRequest()) {
    }
  });
  Aim(Peer);
  // Encrypted: the connection request still travels plain.
  Session->SetIsEncrypted(true);
  Session->Remote().Connect();
  EXPECT_TRUE(Session->Connected());
  EXPECT_EQ(Session->RemoteID(), 31);
  EXPECT_EQ(Session->RemoteEngineVersion(), DIRIDI_ENGINE_VERSION);
  EXPECT_EQ(Session->RemoteEngineBuildNumber(), 12);
  EXPECT_EQ(Session->RemoteUniqueID(), "{U-31}");

  // The peer runs beside the test, so the log is waited for and not read directly.
  const TValueList Sent = Values.WaitFor(1).at(0);
  // The client names itself by the computer name with the process ID directly behind it.
  const std::string Name = GetLocalComputerName() + std::to_string(GetProcessIDA());
  // The version goes out as an eight-byte scaled integer, low byte first: 44500 is 0xADD4, hence
  // D4 AD and six zeros. It stands for 4.45, as the scale is 10000.
  const TValueList Expected = TValues()
                                  .Raw({0xD4, 0xAD, 0, 0, 0, 0, 0, 0})  // 44500
                                  .Bool(true)
                                  .Str(Name)
                                  .Int(static_cast<Integer>(GetThreadIDA()));
  EXPECT_EQ(Sent, Expected);
  // Byte 20 on is plain: the compression byte, the code 0, the value size.
  const std::vector<Byte> Bytes = Raw.WaitFor(1).at(0);
  EXPECT_EQ(Bytes[20], 0);
  EXPECT_EQ(GetUInt16LE(Bytes.data() + 21), REQUEST_CONNECTPARAMS);
  // The header ends at byte 26. Each value follows as a four-byte size and its data, so the size 8
  // of the version is at 27 and its low byte, 0xD4, at 31. Enciphered bytes would not match these.
  EXPECT_EQ(GetInt32LE(Bytes.data() + 27), 8);
  EXPECT_EQ(Bytes[31], 0xD4);
}

TEST_F(SessionRemoteTest, AnOlderServerSendsNoBuildNumberOrUniqueID) {
  TPeerIdentity Old;
  // 42200 is version 4.22. The client decides by this number whether to look for the two later
  // values in the reply.
  Old.Version = Currency::FromScaled(42200);
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    AcceptConnect(C, Old);
    while (C.NextRequest()) {
    }
  });
  Aim(Peer);
  Session->Remote().Connect();
  EXPECT_EQ(Session->RemoteEngineVersion(), Old.Version);
  // The values the server did not send read as zero and as an empty text, with no error.
  EXPECT_EQ(Session->RemoteEngineBuildNumber(), 0);
  EXPECT_EQ(Session->RemoteUniqueID(), "");
}

// ---- Refusals ----

TEST_F(SessionRemoteTest, ARefusedConnectionDisconnectsAndRaisesTheServersCode) {
  struct TCase {
    Word Code;
    const char* Text;
  } Cases[] = {
      {DIRIDI_REMOTEVERSION, "the client engine version does not match the server"},
      {DIRIDI_REMOTEENCRYPTREQ, "requires an encrypted connection"},
      {DIRIDI_REMOTEMAXCONNECT, "the maximum number of server or user connections"},
      {DIRIDI_REMOTEADDRESSBLOCK, "the client address is blocked"},
  };
  for (const TCase& Case : Cases) {
    // Each case gets a peer of its own but shares the session, so a refused connection must also
    // leave the session fit to connect again.
    TLoopbackPeer Peer([&](TPeerConnection& C) {
      if (C.NextRequest()) C.ReplyError(Case.Code);
      while (C.NextRequest()) {
      }
    });
    Aim(Peer);
    try {
      Session->Remote().Connect();
      ADD_FAILURE() << Case.Code << " was not raised";
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Code);
      // The message must carry both the reason and the server's address, so a user can tell which
      // server refused.
      EXPECT_NE(std::string(E.what()).find(Case.Text), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find("127.0.0.1"), std::string::npos) << E.what();
    }
    EXPECT_FALSE(Session->Connected()) << Case.Code;
  }
}

TEST_F(SessionRemoteTest, NothingListeningIsACannotConnect) {
  Session->SetIsRemote(true);
  // The test counts on nothing listening on port 1 of this machine.
  Session->SetPort(1);
  // The failure of the socket must arrive as an engine error with its own code; EngineErrorOf does
  // not catch other kinds of exception.
  EXPECT_EQ(EngineErrorOf([&] { Session->Remote().Connect(); }), DIRIDI_REMOTECONNECT);
  EXPECT_FALSE(Session->Connected());
}

// ---- Login ----

TEST_F(SessionRemoteTest, LoginSendsTheEncipheredCredentialBlock) {
  TPeerLog<std::pair<std::string, std::string>> Credentials;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptConnect(C) || !C.NextRequest()) return;
    // The peer deciphers the block with the default encryption password, so the login passes only
    // if the client enciphered it with the same one.
    Credentials.Add(testing::ReadCredentials(C.Request(), DIRIDI_DEFAULT_ENCRYPTION_PASSWORD));
    C.Reply();
    while (C.NextRequest()) {
    }
  });
  ConnectAndLogin(Peer);
  EXPECT_TRUE(Session->LoggedIn());
  EXPECT_EQ(Credentials.WaitFor(1).at(0), std::make_pair(std::string("clerk"), std::string("s3cret")));
}

// Stands in for the application's login prompt. The callback is a plain function with a data
// pointer, so Ask is static and finds its object through Data. Each call supplies a new user name,
// guess1 and then guess2, so the peer's log shows which attempt used which answer.
struct TLoginHook {
  int Calls = 0;
  bool Supply = true;
  static bool Ask(void* Data, AnsiString& User, AnsiString& Password) {
    auto* Self = static_cast<TLoginHook*>(Data);
    ++Self->Calls;
    // Returning false declines to supply credentials, and User and Password stay as they were.
    if (!Self->Supply) return false;
    User = "guess" + std::to_string(Self->Calls);
    Password = "wrong";
    return true;
  }
};

// A login gets three attempts. The first uses the session's own name and password, and the hook is
// asked before each of the other two, so 3 refusals go with 2 calls. After the third, the session
// is disconnected and its user name cleared.
TEST_F(SessionRemoteTest, ThreeRefusedLoginsRaiseInvalidLogin) {
  TPeerLog<std::string> Users;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptConnect(C)) return;
    // The peer refuses without end, so the limit on attempts has to come from the client.
    while (C.NextRequest()) {
      Users.Add(testing::ReadCredentials(C.Request(), DIRIDI_DEFAULT_ENCRYPTION_PASSWORD).first);
      C.ReplyError(DIRIDI_REMOTEINVLOGIN);
    }
  });
  TLoginHook Hook;
  Aim(Peer);
  Session->Remote().SetLoginCallback(&Hook, &TLoginHook::Ask);
  Session->Remote().Connect();
  EXPECT_EQ(EngineErrorOf([&] { Session->Remote().Login(); }), DIRIDI_REMOTEINVLOGIN);
  // The first attempt used the session's credentials, the next two the hook's.
  EXPECT_EQ(Users.WaitFor(3), (std::vector<std::string>{"clerk", "guess1", "guess2"}));
  EXPECT_EQ(Hook.Calls, 2);
  EXPECT_FALSE(Session->Connected());
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_EQ(Session->UserName(), "");
}

// Without a hook there is nothing new to try, so the first refusal is final, and it raises the
// same code as three refusals with a hook.
TEST_F(SessionRemoteTest, ARefusalWithNoHookToAskRaisesInvalidLoginAtOnce) {
  TPeerLog<Word> Codes;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptConnect(C)) return;
    while (C.NextRequest()) {
      Codes.Add(C.RequestCode());
      C.ReplyError(DIRIDI_REMOTEINVLOGIN);
    }
  });
  Aim(Peer);
  Session->Remote().Connect();
  EXPECT_EQ(EngineErrorOf([&] { Session->Remote().Login(); }), DIRIDI_REMOTEINVLOGIN);
  EXPECT_EQ(Codes.WaitFor(1), std::vector<Word>{REQUEST_LOGIN});
  EXPECT_FALSE(Session->Connected());
  EXPECT_FALSE(Session->LoggedIn());
}

TEST_F(SessionRemoteTest, NoCredentialsEndInASilentAbortAfterDisconnecting) {
  TPeerLog<Word> Codes;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptConnect(C)) return;
    while (C.NextRequest()) Codes.Add(C.RequestCode());
  });
  Aim(Peer);
  // An empty password counts as having no credentials, even with a user name set.
  Session->SetPassword("");
  Session->Remote().Connect();
  // This is a different exception from the engine errors, so code that reports those does not show
  // a message for it.
  EXPECT_THROW(Session->Remote().Login(), EDIRIDIAbort);
  EXPECT_FALSE(Session->Connected());
  // A hook that declines is the same.
  TLoginHook Hook;
  Hook.Supply = false;
  Session->Remote().SetLoginCallback(&Hook, &TLoginHook::Ask);
  // The abort closed the connection, so the session has to connect again before the second try.
  Session->Remote().Connect();
  EXPECT_THROW(Session->Remote().Login(), EDIRIDIAbort);
  EXPECT_EQ(Hook.Calls, 1);
  // Neither attempt may have reached the server as a login request.
  EXPECT_TRUE(Codes.Items().empty());
}

// The credential block stores each length in one byte, so 255 characters is the most it can hold
// and 256 is the first length that must be refused. The check comes before the request goes out,
// though the connection is already made.
TEST_F(SessionRemoteTest, OverlongCredentialsAreRefusedBeforeAnythingIsSent) {
  TPeerLog<Word> Codes;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptConnect(C)) return;
    while (C.NextRequest()) Codes.Add(C.RequestCode());
  });
  // The first round makes the user name too long, the second the password.
  for (int Which = 0; Which < 2; ++Which) {
    Aim(Peer);
    (Which == 0 ? Session->SetUserName(std::string(256, 'u'))
                : Session->SetPassword(std::string(256, 'p')));
    Session->Remote().Connect();
    EXPECT_EQ(EngineErrorOf([&] { Session->Remote().Login(); }), DIRIDI_REMOTEINVLOGIN);
    EXPECT_FALSE(Session->Connected());
  }
  EXPECT_TRUE(Codes.Items().empty());
}

// Only the invalid-login code leads to another attempt or a silent end; here the server's code
// must come through unchanged, and the connection is closed all the same.
TEST_F(SessionRemoteTest, ALoginRefusedForAnotherReasonRaisesThatCode) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (AcceptConnect(C)) AcceptLogin(C, DIRIDI_REMOTENOLOGIN);
    while (C.NextRequest()) {
    }
  });
  Aim(Peer);
  Session->Remote().Connect();
  EXPECT_EQ(EngineErrorOf([&] { Session->Remote().Login(); }), DIRIDI_REMOTENOLOGIN);
  EXPECT_FALSE(Session->Connected());
}

// ---- Session requests ----

TEST_F(SessionRemoteTest, SessionParametersGoOutOncePerRealChange) {
  TPeerLog<TSeen> Log;
  TLoopbackPeer Peer = RecordingPeer(Log);
  ConnectAndLogin(Peer);
  // If this call did send a request, it would be the first in the log with the old lock wait, and
  // the check of Seen[0] would fail.
  Session->SetLockWait(Session->LockWait());  // no change: nothing sent
  Session->SetLockWait(250);
  Session->SetStrictChangeDetection(true);
  const auto Seen = Log.WaitFor(2);
  ASSERT_EQ(Seen.size(), 2u);
  // Each request carries the whole set of parameters, not just the changed one. The second
  // therefore repeats the lock wait of 250 beside the new flag, which is the second Boolean.
  EXPECT_EQ(Seen[0].Code, REQUEST_SESSIONPARAMS);
  EXPECT_EQ(Seen[0].Values,
            TValueList(TValues().Bool(false).Bool(false).Byte1(15).Word2(250).Byte1(0).Word2(20)));
  EXPECT_EQ(Seen[1].Values,
            TValueList(TValues().Bool(false).Bool(true).Byte1(15).Word2(250).Byte1(0).Word2(20)));
}

TEST_F(SessionRemoteTest, SessionRequestsCarryTheirValues) {
  TPeerLog<TSeen> Log;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptSession(C)) return;
    while (C.NextRequest()) {
      Log.Add({C.RequestCode(), RequestValues(C.Request())});
      // Opening a database is the one request here whose reply has values: the ID to use for it
      // from now on, and whether it is read-only.
      if (C.RequestCode() == REQUEST_OPENDATADIR) {
        auto& Reply = C.BeginReply();
        Reply.PackInteger(40);
        Reply.PackBoolean(true);
        C.SendReply();
      } else {
        C.Reply();
      }
    }
  });
  ConnectAndLogin(Peer);
  Session->Remote().RemoveAllRemoteMemoryTables();
  TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Store", "", true, false, true);
  // Both come from the reply. The call itself did not know the ID, and CloseDatabase below sends
  // it back.
  EXPECT_EQ(Database->RemoteID(), 40);
  EXPECT_TRUE(Database->ReadOnly());
  EXPECT_TRUE(Database->KeepTablesOpen());
  // Open again: the server is asked, the manager is shared.
  EXPECT_EQ(Session->OpenDatabase("STORE", "", false, false, true), Database);
  EXPECT_EQ(Database->UseCount(), 2);
  // The use count goes from 2 to 1 here and to 0 in the next call, and only the last close is
  // sent.
  Session->CloseDatabase(Database, false);  // still in use: nothing sent
  Session->CloseDatabase(Database, false);
  Session->AddPassword("pw1");
  Session->DeletePassword("pw1");
  Session->DeleteAllPasswords();

  const std::vector<TSeen> Seen = Log.WaitFor(7);
  ASSERT_EQ(Seen.size(), 7u);
  // One entry for each request, in the order of the calls above. The first close has no entry, and
  // the Boolean of the two open requests follows the third argument of OpenDatabase.
  const std::vector<std::pair<Word, TValueList>> Expected = {
      {REQUEST_DELALLMEMTABLES, TValues().Str(GetLocalComputerName())},
      {REQUEST_OPENDATADIR, TValues().Str("Store").Bool(true)},
      {REQUEST_OPENDATADIR, TValues().Str("STORE").Bool(false)},
      {REQUEST_CLOSEDATADIR, TValues().Int(40)},
      {REQUEST_ADDPASSWORD, TValues().Str("pw1")},
      {REQUEST_DELPASSWORD, TValues().Str("pw1")},
      {REQUEST_DELALLPASSWORDS, TValues()},
  };
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_EQ(Seen[I].Code, Expected[I].first) << I;
    EXPECT_EQ(Seen[I].Values, Expected[I].second) << I;
  }
  EXPECT_FALSE(Session->HasOpenDirectories());
}

TEST_F(SessionRemoteTest, VersionGatesLeaveOutWhatAnOlderServerDoesNotKnow) {
  TPeerLog<TSeen> Log;
  TPeerIdentity Old;
  // 41600 is version 4.16, which lies below both limits tested here.
  Old.Version = Currency::FromScaled(41600);
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptSession(C, Old)) return;
    while (C.NextRequest()) {
      Log.Add({C.RequestCode(), RequestValues(C.Request())});
      auto& Reply = C.BeginReply();
      Reply.PackInteger(3);
      Reply.PackBoolean(false);
      C.SendReply();
    }
  });
  ConnectAndLogin(Peer);
  // Below 4.20 no request at all; below 4.17 no KeepSharedTablesOpen.
  Session->Remote().RemoveAllRemoteMemoryTables();
  Session->OpenDatabase("Store", "", true, false, true);
  // One request is enough to wait for: had the memory table call sent anything, it would stand
  // first in the log in place of the open request.
  const auto Seen = Log.WaitFor(1);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Code, REQUEST_OPENDATADIR);
  // The name goes alone. The Boolean that a newer server gets after it is left out, though the
  // caller passed true.
  EXPECT_EQ(Seen[0].Values, TValueList(TValues().Str("Store")));
}

TEST_F(SessionRemoteTest, AnErrorReplyIsRaisedWithTheServersContext) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptSession(C)) return;
    while (C.NextRequest()) {
      // The server fills in the database name and a message; the remote name checked below is not
      // among them, so the client has to add it.
      TDIRIDIRemoteErrorContext Context;
      Context.DatabaseName = "Store";
      Context.Message = "no such database";
      C.ReplyError(DIRIDI_REMOTENODB, Context);
    }
  });
  ConnectAndLogin(Peer);
  try {
    Session->OpenDatabase("Store", "", false, false, true);
    ADD_FAILURE() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTENODB);
    EXPECT_EQ(E.ErrorDatabaseName(), "Store");
    EXPECT_EQ(E.ErrorRemoteName(), "127.0.0.1");
  }
  // An error reply to an ordinary request leaves the connection up, unlike a refused connection or
  // login.
  EXPECT_TRUE(Session->Connected());
  // The failed open must not leave an entry for the database in the session.
  EXPECT_FALSE(Session->HasOpenDirectories());
}

TEST_F(SessionRemoteTest, ATablePasswordCallbackAsksTheSessionsHook) {
  TPeerLog<bool> Answers;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptSession(C)) return;
    while (C.NextRequest()) {
      // The server may ask something back in the middle of a request. The client answers within
      // the same exchange, and the final reply comes after that.
      TDIRIDITablePasswordCallback Callback;
      if (!C.Callback(Callback)) return;
      Answers.Add(Callback.Supplied);
      C.Reply();
    }
  });
  ConnectAndLogin(Peer);
  // The hook is a lambda without captures, as a plain function pointer needs, so it counts in a
  // static. The static outlives the test and is set back to zero for a repeated run.
  static int Asked = 0;
  Asked = 0;
  Session->SetPasswordCallback(nullptr, [](void*) {
    ++Asked;
    return true;
  });
  Session->AddPassword("x");
  // The hook's return value travels back to the server as Supplied.
  EXPECT_EQ(Answers.WaitFor(1), std::vector<bool>{true});
  EXPECT_EQ(Asked, 1);
}

// ---- The request entry point ----

TEST_F(SessionRemoteTest, ACallersHandlerGetsTheCallbacksTheSessionDoesNotAnswer) {
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!AcceptSession(C)) return;
    while (C.NextRequest()) {
      TDIRIDIProgressCallback Progress;
      Progress.Percent = 40;
      C.Callback(Progress);
      TDIRIDIDataLostCallback Lost;
      Lost.Context = "row 9";
      // The answer is written into the object that asked, which is why the reply below can be
      // packed from Lost.
      if (!C.Callback(Lost)) return;
      auto& Reply = C.BeginReply();
      Reply.PackBoolean(Lost.Continue);
      Reply.PackBoolean(Lost.StopAsking);
      C.SendReply();
    }
  });
  ConnectAndLogin(Peer);
  std::vector<Word> Types;
  TDIRIDIRemoteRequest Request(*Session);
  Request.Begin(REQUEST_REFRESH).PackInteger(1);
  // Exchange calls the handler with the type of each callback that comes in and returns when the
  // final reply is there.
  Request.Exchange([&](Word Type) {
    Types.push_back(Type);
    TDIRIDIRemoteSession& Remote = Request.Remote();
    if (Type == ctDataLost) {
      TDIRIDIDataLostCallback Lost;
      // The callback's own values lie in the reply buffer and are read before the answer is
      // packed. The server's version is passed along with them.
      UnpackCallback(Remote.Reply(), Lost, Session->RemoteEngineVersion());
      EXPECT_EQ(Lost.Context, "row 9");
      // Only Continue is changed; StopAsking goes back as it came, so the reply below is expected
      // to hold true and then false.
      Lost.Continue = true;
      PackCallbackAnswer(Remote.Channel().Answer(), Lost);
      Remote.Channel().SendAnswer();
    }
    return true;
  });
  EXPECT_EQ(Types, (std::vector<Word>{ctProgress, ctDataLost}));
  // The two values are read in the order in which the peer packed them.
  EXPECT_TRUE(Request.Reply().UnpackBoolean());
  EXPECT_FALSE(Request.Reply().UnpackBoolean());
}

// ---- Logout ----

TEST_F(SessionRemoteTest, LogoutSends30AndAwaitsNothing) {
  TPeerLog<TSeen> Log;
  TLoopbackPeer Peer = RecordingPeer(Log);
  ConnectAndLogin(Peer);
  // RecordingPeer does not answer this request, so a client that waited for a reply would hang
  // here.
  Session->Remote().Logout();
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_FALSE(Session->Connected());
  const auto Seen = Log.WaitFor(1);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Code, REQUEST_LOGOUT);
  EXPECT_TRUE(Seen[0].Values.empty());
  // Not logged in: nothing happens.
  Session->Remote().Logout();
}

// ---- Traces ----

struct TTraceLog {
  // Keeps a copy of each record, so the test can look at them after the callback has returned.
  std::vector<TDIRIDITraceRecord> Records;
  static void Add(void* Data, const TDIRIDITraceRecord& Record) {
    static_cast<TTraceLog*>(Data)->Records.push_back(Record);
  }
};

TEST_F(SessionRemoteTest, TracingDescribesConnectionRequestsAndReplies) {
  TPeerLog<TSeen> Log;
  TLoopbackPeer Peer = RecordingPeer(Log);
  TTraceLog Trace;
  // The callback and the tracing flag are set before connecting; set later, they would miss the
  // connect event and the first request.
  Session->Remote().SetTraceCallback(&Trace, &TTraceLog::Add);
  Session->SetTracing(true);
  ConnectAndLogin(Peer);
  Session->Remote().Disconnect();
  std::vector<std::pair<TTraceEventType, Word>> Events;
  for (const auto& R : Trace.Records) {
    // A request is identified by its request ID and a reply by its result ID, so the two share one
    // column. A result of 0 means success.
    Events.emplace_back(R.EventType, R.EventType == teReply ? R.RemoteReplyResultID : R.RemoteRequestID);
  }
  EXPECT_EQ(Events, (std::vector<std::pair<TTraceEventType, Word>>{{teConnect, 0},
                                                                   {teRequest, REQUEST_CONNECTPARAMS},
                                                                   {teReply, 0},
                                                                   {teRequest, REQUEST_LOGIN},
                                                                   {teReply, 0},
                                                                   {teDisconnect, 0}}));
  // Index 3 is the login request, after the connect event and the first request with its reply.
  const TDIRIDITraceRecord& Login = Trace.Records[3];
  EXPECT_EQ(Login.RemoteRequestName, "REQUEST_LOGIN");
  EXPECT_EQ(Login.RemoteUser, "clerk");
  EXPECT_EQ(Login.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(Login.RemotePort, Peer.Port());
  // 27 + the block size (4 + 4) + the block (4 + 16), padded to 56.
  EXPECT_EQ(Login.RemoteRequestSize, 56);
  // A reply without values is the 27 header bytes alone, with no padding.
  EXPECT_EQ(Trace.Records[4].RemoteReplySize, 27);
  EXPECT_EQ(Trace.Records[4].RemoteRequestName, "");
}

// Fixes the place of each field in the packed record. A text takes 256 bytes, one for the length
// and 255 for characters, so the host at 15 is followed by the address at 15 + 256 = 271, and that
// by the port at 527. Moving a field would make records packed earlier unreadable.
TEST(TraceRecordTest, GoldenBytes) {
  TDIRIDITraceRecord Record;
  Record.DateTime = 2.5;
  Record.EventType = teRequest;
  Record.ElapsedTime = 0x01020304;
  Record.RemoteEncryption = true;
  Record.RemoteCompression = 6;
  Record.RemoteHost = "db";
  Record.RemoteAddress = "10.0.0.1";
  Record.RemotePort = 12005;
  Record.RemoteService = "svc";
  Record.RemoteUser = "clerk";
  Record.RemoteRequestID = 60;
  Record.RemoteRequestName = "REQUEST_OPENDATADIR";
  Record.RemoteRequestSize = 64;
  Record.RemoteReplyResultID = 0x0102;
  Record.RemoteReplyResultName = "X";
  Record.RemoteReplySize = -1;
  // The buffer starts with a value other than zero, so a byte that PackTraceRecord leaves
  // unwritten is noticed.
  std::vector<Byte> Bytes(TraceRecordSize, 0xEE);
  PackTraceRecord(Record, Bytes.data());
  EXPECT_EQ(GetDoubleLE(Bytes.data()), 2.5);
  EXPECT_EQ(Bytes[8], 3);
  // The elapsed time with its low byte first, then the encryption flag and the compression level,
  // one byte each.
  EXPECT_EQ(testing::Slice(Bytes.data(), 9, 15), testing::Bytes({4, 3, 2, 1, 1, 6}));
  EXPECT_EQ(testing::Slice(Bytes.data(), 15, 19), testing::Bytes({2, 'd', 'b', 0}));
  EXPECT_EQ(Bytes[270], 0);  // the host's area ends with zeros
  EXPECT_EQ(Bytes[271], 8);
  EXPECT_EQ(GetInt32LE(Bytes.data() + 527), 12005);
  // The port takes four bytes, 527 to 530. The service starts at 531, and the user 256 bytes
  // later, at 787.
  EXPECT_EQ(testing::Slice(Bytes.data(), 531, 535), testing::Bytes({3, 's', 'v', 'c'}));
  EXPECT_EQ(testing::Slice(Bytes.data(), 787, 793), testing::Bytes({5, 'c', 'l', 'e', 'r', 'k'}));
  EXPECT_EQ(GetUInt16LE(Bytes.data() + 1043), 60);
  // The length of "REQUEST_OPENDATADIR". Its area ends at 1045 + 256 = 1301, where the request
  // size begins.
  EXPECT_EQ(Bytes[1045], 19);
  EXPECT_EQ(GetInt32LE(Bytes.data() + 1301), 64);
  EXPECT_EQ(GetUInt16LE(Bytes.data() + 1305), 0x0102);
  EXPECT_EQ(testing::Slice(Bytes.data(), 1307, 1309), testing::Bytes({1, 'X'}));
  // A size of -1 is stored as four 0xFF bytes, the last in this layout, and must come back as -1
  // and not as a large number.
  EXPECT_EQ(testing::Slice(Bytes.data(), 1563, 1567), testing::Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  TDIRIDITraceRecord Back;
  UnpackTraceRecord(Bytes.data(), Back);
  // The comparison covers the whole record, including fields with no byte check above.
  EXPECT_EQ(Back, Record);
  // Texts are cut at 255 characters.
  Record.RemoteHost = std::string(300, 'h');
  PackTraceRecord(Record, Bytes.data());
  // 300 characters do not fit a one-byte length. The text is cut to 255, which fills its area
  // exactly.
  EXPECT_EQ(Bytes[15], 255);
  // The address behind it still has its own length, so the long host did not run into the next
  // field.
  EXPECT_EQ(Bytes[271], 8);
}

}  // namespace
}  // namespace diridi
