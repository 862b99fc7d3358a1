/*
 * Turns journal headers and records into bytes and back, and picks a journal's file name and
 * nonce. A journal is one header followed by records laid end to end. The header's nonce goes into
 * every checksum, so a reader must parse the header before it can verify a record. The append
 * functions add to the end of a caller's buffer, and ParseJournal walks such a buffer until the
 * first record that does not hold up.
 */
#include "engine/storage/journal/journal_format.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace diridi {

namespace {

constexpr char kMagic[8] = {'D', 'I', 'R', 'J', 'R', 'N', 'L', '2'};
// Journals of the first form: no transaction, the checksum at 44.
constexpr char kFirstMagic[8] = {'D', 'I', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr Integer kFirstHeaderSize = 48;
constexpr const char* kJournalExtension = ".jnl";

}  // namespace

// Lowest byte first, by shifts, so the bytes are the same on any host and At needs no alignment:
// 513 becomes 1, 2, 0, 0.
void PutJournalUInt32(Byte* At, std::uint32_t Value) {
  for (int I = 0; I < 4; ++I) At[I] = static_cast<Byte>(Value >> (8 * I));
}
void PutJournalUInt64(Byte* At, std::uint64_t Value) {
  for (int I = 0; I < 8; ++I) At[I] = static_cast<Byte>(Value >> (8 * I));
}
std::uint32_t GetJournalUInt32(const Byte* At) {
  std::uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | At[I];
  return Value;
}
std::uint64_t GetJournalUInt64(const Byte* At) {
  std::uint64_t Value = 0;
  for (int I = 7; I >= 0; --I) Value = (Value << 8) | At[I];
  return Value;
}

// The nonce is summed first, so an intact record written under another nonce does not pass here.
// An empty second part is skipped because zlib's crc32 answers a null buffer with its start value,
// which would lose the sum so far.
std::uint32_t JournalChecksum(std::uint64_t Nonce, const Byte* First, std::size_t FirstCount, const Byte* Second,
                              std::size_t SecondCount) {
  Byte Seed[8];
  PutJournalUInt64(Seed, Nonce);
  uLong Crc = crc32(0L, Seed, 8);
  Crc = crc32(Crc, First, static_cast<uInt>(FirstCount));
  if (SecondCount > 0) Crc = crc32(Crc, Second, static_cast<uInt>(SecondCount));
  return static_cast<std::uint32_t>(Crc);
}

std::string JournalFileName(const std::string& DataPath) {
  const std::size_t Slash = DataPath.find_last_of('/');
  const std::size_t Dot = DataPath.find_last_of('.');
  // A dot counts only after the last slash: "/d.x/orders" becomes "/d.x/orders.jnl". Data files
  // that differ only in extension get the same journal name.
  const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
  return (HasExtension ? DataPath.substr(0, Dot) : DataPath) + kJournalExtension;
}

void AppendJournalHeader(const TJournalHeader& Header, std::vector<Byte>& Out) {
  const std::size_t At = Out.size();
  Out.resize(At + JournalHeaderSize, 0);
  Byte* H = Out.data() + At;
  std::memcpy(H, kMagic, 8);
  PutJournalUInt64(H + 8, Header.Nonce);
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    PutJournalUInt64(H + 16 + 8 * Kind, static_cast<std::uint64_t>(Header.Lengths[static_cast<std::size_t>(Kind)]));
  }
  PutJournalUInt64(H + 40, Header.Transaction);
  // Comes last because it covers the 52 bytes before it, including the zeros at 48. The parser
  // looks for it in the header's last four bytes, so this offset must stay JournalHeaderSize - 4.
  PutJournalUInt32(H + 52, JournalChecksum(Header.Nonce, H, 52));
}

// Record.Bytes must not point into Out, since the resize may move that memory.
void AppendJournalRecord(std::uint64_t Nonce, const TJournalRecord& Record, std::vector<Byte>& Out) {
  const std::size_t At = Out.size();
  Out.resize(At + JournalRecordHeaderSize + static_cast<std::size_t>(Record.Count), 0);
  Byte* R = Out.data() + At;
  R[0] = static_cast<Byte>(Record.Kind);
  PutJournalUInt32(R + 4, static_cast<std::uint32_t>(Record.Count));
  PutJournalUInt64(R + 8, static_cast<std::uint64_t>(Record.Position));
  if (Record.Count > 0) std::memcpy(R + JournalRecordHeaderSize, Record.Bytes, static_cast<std::size_t>(Record.Count));
  PutJournalUInt32(R + 16,
                   JournalChecksum(Nonce, R, 16, R + JournalRecordHeaderSize, static_cast<std::size_t>(Record.Count)));
}

// HeaderSize is set even on failure, and a refused length leaves Header partly overwritten, so use
// Header only after true.
bool ParseJournalHeader(const Byte* Bytes, std::size_t Size, TJournalHeader& Header, Integer& HeaderSize) {
  const Byte* H = Bytes;
  const bool First = Size >= 8 && std::memcmp(H, kFirstMagic, 8) == 0;
  HeaderSize = First ? kFirstHeaderSize : JournalHeaderSize;
  if (Size < static_cast<std::size_t>(HeaderSize)) return false;
  if (!First && std::memcmp(H, kMagic, 8) != 0) return false;
  Header.Nonce = GetJournalUInt64(H + 8);
  const auto Sum = static_cast<std::size_t>(HeaderSize - 4);
  if (GetJournalUInt32(H + Sum) != JournalChecksum(Header.Nonce, H, Sum)) return false;
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const auto Length = static_cast<LargeInt>(GetJournalUInt64(H + 16 + 8 * Kind));
    // A whole header with a length below -1 was not written by us.
    if (Length < -1) return false;
    Header.Lengths[static_cast<std::size_t>(Kind)] = Length;
  }
  Header.Transaction = First ? 0 : GetJournalUInt64(H + 40);
  return true;
}

bool ParseJournalRecordHead(const Byte* Head, TJournalRecord& Record) {
  const std::uint32_t Count = GetJournalUInt32(Head + 4);
  const auto Position = static_cast<LargeInt>(GetJournalUInt64(Head + 8));
  // Count is checked while still unsigned, so a huge value cannot turn negative in the cast to
  // Integer.
  if (Head[0] >= JournalFileCount || Count > static_cast<std::uint32_t>(JournalMaxRecordBytes) || Position < 0) {
    return false;
  }
  Record.Kind = Head[0];
  Record.Position = Position;
  Record.Count = static_cast<Integer>(Count);
  Record.Bytes = nullptr;
  return true;
}

bool JournalRecordWhole(std::uint64_t Nonce, const Byte* Head, const Byte* Bytes, Integer Count) {
  return GetJournalUInt32(Head + 16) == JournalChecksum(Nonce, Head, 16, Bytes, static_cast<std::size_t>(Count));
}

bool ParseJournal(const std::vector<Byte>& Bytes, TJournalHeader& Header,
                  std::vector<TJournalRecord>& Records) {
  Records.clear();
  Integer HeaderSize = 0;
  if (!ParseJournalHeader(Bytes.data(), Bytes.size(), Header, HeaderSize)) return false;
  std::size_t At = static_cast<std::size_t>(HeaderSize);
  // A short, malformed or damaged record ends the walk without failing it: the whole records
  // before it are kept and the result is still true. At never passes the size, so the unsigned
  // subtractions cannot wrap.
  while (Bytes.size() - At >= static_cast<std::size_t>(JournalRecordHeaderSize)) {
    const Byte* R = Bytes.data() + At;
    TJournalRecord Record;
    if (!ParseJournalRecordHead(R, Record)) break;
    if (Bytes.size() - At - JournalRecordHeaderSize < static_cast<std::size_t>(Record.Count)) break;
    // Points into the caller's vector, which must outlive Records unchanged.
    Record.Bytes = R + JournalRecordHeaderSize;
    Record.Offset = static_cast<LargeInt>(At) + JournalRecordHeaderSize;
    if (!JournalRecordWhole(Header.Nonce, R, Record.Bytes, Record.Count)) break;
    Records.push_back(Record);
    At += JournalRecordHeaderSize + static_cast<std::size_t>(Record.Count);
  }
  return true;
}

std::uint64_t NewJournalNonce() {
  static std::atomic<std::uint64_t> Counter{0};
  const auto Now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter separates calls that fall in one clock tick, also across threads.
  std::uint64_t Value = Now ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++Counter * 0x9E3779B97F4A7C15ULL);
  // A final mix so that neighbouring groups differ in every bit.
  Value ^= Value >> 33;
  Value *= 0xFF51AFD7ED558CCDULL;
  Value ^= Value >> 33;
  return Value != 0 ? Value : 1;
}

}  // namespace diridi
