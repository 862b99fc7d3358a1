// Items the cursor and table requests of the main port share, and the
// forwarding of a server cursor's callbacks to the client.
//
//   position block   bookmark (the cursor's BookmarkSize), WasBOF (1),
//                    WasEOF (1): the server cursor is put where the client
//                    believes its own stands (VerifyBookmarkPosition)
//   record           exactly the cursor's RecordSize bytes
//   key              at most the cursor's KeySize bytes (zero-filled)
//   trailer          the cursor information after the operation
//                    (PackCursorInfo)
//   blob block       count (at most the cursor's blob fields), then per
//                    blob: handle (4), EngineAllocated (1), size (4) and,
//                    above 0, the bytes
//
// Anything longer than its target, or a count beyond its bound, is a
// malformed request (15002).
//
// Threads: the request's connection thread.
#pragma once

#include <array>
#include <vector>

#include "engine/cursor/core/cursor_state.h"
#include "engine/foundation/base_types.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

class TDIRIDIBaseServerThread;

// Reads a position block and puts the cursor there.
void ReadPosition(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor);
// Reads a record of the cursor's size into a new buffer.
std::vector<Byte> ReadRecord(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor);
// A key and a bookmark as a request carries them, held on the handler's
// stack: every request of a search or a position reads one or two, and
// buffers of this size would come from the heap's slow path each time.
using TDIRIDIKeyItem = std::array<Byte, MaxKeyBufferSize>;
using TDIRIDIBookmarkItem = std::array<Byte, BookmarkBufferSize>;
// A zero-filled record of the cursor's size (at least one byte) for an
// operation to read into: on the handler's stack for the usual record, on
// the heap for a large one. Each handler has its own, so a request served
// inside another's callback never writes into the outer one's record.
class TDIRIDIRecordRoom {
 public:
  explicit TDIRIDIRecordRoom(const TDIRIDICursor& Cursor);
  TDIRIDIRecordRoom(const TDIRIDIRecordRoom&) = delete;
  TDIRIDIRecordRoom& operator=(const TDIRIDIRecordRoom&) = delete;
  Byte* data() { return FData; }

 private:
  static constexpr std::size_t kOnStack = 1024;
  std::array<Byte, kOnStack> FSmall;
  std::vector<Byte> FLarge;
  Byte* FData;
};
// Reads a key into a buffer of the key buffer's full size, zero-filled
// past the key.
TDIRIDIKeyItem ReadKey(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor);
// Reads a bookmark of the cursor's bookmark size, zero-filled past it.
TDIRIDIBookmarkItem ReadBookmark(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor);
// Reads the blob block of a record and gives the cursor's blob buffers the
// bytes it carries; the record's blob fields name those buffers.
void UnpackBlobBuffers(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor, Byte* Record);
// Reads a count (4) of strings and the strings; no more strings than the
// request can hold.
std::vector<AnsiString> ReadNameList(TDIRIDIMainRequest& Request);
// The cursor information trailer.
void PackTrailer(TDIRIDIMainRequest& Request, TDIRIDICursor& Cursor);

// A file name a client gives for a file on the server (import, export,
// backup): kept inside the database's directory. An absolute path, a
// drive or a ".." step is refused with 11013; the name is returned joined
// to the directory.
AnsiString FileInsideDatabase(TDIRIDIMainRequest& Request, TDIRIDIDatabaseManager& Database,
                              const AnsiString& FileName);

// Which callbacks of the cursor go to the client while a request runs.
struct TDIRIDIClientCallbacks {
  bool Progress = false;         // type 2
  bool SteppedProgress = false;  // type 4
  bool Log = false;              // type 5
  bool DataLost = false;         // type 6
  bool CacheError = false;       // type 8
};

// Installs the chosen callbacks of a cursor with the connection thread as
// their client, and removes every one of them again when it goes.
class TDIRIDICursorCallbackScope {
 public:
  TDIRIDICursorCallbackScope(TDIRIDICursor& Cursor, TDIRIDIBaseServerThread& Thread,
                             const TDIRIDIClientCallbacks& Which);
  ~TDIRIDICursorCallbackScope();
  TDIRIDICursorCallbackScope(const TDIRIDICursorCallbackScope&) = delete;
  TDIRIDICursorCallbackScope& operator=(const TDIRIDICursorCallbackScope&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

// The same for a database's stepped progress and log (backup, restore).
class TDIRIDIDatabaseCallbackScope {
 public:
  TDIRIDIDatabaseCallbackScope(TDIRIDIDatabaseManager& Database, TDIRIDIBaseServerThread& Thread,
                               bool SteppedProgress, bool Log);
  ~TDIRIDIDatabaseCallbackScope();
  TDIRIDIDatabaseCallbackScope(const TDIRIDIDatabaseCallbackScope&) = delete;
  TDIRIDIDatabaseCallbackScope& operator=(const TDIRIDIDatabaseCallbackScope&) = delete;

 private:
  TDIRIDIDatabaseManager& FDatabase;
};

}  // namespace diridi
