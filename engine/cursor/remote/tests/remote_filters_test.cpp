// A remote cursor's filters against the scripted server: the bytes of the
// requests that add, drop, activate and deactivate them across the server
// versions that change them, the server's answers taken in, record
// callbacks answered by the filter being activated, and failures that
// leave no filter behind.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TPeerLog;
using testing::TValueList;
using testing::TValues;

using RemoteFilterTest = testing::CursorRemoteTest;

constexpr Integer kFirstFilterID = 501;

// A judge of records: its answer, and the records and cursors it saw.
struct TFilterJudge : TDIRIDIBaseObject {
  explicit TFilterJudge(bool Answer) : Answer(Answer) {}
  bool Answer;
  std::vector<Integer> Records;
  static bool Judge(TDIRIDIBaseObject* Client, TDIRIDIBaseObject*, Integer, const Byte*, Integer RecordNum) {
    auto* Self = static_cast<TFilterJudge*>(Client);
    Self->Records.push_back(RecordNum);
    return Self->Answer;
  }
};

// The server's side of filters: handles from 501, optimisation level 1,
// an activation that took 0.25 seconds (from 4.06 on), and, when asked,
// one record callback (record 77) before the activation's reply, whose
// answer is logged.
class TFilterServer {
 public:
  explicit TFilterServer(Currency Version = DIRIDI_ENGINE_VERSION) : Peer(Identity(Version)), FVersion(Version) {
    Peer.Handlers[REQUEST_ADDEXPRFILTER] = [this](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.PackInteger(FNextID++);
      M.PackByte(Level);
      C.SendReply();
    };
    Peer.Handlers[REQUEST_ADDCALLBACKFILTER] = [this](TPeerConnection& C) {
      C.BeginReply().PackInteger(FNextID++);
      C.SendReply();
    };
    for (Word Code : {REQUEST_DROPFILTER, REQUEST_DEACTIVATEFILTER}) {
      Peer.Handlers[Code] = [](TPeerConnection& C) {
        testing::PackCursorInfo(C.BeginReply(), 5, 0x22);
        C.SendReply();
      };
    }
    Peer.Handlers[REQUEST_ACTIVATEFILTER] = [this](TPeerConnection& C) {
      if (CallBack) {
        TDIRIDIFilterRecordCallback Callback;
        Callback.Record.assign(static_cast<std::size_t>(Peer.Table.Data.RecordLength), 0);
        Callback.RecordNumber = 77;
        Callback.CursorID = kFirstCursorID;
        if (!C.Callback(Callback)) return;
        Answers.Add(Callback.Accepted);
      }
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      if (FVersion.Scaled >= 40600) M.PackDouble(0.25);
      testing::PackCursorInfo(M, 5, 0x22);
      C.SendReply();
    };
  }

  static testing::TPeerIdentity Identity(Currency Version) {
    testing::TPeerIdentity Result;
    Result.Version = Version;
    return Result;
  }

  TCursorPeer Peer;
  Byte Level = 1;
  bool CallBack = false;
  TPeerLog<bool> Answers;

 private:
  Currency FVersion;
  std::atomic<Integer> FNextID{kFirstFilterID};
};

Integer AddText(TDIRIDICursor& Cursor, const char* Text, bool UseExisting = true) {
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, UseExisting, true, false, false, Handle);
  return Handle;
}

Integer AddCallback(TDIRIDICursor& Cursor, TFilterJudge& Judge) {
  Integer Handle = 0;
  Cursor.AddFilter(&Judge, nullptr, nullptr, false, &TFilterJudge::Judge, false, true, false, false, Handle);
  return Handle;
}

TEST_F(RemoteFilterTest, RequestBytesFollowTheServersVersion) {
  struct TCase {
    LargeInt Version;
    bool OldNumbering;
    bool Pad;
    bool ExecutionTime;
  };
  for (const TCase Case : {TCase{40500, true, true, false}, TCase{40600, false, true, true},
                           TCase{41000, false, true, true}, TCase{41100, false, false, true}}) {
    SCOPED_TRACE(Case.Version);
    TFilterServer Server(Currency::FromScaled(Case.Version));
    TDIRIDIDatabaseManager& Database = Open(Server.Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
    Cursor.OpenCursor(false, false);

    const Integer Expr = AddText(Cursor, "5 < ID");
    TFilterJudge Judge(true);
    const Integer Callback = AddCallback(Cursor, Judge);

    // 720: the packed tree in the server's numbering, the flags, the pad
    // byte of servers before 4.11.
    const TValueList Add = Server.Peer.Seen(REQUEST_ADDEXPRFILTER).at(0).Values;
    const TDIRIDIFilter& Filter = *Cursor.FindFilter(Expr);
    std::vector<Byte> Packed;
    PackExpressionForPeer(Filter.FilterTokens(), Packed, Case.OldNumbering);
    TValues Expected;
    Expected.Int(kFirstCursorID).Int(static_cast<Integer>(Packed.size())).Raw(Packed).Bool(false).Bool(true);
    if (Case.Pad) Expected.Byte1(0);
    Expected.Bool(true);
    EXPECT_EQ(Add, TValueList(Expected));
    // The tree that travelled is the prepared one, column on the left.
    TDIRIDIExprToken* Sent = nullptr;
    UnpackExpression(Add.at(2).data(), static_cast<Integer>(Add.at(2).size()), Sent, Case.OldNumbering);
    TDIRIDIExprTreePtr SentTree(Sent);
    ASSERT_NE(Sent, nullptr);
    EXPECT_EQ(Sent->TokenOperator, eoGT);
    ASSERT_NE(Sent->LeftExpToken, nullptr);
    EXPECT_EQ(Sent->LeftExpToken->TokenType, etFIELD);
    EXPECT_EQ(Sent->LeftExpToken->FieldNumber, 1);
    std::vector<Byte> NewNumbering;
    PackExpressionForPeer(Filter.FilterTokens(), NewNumbering, false);
    EXPECT_EQ(Add.at(2) != NewNumbering, Case.OldNumbering) << "renumbered for 4.05 servers only";
    EXPECT_EQ(Filter.RemoteID(), kFirstFilterID);
    EXPECT_EQ(Filter.OptimizeLevel(), olPartial);
    EXPECT_EQ(Filter.FilterBitmap(), nullptr) << "the bitmap is the server's";

    // 730: no tree, the same flags.
    TValues CallbackExpected;
    CallbackExpected.Int(kFirstCursorID).Bool(false);
    if (Case.Pad) CallbackExpected.Byte1(0);
    CallbackExpected.Bool(true);
    EXPECT_EQ(Server.Peer.Seen(REQUEST_ADDCALLBACKFILTER).at(0).Values, TValueList(CallbackExpected));
    EXPECT_EQ(Cursor.FindFilter(Callback)->RemoteID(), kFirstFilterID + 1);
    EXPECT_FALSE(Cursor.FiltersInEffect());

    // 750: the position, then the server's handle; the reply's time and
    // cursor information taken.
    Cursor.ActivateFilter(Callback);
    EXPECT_EQ(Server.Peer.Seen(REQUEST_ACTIVATEFILTER).at(0).Values,
              TValueList(TValues()
                             .Int(kFirstCursorID)
                             .Raw(std::vector<Byte>(5, 0xAB))
                             .Bool(false)
                             .Bool(true)
                             .Int(kFirstFilterID + 1)));
    EXPECT_DOUBLE_EQ(Cursor.FilterExecutionTime(), Case.ExecutionTime ? 0.25 : 0.0);
    EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x22);
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), 12);
    EXPECT_TRUE(Cursor.FiltersInEffect());
    EXPECT_TRUE(Cursor.FindFilter(Callback)->IsActive());
    delete &Cursor;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(RemoteFilterTest, DeactivatingAndDroppingTellTheServerUnlessAskedNotTo) {
  TFilterServer Server;
  TDIRIDIDatabaseManager& Database = Open(Server.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  const Integer First = AddText(Cursor, "ID > 5");
  const Integer Second = AddText(Cursor, "Name = 'x'");
  Cursor.ActivateFilter(0);
  EXPECT_EQ(Server.Peer.Seen(REQUEST_ACTIVATEFILTER).at(0).Values.back(), TValues().Int(0).Get()[0]);
  EXPECT_TRUE(Cursor.FindFilter(First)->IsActive());
  EXPECT_TRUE(Cursor.FindFilter(Second)->IsActive());

  Cursor.DeactivateFilter(Second);
  EXPECT_EQ(Server.Peer.Seen(REQUEST_DEACTIVATEFILTER).at(0).Values,
            TValueList(TValues()
                           .Int(kFirstCursorID)
                           .Raw(std::vector<Byte>(5, 0x22))
                           .Bool(false)
                           .Bool(true)
                           .Int(kFirstFilterID + 1)));
  EXPECT_FALSE(Cursor.FindFilter(Second)->IsActive());
  EXPECT_TRUE(Cursor.FiltersInEffect());

  // The server dropped its side already (a cursor it closed): nothing sent.
  Cursor.DropFilter(First, true);
  EXPECT_TRUE(Server.Peer.Seen(REQUEST_DROPFILTER).empty());
  EXPECT_EQ(EngineErrorOf([&] { Cursor.FindFilter(First); }), DIRIDI_NOSUCHFILTER);
  EXPECT_FALSE(Cursor.FiltersInEffect());

  Cursor.DropFilter(Second, false);
  Cursor.DropFilter(0, false);
  const auto Drops = Server.Peer.Seen(REQUEST_DROPFILTER);
  ASSERT_EQ(Drops.size(), 2u);
  EXPECT_EQ(Drops[0].Values.back(), TValues().Int(kFirstFilterID + 1).Get()[0]);
  EXPECT_EQ(Drops[1].Values.back(), TValues().Int(0).Get()[0]);
  EXPECT_TRUE(Cursor.FilterSet().Filters().empty());
  delete &Cursor;
}

TEST_F(RemoteFilterTest, AReadyTreeTravelsAsItStands) {
  TFilterServer Server;
  TDIRIDIDatabaseManager& Database = Open(Server.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // A tree as the SQL engine hands it over, owned by the filter.
  TDIRIDIExprTreePtr Parsed(Cursor.FilterSet().ParseFilterExpression("Name = 'x' OR ID < 3"));
  Cursor.FilterSet().VerifyFilterExpression(Parsed.get());
  std::vector<Byte> Expected;
  PackExpressionForPeer(Parsed.get(), Expected, false);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, nullptr, Parsed.get(), true, nullptr, false, false, false, false, Handle);
  TDIRIDIExprToken* const Tree = Parsed.release();
  EXPECT_EQ(Cursor.FindFilter(Handle)->FilterTokens(), Tree);
  EXPECT_EQ(Server.Peer.Seen(REQUEST_ADDEXPRFILTER).at(0).Values,
            TValueList(TValues()
                           .Int(kFirstCursorID)
                           .Int(static_cast<Integer>(Expected.size()))
                           .Raw(Expected)
                           .Bool(true)
                           .Bool(false)
                           .Bool(false)));
  delete &Cursor;
}

TEST_F(RemoteFilterTest, RecordCallbacksAreJudgedByTheFilterBeingActivated) {
  TFilterServer Server;
  Server.CallBack = true;
  TDIRIDIDatabaseManager& Database = Open(Server.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  TFilterJudge Declines(false), Accepts(true);
  const Integer First = AddCallback(Cursor, Declines);
  const Integer Second = AddCallback(Cursor, Accepts);

  Cursor.ActivateFilter(First);
  // The second filter is activated while the first is active and comes
  // first: the server's callbacks are still about the second.
  Cursor.ActivateFilter(Second);
  // No single filter named: the first active callback filter answers.
  Cursor.ActivateFilter(0);
  EXPECT_EQ(Server.Answers.WaitFor(3), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(Declines.Records, (std::vector<Integer>{77, 77}));
  EXPECT_EQ(Accepts.Records, std::vector<Integer>{77});

  // A new client object reaches the callback filters too.
  TFilterJudge Replacement(true);
  Cursor.CheckCallbacks(&Replacement);
  Cursor.ActivateFilter(First);
  EXPECT_EQ(Server.Answers.WaitFor(4).back(), true);
  EXPECT_EQ(Replacement.Records, std::vector<Integer>{77});
  EXPECT_EQ(Declines.Records.size(), 2u);

  // Once the filters are gone nobody answers for them.
  Cursor.DropFilter(0, false);
  Cursor.ActivateFilter(0);
  EXPECT_EQ(Server.Answers.WaitFor(5).back(), false);
  delete &Cursor;
}

TEST_F(RemoteFilterTest, AFailedAddLeavesNoFilter) {
  TFilterServer Server;
  TDIRIDIDatabaseManager& Database = Open(Server.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // Refused here: nothing reaches the server.
  EXPECT_EQ(EngineErrorOf([&] { AddText(Cursor, "Name"); }), DIRIDI_INVALIDFILTER);
  EXPECT_EQ(EngineErrorOf([&] { AddText(Cursor, "Missing = 1"); }), DIRIDI_INVALIDFILTER);
  EXPECT_TRUE(Server.Peer.Seen(REQUEST_ADDEXPRFILTER).empty());
  // An optimisation level no server sends.
  Server.Level = 3;
  EXPECT_EQ(EngineErrorOf([&] { AddText(Cursor, "ID > 5"); }), DIRIDI_UNCOMPRESS);
  // The server's own refusal.
  Server.Peer.Handlers[REQUEST_ADDCALLBACKFILTER] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_INTERNALLIMIT); };
  TFilterJudge Judge(true);
  EXPECT_EQ(EngineErrorOf([&] { AddCallback(Cursor, Judge); }), DIRIDI_INTERNALLIMIT);
  EXPECT_TRUE(Cursor.FilterSet().Filters().empty());
  EXPECT_EQ(EngineErrorOf([&] { Cursor.ActivateFilter(1); }), DIRIDI_NOSUCHFILTER);
  EXPECT_TRUE(Server.Peer.Seen(REQUEST_ACTIVATEFILTER).empty());
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
