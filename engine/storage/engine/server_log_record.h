// TDIRIDILogRecord: one entry of a database server's log.
//
// The server hands its log entries to the application through the server
// hooks (server_hooks.h), and a remote administrator reads them as one raw
// 416-byte value (GetRemoteLogRecord). Integers are little-endian; a text
// is a length byte followed by its area (the characters, then zeros):
//
//   offset size  field
//        0    8  DateTime           date-time (double)
//        8    1  Category
//        9    1  EventType
//       10  256  Text               up to 255 characters
//      266    8  ServerVersion      currency (4.45 is 44500)
//      274    8  ClientVersion      currency
//      282   61  ClientAddress      up to 60 characters
//      343    1  ClientEncrypted    0 or 1
//      344   31  ClientUser         up to 30 characters
//      375    2  ClientRequest      request code
//      377   31  ClientRequestName  up to 30 characters
//      408    4  ClientThread
//      412    4  ClientSession
//
// Pure functions; any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer LogRecordSize = 416;

// What a log entry is (Category) and what happened (EventType); stored as
// their ordinals.
enum TLogCategory : Byte { lcInformation, lcWarning, lcError };
enum TLogEventType : Byte {
  leNone,
  leServerStart,
  leServerStop,
  leConnect,
  leReconnect,
  leDisconnect,
  leLogin,
  leLogout,
  leDeadSession,
  leNoSession,
  leAddressBlock,
  leMaxConnect,
  leInvalidLogin,
  leLoginDenied,
  leConfiguration,
  leScheduledEvent,
  leEncryptionMismatch,
  leVersionMismatch
};

struct TDIRIDILogRecord {
  TDateTime DateTime = 0;
  Byte Category = 0;
  Byte EventType = 0;
  AnsiString Text;
  Currency ServerVersion{};
  Currency ClientVersion{};
  AnsiString ClientAddress;
  bool ClientEncrypted = false;
  AnsiString ClientUser;
  Word ClientRequest = 0;
  AnsiString ClientRequestName;
  Integer ClientThread = 0;
  Integer ClientSession = 0;

  bool operator==(const TDIRIDILogRecord&) const = default;
};

// The 416 bytes of Record; texts longer than their area are cut.
void PackLogRecord(const TDIRIDILogRecord& Record, Byte* Into);
// The record in the 416 bytes at From. A length byte larger than its area
// reads the whole area; any byte other than 0 is a True ClientEncrypted.
void UnpackLogRecord(const Byte* From, TDIRIDILogRecord& Record);

}  // namespace diridi
