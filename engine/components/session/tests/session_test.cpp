/*
 * Exercises the session component through its setters, Open and Close, its owner and the engine:
 * which values are adjusted, ignored or refused, and in which state. Settings made on a closed
 * session reach the session manager that opening creates, while later ones go straight to the live
 * manager. Auto-naming instead works through the component's owner, which ties a session to the
 * databases beside it. Errors are compared as text: ErrorOf runs a callable and yields its
 * message, or an empty string when nothing is thrown.
 */
#include "engine/components/session/session.h"

#include <gtest/gtest.h>

#include "engine/components/testing/components_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "platform/dataset/dialog_hooks.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::ErrorOf;

TEST_F(ComponentsTest, SessionDefaults) {
  TDIRIDISession S(nullptr);
  EXPECT_EQ(S.EngineVersion(), u"4.45 Build 5");
  EXPECT_FALSE(S.Active());
  EXPECT_FALSE(S.AutoSessionName());
  EXPECT_FALSE(S.ForceBufferFlush());
  EXPECT_TRUE(S.KeepConnections());
  EXPECT_EQ(S.LockRetryCount(), 15);
  EXPECT_EQ(S.LockWaitTime(), 100);
  EXPECT_EQ(S.LockProtocol(), lpPessimistic);
  EXPECT_EQ(S.ProgressSteps(), 20);
  EXPECT_EQ(S.SessionName(), u"");
  EXPECT_FALSE(S.StrictChangeDetection());
  EXPECT_EQ(S.SessionType(), stLocal);
  EXPECT_FALSE(S.RemoteEncryption());
  EXPECT_EQ(S.RemoteEncryptionPassword(), u"quarnitobel");
  EXPECT_EQ(S.RemoteCompression(), 0);
  EXPECT_EQ(S.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(S.RemotePort(), 12005);
  EXPECT_EQ(S.RemoteTimeout(), 300);
  EXPECT_TRUE(S.RemotePing());
  EXPECT_EQ(S.RemotePingInterval(), 60);
  EXPECT_TRUE(S.StoreActive());
  EXPECT_FALSE(S.PrivateDir().empty());
  EXPECT_EQ(S.CurrentRemoteUser(), u"");
  EXPECT_EQ(S.CurrentRemoteID(), 0);
}

TEST_F(ComponentsTest, SettingRulesOfTheSession) {
  TDIRIDISession S(nullptr);
  // Too small a value is raised without an error: a timeout of 10 reads back as 60, a ping
  // interval of 5 as 30.
  S.SetRemoteTimeout(10);
  EXPECT_EQ(S.RemoteTimeout(), 60);
  S.SetRemotePingInterval(5);
  EXPECT_EQ(S.RemotePingInterval(), 30);
  // Out-of-range steps are ignored, not clamped: 150 leaves the default 20, where clamping would
  // have given the 100 accepted next.
  S.SetProgressSteps(150);
  EXPECT_EQ(S.ProgressSteps(), 20);
  S.SetProgressSteps(100);
  EXPECT_EQ(S.ProgressSteps(), 100);
}

// The closed-only settings refuse a real change of an open session and
// accept the current value.
TEST_F(ComponentsTest, ClosedOnlySettingsRefuseChangesOfAnOpenSession) {
  TDIRIDISession S(nullptr);
  // Open refuses an unnamed session, so the name comes first; it is also the current value that
  // the SessionName case passes again.
  S.SetSessionName(u"Mine");
  S.Open();
  const std::string Refused = "Cannot perform this operation on an active session";
  struct TCase {
    const char* Name;
    std::function<void()> Same;
    std::function<void()> Change;
  };
  // Each first lambda must repeat the value the session holds at that moment, which is the default
  // except for the name. A changed default has to be changed here too, or the "same" call counts
  // as a real change and is refused.
  const std::vector<TCase> Cases = {
      {"RemotePort", [&] { S.SetRemotePort(12005); }, [&] { S.SetRemotePort(22007); }},
      {"SessionName", [&] { S.SetSessionName(u"Mine"); }, [&] { S.SetSessionName(u"Yours"); }},
      {"SessionType", [&] { S.SetSessionType(stLocal); }, [&] { S.SetSessionType(stRemote); }},
      {"RemoteEncryption", [&] { S.SetRemoteEncryption(false); }, [&] { S.SetRemoteEncryption(true); }},
      {"RemoteEncryptionPassword", [&] { S.SetRemoteEncryptionPassword(u"quarnitobel"); },
       [&] { S.SetRemoteEncryptionPassword(u"x"); }},
      {"RemoteHost", [&] { S.SetRemoteHost(u""); }, [&] { S.SetRemoteHost(u"pos"); }},
      {"RemoteAddress", [&] { S.SetRemoteAddress(u"127.0.0.1"); }, [&] { S.SetRemoteAddress(u"127.0.0.2"); }},
      {"RemoteService", [&] { S.SetRemoteService(u""); }, [&] { S.SetRemoteService(u"svc"); }},
      {"RemoteUser", [&] { S.SetRemoteUser(u""); }, [&] { S.SetRemoteUser(u"u"); }},
      {"RemotePassword", [&] { S.SetRemotePassword(u""); }, [&] { S.SetRemotePassword(u"p"); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorOf(C.Same), "");
    EXPECT_EQ(ErrorOf(C.Change), Refused);
  }
  // An error alone is not enough: the refused change must also leave the old value, so the port is
  // still 12005 and not 22007.
  EXPECT_EQ(S.RemotePort(), 12005);
  EXPECT_EQ(S.SessionName(), u"Mine");

  // Any-time settings reach the open session manager at once.
  S.SetLockRetryCount(3);
  S.SetLockWaitTime(7);
  S.SetLockProtocol(lpOptimistic);
  S.SetProgressSteps(10);
  S.SetStrictChangeDetection(true);
  S.SetForceBufferFlush(true);
  S.SetRemoteCompression(6);
  // 120 lies above the minimum of 60, so it arrives at the manager unadjusted.
  S.SetRemoteTimeout(120);
  TDIRIDISessionManager* M = S.SessionManager();
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->LockRetries(), 3);
  EXPECT_EQ(M->LockWait(), 7);
  EXPECT_EQ(M->LockProtocol(), lpOptimistic);
  EXPECT_EQ(M->Progress(), 10);
  EXPECT_TRUE(M->StrictChangeDetection());
  EXPECT_TRUE(M->ForceBufferFlush());
  EXPECT_EQ(M->Compression(), 6);
  EXPECT_EQ(M->TimeOut(), 120);
}

TEST_F(ComponentsTest, OpeningASessionNamesItsManagerAndNeedsAName) {
  TDIRIDISession S(nullptr);
  EXPECT_EQ(ErrorOf([&] { S.Open(); }), "Session name is missing");
  EXPECT_FALSE(S.Active());
  S.SetSessionName(u"Shop");
  // Names clash without regard to case, and already when the name is set: neither S nor Twin has
  // been opened yet. The message quotes the new spelling, not the existing "Shop".
  EXPECT_EQ(ErrorOf([&] {
              TDIRIDISession Twin(nullptr);
              Twin.SetSessionName(u"SHOP");
            }),
            "Session name 'SHOP' already exists");
  int Startups = 0, Shutdowns = 0;
  // The handlers must be in place before the handle is read, because that read opens the session
  // and fires OnStartup.
  S.OnStartup = [&](TDIRIDISession*) { ++Startups; };
  S.OnShutdown = [&](TDIRIDISession*) { ++Shutdowns; };
  // Set while no manager exists; the check for 4 retries below shows that opening hands it over.
  S.SetLockRetryCount(4);
  TDIRIDISessionManager* M = S.Handle();  // reading the handle opens it
  ASSERT_NE(M, nullptr);
  EXPECT_TRUE(S.Active());
  EXPECT_TRUE(Session()->Active());
  EXPECT_EQ(M->Name(), "Shop_-1");
  EXPECT_EQ(M->LockRetries(), 4);
  EXPECT_TRUE(M->InsideEngine());
  EXPECT_FALSE(M->IsRemote());
  S.Close();
  // Unlike Handle, SessionManager does not open a closed session, so it can show that the manager
  // is gone.
  EXPECT_EQ(S.SessionManager(), nullptr);
  EXPECT_EQ(Startups, 1);
  EXPECT_EQ(Shutdowns, 1);
  // A session whose name holds a character the engine lacks cannot open.
  TDIRIDISession Foreign(nullptr);
  // Setting the name succeeds; the conversion error appears only in Open, which must leave the
  // session inactive.
  Foreign.SetSessionName(u"\u0416");
  EXPECT_THROW(Foreign.Open(), EDIRIDIConvertError);
  EXPECT_FALSE(Foreign.Active());
}

TEST_F(ComponentsTest, AutoNaming) {
  auto* Form = new TComponent(nullptr);
  Form->SetName(u"Form1");
  auto* S = new TDIRIDISession(Form);
  S->SetName(u"Sess");
  // This database exists before auto-naming is switched on, so the switch itself has to find it
  // through the shared owner.
  auto* Db = new TDIRIDIDatabase(Form);
  S->SetAutoSessionName(true);
  EXPECT_EQ(S->SessionName(), u"Sess_1");
  EXPECT_EQ(Db->SessionName(), u"Sess_1");
  EXPECT_EQ(Db->Session(), S);
  // A database added to the owner later gets the session at once.
  auto* Later = new TDIRIDIDatabase(Form);
  EXPECT_EQ(Later->SessionName(), u"Sess_1");
  // Renaming the component renames the session.
  S->SetName(u"Renamed");
  EXPECT_EQ(S->SessionName(), u"Renamed_1");
  EXPECT_EQ(ErrorOf([&] { S->SetSessionName(u"Direct"); }),
            "Cannot perform this operation on the active auto-session");
  EXPECT_EQ(ErrorOf([&] { new TDIRIDISession(Form); }), "This auto-session already exists");

  // A second form: its auto-session takes the next number; freeing the
  // first releases its number.
  auto* Form2 = new TComponent(nullptr);
  auto* S2 = new TDIRIDISession(Form2);
  S2->SetName(u"Other");
  S2->SetAutoSessionName(true);
  EXPECT_EQ(S2->SessionName(), u"Other_2");
  S2->SetAutoSessionName(false);
  // Form owns its session and databases, so this frees them and gives number 1 back. Third then
  // becomes Third_1; a counter that only went up would give Third_3.
  delete Form;
  auto* Form3 = new TComponent(nullptr);
  auto* S3 = new TDIRIDISession(Form3);
  S3->SetName(u"Third");
  S3->SetAutoSessionName(true);
  EXPECT_EQ(S3->SessionName(), u"Third_1");

  // Turning auto-naming on with another session on the owner is refused.
  auto* Form4 = new TComponent(nullptr);
  auto* A = new TDIRIDISession(Form4);
  // A second session is allowed while auto-naming is off; Form4 owns it, so the pointer need not
  // be kept.
  new TDIRIDISession(Form4);
  EXPECT_EQ(ErrorOf([&] { A->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
  // And on an open session.
  S3->Open();
  // Switching off is accepted on an open session, switching on is not. S3 is alone on its form, so
  // the refusal comes from the open state and not from a neighbour.
  S3->SetAutoSessionName(false);
  EXPECT_EQ(ErrorOf([&] { S3->SetAutoSessionName(true); }),
            "Cannot perform this operation on an active session");
  delete Form2;
  delete Form3;
  delete Form4;
}

TEST_F(ComponentsTest, PasswordsAndRemoteCallsNeedAnOpenSession) {
  TDIRIDISession S(nullptr);
  S.SetSessionName(u"P");
  const std::string Inactive = "Cannot perform this operation on an inactive session";
  EXPECT_EQ(ErrorOf([&] { S.AddPassword(u"x"); }), Inactive);
  EXPECT_EQ(ErrorOf([&] { S.RemoveAllPasswords(); }), Inactive);
  EXPECT_EQ(ErrorOf([&] { S.CallRemoteProcedure(u"GetDateTime"); }), Inactive);
  EXPECT_EQ(ErrorOf([&] { S.RemoveAllRemoteMemoryTables(); }), Inactive);
  TStringList List;
  EXPECT_EQ(ErrorOf([&] { S.GetRemoteUserNames(List); }), Inactive);
  S.Open();
  S.AddPassword(u"secret");
  EXPECT_EQ(S.SessionManager()->PasswordCount(), 1);
  S.RemovePassword(u"secret");
  EXPECT_EQ(S.SessionManager()->PasswordCount(), 0);
  // A local session: no request, empty outputs, parameters cleared.
  List.Add(u"stale");
  S.GetRemoteUserNames(List);
  EXPECT_EQ(List.Count(), 0);
  // The list entry above and this parameter are there beforehand so that clearing is visible; on
  // empty containers the checks would pass even if nothing was done.
  S.RemoteParams().CreateParam(ftInteger, u"In")->SetAsInteger(1);
  S.CallRemoteProcedure(u"Anything");
  EXPECT_EQ(S.RemoteParams().Count(), 0);
}

TEST_F(ComponentsTest, PasswordRelayAsksTheEventThenTheDialog) {
  TDIRIDISession S(nullptr);
  EXPECT_FALSE(S.GetPassword());
  int Asked = 0;
  InstallTablePasswordDialog([&](TComponent*) {
    ++Asked;
    return true;
  });
  EXPECT_TRUE(S.GetPassword());
  // Continue arrives as false and the handler leaves it so, which makes the result false. Asked
  // stays at 1: with a handler assigned, the dialog is not consulted.
  S.OnPassword = [](TDIRIDISession*, bool& Continue) { EXPECT_FALSE(Continue); };
  EXPECT_FALSE(S.GetPassword());
  EXPECT_EQ(Asked, 1);
  // The installed lambda refers to the local Asked, so the hook is emptied before that variable
  // goes out of scope.
  InstallTablePasswordDialog({});
}

TEST_F(ComponentsTest, FreeingTheEngineFreesEverySession) {
  auto* S = new TDIRIDISession(nullptr);
  S->SetSessionName(u"Loose");
  S->Open();
  // S is one of the two; the other was not created by this test.
  EXPECT_EQ(Engine()->SessionCount(), 2);
  // FinalizeComponents (the fixture) frees S with the instance; the leak
  // checker sees anything left behind.
}

}  // namespace
}  // namespace diridi
