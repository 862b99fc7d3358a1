// The main port's requests of a cursor's life, positioning, searching,
// ranges and record reads (140 to 260, 330 to 380). Each runs the
// operation of the same name on the session's server cursor after putting
// it where the client's cursor stands, and answers with the results and,
// mostly, the cursor information trailer.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/result_set_packing.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/server/requests/main_request_items.h"
#include "engine/server/sessions/server_session.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

// Room in a reply for one record read besides the record: the result and
// the trailer without its bookmark.
constexpr Integer kReadEntryReserve = 128;

bool MayChangeRecords(Integer Rights) {
  return (Rights & ((1 << drInsert) | (1 << drUpdate) | (1 << drDelete))) != 0;
}

void CreateCursor(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  auto* Cursor = new TDIRIDICursor(&Database, true);
  try {
    R.Session().AddCursor(Cursor);
    R.Out().PackInteger(Cursor->Handle());
  } catch (...) {
    if (Cursor->Handle() != 0) R.Session().RemoveCursor(Cursor);
    delete Cursor;
    throw;
  }
}

void OpenCursor(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TDIRIDIDatabaseManager& Database = *Cursor.DatabaseManager();
  R.CheckRight(Database, drRead);
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString TableName = In.UnpackString();
  const bool Exclusive = In.UnpackBoolean();
  const bool ReadOnly = In.UnpackBoolean();
  Cursor.SetTableName(TableName);
  Cursor.SetExclusive(Exclusive);
  // A user who may change no record of the database gets every table of
  // it read-only.
  Cursor.SetReadOnly(ReadOnly || !MayChangeRecords(Database.ServerRights()));
  Cursor.OpenCursor(false, false);
  try {
    const TDIRIDITableManager* Table = Cursor.TableManager();
    if (Cursor.ResultSet() != Cursor.SourceTable() || (Table != nullptr && Table->ClientUseCount() == 1)) {
      PackStaticTableInfo(R.Out(), Cursor, R.ClientVersion());
    }
    PackTrailer(R, Cursor);
    R.Out().PackByte(Cursor.IndexPos());
  } catch (...) {
    try {
      Cursor.CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void CloseCursor(TDIRIDIMainRequest& R) { R.ReadCursor().CloseCursor(true); }

// True when Cursor is the result of one of the session's statements.
bool IsStatementResult(TDIRIDIServerSession& Session, const TDIRIDICursor& Cursor) {
  bool Found = false;
  Session.ForgetObjects([&](TDIRIDIHandleObject* Object) {
    auto* Statement = dynamic_cast<TDIRIDIStatementManager*>(Object);
    if (Statement != nullptr && Statement->ResultCursor() == &Cursor) Found = true;
    return false;
  });
  return Found;
}

// A statement's result (a result set, or the table cursor of an in-place
// result) belongs to its statement, which frees it: the client only gives
// up its handle.
void FreeCursor(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  const bool OfStatement = Cursor.ResultSet() || IsStatementResult(R.Session(), Cursor);
  R.Session().RemoveCursor(&Cursor);
  if (!OfStatement) delete &Cursor;
}

void SetIndexName(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  Cursor.SetIndexName(R.In().UnpackString());
  PackTrailer(R, Cursor);
}

void SetToBegin(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.CheckOpen();
  Cursor.SetToBegin();
  PackTrailer(R, Cursor);
}

void SetToEnd(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.CheckOpen();
  Cursor.SetToEnd();
  PackTrailer(R, Cursor);
}

void SetToRecordNumber(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.CheckOpen();
  Cursor.SetToRecordNumber(R.In().UnpackInteger());
  PackTrailer(R, Cursor);
}

void SetToCursor(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  TDIRIDICursor& Source = R.ReadCursor();
  ReadPosition(R, Source);
  Cursor.SetToCursor(Source);
  PackTrailer(R, Cursor);
}

void GetCurrentRecord(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  std::vector<Byte> Record = ReadRecord(R, Cursor);
  const bool LockIt = R.In().UnpackBoolean();
  const Word Result = Cursor.GetCurrentRecord(Record.data(), LockIt);
  R.Out().PackWord(Result);
  PackTrailer(R, Cursor);
  R.Out().Pack(Record.data(), Cursor.RecordSize());
}

void CloneCurrentRecord(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  std::vector<Byte> Record(std::max<std::size_t>(Cursor.RecordSize(), 1), 0);
  const Word Result = Cursor.CloneCurrentRecord(Record.data());
  TDIRIDIOutgoingMessage& Out = R.Out();
  Out.PackWord(Result);
  PackTrailer(R, Cursor);
  Out.Pack(Record.data(), Cursor.RecordSize());
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (Cursor.BlobBuffers() != nullptr && Cursor.BlobBuffers()->NextObject(Handle, Object)) {
    auto* Blob = static_cast<TDIRIDIBlobBuffer*>(Object);
    Out.PackInteger(Blob->Size());
    if (Blob->Size() > 0) Out.Pack(Blob->Buffer(), Blob->Size());
  }
}

// Up to the count asked from where the cursor stands, each read a result,
// the trailer and the record; the first read that finds nothing ends the
// reply. A count the reply could not hold is cut to what it can (the
// client asks again). True when the block ended on a record and held more
// than one: a client reading ahead then asks for the next block at once.
bool PackRecordBlock(TDIRIDIOutgoingMessage& Out, TDIRIDICursor& Cursor, Integer Asked, bool Forward) {
  const Integer PerEntry = Cursor.RecordSize() + Cursor.BookmarkSize() + kReadEntryReserve;
  const Integer Count =
      std::clamp(Asked, 1, std::max(kMaxReplyRecordBytes / PerEntry, 1));
  if (Count > 1) Cursor.SetServerSynched(false);
  // The block is read as one: the data file reads as many records ahead as
  // the block asks for, and the table's read lock, taken at the first
  // record missing from the caches, stays until the block is read (not
  // with a callback filter, whose client may change the table while it
  // answers).
  struct TBlockRead {
    TDIRIDICursor& Cursor;
    Integer SavedReadAhead;
    TBlockRead(TDIRIDICursor& C, Integer Count, bool Hold) : Cursor(C), SavedReadAhead(C.ReadAheadRecords()) {
      Cursor.SetReadAheadRecords(std::max(SavedReadAhead, Count));
      if (Hold) Cursor.BeginHeldTableRead();
    }
    ~TBlockRead() {
      Cursor.SetReadAheadRecords(SavedReadAhead);
      try {
        Cursor.EndHeldTableRead();
      } catch (...) {
      }
    }
  } Block(Cursor, Count, Count > 1 && !Cursor.HasActiveCallbackFilter());
  std::vector<Byte> Record(std::max<std::size_t>(Cursor.RecordSize(), 1), 0);
  for (Integer I = 0; I < Count; ++I) {
    const Word Result = Forward ? Cursor.GetNextRecord(Record.data()) : Cursor.GetPriorRecord(Record.data());
    Out.PackWord(Result);
    PackCursorInfo(Out, Cursor);
    Out.Pack(Record.data(), Cursor.RecordSize());
    if (Result != 0) return false;
  }
  return Count > 1;
}

// Whether the next block of Cursor may be made before it is asked for: not
// under strict change detection (whose reads must see the table as it is
// when the request comes), nor with a callback filter (whose calls go to
// the client).
bool MayReadBlockEarly(TDIRIDICursor& Cursor) {
  return !Cursor.SessionManager()->StrictChangeDetection() && !Cursor.HasActiveCallbackFilter();
}

void ReadAhead(TDIRIDIMainRequest& R, bool Forward) {
  const Integer Handle = R.In().UnpackInteger();
  TDIRIDICursor& Cursor = R.FindCursor(Handle);
  ReadPosition(R, Cursor);
  const Integer Asked = TDIRIDIMainRequest::CheckedCount(R.In().UnpackInteger(), kMaxRequestRecords);
  if (!PackRecordBlock(R.Out(), Cursor, Asked, Forward) || !MayReadBlockEarly(Cursor)) return;
  TDIRIDIReadyReply& Ready = R.Thread().ReadyReply();
  const Word Code = Forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  if (Ready.Run > 0 && (Ready.Code != Code || Ready.Handle != Handle)) Ready.Run = 0;
  Ready.Wanted = true;
  Ready.Code = Code;
  Ready.Handle = Handle;
  Ready.Count = Asked;
}

// A client reads a cursor ahead from its third block in a row; the server
// makes blocks early from the second.
constexpr Integer kEarlyBlockRun = 2;

// The session of the connection, locked, with a user; nullptr otherwise.
struct TLockedSession {
  TDIRIDIServerManager& Server;
  TDIRIDIServerSession* Session;
  explicit TLockedSession(TDIRIDIBaseServerThread& Thread)
      : Server(Thread.ServerManager()), Session(Server.AcquireServerSession(Thread.SessionHandle(), true)) {
    if (Session != nullptr && Session->UserName().empty()) {
      Server.UnlockSession(Session);
      Session = nullptr;
    }
  }
  ~TLockedSession() {
    if (Session != nullptr) Server.UnlockSession(Session);
  }
  TDIRIDICursor* Cursor(Integer Handle) const { return Session != nullptr && Handle > 0 ? Session->FindCursor(Handle) : nullptr; }
};

// Puts the cursor back where the reply before the ready one left it; the
// ready reply's buffer goes back to its usual size.
void PutBack(TDIRIDICursor& Cursor, TDIRIDIReadyReply& Ready) {
  Ready.Reply.Shrink();
  try {
    Cursor.SetServerSynched(false);
    Cursor.VerifyBookmarkPosition(Ready.Bookmark.data(), Ready.IsBOF, Ready.IsEOF);
  } catch (...) {
    // The next request that gives a position finds it again.
  }
  Cursor.SetServerSynched(false);
}

// Whether the request just received asks for the ready block: the same
// code, cursor, position and count (read as ReadAhead reads them).
bool AsksForReadyBlock(TDIRIDIBaseServerThread& Thread, const TDIRIDIReadyReply& Ready, TDIRIDICursor& Cursor,
                       Word RequestCode) {
  if (RequestCode != Ready.Code || Thread.ClientCompression() != Ready.Compression) return false;
  TDIRIDIIncomingMessage& In = Thread.Request();
  const Integer Start = In.UnpackPos();
  bool Same = false;
  try {
    const Integer Size = Cursor.BookmarkSize();
    std::vector<Byte> Bookmark(static_cast<std::size_t>(std::max(Size, 0)), 0);
    Same = In.UnpackInteger() == Ready.Handle;
    if (Same) {
      In.UnpackExact(Bookmark.data(), Size);
      Same = std::equal(Bookmark.begin(), Bookmark.end(), Ready.Bookmark.begin());
    }
    Same = Same && In.UnpackBoolean() == Ready.IsBOF;
    Same = Same && In.UnpackBoolean() == Ready.IsEOF;
    Same = Same && In.UnpackInteger() == Ready.Count;
  } catch (...) {
    Same = false;
  }
  In.RewindTo(Start);
  return Same;
}

}  // namespace

void PrepareReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready) {
  Ready.Ready = false;
  if (!Ready.Wanted) {
    Ready.Run = 0;
    return;
  }
  Ready.Wanted = false;
  if (++Ready.Run < kEarlyBlockRun) return;
  const TLockedSession Locked(Thread);
  TDIRIDICursor* Cursor = Locked.Cursor(Ready.Handle);
  if (Cursor == nullptr || !Cursor->IsOpen() || !MayReadBlockEarly(*Cursor)) return;
  Ready.Bookmark.assign(BookmarkBufferSize, 0);
  try {
    Cursor->GetBookmark(Ready.Bookmark.data());
  } catch (...) {
    return;
  }
  Ready.IsBOF = Cursor->IsBOF();
  Ready.IsEOF = Cursor->IsEOF();
  Ready.Compression = Thread.ClientCompression();
  // Made in the connection's reply message, the one just sent kept aside.
  std::swap(Thread.Reply(), Ready.Reply);
  bool Made = false;
  try {
    Thread.BeginPack(0);
    Ready.ReadsOn = PackRecordBlock(Thread.Reply(), *Cursor, Ready.Count, Ready.Code == REQUEST_GETNEXTRECORD);
    Thread.EndPack();
    Made = true;
  } catch (...) {
    // The request, when it comes, is served as usual and meets the error.
  }
  std::swap(Thread.Reply(), Ready.Reply);
  if (Made) {
    Ready.Ready = true;
  } else {
    PutBack(*Cursor, Ready);
  }
}

bool TakeReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready, Word RequestCode) {
  if (!Ready.Ready) return false;
  Ready.Ready = false;
  const TLockedSession Locked(Thread);
  TDIRIDICursor* Cursor = Locked.Cursor(Ready.Handle);
  if (Cursor == nullptr) return false;
  if (!AsksForReadyBlock(Thread, Ready, *Cursor, RequestCode)) {
    PutBack(*Cursor, Ready);
    return false;
  }
  std::swap(Thread.Reply(), Ready.Reply);
  Ready.Wanted = Ready.ReadsOn && MayReadBlockEarly(*Cursor);
  return true;
}

void DropReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready) {
  Ready.Wanted = false;
  if (!Ready.Ready) return;
  Ready.Ready = false;
  try {
    const TLockedSession Locked(Thread);
    if (TDIRIDICursor* Cursor = Locked.Cursor(Ready.Handle)) PutBack(*Cursor, Ready);
  } catch (...) {
  }
}

namespace {

void GetNextRecord(TDIRIDIMainRequest& R) { ReadAhead(R, true); }

void GetPriorRecord(TDIRIDIMainRequest& R) { ReadAhead(R, false); }

void Refresh(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  Cursor.Refresh();
  PackTrailer(R, Cursor);
}

void SetToBookmark(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  const TDIRIDIBookmarkItem Bookmark = ReadBookmark(R, Cursor);
  const bool NearSet = R.In().UnpackBoolean();
  const bool SuppressChangeDetection = R.In().UnpackBoolean();
  const bool Found = Cursor.SetToBookmark(Bookmark.data(), NearSet, SuppressChangeDetection);
  R.Out().PackBoolean(Found);
  PackTrailer(R, Cursor);
}

void Find(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  const TDIRIDIKeyItem Key = ReadKey(R, Cursor);
  const Integer SearchFieldCount = In.UnpackInteger();
  const bool IsSoftSeek = In.UnpackBoolean();
  const Word PartialLength = In.UnpackWord();
  const bool WantRecord = In.UnpackBoolean();
  TDIRIDIRecordRoom Record(Cursor);
  const bool Found =
      Cursor.Find(true, Key.data(), SearchFieldCount, IsSoftSeek, PartialLength, WantRecord ? Record.data() : nullptr);
  R.Out().PackBoolean(Found);
  PackTrailer(R, Cursor);
  if (WantRecord) R.Out().Pack(Record.data(), Cursor.RecordSize());
}

void Locate(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  const Word NumberOfFields = In.UnpackWord();
  std::array<Byte, MaxKeyFields * 2> FieldBytes{};
  In.UnpackExact(FieldBytes.data(), static_cast<Integer>(FieldBytes.size()));
  TDIRIDIKeyFields Fields{};
  for (std::size_t I = 1; I <= MaxKeyFields; ++I) {
    Fields[I] = static_cast<Word>(FieldBytes[(I - 1) * 2] | (FieldBytes[(I - 1) * 2 + 1] << 8));
  }
  const std::vector<Byte> Values = ReadRecord(R, Cursor);
  const bool IsCaseInsensitive = In.UnpackBoolean();
  const Word LastPartialLength = In.UnpackWord();
  const bool WantRecord = In.UnpackBoolean();
  TDIRIDIRecordRoom Record(Cursor);
  const bool Found = Cursor.Locate(NumberOfFields, Fields, Values.data(), IsCaseInsensitive, LastPartialLength,
                                   WantRecord ? Record.data() : nullptr);
  R.Out().PackBoolean(Found);
  PackTrailer(R, Cursor);
  if (WantRecord) R.Out().Pack(Record.data(), Cursor.RecordSize());
}

void SetRange(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  const TDIRIDIKeyItem Begin = ReadKey(R, Cursor);
  const Integer BeginFieldCount = R.In().UnpackInteger();
  const TDIRIDIKeyItem End = ReadKey(R, Cursor);
  const Integer EndFieldCount = R.In().UnpackInteger();
  Cursor.SetRange(true, Begin.data(), BeginFieldCount, End.data(), EndFieldCount);
  PackTrailer(R, Cursor);
}

void ResetRange(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  ReadPosition(R, Cursor);
  Cursor.ResetRange();
  PackTrailer(R, Cursor);
}

}  // namespace

TDIRIDIMainHandler FindCursorHandler(Word RequestCode) {
  switch (RequestCode) {
    case REQUEST_CREATECURSOR: return &CreateCursor;
    case REQUEST_OPENCURSOR: return &OpenCursor;
    case REQUEST_CLOSECURSOR: return &CloseCursor;
    case REQUEST_FREECURSOR: return &FreeCursor;
    case REQUEST_SETINDEXNAME: return &SetIndexName;
    case REQUEST_SETTOBEGIN: return &SetToBegin;
    case REQUEST_SETTOEND: return &SetToEnd;
    case REQUEST_SETTORECNO: return &SetToRecordNumber;
    case REQUEST_SETTOCURSOR: return &SetToCursor;
    case REQUEST_GETCURRECORD: return &GetCurrentRecord;
    case REQUEST_CLONECURRECORD: return &CloneCurrentRecord;
    case REQUEST_GETNEXTRECORD: return &GetNextRecord;
    case REQUEST_GETPRIORRECORD: return &GetPriorRecord;
    case REQUEST_REFRESH: return &Refresh;
    case REQUEST_SETTOBOOKMARK: return &SetToBookmark;
    case REQUEST_FIND: return &Find;
    case REQUEST_LOCATE: return &Locate;
    case REQUEST_SETRANGE: return &SetRange;
    case REQUEST_RESETRANGE: return &ResetRange;
    default: return nullptr;
  }
}

}  // namespace diridi
