/*
 * Converts a log record to and from its fixed 416-byte form. Both directions use the same table of
 * offsets and text lengths, so a layout change made there reaches the writer and the reader
 * together. Numbers go through the little-endian helpers and texts through the short-string
 * helpers, which keeps the bytes independent of how the compiler lays out the struct.
 */
#include "engine/storage/engine/server_log_record.h"

#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

constexpr Integer kDateTime = 0;
constexpr Integer kCategory = 8;
constexpr Integer kEventType = 9;
constexpr Integer kText = 10;
constexpr Integer kServerVersion = 266;
constexpr Integer kClientVersion = 274;
constexpr Integer kClientAddress = 282;
constexpr Integer kClientEncrypted = 343;
constexpr Integer kClientUser = 344;
constexpr Integer kClientRequest = 375;
constexpr Integer kClientRequestName = 377;
constexpr Integer kClientThread = 408;
constexpr Integer kClientSession = 412;

// Characters only, without the length byte. A text therefore takes one byte more than its limit:
// Text starts at 10 and ends before 10 + 255 + 1 = 266.
constexpr Integer kTextLength = 255;
constexpr Integer kAddressLength = 60;
constexpr Integer kUserLength = 30;
constexpr Integer kRequestNameLength = 30;

// These checks tie each text to the field after it and the last field to the record size. The
// steps between fixed-size fields, such as 266 + 8 = 274, are not checked and need care when an
// offset moves.
static_assert(kText + kTextLength + 1 == kServerVersion);
static_assert(kClientAddress + kAddressLength + 1 == kClientEncrypted);
static_assert(kClientUser + kUserLength + 1 == kClientRequest);
static_assert(kClientRequestName + kRequestNameLength + 1 == kClientThread);
static_assert(kClientSession + 4 == LogRecordSize, "the log record is 416 bytes");

}  // namespace

void PackLogRecord(const TDIRIDILogRecord& Record, Byte* Into) {
  // Into must have room for all 416 bytes. Clearing them first leaves zeros behind short texts
  // instead of old buffer contents.
  std::memset(Into, 0, LogRecordSize);
  PutDoubleLE(Into + kDateTime, Record.DateTime);
  Into[kCategory] = Record.Category;
  Into[kEventType] = Record.EventType;
  PutShortString(Into + kText, Record.Text, kTextLength);
  // The scaled integer is stored, not a floating value: 4.45 is 44500, bytes D4 AD and six zeros.
  // The unsigned cast keeps the bit pattern, so the reader's cast back restores negative values
  // too.
  PutUInt64LE(Into + kServerVersion, static_cast<std::uint64_t>(Record.ServerVersion.Scaled));
  PutUInt64LE(Into + kClientVersion, static_cast<std::uint64_t>(Record.ClientVersion.Scaled));
  PutShortString(Into + kClientAddress, Record.ClientAddress, kAddressLength);
  Into[kClientEncrypted] = Record.ClientEncrypted ? 1 : 0;
  PutShortString(Into + kClientUser, Record.ClientUser, kUserLength);
  PutUInt16LE(Into + kClientRequest, Record.ClientRequest);
  PutShortString(Into + kClientRequestName, Record.ClientRequestName, kRequestNameLength);
  PutInt32LE(Into + kClientThread, Record.ClientThread);
  PutInt32LE(Into + kClientSession, Record.ClientSession);
}

// Every field is assigned, so nothing from Record's earlier contents survives. Category and
// EventType are taken as raw bytes, and values beyond the enumerators pass through.
void UnpackLogRecord(const Byte* From, TDIRIDILogRecord& Record) {
  Record.DateTime = GetDoubleLE(From + kDateTime);
  Record.Category = From[kCategory];
  Record.EventType = From[kEventType];
  Record.Text = GetShortString(From + kText, kTextLength);
  Record.ServerVersion =
      Currency::FromScaled(static_cast<std::int64_t>(GetUInt64LE(From + kServerVersion)));
  Record.ClientVersion =
      Currency::FromScaled(static_cast<std::int64_t>(GetUInt64LE(From + kClientVersion)));
  // The limit keeps the read inside the field: a length byte of 200 gives 60 characters and stops
  // before offset 343.
  Record.ClientAddress = GetShortString(From + kClientAddress, kAddressLength);
  // Packing writes only 0 or 1, so a stored 7 reads as True and becomes 1 when packed again.
  Record.ClientEncrypted = From[kClientEncrypted] != 0;
  Record.ClientUser = GetShortString(From + kClientUser, kUserLength);
  Record.ClientRequest = GetUInt16LE(From + kClientRequest);
  Record.ClientRequestName = GetShortString(From + kClientRequestName, kRequestNameLength);
  Record.ClientThread = GetInt32LE(From + kClientThread);
  Record.ClientSession = GetInt32LE(From + kClientSession);
}

}  // namespace diridi
