/*
 * Turns configuration entries into a flat run of bytes and back. The writer appends items to a
 * growing vector; the reader moves one position forward through a borrowed buffer; each entry's
 * methods call them field by field. The bytes carry no tags or offsets, so reading and writing
 * must follow the same order, and a field added in a later version needs the same version test on
 * both sides. An entry's name is handled by whoever owns the list, before the entry's own method
 * runs. The oldest layout can only be read here, not written.
 */
#include "engine/server/config/config_entries.h"

#include <cstring>
#include <limits>

#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/config/config_defaults.h"

namespace diridi {

namespace {

// The least each kind of entry takes in a body, for bounding counts.
constexpr std::size_t kStringSize = 4;
// Eight bytes: an empty pattern still takes its 4-byte length, and the Int32 rights follow.
constexpr std::size_t kPatternEntrySize = kStringSize + 4;
// Two bytes: a length byte of 0 and one byte of rights, as TDIRIDIConfigDatabase::ReadFromFile
// takes them.
constexpr std::size_t kShortPatternEntrySize = 1 + 1;

[[noreturn]] void Corrupt(const char* What) { throw EConfigCorrupt(What); }

}  // namespace

// ---- TConfigBodyWriter ----

void TConfigBodyWriter::Write(const void* Buffer, std::size_t NumBytes) {
  // Buffer must not point into FBytes, since the insert may move the vector's storage. Zero bytes
  // append nothing, as for the characters of an empty string.
  const Byte* From = static_cast<const Byte*>(Buffer);
  FBytes.insert(FBytes.end(), From, From + NumBytes);
}

void TConfigBodyWriter::WriteWord(Word Value) {
  Byte Bytes[2];
  PutUInt16LE(Bytes, Value);
  Write(Bytes, 2);
}

void TConfigBodyWriter::WriteInteger(Integer Value) {
  Byte Bytes[4];
  PutInt32LE(Bytes, Value);
  Write(Bytes, 4);
}

void TConfigBodyWriter::WriteInt64(LargeInt Value) {
  Byte Bytes[8];
  PutUInt64LE(Bytes, static_cast<std::uint64_t>(Value));
  Write(Bytes, 8);
}

void TConfigBodyWriter::WriteDouble(double Value) {
  Byte Bytes[8];
  PutDoubleLE(Bytes, Value);
  Write(Bytes, 8);
}

// The size is tested before the cast: anything above 2147483647 raises with nothing of the count
// written, instead of turning into a number that ReadCount would misread.
void TConfigBodyWriter::WriteCount(std::size_t Count) {
  if (Count > static_cast<std::size_t>(std::numeric_limits<Integer>::max())) {
    Corrupt("Too many configuration entries");
  }
  WriteInteger(static_cast<Integer>(Count));
}

void TConfigBodyWriter::WriteString(const AnsiString& Value) {
  WriteCount(Value.size());
  Write(Value.data(), Value.size());
}

// ---- TConfigBodyReader ----

std::size_t TConfigBodyReader::Read(void* Buffer, std::size_t NumBytes) {
  const std::size_t Count = std::min(NumBytes, Remaining());
  // A strict reader raises before copying, so FPos stays where it was. Otherwise, with 3 bytes
  // left and 8 asked for, 3 are copied, 5 zeroed and 3 returned, and later reads yield only zeros.
  if (FStrict && Count < NumBytes) Corrupt("Configuration file too short");
  if (Count > 0) std::memcpy(Buffer, FData + FPos, Count);
  if (Count < NumBytes) std::memset(static_cast<Byte*>(Buffer) + Count, 0, NumBytes - Count);
  // Advances by the bytes copied, not those asked for, so FPos never passes FSize and Remaining()
  // cannot wrap around.
  FPos += Count;
  return Count;
}

Byte TConfigBodyReader::ReadByte() {
  Byte Value = 0;
  Read(&Value, 1);
  return Value;
}

Word TConfigBodyReader::ReadWord() {
  Byte Bytes[2];
  Read(Bytes, 2);
  return GetUInt16LE(Bytes);
}

// An Int32 cut off at the end of a lenient body is never negative, because its missing high bytes
// read as 0: the bytes 05 01 alone give 261. A length or count wholly past the end is 0, an empty
// string or list.
Integer TConfigBodyReader::ReadInteger() {
  Byte Bytes[4];
  Read(Bytes, 4);
  return GetInt32LE(Bytes);
}

LargeInt TConfigBodyReader::ReadInt64() {
  Byte Bytes[8];
  Read(Bytes, 8);
  return static_cast<LargeInt>(GetUInt64LE(Bytes));
}

double TConfigBodyReader::ReadDouble() {
  Byte Bytes[8];
  Read(Bytes, 8);
  return GetDoubleLE(Bytes);
}

AnsiString TConfigBodyReader::ReadString() {
  const Integer Length = ReadInteger();
  if (Length < 0) Corrupt("Negative string length in the configuration");
  // The length is cut before anything is allocated: a length of 1000000 with 20 bytes left makes a
  // string of 20.
  AnsiString Value(std::min(static_cast<std::size_t>(Length), Remaining()), '\0');
  Read(Value.data(), Value.size());
  // Needed besides the test in Read, which was asked only for the cut length and so saw no short
  // read.
  if (FStrict && Value.size() < static_cast<std::size_t>(Length)) Corrupt("Configuration file too short");
  return Value;
}

// The length byte is stored plain; only the characters go through ScrambleBuffer, in place. A
// length byte cannot exceed 255, so the allocation needs no bound against Remaining().
AnsiString TConfigBodyReader::ReadShortString() {
  const Byte Length = ReadByte();
  AnsiString Value(Length, '\0');
  Read(Value.data(), Length);
  ScrambleBuffer(Value.data(), Value.size(), DIRIDI_CONFIG_SCRAMBLE_FIRST,
                 DIRIDI_CONFIG_SCRAMBLE_SECOND);
  return Value;
}

Integer TConfigBodyReader::ReadCount(std::size_t MinEntrySize) {
  const Integer Count = ReadInteger();
  // Dividing avoids the overflow a multiplication could have. With 100 bytes left and entries of
  // at least 8, a count of 12 passes and 13 raises. MinEntrySize must not be 0. A count that
  // passes may still run short, as strings can be longer than their minimum.
  if (Count < 0 || static_cast<std::size_t>(Count) > Remaining() / MinEntrySize) {
    Corrupt("Configuration entry count out of range");
  }
  return Count;
}

// Sets the order of every TConfigList, and with it the order in which entries are written. Names
// that compare as equal are one key.
bool TConfigNameLess::operator()(const AnsiString& A, const AnsiString& B) const {
  return CompareTextA(A, B) < 0;
}

// ---- Users ----

void TDIRIDIConfigUser::ReadFromBuffer(TConfigBodyReader& Reader, Currency Version) {
  FullName = Reader.ReadString();
  Password = Reader.ReadString();
  Description = Reader.ReadString();
  Administrator = Reader.ReadBoolean();
  // In an older file the next bytes already belong to the next user, so nothing may be read here
  // and MaxConnections stays at 100.
  if (Version >= DIRIDI_CONFIG_USER_MAX_CONNECTIONS) MaxConnections = Reader.ReadWord();
}

void TDIRIDIConfigUser::WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const {
  Writer.WriteString(FullName);
  Writer.WriteString(Password);
  Writer.WriteString(Description);
  Writer.WriteBoolean(Administrator);
  if (Version >= DIRIDI_CONFIG_USER_MAX_CONNECTIONS) Writer.WriteWord(MaxConnections);
}

void TDIRIDIConfigUser::ReadFromFile(TConfigBodyReader& Reader) {
  FullName = Reader.ReadShortString();
  Password = Reader.ReadShortString();
  Description = Reader.ReadShortString();
  Administrator = Reader.ReadBoolean();
}

// ---- Databases and procedures ----

namespace {

// Serves databases and procedures alike, whose user entries both have an Integer Rights. A
// repeated pattern is read to its end before emplace drops it, so the reader stays in step.
template <typename TUserEntry>
void ReadUsers(TConfigBodyReader& Reader, TConfigList<TUserEntry>& Users) {
  const Integer Count = Reader.ReadCount(kPatternEntrySize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Pattern = Reader.ReadString();
    auto Entry = std::make_unique<TUserEntry>();
    Entry->Rights = Reader.ReadInteger();
    Users.emplace(std::move(Pattern), std::move(Entry));
  }
}

template <typename TUserEntry>
void WriteUsers(TConfigBodyWriter& Writer, const TConfigList<TUserEntry>& Users) {
  Writer.WriteCount(Users.size());
  for (const auto& [Pattern, Entry] : Users) {
    Writer.WriteString(Pattern);
    Writer.WriteInteger(Entry->Rights);
  }
}

}  // namespace

void TDIRIDIConfigDatabase::ReadFromBuffer(TConfigBodyReader& Reader, Currency Version) {
  // When present, the description stands before the path, so testing a different version from the
  // one the body was written for would shift every field after it.
  if (Version >= DIRIDI_CONFIG_DATABASE_DESCRIPTION) Description = Reader.ReadString();
  Path = Reader.ReadString();
  ReadUsers(Reader, Users);
}

void TDIRIDIConfigDatabase::WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const {
  if (Version >= DIRIDI_CONFIG_DATABASE_DESCRIPTION) Writer.WriteString(Description);
  Writer.WriteString(Path);
  WriteUsers(Writer, Users);
}

void TDIRIDIConfigDatabase::ReadFromFile(TConfigBodyReader& Reader) {
  Path = Reader.ReadShortString();
  const Integer Count = Reader.ReadCount(kShortPatternEntrySize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Pattern = Reader.ReadShortString();
    auto Entry = std::make_unique<TDIRIDIConfigDatabaseUser>();
    // Rights take one byte here, not four, so only the bits 0x01 to 0x80 can be set; the higher
    // ones of DIRIDI_ADMIN_RIGHTS stay clear.
    Entry->Rights = Reader.ReadByte();
    Users.emplace(std::move(Pattern), std::move(Entry));
  }
}

void TDIRIDIConfigProcedure::ReadFromBuffer(TConfigBodyReader& Reader, Currency Version) {
  if (Version >= DIRIDI_CONFIG_PROCEDURE_DESCRIPTION) Description = Reader.ReadString();
  ReadUsers(Reader, Users);
}

void TDIRIDIConfigProcedure::WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const {
  if (Version >= DIRIDI_CONFIG_PROCEDURE_DESCRIPTION) Writer.WriteString(Description);
  WriteUsers(Writer, Users);
}

// ---- Events ----

void TDIRIDIConfigEvent::ReadFromBuffer(TConfigBodyReader& Reader, Currency) {
  TDIRIDIServerEventInfo& S = Schedule;
  S.EventDescription = Reader.ReadString();
  S.EventRunType = Reader.ReadByte();
  S.EventStartDate = Reader.ReadDouble();
  S.EventEndDate = Reader.ReadDouble();
  S.EventStartTime = Reader.ReadDouble();
  S.EventEndTime = Reader.ReadDouble();
  // The interval's slot is 4 bytes wide; its last two bytes carry nothing.
  S.EventInterval = Reader.ReadWord();
  Reader.ReadWord();
  for (bool& Day : S.EventDays) Day = Reader.ReadBoolean();
  S.EventDayOfMonth = Reader.ReadByte();
  S.EventDayOfWeek = Reader.ReadByte();
  for (bool& Month : S.EventMonths) Month = Reader.ReadBoolean();
  S.EventLastRun = Reader.ReadDouble();
}

void TDIRIDIConfigEvent::WriteToBuffer(TConfigBodyWriter& Writer, Currency) const {
  const TDIRIDIServerEventInfo& S = Schedule;
  Writer.WriteString(S.EventDescription);
  Writer.WriteByte(S.EventRunType);
  Writer.WriteDouble(S.EventStartDate);
  Writer.WriteDouble(S.EventEndDate);
  Writer.WriteDouble(S.EventStartTime);
  Writer.WriteDouble(S.EventEndTime);
  // The slot's two spare bytes have always held the first two day flags.
  Writer.WriteWord(S.EventInterval);
  Writer.WriteBoolean(S.EventDays[0]);
  Writer.WriteBoolean(S.EventDays[1]);
  // All the days, the first two included, since ReadFromBuffer skips the spare bytes and takes its
  // flags from here.
  for (bool Day : S.EventDays) Writer.WriteBoolean(Day);
  Writer.WriteByte(S.EventDayOfMonth);
  Writer.WriteByte(S.EventDayOfWeek);
  for (bool Month : S.EventMonths) Writer.WriteBoolean(Month);
  Writer.WriteDouble(S.EventLastRun);
}

}  // namespace diridi
