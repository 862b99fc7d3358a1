// TDIRIDITraceRecord: what a remote session tells its trace hook.
//
// With tracing on, a session describes each connect, reconnect and
// disconnect and each request sent and reply received. The hook gets the
// record as a structure; the 1,567-byte form below is how the record is laid
// out for an application that stores or forwards it. Integers are
// little-endian; a text is a length byte followed by a 255-byte area (the
// characters, then zeros):
//
//   offset size  field
//        0    8  DateTime               local date-time (double)
//        8    1  EventType              TTraceEventType
//        9    4  ElapsedTime            milliseconds the operation took
//       13    1  RemoteEncryption       0 or 1
//       14    1  RemoteCompression      0..9
//       15  256  RemoteHost
//      271  256  RemoteAddress
//      527    4  RemotePort
//      531  256  RemoteService
//      787  256  RemoteUser
//     1043    2  RemoteRequestID        request code (teRequest)
//     1045  256  RemoteRequestName
//     1301    4  RemoteRequestSize      bytes sent
//     1305    2  RemoteReplyResultID    result code (teReply)
//     1307  256  RemoteReplyResultName
//     1563    4  RemoteReplySize        bytes of the decoded reply
//
// Connection events leave the request and reply fields zero; a request
// fills only the request fields, a reply only the reply fields.
//
// Pure functions; any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer TraceRecordSize = 1567;

enum TTraceEventType : Byte {
  teConnect = 0,
  teReconnect = 1,
  teDisconnect = 2,
  teRequest = 3,
  teReply = 4,
};

struct TDIRIDITraceRecord {
  TDateTime DateTime = 0;
  TTraceEventType EventType = teConnect;
  Cardinal ElapsedTime = 0;
  bool RemoteEncryption = false;
  Byte RemoteCompression = 0;
  AnsiString RemoteHost;
  AnsiString RemoteAddress;
  Integer RemotePort = 0;
  AnsiString RemoteService;
  AnsiString RemoteUser;
  Word RemoteRequestID = 0;
  AnsiString RemoteRequestName;
  Integer RemoteRequestSize = 0;
  Word RemoteReplyResultID = 0;
  AnsiString RemoteReplyResultName;
  Integer RemoteReplySize = 0;

  bool operator==(const TDIRIDITraceRecord&) const = default;
};

// The 1,567 bytes of Record; texts longer than 255 characters are cut.
void PackTraceRecord(const TDIRIDITraceRecord& Record, Byte* Into);
// The record in the 1,567 bytes at From.
void UnpackTraceRecord(const Byte* From, TDIRIDITraceRecord& Record);

}  // namespace diridi
