// The main port's dispatch of the requests that work on a logged-in
// session: its databases, transactions, statements, procedures, cursors and
// tables.
//
// HandleMainRequest takes every request of the main port except the
// handshake (connect, reconnect, login, logout), which the port's own
// dispatch answers first. For each request it:
//   1. finds the connection's session of the main port, locked unless the
//      request arrived while the same connection waits for a callback
//      answer (then the waiting request holds the lock); no session, no
//      user yet, or a code without handler: the 11308 reply with an empty
//      error block, nothing logged;
//   2. runs the code's handler on a TDIRIDIMainRequest; the handler reads
//      its items in order, finds its database, cursor or statement by the
//      handle it was given (one that is not the session's: 11308 as an
//      error reply), checks the right its request needs, runs the
//      operation and packs its reply items;
//   3. sends ResultCode 0 with those items, or, when anything raised, the
//      error reply (logged, with the statement's SQL text for statement
//      requests).
// A session busy beyond the lock wait raises 10243 out of the dispatch;
// the connection thread logs it and closes the connection.
//
// Limits of what a client may ask the server to allocate, refused as a
// malformed request (15002): more parameters than a parameter block holds,
// more records per block than kMaxRequestRecords, a key longer than the
// cursor's KeySize, a field list over 256 bytes, a record that is not
// RecordSize long, more blobs than the cursor has blob fields.
//
// Threads: the connection thread of the request; everything it touches of
// the session is guarded by the session's lock.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/user_rights.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class TDIRIDIBaseServerThread;
class TDIRIDIServerSession;
class TDIRIDIServerManager;
class TDIRIDIDatabaseManager;
class TDIRIDICursor;
struct TDIRIDIReadyReply;
class TDIRIDIStatementManager;

// Most records one block request may name.
inline constexpr Integer kMaxRequestRecords = 65536;
// Most bytes of records a read reply carries; a client asking for more
// gets fewer records and asks again.
inline constexpr Integer kMaxReplyRecordBytes = 16 * 1024 * 1024;

// One request of a logged-in session while its handler runs.
class TDIRIDIMainRequest {
 public:
  // UserName is the session's user as the dispatch read it.
  TDIRIDIMainRequest(TDIRIDIBaseServerThread& Thread, TDIRIDIServerSession& Session, AnsiString UserName);

  TDIRIDIBaseServerThread& Thread() const { return FThread; }
  TDIRIDIServerSession& Session() const { return FSession; }
  TDIRIDIServerManager& Server() const;
  Currency ClientVersion() const;
  const AnsiString& UserName() const { return FUserName; }

  // The request's items, read in order (15002 past the end).
  TDIRIDIIncomingMessage& In();
  // The reply with ResultCode 0, begun on first use.
  TDIRIDIOutgoingMessage& Out();
  bool ReplyBegun() const { return FReplyBegun; }

  // Text added to the log line of a failure (the statement's SQL).
  const AnsiString& ExtraInfo() const { return FExtraInfo; }
  void SetExtraInfo(const AnsiString& Value) { FExtraInfo = Value; }

  // The session's object of the handle read next; 11308 when the session
  // has none of that handle.
  TDIRIDIDatabaseManager& ReadDatabase();
  TDIRIDICursor& ReadCursor();
  TDIRIDIStatementManager& ReadStatement();
  TDIRIDICursor& FindCursor(Integer Handle);
  TDIRIDIStatementManager& FindStatement(Integer Handle);

  // 11308 as an error reply (a handle that is not the session's).
  [[noreturn]] void RaiseInvalidRequest() const;

  // Raises 11288 unless the session holds Right on the database.
  void CheckRight(TDIRIDIDatabaseManager& Database, TDatabaseRight Right) const;

  // A count the client gives for what the server allocates: 15002 when it
  // is negative or above Most.
  static Integer CheckedCount(Integer Count, Integer Most);

 private:
  TDIRIDIBaseServerThread& FThread;
  TDIRIDIServerSession& FSession;
  AnsiString FUserName;
  AnsiString FExtraInfo;
  bool FReplyBegun = false;
};

using TDIRIDIMainHandler = void (*)(TDIRIDIMainRequest& Request);

// The handler of a main-port request code, or nullptr (answered 11308).
TDIRIDIMainHandler FindMainHandler(Word RequestCode);

// The dispatch described above. Callback is True for a request that
// arrives while the connection waits for a callback answer.
void HandleMainRequest(TDIRIDIBaseServerThread& Thread, Word RequestCode, bool Callback);

// The next block of records of a cursor read ahead, made before its
// request comes (TDIRIDIReadyReply, connection/server_thread.h;
// main_cursor_requests.cpp). PrepareReadyBlock makes it when the last
// reply wanted it: the session holds no strict change detection, the
// cursor no active callback filter, and the block just sent ended on a
// record. TakeReadyBlock answers with it the request that asks for exactly
// that block, as the next request of the connection; for any other
// request, and in DropReadyBlock, the cursor goes back where the last
// reply left it (its bookmark and cracks, not synchronised with a client),
// as a server that had not read ahead would have it.
void PrepareReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready);
bool TakeReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready, Word RequestCode);
void DropReadyBlock(TDIRIDIBaseServerThread& Thread, TDIRIDIReadyReply& Ready);

// The handler families (main_session_requests.cpp,
// main_statement_requests.cpp, main_cursor_requests.cpp, ...): each
// returns the handler of a code of its family, or nullptr.
TDIRIDIMainHandler FindSessionHandler(Word RequestCode);
TDIRIDIMainHandler FindStatementHandler(Word RequestCode);
TDIRIDIMainHandler FindCursorHandler(Word RequestCode);
TDIRIDIMainHandler FindRecordHandler(Word RequestCode);
TDIRIDIMainHandler FindTableHandler(Word RequestCode);

}  // namespace diridi
