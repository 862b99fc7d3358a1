// A remote cursor against the scripted server: the bytes of each request,
// the table and cursor information taken from the replies, and errors of
// closing and freeing swallowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::kPeerDatabaseID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;

using CursorRemoteTest = testing::CursorRemoteTest;

// Runs cursors against a scripted peer and checks both directions: the requests the peer logged,
// and the state the cursor took from the replies. A test scripts its handlers first; then Open
// logs in and opens the database, and cursor calls send the requests that Peer.Seen returns by
// code. The peer logs a request before it answers, so once a call has returned, its request can be
// looked up. Remote IDs start at 31 for every new peer, which the expected values rely on.
TEST_F(CursorRemoteTest, ACursorsLifeIsFourRequests) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  auto* Cursor = new TDIRIDICursor(&Database, false);
  EXPECT_EQ(Cursor->RemoteID(), kFirstCursorID);
  EXPECT_EQ(Peer.Seen(REQUEST_CREATECURSOR).at(0).Values, TValueList(TValues().Int(kPeerDatabaseID)));

  Cursor->SetTableName("orders");
  Cursor->SetExclusive(true);
  Cursor->OpenCursor(false, false);
  EXPECT_EQ(Peer.Seen(REQUEST_OPENCURSOR).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Str("orders").Bool(true).Bool(false)));
  EXPECT_TRUE(Cursor->IsOpen());
  EXPECT_EQ(Cursor->FieldCount(), 2);
  EXPECT_EQ(Cursor->FieldDefinition(2)->FieldName, "Name");
  EXPECT_EQ(Cursor->FieldDefinition(2)->FieldOrigin, "orders.Name");
  EXPECT_EQ(Cursor->IndexPos(), 0);
  // Index 0 is the automatic primary index, with a key of 5 bytes. The bookmark in the default
  // reply has the same length, which is why its last byte is looked for at position 4 below.
  EXPECT_EQ(Cursor->KeySize(), 5);
  EXPECT_EQ(Cursor->PhysicalRecordNumber(), 12);
  EXPECT_EQ(Cursor->RecordCount(), 30);
  EXPECT_TRUE(Cursor->IsEOF());
  EXPECT_EQ(Cursor->BookmarkBuffer()[4], 0xAB);
  // The table manager holds the server's table information.
  TDIRIDITableManager* Table = Cursor->TableManager();
  EXPECT_EQ(Table->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(Cursor->Description(), "kept on the server");
  // The 35 live records of the file, as opposed to the 30 visible ones that RecordCount gave
  // above; both come from the cursor information in the open reply.
  EXPECT_EQ(Cursor->TotalRecordCount(), 35);
  EXPECT_EQ(Cursor->PhysicalRecordsUsed(), 40);
  // The peer packs the password if its version reaches OpenCursorTablePassword, so this check
  // needs the default identity to be new enough.
  EXPECT_EQ(Table->Password(), "table pw");
  EXPECT_EQ(Cursor->LastRequestCode(), REQUEST_OPENCURSOR);

  Cursor->CloseCursor(false);
  EXPECT_FALSE(Cursor->IsOpen());
  // The whole close request as it went: header (code 160 at offset 21)
  // and one value, the cursor's RemoteID.
  const std::vector<Byte> Raw = Peer.Seen(REQUEST_CLOSECURSOR).at(0).Raw;
  ASSERT_GE(Raw.size(), 35u);
  EXPECT_EQ(testing::Slice(Raw.data(), 21, 23), testing::Bytes({160, 0}));
  // Integers travel low byte first, so 31 arrives as 31, 0, 0, 0. The slice takes the twelve bytes
  // at offsets 23 to 34, which is why the size was checked against 35.
  EXPECT_EQ(testing::Slice(Raw.data(), 23, 35), testing::Bytes({8, 0, 0, 0, 4, 0, 0, 0, kFirstCursorID, 0, 0, 0}));

  delete Cursor;
  EXPECT_EQ(Peer.Seen(REQUEST_FREECURSOR).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
}

TEST_F(CursorRemoteTest, CloseAndFreeErrorsAreSwallowed) {
  TCursorPeer Peer;
  for (Word Code : {REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
    Peer.Handlers[Code] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_NOSUCHFILTER); };
  }
  TDIRIDIDatabaseManager& Database = Open(Peer);
  auto* Cursor = new TDIRIDICursor(&Database, false);
  Cursor->SetTableName("orders");
  Cursor->OpenCursor(false, false);
  EXPECT_NO_THROW(Cursor->CloseCursor(false));
  EXPECT_FALSE(Cursor->IsOpen());
  EXPECT_NO_THROW(Cursor->Reset());
  EXPECT_EQ(Peer.Seen(REQUEST_FREECURSOR).size(), 1u);
  EXPECT_NO_THROW(delete Cursor);
  // Neither Reset nor the destructor closes an already closed cursor again, so the count stays at
  // one.
  EXPECT_EQ(Peer.Seen(REQUEST_CLOSECURSOR).size(), 1u);
  // The session goes on: the next request is answered.
  auto* Next = new TDIRIDICursor(&Database, false);
  // The peer hands out 31 and then 32, so 32 also shows that Reset asked for no new server cursor.
  EXPECT_EQ(Next->RemoteID(), kFirstCursorID + 1);
  delete Next;
}

TEST_F(CursorRemoteTest, AFailedOpenLeavesTheCursorClosed) {
  struct TCase {
    const char* Name;
    testing::TPeerHandler Answer;
    Word Expected;
  };
  const TCase Cases[] = {
      {"a server error", [](TPeerConnection& C) { C.ReplyError(DIRIDI_OSENOENT); }, DIRIDI_OSENOENT},
      {"an index position the table lacks",
       [](TPeerConnection& C) {
         // This reply is complete up to its last byte, the index position. The table has indexes
         // at 0 and 1 and the text index, so 7 names an empty slot and the open must fail although
         // everything could be read.
         TDIRIDIOutgoingMessage& M = C.BeginReply();
         testing::TPeerTable().PackStaticInfo(M, true);
         testing::PackCursorInfo(M, 5);
         M.PackByte(7);
         C.SendReply();
       },
       DIRIDI_UNCOMPRESS},
      {"a cursor information cut short",
       [](TPeerConnection& C) {
         // The cursor information ends after its first integer, so the data runs out when the
         // table information has already been read. None of it may stay behind, hence the null
         // table manager expected below.
         TDIRIDIOutgoingMessage& M = C.BeginReply();
         testing::TPeerTable().PackStaticInfo(M, true);
         M.PackInteger(1);
         C.SendReply();
       },
       DIRIDI_UNCOMPRESS},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCursorPeer Peer;
    Peer.Handlers[REQUEST_OPENCURSOR] = Case.Answer;
    TDIRIDIDatabaseManager& Database = Open(Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
    // The server's own error code comes through unchanged, while both malformed replies end in
    // DIRIDI_UNCOMPRESS.
    EXPECT_EQ(EngineErrorOf([&] { Cursor.OpenCursor(false, false); }), Case.Expected);
    EXPECT_FALSE(Cursor.IsOpen());
    EXPECT_EQ(Cursor.TableManager(), nullptr);
    delete &Cursor;
    // Each case has its own peer, so the session logged in at this one is closed before the peer
    // goes out of scope, and a new one is started for the next case's login.
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(CursorRemoteTest, PropertiesComeFromTheServer) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_GETDATAHEADER] = [](TPeerConnection& C) {
    TDIRIDIDataHeader Header;
    Header.Description = "closed on the server";
    Header.UserMajorVersion = 4;
    std::array<Byte, DataHeaderSize> Bytes{};
    PackDataHeader(Header, Bytes.data());
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    M.Pack(Bytes.data(), DataHeaderSize);
    M.PackString("secret");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_TABLESIZE] = [](TPeerConnection& C) {
    // 5000000000 exceeds the 4294967295 an unsigned 32-bit value can hold, so a size narrowed on
    // the way would not match.
    C.BeginReply().PackInt64(5000000000LL);
    C.SendReply();
  };
  Peer.Handlers[REQUEST_TEXTINDEXPARAMS] = [](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    // The reply is the stop word count, that many words, and then the space characters and the
    // include characters as one string each.
    M.PackInteger(2);
    M.PackString("the");
    M.PackString("and");
    M.PackString(" ,");
    M.PackString("-");
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");

  TDIRIDIDataHeader Header;
  AnsiString Password;
  // The cursor is not open yet, so the header is asked for by table name, as the request checked
  // below shows.
  Cursor.GetDataHeader(Header, Password);
  EXPECT_EQ(Header.Description, "closed on the server");
  EXPECT_EQ(Password, "secret");
  EXPECT_EQ(Cursor.UserMajorVersion(), 4);
  EXPECT_EQ(Peer.Seen(REQUEST_GETDATAHEADER).at(0).Values, TValueList(TValues().Int(kFirstCursorID).Str("orders")));
  EXPECT_EQ(Cursor.TableSize(), 0) << "closed: no request";
  EXPECT_TRUE(Peer.Seen(REQUEST_TABLESIZE).empty());

  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.TableSize(), 5000000000LL);
  EXPECT_EQ(Peer.Seen(REQUEST_TABLESIZE).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
  Cursor.GetTextIndexParams();
  Cursor.GetTextIndexParams();
  EXPECT_EQ(Peer.Seen(REQUEST_TEXTINDEXPARAMS).size(), 1u) << "read once per cursor";
  EXPECT_EQ(Peer.Seen(REQUEST_TEXTINDEXPARAMS).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
  EXPECT_EQ(Cursor.TextStopWords().Count(), 2);
  EXPECT_TRUE(Cursor.TextSpaceChars().test(' '));
  EXPECT_TRUE(Cursor.TextSpaceChars().test(','));
  // Each string turns into a set of characters: " ," gives two members and "-" gives one, so the
  // counts rule out extra ones.
  EXPECT_EQ(Cursor.TextSpaceChars().count(), 2u);
  EXPECT_EQ(Cursor.TextIncludeChars().count(), 1u);
  delete &Cursor;
}

TEST_F(CursorRemoteTest, AStopWordCountBeyondTheReplyIsRefused) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_TEXTINDEXPARAMS] = [](TPeerConnection& C) {
    // The reply claims 100000000 stop words and contains none. The client has to refuse such a
    // count with DIRIDI_UNCOMPRESS.
    C.BeginReply().PackInteger(100000000);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(EngineErrorOf([&] { Cursor.GetTextIndexParams(); }), DIRIDI_UNCOMPRESS);
  delete &Cursor;
}

TEST_F(CursorRemoteTest, TableCreationCarriesEveryDefinition) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "fresh", true);
  testing::TNewTable Table;
  const std::vector<AnsiString> StopWords = {"a", "of"};
  // The table holds a pointer to the vector, so StopWords must live until CreateOn has run.
  Table.StopWords = &StopWords;
  Table.SpaceChars.set('.');
  Table.SpaceChars.set(' ');
  Table.IndexPageSize = 4093;  // rounded up to 4096
  Table.LastAutoIncID = 10;
  Table.CreateOn(Cursor);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(Peer.Seen(REQUEST_TABLEEXISTS).size(), 1u);

  const auto Sent = Peer.Seen(REQUEST_CREATETABLE);
  ASSERT_EQ(Sent.size(), 1u);
  const TValueList& V = Sent[0].Values;
  // RemoteID, name, Temporary, locale, versions, encryption, password,
  // description, page and block sizes, autoinc, stop words, the two sets,
  // skip-existence, the field count and fields, the index count, slot 0
  // (no secondary index) and slot 31.
  ASSERT_EQ(V.size(), 24u);
  // The values show what changed on the way: the page size 4093 went up to 4096, and the space
  // characters travel in character order, so '.' set before ' ' still arrives as " .".
  const TValueList Head = TValues()
                              .Int(kFirstCursorID)
                              .Str("fresh")
                              .Bool(false)
                              .Int(0)
                              .Word2(3)
                              .Word2(7)
                              .Bool(false)
                              .Str("")
                              .Str("made by a test")
                              .Int(4096)
                              .Int(512)
                              .Int(10)
                              .Int(2)
                              .Str("a")
                              .Str("of")
                              .Str(" .")
                              .Str("")
                              .Bool(false)
                              .Word2(2);
  // Head covers the values 0 to 18. The two fields follow at 19 and 20, the index count at 21 and
  // the index definitions at 22 and 23.
  EXPECT_EQ(TValueList(V.begin(), V.begin() + 19), Head);
  TDIRIDIFieldDefinition Name;
  ASSERT_EQ(V[20].size(), static_cast<std::size_t>(FieldDefinitionSize));
  UnpackFieldDefinition(V[20].data(), Name, TFieldDefinitionForm::Whole);
  EXPECT_EQ(Name.FieldName, "Name");
  EXPECT_EQ(Name.DataSize, 21) << "the definitions travel completed";
  EXPECT_EQ(V[21], testing::Bytes({0}));
  ASSERT_EQ(V[22].size(), static_cast<std::size_t>(IndexDefinitionSize));
  EXPECT_EQ(ReadIndexDefinition(V[22].data()).KeyFields[0], 65535) << "the record-ID primary index";
  EXPECT_EQ(ReadIndexDefinition(V[23].data()).IndexName, "Sys Text");
  delete &Cursor;
}

TEST_F(CursorRemoteTest, DeletingRenamingAndEmptying) {
  TCursorPeer Peer;
  // Renaming and deleting read the closed table's header first, and the peer's default empty reply
  // has no header to unpack.
  Peer.Handlers[REQUEST_GETDATAHEADER] = [](TPeerConnection& C) {
    std::array<Byte, DataHeaderSize> Bytes{};
    PackDataHeader(TDIRIDIDataHeader(), Bytes.data());
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    M.Pack(Bytes.data(), DataHeaderSize);
    M.PackString("");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_EMPTYTABLE] = [](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), 5, 0x11);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "old", true);
  Cursor.RenameTable("new");
  EXPECT_EQ(Peer.Seen(REQUEST_RENAMETABLE).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Str("old").Str("new")));
  EXPECT_EQ(Cursor.TableName(), "new");
  Cursor.DeleteTable();
  EXPECT_EQ(Peer.Seen(REQUEST_DELETETABLE).at(0).Values, TValueList(TValues().Int(kFirstCursorID).Str("new")));
  EXPECT_EQ(Peer.Seen(REQUEST_GETDATAHEADER).size(), 2u) << "each checks the closed table first";

  // The peer keeps no record of deleted tables, so this open succeeds although the table was just
  // deleted.
  Cursor.OpenCursor(false, false);
  Cursor.EmptyTable();
  EXPECT_EQ(Peer.Seen(REQUEST_EMPTYTABLE).at(0).Values, TValueList(TValues().Int(kFirstCursorID)));
  // The reply to emptying carries new cursor information; its 0x11 differs from the 0xAB the open
  // left, so the byte must come from this reply.
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x11);
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_EMPTYTABLE);
  delete &Cursor;
}

TEST_F(CursorRemoteTest, RefreshSendsThePositionAndTakesTheReply) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_REFRESH] = [](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), 5, 0x22);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  Cursor.Refresh();
  // The request carries the position the open reply set: five bookmark bytes of 0xAB, IsBOF false
  // and IsEOF true.
  EXPECT_EQ(Peer.Seen(REQUEST_REFRESH).at(0).Values,
            TValueList(TValues().Int(kFirstCursorID).Raw(std::vector<Byte>(5, 0xAB)).Bool(false).Bool(true)));
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x22);
  delete &Cursor;
}

TEST_F(CursorRemoteTest, AShorterBookmarkLeavesNothingOfALongerOneBehindIt) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  TDIRIDICursorInfo Info;
  Info.Bookmark.assign(12, 0x5A);
  Cursor.ApplyCursorInfo(Info);
  // Four bytes follow twelve: positions 4 to 11 would still read 0x5A if applying the information
  // just copied the new bytes over the old ones.
  Info.Bookmark.assign(4, 0x33);
  Cursor.ApplyCursorInfo(Info);
  std::vector<Byte> Expected(BookmarkBufferSize, 0);
  std::fill_n(Expected.begin(), 4, Byte{0x33});
  EXPECT_EQ(std::vector<Byte>(Cursor.BookmarkBuffer().begin(), Cursor.BookmarkBuffer().end()), Expected);
  // A longer one again, then none at all.
  Info.Bookmark.assign(8, 0x44);
  Cursor.ApplyCursorInfo(Info);
  // An empty bookmark has nothing to copy, yet the buffer must still be cleared: the eight bytes
  // of 0x44 may not survive it.
  Info.Bookmark.clear();
  Cursor.ApplyCursorInfo(Info);
  EXPECT_EQ(std::vector<Byte>(Cursor.BookmarkBuffer().begin(), Cursor.BookmarkBuffer().end()),
            std::vector<Byte>(BookmarkBufferSize, 0));
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
