// The rebuild requests against the scripted server: the bytes of 480, 540
// and 550, and the progress and data-lost callbacks the server sends while
// they run, answered through the cursor's hooks.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_versions.h"

namespace diridi {
namespace {

using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TPeerLog;
using testing::TValueList;
using testing::TValues;

using RebuildRemoteTest = testing::CursorRemoteTest;

// Collects what the two callbacks deliver, in order of arrival. The hooks are static functions, so
// the object comes back through Data, the pointer given when the hook was set; it must outlive the
// rebuild call.
struct THooks {
  std::vector<Word> Percents;
  std::vector<std::pair<Byte, AnsiString>> Lost;

  static void Progress(void* Data, Word Percent) { static_cast<THooks*>(Data)->Percents.push_back(Percent); }
  // Lets the rebuild go on for every cause and asks for silence only on cause 3. The two causes
  // the test sends, 4 and then 3, therefore get different answers, which shows that each answer
  // travels back on its own.
  static void DataLost(void* Data, Byte Cause, const AnsiString& Context, bool& Continue, bool& StopAsking) {
    static_cast<THooks*>(Data)->Lost.emplace_back(Cause, Context);
    Continue = true;
    StopAsking = Cause == 3;
  }
};

// The handler plays the server in the middle of an alter: progress 50, two data-lost questions,
// progress 100, then an empty reply. AlterTable answers all of them before it returns, so the
// request, the hooks' records and the answers can be compared afterwards.
TEST_F(RebuildRemoteTest, AlterCarriesTheStructureAndAnswersTheServersCallbacks) {
  TCursorPeer Peer;
  TPeerLog<TDIRIDIDataLostCallback> Answers;
  Peer.Handlers[REQUEST_ALTERTABLE] = [&](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 50;
    C.Callback(Progress);
    TDIRIDIDataLostCallback Lost;
    Lost.Cause = 4;
    Lost.Context = "Name";
    // Callback writes the client's answer into Lost, so it is logged only after the call and
    // before the fields are set for the next question. A failed exchange ends the handler without
    // a reply.
    if (!C.Callback(Lost)) return;
    Answers.Add(Lost);
    Lost.Cause = 3;
    Lost.Context = "Gone";
    if (!C.Callback(Lost)) return;
    Answers.Add(Lost);
    Progress.Percent = 100;
    C.Callback(Progress);
    C.BeginReply();
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  THooks Hooks;
  Cursor.SetProgressCallback(&Hooks, &THooks::Progress);
  Cursor.SetDataLostCallback(&Hooks, &THooks::DataLost);
  testing::TNewTable Table;
  Table.IndexCount = 1;
  // Slot 1 holds the first named index; slot 0 is left as TNewTable makes it. KeySize is not set
  // here, so the 26 expected below has to be worked out on the client.
  Table.Indexes[1].IndexName = "ByName";
  Table.Indexes[1].KeyFields[0] = 2;
  const std::vector<AnsiString> StopWords = {"the"};
  TDIRIDICharSet Space;
  Space.set(' ');
  Space.set(',');
  // 1020 and 500 are sizes that rounding changes: they travel as 1024 and 504. Space travels as
  // the string of its members in character order, the empty set after it as an empty string.
  Cursor.AlterTable(0, 3, 7, true, "pw", "altered", 1020, 500, -1, &StopWords, Space, {}, true, true, true,
                    Table.Fields, Table.IndexCount, Table.Indexes);
  EXPECT_FALSE(Cursor.IsOpen());

  const auto Sent = Peer.Seen(REQUEST_ALTERTABLE);
  ASSERT_EQ(Sent.size(), 1u);
  const TValueList& V = Sent[0].Values;
  // RemoteID, name, locale, versions, encryption, password, description,
  // page and block sizes (rounded), autoinc, one stop word, the two sets,
  // SuppressBackups, the two flags, 2 fields, IndexCount 1, slots 0 and 1,
  // the full-text slot.
  ASSERT_EQ(V.size(), 25u);
  // The first 19 values, up to the field count. The stop words go as a count followed by the
  // words, so a second word would shift everything after it by one.
  const TValueList Head = TValues()
                              .Int(kFirstCursorID)
                              .Str("orders")
                              .Int(0)
                              .Word2(3)
                              .Word2(7)
                              .Bool(true)
                              .Str("pw")
                              .Str("altered")
                              .Int(1024)
                              .Int(504)
                              .Int(-1)
                              .Int(1)
                              .Str("the")
                              .Str(" ,")
                              .Str("")
                              .Bool(true)
                              .Bool(true)
                              .Bool(true)
                              .Word2(2);
  EXPECT_EQ(TValueList(V.begin(), V.begin() + 19), Head);
  TDIRIDIFieldDefinition Name;
  // V[19] and V[20] are the two fields, so this is the second. Definitions are unpacked and
  // checked by member instead of being compared as raw bytes.
  UnpackFieldDefinition(V[20].data(), Name, TFieldDefinitionForm::Whole);
  EXPECT_EQ(Name.FieldName, "Name");
  EXPECT_EQ(Name.DataSize, 21);
  EXPECT_EQ(V[21], testing::Bytes({1}));
  // Slot 0 travels although IndexCount is 1, so index n stands at V[22 + n].
  EXPECT_EQ(ReadIndexDefinition(V[22].data()).KeyFields[0], 65535);
  EXPECT_EQ(ReadIndexDefinition(V[23].data()).IndexName, "ByName");
  EXPECT_EQ(ReadIndexDefinition(V[23].data()).KeySize, 26) << "completed before it travels";
  // The full-text definition comes last and is not part of IndexCount: three definitions follow a
  // count of 1.
  EXPECT_EQ(ReadIndexDefinition(V[24].data()).IndexName, "Sys Text");

  EXPECT_EQ(Hooks.Percents, (std::vector<Word>{50, 100}));
  EXPECT_EQ(Hooks.Lost, (std::vector<std::pair<Byte, AnsiString>>{{4, "Name"}, {3, "Gone"}}));
  const auto Answered = Answers.Items();
  ASSERT_EQ(Answered.size(), 2u);
  // The flags as the server got them back, which shows that what the hook set by reference reached
  // the wire.
  EXPECT_TRUE(Answered[0].Continue);
  EXPECT_FALSE(Answered[0].StopAsking);
  EXPECT_TRUE(Answered[1].StopAsking);
  delete &Cursor;
}

TEST_F(RebuildRemoteTest, AlterChecksTheStructureBeforeAnythingIsSent) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  testing::TNewTable Table;
  // Renames the second field to a name that AlterTable refuses.
  Table.Fields[1].FieldName = "RecordID";
  EXPECT_EQ(testing::RaisedBy([&] {
              Cursor.AlterTable(0, 0, 0, false, "", "", 1024, 512, -1, nullptr, {}, {}, false, false, false,
                                Table.Fields, 0, Table.Indexes);
            }).Code,
            DIRIDI_INVALIDFIELDNAME);
  // The error code alone could also have come from a server; the empty log shows that the client
  // raised it.
  EXPECT_TRUE(Peer.Seen(REQUEST_ALTERTABLE).empty());
  delete &Cursor;
}

TEST_F(RebuildRemoteTest, OptimizeAndCopyRequests) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_OPTIMIZETABLE] = [](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 100;
    C.Callback(Progress);
    C.BeginReply();
    C.SendReply();
  };
  // Unlike the optimize reply, this one carries cursor information, filled with 0x44 so that it
  // can be recognised in the cursor afterwards.
  Peer.Handlers[REQUEST_COPYTABLE] = [](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), 5, 0x44);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", true);
  THooks Hooks;
  Cursor.SetProgressCallback(&Hooks, &THooks::Progress);
  EXPECT_EQ(Cursor.OptimizeTable("ByName", true, true), 0);
  // at(0) throws when no request was logged, so a missing request fails the test instead of
  // reading past the end.
  EXPECT_EQ(Peer.Seen(REQUEST_OPTIMIZETABLE).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Str("orders").Str("ByName").Bool(true).Bool(true)));
  EXPECT_EQ(Hooks.Percents, std::vector<Word>{100});

  Cursor.OpenCursor(false, false);
  Cursor.CopyTable("Other", "copy", false, true, false);
  const TValueList Copy = TValues().Int(kFirstCursorID).Str("Other").Str("copy").Bool(false).Bool(true);
  // The last argument of CopyTable travels as a sixth value, one zero byte for false, and only to
  // a server whose version knows it; an older one must get exactly the five values.
  TValueList WithData = Copy;
  WithData.push_back(testing::Bytes({0}));
  EXPECT_EQ(Peer.Seen(REQUEST_COPYTABLE).at(0).Values,
            Database.SessionManager()->RemoteEngineVersion() >= remote_version::CopyTableData ? WithData : Copy);
  // Shows that the cursor took its state from the copy's reply.
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x44);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
