/*
 * Turns the items of a request into buffers sized by the cursor, writes the cursor trailer, and
 * passes callbacks of a running operation on to the client. The readers consume the message in
 * order, so a handler must call them in the order the client packed the items. Sizes and counts
 * from the client are checked against the cursor or the remaining message before they are used.
 * The callback half consists of plain functions that get the connection thread back from a void
 * pointer; the scope objects install them for one operation and clear them when they go.
 */
#include "engine/server/requests/main_request_items.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/result_set_packing.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

void ReadPosition(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor) {
  // All three items are read before the cursor is touched, so a request that ends too early leaves
  // its position alone.
  const TDIRIDIBookmarkItem Bookmark = ReadBookmark(Request, Cursor);
  const bool WasBOF = Request.In().UnpackBoolean();
  const bool WasEOF = Request.In().UnpackBoolean();
  Cursor.VerifyBookmarkPosition(Bookmark.data(), WasBOF, WasEOF);
}

std::vector<Byte> ReadRecord(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor) {
  Cursor.CheckOpen();
  std::vector<Byte> Record(std::max<std::size_t>(Cursor.RecordSize(), 1), 0);
  Request.In().UnpackExact(Record.data(), Cursor.RecordSize());
  return Record;
}

// FData points either into the object itself or into its vector, which is why the class cannot be
// copied. A record of 1024 bytes still fits FSmall, one of 1025 goes to the heap. In FSmall only
// the first Size bytes are cleared; the rest is uninitialised.
TDIRIDIRecordRoom::TDIRIDIRecordRoom(const TDIRIDICursor& Cursor) {
  const std::size_t Size = std::max<std::size_t>(Cursor.RecordSize(), 1);
  if (Size <= kOnStack) {
    std::memset(FSmall.data(), 0, Size);
    FData = FSmall.data();
  } else {
    FLarge.assign(Size, 0);
    FData = FLarge.data();
  }
}

TDIRIDIKeyItem ReadKey(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor) {
  Cursor.CheckOpen();
  TDIRIDIKeyItem Key{};
  // Unpack rather than UnpackExact, since a key may be shorter than KeySize; the bytes it does not
  // fill stay zero from the initialisation above.
  Request.In().Unpack(Key.data(), Cursor.KeySize());
  return Key;
}

TDIRIDIBookmarkItem ReadBookmark(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor) {
  Cursor.CheckOpen();
  TDIRIDIBookmarkItem Bookmark{};
  Request.In().UnpackExact(Bookmark.data(), Cursor.BookmarkSize());
  return Bookmark;
}

void UnpackBlobBuffers(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor, Byte* Record) {
  TDIRIDIIncomingMessage& In = Request.In();
  // A record cannot carry more blobs than its cursor has blob fields, which also bounds the loop.
  // Blobs are applied one by one, so when a later one is malformed the buffers before it have
  // already changed.
  const Integer Count = TDIRIDIMainRequest::CheckedCount(In.UnpackInteger(), Cursor.BlobFieldCount());
  for (Integer I = 0; I < Count; ++I) {
    const Integer Handle = In.UnpackInteger();
    In.UnpackBoolean();  // EngineAllocated: the server's buffer knows its own
    const Integer Size = In.UnpackInteger();
    if (Size < 0 || Size > In.RemainingSize()) RaiseMalformedMessage();
    TDIRIDIBlobBuffer& Blob = Cursor.FindBlobBuffer(Handle);
    std::vector<Byte> Bytes;
    if (Size > 0) {
      Bytes = In.UnpackBytes();
      // The size is sent twice, as this item and as the length of the bytes, and the two must
      // agree. For size 0 no bytes item is in the message, so none may be read.
      if (Bytes.size() != static_cast<std::size_t>(Size)) RaiseMalformedMessage();
    }
    // Comes before the copy, because the buffer must have room for the bytes.
    Blob.SetSize(Size);
    if (Size > 0) std::memcpy(Blob.Buffer(), Bytes.data(), Bytes.size());
    Blob.SetIsDirty(true);
    if (const TDIRIDIFieldDefinition* Field = Blob.FieldDefinition()) {
      // The field's slot: presence, block or handle, signature.
      if (Field->Offset + 9 <= Cursor.RecordSize()) {
        // The slot gets the negated handle of the server's buffer, so handle 3 is stored as -3.
        // The last argument marks a blob without contents.
        PutBlobFieldValue(Record, *Field, -Blob.Handle(), Size == 0);
      }
    }
  }
}

std::vector<AnsiString> ReadNameList(TDIRIDIMainRequest& Request) {
  TDIRIDIIncomingMessage& In = Request.In();
  // Every name is at least its length prefix.
  const Integer Count = TDIRIDIMainRequest::CheckedCount(In.UnpackInteger(), In.RemainingSize() / 4);
  std::vector<AnsiString> Names;
  // Reserved only after the count is checked, so an inflated count cannot cause a large
  // allocation.
  Names.reserve(static_cast<std::size_t>(Count));
  for (Integer I = 0; I < Count; ++I) Names.push_back(In.UnpackString());
  return Names;
}

// Call it after the operation, since it describes the cursor as it stands at that moment, and at
// the place where the client expects it among the reply items.
void PackTrailer(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor) { PackCursorInfo(Request.Out(), Cursor); }

AnsiString FileInsideDatabase(TDIRIDIMainRequest& Request, TDIRIDIDatabaseManager& Database,
                              const AnsiString& FileName) {
  AnsiString Name = FileName;
  // Both kinds of slash become one, so the tests below need to look for the backslash only.
  std::replace(Name.begin(), Name.end(), '/', '\\');
  bool Refused = Name.empty() || Name.front() == '\\' || Name.find(':') != AnsiString::npos;
  std::size_t Start = 0;
  // Compares each step between backslashes as a whole: "a\..\b" is refused for its second step,
  // while "a..b" passes. Start may equal the length, which gives an empty last step; beyond that
  // compare would throw, hence the loop's bound.
  while (!Refused && Start <= Name.size()) {
    const std::size_t End = std::min(Name.find('\\', Start), Name.size());
    if (Name.compare(Start, End - Start, "..") == 0) Refused = true;
    Start = End + 1;
  }
  if (Refused) {
    GetEngineManager().RaiseError(DIRIDI_OSEACCES, Request.Server().Name(), Request.UserName(), Database.Name(),
                                  {}, {}, {}, "File name outside the database directory: " + FileName);
  }
  return IncludeTrailingPathDelim(Database.Directory()) + Name;
}

// ---- Callbacks ----

namespace {

// The pointer must have been stored as a TDIRIDIBaseServerThread pointer, as both scopes do; the
// cast back from void checks nothing.
TDIRIDIBaseServerThread& ThreadOf(void* ClientData) { return *static_cast<TDIRIDIBaseServerThread*>(ClientData); }

void ForwardProgress(void* ClientData, Word PercentDone) { ThreadOf(ClientData).SendProgressCallback(PercentDone); }

void ForwardSteppedProgress(void* ClientData, const AnsiString& Step, Word PercentDone) {
  ThreadOf(ClientData).SendSteppedProgressCallback(Step, PercentDone);
}

void ForwardLog(void* ClientData, const AnsiString& LogMessage) { ThreadOf(ClientData).SendLogCallback(LogMessage); }

void ForwardDataLost(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                     bool& StopAsking) {
  ThreadOf(ClientData).SendDataLostCallback(Cause, ContextInfo, Continue, StopAsking);
}

void ForwardCacheError(void* ClientData, Integer RecordNumber, Integer RecordSize, const Byte* RecordBuffer,
                       const Byte* OldRecordBuffer, const EDIRIDIEngineError& E, Byte OperationType, bool Retrying,
                       Byte& Response) {
  TDIRIDICachedUpdateErrorCallback Values;
  // The buffers are copied into the message. A null one leaves its vector empty.
  if (RecordBuffer != nullptr) Values.Record.assign(RecordBuffer, RecordBuffer + RecordSize);
  if (OldRecordBuffer != nullptr) Values.OldRecord.assign(OldRecordBuffer, OldRecordBuffer + RecordSize);
  Values.RecordNumber = RecordNumber;
  Values.Operation = OperationType;
  Values.Retrying = Retrying;
  Values.Error = RemoteErrorContextOf(E);
  Response = ThreadOf(ClientData).SendCachedUpdateErrorCallback(Values);
  // A retry writes the record as the client's handler left it: the record
  // is the load's own working copy, there for the handler to mend.
  if (Response == kCachedUpdateRetry && RecordBuffer != nullptr &&
      Values.Record.size() == static_cast<std::size_t>(RecordSize)) {
    std::memcpy(const_cast<Byte*>(RecordBuffer), Values.Record.data(), Values.Record.size());
  }
}

}  // namespace

TDIRIDICursorCallbackScope::TDIRIDICursorCallbackScope(TDIRIDICursor& Cursor, TDIRIDIBaseServerThread& Thread,
                                                       const TDIRIDIClientCallbacks& Which)
    : FCursor(Cursor) {
  // Kept as a raw pointer, so the thread must outlive the scope.
  void* Client = &Thread;
  if (Which.Progress) Cursor.SetProgressCallback(Client, &ForwardProgress);
  if (Which.SteppedProgress) Cursor.SetSteppedProgressCallback(Client, &ForwardSteppedProgress);
  if (Which.Log) Cursor.SetLogCallback(Client, &ForwardLog);
  if (Which.DataLost) Cursor.SetDataLostCallback(Client, &ForwardDataLost);
  if (Which.CacheError) Cursor.SetCacheErrorCallback(Client, &ForwardCacheError);
}

// Clears all five callbacks, whichever were installed. Scopes on one cursor must therefore not be
// nested: the inner one would take the outer one's callbacks away when it ends.
TDIRIDICursorCallbackScope::~TDIRIDICursorCallbackScope() {
  FCursor.SetProgressCallback(nullptr, nullptr);
  FCursor.SetSteppedProgressCallback(nullptr, nullptr);
  FCursor.SetLogCallback(nullptr, nullptr);
  FCursor.SetDataLostCallback(nullptr, nullptr);
  FCursor.SetCacheErrorCallback(nullptr, nullptr);
}

TDIRIDIDatabaseCallbackScope::TDIRIDIDatabaseCallbackScope(TDIRIDIDatabaseManager& Database,
                                                           TDIRIDIBaseServerThread& Thread, bool SteppedProgress,
                                                           bool Log)
    : FDatabase(Database) {
  if (SteppedProgress) Database.SetSteppedProgressCallback(&Thread, &ForwardSteppedProgress);
  if (Log) Database.SetLogCallback(&Thread, &ForwardLog);
}

// Runs on an exception too, so the database never keeps a pointer to the thread past the request.
TDIRIDIDatabaseCallbackScope::~TDIRIDIDatabaseCallbackScope() {
  FDatabase.SetSteppedProgressCallback(nullptr, nullptr);
  FDatabase.SetLogCallback(nullptr, nullptr);
}

}  // namespace diridi
