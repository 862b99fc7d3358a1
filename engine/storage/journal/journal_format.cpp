#include "engine/storage/journal/journal_format.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace diridi {

namespace {

constexpr char kMagic[8] = {'D', 'I', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr const char* kJournalExtension = ".jnl";

void PutUInt32(Byte* At, std::uint32_t Value) {
  for (int I = 0; I < 4; ++I) At[I] = static_cast<Byte>(Value >> (8 * I));
}
void PutUInt64(Byte* At, std::uint64_t Value) {
  for (int I = 0; I < 8; ++I) At[I] = static_cast<Byte>(Value >> (8 * I));
}
std::uint32_t GetUInt32(const Byte* At) {
  std::uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | At[I];
  return Value;
}
std::uint64_t GetUInt64(const Byte* At) {
  std::uint64_t Value = 0;
  for (int I = 7; I >= 0; --I) Value = (Value << 8) | At[I];
  return Value;
}

// CRC-32 seeded with the group's nonce, so that bytes of another group
// (a journal reused after a power loss) never pass for this one's.
std::uint32_t Checksum(std::uint64_t Nonce, const Byte* First, std::size_t FirstCount,
                       const Byte* Second = nullptr, std::size_t SecondCount = 0) {
  Byte Seed[8];
  PutUInt64(Seed, Nonce);
  uLong Crc = crc32(0L, Seed, 8);
  Crc = crc32(Crc, First, static_cast<uInt>(FirstCount));
  if (SecondCount > 0) Crc = crc32(Crc, Second, static_cast<uInt>(SecondCount));
  return static_cast<std::uint32_t>(Crc);
}

}  // namespace

std::string JournalFileName(const std::string& DataPath) {
  const std::size_t Slash = DataPath.find_last_of('/');
  const std::size_t Dot = DataPath.find_last_of('.');
  const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
  return (HasExtension ? DataPath.substr(0, Dot) : DataPath) + kJournalExtension;
}

void AppendJournalHeader(const TJournalHeader& Header, std::vector<Byte>& Out) {
  const std::size_t At = Out.size();
  Out.resize(At + JournalHeaderSize, 0);
  Byte* H = Out.data() + At;
  std::memcpy(H, kMagic, 8);
  PutUInt64(H + 8, Header.Nonce);
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    PutUInt64(H + 16 + 8 * Kind, static_cast<std::uint64_t>(Header.Lengths[static_cast<std::size_t>(Kind)]));
  }
  PutUInt32(H + 44, Checksum(Header.Nonce, H, 44));
}

void AppendJournalRecord(std::uint64_t Nonce, const TJournalRecord& Record, std::vector<Byte>& Out) {
  const std::size_t At = Out.size();
  Out.resize(At + JournalRecordHeaderSize + static_cast<std::size_t>(Record.Count), 0);
  Byte* R = Out.data() + At;
  R[0] = static_cast<Byte>(Record.Kind);
  PutUInt32(R + 4, static_cast<std::uint32_t>(Record.Count));
  PutUInt64(R + 8, static_cast<std::uint64_t>(Record.Position));
  if (Record.Count > 0) std::memcpy(R + JournalRecordHeaderSize, Record.Bytes, static_cast<std::size_t>(Record.Count));
  PutUInt32(R + 16, Checksum(Nonce, R, 16, R + JournalRecordHeaderSize, static_cast<std::size_t>(Record.Count)));
}

bool ParseJournal(const std::vector<Byte>& Bytes, TJournalHeader& Header,
                  std::vector<TJournalRecord>& Records) {
  Records.clear();
  if (Bytes.size() < static_cast<std::size_t>(JournalHeaderSize)) return false;
  const Byte* H = Bytes.data();
  if (std::memcmp(H, kMagic, 8) != 0) return false;
  Header.Nonce = GetUInt64(H + 8);
  if (GetUInt32(H + 44) != Checksum(Header.Nonce, H, 44)) return false;
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const auto Length = static_cast<LargeInt>(GetUInt64(H + 16 + 8 * Kind));
    // A whole header with a length below -1 was not written by us.
    if (Length < -1) return false;
    Header.Lengths[static_cast<std::size_t>(Kind)] = Length;
  }
  std::size_t At = JournalHeaderSize;
  while (Bytes.size() - At >= static_cast<std::size_t>(JournalRecordHeaderSize)) {
    const Byte* R = Bytes.data() + At;
    const std::uint32_t Count = GetUInt32(R + 4);
    const auto Position = static_cast<LargeInt>(GetUInt64(R + 8));
    if (R[0] >= JournalFileCount || Count > static_cast<std::uint32_t>(JournalMaxRecordBytes) || Position < 0) break;
    if (Bytes.size() - At - JournalRecordHeaderSize < Count) break;
    if (GetUInt32(R + 16) != Checksum(Header.Nonce, R, 16, R + JournalRecordHeaderSize, Count)) break;
    Records.push_back({R[0], Position, R + JournalRecordHeaderSize, static_cast<Integer>(Count)});
    At += JournalRecordHeaderSize + Count;
  }
  return true;
}

std::uint64_t NewJournalNonce() {
  static std::atomic<std::uint64_t> Counter{0};
  const auto Now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t Value = Now ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++Counter * 0x9E3779B97F4A7C15ULL);
  // A final mix so that neighbouring groups differ in every bit.
  Value ^= Value >> 33;
  Value *= 0xFF51AFD7ED558CCDULL;
  Value ^= Value >> 33;
  return Value;
}

}  // namespace diridi
