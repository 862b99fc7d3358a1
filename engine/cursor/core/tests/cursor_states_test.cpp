// Every operation of the cursor in every state: closed, open on a local
// table, and closed and open against the scripted server. Each cell of the
// table says what the operation must do there: work, or raise the engine
// error that says what is wrong. Nothing may crash, and nothing that needs
// an open table may return quietly on a closed cursor.
//
// The operations are those the components, the SQL engine and the server
// call. Accessors of the cursor's own fields and the counters a closed
// table answers with 0 are left out, and so are the internal steps that
// other cursor operations run inside their own brackets (posting steps,
// storage primitives, remote plumbing, full-text word upkeep).
//
// Locally the cursor under test is exclusive; against the server it is
// shared, as the table operations that need exclusive access show.
//
// Against the server every request except the cursor's own life (create,
// open, close, free) is answered with kPeerError: an operation whose
// remote form sends its request raises that code, one that has no remote
// form raises 11308 before sending anything.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::CreateTestTable;
using testing::NewCursor;
using testing::TCursorPeer;
using testing::TNewTable;
using testing::TPeerConnection;
using testing::TTestDatabase;

// The server's answer to every request but the cursor's life.
constexpr Word kPeerError = 11315;
// Outcomes besides an error code.
constexpr Word kWorks = 0;
// A cell with this value expects the peer's own code back. Seeing 11315 therefore shows that the
// operation got as far as sending a request, since the other expected outcomes in the table are
// different codes or no error at all.
constexpr Word kSent = kPeerError;
// Expected in the closed columns for operations that need an open table. On a remote cursor it
// also shows that the open check comes before the first request, because a request sent first
// would have come back as kPeerError.
constexpr Word kNotOpen = DIRIDI_OSEBADF;
constexpr Word kLocalOnly = DIRIDI_REMOTEINVREQUEST;
// Expected in the open columns for operations that take over the whole table. CreateTable,
// DeleteTable and RenameTable call CheckNotOpen before their other checks, so an open cursor gets
// this code even where it also lacks exclusive access.
constexpr Word kMustBeClosed = DIRIDI_TABLEOPEN;
// The remote cursors of the table are shared ones.
constexpr Word kNotExclusive = DIRIDI_NEEDEXCLACCESS;

// What an operation is given: its cursor and room for its arguments.
struct TCallContext {
  // The test that builds the context keeps ownership and deletes the cursor after the call, so an
  // operation must not free it.
  TDIRIDICursor& Cursor;
  // A second open cursor of the same table, made when asked for.
  std::function<TDIRIDICursor&()> Other;
  // Zero bytes stand for an empty record. At 70000 bytes the buffer is longer than any length a
  // 16-bit Word can hold (65535), and record lengths are kept in a Word, so reads and writes of
  // one record stay inside it.
  std::vector<Byte> Record = std::vector<Byte>(70000, 0);
  std::vector<Byte> Record2 = std::vector<Byte>(70000, 0);
  // The zeroed buffer serves as both the low and the high end in the SetRange row. The 16 extra
  // bytes leave room past the largest key.
  std::vector<Byte> Key = std::vector<Byte>(MaxKeyBufferSize + 16, 0);
  // Filled by GetBookmark and the block reads, and handed in as zeros to SetToBookmark, because
  // each test half builds a fresh context.
  std::vector<Byte> Bookmark = std::vector<Byte>(BookmarkBufferSize + 16, 0);
  // Receives or supplies field and blob values. The blob rows move 10 bytes and the field rows use
  // the Integer field ID, so 1024 bytes are ample.
  std::vector<Byte> Value = std::vector<Byte>(1024, 0);
};

// One row of the table: a call and the code it must end with in each of the four states. Rows are
// filled by position, so the order of the members is part of the table's format; swapping two of
// the Word members would compile and silently exchange the expectations.
struct TOperation {
  // Also becomes the last part of the gtest test name, so it must be unique in the table and hold
  // just letters, digits and underscores.
  const char* Name;
  // The table is shared by every test of both suites, so the lambdas capture nothing and take the
  // cursor and buffers from the context they are given.
  std::function<void(TCallContext&)> Call;
  Word ClosedLocal;
  Word OpenLocal;
  Word ClosedRemote;
  Word OpenRemote;
};

// The table's fields: ID (Integer), Name (String 20), Notes (memo); the
// secondary index ByName over Name.
std::vector<TDIRIDIFieldDefinition> StateFields() {
  // The default fields of TNewTable are ID as number 1 and Name as number 2, so the memo pushed
  // behind them must carry number 3. The blob rows address it by that number.
  std::vector<TDIRIDIFieldDefinition> Fields = TNewTable().Fields;
  Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  return Fields;
}

// The secondary index goes into slot 1 and slot 0 keeps its default definition. The callers pass
// an IndexCount of 1 with this array, so the count does not include slot 0.
std::array<TDIRIDIIndexDefinition, IndexSlotCount> StateIndexes() {
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  Indexes[1].IndexName = "ByName";
  Indexes[1].KeyFieldCount = 1;
  // Key fields of an index definition are filled from element 0, and the value is a field number:
  // 2 is Name.
  Indexes[1].KeyFields[0] = 2;
  return Indexes;
}

// Builds a definition over a single field. The primary index row passes an empty name, while the
// secondary index row needs one that differs from the existing ByName.
TDIRIDIIndexDefinition NewIndex(const AnsiString& Name, Word Field) {
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = Name;
  Definition.KeyFieldCount = 1;
  Definition.KeyFields[0] = Field;
  return Definition;
}

// Unlike the KeyFields of an index definition, this array is filled from element 1; element 0
// stays zero. The Locate row passes it with a count of 1, which selects field number 1, ID.
TDIRIDIKeyFields FirstField() {
  TDIRIDIKeyFields Fields{};
  Fields[1] = 1;
  return Fields;
}

// Passed as the last argument of the AddFilter row. The other filter rows do not use it: they ask
// for handle 1 on a cursor that was given no filter, and so expect DIRIDI_NOSUCHFILTER.
Integer gFilterHandle = 0;

// clang-format off
const std::vector<TOperation>& Operations() {
  // Built on the first call and kept, so references to rows stay valid and both suites see the
  // same numbering. The four codes of a row read closed local, open local, closed remote, open
  // remote. Refresh, for example, raises kNotOpen on a closed local cursor, works on an open one,
  // raises kNotOpen again on a closed remote cursor, and on an open remote one sends its request
  // and gets 11315.
  static const std::vector<TOperation> Table = {
    // ---- Life ----
    {"OpenCursor", [](TCallContext& C) { C.Cursor.OpenCursor(false, false); }, kWorks, kWorks, kWorks, kWorks},
    {"CloseCursor", [](TCallContext& C) { C.Cursor.CloseCursor(false); }, kWorks, kWorks, kWorks, kWorks},
    {"Reset", [](TCallContext& C) { C.Cursor.Reset(); }, kWorks, kWorks, kWorks, kWorks},
    {"SetTableName", [](TCallContext& C) { C.Cursor.SetTableName("other"); }, kWorks, kMustBeClosed, kWorks, kMustBeClosed},
    {"Refresh", [](TCallContext& C) { C.Cursor.Refresh(); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Table properties ----
    {"GetDataHeader", [](TCallContext& C) { TDIRIDIDataHeader H; AnsiString P; C.Cursor.GetDataHeader(H, P); }, kWorks, kWorks, kSent, kWorks},
    {"Description", [](TCallContext& C) { C.Cursor.Description(); }, kWorks, kWorks, kSent, kWorks},
    {"SetLastAutoIncID", [](TCallContext& C) { C.Cursor.SetLastAutoIncID(100); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"TableSize", [](TCallContext& C) { C.Cursor.TableSize(); }, kWorks, kWorks, kWorks, kSent},
    {"GetTextIndexParams", [](TCallContext& C) { C.Cursor.GetTextIndexParams(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"TextStopWords", [](TCallContext& C) { C.Cursor.TextStopWords(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"TextSpaceChars", [](TCallContext& C) { C.Cursor.TextSpaceChars(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"TextIncludeChars", [](TCallContext& C) { C.Cursor.TextIncludeChars(); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Table maintenance ----
    {"CreateTable", [](TCallContext& C) {
       // The table "items" already exists when this runs, so without SkipExistence the closed
       // local call would end in DIRIDI_TABLEEXISTS. The shared remote cursor fails earlier, at
       // CheckExclusive, which comes before the existence check.
       TNewTable T; T.Fields = StateFields(); T.IndexCount = 1; T.Indexes = StateIndexes(); T.SkipExistence = true;
       // KeepOpen is left false, so CreateTable closes the cursor again once the table is made.
       T.CreateOn(C.Cursor); }, kWorks, kMustBeClosed, kNotExclusive, kMustBeClosed},
    {"DeleteTable", [](TCallContext& C) { C.Cursor.DeleteTable(); }, kWorks, kMustBeClosed, kSent, kMustBeClosed},
    {"RenameTable", [](TCallContext& C) { C.Cursor.RenameTable("renamed"); }, kWorks, kMustBeClosed, kSent, kMustBeClosed},
    {"EmptyTable", [](TCallContext& C) { C.Cursor.EmptyTable(); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"OptimizeTable", [](TCallContext& C) { C.Cursor.OptimizeTable("", true, false); }, kWorks, kMustBeClosed, kNotExclusive, kMustBeClosed},
    {"CopyTable", [](TCallContext& C) { C.Cursor.CopyTable("", "copied", true, false, true); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"RepairTable", [](TCallContext& C) { C.Cursor.RepairTable(true, false, false, false, false, false); }, kWorks, kMustBeClosed, kNotExclusive, kMustBeClosed},
    {"SaveToStream", [](TCallContext& C) { std::vector<Byte> S; C.Cursor.SaveToStream(S, 0, false); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Locks ----
    {"LockRecord", [](TCallContext& C) { C.Cursor.LockRecord(0); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"UnlockRecord", [](TCallContext& C) { C.Cursor.UnlockRecord(1, false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"LockTable", [](TCallContext& C) { C.Cursor.LockTable(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"UnlockTable", [](TCallContext& C) { C.Cursor.UnlockTable(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"LockSemaphore", [](TCallContext& C) { C.Cursor.LockSemaphore(1); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"UnlockSemaphore", [](TCallContext& C) { C.Cursor.UnlockSemaphore(1); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Ranges ----
    {"SetRange", [](TCallContext& C) { C.Cursor.SetRange(true, C.Key.data(), 1, C.Key.data(), 1); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ResetRange", [](TCallContext& C) { C.Cursor.ResetRange(); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Editing ----
    {"AppendRecord", [](TCallContext& C) { C.Cursor.AppendRecord(C.Record.data(), false, true, false, false, false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ModifyRecord", [](TCallContext& C) { C.Cursor.ModifyRecord(C.Record.data(), true, false, false); }, kNotOpen, DIRIDI_NOCURRREC, kNotOpen, kSent},
    {"DeleteRecord", [](TCallContext& C) { C.Cursor.DeleteRecord(C.Record.data(), false); }, kNotOpen, DIRIDI_NOCURRREC, kNotOpen, kSent},
    {"CancelRecord", [](TCallContext& C) { C.Cursor.CancelRecord(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"FlushBuffers", [](TCallContext& C) { C.Cursor.FlushBuffers(true, false, false, false, false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"FlushOSBuffers", [](TCallContext& C) { C.Cursor.FlushOSBuffers(); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Find and locate ----
    {"Find", [](TCallContext& C) { C.Cursor.Find(false, C.Record.data(), 0, false, 0, nullptr); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ExactFind", [](TCallContext& C) { C.Cursor.ExactFind(C.Record.data(), nullptr); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"CompareFind", [](TCallContext& C) { C.Cursor.CompareFind(C.Record.data(), 0); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"Locate", [](TCallContext& C) { C.Cursor.Locate(1, FirstField(), C.Record.data(), false, 0, nullptr); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Indexes ----
    {"SetIndexPos", [](TCallContext& C) { C.Cursor.SetIndexPos(1); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"SetIndexName", [](TCallContext& C) { C.Cursor.SetIndexName("ByName"); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SelectIndexPos", [](TCallContext& C) { C.Cursor.SelectIndexPos(1); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"AddPrimaryIndex", [](TCallContext& C) { auto D = NewIndex("", 1); C.Cursor.AddPrimaryIndex(D, false, false, false); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"AddSecondaryIndex", [](TCallContext& C) { auto D = NewIndex("ByID", 1); C.Cursor.AddSecondaryIndex(D, false, false, false); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"DeleteIndex", [](TCallContext& C) { C.Cursor.DeleteIndex("ByName"); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"DeleteIndexByPos", [](TCallContext& C) { C.Cursor.DeleteIndexByPos(1, true, true); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"DeleteAllIndexes", [](TCallContext& C) { C.Cursor.DeleteAllIndexes(); }, kNotOpen, kWorks, kNotOpen, kNotExclusive},
    {"DumpIndex", [](TCallContext& C) { C.Cursor.DumpIndex(0); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"GetIndexFreeSpaceStats", [](TCallContext& C) { Integer A, B, D, E; C.Cursor.GetIndexFreeSpaceStats(0, A, B, D, E); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"GetIndexSpaceStats", [](TCallContext& C) { Integer A, B, D, E, F; C.Cursor.GetIndexSpaceStats(0, A, B, D, E, F); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},

    // ---- Navigation and reads ----
    {"GetCurrentRecord", [](TCallContext& C) { C.Cursor.GetCurrentRecord(C.Record.data(), false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"GetNextRecord", [](TCallContext& C) { C.Cursor.GetNextRecord(C.Record.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"GetPriorRecord", [](TCallContext& C) { C.Cursor.GetPriorRecord(C.Record.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"CloneCurrentRecord", [](TCallContext& C) { C.Cursor.CloneCurrentRecord(C.Record.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SetToBegin", [](TCallContext& C) { C.Cursor.SetToBegin(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SetToEnd", [](TCallContext& C) { C.Cursor.SetToEnd(); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SkipRecords", [](TCallContext& C) { C.Cursor.SkipRecords(1); }, kNotOpen, kWorks, kNotOpen, kLocalOnly},
    {"SetToRecordNumber", [](TCallContext& C) { C.Cursor.SetToRecordNumber(1); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SetToBookmark", [](TCallContext& C) { C.Cursor.SetToBookmark(C.Bookmark.data(), true, false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"SetToCursor", [](TCallContext& C) { C.Cursor.SetToCursor(C.Other()); }, kNotOpen, DIRIDI_RECNOTFOUND, kNotOpen, kSent},
    {"GetBookmark", [](TCallContext& C) { C.Cursor.GetBookmark(C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kWorks},

    // ---- Record blocks ----
    {"ReadFirstRecordBlock", [](TCallContext& C) { Integer N = 1; C.Cursor.ReadFirstRecordBlock(N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ReadLastRecordBlock", [](TCallContext& C) { Integer N = 1; C.Cursor.ReadLastRecordBlock(N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ReadNextRecordBlock", [](TCallContext& C) { Integer N = 1; C.Cursor.ReadNextRecordBlock(N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ReadPriorRecordBlock", [](TCallContext& C) { Integer N = 1; C.Cursor.ReadPriorRecordBlock(N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"ReadAbsoluteRecordBlock", [](TCallContext& C) { Integer N = 1; C.Cursor.ReadAbsoluteRecordBlock(1, N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"RefreshRecordBlock", [](TCallContext& C) { C.Cursor.RefreshRecordBlock(1, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"AddRecordBlock", [](TCallContext& C) { Integer N = 0; TDIRIDIBlockParamRecord P(C.Cursor); C.Cursor.AddRecordBlock(N, P, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"DeleteRecordBlock", [](TCallContext& C) { Integer N = 0; C.Cursor.DeleteRecordBlock(0, N, C.Record.data(), C.Bookmark.data()); }, kNotOpen, kWorks, kNotOpen, kWorks},

    // ---- Filters ----
    {"AddFilter", [](TCallContext& C) { C.Cursor.AddFilter(nullptr, "ID > 1", nullptr, false, nullptr, false, false, false, false, gFilterHandle); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"FindFilter", [](TCallContext& C) { C.Cursor.FindFilter(1); }, kNotOpen, DIRIDI_NOSUCHFILTER, kNotOpen, DIRIDI_NOSUCHFILTER},
    {"ActivateFilter", [](TCallContext& C) { C.Cursor.ActivateFilter(1); }, kNotOpen, DIRIDI_NOSUCHFILTER, kNotOpen, DIRIDI_NOSUCHFILTER},
    {"DeactivateFilter", [](TCallContext& C) { C.Cursor.DeactivateFilter(1); }, kNotOpen, DIRIDI_NOSUCHFILTER, kNotOpen, DIRIDI_NOSUCHFILTER},
    {"DropFilter", [](TCallContext& C) { C.Cursor.DropFilter(1, false); }, kNotOpen, DIRIDI_NOSUCHFILTER, kNotOpen, DIRIDI_NOSUCHFILTER},

    // ---- Blobs (the memo field 3 of an empty record) ----
    {"OpenBlob", [](TCallContext& C) { Integer S = 0; C.Cursor.OpenBlob(3, C.Record.data(), 1, false, false, S, false); }, kNotOpen, kWorks, kNotOpen, kSent},
    {"FreeBlob", [](TCallContext& C) { C.Cursor.FreeBlob(3, C.Record.data(), false, false); }, kNotOpen, DIRIDI_INVALIDBLOBHANDLE, kNotOpen, DIRIDI_INVALIDBLOBHANDLE},
    {"GetBlob", [](TCallContext& C) { Integer A = 0; C.Cursor.GetBlob(3, C.Record.data(), 0, C.Value.data(), 10, A, false); }, kNotOpen, DIRIDI_INVALIDBLOBHANDLE, kNotOpen, DIRIDI_INVALIDBLOBHANDLE},
    {"PutBlob", [](TCallContext& C) { C.Cursor.PutBlob(3, C.Record.data(), 0, C.Value.data(), 10, false); }, kNotOpen, DIRIDI_INVALIDBLOBHANDLE, kNotOpen, DIRIDI_INVALIDBLOBHANDLE},
    {"TruncateBlob", [](TCallContext& C) { C.Cursor.TruncateBlob(3, C.Record.data(), 0, false); }, kNotOpen, DIRIDI_INVALIDBLOBHANDLE, kNotOpen, DIRIDI_INVALIDBLOBHANDLE},
    {"GetBlobSize", [](TCallContext& C) { Integer S = 0; C.Cursor.GetBlobSize(3, C.Record.data(), S, false); }, kNotOpen, DIRIDI_INVALIDBLOBHANDLE, kNotOpen, DIRIDI_INVALIDBLOBHANDLE},
    {"FreeAllBlobs", [](TCallContext& C) { C.Cursor.FreeAllBlobs(true, false); }, kNotOpen, kWorks, kNotOpen, kSent},

    // ---- Fields and record buffers ----
    {"GetField", [](TCallContext& C) { bool Blank; C.Cursor.GetField(1, C.Record.data(), C.Value.data(), Blank); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"PutField", [](TCallContext& C) { C.Cursor.PutField(1, C.Record.data(), C.Value.data(), false, false); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"GetFieldDefinitionByName", [](TCallContext& C) { C.Cursor.GetFieldDefinitionByName("ID"); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"GetPhysicalFieldDefinitionByName", [](TCallContext& C) { C.Cursor.GetPhysicalFieldDefinitionByName("ID"); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"InitRecord", [](TCallContext& C) { C.Cursor.InitRecord(C.Record.data()); }, kNotOpen, kWorks, kNotOpen, kWorks},
    {"CheckRecordValidity", [](TCallContext& C) { C.Cursor.CheckRecordValidity(C.Record.data()); }, kNotOpen, kWorks, kNotOpen, kWorks},
  };
  return Table;
}
// clang-format on

std::string OperationName(const ::testing::TestParamInfo<std::size_t>& Info) {
  // The parameter is a row number; turning it into the row's name makes a failing test show which
  // operation it ran.
  return Operations()[Info.param].Name;
}

// The code an operation raised (0: none); anything that is not an engine
// error fails the test.
Word Outcome(const TOperation& Operation, TCallContext& Context) {
  try {
    // A normal return leads to kWorks below. Results the operation returns or writes to its
    // buffers are not looked at; the table judges just whether it raised and with which code.
    Operation.Call(Context);
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  } catch (const EDIRIDIAbort&) {
    // ADD_FAILURE records the failure and goes on, so control falls through to the return of
    // kWorks. The test fails even in a cell that expects kWorks, and other cells report a mismatch
    // as well.
    ADD_FAILURE() << Operation.Name << " ended in a silent abort";
  } catch (const std::exception& E) {
    ADD_FAILURE() << Operation.Name << " raised a non-engine exception: " << E.what();
  }
  return kWorks;
}

// Uses EXPECT rather than ASSERT so that a wrong closed outcome neither hides the open one nor
// skips the deletes that follow in the test.
void Judge(const TOperation& Operation, const char* State, Word Expected, Word Got) {
  EXPECT_EQ(Got, Expected) << Operation.Name << " " << State;
}

// ---- Local ----

class CursorStatesLocalTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // gtest builds a new fixture for each test, so every operation starts with its own database and
  // table. Db is a member and is therefore ready before this body runs.
  CursorStatesLocalTest() { MakeTable(); }
  // The table "items" as the operations find it (again, after one that
  // deleted or renamed it).
  void MakeTable() {
    // The test calls this a second time between its two halves. After DeleteTable or RenameTable
    // the name "items" is gone and the table is made anew; after the other rows it is still there
    // and is used as it stands.
    if (Db.Database().TableExists("items", false, false)) return;
    TNewTable Table;
    Table.Fields = StateFields();
    Table.IndexCount = 1;
    Table.Indexes = StateIndexes();
    // The helper's exclusive cursor is freed before it returns, which leaves the table closed for
    // the cursor under test.
    CreateTestTable(Db.Database(), "items", Table);
  }
  TTestDatabase Db{true};
};

// Runs one row twice, on a cursor that was not opened and then on a second, opened one. Using
// separate cursors keeps anything the first call left behind, such as the open state after
// OpenCursor or the new name after SetTableName, out of the second half.
TEST_P(CursorStatesLocalTest, ClosedAndOpen) {
  const TOperation& Operation = Operations()[GetParam()];
  {
    // Opened only when asked for: the closed cursor's exclusive table
    // operations need the table to themselves.
    TDIRIDICursor* Other = nullptr;
    // Exclusive access is needed here because CreateTable checks for it even on a closed cursor.
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items", true);
    // Among the rows just SetToCursor calls this. The lambda stores the new cursor in the outer
    // variable, so the test can delete it after the operation has raised.
    TCallContext Context{Cursor, [&]() -> TDIRIDICursor& {
                           Other = &NewCursor(Db.Database(), "items");
                           Other->OpenCursor(false, false);
                           return *Other;
                         }};
    Judge(Operation, "on a closed local cursor", Operation.ClosedLocal, Outcome(Operation, Context));
    // Both cursors must go before the second half opens the table exclusively. Some rows,
    // OpenCursor for one, leave this cursor open.
    delete &Cursor;
    // Still null unless the row asked for a second cursor, and deleting a null pointer does
    // nothing.
    delete Other;
  }
  MakeTable();
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items", true);
  Cursor.OpenCursor(false, false);
  // With the table held exclusively there is no room for a second open cursor, so the cursor
  // stands in for the other one. The table has no records, hence the DIRIDI_RECNOTFOUND that
  // SetToCursor expects here.
  TCallContext Context{Cursor, [&]() -> TDIRIDICursor& { return Cursor; }};
  Judge(Operation, "on an open local cursor", Operation.OpenLocal, Outcome(Operation, Context));
  delete &Cursor;
}

// Range stops before its end value, so the parameters run from 0 to the last row. A row added to
// the table becomes a test in this suite and in the remote one without further changes.
INSTANTIATE_TEST_SUITE_P(AllOperations, CursorStatesLocalTest,
                         ::testing::Range<std::size_t>(0, Operations().size()), OperationName);

// ---- Remote ----

class CursorStatesRemoteTest : public testing::CursorRemoteTest,
                               public ::testing::WithParamInterface<std::size_t> {};

// The peer's table gets the memo field Notes.
void AddPeerMemo(TCursorPeer& Peer) {
  TDIRIDIFieldDefinition Notes;
  Notes.FieldNum = 3;
  Notes.FieldName = "Notes";
  Notes.DataType = DIRIDI_BLOB;
  Notes.SubType = DIRIDI_MEMO;
  // Needs the type set above, and must come before the record length below is worked out from
  // DataSize.
  CalcFieldDataSize(Notes);
  // This reference points into the vector, and push_back may move its elements. The offset must
  // therefore be computed before Notes is added.
  const TDIRIDIFieldDefinition& Name = Peer.Table.Fields.back();
  // A field takes one byte ahead of its data, so the next one starts at offset plus 1 plus data
  // size. Were Name at offset 30 with 21 bytes of data, Notes would start at 30 + 1 + 21 = 52.
  Notes.Offset = static_cast<Word>(Name.Offset + 1 + Name.DataSize);
  Peer.Table.Fields.push_back(Notes);
  // The header counts are kept apart from the field list and must be raised with it, or the peer
  // would describe a table that contradicts its own fields.
  Peer.Table.Data.FieldCount = 3;
  Peer.Table.Data.BlobFieldCount = 1;
  // Notes is now the last field, so the record ends where its data ends; the sum is then rounded
  // the way the engine rounds record lengths.
  Peer.Table.Data.RecordLength = static_cast<Word>(RoundRecordLength(Notes.Offset + 1 + Notes.DataSize));
}

TEST_P(CursorStatesRemoteTest, ClosedAndOpen) {
  const TOperation& Operation = Operations()[GetParam()];
  TCursorPeer Peer;
  // Done before the database is opened, so that the first cursor already learns of field 3, which
  // the blob rows use.
  AddPeerMemo(Peer);
  // Covers the whole span of codes, both ends included, whether or not a code belongs to a
  // request. A new request inside the span is thus refused without a change here; one outside it
  // would not get kPeerError from this loop.
  for (Word Code = 180; Code <= 1360; Code += 1) {
    // These four keep the handlers the peer came with. If they were refused too, opening the
    // cursors below would raise 11315 before the operation under test was reached.
    if (Code == REQUEST_CREATECURSOR || Code == REQUEST_OPENCURSOR || Code == REQUEST_CLOSECURSOR ||
        Code == REQUEST_FREECURSOR) {
      continue;
    }
    Peer.Handlers[Code] = [](TPeerConnection& C) { C.ReplyError(kPeerError); };
  }
  TDIRIDIDatabaseManager& Database = Open(Peer);
  // The first open of the table brings its information; this cursor keeps
  // it for the others.
  TDIRIDICursor& Other = NewCursor(Database, "items");
  Other.OpenCursor(false, false);
  {
    // Shared, because Other holds the same table open. That is why rows such as EmptyTable expect
    // kNotExclusive on the open cursor, while on this closed one CheckOpen comes first and gives
    // kNotOpen.
    TDIRIDICursor& Cursor = NewCursor(Database, "items");
    TCallContext Context{Cursor, [&]() -> TDIRIDICursor& { return Other; }};
    // For DeleteTable and RenameTable the expected 11315 already comes from the header request
    // that CheckClosedTable makes, ahead of their own request. With such calls refused, the peer's
    // table is unchanged and needs no counterpart to MakeTable before the second half.
    Judge(Operation, "on a closed remote cursor", Operation.ClosedRemote, Outcome(Operation, Context));
    delete &Cursor;
  }
  TDIRIDICursor& Cursor = NewCursor(Database, "items");
  Cursor.OpenCursor(false, false);
  TCallContext Context{Cursor, [&]() -> TDIRIDICursor& { return Other; }};
  Judge(Operation, "on an open remote cursor", Operation.OpenRemote, Outcome(Operation, Context));
  delete &Cursor;
  // Freed last, since it holds the table's information for the cursors made after it.
  delete &Other;
}

INSTANTIATE_TEST_SUITE_P(AllOperations, CursorStatesRemoteTest,
                         ::testing::Range<std::size_t>(0, Operations().size()), OperationName);

}  // namespace
}  // namespace diridi
