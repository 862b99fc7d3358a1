// The main port's requests on a cursor's table as a whole: buffers, locks
// and semaphores, table information, creation, alteration and the other
// maintenance, import and export, streams, indexes and filters (310 to
// 320, 390 to 630, 710 to 760).
//
// Maintenance of a table that the cursor has not open names the table in
// the request: the cursor takes that name first, and works on the table
// alone, as the client's cursor asked to (its own checks ran already).
#include <algorithm>
#include <array>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/definition_packing.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/server/requests/main_request_items.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/data_header.h"

namespace diridi {
namespace {

// Clients from this version send the stream mode and error flag.
constexpr Currency kStreamModeVersion = Currency::FromScaled(41700);

// The table the request names, given to a cursor that is not open.
void NameTable(TDIRIDICursor& Cursor, const AnsiString& TableName) {
  // An open cursor keeps its own table and mode. The callers unpack the name all the same, because
  // it has its place in the message.
  if (Cursor.IsOpen()) return;
  Cursor.SetTableName(TableName);
  Cursor.SetExclusive(true);
}

// The cursor must belong to a database: the pointer is followed without a test.
TDIRIDIDatabaseManager& DatabaseOf(TDIRIDICursor& Cursor) { return *Cursor.DatabaseManager(); }

// ---- Buffers, locks, semaphores ----

void FlushBuffers(TDIRIDIMainRequest& R) {
  // ReadCursor takes the cursor from the message first, and the arguments follow. Each flag gets a
  // statement of its own, because C++ leaves the order open in which the arguments of one call are
  // evaluated.
  TDIRIDICursor& Cursor = R.ReadCursor();
  TDIRIDIIncomingMessage& In = R.In();
  const bool ForceFlush = In.UnpackBoolean();
  const bool AdjustBuffers = In.UnpackBoolean();
  const bool ForceDataHeader = In.UnpackBoolean();
  const bool ForceIndexHeader = In.UnpackBoolean();
  const bool ForceBlobHeader = In.UnpackBoolean();
  Cursor.FlushBuffers(ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
}

void FlushOSBuffers(TDIRIDIMainRequest& R) { R.ReadCursor().FlushOSBuffers(); }

void LockTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.LockTable();
  PackTrailer(R, Cursor);
}

void UnlockTable(TDIRIDIMainRequest& R) { R.ReadCursor().UnlockTable(); }

void UnlockRecord(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // The position precedes the record number in the message, so it must be read first. The same
  // order holds wherever ReadPosition is used here.
  ReadPosition(R, Cursor);
  Cursor.UnlockRecord(R.In().UnpackInteger(), false);
}

void LockSemaphore(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // Whether the semaphore was obtained is sent as the answer, so a semaphore that is taken is not
  // in itself an error.
  R.Out().PackBoolean(Cursor.LockSemaphore(R.In().UnpackInteger()));
}

void UnlockSemaphore(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.Out().PackBoolean(Cursor.UnlockSemaphore(R.In().UnpackInteger()));
}

// ---- Table information ----

void GetDataHeader(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  NameTable(Cursor, R.In().UnpackString());
  TDIRIDIDataHeader Header;
  AnsiString Password;
  Cursor.GetDataHeader(Header, Password);
  // The header travels as a block of fixed size made by PackDataHeader, not as the structure's own
  // memory, whose layout depends on the compiler.
  std::array<Byte, DataHeaderSize> Bytes{};
  PackDataHeader(Header, Bytes.data());
  R.Out().Pack(Bytes.data(), DataHeaderSize);
  R.Out().PackString(Password);
}

void TableExists(TDIRIDIMainRequest& R) {
  // This request names a database rather than a cursor, so a table can be looked for without a
  // cursor to work on it.
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  R.Out().PackBoolean(Database.TableExists(R.In().UnpackString(), false, false));
}

void TableSize(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // There is no table name in this request, so the size can only be that of the table the cursor
  // has open.
  Cursor.CheckOpen();
  R.Out().PackInt64(Cursor.TableSize());
}

void TextIndexParams(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // This call must come first: it brings the stop words, space characters and include characters
  // into the cursor, where the lines below read them.
  Cursor.GetTextIndexParams();
  const TDIRIDILocaleStringList& List = Cursor.TextStopWords();
  std::vector<AnsiString> Words;
  // The words are copied to a plain vector, the form that PackTextIndexParams takes. The pointer
  // passed is never null, so an empty list goes out as a list with no words.
  for (Integer I = 0; I < List.Count(); ++I) Words.push_back(List.GetString(I));
  PackTextIndexParams(R.Out(), &Words, Cursor.TextSpaceChars(), Cursor.TextIncludeChars());
}

// ---- Creation and alteration ----

// The properties, text parameters and structure of a table as the client's
// CreateTable and AlterTable send them (definition_packing.h).
struct TTableItems {
  TDIRIDITableDefinition Definition;
  // This tells "no list was sent" from "an empty list was sent". In the first case the cursor is
  // given a null pointer, in the second a list without words.
  bool HasStopWords = false;
  std::vector<AnsiString> StopWords;
  TDIRIDICharSet SpaceChars;
  TDIRIDICharSet IncludeChars;
};

TDIRIDICharSet CharSetOf(const AnsiString& Text) {
  TDIRIDICharSet Set;
  // The cast to Byte is needed where char is signed: the character 0xE9 is then -23 and would turn
  // into a huge index, but as a Byte it is 233. A character that occurs twice just sets its bit
  // again.
  for (char Ch : Text) Set.set(static_cast<Byte>(Ch));
  return Set;
}

void ReadTableProperties(TDIRIDIIncomingMessage& In, TTableItems& Items) {
  TDIRIDITableDefinition& D = Items.Definition;
  // The order of these lines is the order of the items in the message, so none may move. The
  // fields and indexes come later, in ReadTableStructure, because other items lie between.
  D.LocaleID = In.UnpackInteger();
  D.UserMajorVersion = In.UnpackWord();
  D.UserMinorVersion = In.UnpackWord();
  D.Encrypted = In.UnpackBoolean();
  D.Password = In.UnpackString();
  D.Description = In.UnpackString();
  D.IndexPageSize = In.UnpackInteger();
  D.BlobBlockSize = In.UnpackInteger();
  D.LastAutoIncID = In.UnpackInteger();
}

void ReadTextParams(TDIRIDIIncomingMessage& In, TTableItems& Items) {
  const Integer Count = In.UnpackInteger();
  // The sign of Count carries the flag: -1 means that no list was sent, 0 an empty list, and 2
  // that two strings follow.
  Items.HasStopWords = Count >= 0;
  if (Count > 0) {
    // Each string is reckoned to take at least four bytes, so with 40 bytes left the limit is 10.
    // A count that the message cannot hold is thus caught before the loop starts.
    TDIRIDIMainRequest::CheckedCount(Count, In.RemainingSize() / 4);
    for (Integer I = 0; I < Count; ++I) Items.StopWords.push_back(In.UnpackString());
  }
  Items.SpaceChars = CharSetOf(In.UnpackString());
  Items.IncludeChars = CharSetOf(In.UnpackString());
}

void ReadTableStructure(TDIRIDIIncomingMessage& In, TTableItems& Items) {
  TDIRIDITableDefinition& D = Items.Definition;
  // The count is checked before the resize, so the message cannot ask for more than MaxFieldCount
  // definitions.
  const Integer FieldCount = TDIRIDIMainRequest::CheckedCount(In.UnpackWord(), MaxFieldCount);
  // One buffer serves all fields: each UnpackExact overwrites it in full before it is decoded.
  std::array<Byte, FieldDefinitionSize> Slot{};
  D.Fields.resize(static_cast<std::size_t>(FieldCount));
  for (TDIRIDIFieldDefinition& Field : D.Fields) {
    In.UnpackExact(Slot.data(), FieldDefinitionSize);
    UnpackFieldDefinition(Slot.data(), Field, TFieldDefinitionForm::Whole);
  }
  // The limit keeps the ordinary indexes below TextIndexPos, so the loop cannot run into the slot
  // of the text index.
  D.IndexCount = static_cast<Byte>(TDIRIDIMainRequest::CheckedCount(In.UnpackByte(), TextIndexPos - 1));
  std::array<Byte, IndexDefinitionSize> IndexSlot{};
  // The loop includes IndexCount itself, because slot 0 is always sent and is not counted. With a
  // count of 2, three definitions are read into slots 0, 1 and 2; with a count of 0, slot 0 alone.
  for (Integer I = 0; I <= D.IndexCount; ++I) {
    In.UnpackExact(IndexSlot.data(), IndexDefinitionSize);
    D.Indexes[static_cast<std::size_t>(I)] = ReadIndexDefinition(IndexSlot.data());
  }
  // The text index always comes last in the message but has a fixed slot. With two indexes it is
  // the fourth definition read, and it still goes to TextIndexPos.
  In.UnpackExact(IndexSlot.data(), IndexDefinitionSize);
  D.Indexes[TextIndexPos] = ReadIndexDefinition(IndexSlot.data());
}

void CreateTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // The right is checked before the definition is read and before the cursor is changed.
  R.CheckRight(DatabaseOf(Cursor), drCreate);
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString TableName = In.UnpackString();
  const bool Temporary = In.UnpackBoolean();
  TTableItems Items;
  ReadTableProperties(In, Items);
  ReadTextParams(In, Items);
  // This flag lies between the text parameters and the structure in the message, which is why the
  // definition is read in separate steps.
  const bool OverwriteExisting = In.UnpackBoolean();
  ReadTableStructure(In, Items);
  // This must come before NameTable, which leaves an open cursor unchanged without a word: the new
  // table's name would then be ignored. By now the whole message has been read, so a malformed one
  // has not altered the cursor.
  Cursor.CheckNotOpen();
  NameTable(Cursor, TableName);
  Cursor.SetTemporary(Temporary);
  const TDIRIDITableDefinition& D = Items.Definition;
  Cursor.CreateTable(D.LocaleID, D.UserMajorVersion, D.UserMinorVersion, D.Encrypted, D.Password, D.Description,
                     D.IndexPageSize, D.BlobBlockSize, D.LastAutoIncID, Items.HasStopWords ? &Items.StopWords : nullptr,
                     Items.SpaceChars, Items.IncludeChars, OverwriteExisting, D.Fields, D.IndexCount, D.Indexes,
                     false);
}

void AlterTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drAlter);
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString TableName = In.UnpackString();
  TTableItems Items;
  ReadTableProperties(In, Items);
  ReadTextParams(In, Items);
  const bool SuppressBackups = In.UnpackBoolean();
  const bool SendProgress = In.UnpackBoolean();
  const bool SendDataLost = In.UnpackBoolean();
  ReadTableStructure(In, Items);
  // NameTable makes this test itself; it is repeated here for the read-only setting, which must be
  // off for a table about to be altered and which an open cursor keeps as it was.
  if (!Cursor.IsOpen()) {
    NameTable(Cursor, TableName);
    Cursor.SetReadOnly(false);
  }
  TDIRIDIClientCallbacks Which;
  Which.Progress = SendProgress;
  Which.DataLost = SendDataLost;
  // The scope has to be set up before the work starts, and it lasts until the handler is left, by
  // an exception too. The flags in Which say which reports go to the client, and the same wishes
  // are passed to the call itself.
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  const TDIRIDITableDefinition& D = Items.Definition;
  Cursor.AlterTable(D.LocaleID, D.UserMajorVersion, D.UserMinorVersion, D.Encrypted, D.Password, D.Description,
                    D.IndexPageSize, D.BlobBlockSize, D.LastAutoIncID, Items.HasStopWords ? &Items.StopWords : nullptr,
                    Items.SpaceChars, Items.IncludeChars, SuppressBackups, SendProgress, SendDataLost, D.Fields,
                    D.IndexCount, D.Indexes);
}

// ---- Maintenance ----

void RepairTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drMaintain);
  TDIRIDIIncomingMessage& In = R.In();
  // The name is unpacked even if the cursor is open and NameTable ignores it, so the flags that
  // follow are read from their right places.
  NameTable(Cursor, In.UnpackString());
  const bool VerifyOnly = In.UnpackBoolean();
  const bool FixBlobSignatures = In.UnpackBoolean();
  const bool SendProgress = In.UnpackBoolean();
  const bool SendLog = In.UnpackBoolean();
  const bool ForceIndexRebuild = In.UnpackBoolean();
  TDIRIDIClientCallbacks Which;
  // Repairing and upgrading report their progress by named steps, so they set SteppedProgress
  // where the other operations set Progress.
  Which.SteppedProgress = SendProgress;
  Which.Log = SendLog;
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  // The result tells whether the table was found valid, and is the whole reply. With VerifyOnly
  // set the same call serves to check a table.
  const bool Valid = Cursor.RepairTable(VerifyOnly, FixBlobSignatures, SendProgress, SendLog, ForceIndexRebuild, false);
  R.Out().PackBoolean(Valid);
}

void UpgradeTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drMaintain);
  TDIRIDIIncomingMessage& In = R.In();
  NameTable(Cursor, In.UnpackString());
  const bool SendProgress = In.UnpackBoolean();
  const bool SendLog = In.UnpackBoolean();
  TDIRIDIClientCallbacks Which;
  Which.SteppedProgress = SendProgress;
  Which.Log = SendLog;
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  Cursor.UpgradeTable(SendProgress, SendLog);
}

void EmptyTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // Emptying a table takes the right to delete, since records go; dropping the table itself,
  // below, takes drDrop.
  R.CheckRight(DatabaseOf(Cursor), drDelete);
  // The request carries no table name, so this works on the table the cursor already has.
  Cursor.EmptyTable();
  PackTrailer(R, Cursor);
}

void DeleteTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drDrop);
  NameTable(Cursor, R.In().UnpackString());
  Cursor.DeleteTable();
}

void RenameTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drRename);
  // Two names follow each other in the message, the present one and then the new one. Reading them
  // in separate statements keeps them from being swapped.
  NameTable(Cursor, R.In().UnpackString());
  Cursor.RenameTable(R.In().UnpackString());
}

void OptimizeTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drMaintain);
  TDIRIDIIncomingMessage& In = R.In();
  NameTable(Cursor, In.UnpackString());
  const AnsiString IndexName = In.UnpackString();
  const bool SuppressBackups = In.UnpackBoolean();
  const bool SendProgress = In.UnpackBoolean();
  TDIRIDIClientCallbacks Which;
  Which.Progress = SendProgress;
  // The progress callback has to be in place before the optimizing starts, so the scope is built
  // once all the arguments are read.
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  Cursor.OptimizeTable(IndexName, SuppressBackups, SendProgress);
}

void CopyTable(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drCreate);
  TDIRIDIIncomingMessage& In = R.In();
  // Only the target is named in the request: the source is the cursor's own table.
  const AnsiString NewDatabaseName = In.UnpackString();
  const AnsiString NewTableName = In.UnpackString();
  const bool CopyIndexes = In.UnpackBoolean();
  const bool SendProgress = In.UnpackBoolean();
  // A client that does not send this flag gets true, so its copy includes the records as well as
  // the structure.
  const bool CopyData = R.ClientVersion() >= remote_version::CopyTableData ? In.UnpackBoolean() : true;
  TDIRIDIClientCallbacks Which;
  Which.Progress = SendProgress;
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  Cursor.CopyTable(NewDatabaseName, NewTableName, CopyIndexes, SendProgress, CopyData);
  PackTrailer(R, Cursor);
}

// ---- Import, export, streams ----

// 560 and 570: the file stays inside the cursor's database directory.
void TextTransfer(TDIRIDIMainRequest& R, bool Import) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  if (Import) R.CheckRight(DatabaseOf(Cursor), drInsert);
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString FileName = FileInsideDatabase(R, DatabaseOf(Cursor), In.UnpackString());
  const char Delimiter = static_cast<char>(In.UnpackByte());
  // The count is checked before the vector is allocated with it.
  const Integer Count = TDIRIDIMainRequest::CheckedCount(In.UnpackWord(), MaxFieldCount);
  std::vector<TDIRIDIFieldDefinition> Fields(static_cast<std::size_t>(Count));
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (TDIRIDIFieldDefinition& Field : Fields) {
    In.UnpackExact(Slot.data(), FieldDefinitionSize);
    UnpackFieldDefinition(Slot.data(), Field, TFieldDefinitionForm::Whole);
  }
  const AnsiString DateFormat = In.UnpackString();
  const AnsiString TimeFormat = In.UnpackString();
  const char DecimalSeparator = static_cast<char>(In.UnpackByte());
  const bool Headers = In.UnpackBoolean();
  const bool SendProgress = In.UnpackBoolean();
  TDIRIDIClientCallbacks Which;
  Which.Progress = SendProgress;
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  // Both requests have the same layout, so everything up to here is shared and only the final call
  // differs.
  if (Import) {
    Cursor.ImportTable(FileName, Delimiter, Fields, DateFormat, TimeFormat, DecimalSeparator, Headers, SendProgress);
  } else {
    Cursor.ExportTable(FileName, Delimiter, Fields, DateFormat, TimeFormat, DecimalSeparator, Headers, SendProgress);
  }
  PackTrailer(R, Cursor);
}

void ImportTable(TDIRIDIMainRequest& R) { TextTransfer(R, true); }

void ExportTable(TDIRIDIMainRequest& R) { TextTransfer(R, false); }

void LoadFromStream(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drInsert);
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  // The size comes from the client, so it is checked against what the message holds before a
  // buffer of that size is allocated.
  const Integer Size = TDIRIDIMainRequest::CheckedCount(In.UnpackInteger(), In.RemainingSize());
  // At least one byte is allocated, because data() of an empty vector may be null. Size itself
  // stays 0 for an empty stream, and that is what the cursor is told.
  std::vector<Byte> Stream(static_cast<std::size_t>(std::max(Size, 1)));
  In.UnpackExact(Stream.data(), Size);
  const bool TakesMode = R.ClientVersion() >= kStreamModeVersion;
  // Newer clients send the mode before the progress flag and the error flag after it, so the
  // version is consulted in two places. For older clients the mode is 0 and no errors are sent.
  const Byte Mode = TakesMode ? In.UnpackByte() : 0;
  const bool SendProgress = In.UnpackBoolean();
  const bool SendErrors = TakesMode ? In.UnpackBoolean() : false;
  TDIRIDIClientCallbacks Which;
  Which.Progress = SendProgress;
  Which.CacheError = SendErrors;
  TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
  Cursor.LoadFromStream(Stream.data(), Size, Mode, SendProgress, SendErrors);
  PackTrailer(R, Cursor);
}

void SaveToStream(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  const Byte Mode = R.ClientVersion() >= kStreamModeVersion ? In.UnpackByte() : 0;
  const bool SendProgress = In.UnpackBoolean();
  std::vector<Byte> Stream;
  {
    // The inner block ends the callbacks once the stream is complete, before the reply is packed.
    TDIRIDIClientCallbacks Which;
    Which.Progress = SendProgress;
    TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
    Cursor.SaveToStream(Stream, Mode, SendProgress);
  }
  // The length goes before the bytes, which is the form in which LoadFromStream reads a stream
  // back.
  R.Out().PackInteger(static_cast<Integer>(Stream.size()));
  R.Out().Pack(Stream.data(), static_cast<Integer>(Stream.size()));
  // The trailer closes the reply, so whatever else a handler returns must be packed ahead of it.
  PackTrailer(R, Cursor);
}

// ---- Indexes ----

void AddIndex(TDIRIDIMainRequest& R, bool Primary) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drCreate);
  // The message holds the position first, then one index definition of fixed size, then the flags.
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  std::array<Byte, IndexDefinitionSize> Slot{};
  In.UnpackExact(Slot.data(), IndexDefinitionSize);
  TDIRIDIIndexDefinition Definition = ReadIndexDefinition(Slot.data());
  const bool SendProgress = In.UnpackBoolean();
  // A client below this version does not send the flag and is not asked about lost data.
  const bool SendDataLost = R.ClientVersion() >= remote_version::AddIndexDataLost ? In.UnpackBoolean() : false;
  {
    TDIRIDIClientCallbacks Which;
    Which.Progress = SendProgress;
    Which.DataLost = SendDataLost;
    TDIRIDICursorCallbackScope Callbacks(Cursor, R.Thread(), Which);
    // The two kinds of index differ only in this call; the request, the right and the reply are
    // the same.
    if (Primary) {
      Cursor.AddPrimaryIndex(Definition, false, SendProgress, SendDataLost);
    } else {
      Cursor.AddSecondaryIndex(Definition, false, SendProgress, SendDataLost);
    }
  }
  PackTrailer(R, Cursor);
}

void AddPrimaryIndex(TDIRIDIMainRequest& R) { AddIndex(R, true); }

void AddSecondaryIndex(TDIRIDIMainRequest& R) { AddIndex(R, false); }

void DeleteIndex(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // Removing an index takes the right to drop, the same as removing a whole table.
  R.CheckRight(DatabaseOf(Cursor), drDrop);
  ReadPosition(R, Cursor);
  Cursor.DeleteIndex(R.In().UnpackString());
  PackTrailer(R, Cursor);
}

void DeleteAllIndexes(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(DatabaseOf(Cursor), drDrop);
  ReadPosition(R, Cursor);
  Cursor.DeleteAllIndexes();
  PackTrailer(R, Cursor);
}

// ---- Filters ----

// A record a callback filter judges is asked of the client (callback type
// 1) through the session's present connection; without one it is not
// accepted.
bool AskClientFilter(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject* FilterCursor, Integer RecordSize,
                     const Byte* RecordBuffer, Integer RecordNum) {
  // This cast holds because AddCallbackFilter registers the session itself as the client data. The
  // two must be changed together.
  auto* Session = static_cast<TDIRIDIServerSession*>(ClientData);
  auto* Cursor = dynamic_cast<TDIRIDICursor*>(FilterCursor);
  // The thread is looked up anew for each record, as the filter can outlast the connection on
  // which it was added.
  TDIRIDIBaseServerThread* Thread = Session->Thread();
  if (Thread == nullptr) return false;
  // The cursor's handle tells the client which cursor the record belongs to; it is 0 if the object
  // passed is not a cursor.
  return Thread->SendFilterRecordCallback(RecordBuffer, RecordSize, RecordNum,
                                          Cursor != nullptr ? Cursor->Handle() : 0);
}

// The flags that end both add requests (a pad byte between them from
// clients before 4.11).
void ReadAddFlags(TDIRIDIMainRequest& R, bool& UseExisting, bool& CalculateCosts) {
  UseExisting = R.In().UnpackBoolean();
  // The pad byte is read and dropped. If it were left in the message, CalculateCosts would be
  // taken from it.
  if (R.ClientVersion() < remote_version::AddFilterWithoutPad) R.In().UnpackByte();
  CalculateCosts = R.In().UnpackBoolean();
}

void AddExpressionFilter(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.CheckOpen();
  TDIRIDIIncomingMessage& In = R.In();
  // As with streams, the size is checked before the buffer is allocated, and the buffer has at
  // least one byte even for an empty expression.
  const Integer Size = TDIRIDIMainRequest::CheckedCount(In.UnpackInteger(), In.RemainingSize());
  std::vector<Byte> Packed(static_cast<std::size_t>(std::max(Size, 1)));
  In.UnpackExact(Packed.data(), Size);
  In.UnpackBoolean();  // FreeTokens: the tree unpacked here is the filter's own
  bool UseExisting = false;
  bool CalculateCosts = false;
  ReadAddFlags(R, UseExisting, CalculateCosts);
  TDIRIDIExprToken* Tree = nullptr;
  // Older clients number their tokens differently, so the client's version decides how the bytes
  // are read.
  UnpackExpression(Packed.data(), Size, Tree, UsesOldTokenNumbering(R.ClientVersion()));
  // 0 means that no filter was added. It stays 0 when the expression unpacks to no tree at all,
  // and the client is then sent 0 for both the handle and the level.
  Integer FilterHandle = 0;
  if (Tree != nullptr) {
    // Owned frees the tree if AddFilter throws. Once the call has returned, the filter owns the
    // tree, so it is released here without being freed; otherwise it would be freed twice.
    TDIRIDIExprTreePtr Owned(Tree);
    Cursor.AddFilter(nullptr, nullptr, Tree, true, nullptr, UseExisting, CalculateCosts, false, false, FilterHandle);
    Owned.release();
  }
  // The filter is looked up again by its handle, because AddFilter returns only the handle and the
  // reply also carries the optimize level.
  const TDIRIDIFilter* Filter = FilterHandle != 0 ? Cursor.FindFilter(FilterHandle) : nullptr;
  R.Out().PackInteger(FilterHandle);
  R.Out().PackByte(Filter != nullptr ? static_cast<Byte>(Filter->OptimizeLevel()) : 0);
}

void AddCallbackFilter(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.CheckOpen();
  bool UseExisting = false;
  bool CalculateCosts = false;
  ReadAddFlags(R, UseExisting, CalculateCosts);
  Integer FilterHandle = 0;
  // The session is registered rather than the thread, since the filter lives on after this request
  // and AskClientFilter must then find the connection of that moment.
  Cursor.AddFilter(&R.Session(), nullptr, nullptr, false, &AskClientFilter, UseExisting, CalculateCosts, false, false,
                   FilterHandle);
  R.Out().PackInteger(FilterHandle);
}

void DropFilter(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  // The position is read before the filter's handle, and the trailer goes out after the filter has
  // been dropped.
  ReadPosition(R, Cursor);
  Cursor.DropFilter(R.In().UnpackInteger(), false);
  PackTrailer(R, Cursor);
}

void ActivateFilter(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  Cursor.ActivateFilter(R.In().UnpackInteger());
  // The time is asked for after the activation and goes ahead of the trailer. An older client does
  // not expect it and would take its bytes for the start of the trailer.
  if (R.ClientVersion() >= remote_version::FilterExecutionTime) R.Out().PackDouble(Cursor.FilterExecutionTime());
  PackTrailer(R, Cursor);
}

void DeactivateFilter(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  Cursor.DeactivateFilter(R.In().UnpackInteger());
  PackTrailer(R, Cursor);
}

}  // namespace

// A code outside this group gives nullptr, which the caller must test for. The functions above are
// private to the file, so a handler without a case here cannot be reached.
TDIRIDIMainHandler FindTableHandler(Word RequestCode) {
  switch (RequestCode) {
    case REQUEST_FLUSHBUFFERS: return &FlushBuffers;
    case REQUEST_FLUSHOSBUFFERS: return &FlushOSBuffers;
    case REQUEST_LOCKTABLE: return &LockTable;
    case REQUEST_UNLOCKTABLE: return &UnlockTable;
    case REQUEST_UNLOCKRECORD: return &UnlockRecord;
    case REQUEST_LOCKSEMAPHORE: return &LockSemaphore;
    case REQUEST_UNLOCKSEMAPHORE: return &UnlockSemaphore;
    case REQUEST_GETDATAHEADER: return &GetDataHeader;
    case REQUEST_TABLEEXISTS: return &TableExists;
    case REQUEST_TABLESIZE: return &TableSize;
    case REQUEST_CREATETABLE: return &CreateTable;
    case REQUEST_ALTERTABLE: return &AlterTable;
    case REQUEST_REPAIRTABLE: return &RepairTable;
    case REQUEST_UPGRADETABLE: return &UpgradeTable;
    case REQUEST_EMPTYTABLE: return &EmptyTable;
    case REQUEST_DELETETABLE: return &DeleteTable;
    case REQUEST_RENAMETABLE: return &RenameTable;
    case REQUEST_OPTIMIZETABLE: return &OptimizeTable;
    case REQUEST_COPYTABLE: return &CopyTable;
    case REQUEST_IMPORTTABLE: return &ImportTable;
    case REQUEST_EXPORTTABLE: return &ExportTable;
    case REQUEST_LOADFROMSTREAM: return &LoadFromStream;
    case REQUEST_SAVETOSTREAM: return &SaveToStream;
    case REQUEST_ADDPRIMARYINDEX: return &AddPrimaryIndex;
    case REQUEST_ADDSECONDARYINDEX: return &AddSecondaryIndex;
    case REQUEST_DELETEINDEX: return &DeleteIndex;
    case REQUEST_DELETEALLINDEXES: return &DeleteAllIndexes;
    case REQUEST_TEXTINDEXPARAMS: return &TextIndexParams;
    case REQUEST_ADDEXPRFILTER: return &AddExpressionFilter;
    case REQUEST_ADDCALLBACKFILTER: return &AddCallbackFilter;
    case REQUEST_DROPFILTER: return &DropFilter;
    case REQUEST_ACTIVATEFILTER: return &ActivateFilter;
    case REQUEST_DEACTIVATEFILTER: return &DeactivateFilter;
    default: return nullptr;
  }
}

}  // namespace diridi
