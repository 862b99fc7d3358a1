// The remote paths of the cursor's life, its table properties and table
// maintenance: each one request to the server, which runs the same
// operation on its own cursor (identified by this cursor's RemoteID).
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/cursor/remote/definition_packing.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

// A character set as it travels: its members in code order.
TDIRIDICharSet CharSetOf(const AnsiString& Text) {
  TDIRIDICharSet Set;
  for (char Ch : Text) Set.set(static_cast<Byte>(Ch));
  return Set;
}

}  // namespace

void PackFieldDefinitions(TDIRIDIOutgoingMessage& Message, const std::vector<TDIRIDIFieldDefinition>& Fields) {
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (const TDIRIDIFieldDefinition& Field : Fields) {
    Slot.fill(0);
    PackFieldDefinition(Field, Slot.data(), TFieldDefinitionForm::Whole);
    Message.Pack(Slot.data(), FieldDefinitionSize);
  }
}

Integer TDIRIDICursor::RemoteBookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKeySize; }

void TDIRIDICursor::UnpackCursorInfo(TDIRIDIIncomingMessage& Reply) {
  // Once per remote operation: the bookmark's room is kept, as it is for
  // the records read ahead.
  thread_local TDIRIDICursorInfo Info;
  diridi::UnpackCursorInfo(Reply, RemoteBookmarkSize(), Info);
  ApplyCursorInfo(Info);
  if (FTableManager != nullptr) FTableManager->ApplyVariableTableInfo(Info.Table);
}

void TDIRIDICursor::LocalUnpackVariableTableInfo() {
  if (!FLocalReply || FTableManager == nullptr) RaiseMalformedMessage();
  FTableManager->UnpackVariableTableInfo(*FLocalReply);
}

// ---- Life ----

void TDIRIDICursor::RemoteCreate() {
  TDIRIDICursorRequest Request(*this);
  Request.BeginWithoutID(REQUEST_CREATECURSOR).PackInteger(FDatabaseManager->RemoteID());
  Request.Exchange();
  FRemoteID = Request.Reply().UnpackInteger();
}

void TDIRIDICursor::OpenRemote(bool NoRemoteCall) {
  Byte ReceivedIndexPos = 0;
  const auto ReadOpenReply = [&](TDIRIDIIncomingMessage& Reply) {
    // The server sends its table information only where it knows this
    // process has none yet: a result set or a source table alone, or the
    // first ordinary open of the table.
    if (FResultSet != FSourceTable || FTableManager->ClientUseCount() == 1) {
      FTableManager->UnpackStaticTableInfo(Reply);
    }
    if (FTableManager->ReadOnly()) FReadOnly = true;
    FMarkedReadOnly = FTableManager->MarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    // The index, and so the bookmark's length, is known only after it.
    TDIRIDICursorInfo Info;
    diridi::UnpackCursorInfo(Reply, -1, Info);
    ApplyCursorInfo(Info);
    FTableManager->ApplyVariableTableInfo(Info.Table);
    ReceivedIndexPos = Reply.UnpackByte();
  };
  if (NoRemoteCall) {
    ReadOpenReply(SessionManager()->Remote().Reply());
  } else {
    TDIRIDICursorRequest Request(*this);
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_OPENCURSOR);
    Message.PackString(FTableName);
    Message.PackBoolean(FExclusive);
    Message.PackBoolean(FReadOnly);
    Request.Exchange();
    ReadOpenReply(Request.Reply());
  }
  FLocaleID = FTableManager->LocaleID();
  FFieldCount = static_cast<Word>(FTableManager->FieldCount());
  FRecordSize = static_cast<Word>(FTableManager->RecordBufferSize());
  CopyFieldDefinitions();
  FFiltersInEffect = false;
  ClearRange();
  SelectReceivedIndexPos(ReceivedIndexPos);
}

void TDIRIDICursor::SelectReceivedIndexPos(Byte ReceivedIndexPos) {
  const bool Known = ReceivedIndexPos == PhysicalIndexPos ||
                     (FTableManager != nullptr && (ReceivedIndexPos <= FTableManager->IndexCount() ||
                                                   ReceivedIndexPos == TextIndexCursorPos));
  if (!Known) RaiseMalformedMessage();
  SelectIndexPos(ReceivedIndexPos);
}

void TDIRIDICursor::RemoteCloseCursor() noexcept {
  try {
    TDIRIDICursorRequest Request(*this);
    Request.Begin(REQUEST_CLOSECURSOR);
    Request.Exchange();
  } catch (...) {
    // The cursor is closed here whatever the server met.
  }
}

void TDIRIDICursor::RemoteFreeCursor() noexcept {
  try {
    TDIRIDICursorRequest Request(*this);
    Request.Begin(REQUEST_FREECURSOR);
    Request.Exchange();
  } catch (...) {
    // The cursor is freed here whatever the server met; a server out of
    // reach frees it when the session reconnects.
    TDIRIDISessionManager* Session = SessionManager();
    if (Session != nullptr && Session->IsRemote() && !Session->Connected()) {
      Session->Remote().OweCursorFree(FRemoteID);
    }
  }
}

// ---- Refresh ----

void TDIRIDICursor::Refresh() {
  CheckOpen();
  if (!IsRemote()) {
    ReadLockTable();
    ReadUnlockTable();
    return;
  }
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_REFRESH);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::ForceRefresh() {
  if (IsRemote() || FTableManager == nullptr) return;
  // Whether or not the stamps moved: the caller knows the table changed
  // under it (a load or an import through another path).
  const bool Locked = !LocksSkipped();
  if (Locked) FTableManager->ReadLockTable();
  try {
    RefreshAfterLock(false, true);
  } catch (...) {
    if (Locked) FTableManager->ReadUnlockTable();
    throw;
  }
  if (Locked) FTableManager->ReadUnlockTable();
}

// ---- Table properties ----

void TDIRIDICursor::RemoteReadClosedHeader(TDIRIDIDataHeader& Header, AnsiString& Password) {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_GETDATAHEADER).PackString(FTableName);
  Request.Exchange();
  std::array<Byte, DataHeaderSize> Bytes{};
  Request.Reply().UnpackExact(Bytes.data(), DataHeaderSize);
  UnpackDataHeader(Bytes.data(), Header);
  Request.Reply().UnpackString(Password);
}

LargeInt TDIRIDICursor::RemoteTableSize() {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_TABLESIZE);
  Request.Exchange();
  return Request.Reply().UnpackInt64();
}

void TDIRIDICursor::RemoteGetTextIndexParams() {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_TEXTINDEXPARAMS);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const Integer Count = Reply.UnpackInteger();
  // Every word is at least a value's length prefix: a count beyond what
  // the reply holds is a malformed reply, not an allocation.
  if (Count < 0 || Count > Reply.RemainingSize()) RaiseMalformedMessage();
  std::vector<AnsiString> Words(static_cast<std::size_t>(Count));
  for (AnsiString& Word : Words) Reply.UnpackString(Word);
  const TDIRIDICharSet Space = CharSetOf(Reply.UnpackString());
  const TDIRIDICharSet Include = CharSetOf(Reply.UnpackString());
  FTextStopWords->SetLocaleID(FLocaleID);
  FTextStopWords->Clear();
  for (const AnsiString& Word : Words) FTextStopWords->Add(Word);
  FTextSpaceChars = Space;
  FTextIncludeChars = Include;
}

// ---- Table maintenance ----

void TDIRIDICursor::RemoteCreateTable(const TDIRIDITableDefinition& Definition, bool SkipExistence,
                                      const std::vector<AnsiString>* NewTextIndexStopWords,
                                      const TDIRIDICharSet& NewTextIndexSpaceChars,
                                      const TDIRIDICharSet& NewTextIndexIncludeChars) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_CREATETABLE);
  Message.PackString(FTableName);
  Message.PackBoolean(FTemporary);
  PackTableProperties(Message, Definition);
  PackTextIndexParams(Message, NewTextIndexStopWords, NewTextIndexSpaceChars, NewTextIndexIncludeChars);
  Message.PackBoolean(SkipExistence);
  PackTableStructure(Message, Definition);
  Request.Exchange();
}

void TDIRIDICursor::RemoteDeleteTable() {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_DELETETABLE).PackString(FTableName);
  Request.Exchange();
}

void TDIRIDICursor::RemoteRenameTable(const AnsiString& NewTableName) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_RENAMETABLE);
  Message.PackString(FTableName);
  Message.PackString(NewTableName);
  Request.Exchange();
}

void TDIRIDICursor::RemoteEmptyTable() {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_EMPTYTABLE);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

// ---- Cached-update errors ----

void TDIRIDICursor::SetCacheErrorCallback(void* ClientData, pDIRIDICacheErrorCallback Callback) {
  FCacheErrorClientData = ClientData;
  FCacheErrorCallback = Callback;
}

void TDIRIDICursor::CacheError(Integer RecordNumber, const Byte* RecordBuffer, const Byte* OldRecordBuffer,
                               const EDIRIDIEngineError& E, Byte OperationType, bool Retrying, Byte& Response) {
  Response = 0;
  if (FCacheErrorCallback == nullptr) return;
  FCacheErrorCallback(FCacheErrorClientData, RecordNumber, FRecordSize, RecordBuffer, OldRecordBuffer, E,
                      OperationType, Retrying, Response);
}

}  // namespace diridi
