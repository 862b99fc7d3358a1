// A remote cursor's index operations against the scripted server: the
// bytes of requests 600, 610, 620 and 630, the progress and data-lost
// callbacks the server sends while it builds, and the client's copy of the
// index definitions afterwards (it follows the server, or stays as it was
// when the server refused).
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TPeerCursorInfo;
using testing::TPeerHandler;
using testing::TPeerIdentity;
using testing::TValueList;
using testing::TValues;

using RemoteIndexesTest = testing::CursorRemoteTest;

// Runs the index operations of a cursor on "orders" against a peer whose handlers the test
// supplies, one for each request code. A call on the cursor either fails in the client or reaches
// a handler, whose reply carries new cursor information or an error. The test then compares the
// values the peer logged with the expected ones and looks at the cursor's index count, position
// and bookmark. Handlers are in place before the call that triggers them, and each test deletes
// the cursor it opened. The bookmark below is the one a cursor holds right after opening, so
// requests sent from that state repeat it.
const std::vector<Byte> kIndexOpenBookmark(5, 0xAB);

// The cursor information with a bookmark of Size bytes of Fill.
TPeerCursorInfo InfoWithBookmark(Integer Size, Byte Fill) {
  // Size has to fit the index the server's cursor stands on after the operation: 5 for the
  // RecordID key, 9 for the new ByID, 22 for a primary key on Name, 26 for ByName.
  TPeerCursorInfo Info;
  Info.BookmarkSize = Size;
  Info.BookmarkByte = Fill;
  // An opened cursor sends false and true for these two flags. The reply turns both round, so a
  // test can tell whether the client took them over.
  Info.IsBOF = true;
  Info.IsEOF = false;
  return Info;
}

// The handler runs after this function has returned, so it holds its own copy of Info.
TPeerHandler InfoReply(TPeerCursorInfo Info) {
  return [Info](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), Info);
    C.SendReply();
  };
}

// Call this after the definition has gone through AddSecondaryIndex or AddPrimaryIndex. Those fill
// in the key size and field count in the caller's object, and bytes made earlier would lack them.
std::vector<Byte> DefinitionBytes(const TDIRIDIIndexDefinition& Definition) {
  std::vector<Byte> Bytes(IndexDefinitionSize);
  WriteIndexDefinition(Definition, Bytes.data());
  return Bytes;
}

// A secondary index over one field.
TDIRIDIIndexDefinition SecondaryOn(const AnsiString& Name, Word Field, bool Unique = false) {
  // KeySize and KeyFieldCount are left alone because adding the index works them out. A definition
  // given straight to the peer's table has to set them itself.
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = Name;
  Definition.KeyFields[0] = Field;
  Definition.KeyUnique = Unique;
  return Definition;
}

// Collects what the callbacks report and supplies the answer to a data-lost question. The
// functions are static and get the object back through Data, the pointer registered with them. The
// two answers differ from each other, so swapping them on the wire would show.
struct TIndexHooks {
  std::mutex Lock;
  std::vector<Word> Percents;
  std::vector<std::pair<Byte, AnsiString>> Lost;
  bool ContinueAnswer = false;
  bool StopAskingAnswer = true;

  static void Progress(void* Data, Word Percent) {
    auto* Self = static_cast<TIndexHooks*>(Data);
    std::lock_guard<std::mutex> Guard(Self->Lock);
    Self->Percents.push_back(Percent);
  }
  static void DataLost(void* Data, Byte Cause, const AnsiString& Context, bool& Continue, bool& StopAsking) {
    auto* Self = static_cast<TIndexHooks*>(Data);
    std::lock_guard<std::mutex> Guard(Self->Lock);
    Self->Lost.emplace_back(Cause, Context);
    // Both are output parameters: what is stored here is what the client sends back to the waiting
    // server.
    Continue = Self->ContinueAnswer;
    StopAsking = Self->StopAskingAnswer;
  }
};

// Opens the cursor exclusively, since the client refuses index changes on a shared one with
// DIRIDI_NEEDEXCLACCESS. The caller owns the cursor and deletes it through the returned reference.
TDIRIDICursor& OpenExclusive(TDIRIDIDatabaseManager& Database) {
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  Cursor.OpenCursor(false, false);
  return Cursor;
}

TEST_F(RemoteIndexesTest, AddingASecondaryIndexSendsItAndAnswersTheBuildsCallbacks) {
  TCursorPeer Peer;
  testing::TPeerLog<std::vector<Byte>> Answers;
  Peer.Handlers[REQUEST_ADDSECONDARYINDEX] = [&](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 40;
    C.Callback(Progress);
    TDIRIDIDataLostCallback Lost;
    Lost.Cause = 1;
    Lost.Context = "ByID";
    // The question goes out with Continue true while the hook answers false, so a 0 in the answer
    // comes from the hook and is not an echo.
    Lost.Continue = true;
    if (!C.Callback(Lost)) return;
    // Taken right after the data-lost callback, the raw request is the client's answer to it. It
    // is logged before the next callback goes out.
    Answers.Add(C.RawRequest());
    Progress.Percent = 100;
    C.Callback(Progress);
    // InfoReply only makes a handler, so it is called at once with this connection to end the
    // request. The bookmark has 5 bytes because the cursor stays on the primary index.
    InfoReply(InfoWithBookmark(5, 0x11))(C);
  };
  Peer.Handlers[REQUEST_SETINDEXNAME] = InfoReply(InfoWithBookmark(9, 0x22));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  TIndexHooks Hooks;
  // Both hooks are registered before the build, because the callbacks arrive while
  // AddSecondaryIndex is still waiting for its reply.
  Cursor.SetProgressCallback(&Hooks, &TIndexHooks::Progress);
  Cursor.SetDataLostCallback(&Hooks, &TIndexHooks::DataLost);

  TDIRIDIIndexDefinition Definition = SecondaryOn("ByID", 1);
  Cursor.AddSecondaryIndex(Definition, false, true, true);

  // The key size and field count were worked out before it went: the
  // Integer's 4 bytes and its null byte, and the RecordID of a key that
  // is not unique.
  EXPECT_EQ(Definition.KeySize, 9);
  EXPECT_EQ(Definition.KeyFieldCount, 1);
  const auto Sent = Peer.Seen(REQUEST_ADDSECONDARYINDEX);
  ASSERT_EQ(Sent.size(), 1u);
  // The cursor's ID, bookmark, BOF flag and EOF flag come first and tell the server where the
  // client stands. After the definition come the last two arguments of the call; the first flag is
  // not among the values.
  EXPECT_EQ(Sent[0].Values, TValueList(TValues()
                                           .Int(kFirstCursorID)
                                           .Raw(kIndexOpenBookmark)
                                           .Bool(false)
                                           .Bool(true)
                                           .Raw(DefinitionBytes(Definition))
                                           .Bool(true)
                                           .Bool(true)));
  // The request as it went: code 610 at offset 21, then the RemoteID.
  const std::vector<Byte>& Raw = Sent[0].Raw;
  // 35 is the end of the first value: 21 bytes before the code, 2 for the code, 4 for the size of
  // the value area, 4 for the value's length and 4 for the ID. Numbers go low byte first, so 0x62
  // 0x02 is 0x0262, or 610.
  ASSERT_GE(Raw.size(), 35u);
  EXPECT_EQ(testing::Slice(Raw.data(), 21, 23), testing::Bytes({0x62, 0x02}));
  EXPECT_EQ(testing::Slice(Raw.data(), 27, 35), testing::Bytes({4, 0, 0, 0, kFirstCursorID, 0, 0, 0}));

  EXPECT_EQ(Hooks.Percents, (std::vector<Word>{40, 100}));
  ASSERT_EQ(Hooks.Lost.size(), 1u);
  EXPECT_EQ(Hooks.Lost[0], (std::pair<Byte, AnsiString>{1, "ByID"}));
  // The answer: request 780 with Continue 0 and StopAsking 1, in that order.
  const auto Answer = Answers.WaitFor(1).at(0);
  // Two one-byte booleans follow offset 27, each after a 4-byte length, which ends the answer at
  // 27 + 5 + 5 = 37. The code 0x0C 0x03 is 0x030C, or 780.
  ASSERT_GE(Answer.size(), 37u);
  EXPECT_EQ(testing::Slice(Answer.data(), 21, 23), testing::Bytes({0x0C, 0x03}));
  EXPECT_EQ(testing::Slice(Answer.data(), 27, 37), testing::Bytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 1}));

  // The client knows the new index as the server does.
  EXPECT_EQ(Cursor.IndexCount(), 2);
  EXPECT_EQ(Cursor.GetIndexDefinition(2)->IndexName, "ByID");
  EXPECT_EQ(Cursor.IndexPos(), 0);
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x11);
  EXPECT_TRUE(Cursor.IsBOF());
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_ADDSECONDARYINDEX);
  // The name matches without regard to case. An unknown name would be refused in the client, so
  // the logged request shows that its copy holds the new index.
  Cursor.SetIndexName("byid");
  EXPECT_EQ(Peer.Seen(REQUEST_SETINDEXNAME).size(), 1u);
  EXPECT_EQ(Cursor.IndexPos(), 2);
  EXPECT_EQ(Cursor.BookmarkBuffer()[8], 0x22);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, TheDataLostFlagGoesOnlyToServersThatReadIt) {
  struct TCase {
    Currency Version;
    bool WithDataLost;
  };
  // The second case uses the limit itself: a server of exactly that version already gets the flag.
  for (const TCase& Case : {TCase{Currency::FromScaled(42400), false}, TCase{remote_version::AddIndexDataLost, true}}) {
    TPeerIdentity Identity;
    Identity.Version = Case.Version;
    TCursorPeer Peer(Identity);
    Peer.Handlers[REQUEST_ADDSECONDARYINDEX] = InfoReply(InfoWithBookmark(5, 0x11));
    TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
    TDIRIDIIndexDefinition Definition = SecondaryOn("ByID", 1, true);
    Cursor.AddSecondaryIndex(Definition, false, false, true);
    TValues Expected;
    Expected.Int(kFirstCursorID).Raw(kIndexOpenBookmark).Bool(false).Bool(true).Raw(DefinitionBytes(Definition));
    Expected.Bool(false);
    if (Case.WithDataLost) Expected.Bool(true);
    EXPECT_EQ(Peer.Seen(REQUEST_ADDSECONDARYINDEX).at(0).Values, TValueList(Expected)) << Case.Version.Scaled;
    delete &Cursor;
    // Each round has its own peer and version, so the next one starts with a new session. The old
    // session is closed after its cursor is deleted and while its peer still exists.
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(RemoteIndexesTest, AddingAPrimaryIndexReplacesTheAutomaticOneAndItsBookmark) {
  TCursorPeer Peer;
  // The cursor stays on position 0, whose key is now the Name: 21 bytes
  // and the null byte.
  Peer.Handlers[REQUEST_ADDPRIMARYINDEX] = InfoReply(InfoWithBookmark(22, 0x33));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  ASSERT_TRUE(Cursor.AutoPrimaryIndex());
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = "ignored";
  Definition.KeyFields[0] = 2;
  Cursor.AddPrimaryIndex(Definition, true, false, false);

  // The caller's definition is changed in place: the name is cleared and the key is unique. A
  // unique key has no RecordID appended, hence 21 + 1 = 22 bytes.
  EXPECT_EQ(Definition.IndexName, "");
  EXPECT_TRUE(Definition.KeyUnique);
  EXPECT_EQ(Definition.KeySize, 22);
  EXPECT_EQ(Peer.Seen(REQUEST_ADDPRIMARYINDEX).at(0).Values, TValueList(TValues()
                                                                             .Int(kFirstCursorID)
                                                                             .Raw(kIndexOpenBookmark)
                                                                             .Bool(false)
                                                                             .Bool(true)
                                                                             .Raw(DefinitionBytes(Definition))
                                                                             .Bool(false)
                                                                             .Bool(false)));
  EXPECT_FALSE(Cursor.AutoPrimaryIndex());
  EXPECT_EQ(Cursor.IndexCount(), 1);
  EXPECT_EQ(Cursor.GetIndexDefinition(0)->KeyFields[0], 2);
  EXPECT_EQ(Cursor.IndexPos(), 0);
  // Byte 21 is the last of the 22-byte key, beyond the 5 bytes held since opening, so the longer
  // bookmark arrived whole.
  EXPECT_EQ(Cursor.BookmarkBuffer()[21], 0x33);
  EXPECT_TRUE(Cursor.IsBOF());
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, ARefusedBuildLeavesTheClientsDefinitionsAsTheServerKeptThem) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_ADDSECONDARYINDEX] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYVIOL); };
  Peer.Handlers[REQUEST_ADDPRIMARYINDEX] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYVIOL); };
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  TDIRIDIIndexDefinition Secondary = SecondaryOn("ByID", 1, true);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.AddSecondaryIndex(Secondary, false, true, true); }), DIRIDI_KEYVIOL);
  TDIRIDIIndexDefinition Primary;
  Primary.KeyFields[0] = 1;
  EXPECT_EQ(EngineErrorOf([&] { Cursor.AddPrimaryIndex(Primary, false, true, true); }), DIRIDI_KEYVIOL);
  EXPECT_EQ(Cursor.IndexCount(), 1);
  EXPECT_TRUE(Cursor.AutoPrimaryIndex());
  // The client refuses this name from its own copy, which shows that the failed build left no
  // definition behind.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.SetIndexName("ByID"); }), DIRIDI_INVALIDINDEXNAME);
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0xAB);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, ASharedCursorAddsAndDeletesNothing) {
  TCursorPeer Peer;
  TDIRIDICursor& Shared = testing::NewCursor(Open(Peer), "orders", false);
  Shared.OpenCursor(false, false);
  TDIRIDIIndexDefinition Definition = SecondaryOn("ByID", 1);
  EXPECT_EQ(EngineErrorOf([&] { Shared.AddSecondaryIndex(Definition, false, true, true); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { Shared.AddPrimaryIndex(Definition, false, true, true); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { Shared.DeleteIndex("ByName"); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { Shared.DeleteIndexByPos(1, true, true); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { Shared.DeleteAllIndexes(); }), DIRIDI_NEEDEXCLACCESS);
  // The refusals must come before anything is sent, so the peer may have logged none of the four
  // codes.
  for (Word Code : {REQUEST_ADDPRIMARYINDEX, REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX,
                    REQUEST_DELETEALLINDEXES}) {
    EXPECT_TRUE(Peer.Seen(Code).empty()) << Code;
  }
  EXPECT_EQ(Shared.IndexCount(), 1);
  delete &Shared;
}

TEST_F(RemoteIndexesTest, WhatTheClientRefusesIsNeverSent) {
  TCursorPeer Peer;
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  TDIRIDIIndexDefinition NoKey;
  NoKey.IndexName = "Empty";
  EXPECT_EQ(EngineErrorOf([&] { Cursor.AddSecondaryIndex(NoKey, false, true, true); }), DIRIDI_INVALIDKEY);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteIndex("NoSuch"); }), DIRIDI_INVALIDINDEXNAME);
  // No request keeps a gap in the definitions or leaves the table without
  // its primary index.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteIndexByPos(1, true, false); }), DIRIDI_REMOTEINVREQUEST);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteIndexByPos(0, false, true); }), DIRIDI_REMOTEINVREQUEST);
  // ByName at position 1 is the last index, so 2 is the first position out of range.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteIndexByPos(2, true, true); }), DIRIDI_OUTOFRANGE);
  for (Word Code : {REQUEST_ADDPRIMARYINDEX, REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX,
                    REQUEST_DELETEALLINDEXES}) {
    EXPECT_TRUE(Peer.Seen(Code).empty()) << Code;
  }
  EXPECT_EQ(Cursor.IndexCount(), 1);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, DeletingAnIndexDeletesItOnTheServerAndInTheClientsCopy) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_SETINDEXNAME] = InfoReply(InfoWithBookmark(26, 0x44));
  // After the deletion the server's cursor is on the primary index.
  Peer.Handlers[REQUEST_DELETEINDEX] = InfoReply(InfoWithBookmark(5, 0x55));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  // Moves the cursor off the primary index, so the deletion has to carry the 26-byte bookmark and
  // the flags of this reply instead of those from opening.
  Cursor.SetIndexName("ByName");
  ASSERT_EQ(Cursor.IndexPos(), 1);

  // Spaces and case do not matter for finding the index, yet the request carries the name exactly
  // as the caller gave it.
  Cursor.DeleteIndex(" byname ");
  EXPECT_EQ(Peer.Seen(REQUEST_DELETEINDEX).at(0).Values, TValueList(TValues()
                                                                         .Int(kFirstCursorID)
                                                                         .Raw(std::vector<Byte>(26, 0x44))
                                                                         .Bool(true)
                                                                         .Bool(false)
                                                                         .Str(" byname ")));
  const std::vector<Byte> Raw = Peer.Seen(REQUEST_DELETEINDEX).at(0).Raw;
  ASSERT_GE(Raw.size(), 23u);
  EXPECT_EQ(testing::Slice(Raw.data(), 21, 23), testing::Bytes({0x6C, 0x02}));
  EXPECT_EQ(Cursor.IndexCount(), 0);
  EXPECT_EQ(Cursor.IndexPos(), 0);
  EXPECT_EQ(Cursor.IndexName(), "");
  EXPECT_EQ(Cursor.BookmarkBuffer()[4], 0x55);
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_DELETEINDEX);
  // The name is gone on both sides: refused without a request.
  EXPECT_EQ(EngineErrorOf([&] { Cursor.SetIndexName("ByName"); }), DIRIDI_INVALIDINDEXNAME);
  EXPECT_EQ(Peer.Seen(REQUEST_SETINDEXNAME).size(), 1u);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, DeletingByPositionSendsTheIndexsName) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_DELETEINDEX] = InfoReply(InfoWithBookmark(5, 0x55));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  // Here the name comes from the client's definition at that position, so it goes in the
  // definition's own spelling.
  Cursor.DeleteIndexByPos(1, true, true);
  EXPECT_EQ(Peer.Seen(REQUEST_DELETEINDEX).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Raw(kIndexOpenBookmark).Bool(false).Bool(true).Str("ByName")));
  EXPECT_EQ(Cursor.IndexCount(), 0);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, ARefusedDeletionKeepsTheIndexOnBothSides) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_DELETEINDEX] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_NEEDEXCLACCESS); };
  Peer.Handlers[REQUEST_DELETEALLINDEXES] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_NEEDEXCLACCESS); };
  Peer.Handlers[REQUEST_SETINDEXNAME] = InfoReply(InfoWithBookmark(26, 0x44));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteIndex("ByName"); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.DeleteAllIndexes(); }), DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(Cursor.IndexCount(), 1);
  // The switch succeeds only if the client still knows ByName after both refusals.
  Cursor.SetIndexName("ByName");
  EXPECT_EQ(Cursor.IndexPos(), 1);
  delete &Cursor;
}

TEST_F(RemoteIndexesTest, DeletingAllIndexesLeavesTheAutomaticPrimaryIndex) {
  TCursorPeer Peer;
  // Set before Open, so the client learns of a primary index that is not the automatic one. No add
  // call works out the sizes here: the key is 4 + 1 = 5 bytes, with no RecordID because it is
  // unique.
  Peer.Table.Indexes[0] = SecondaryOn("", 1, true);
  Peer.Table.Indexes[0].KeyFieldCount = 1;
  Peer.Table.Indexes[0].KeySize = 5;
  Peer.Handlers[REQUEST_DELETEALLINDEXES] = InfoReply(InfoWithBookmark(5, 0x66));
  TDIRIDICursor& Cursor = OpenExclusive(Open(Peer));
  ASSERT_FALSE(Cursor.AutoPrimaryIndex());
  Cursor.DeleteAllIndexes();
  EXPECT_EQ(Peer.Seen(REQUEST_DELETEALLINDEXES).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Raw(kIndexOpenBookmark).Bool(false).Bool(true)));
  // ByName is gone too, and the primary index falls back to the automatic one, although the
  // request named no index.
  EXPECT_EQ(Cursor.IndexCount(), 0);
  EXPECT_TRUE(Cursor.AutoPrimaryIndex());
  EXPECT_EQ(Cursor.IndexPos(), 0);
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x66);
  EXPECT_FALSE(Cursor.IsEOF());
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
