// Remote administration and procedures through a session, against the
// scripted loopback peer: every operation's request values and reply
// values in order, the version gates, procedure parameters with BLOBs,
// progress callbacks and abort, and replies that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/remote_admin.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::RequestValues;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;
using testing::TPeerLog;
using testing::TValues;

using testing::TValueList;
using TAdminPeer = testing::TScriptedPeer;
using TSeen = testing::TSeenRequest;

// Checks the remote administration and procedure calls by comparing the exact values that cross
// the wire in both directions. A session test fills the peer's Replies where a call needs an
// answer, logs in through Start, makes its calls, and then reads the peer's Log by position, so
// the order of the calls matters. The procedure parameter tests need no session: they pack a block
// into a message and unpack it again, sharing the builders IntegerAndBlob, Slot and ReplyOf. The
// last tests run the engine's own procedure hook and a peer that interrupts a call with progress
// callbacks.
class RemoteAdminTest : public testing::RemoteSessionTest {
 protected:
  void Start(TAdminPeer& Peer) { ConnectAndLogin(Peer.Port(), "admin", "pw"); }
  // The one request the peer saw last.
  TSeen Last(TAdminPeer& Peer, std::size_t Count) {
    // Count is the number of requests made since the login, starting at 1: the connect and login
    // are not in the log, so Last(Peer, 1) reads Seen[0].
    auto Seen = Peer.Log.WaitFor(Count);
    // When fewer requests arrived than expected, an empty TSeen goes back instead of an index past
    // the end, and the caller's comparison fails rather than the test crashing.
    return Seen.size() >= Count ? Seen[Count - 1] : TSeen{};
  }
};

// Makes one call per table row and compares both the request code and the complete list of packed
// values, so a missing, extra or swapped value fails the row.
TEST_F(RemoteAdminTest, EveryOperationSendsItsValuesInOrder) {
  TAdminPeer Peer;
  Start(Peer);
  TDIRIDIServerEventInfo Event;
  // The numbers of the schedule differ from one another, so two fields packed in the wrong order
  // cannot compare equal by chance.
  Event.EventDescription = "nightly";
  Event.EventRunType = 2;
  Event.EventStartDate = 1.5;
  Event.EventEndDate = 2.5;
  Event.EventStartTime = 0.25;
  Event.EventEndTime = 0.75;
  Event.EventInterval = 30;
  // Just one day and, below, one month is set, which pins down the index of each flag: Days[1]
  // must travel as the second of seven, Months[11] as the last of twelve.
  Event.EventDays[1] = true;
  Event.EventDayOfMonth = 15;
  Event.EventDayOfWeek = 3;
  Event.EventMonths[11] = true;
  TDIRIDIServerConfig Config;
  Config.DenyLogins = true;
  Config.MaxConnections = 64;
  Config.ConnectTimeout = 5;
  Config.DeadSessionInterval = 30;
  Config.DeadSessionExpires = 600;
  Config.MaxDeadSessions = 8;
  Config.TempDirectory = "/tmp/srv";
  // One list with an entry and one without: each travels as an Integer count followed by its
  // strings, here 1, "10.*" and then 0 with nothing after it.
  Config.AuthorizedAddresses = {"10.*"};
  Config.BlockedAddresses = {};

  // The part of the request shared by adding and modifying an event: run type, start and end date,
  // start and end time, interval, seven day flags, day of month, day of week, twelve month flags.
  // The time of the last run is not sent, although the reply to a query carries it.
  TValues Schedule;
  Schedule.Byte1(2).Double(1.5).Double(2.5).Double(0.25).Double(0.75).Word2(30);
  for (int D = 0; D < 7; ++D) Schedule.Bool(D == 1);
  Schedule.Byte1(15).Byte1(3);
  for (int M = 0; M < 12; ++M) Schedule.Bool(M == 11);
  // Puts the name and description in front of the shared schedule, copying the already encoded
  // values one by one. It reads Schedule by reference while the table below is built, so Schedule
  // must be complete by then.
  auto EventValues = [&](const std::string& Name) {
    TValues V;
    V.Str(Name).Str("nightly");
    for (const auto& Value : Schedule.Get()) V.Raw(Value);
    return TValueList(V);
  };

  // Call is kept as a closure so that nothing is sent while the table is built; Values, in
  // contrast, is computed at that moment.
  struct TCase {
    Word Code;
    std::function<void()> Call;
    TValueList Values;
  };
  // The closures refer to Event and Config by reference, so neither may change or go out of scope
  // before the loop has run.
  const std::vector<TCase> Cases = {
      {REQUEST_ADDUSER, [&] { AddRemoteUser(*Session, "ann", "pw", "Ann", true, 4); },
       TValues().Str("ann").Str("pw").Str("Ann").Bool(true).Word2(4)},
      {REQUEST_MODIFYUSER, [&] { ModifyRemoteUser(*Session, "ann", "pw2", "A", false, 9); },
       TValues().Str("ann").Str("pw2").Str("A").Bool(false).Word2(9)},
      {REQUEST_MODIFYUSERPASSWORD, [&] { ModifyRemoteUserPassword(*Session, "ann", "pw3"); },
       TValues().Str("ann").Str("pw3")},
      {REQUEST_DELETEUSER, [&] { DeleteRemoteUser(*Session, "ann"); }, TValues().Str("ann")},
      {REQUEST_ADDDB, [&] { AddRemoteDatabase(*Session, "Store", "Shop", "/srv/store"); },
       TValues().Str("Store").Str("Shop").Str("/srv/store")},
      {REQUEST_MODIFYDB, [&] { ModifyRemoteDatabase(*Session, "Store", "S", "/s"); },
       TValues().Str("Store").Str("S").Str("/s")},
      {REQUEST_DELETEDB, [&] { DeleteRemoteDatabase(*Session, "Store"); }, TValues().Str("Store")},
      {REQUEST_ADDPROC, [&] { AddRemoteProcedure(*Session, "Sum", "Adds"); },
       TValues().Str("Sum").Str("Adds")},
      {REQUEST_MODIFYPROC, [&] { ModifyRemoteProcedure(*Session, "Sum", "Sums"); },
       TValues().Str("Sum").Str("Sums")},
      {REQUEST_DELETEPROC, [&] { DeleteRemoteProcedure(*Session, "Sum"); }, TValues().Str("Sum")},
      {REQUEST_ADDDBUSER, [&] { AddRemoteDatabaseUser(*Session, "Store", "ann", 0x1F); },
       TValues().Str("Store").Str("ann").Int(0x1F)},
      {REQUEST_MODIFYDBUSER, [&] { ModifyRemoteDatabaseUser(*Session, "Store", "ann", 3); },
       TValues().Str("Store").Str("ann").Int(3)},
      {REQUEST_DELETEDBUSER, [&] { DeleteRemoteDatabaseUser(*Session, "Store", "ann"); },
       TValues().Str("Store").Str("ann")},
      {REQUEST_ADDPROCUSER, [&] { AddRemoteProcedureUser(*Session, "Sum", "ann", 1); },
       TValues().Str("Sum").Str("ann").Int(1)},
      {REQUEST_MODIFYPROCUSER, [&] { ModifyRemoteProcedureUser(*Session, "Sum", "ann", 2); },
       TValues().Str("Sum").Str("ann").Int(2)},
      {REQUEST_DELETEPROCUSER, [&] { DeleteRemoteProcedureUser(*Session, "Sum", "ann"); },
       TValues().Str("Sum").Str("ann")},
      {REQUEST_ADDEVENT, [&] { AddRemoteEvent(*Session, "Backup", Event); }, EventValues("Backup")},
      {REQUEST_MODIFYEVENT, [&] { ModifyRemoteEvent(*Session, "Backup", Event); },
       EventValues("Backup")},
      {REQUEST_DELETEEVENT, [&] { DeleteRemoteEvent(*Session, "Backup"); }, TValues().Str("Backup")},
      {REQUEST_MODIFYCONFIG, [&] { ModifyRemoteConfig(*Session, Config); },
       TValues()
           .Bool(true)
           .Word2(64)
           .Word2(5)
           .Word2(30)
           .Word2(600)
           .Word2(8)
           .Str("/tmp/srv")
           .Int(1)
           .Str("10.*")
           .Int(0)},
      {REQUEST_STARTSERVER, [&] { StartRemoteServer(*Session); }, TValues()},
      {REQUEST_STOPSERVER, [&] { StopRemoteServer(*Session); }, TValues()},
  };
  // Counts on each call sending exactly one request. A call that sent two, or none, would also
  // shift the position read for the rows after it.
  std::size_t Count = 0;
  for (const TCase& Case : Cases) {
    Case.Call();
    const TSeen Seen = Last(Peer, ++Count);
    EXPECT_EQ(Seen.Code, Case.Code);
    // The request code is printed on failure because the rows have no other label.
    EXPECT_EQ(Seen.Values, Case.Values) << Case.Code;
  }
}

// Scripts a reply for each query, calls the queries in a fixed order and checks the unpacked
// results. The end of the test indexes the log by that order, so a query added in the middle moves
// the positions and the total used there.
TEST_F(RemoteAdminTest, EveryQueryReadsItsReplyInOrder) {
  TAdminPeer Peer;
  // Makes a reply of a count followed by that many names; an empty list gives the single value 0.
  // The list is captured by value because the returned closure runs long after this call has
  // ended.
  auto Names = [](std::vector<std::string> List) {
    return [List](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(static_cast<Integer>(List.size()));
      for (const auto& Name : List) M.PackString(Name);
    };
  };
  Peer.Replies[REQUEST_GETUSERNAMES] = Names({"ann", "bob"});
  Peer.Replies[REQUEST_GETDBNAMES] = Names({"Store"});
  Peer.Replies[REQUEST_GETPROCNAMES] = Names({});
  Peer.Replies[REQUEST_GETDBUSERNAMES] = Names({"ann"});
  Peer.Replies[REQUEST_GETPROCUSERNAMES] = Names({"bob"});
  Peer.Replies[REQUEST_GETEVENTNAMES] = Names({"Backup", "Purge"});
  Peer.Replies[REQUEST_GETUSER] = [](auto& M) {
    M.PackString("pw");
    M.PackString("Ann");
    M.PackBoolean(true);
    M.PackWord(12);
  };
  Peer.Replies[REQUEST_GETDB] = [](auto& M) {
    M.PackString("Shop");
    M.PackString("/srv/store");
  };
  Peer.Replies[REQUEST_GETPROC] = [](auto& M) { M.PackString("Adds"); };
  Peer.Replies[REQUEST_GETDBUSER] = [](auto& M) { M.PackInteger(0x1F); };
  Peer.Replies[REQUEST_GETPROCUSER] = [](auto& M) { M.PackInteger(1); };
  // Same order as in a request for an event but without the name, and with one more date at the
  // end, the last run. The flags are set at the opposite ends from the request test: the last day
  // and the first month.
  Peer.Replies[REQUEST_GETEVENT] = [](auto& M) {
    M.PackString("nightly");
    M.PackByte(1);
    for (double D : {1.0, 2.0, 0.5, 0.6}) M.PackDateTime(D);
    M.PackWord(15);
    for (int D = 0; D < 7; ++D) M.PackBoolean(D == 6);
    M.PackByte(28);
    M.PackByte(2);
    for (int I = 0; I < 12; ++I) M.PackBoolean(I == 0);
    M.PackDateTime(45000.5);
  };
  // Names is captured by copy, since it is a local that is destroyed before Peer. The five Words
  // follow the order of the request: connections, connect timeout, dead session interval, expiry
  // and the maximum of dead sessions, so 10 and 50 are the two ends.
  Peer.Replies[REQUEST_GETCONFIG] = [Names](auto& M) {
    M.PackBoolean(false);
    for (Word W : {10, 20, 30, 40, 50}) M.PackWord(W);
    M.PackString("/tmp");
    Names({"1.2.3.4"})(M);
    Names({"5.6.7.8", "9.9.9.9"})(M);
  };
  Peer.Replies[REQUEST_GETLOGCOUNT] = [](auto& M) { M.PackInteger(3); };
  // A log record travels as one value of LogRecordSize bytes, not field by field, so it is packed
  // into a buffer first.
  Peer.Replies[REQUEST_GETLOGRECORD] = [](auto& M) {
    TDIRIDILogRecord Record;
    Record.Text = "started";
    Record.ClientSession = 9;
    Byte Raw[LogRecordSize];
    PackLogRecord(Record, Raw);
    M.Pack(Raw, LogRecordSize);
  };
  Peer.Replies[REQUEST_GETSERVERNAME] = [](auto& M) { M.PackString("DBSRVR"); };
  Peer.Replies[REQUEST_GETSERVERDESC] = [](auto& M) { M.PackString("Server"); };
  Peer.Replies[REQUEST_GETMAINADDRESS] = [](auto& M) { M.PackString("0.0.0.0"); };
  Peer.Replies[REQUEST_GETADMINADDRESS] = [](auto& M) { M.PackString("127.0.0.1"); };
  Peer.Replies[REQUEST_GETMAINPORT] = [](auto& M) { M.PackInteger(12005); };
  Peer.Replies[REQUEST_GETADMINPORT] = [](auto& M) { M.PackInteger(12006); };
  Peer.Replies[REQUEST_GETMAINTHREADCACHESIZE] = [](auto& M) { M.PackInteger(10); };
  Peer.Replies[REQUEST_GETADMINTHREADCACHESIZE] = [](auto& M) { M.PackInteger(1); };
  // 2 to the power of 40 does not fit in 32 bits and has only zeros in its low half, so a reader
  // that took an Integer would return 0.
  Peer.Replies[REQUEST_GETUPTIME] = [](auto& M) { M.PackInt64(1LL << 40); };
  Peer.Replies[REQUEST_GETMEMORYUSAGE] = [](auto& M) { M.PackDouble(12.5); };
  Peer.Replies[REQUEST_GETSESSIONS] = [](auto& M) { M.PackInteger(4); };
  Peer.Replies[REQUEST_GETCONNECTEDSESSIONS] = [](auto& M) { M.PackInteger(2); };
  // The leading Boolean is not part of the session's data: it becomes the return value of
  // GetRemoteSessionInfo, and the values after it fill Info.
  Peer.Replies[REQUEST_GETSESSIONINFO] = [](auto& M) {
    M.PackBoolean(true);
    M.PackInteger(77);
    M.PackDateTime(100.0);
    M.PackDateTime(101.0);
    M.PackString("ann");
    M.PackString("10.0.0.2");
    M.PackBoolean(true);
    M.PackString("10.0.0.3");
  };
  Peer.Replies[REQUEST_DISCONNECTSESSION] = [](auto& M) { M.PackBoolean(true); };
  Peer.Replies[REQUEST_REMOVESESSION] = [](auto& M) { M.PackBoolean(false); };
  Peer.Replies[REQUEST_GETDATETIME] = [](auto& M) { M.PackDateTime(45000.25); };
  Peer.Replies[REQUEST_GETUTCDATETIME] = [](auto& M) { M.PackDateTime(45000.125); };
  Start(Peer);

  // The old entry shows that a reply replaces the list instead of being appended to it. The same
  // list is reused below for that reason.
  std::vector<AnsiString> List = {"stale"};
  GetRemoteUserNames(*Session, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"ann", "bob"}));
  GetRemoteDatabaseNames(*Session, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"Store"}));
  GetRemoteProcedureNames(*Session, List);
  // The list still held "Store" from the call before, so a count of 0 has to clear it.
  EXPECT_TRUE(List.empty());
  GetRemoteDatabaseUserNames(*Session, "Store", List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"ann"}));
  GetRemoteProcedureUserNames(*Session, "Sum", List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"bob"}));
  GetRemoteEventNames(*Session, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"Backup", "Purge"}));

  AnsiString Password, Description, Path;
  bool Administrator = false;
  Word MaxConnections = 0;
  GetRemoteUser(*Session, "ann", Password, Description, Administrator, MaxConnections);
  EXPECT_EQ(Password, "pw");
  EXPECT_EQ(Description, "Ann");
  EXPECT_TRUE(Administrator);
  EXPECT_EQ(MaxConnections, 12);
  GetRemoteDatabase(*Session, "Store", Description, Path);
  EXPECT_EQ(Description, "Shop");
  EXPECT_EQ(Path, "/srv/store");
  GetRemoteProcedure(*Session, "Sum", Description);
  EXPECT_EQ(Description, "Adds");
  EXPECT_EQ(GetRemoteDatabaseUser(*Session, "Store", "ann"), 0x1F);
  EXPECT_EQ(GetRemoteProcedureUser(*Session, "Sum", "bob"), 1);

  TDIRIDIServerEventInfo Event;
  GetRemoteEvent(*Session, "Backup", Event);
  EXPECT_EQ(Event.EventDescription, "nightly");
  EXPECT_EQ(Event.EventRunType, 1);
  // Exact comparison is intended: 0.6 has no exact binary form, but the same double must come back
  // unchanged.
  EXPECT_EQ(Event.EventEndTime, 0.6);
  EXPECT_EQ(Event.EventInterval, 15);
  EXPECT_TRUE(Event.EventDays[6]);
  EXPECT_FALSE(Event.EventDays[0]);
  EXPECT_EQ(Event.EventDayOfMonth, 28);
  EXPECT_EQ(Event.EventDayOfWeek, 2);
  EXPECT_TRUE(Event.EventMonths[0]);
  EXPECT_EQ(Event.EventLastRun, 45000.5);

  TDIRIDIServerConfig Config;
  GetRemoteConfig(*Session, Config);
  EXPECT_FALSE(Config.DenyLogins);
  EXPECT_EQ(Config.MaxConnections, 10);
  EXPECT_EQ(Config.MaxDeadSessions, 50);
  EXPECT_EQ(Config.TempDirectory, "/tmp");
  EXPECT_EQ(Config.AuthorizedAddresses, (std::vector<AnsiString>{"1.2.3.4"}));
  EXPECT_EQ(Config.BlockedAddresses, (std::vector<AnsiString>{"5.6.7.8", "9.9.9.9"}));

  EXPECT_EQ(GetRemoteLogCount(*Session), 3);
  // The record number goes to the server as given, with no shift between counting from 0 and from
  // 1; the log check below expects the Integer 2.
  const TDIRIDILogRecord Record = GetRemoteLogRecord(*Session, 2);
  EXPECT_EQ(Record.Text, "started");
  EXPECT_EQ(Record.ClientSession, 9);
  EXPECT_EQ(GetRemoteServerName(*Session), "DBSRVR");
  EXPECT_EQ(GetRemoteServerDescription(*Session), "Server");
  EXPECT_EQ(GetRemoteMainAddress(*Session), "0.0.0.0");
  EXPECT_EQ(GetRemoteAdminAddress(*Session), "127.0.0.1");
  EXPECT_EQ(GetRemoteMainPort(*Session), 12005);
  EXPECT_EQ(GetRemoteAdminPort(*Session), 12006);
  EXPECT_EQ(GetRemoteMainThreadCacheSize(*Session), 10);
  EXPECT_EQ(GetRemoteAdminThreadCacheSize(*Session), 1);
  EXPECT_EQ(GetRemoteUpTime(*Session), 1LL << 40);
  EXPECT_EQ(GetRemoteMemoryUsage(*Session), 12.5);
  EXPECT_EQ(GetRemoteSessionCount(*Session), 4);
  EXPECT_EQ(GetRemoteConnectedSessionCount(*Session), 2);
  TDIRIDIServerSessionInfo Info;
  EXPECT_TRUE(GetRemoteSessionInfo(*Session, 1, Info));
  EXPECT_EQ(Info.SessionID, 77);
  EXPECT_EQ(Info.LastConnectedOn, 101.0);
  EXPECT_EQ(Info.UserAddress, "10.0.0.2");
  EXPECT_TRUE(Info.IsEncryptedSession);
  EXPECT_EQ(Info.LastUserAddress, "10.0.0.3");
  // The peer answers true to this call and false to the next for the same session, so neither
  // function can pass by returning a constant.
  EXPECT_TRUE(DisconnectRemoteSession(*Session, 77));
  EXPECT_FALSE(RemoveRemoteSession(*Session, 77));
  EXPECT_EQ(GetRemoteDateTime(*Session), 45000.25);
  EXPECT_EQ(GetRemoteUTCDateTime(*Session), 45000.125);

  // The requests carried their arguments.
  const auto Seen = Peer.Log.WaitFor(32);
  // Positions count from 0 in the order of the calls above: six name lists are 0 to 5, the user is
  // 6, the database user 9, the log record 14 and the session information 27. The check on the
  // size must stop the test, because the lines below index without looking.
  ASSERT_EQ(Seen.size(), 32u);
  EXPECT_EQ(Seen[3].Values, TValueList(TValues().Str("Store")));    // 950
  EXPECT_EQ(Seen[9].Values, TValueList(TValues().Str("Store").Str("ann")));  // 990
  EXPECT_EQ(Seen[14].Code, REQUEST_GETLOGRECORD);
  EXPECT_EQ(Seen[14].Values, TValueList(TValues().Int(2)));
  EXPECT_EQ(Seen[27].Code, REQUEST_GETSESSIONINFO);
  EXPECT_EQ(Seen[27].Values, TValueList(TValues().Int(1)));
}

// Covers the version gate in both directions: the maximum of connections is left out of the
// request, and its absence from the reply is filled in by the client.
TEST_F(RemoteAdminTest, A408ServerGetsNoMaxConnectionsAndGivesNone) {
  TPeerIdentity Old;
  // The scaled value counts ten-thousandths, so 40800 is version 4.08.
  Old.Version = Currency::FromScaled(40800);
  TAdminPeer Peer(Old);
  // Three values only: a client that tried to read the Word of newer servers here would run past
  // the end of the reply.
  Peer.Replies[REQUEST_GETUSER] = [](auto& M) {
    M.PackString("pw");
    M.PackString("Ann");
    M.PackBoolean(false);
  };
  Start(Peer);
  // The 4 is accepted by the function but must not appear among the values sent.
  AddRemoteUser(*Session, "ann", "pw", "Ann", false, 4);
  EXPECT_EQ(Last(Peer, 1).Values, TValueList(TValues().Str("ann").Str("pw").Str("Ann").Bool(false)));
  AnsiString Password, Description;
  // Both variables start with values other than the expected ones, so false and 100 prove that the
  // call wrote them.
  bool Administrator = true;
  Word MaxConnections = 0;
  GetRemoteUser(*Session, "ann", Password, Description, Administrator, MaxConnections);
  EXPECT_EQ(MaxConnections, 100);
  EXPECT_FALSE(Administrator);
}

// Nothing here connects the fixture's session, so the calls have no server to ask. They must still
// clear their outputs, which is why the list, the session ID and the BLOBs all start filled.
TEST_F(RemoteAdminTest, ALocalSessionSendsNothingAndReturnsNothing) {
  std::vector<AnsiString> List = {"stale"};
  GetRemoteUserNames(*Session, List);
  EXPECT_TRUE(List.empty());
  EXPECT_EQ(GetRemoteLogCount(*Session), 0);
  EXPECT_EQ(GetRemoteServerName(*Session), "");
  TDIRIDIServerSessionInfo Info;
  Info.SessionID = 5;
  EXPECT_FALSE(GetRemoteSessionInfo(*Session, 1, Info));
  EXPECT_EQ(Info.SessionID, 0);
  TDIRIDIProcedureParams Results;
  Results.Blobs.push_back({1});
  CallRemoteProcedure(*Session, "Sum", {}, Results);
  EXPECT_TRUE(Results.Blobs.empty());
}

// The scaled number counts ten-thousandths: 44500 is 4.45. The other rows cover what plain number
// formatting would lose: 40000 keeps both zeros, 41000 keeps the last one, 40900 needs the zero
// after the point, and 100000 has two digits before it.
TEST(RemoteEngineVersionTest, AlwaysTwoDecimalsThenTheBuild) {
  struct TCase {
    LargeInt Scaled;
    Integer Build;
    const char* Text;
  } Cases[] = {
      {44500, 5, "4.45 Build 5"},
      {40000, 0, "4.00 Build 0"},
      {41000, 3, "4.10 Build 3"},
      {40900, 12, "4.09 Build 12"},
      {100000, 1, "10.00 Build 1"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(FormatEngineVersion(Currency::FromScaled(Case.Scaled), Case.Build), Case.Text);
  }
}

// ---- Procedures ----

TDIRIDIFieldDefinition Parameter(const char* Name, Byte DataType, Word DataSize, Word Offset) {
  // Offset is where the parameter's presence byte stands in the record; its data starts one byte
  // later. UnpackParameters works out offsets itself, so tests that build a reply can pass 0.
  TDIRIDIFieldDefinition Definition;
  Definition.FieldName = Name;
  Definition.DataType = DataType;
  Definition.DataSize = DataSize;
  Definition.Offset = Offset;
  return Definition;
}

// An Integer parameter of 7, then a BLOB parameter of 10 bytes.
TDIRIDIProcedureParams IntegerAndBlob() {
  TDIRIDIProcedureParams Params;
  // Each parameter takes DataSize + 1 bytes of the record, the first being its presence byte. The
  // Integer fills bytes 0 to 4, so the BLOB starts at 5.
  Params.Definitions = {Parameter("Count", DIRIDI_INTEGER, 4, 0),
                        Parameter("Data", DIRIDI_BLOB, ProcedureBlobDataSize, 5)};
  // 14 is 1 + 4 for the Integer plus 1 + 8 for the BLOB.
  Params.Record.assign(14, 0);
  Params.Record[0] = 1;
  PutInt32LE(Params.Record.data() + 1, 7);
  // The eight data bytes of the BLOB do not hold its contents: bytes 6 to 9 give the length and
  // bytes 10 to 13 the index into Blobs. The length must agree with the size of that entry, here
  // 10.
  Params.Record[5] = 1;
  PutInt32LE(Params.Record.data() + 6, 10);
  PutInt32LE(Params.Record.data() + 10, 0);  // Blobs[0]
  Params.Blobs = {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}};
  return Params;
}

// Encodes a definition as it travels, one value of FieldDefinitionSize bytes, so tests can both
// expect it in a request and put a bad one into a reply.
std::vector<Byte> Slot(const TDIRIDIFieldDefinition& Definition) {
  std::vector<Byte> Bytes(FieldDefinitionSize);
  PackFieldDefinition(Definition, Bytes.data(), TFieldDefinitionForm::Whole);
  return Bytes;
}

// Packs a block, checks its values one by one, then unpacks the same message and expects the
// original record and BLOBs.
TEST(ProcedureParamsTest, PackedWithTheBlobAsTwoValues) {
  TDIRIDIScopedEngineManager Engine;
  const TDIRIDIProcedureParams Params = IntegerAndBlob();
  TDIRIDIOutgoingMessage Message;
  Message.SetCode(REQUEST_PROCEDURE);
  Message.BeginPack();
  PackParameters(Message, Params);
  Message.EndPack({});
  TDIRIDIIncomingMessage In;
  In.Load(Message.Data(), Message.TotalSize(), {});
  const TValueList Values = RequestValues(In);
  // The count comes first, then all the definitions, then the values in the same order. The BLOB
  // gives two values: its nine record bytes and then its contents.
  const TValueList Expected = TValues()
                                  .Word2(2)
                                  .Raw(Slot(Params.Definitions[0]))
                                  .Raw(Slot(Params.Definitions[1]))
                                  .Raw({1, 7, 0, 0, 0})
                                  .Raw({1, 10, 0, 0, 0, 0, 0, 0, 0})
                                  .Raw(Params.Blobs[0]);
  EXPECT_EQ(Values, Expected);

  // And read back: offsets recomputed, the blob in a buffer of its own.
  In.Load(Message.Data(), Message.TotalSize(), {});
  TDIRIDIProcedureParams Back;
  // An entry left over from earlier use must be gone after unpacking; otherwise the index 0 stored
  // in the record would point at the wrong BLOB.
  Back.Blobs = {{9}};
  UnpackParameters(In, Back);
  ASSERT_EQ(Back.Count(), 2);
  EXPECT_EQ(Back.Definitions[1].Offset, 5);
  EXPECT_EQ(Back.Definitions[1].DataSize, ProcedureBlobDataSize);
  EXPECT_EQ(Back.Record, Params.Record);
  EXPECT_EQ(Back.Blobs, Params.Blobs);
}

// A reply message holding Values (each packed as given).
TDIRIDIIncomingMessage ReplyOf(const TValueList& Values) {
  // Packs the values unchecked, which lets a test build a reply that PackParameters would not
  // produce. Packing and loading use the same default coding.
  TDIRIDIOutgoingMessage Out;
  Out.SetCode(0);
  Out.BeginPack();
  for (const auto& V : Values) Out.Pack(V.data(), static_cast<Integer>(V.size()));
  Out.EndPack({});
  TDIRIDIIncomingMessage In;
  In.Load(Out.Data(), Out.TotalSize(), {});
  return In;
}

// Each malformed block must end in DIRIDI_UNCOMPRESS, whether the count, a definition or a value
// is wrong.
TEST(ProcedureParamsTest, BadRepliesAreRefusedNeverOverrun) {
  // These two definitions are valid, so the rows that use them fail because of the value that
  // follows or is missing.
  const auto IntegerSlot = Slot(Parameter("I", DIRIDI_INTEGER, 4, 0));
  const auto BlobSlot = Slot(Parameter("B", DIRIDI_BLOB, 8, 0));
  // Some rows agree with themselves on purpose: an Integer of 0 bytes comes with a value of 1
  // byte, which is DataSize + 1, so only a check of the size against the type refuses it. The BLOB
  // lengths are little-endian and signed: FF FF FF 7F is 2,147,483,647 with one byte behind it,
  // and four FF bytes are -1.
  struct TCase {
    const char* What;
    TValueList Values;
  } Cases[] = {
      {"too many parameters", TValues().Word2(1025)},
      {"an Integer of 100 bytes", TValues().Word2(1).Raw(Slot(Parameter("I", DIRIDI_INTEGER, 100, 0)))},
      {"an Integer of 0 bytes", TValues().Word2(1).Raw(Slot(Parameter("I", DIRIDI_INTEGER, 0, 0))).Raw({1})},
      {"a string of 0 bytes", TValues().Word2(1).Raw(Slot(Parameter("S", DIRIDI_STRING, 0, 0))).Raw({1})},
      {"a string larger than any", TValues().Word2(1).Raw(Slot(Parameter("S", DIRIDI_STRING, 9000, 0)))},
      {"an unknown data type", TValues().Word2(1).Raw(Slot(Parameter("X", 99, 4, 0)))},
      {"a value longer than DataSize + 1", TValues().Word2(1).Raw(IntegerSlot).Raw({1, 2, 3, 4, 5, 6})},
      {"a short definition", TValues().Word2(1).Raw({1, 2, 3})},
      {"a missing value", TValues().Word2(1).Raw(IntegerSlot)},
      {"a BLOB header of 5 bytes", TValues().Word2(1).Raw(BlobSlot).Raw({1, 3, 0, 0, 0})},
      {"a BLOB shorter than it says",
       TValues().Word2(1).Raw(BlobSlot).Raw({1, 3, 0, 0, 0, 0, 0, 0, 0}).Raw({1, 2})},
      {"a BLOB longer than the message",
       TValues().Word2(1).Raw(BlobSlot).Raw({1, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}).Raw({1})},
      {"a negative BLOB length", TValues().Word2(1).Raw(BlobSlot).Raw({1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
  };
  TDIRIDIScopedEngineManager Engine;
  for (const TCase& Case : Cases) {
    TDIRIDIIncomingMessage In = ReplyOf(Case.Values);
    TDIRIDIProcedureParams Params;
    EXPECT_EQ(EngineErrorOf([&] { UnpackParameters(In, Params); }), DIRIDI_UNCOMPRESS) << Case.What;
  }
}

// 1,024 parameters are the most a block may hold; their values must also
// fit one record of 64 KiB, since each Offset is a Word.
TEST(ProcedureParamsTest, TheBlockLimitsAreTakenUpToTheirBoundary) {
  TDIRIDIScopedEngineManager Engine;
  // Repeats one definition and one value Count times. The definitions all carry the same Offset,
  // so correct offsets afterwards can only come from UnpackParameters.
  auto Block = [](Integer Count, const TDIRIDIFieldDefinition& Definition, const std::vector<Byte>& Value) {
    TValues V;
    V.Word2(static_cast<Word>(Count));
    for (Integer I = 0; I < Count; ++I) V.Raw(Slot(Definition));
    for (Integer I = 0; I < Count; ++I) V.Raw(Value);
    return ReplyOf(V);
  };
  const auto Integer4 = Parameter("I", DIRIDI_INTEGER, 4, 0);
  TDIRIDIIncomingMessage Most = Block(1024, Integer4, {1, 7, 0, 0, 0});
  TDIRIDIProcedureParams Params;
  UnpackParameters(Most, Params);
  ASSERT_EQ(Params.Count(), 1024);
  // Each value takes 5 bytes, so the last one starts at 5,115, far from the limit of a Word: this
  // block tests the count alone.
  EXPECT_EQ(Params.Definitions[1023].Offset, 1023 * 5);
  // The block is complete and well formed, so the count of 1,025 is the only thing to refuse.
  TDIRIDIIncomingMessage OneMore = Block(1025, Integer4, {1, 7, 0, 0, 0});
  EXPECT_EQ(EngineErrorOf([&] { UnpackParameters(OneMore, Params); }), DIRIDI_UNCOMPRESS);

  // The 128th string of 513 bytes starts within 64 KiB, the 129th beyond.
  const auto Text = Parameter("S", DIRIDI_STRING, 513, 0);
  // 514 bytes are the presence byte and 513 characters.
  std::vector<Byte> Value(514, 'x');
  Value[0] = 1;
  TDIRIDIIncomingMessage Fits = Block(128, Text, Value);
  UnpackParameters(Fits, Params);
  // The limit applies to where a value starts, not to where the record ends. The last string
  // starts at 127 * 514 = 65,278, which fits in a Word, although it ends at 65,792; a 129th would
  // have to start there, past 65,535.
  EXPECT_EQ(Params.Definitions[127].Offset, 127 * 514);
  TDIRIDIIncomingMessage Beyond = Block(129, Text, Value);
  EXPECT_EQ(EngineErrorOf([&] { UnpackParameters(Beyond, Params); }), DIRIDI_UNCOMPRESS);
}

// A byte-array parameter whose value is not an array goes with DataSize 0:
// only its presence byte travels, and the receiver takes it as it is.
TEST(ProcedureParamsTest, ByteArraysOfNoBytesAreAccepted) {
  TDIRIDIScopedEngineManager Engine;
  for (const Byte DataType : {DIRIDI_BYTES, DIRIDI_VARBYTES}) {
    // The array occupies just its presence byte, so the Integer behind it starts at offset 1 and
    // the record has 1 + 5 = 6 bytes. A string of 0 bytes is refused instead, so the size check
    // has to tell the types apart.
    TDIRIDIIncomingMessage In = ReplyOf(TValues()
                                            .Word2(2)
                                            .Raw(Slot(Parameter("B", DataType, 0, 0)))
                                            .Raw(Slot(Parameter("I", DIRIDI_INTEGER, 4, 1)))
                                            .Raw({0})
                                            .Raw({1, 7, 0, 0, 0}));
    TDIRIDIProcedureParams Params;
    UnpackParameters(In, Params);
    // Converted to int because a Byte would be printed as a character.
    ASSERT_EQ(Params.Count(), 2) << int{DataType};
    EXPECT_EQ(Params.Definitions[0].DataSize, 0);
    EXPECT_EQ(Params.Definitions[1].Offset, 1);
    EXPECT_EQ(Params.Record, (std::vector<Byte>{0, 1, 7, 0, 0, 0})) << int{DataType};
  }
}

TEST(ProcedureParamsTest, NoParametersGiveNoRecordAndNoBlobs) {
  TDIRIDIScopedEngineManager Engine;
  TDIRIDIIncomingMessage In = ReplyOf(TValues().Word2(0));
  // Starts from a filled block, so the empty results show that a count of 0 clears what was there.
  TDIRIDIProcedureParams Params = IntegerAndBlob();
  UnpackParameters(In, Params);
  EXPECT_EQ(Params.Count(), 0);
  EXPECT_TRUE(Params.Record.empty());
  EXPECT_TRUE(Params.Blobs.empty());
}

// The server side: the engine's procedure hook runs for the calling
// session with its outputs cleared, as engine code (no password prompts).
struct TServerProcedure {
  int Calls = 0;
  bool InsideEngine = false;
  // A static function, since the engine takes a plain function pointer; Data brings back the
  // object that was registered with it.
  static void Run(void* Data, TDIRIDISessionManager* Session, const AnsiString& Name,
                  const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results) {
    auto* Self = static_cast<TServerProcedure*>(Data);
    ++Self->Calls;
    // Recorded here because the state exists only while the hook runs; the test checks that it is
    // off again afterwards.
    Self->InsideEngine = Session->InsideEngine();
    EXPECT_EQ(Name, "Sum");
    EXPECT_TRUE(Results.Blobs.empty());
    // Returns the parameters as the results, which lets the caller recognise that its own block
    // went through the hook.
    Results = Params;
  }
};

// Makes the same call twice, before and after the engine is marked as a server. The first must
// only clear Results; the second must run the hook once.
TEST_F(RemoteAdminTest, TheServerSideRunsTheProcedureHookOnAServerEngine) {
  TServerProcedure Hook;
  Engine->SetServerProcedureCallback(&Hook, &TServerProcedure::Run);
  TDIRIDIProcedureParams Results;
  Results.Blobs.push_back({1});
  Engine->ServerProcedure(Session, "Sum", IntegerAndBlob(), Results);
  EXPECT_EQ(Hook.Calls, 0);  // not a server: nothing but the cleared outputs
  EXPECT_TRUE(Results.Blobs.empty());
  Engine->SetIsServer(true);
  Engine->ServerProcedure(Session, "Sum", IntegerAndBlob(), Results);
  // The engine belongs to the fixture, so the flag is put back before the checks and the teardown.
  Engine->SetIsServer(false);
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_TRUE(Hook.InsideEngine);
  EXPECT_FALSE(Session->InsideEngine());
  EXPECT_EQ(Results.Blobs, IntegerAndBlob().Blobs);
}

struct TProgressHook {
  std::vector<std::pair<std::string, Word>> Seen;
  // Above any percentage the peer reports, so by default the hook lets a call run to its end.
  Word AbortAt = 101;
  static void Report(void* Data, const AnsiString& Status, Word Percent, bool& Abort) {
    auto* Self = static_cast<TProgressHook*>(Data);
    Self->Seen.emplace_back(Status, Percent);
    // Set on each report, false included. With AbortAt at 60, a report of 30 goes on and one of 60
    // aborts.
    Abort = Percent >= Self->AbortAt;
  }
};

// Makes two calls on one session: the first runs through three progress reports to its results,
// the second is aborted at the second report and ends in an error.
TEST_F(RemoteAdminTest, AProcedureCallWithProgressAndAbort) {
  // Both logs are declared before Peer and so destroyed after it, because the peer's function
  // writes to them by reference.
  TPeerLog<TValueList> Calls;
  TPeerLog<bool> Aborts;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!testing::AcceptSession(C)) return;
    while (C.NextRequest()) {
      Calls.Add(RequestValues(C.Request()));
      bool Aborted = false;
      for (Word Percent : {30, 60, 90}) {
        TDIRIDIProcedureProgressCallback Progress;
        Progress.Status = "step";
        Progress.Percent = Percent;
        // Sends the progress report and waits for the client's answer, which arrives in the same
        // object: Abort is read only after this call. When it fails, the peer stops serving the
        // connection.
        if (!C.Callback(Progress)) return;
        Aborts.Add(Progress.Abort);
        // The assignment inside the condition is deliberate: it keeps the answer for the test
        // after the loop, which chooses between an error and a result.
        if ((Aborted = Progress.Abort)) break;
      }
      // An abort is answered with an error in place of the results, and the loop goes on to the
      // next request on the same connection.
      if (Aborted) {
        TDIRIDIRemoteErrorContext Context;
        Context.ProcedureName = "Sum";
        Context.Message = "aborted";
        C.ReplyError(DIRIDI_REMOTEUNKNOWN, Context);
        continue;
      }
      PackParameters(C.BeginReply(), IntegerAndBlob());
      C.SendReply();
    }
  });
  ConnectAndLogin(Peer.Port(), "admin", "pw");
  TProgressHook Hook;
  Session->Remote().SetProcedureProgressCallback(&Hook, &TProgressHook::Report);

  TDIRIDIProcedureParams Results;
  CallRemoteProcedure(*Session, "Sum", IntegerAndBlob(), Results);
  EXPECT_EQ(Results.Record, IntegerAndBlob().Record);
  EXPECT_EQ(Results.Blobs, IntegerAndBlob().Blobs);
  EXPECT_EQ(Hook.Seen, (std::vector<std::pair<std::string, Word>>{{"step", 30}, {"step", 60}, {"step", 90}}));
  const TValueList Sent = Calls.WaitFor(1).at(0);
  // The name, the count, two definitions, the Integer, the BLOB's header and its contents make
  // seven values, so the contents are at index 6.
  ASSERT_EQ(Sent.size(), 7u);
  EXPECT_EQ(Sent[0], std::vector<Byte>({'S', 'u', 'm'}));
  EXPECT_EQ(Sent[6].size(), 10u);

  Hook.Seen.clear();
  Hook.AbortAt = 60;
  EXPECT_EQ(EngineErrorOf([&] { CallRemoteProcedure(*Session, "Sum", {}, Results); }),
            DIRIDI_REMOTEUNKNOWN);
  // Three answers come from the first call and two from the second: no to 30, yes to 60. A sixth
  // would mean that the peer went on to 90 after the abort.
  EXPECT_EQ(Aborts.WaitFor(5), (std::vector<bool>{false, false, false, false, true}));
  // Results still held the two parameters of the first call, so a failed call must not leave old
  // results behind.
  EXPECT_EQ(Results.Count(), 0);
}

}  // namespace
}  // namespace diridi
