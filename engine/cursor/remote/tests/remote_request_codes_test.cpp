// Request code by request code: every cursor operation that has a remote
// form sends its request to the server. Each case runs its operation on a
// fresh remote cursor of a fresh session against the scripted server,
// which answers what the operation needs to get going and otherwise an
// empty reply; what the client makes of an empty reply does not matter
// here, only that the request went. A code missing from the list below is
// a remote form nobody checks; the last test keeps the list whole.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/blob_peer_table.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kMemoField;
using testing::TCursorPeer;
using testing::TPeerConnection;

// The scripted server packs this handle into its reply to REQUEST_ADDCALLBACKFILTER. It differs
// from the 0 that CallbackFilter starts from, so a handle taken from the reply can be told apart
// from one that was never set.
constexpr Integer kFilterHandle = 5;

using RemoteRequestCodesTest = testing::CursorRemoteTest;

// What a case works with: the session's database and a cursor on the
// server's table "orders" (open unless the case wants it closed).
struct TScene {
  // Both members are references into objects the test loop holds. The loop deletes the cursor
  // after the case has run, so a case may close or reset it but must not delete it.
  TDIRIDIDatabaseManager& Database;
  TDIRIDICursor& Cursor;

  // Builds a new zeroed buffer per call, sized by the cursor's record size at that moment. Cases
  // pass Record().data() directly: the temporary lives until the end of the full expression, so it
  // covers the call but its pointer must not be kept. SetRange calls it twice and so gets two
  // separate buffers.
  std::vector<Byte> Record() const { return std::vector<Byte>(Cursor.RecordSize(), 0); }
  // A zeroed buffer of the largest key size, handed over where an operation wants a bookmark. The
  // same lifetime rule holds as for Record().
  std::vector<Byte> Key() const { return std::vector<Byte>(MaxKeyBufferSize, 0); }
  // Adds a filter that has a callback and no expression, and returns the handle AddFilter wrote.
  // Cases nest this call in the argument of DropFilter, ActivateFilter or DeactivateFilter, so the
  // add request is answered before the request under test goes out. If AddFilter raises, the outer
  // operation is not reached and the case fails.
  Integer CallbackFilter() {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, nullptr, nullptr, false, &Accept, false, false, false, false, Handle);
    return Handle;
  }
  // Static, so that its address is a plain function pointer that AddFilter can take. It lets each
  // record through whatever the arguments are.
  static bool Accept(TDIRIDIBaseObject*, TDIRIDIBaseObject*, Integer, const Byte*, Integer) { return true; }
};

// Tells the test loop whether to open the cursor before the case runs. Closed suits operations
// such as DeleteTable or RenameTable, and OpenCursor itself, whose request has to come from the
// case and not from the setup.
enum class TState { Open, Closed };

// One row of the list: the request code expected on the server, and how to provoke it. A row holds
// no state of its own, so rows can stand in any order.
struct TRemoteCase {
  Word Code;
  // Used for the scoped trace and the failure message; nothing is looked up by it.
  const char* Operation;
  TState State;
  // Passed to NewCursor when the loop makes the cursor, so it is settled before the cursor is
  // opened.
  bool Exclusive;
  // Receives the scene of its own iteration. It may raise, since many replies are empty; the loop
  // catches engine errors and still counts the requests.
  std::function<void(TScene&)> Run;
};

// Buffers for a block of two records.
struct TBlock {
  // Sizes are taken from the cursor when the block is built, so the cursor must already be open
  // with its record size known. With a record size of 40, Records would get 80 bytes, and
  // Bookmarks gets twice BookmarkBufferSize.
  explicit TBlock(const TDIRIDICursor& Cursor)
      : Records(2u * Cursor.RecordSize(), 0), Bookmarks(2u * BookmarkBufferSize, 0) {}
  std::vector<Byte> Records;
  std::vector<Byte> Bookmarks;
  // Must agree with the factor 2 in the constructor. A larger count alone would announce room for
  // records that the buffers do not have.
  Integer Count = 2;
};

// The table definition shared by the CreateTable and AlterTable cases. Its single index sits in
// slot 1 of Indexes, not slot 0, while the key fields inside that index start at slot 0; here the
// key is field 2.
testing::TNewTable SmallTable() {
  testing::TNewTable Table;
  Table.IndexCount = 1;
  Table.Indexes[1].IndexName = "ByName";
  Table.Indexes[1].KeyFields[0] = 2;
  return Table;
}

// The list is built on the first call and then shared by both tests through a const reference. The
// lambdas capture nothing and get all they need from the scene, so they stay valid across
// iterations although each peer, session and cursor is replaced.
const std::vector<TRemoteCase>& Cases() {
  static const std::vector<TRemoteCase> List = {
      {REQUEST_CREATECURSOR, "Create", TState::Closed, false,
       [](TScene& S) { delete new TDIRIDICursor(&S.Database, false); }},
      {REQUEST_OPENCURSOR, "OpenCursor", TState::Closed, false, [](TScene& S) { S.Cursor.OpenCursor(false, false); }},
      {REQUEST_CLOSECURSOR, "CloseCursor", TState::Open, false, [](TScene& S) { S.Cursor.CloseCursor(false); }},
      {REQUEST_FREECURSOR, "Reset", TState::Open, false, [](TScene& S) { S.Cursor.Reset(); }},
      {REQUEST_SETINDEXNAME, "IndexName", TState::Open, false, [](TScene& S) { S.Cursor.SetIndexName("ByName"); }},
      {REQUEST_SETTOBEGIN, "SetToBegin", TState::Open, false, [](TScene& S) { S.Cursor.SetToBegin(); }},
      {REQUEST_SETTOEND, "SetToEnd", TState::Open, false, [](TScene& S) { S.Cursor.SetToEnd(); }},
      {REQUEST_SETTORECNO, "SetToRecordNumber", TState::Open, false,
       [](TScene& S) { S.Cursor.SetToRecordNumber(1); }},
      {REQUEST_SETTOCURSOR, "SetToCursor", TState::Open, false,
       [](TScene& S) {
         // SetToCursor needs a second cursor, made on the same database and table and opened like
         // the first. This case owns it and has to delete it before the loop closes the session.
         TDIRIDICursor& Other = testing::NewCursor(S.Database, "orders");
         try {
           Other.OpenCursor(false, false);
           S.Cursor.SetToCursor(Other);
         } catch (...) {
           // Opening or positioning may raise on an empty reply. The second cursor is deleted on
           // this path too, and the error goes on to the loop, which prints it if the request was
           // not sent.
           delete &Other;
           throw;
         }
         delete &Other;
       }},
      {REQUEST_GETCURRECORD, "GetCurrentRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.GetCurrentRecord(S.Record().data(), false); }},
      {REQUEST_CLONECURRECORD, "CloneCurrentRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.CloneCurrentRecord(S.Record().data()); }},
      {REQUEST_GETNEXTRECORD, "GetNextRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.GetNextRecord(S.Record().data()); }},
      {REQUEST_GETPRIORRECORD, "GetPriorRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.GetPriorRecord(S.Record().data()); }},
      {REQUEST_APPENDRECORD, "AppendRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.AppendRecord(S.Record().data(), false, true, false, false, false); }},
      {REQUEST_MODIFYRECORD, "ModifyRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.ModifyRecord(S.Record().data(), false, false, false); }},
      {REQUEST_DELETERECORD, "DeleteRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.DeleteRecord(S.Record().data(), false); }},
      {REQUEST_CANCELRECORD, "CancelRecord", TState::Open, false, [](TScene& S) { S.Cursor.CancelRecord(); }},
      {REQUEST_FLUSHBUFFERS, "FlushBuffers", TState::Open, false,
       [](TScene& S) { S.Cursor.FlushBuffers(true, false, true, true, true); }},
      {REQUEST_FLUSHOSBUFFERS, "FlushOSBuffers", TState::Open, false, [](TScene& S) { S.Cursor.FlushOSBuffers(); }},
      {REQUEST_REFRESH, "Refresh", TState::Open, false, [](TScene& S) { S.Cursor.Refresh(); }},
      {REQUEST_SETTOBOOKMARK, "SetToBookmark", TState::Open, false,
       [](TScene& S) { S.Cursor.SetToBookmark(S.Key().data(), false, false); }},
      {REQUEST_FIND, "Find", TState::Open, false,
       [](TScene& S) { S.Cursor.Find(false, S.Record().data(), 1, false, 0, nullptr); }},
      {REQUEST_LOCATE, "Locate", TState::Open, false,
       [](TScene& S) {
         // One search field is given, and its number, 2, goes into slot 1; the braces zero the
         // remaining slots. This differs from the KeyFields of an index definition, which are
         // filled from slot 0.
         TDIRIDIKeyFields Fields{};
         Fields[1] = 2;
         S.Cursor.Locate(1, Fields, S.Record().data(), false, 0, nullptr);
       }},
      {REQUEST_SETRANGE, "SetRange", TState::Open, false,
       [](TScene& S) { S.Cursor.SetRange(false, S.Record().data(), 1, S.Record().data(), 1); }},
      {REQUEST_RESETRANGE, "ResetRange", TState::Open, false, [](TScene& S) { S.Cursor.ResetRange(); }},
      {REQUEST_LOCKTABLE, "LockTable", TState::Open, false, [](TScene& S) { S.Cursor.LockTable(); }},
      {REQUEST_UNLOCKTABLE, "UnlockTable", TState::Open, false, [](TScene& S) { S.Cursor.UnlockTable(); }},
      {REQUEST_UNLOCKRECORD, "UnlockRecord", TState::Open, false,
       [](TScene& S) { S.Cursor.UnlockRecord(12, false); }},
      {REQUEST_LOCKSEMAPHORE, "LockSemaphore", TState::Open, false, [](TScene& S) { S.Cursor.LockSemaphore(3); }},
      {REQUEST_UNLOCKSEMAPHORE, "UnlockSemaphore", TState::Open, false,
       [](TScene& S) { S.Cursor.UnlockSemaphore(3); }},
      {REQUEST_GETDATAHEADER, "GetDataHeader", TState::Closed, false,
       [](TScene& S) {
         // Both are outputs of the call and are dropped afterwards. The scripted answer packs a
         // header followed by an empty string.
         TDIRIDIDataHeader Header;
         AnsiString Password;
         S.Cursor.GetDataHeader(Header, Password);
       }},
      {REQUEST_TABLEEXISTS, "TableExists of the database", TState::Closed, false,
       [](TScene& S) { S.Database.TableExists("orders", false, false); }},
      {REQUEST_TABLESIZE, "TableSize", TState::Open, false, [](TScene& S) { S.Cursor.TableSize(); }},
      {REQUEST_CREATETABLE, "CreateTable", TState::Closed, true, [](TScene& S) { SmallTable().CreateOn(S.Cursor); }},
      {REQUEST_ALTERTABLE, "AlterTable", TState::Closed, true,
       [](TScene& S) {
         // Kept in a named local because the call below takes the fields, the index count and the
         // indexes from the same definition, which must agree with each other.
         const testing::TNewTable T = SmallTable();
         S.Cursor.AlterTable(0, 1, 0, false, "", "altered", 1024, 512, -1, nullptr, {}, {}, true, false, false,
                             T.Fields, T.IndexCount, T.Indexes);
       }},
      {REQUEST_REPAIRTABLE, "RepairTable", TState::Closed, true,
       [](TScene& S) { S.Cursor.RepairTable(true, false, false, false, false, false); }},
      {REQUEST_UPGRADETABLE, "UpgradeTable", TState::Closed, true,
       [](TScene& S) { S.Cursor.UpgradeTable(false, false); }},
      {REQUEST_EMPTYTABLE, "EmptyTable", TState::Open, true, [](TScene& S) { S.Cursor.EmptyTable(); }},
      {REQUEST_DELETETABLE, "DeleteTable", TState::Closed, true, [](TScene& S) { S.Cursor.DeleteTable(); }},
      {REQUEST_RENAMETABLE, "RenameTable", TState::Closed, true,
       [](TScene& S) { S.Cursor.RenameTable("renamed"); }},
      {REQUEST_OPTIMIZETABLE, "OptimizeTable", TState::Closed, true,
       [](TScene& S) { S.Cursor.OptimizeTable("", true, false); }},
      {REQUEST_COPYTABLE, "CopyTable", TState::Open, false,
       [](TScene& S) { S.Cursor.CopyTable("", "copied", true, false, true); }},
      {REQUEST_IMPORTTABLE, "ImportTable", TState::Open, false,
       [](TScene& S) { S.Cursor.ImportTable("in.txt", ',', {}, "yyyy-mm-dd", "hh:nn:ss", '.', true, false); }},
      {REQUEST_EXPORTTABLE, "ExportTable", TState::Open, false,
       [](TScene& S) { S.Cursor.ExportTable("out.txt", ',', {}, "yyyy-mm-dd", "hh:nn:ss", '.', true, false); }},
      {REQUEST_LOADFROMSTREAM, "LoadFromStream", TState::Open, false,
       [](TScene& S) {
         // The bytes are no real table stream; the case needs a buffer to send, not a successful
         // load. The length comes from the vector itself, so the two cannot drift apart.
         const std::vector<Byte> Stream(16, 0);
         S.Cursor.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), StreamModePlain, false, false);
       }},
      {REQUEST_SAVETOSTREAM, "SaveToStream", TState::Open, false,
       [](TScene& S) {
         std::vector<Byte> Saved;
         S.Cursor.SaveToStream(Saved, StreamModePlain, false);
       }},
      {REQUEST_ADDPRIMARYINDEX, "AddPrimaryIndex", TState::Open, true,
       [](TScene& S) {
         // No index name is set for the primary index, unlike the secondary one below, which is
         // named "ByID". Both use field 1 as their key.
         TDIRIDIIndexDefinition Definition;
         Definition.KeyFields[0] = 1;
         S.Cursor.AddPrimaryIndex(Definition, false, false, false);
       }},
      {REQUEST_ADDSECONDARYINDEX, "AddSecondaryIndex", TState::Open, true,
       [](TScene& S) {
         TDIRIDIIndexDefinition Definition;
         Definition.IndexName = "ByID";
         Definition.KeyFields[0] = 1;
         S.Cursor.AddSecondaryIndex(Definition, false, false, false);
       }},
      {REQUEST_DELETEINDEX, "DeleteIndex", TState::Open, true, [](TScene& S) { S.Cursor.DeleteIndex("ByName"); }},
      {REQUEST_DELETEALLINDEXES, "DeleteAllIndexes", TState::Open, true,
       [](TScene& S) { S.Cursor.DeleteAllIndexes(); }},
      {REQUEST_OPENBLOB, "OpenBlob", TState::Open, false,
       [](TScene& S) {
         // The memo field exists because the loop adds it to the peer's table before the session
         // is opened. The record buffer must outlive the call, so it is a named local here.
         std::vector<Byte> Record = testing::MemoRecord(S.Cursor, 44);
         Integer Size = 0;
         S.Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
       }},
      {REQUEST_FREEBLOB, "FreeBlob", TState::Open, false,
       [](TScene& S) {
         std::vector<Byte> Record = testing::MemoRecord(S.Cursor, 44);
         Integer Size = 0;
         // FreeBlob needs an open blob to release, so one is opened first in the same record
         // buffer. Should the opening raise, FreeBlob is not reached and the case fails with that
         // error in its message.
         S.Cursor.OpenBlob(kMemoField, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
         S.Cursor.FreeBlob(kMemoField, Record.data(), false, false);
       }},
      {REQUEST_FREEALLBLOBS, "FreeAllBlobs", TState::Open, false,
       [](TScene& S) { S.Cursor.FreeAllBlobs(true, false); }},
      {REQUEST_TEXTINDEXPARAMS, "GetTextIndexParams", TState::Open, false,
       [](TScene& S) { S.Cursor.GetTextIndexParams(); }},
      {REQUEST_ADDEXPRFILTER, "AddFilter (expression)", TState::Open, false,
       [](TScene& S) {
         Integer Handle = 0;
         // The counterpart of CallbackFilter: an expression and a null callback, which leads to a
         // different request code. The handle is not used afterwards.
         S.Cursor.AddFilter(nullptr, "ID = 1", nullptr, false, nullptr, false, false, false, false, Handle);
       }},
      {REQUEST_ADDCALLBACKFILTER, "AddFilter (callback)", TState::Open, false,
       [](TScene& S) { S.CallbackFilter(); }},
      {REQUEST_DROPFILTER, "DropFilter", TState::Open, false,
       [](TScene& S) { S.Cursor.DropFilter(S.CallbackFilter(), false); }},
      {REQUEST_ACTIVATEFILTER, "ActivateFilter", TState::Open, false,
       [](TScene& S) { S.Cursor.ActivateFilter(S.CallbackFilter()); }},
      {REQUEST_DEACTIVATEFILTER, "DeactivateFilter", TState::Open, false,
       [](TScene& S) { S.Cursor.DeactivateFilter(S.CallbackFilter()); }},
      {REQUEST_READNEXTRECORDBLOCK, "ReadNextRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.ReadNextRecordBlock(B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_READPRIORRECORDBLOCK, "ReadPriorRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.ReadPriorRecordBlock(B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_READFIRSTRECORDBLOCK, "ReadFirstRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.ReadFirstRecordBlock(B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_READLASTRECORDBLOCK, "ReadLastRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.ReadLastRecordBlock(B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_READABSOLUTERECORDBLOCK, "ReadAbsoluteRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.ReadAbsoluteRecordBlock(1, B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_READBOOKMARKRECORDBLOCK, "ReadBookmarkRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         const std::vector<Byte> Mark = S.Key();
         S.Cursor.ReadBookmarkRecordBlock(0, Mark.data(), false, B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_REFRESHRECORDBLOCK, "RefreshRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         S.Cursor.RefreshRecordBlock(B.Count, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_ADDRECORDBLOCK, "AddRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         // The parameter record is built from the cursor and passed in place of a row count, so B
         // supplies just the two buffers. UpdateRecordBlock below is called the same way, while
         // DeleteRecordBlock takes B.Count.
         TDIRIDIBlockParamRecord Params(S.Cursor);
         Integer Added = 0;
         S.Cursor.AddRecordBlock(Added, Params, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_UPDATERECORDBLOCK, "UpdateRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         TDIRIDIBlockParamRecord Params(S.Cursor);
         Integer Updated = 0;
         S.Cursor.UpdateRecordBlock(Updated, Params, B.Records.data(), B.Bookmarks.data());
       }},
      {REQUEST_DELETERECORDBLOCK, "DeleteRecordBlock", TState::Open, false,
       [](TScene& S) {
         TBlock B(S.Cursor);
         Integer Deleted = 0;
         S.Cursor.DeleteRecordBlock(B.Count, Deleted, B.Records.data(), B.Bookmarks.data());
       }},
  };
  return List;
}

// For each row the loop scripts a new peer, opens a database and cursor on it, runs the case and
// compares the number of requests seen with the row's code before and after. Errors raised by the
// case do not fail the test by themselves.
TEST_F(RemoteRequestCodesTest, EveryOperationWithARemoteFormSendsItsRequest) {
  for (const TRemoteCase& Case : Cases()) {
    SCOPED_TRACE(Case.Operation);
    TCursorPeer Peer;
    // Must come before the session and cursor are opened, so that the client learns of a table
    // that already has the memo field.
    testing::AddMemoField(Peer.Table);
    // What the operations need to get going: the header of the closed
    // table (deleting and renaming read it first), a blob the server
    // opened and a filter it holds.
    Peer.Handlers[REQUEST_GETDATAHEADER] = [&Peer](TPeerConnection& C) {
      // Packs the header from the peer's own table, memo field included, so the reply matches what
      // the rest of the peer serves. The handler refers to Peer, which also stores it, so the
      // reference lasts as long as the handler.
      std::array<Byte, DataHeaderSize> Header{};
      PackDataHeader(Peer.Table.Data, Header.data());
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.Pack(Header.data(), DataHeaderSize);
      M.PackString("");
      C.SendReply();
    };
    Peer.Handlers[REQUEST_OPENBLOB] = testing::OpenBlobAnswer(Peer, 7, testing::TextBytes("memo"));
    Peer.Handlers[REQUEST_ADDCALLBACKFILTER] = [](TPeerConnection& C) {
      C.BeginReply().PackInteger(kFilterHandle);
      C.SendReply();
    };
    TDIRIDIDatabaseManager& Database = Open(Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders", Case.Exclusive);
    // This runs outside EngineErrorOf, so an error here leaves the loop and ends the test instead
    // of being counted against one case.
    if (Case.State == TState::Open) Cursor.OpenCursor(false, false);
    TScene Scene{Database, Cursor};
    // Setup sends requests too, opening the cursor among them. Counting from here keeps them from
    // being credited to the case: if setup had already sent one request with this code, the case
    // must bring the count to at least two.
    const std::size_t Before = Peer.Seen(Case.Code).size();
    // The error is caught and kept for the failure message. An operation that sent its request and
    // then raised on the empty reply still passes.
    const Word Error = EngineErrorOf([&] { Case.Run(Scene); });
    // An EXPECT, not an ASSERT: after a failure the cleanup below still runs and the remaining
    // rows are still checked. More than one request with the code is fine.
    EXPECT_GT(Peer.Seen(Case.Code).size(), Before)
        << Case.Operation << " sent no request " << Case.Code << " (it raised " << Error << ")";
    // The cursor goes first, while its database and session still exist. Peer is local to the loop
    // body, so the session that talks to it is closed before the body ends.
    delete &Cursor;
    Engine->CloseSession(Session);
    // Replaces the fixture's session so that the next row starts from nothing. After the last row
    // this also leaves the fixture with a live session instead of a closed one.
    Session = Engine->StartSession();
  }
}

// Compares two sets, so it fails both for an expected code without a row and for a row whose code
// is not expected. A new cursor request therefore needs a row in Cases() and its number here.
TEST_F(RemoteRequestCodesTest, TheListHoldsEveryCursorRequestCode) {
  // The cursor's requests: 140 to 660, 710 to 760 and the record blocks.
  // The client never sends 670-700 (blob contents travel with 640) nor 770.
  std::set<Word> Expected;
  // The codes are written as numbers, not as the REQUEST_ constants, so a constant whose value
  // changes is noticed as well. The steps are not even: 451 is present and 460 is not, so a loop
  // in tens would not give this list.
  for (Word Code : {140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240, 250, 260, 270, 280, 290, 300, 310,
                    320, 330, 340, 350, 360, 370, 380, 390, 400, 410, 420, 430, 440, 450, 451, 470, 480, 490,
                    500, 510, 520, 530, 540, 550, 560, 570, 580, 590, 600, 610, 620, 630, 640, 650, 660, 710,
                    720, 730, 740, 750, 760, 1270, 1280, 1290, 1300, 1310, 1320, 1330, 1340, 1350, 1360}) {
    Expected.insert(Code);
  }
  std::set<Word> Listed;
  // A set drops duplicates, so two rows may share a code, for example to check two ways of sending
  // the same request, without upsetting the comparison.
  for (const TRemoteCase& Case : Cases()) Listed.insert(Case.Code);
  EXPECT_EQ(Listed, Expected);
}

}  // namespace
}  // namespace diridi
