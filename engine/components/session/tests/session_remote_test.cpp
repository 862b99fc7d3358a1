// The session and database components against the scripted peer on
// loopback: login, session parameters, remote procedures, administration
// and the main program's remote session.
#include <gtest/gtest.h>

#include <future>

#include "engine/components/params/param_records.h"
#include "engine/components/session/database.h"
#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/tests/session_test_support.h"
#include "platform/dataset/dialog_hooks.h"

namespace diridi {
namespace {

using testing::AcceptConnect;
using testing::ComponentsTest;
using testing::ErrorOf;
using testing::kLoopbackAddress;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerLog;
using testing::TScriptedPeer;
using testing::TSeenRequest;
using testing::TValues;

class RemoteComponentsTest : public ComponentsTest {
 protected:
  // A remote session aimed at Port with credentials, pinging off.
  TDIRIDISession* MakeSession(Integer Port, const WideString& Name = u"RemoteSession") {
    // The session is only set up here; nothing connects until Open(), so a test can still change
    // parameters or install handlers first. Databases find it through the same name in their
    // SetSessionName.
    auto* S = new TDIRIDISession(nullptr);
    S->SetSessionName(Name);
    S->SetSessionType(stRemote);
    S->SetRemoteAddress(Wide(kLoopbackAddress));
    S->SetRemotePort(Port);
    S->SetRemoteUser(u"clerk");
    S->SetRemotePassword(u"s3cret");
    // A ping would be one more request at the peer and could turn up in the request lists that the
    // tests compare whole.
    S->SetRemotePing(false);
    return S;
  }

  // Reduces the logged requests to their codes in order of arrival, so that one comparison covers
  // which requests were sent, how often and in what sequence.
  static std::vector<Word> Codes(const std::vector<TSeenRequest>& Seen) {
    std::vector<Word> Result;
    for (const TSeenRequest& R : Seen) Result.push_back(R.Code);
    return Result;
  }
};

// Refuses every login with 11287 and counts the attempts.
class TRefusingPeer {
 public:
  // The handler captures this and writes to Codes. After a refusal the loop goes on to the next
  // request, so a client may try further logins on the same connection. Any other request is
  // recorded but gets no reply, which makes this peer fit only for tests that never get past the
  // login.
  TRefusingPeer()
      : FPeer([this](TPeerConnection& C) {
          if (!AcceptConnect(C)) return;
          while (C.NextRequest()) {
            Codes.Add(C.RequestCode());
            if (C.RequestCode() == REQUEST_LOGIN) C.ReplyError(DIRIDI_REMOTEINVLOGIN);
          }
        }) {}
  Integer Port() { return FPeer.Port(); }
  // Declared before FPeer on purpose: members are built in this order and destroyed in reverse, so
  // the log exists before the peer can serve a connection and until the peer is gone.
  TPeerLog<Word> Codes;

 private:
  TLoopbackPeer FPeer;
};

// With no handler and no dialog nobody can give other credentials: the
// refusal itself is the error, with its code and text.
TEST_F(RemoteComponentsTest, ARefusedLoginWithoutHandlerRaisesInvalidLogin) {
  TRefusingPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  try {
    S->Open();
    FAIL() << "the login was accepted";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTEINVLOGIN);
    EXPECT_NE(std::string(E.what()).find("the login information provided is invalid"), std::string::npos)
        << E.what();
  }
  EXPECT_FALSE(S->Active());
  // A failed login leaves no session manager behind, so the session is as closed as it was before
  // Open().
  EXPECT_EQ(S->SessionManager(), nullptr);
  // One login and nothing after it: without a handler the refused credentials are not tried again.
  EXPECT_EQ(Peer.Codes.WaitFor(1), std::vector<Word>{REQUEST_LOGIN});
}

// A handler that declines still ends in the silent abort.
TEST_F(RemoteComponentsTest, ARefusedLoginWhoseHandlerDeclinesEndsInASilentAbort) {
  TRefusingPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  int Asked = 0;
  S->OnRemoteLogin = [&](TDIRIDISession*, WideString&, WideString&, bool& Continue) {
    ++Asked;
    Continue = false;
  };
  // Declining raises the abort exception instead of the engine error of the test above, so callers
  // can tell a user who gave up from a login that failed.
  EXPECT_THROW(S->Open(), EDIRIDIAbort);
  EXPECT_EQ(Asked, 1);
  EXPECT_FALSE(S->Active());
  // The handler's refusal is final; no second login goes out.
  EXPECT_EQ(Peer.Codes.WaitFor(1), std::vector<Word>{REQUEST_LOGIN});
}

TEST_F(RemoteComponentsTest, AHandlerThatKeepsTryingMeetsTheThirdRefusal) {
  TRefusingPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  std::vector<std::pair<WideString, WideString>> Asked;
  // User and Password are references: what the handler leaves in them is used for the next login.
  // Continue comes in as true, so a handler that does not touch it goes on trying.
  S->OnRemoteLogin = [&](TDIRIDISession*, WideString& User, WideString& Password, bool& Continue) {
    EXPECT_TRUE(Continue);
    Asked.emplace_back(User, Password);
    User = u"manager";
    Password = u"other";
  };
  try {
    S->Open();
    FAIL() << "the login was accepted";
  } catch (const EDIRIDIEngineError& E) {
    // The sequence is login, refusal, question, login, refusal, question, login, refusal. The
    // third refusal asks nobody and is raised as the error, so three logins go with two questions.
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTEINVLOGIN);
  }
  EXPECT_FALSE(S->Active());
  // Asked after each of the first two refusals, with the names cleared.
  ASSERT_EQ(Asked.size(), 2u);
  EXPECT_EQ(Asked[0].first, u"");
  EXPECT_EQ(Peer.Codes.WaitFor(3), (std::vector<Word>{REQUEST_LOGIN, REQUEST_LOGIN, REQUEST_LOGIN}));
}

TEST_F(RemoteComponentsTest, TheLoginDialogAnswersWhenNoHandlerIsSet) {
  TRefusingPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  int Shown = 0;
  // The first showing returns true, which leads to another login; the second returns false, which
  // ends in the abort. That makes two logins: the first attempt and the one after the first
  // dialog.
  InstallRemoteLoginDialog([&](TComponent*, WideString&, WideString&) {
    ++Shown;
    return Shown < 2;
  });
  EXPECT_THROW(S->Open(), EDIRIDIAbort);
  // The hook is global and its lambda refers to the local Shown, so it must be taken out before
  // this test returns or a later login would call into a dead stack frame.
  InstallRemoteLoginDialog({});
  EXPECT_EQ(Shown, 2);
  EXPECT_EQ(Peer.Codes.WaitFor(2).size(), 2u);
}

TEST_F(RemoteComponentsTest, NoServerMeansTheConnectionError) {
  // The peer lives only in the inner block. It supplies a port number that was just in use, and
  // after the block nothing of this test listens there.
  Integer Port = 0;
  {
    TScriptedPeer Gone;
    Port = Gone.Port();
  }
  TDIRIDISession* S = MakeSession(Port);
  try {
    S->Open();
    FAIL();
  } catch (const EDIRIDIError& Error) {
    // The engine error is the platform's database error.
    const auto* E = dynamic_cast<const EDIRIDIEngineError*>(&Error);
    // The cast gives null if some other platform error was raised, and the lines below would then
    // follow a null pointer.
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(E->ErrorCode(), 11280);
    EXPECT_EQ(E->ErrorRemoteName(), "127.0.0.1");
    const std::string Message = E->what();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the text.
    EXPECT_EQ(Message.rfind("DIRIDI Engine Error # 11280 ", 0), 0u) << Message;
    EXPECT_NE(Message.find("127.0.0.1"), std::string::npos) << Message;
  }
  EXPECT_FALSE(S->Active());
}

TEST_F(RemoteComponentsTest, SessionParametersAreSentOnOpeningAndOncePerChange) {
  TScriptedPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  // Set while the session is closed, so no request is sent for it; the value travels with the
  // parameters sent on opening.
  S->SetLockRetryCount(9);
  S->Open();
  EXPECT_TRUE(S->Active());
  EXPECT_EQ(S->CurrentRemoteUser(), u"clerk");
  EXPECT_EQ(S->CurrentRemoteID(), 7);
  std::vector<TSeenRequest> Seen = Peer.Log.WaitFor(1);
  // The scripted peer's log does not show the login, unlike that of TRefusingPeer, so the session
  // parameters are its first entry.
  ASSERT_EQ(Codes(Seen), std::vector<Word>{REQUEST_SESSIONPARAMS});
  // ForceBufferFlush, StrictChangeDetection, LockRetries...
  EXPECT_EQ(Seen[0].Values[2], std::vector<Byte>{9});

  S->SetLockRetryCount(9);  // unchanged: nothing sent
  S->SetLockWaitTime(250);
  S->SetStrictChangeDetection(true);
  S->SetRemoteCompression(5);  // not a session parameter
  S->SetProgressSteps(50);
  S->Close();
  // Five requests are expected: the parameters on opening, one for each of the wait time, strict
  // change detection and progress steps, and the logout. The unchanged retry count and the
  // compression add none.
  Seen = Peer.Log.WaitFor(5);
  EXPECT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_SESSIONPARAMS, REQUEST_SESSIONPARAMS,
                                            REQUEST_SESSIONPARAMS, REQUEST_SESSIONPARAMS,
                                            REQUEST_LOGOUT}));
}

// A collection of every parameter type a procedure can take.
void FillEveryType(TDIRIDIParams& P) {
  // The trailing blank is there on purpose: an ftString loses it on the way, while the ftFixedChar
  // below keeps its two.
  P.CreateParam(ftString, u"Str")->SetAsString(u"caf\u00e9 ");
  P.CreateParam(ftFixedChar, u"Fixed")->SetValue(Variant("ab  "));
  P.CreateParam(ftSmallint, u"Small")->SetAsSmallInt(-5);
  P.CreateParam(ftInteger, u"Int")->SetAsInteger(123456);
  // The largest value of a Word; read as a signed 16-bit number it would come back as -1.
  P.CreateParam(ftWord, u"W")->SetAsWord(65535);
  P.CreateParam(ftBoolean, u"B")->SetAsBoolean(true);
  P.CreateParam(ftFloat, u"F")->SetAsFloat(2.5);
  P.CreateParam(ftCurrency, u"Money")->SetAsCurrency(Currency::FromScaled(123456));
  P.CreateParam(ftBCD, u"Bcd")->SetAsBCD(Currency::FromScaled(-98765));
  P.CreateParam(ftDate, u"D")->SetAsDate(45000);
  P.CreateParam(ftTime, u"T")->SetAsTime(0.5);
  P.CreateParam(ftDateTime, u"DT")->SetAsDateTime(45000.25);
  P.CreateParam(ftBytes, u"Bytes")->SetValue(Variant::FromBytes({1, 2, 3}));
  // 2 to the power of 40 does not fit into 32 bits, so a value cut to an Integer on the way would
  // show.
  P.CreateParam(ftLargeint, u"Big")->SetAsLargeInt(LargeInt{1} << 40);
  P.CreateParam(ftMemo, u"Memo")->SetAsMemo(u"long text");
  // The length is given explicitly because the data begins with a zero byte; taken as a C string
  // it would be empty.
  P.CreateParam(ftBlob, u"Blob")->SetAsBlob(std::string("\0\1\2", 3));
  P.CreateParam(ftGraphic, u"Pic")->SetValue(Variant("GIF"));
  // Gets no value and therefore stays null, so the round trip covers null as well.
  P.CreateParam(ftString, u"Null");
}

TEST_F(RemoteComponentsTest, CallRemoteProcedureRoundTripsEveryTypeInTheServersOrder) {
  // Carries what the peer received over to the test, which runs alongside it. Declared before
  // Peer, whose handler refers to it, so that it is destroyed after the peer.
  std::promise<std::pair<AnsiString, TDIRIDIProcedureParams>> Received;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!testing::AcceptSession(C)) return;
    while (C.NextRequest()) {
      if (C.RequestCode() == REQUEST_PROCEDURE) {
        // The name has to be unpacked before the parameters, since the message is read from front
        // to back.
        const AnsiString Name = C.Request().UnpackString();
        TDIRIDIProcedureParams In;
        UnpackParameters(C.Request(), In);
        // The server's procedure leaves the parameters in reverse order.
        TDIRIDIParams Back;
        TDIRIDIParams Got;
        ReadParamRecords(In, Got);
        // Reversing the order lets the test tell a collection rebuilt from the reply from one that
        // merely kept what was sent. Assign copies each parameter, its type included, into the new
        // collection.
        for (Integer I = Got.Count() - 1; I >= 0; --I) Back.AddParam()->Assign(*Got.Items(I));
        TDIRIDIProcedureParams Out;
        BuildParamRecords(Back, MaxProcedureParams, Out);
        auto& Reply = C.BeginReply();
        PackParameters(Reply, Out);
        C.SendReply();
        // In is moved away, so this must come after its last use above. It also comes after the
        // reply has been sent, so the call itself never waits for the test to fetch the result.
        Received.set_value({Name, std::move(In)});
      } else if (C.RequestCode() != REQUEST_LOGOUT) {
        // Every other request gets a plain reply so that the client can go on; a logout is left
        // unanswered.
        C.Reply();
      }
    }
  });
  TDIRIDISession* S = MakeSession(Peer.Port());
  S->Open();
  FillEveryType(S->RemoteParams());
  S->CallRemoteProcedure(u"Echo");
  // Waits until the peer has handed over the name and the parameters as they arrived.
  auto [Name, In] = Received.get_future().get();
  EXPECT_EQ(Name, "Echo");
  // All 18 parameters arrive, the null one included, in the order in which they were created.
  ASSERT_EQ(In.Count(), 18);
  EXPECT_EQ(In.Definitions[0].FieldName, "Str");

  // A reference to the session's own collection, which the reply has refilled. Of the 18 sent,
  // "Null" was at index 17 and is now at 0, and "Str" went from 0 to 17.
  TDIRIDIParams& R = S->RemoteParams();
  ASSERT_EQ(R.Count(), 18);
  EXPECT_EQ(R.Items(0)->Name(), u"Null");
  EXPECT_TRUE(R.Items(0)->IsNull());
  EXPECT_EQ(R.Items(17)->Name(), u"Str");
  EXPECT_EQ(R.ParamByName(u"Str")->AsString(), u"caf\u00e9");  // trailing blank trimmed
  EXPECT_EQ(R.ParamByName(u"Fixed")->AsString(), u"ab  ");     // fixed-length kept
  EXPECT_EQ(R.ParamByName(u"Fixed")->DataType(), ftFixedChar);
  EXPECT_EQ(R.ParamByName(u"Small")->AsInteger(), -5);
  EXPECT_EQ(R.ParamByName(u"Small")->DataType(), ftSmallint);
  EXPECT_EQ(R.ParamByName(u"Int")->AsInteger(), 123456);
  EXPECT_EQ(R.ParamByName(u"W")->AsInteger(), 65535);
  EXPECT_EQ(R.ParamByName(u"W")->DataType(), ftWord);
  EXPECT_TRUE(R.ParamByName(u"B")->AsBoolean());
  EXPECT_DOUBLE_EQ(R.ParamByName(u"F")->AsFloat(), 2.5);
  EXPECT_EQ(R.ParamByName(u"Money")->AsCurrency(), Currency::FromScaled(123456));
  EXPECT_EQ(R.ParamByName(u"Money")->DataType(), ftCurrency);
  // The variant itself must still hold a currency; a value turned into a float could pass the
  // comparison above and lose this type.
  EXPECT_EQ(R.ParamByName(u"Money")->Value().VarType(), varCurrency);
  EXPECT_EQ(R.ParamByName(u"Bcd")->AsBCD(), Currency::FromScaled(-98765));
  EXPECT_DOUBLE_EQ(R.ParamByName(u"D")->AsDate(), 45000);
  EXPECT_EQ(R.ParamByName(u"D")->DataType(), ftDate);
  EXPECT_DOUBLE_EQ(R.ParamByName(u"T")->AsTime(), 0.5);
  EXPECT_DOUBLE_EQ(R.ParamByName(u"DT")->AsDateTime(), 45000.25);
  EXPECT_EQ(R.ParamByName(u"Bytes")->Value().AsBytes(), (std::vector<Byte>{1, 2, 3}));
  EXPECT_EQ(R.ParamByName(u"Big")->AsLargeInt(), LargeInt{1} << 40);
  EXPECT_EQ(R.ParamByName(u"Memo")->AsString(), u"long text");
  EXPECT_EQ(R.ParamByName(u"Memo")->DataType(), ftMemo);
  EXPECT_EQ(R.ParamByName(u"Blob")->AsBlob(), std::string("\0\1\2", 3));
  EXPECT_EQ(R.ParamByName(u"Pic")->DataType(), ftGraphic);

  // What came back goes out again with the next call unless cleared.
  R.Clear();
  // A promise can be fulfilled only once, so the peer's second set_value would throw without a new
  // one. It has to be replaced before the call, while the peer has no request to handle.
  Received = {};
  S->CallRemoteProcedure(u"Empty");
  EXPECT_EQ(Received.get_future().get().second.Count(), 0);
  EXPECT_EQ(R.Count(), 0);
}

TEST_F(RemoteComponentsTest, TooManyParametersAreRefusedBeforeAnythingIsSent) {
  TScriptedPeer Peer;
  TDIRIDISession* S = MakeSession(Peer.Port());
  S->Open();
  // One more than the 1024 allowed, so the limit itself is what gets tested.
  for (Integer I = 0; I < 1025; ++I) {
    S->RemoteParams().CreateParam(ftInteger, Wide("P" + std::to_string(I)))->SetAsInteger(I);
  }
  EXPECT_EQ(ErrorOf([&] { S->CallRemoteProcedure(u"Big"); }),
            "Too many parameters (1025); at most 1024 are allowed");
  // Too large for one record buffer: refused as well.
  S->RemoteParams().Clear();
  // 200 parameters are well within the permitted number, but 200 times 500 gives 100,000
  // characters, so it is the size and not the count that is refused.
  for (Integer I = 0; I < 200; ++I) {
    S->RemoteParams().CreateParam(ftString, Wide("S" + std::to_string(I)))->SetAsString(
        WideString(500, u'x'));
  }
  EXPECT_EQ(ErrorOf([&] { S->CallRemoteProcedure(u"Big"); }),
            "Parameter values are too large for one statement");
  // Both refusals left the session usable, so it still closes with an ordinary logout.
  S->Close();
  // Only the session parameters and the logout reached the peer.
  EXPECT_EQ(Codes(Peer.Log.WaitFor(2)), (std::vector<Word>{REQUEST_SESSIONPARAMS, REQUEST_LOGOUT}));
}

TEST_F(RemoteComponentsTest, AdministrationSendsItsCodeAndItemsAndReadsTheReply) {
  TScriptedPeer Peer;
  // Each entry of Replies writes the answer to one request code. The values must be packed in the
  // order in which the client unpacks them.
  Peer.Replies[REQUEST_GETUSERNAMES] = [](TDIRIDIOutgoingMessage& M) {
    PackNameList(M, {"admin", "clerk"});
  };
  // 0x405 stands for read, update and restore, the 0x409 sent further down for read, delete and
  // restore. The two share 0x401 for read and restore and differ in 4 for update and 8 for delete.
  Peer.Replies[REQUEST_GETDBUSER] = [](TDIRIDIOutgoingMessage& M) { M.PackInteger(0x405); };
  Peer.Replies[REQUEST_GETEVENT] = [](TDIRIDIOutgoingMessage& M) {
    M.PackString("nightly");
    M.PackByte(rtMonthly);
    // Four consecutive values fill start date, end date, start time and end time, in this order.
    for (int I = 0; I < 4; ++I) M.PackDateTime(45000 + I);
    M.PackWord(15);
    // Only the first of the seven flags is set. It must come back as GotDays[1], since the days
    // are indexed from 1.
    for (int I = 0; I < 7; ++I) M.PackBoolean(I == 0);
    M.PackByte(32);  // the first given weekday of the month
    M.PackByte(7);   // Saturday
    // Only the last of the twelve flags is set and comes back as GotMonths[11]: unlike the days,
    // the months are indexed from 0.
    for (int I = 0; I < 12; ++I) M.PackBoolean(I == 11);
    M.PackDateTime(44999.5);
  };
  Peer.Replies[REQUEST_GETCONFIG] = [](TDIRIDIOutgoingMessage& M) {
    M.PackBoolean(true);
    // The five words are, in order, the maximum connections, the timeout, the interval, the expiry
    // and the maximum of dead sessions; the first and the last are checked below.
    for (Word W : {Word{10}, Word{60}, Word{30}, Word{300}, Word{50}}) M.PackWord(W);
    M.PackString("c:\\temp");
    PackNameList(M, {"127.0.0.*"});
    PackNameList(M, {});
  };
  TDIRIDISession* S = MakeSession(Peer.Port());
  S->Open();

  TStringList Users;
  S->GetRemoteUserNames(Users);
  EXPECT_EQ(testing::Items(Users), (std::vector<WideString>{u"admin", u"clerk"}));
  // Sent as a request of its own with the rights packed into one integer, which is checked against
  // 0x409 at the end.
  S->AddRemoteDatabaseUser(u"POS Data", u"clerk", TDatabaseRights{drRead, drDelete, drRestore});
  TDatabaseRights Rights;
  S->GetRemoteDatabaseUser(u"POS Data", u"clerk", Rights);
  EXPECT_EQ(Rights, (TDatabaseRights{drRead, drUpdate, drRestore}));
  S->AddRemoteProcedureUser(u"GetDateTime", u"clerk", TProcedureRights{prExecute});

  TEventDays Days;
  // With days counted from 1 this is the second of the seven flags sent, while Months[0] below is
  // the first of twelve.
  Days[2] = true;
  TEventMonths Months{};
  Months[0] = true;
  S->AddRemoteEvent(u"purge", u"weekly purge", rtWeekly, 45000, 45100, 0.25, 0.5, 60, Days,
                    mdLastDayOfWeek, wdSaturday, Months);

  WideString Description;
  TEventRunType RunType{};
  TDateTime Start = 0, End = 0, StartTime = 0, EndTime = 0, LastRun = 0;
  Word Interval = 0;
  TEventDays GotDays;
  TEventDayOfMonth DayOfMonth{};
  TEventDayOfWeek DayOfWeek{};
  TEventMonths GotMonths{};
  S->GetRemoteEvent(u"nightly", Description, RunType, Start, End, StartTime, EndTime, Interval,
                    GotDays, DayOfMonth, DayOfWeek, GotMonths, LastRun);
  EXPECT_EQ(Description, u"nightly");
  EXPECT_EQ(RunType, rtMonthly);
  EXPECT_EQ(Interval, 15);
  EXPECT_TRUE(GotDays[1]);
  EXPECT_FALSE(GotDays[2]);
  EXPECT_EQ(DayOfMonth, mdFirstDayOfWeek);
  EXPECT_EQ(DayOfWeek, wdSaturday);
  EXPECT_TRUE(GotMonths[11]);
  EXPECT_DOUBLE_EQ(LastRun, 44999.5);

  bool Deny = false;
  Word MaxConnections = 0, Timeout = 0, Interval2 = 0, Expires = 0, MaxDead = 0;
  WideString Temp;
  TStringList Allowed, Blocked;
  // An entry left from before: the empty list in the reply has to replace it, so a count of 0
  // below shows that the list was cleared and not just added to.
  Blocked.Add(u"stale");
  S->GetRemoteConfig(Deny, MaxConnections, Timeout, Interval2, Expires, MaxDead, Temp, Allowed, Blocked);
  EXPECT_TRUE(Deny);
  EXPECT_EQ(MaxConnections, 10);
  EXPECT_EQ(MaxDead, 50);
  EXPECT_EQ(Temp, u"c:\\temp");
  EXPECT_EQ(testing::Items(Allowed), std::vector<WideString>{u"127.0.0.*"});
  EXPECT_EQ(Blocked.Count(), 0);
  S->Close();

  // Waits for nine requests: the parameters on opening, seven administration calls and the logout.
  const std::vector<TSeenRequest> Seen = Peer.Log.WaitFor(9);
  ASSERT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_SESSIONPARAMS, REQUEST_GETUSERNAMES,
                                            REQUEST_ADDDBUSER, REQUEST_GETDBUSER,
                                            REQUEST_ADDPROCUSER, REQUEST_ADDEVENT,
                                            REQUEST_GETEVENT, REQUEST_GETCONFIG, REQUEST_LOGOUT}));
  // Rights bit for bit.
  EXPECT_EQ(Seen[2].Values, TValues().Str("POS Data").Str("clerk").Int(0x409).Get());
  // prExecute is the only right given and is sent as 1.
  EXPECT_EQ(Seen[4].Values, TValues().Str("GetDateTime").Str("clerk").Int(1).Get());
  // The schedule: day of month and of week one higher than their ordinals.
  const TValues Event = TValues()
                            .Str("purge")
                            .Str("weekly purge")
                            .Byte1(rtWeekly)
                            .Double(45000)
                            .Double(45100)
                            .Double(0.25)
                            .Double(0.5)
                            .Word2(60)
                            .Bool(false).Bool(true).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)
                            .Byte1(36)
                            .Byte1(7)
                            .Bool(true).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)
                            .Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false);
  // The 36 and the 7 in the expected values are mdLastDayOfWeek and wdSaturday, each sent one
  // above its ordinal. The reply works the same way: its 32 was read as mdFirstDayOfWeek and its 7
  // as wdSaturday.
  EXPECT_EQ(Seen[5].Values, Event.Get());
}

// The main program's start: the remote session with its two databases,
// then the server's time from its remote procedure.
TEST_F(RemoteComponentsTest, TheMainProgramsRemoteSessionOpensAndReadsTheServersTime) {
  // Whole days plus the time of day as a fraction: 13:14:15 is 47,655 seconds, and divided by
  // 86,400 that is about 0.5516.
  const TDateTime ServerTime = 45000.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0;
  TScriptedPeer Peer(testing::TPeerIdentity{}, [&](TPeerConnection& C, Word Code) {
    // Returning false hands the request back to the peer, which answers it from Replies or in its
    // standard way; true says that the reply has already been sent here.
    if (Code != REQUEST_PROCEDURE) return false;
    TDIRIDIParams Result;
    Result.CreateParam(ftDateTime, u"Result")->SetAsDateTime(ServerTime);
    TDIRIDIProcedureParams Out;
    BuildParamRecords(Result, MaxProcedureParams, Out);
    PackParameters(C.BeginReply(), Out);
    C.SendReply();
    return true;
  });
  Integer NextID = 40;
  Peer.Replies[REQUEST_OPENDATADIR] = [&](TDIRIDIOutgoingMessage& M) {
    // Incremented before it is packed, so the first database opened gets 41 and the second 42.
    // Different numbers show that each handle keeps its own.
    M.PackInteger(++NextID);
    M.PackBoolean(false);
  };

  // Owns the session and both databases and frees them. It is declared after Peer, so on leaving
  // the test they go while the peer is still there.
  TComponent Module(nullptr);
  auto* Remote = new TDIRIDISession(&Module);
  Remote->SetSessionName(u"RemoteSession");
  Remote->SetSessionType(stRemote);
  Remote->SetRemoteAddress(Wide(kLoopbackAddress));
  Remote->SetRemotePort(Peer.Port());
  Remote->SetRemoteUser(u"clerk");
  Remote->SetRemotePassword(u"s3cret");
  auto* App = new TDIRIDIDatabase(&Module);
  App->SetSessionName(u"RemoteSession");
  App->SetDatabaseName(u"AppDatabase");
  App->SetRemoteDatabase(u"POS Data");
  auto* System = new TDIRIDIDatabase(&Module);
  System->SetSessionName(u"RemoteSession");
  System->SetDatabaseName(u"SystemDatabase");
  // The outer backslashes are dropped, and the open request must name the database as plain
  // "System".
  System->SetRemoteDatabase(u"\\System\\");

  // The session was never opened explicitly: the first database opens it, and the second uses the
  // open one. That is why the log shows the session parameters just once, ahead of both opens.
  App->Open();
  System->Open();
  EXPECT_TRUE(Remote->Active());
  EXPECT_EQ(App->Handle()->RemoteID(), 41);
  EXPECT_EQ(System->Handle()->RemoteID(), 42);
  Remote->CallRemoteProcedure(u"GetDateTime");
  // The procedure was called without parameters; "Result" exists in the session's collection only
  // because the reply put it there.
  EXPECT_DOUBLE_EQ(Remote->RemoteParamByName(u"Result")->AsDateTime(), ServerTime);
  // Closing the session closes its databases first, so both close requests come before the logout.
  Remote->Close();
  EXPECT_FALSE(App->Connected());

  const std::vector<TSeenRequest> Seen = Peer.Log.WaitFor(7);
  EXPECT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR,
                                            REQUEST_OPENDATADIR, REQUEST_PROCEDURE,
                                            REQUEST_CLOSEDATADIR, REQUEST_CLOSEDATADIR,
                                            REQUEST_LOGOUT}));
  // Just the first value of each request is compared, the name; values that follow it are not
  // looked at.
  EXPECT_EQ(Seen[1].Values[0], TValues().Str("POS Data").Get()[0]);
  EXPECT_EQ(Seen[2].Values[0], TValues().Str("System").Get()[0]);
  EXPECT_EQ(Seen[3].Values[0], TValues().Str("GetDateTime").Get()[0]);
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

TEST_F(RemoteComponentsTest, ARemoteDatabasesTransactionsAndBackupInformationAreRequests) {
  TScriptedPeer Peer;
  Peer.Replies[REQUEST_OPENDATADIR] = [](TDIRIDIOutgoingMessage& M) {
    // The number the peer gives the opened database. The client must send it back as the first
    // value of each transaction request, as the comparisons at the end show.
    M.PackInteger(12);
    M.PackBoolean(false);
  };
  Peer.Replies[REQUEST_BACKUPINFO] = [](TDIRIDIOutgoingMessage& M) {
    // The leading flag becomes the result of BackupInfo; description, time and table names follow
    // in the order of its output parameters.
    M.PackBoolean(true);
    M.PackString("nightly");
    M.PackDateTime(45000.5);
    PackNameList(M, {"Orders", "Staff"});
  };
  TDIRIDISession* S = MakeSession(Peer.Port());
  TDIRIDIDatabase Db(nullptr);
  Db.SetSessionName(u"RemoteSession");
  Db.SetDatabaseName(u"Shop");
  Db.SetRemoteDatabase(u"POS Data");
  std::vector<std::string> Seen;
  Db.OnStartTransaction = [&](TDIRIDIDatabase*) { Seen.push_back("start"); };
  Db.OnCommit = [&](TDIRIDIDatabase*) { Seen.push_back("commit"); };
  Db.OnRollback = [&](TDIRIDIDatabase*) { Seen.push_back("rollback"); };
  Db.Open();
  TStringList Tables;
  Tables.Add(u"Orders");
  // With a list the request carries the database's number, the count of tables and their names:
  // 12, 1, "Orders".
  Db.StartTransaction(&Tables);
  Db.Commit(true);
  Db.StartTransaction();
  Db.Rollback();
  WideString Description;
  TDateTime When = 0;
  TStringList InBackup;
  // The path is sent to the peer and no such file is needed on this side.
  EXPECT_TRUE(Db.BackupInfo(u"c:\\backups\\shop.dbz", Description, When, InBackup));
  EXPECT_EQ(Description, u"nightly");
  EXPECT_EQ(testing::Items(InBackup), (std::vector<WideString>{u"Orders", u"Staff"}));
  S->Close();
  // The transaction events fire for a remote database just as for a local one.
  EXPECT_EQ(Seen, (std::vector<std::string>{"start", "commit", "start", "rollback"}));
  const std::vector<TSeenRequest> Requests = Peer.Log.WaitFor(9);
  EXPECT_EQ(Codes(Requests), (std::vector<Word>{REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR,
                                                REQUEST_STARTTRANS, REQUEST_COMMITTRANS,
                                                REQUEST_STARTTRANS, REQUEST_ROLLBACKTRANS,
                                                REQUEST_BACKUPINFO, REQUEST_CLOSEDATADIR,
                                                REQUEST_LOGOUT}));
  EXPECT_EQ(Requests[2].Values, TValues().Int(12).Int(1).Str("Orders").Get());
  // The commit sends the database's number followed by two flags, both true for Commit(true).
  EXPECT_EQ(Requests[3].Values, TValues().Int(12).Bool(true).Bool(true).Get());
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Every administration method: its request code and values; the getters'
// replies are scripted and read back.
TEST_F(RemoteComponentsTest, EveryAdministrationMethodSendsItsRequest) {
  TScriptedPeer Peer;
  // These helpers return a reply writer. The inner lambda captures by value because the outer
  // parameter is gone when the reply is written; the pointer in Str stays valid since only string
  // literals are passed.
  auto Str = [](const char* S) { return [S](TDIRIDIOutgoingMessage& M) { M.PackString(S); }; };
  auto Int = [](Integer V) { return [V](TDIRIDIOutgoingMessage& M) { M.PackInteger(V); }; };
  auto Names = [](std::vector<AnsiString> N) {
    return [N](TDIRIDIOutgoingMessage& M) { PackNameList(M, N); };
  };
  Peer.Replies[850] = Names({"u1"});
  // The reply fills the output parameters of GetRemoteUser in order: password, description, flag,
  // word.
  Peer.Replies[890] = [](TDIRIDIOutgoingMessage& M) {
    M.PackString("pw");
    M.PackString("desc");
    M.PackBoolean(true);
    M.PackWord(9);
  };
  Peer.Replies[900] = Names({"db1"});
  Peer.Replies[901] = Names({"pr1"});
  Peer.Replies[940] = [](TDIRIDIOutgoingMessage& M) {
    M.PackString("Store");
    M.PackString("c:\\data");
  };
  Peer.Replies[941] = Str("Time");
  Peer.Replies[950] = Names({"clerk"});
  Peer.Replies[951] = Names({"clerk"});
  // 0x7FF has its eleven lowest bits set, one for each database right, and is expected to read
  // back as the full set.
  Peer.Replies[990] = Int(0x7FF);
  Peer.Replies[991] = Int(1);
  Peer.Replies[1000] = Names({"ev1"});
  Peer.Replies[1070] = Int(12);
  Peer.Replies[1080] = [](TDIRIDIOutgoingMessage& M) {
    TLogRecord R;
    R.Text = "logged";
    // A log record travels as one block of fixed size, so this buffer and the length passed to
    // Pack must stay equal.
    Byte Raw[416];
    PackLogRecord(R, Raw);
    M.Pack(Raw, 416);
  };
  Peer.Replies[1090] = Str("DRSRVR");
  Peer.Replies[1100] = Str("Desc");
  Peer.Replies[1170] = Str("10.0.0.1");
  Peer.Replies[1180] = Str("10.0.0.2");
  // Each of these integer getters is answered with its own request code, so a method that sent the
  // wrong one, such as 1160 in place of 1150, would return the wrong number.
  for (Word Code : {Word{1150}, Word{1160}, Word{1171}, Word{1181}, Word{1190}, Word{1200}}) {
    Peer.Replies[Code] = Int(Code);
  }
  Peer.Replies[1130] = [](TDIRIDIOutgoingMessage& M) { M.PackInt64(987654321012LL); };
  Peer.Replies[1140] = [](TDIRIDIOutgoingMessage& M) { M.PackDouble(12.5); };
  Peer.Replies[1240] = [](TDIRIDIOutgoingMessage& M) { M.PackDateTime(45000.5); };
  Peer.Replies[1250] = [](TDIRIDIOutgoingMessage& M) { M.PackDateTime(45000.25); };
  Peer.Replies[1210] = [](TDIRIDIOutgoingMessage& M) {
    M.PackBoolean(true);
    M.PackInteger(77);
    M.PackDateTime(1);
    M.PackDateTime(2);
    M.PackString("Admin");
    M.PackString("127.0.0.1");
    M.PackBoolean(true);
    M.PackString("127.0.0.2");
  };
  for (Word Code : {Word{1220}, Word{1230}}) {
    Peer.Replies[Code] = [](TDIRIDIOutgoingMessage& M) { M.PackBoolean(true); };
  }

  TDIRIDISession* S = MakeSession(Peer.Port());
  S->Open();
  TStringList List;
  // These outputs are shared by all the cases and overwritten as they run, which is why each case
  // checks its results inside its own Call.
  WideString A, B, C, D;
  bool Flag = false;
  Word W = 0;
  TDatabaseRights Rights;
  TProcedureRights ProcRights;
  Integer ID = 0;
  TDateTime T1 = 0, T2 = 0;
  TStringList Allowed, Blocked;
  // One allowed address and no blocked one: the request carries the count 1 with the address, then
  // the count 0 for the empty list.
  Allowed.Add(u"127.0.0.*");
  TEventDays Days;
  TEventMonths Months{};

  // Code and Values describe the request expected at the peer, and Call makes it and checks what
  // comes back. A new getter needs its reply scripted above as well as an entry here.
  struct TCase {
    Word Code;
    std::function<void()> Call;
    std::vector<std::vector<Byte>> Values;
  };
  const TValues None;
  const std::vector<TCase> Cases = {
      {850, [&] { S->GetRemoteUserNames(List); EXPECT_EQ(List[0], u"u1"); }, None},
      {890, [&] {
         S->GetRemoteUser(u"u", A, B, Flag, W);
         EXPECT_EQ(A, u"pw");
         EXPECT_EQ(B, u"desc");
         EXPECT_TRUE(Flag);
         EXPECT_EQ(W, 9);
       }, TValues().Str("u")},
      {860, [&] { S->AddRemoteUser(u"u", u"p", u"d", true, 5); },
       TValues().Str("u").Str("p").Str("d").Bool(true).Word2(5)},
      {870, [&] { S->ModifyRemoteUser(u"u", u"p", u"d", false, 6); },
       TValues().Str("u").Str("p").Str("d").Bool(false).Word2(6)},
      {840, [&] { S->ModifyRemoteUserPassword(u"u", u"p2"); }, TValues().Str("u").Str("p2")},
      {880, [&] { S->DeleteRemoteUser(u"u"); }, TValues().Str("u")},
      {900, [&] { S->GetRemoteDatabaseNames(List); EXPECT_EQ(List[0], u"db1"); }, None},
      {940, [&] {
         S->GetRemoteDatabase(u"db", A, B);
         EXPECT_EQ(A, u"Store");
         EXPECT_EQ(B, u"c:\\data");
       }, TValues().Str("db")},
      {910, [&] { S->AddRemoteDatabase(u"db", u"d", u"p"); }, TValues().Str("db").Str("d").Str("p")},
      {920, [&] { S->ModifyRemoteDatabase(u"db", u"d", u"p"); }, TValues().Str("db").Str("d").Str("p")},
      {930, [&] { S->DeleteRemoteDatabase(u"db"); }, TValues().Str("db")},
      {950, [&] { S->GetRemoteDatabaseUserNames(u"db", List); EXPECT_EQ(List[0], u"clerk"); },
       TValues().Str("db")},
      {990, [&] {
         S->GetRemoteDatabaseUser(u"db", u"u", Rights);
         EXPECT_EQ(Rights, TDatabaseRights::All());
       }, TValues().Str("db").Str("u")},
      {960, [&] { S->AddRemoteDatabaseUser(u"db", u"u", TDatabaseRights{drAlter}); },
       TValues().Str("db").Str("u").Int(0x20)},
      {970, [&] { S->ModifyRemoteDatabaseUser(u"db", u"u", TDatabaseRights{drDrop, drRename}); },
       TValues().Str("db").Str("u").Int(0xC0)},
      {980, [&] { S->DeleteRemoteDatabaseUser(u"db", u"u"); }, TValues().Str("db").Str("u")},
      {901, [&] { S->GetRemoteProcedureNames(List); EXPECT_EQ(List[0], u"pr1"); }, None},
      {941, [&] { S->GetRemoteProcedure(u"pr", A); EXPECT_EQ(A, u"Time"); }, TValues().Str("pr")},
      {911, [&] { S->AddRemoteProcedure(u"pr", u"d"); }, TValues().Str("pr").Str("d")},
      {921, [&] { S->ModifyRemoteProcedure(u"pr", u"d"); }, TValues().Str("pr").Str("d")},
      {931, [&] { S->DeleteRemoteProcedure(u"pr"); }, TValues().Str("pr")},
      {951, [&] { S->GetRemoteProcedureUserNames(u"pr", List); }, TValues().Str("pr")},
      {991, [&] {
         S->GetRemoteProcedureUser(u"pr", u"u", ProcRights);
         EXPECT_EQ(ProcRights, TProcedureRights{prExecute});
       }, TValues().Str("pr").Str("u")},
      {961, [&] { S->AddRemoteProcedureUser(u"pr", u"u", TProcedureRights{prExecute}); },
       TValues().Str("pr").Str("u").Int(1)},
      {971, [&] { S->ModifyRemoteProcedureUser(u"pr", u"u", TProcedureRights{}); },
       TValues().Str("pr").Str("u").Int(0)},
      {981, [&] { S->DeleteRemoteProcedureUser(u"pr", u"u"); }, TValues().Str("pr").Str("u")},
      {1000, [&] { S->GetRemoteEventNames(List); EXPECT_EQ(List[0], u"ev1"); }, None},
      {1020, [&] {
         // md1st and wdSunday are the first of their kinds and are both sent as 1. All day and
         // month flags are false, as Days and Months were left unset.
         S->ModifyRemoteEvent(u"ev", u"d", rtMinute, 1, 2, 3, 4, 5, Days, md1st, wdSunday, Months);
       },
       TValues().Str("ev").Str("d").Byte1(rtMinute).Double(1).Double(2).Double(3).Double(4).Word2(5)
           .Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)
           .Byte1(1).Byte1(1)
           .Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)
           .Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false)},
      {1030, [&] { S->DeleteRemoteEvent(u"ev"); }, TValues().Str("ev")},
      {1050, [&] { S->ModifyRemoteConfig(true, 1, 2, 3, 4, 5, u"tmp", Allowed, Blocked); },
       TValues().Bool(true).Word2(1).Word2(2).Word2(3).Word2(4).Word2(5).Str("tmp").Int(1)
           .Str("127.0.0.*").Int(0)},
      {1070, [&] { EXPECT_EQ(S->GetRemoteLogCount(), 12); }, None},
      {1080, [&] { EXPECT_EQ(S->GetRemoteLogRecord(3).Text, "logged"); }, TValues().Int(3)},
      {1110, [&] { S->StartRemoteServer(); }, None},
      {1120, [&] { S->StopRemoteServer(); }, None},
      {1090, [&] { EXPECT_EQ(S->GetRemoteServerName(), u"DRSRVR"); }, None},
      {1100, [&] { EXPECT_EQ(S->GetRemoteServerDescription(), u"Desc"); }, None},
      {1170, [&] { EXPECT_EQ(S->GetRemoteMainAddress(), u"10.0.0.1"); }, None},
      {1150, [&] { EXPECT_EQ(S->GetRemoteMainPort(), 1150); }, None},
      {1171, [&] { EXPECT_EQ(S->GetRemoteMainThreadCacheSize(), 1171); }, None},
      {1180, [&] { EXPECT_EQ(S->GetRemoteAdminAddress(), u"10.0.0.2"); }, None},
      {1160, [&] { EXPECT_EQ(S->GetRemoteAdminPort(), 1160); }, None},
      {1181, [&] { EXPECT_EQ(S->GetRemoteAdminThreadCacheSize(), 1181); }, None},
      {1130, [&] { EXPECT_EQ(S->GetRemoteUpTime(), 987654321012LL); }, None},
      {1140, [&] { EXPECT_DOUBLE_EQ(S->GetRemoteMemoryUsage(), 12.5); }, None},
      {1240, [&] { EXPECT_DOUBLE_EQ(S->GetRemoteDateTime(), 45000.5); }, None},
      {1250, [&] { EXPECT_DOUBLE_EQ(S->GetRemoteUTCDateTime(), 45000.25); }, None},
      {1190, [&] { EXPECT_EQ(S->GetRemoteSessionCount(), 1190); }, None},
      {1200, [&] { EXPECT_EQ(S->GetRemoteConnectedSessionCount(), 1200); }, None},
      {1210, [&] {
         // The true returned here is the leading flag of the reply, not the Flag argument, which
         // is filled from the second boolean.
         EXPECT_TRUE(S->GetRemoteSessionInfo(2, ID, T1, T2, A, B, Flag, C));
         EXPECT_EQ(ID, 77);
         EXPECT_EQ(A, u"Admin");
         EXPECT_EQ(C, u"127.0.0.2");
       }, TValues().Int(2)},
      {1220, [&] { EXPECT_TRUE(S->DisconnectRemoteSession(77)); }, TValues().Int(77)},
      {1230, [&] { EXPECT_TRUE(S->RemoveRemoteSession(77)); }, TValues().Int(77)},
  };
  // The cases run in table order, and the comparison at the end relies on the log having the same
  // order.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    Case.Call();
  }
  EXPECT_EQ(S->GetRemoteEngineVersion(), u"4.45 Build 5");  // from the handshake: no request
  // One more than the cases, because opening the session has already sent its parameters.
  const std::vector<TSeenRequest> Seen = Peer.Log.WaitFor(Cases.size() + 1);
  // Stops the test on a wrong number of requests, since the loop below would otherwise index past
  // the end of Seen.
  ASSERT_EQ(Seen.size(), Cases.size() + 1);
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Cases[I].Code);
    // The offset of 1 skips the session parameters at index 0, so case 0 is compared with the
    // second request in the log.
    EXPECT_EQ(Seen[I + 1].Code, Cases[I].Code);
    EXPECT_EQ(Seen[I + 1].Values, Cases[I].Values);
  }
}

}  // namespace
}  // namespace diridi
