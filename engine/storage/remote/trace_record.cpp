/*
 * Converts a trace record to and from a fixed image of 1,567 bytes, with numbers in little-endian
 * order and texts in slots of 256 bytes. Packing and unpacking share one table of offsets, so
 * moving a field there moves it for both, and also breaks the exchange with images packed under
 * the old layout. Neither function checks a length: the caller must supply a buffer of
 * TraceRecordSize bytes.
 */
#include "engine/storage/remote/trace_record.h"

#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

// Each offset is the previous one plus that field's width, with no padding: the one-byte event
// type at 8 puts the elapsed time at 9.
constexpr Integer kDateTime = 0;
constexpr Integer kEventType = 8;
constexpr Integer kElapsedTime = 9;
constexpr Integer kEncryption = 13;
constexpr Integer kCompression = 14;
constexpr Integer kHost = 15;
constexpr Integer kAddress = 271;
constexpr Integer kPort = 527;
constexpr Integer kService = 531;
constexpr Integer kUser = 787;
constexpr Integer kRequestID = 1043;
constexpr Integer kRequestName = 1045;
constexpr Integer kRequestSize = 1301;
constexpr Integer kReplyResultID = 1305;
constexpr Integer kReplyResultName = 1307;
constexpr Integer kReplySize = 1563;

// A slot is one length byte plus 255 characters, so the host at 15 ends where the address starts:
// 15 + 256 = 271.
constexpr Integer kTextLength = 255;

// These cover the text slots and the total. Gaps after numeric fields, such as 527 + 4 = 531 from
// port to service, must be kept right by hand.
static_assert(kHost + kTextLength + 1 == kAddress);
static_assert(kAddress + kTextLength + 1 == kPort);
static_assert(kService + kTextLength + 1 == kUser);
static_assert(kUser + kTextLength + 1 == kRequestID);
static_assert(kRequestName + kTextLength + 1 == kRequestSize);
static_assert(kReplyResultName + kTextLength + 1 == kReplySize);
static_assert(kReplySize + 4 == TraceRecordSize, "the trace record is 1,567 bytes");

}  // namespace

void PackTraceRecord(const TDIRIDITraceRecord& Record, Byte* Into) {
  // Clears the whole image first, so bytes no field writes, such as the rest of a short text's
  // slot, do not carry old memory.
  std::memset(Into, 0, TraceRecordSize);
  PutDoubleLE(Into + kDateTime, Record.DateTime);
  Into[kEventType] = Record.EventType;
  PutUInt32LE(Into + kElapsedTime, Record.ElapsedTime);
  Into[kEncryption] = Record.RemoteEncryption ? 1 : 0;
  Into[kCompression] = Record.RemoteCompression;
  PutShortString(Into + kHost, Record.RemoteHost, kTextLength);
  PutShortString(Into + kAddress, Record.RemoteAddress, kTextLength);
  PutInt32LE(Into + kPort, Record.RemotePort);
  PutShortString(Into + kService, Record.RemoteService, kTextLength);
  PutShortString(Into + kUser, Record.RemoteUser, kTextLength);
  PutUInt16LE(Into + kRequestID, Record.RemoteRequestID);
  PutShortString(Into + kRequestName, Record.RemoteRequestName, kTextLength);
  PutInt32LE(Into + kRequestSize, Record.RemoteRequestSize);
  PutUInt16LE(Into + kReplyResultID, Record.RemoteReplyResultID);
  PutShortString(Into + kReplyResultName, Record.RemoteReplyResultName, kTextLength);
  PutInt32LE(Into + kReplySize, Record.RemoteReplySize);
}

void UnpackTraceRecord(const Byte* From, TDIRIDITraceRecord& Record) {
  Record.DateTime = GetDoubleLE(From + kDateTime);
  const Byte Event = From[kEventType];
  // A byte above teReply becomes teConnect, so the cast is made only for values within the range.
  Record.EventType = Event <= teReply ? static_cast<TTraceEventType>(Event) : teConnect;
  Record.ElapsedTime = GetUInt32LE(From + kElapsedTime);
  // Packing writes 1 or 0, but any nonzero byte reads as true.
  Record.RemoteEncryption = From[kEncryption] != 0;
  Record.RemoteCompression = From[kCompression];
  Record.RemoteHost = GetShortString(From + kHost, kTextLength);
  Record.RemoteAddress = GetShortString(From + kAddress, kTextLength);
  Record.RemotePort = GetInt32LE(From + kPort);
  Record.RemoteService = GetShortString(From + kService, kTextLength);
  Record.RemoteUser = GetShortString(From + kUser, kTextLength);
  Record.RemoteRequestID = GetUInt16LE(From + kRequestID);
  Record.RemoteRequestName = GetShortString(From + kRequestName, kTextLength);
  Record.RemoteRequestSize = GetInt32LE(From + kRequestSize);
  Record.RemoteReplyResultID = GetUInt16LE(From + kReplyResultID);
  Record.RemoteReplyResultName = GetShortString(From + kReplyResultName, kTextLength);
  Record.RemoteReplySize = GetInt32LE(From + kReplySize);
}

}  // namespace diridi
