// The configuration's file: reading, writing, defaults.
#include "engine/server/config/config_file.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/config_paths.h"
#include "engine/server/config/server_configuration.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"

namespace diridi {

namespace {

// The version stands first as a little-endian 64-bit scaled Currency (4.45 is 44500). It is never
// enciphered, because LoadFromBytes needs it to choose the layout.
constexpr Integer kVersionSize = 8;
// The largest body a configuration inflates to.
constexpr Integer kMaxConfigBodySize = 64 * 1024 * 1024;

// The least each entry takes in a body (each starts with its name).
constexpr std::size_t kAddressSize = 4;
// 17 bytes: four string lengths (name, full name, password, description) and the administrator
// flag. The connection limit is not counted, since files before 4.09 lack it and a larger minimum
// could reject their counts.
constexpr std::size_t kUserSize = 4 * 4 + 1;
// 12 bytes: the lengths of name and path and the count of users. The description is left out
// because it appears only from 4.22.
constexpr std::size_t kDatabaseSize = 4 + 4 + 4;
// Name length and user count; the description, present from 4.23, is not counted.
constexpr std::size_t kProcedureSize = 4 + 4;
// 74 bytes: two string lengths, the run type, four doubles for dates and times, the 4-byte
// interval slot, 7 day flags, day of month, day of week, 12 month flags and the last run. A field
// added to events for later versions only must not raise this.
constexpr std::size_t kEventSize = 4 + 4 + 1 + 4 * 8 + 4 + 7 + 1 + 1 + 12 + 8;
constexpr std::size_t kOldAddressSize = 1;
// Four length bytes and the administrator flag.
constexpr std::size_t kOldUserSize = 4 + 1;
// Two length bytes, then the user count, which is an Int32 in this layout too.
constexpr std::size_t kOldDatabaseSize = 1 + 1 + 4;

constexpr const char* kUnreadableText =
    "Configuration file corrupted or invalid, server starting using default settings";
constexpr const char* kSaveFailedText = "Server could not save configuration file to disk - ";
constexpr const char* kDefaultPasswordText =
    "The user Admin still has the default password: change it or remove the user";

// Call it straight after the failed operation, before another system call can replace the error
// code. RaiseTableError has to throw, since returning from a [[noreturn]] function is undefined.
[[noreturn]] void RaiseLastOSError(const AnsiString& FileName) {
  GetEngineManager().RaiseTableError(static_cast<Word>(GetEngineManager().OSError()), FileName);
}

// The result of the deletion is ignored, so that cleaning up after a failure does not hide the
// error being reported.
void DeleteQuietly(const AnsiString& FileName) {
  const std::string OSName = EnginePathToOSPath(FileName);
  if (FileExistsA(OSName)) FileDeleteA(OSName);
}

// Rethrowing is the way to get at the type held by an exception_ptr; whatever does not derive from
// std::exception gives the fixed text.
AnsiString ExceptionText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

// Writes the bytes to a companion file and then puts that in the place of FileName, so a failure
// while writing leaves the existing file as it was. Errors are raised with FileName, not the
// companion's name.
void WriteFileAtomically(const AnsiString& FileName, const std::vector<Byte>& Bytes) {
  const AnsiString Writing = FileName + DIRIDI_CONFIG_WRITING_SUFFIX;
  // This user's own new file, mode 0600 from the start (a leftover of an
  // interrupted save is emptied and made private; a link is refused).
  const TOSFileHandle Handle = FileCreateA(EnginePathToOSPath(Writing), true, false);
  if (Handle == InvalidFileHandle) RaiseLastOSError(FileName);
  const Integer Size = static_cast<Integer>(Bytes.size());
  // An empty vector skips the write but is still flushed. The flush comes before the replacement,
  // so that the name does not move to contents that have not reached the disk.
  bool Written = (Size == 0 || FileWriteA(Handle, Bytes.data(), Size) == Size) && FileFlushA(Handle);
  // FileCloseA stands first so that && cannot skip it: the handle is closed even when the write
  // failed, and a failed close counts as a failed write.
  Written = FileCloseA(Handle) && Written;
  if (!Written || !FileReplaceA(EnginePathToOSPath(Writing), EnginePathToOSPath(FileName))) {
    // Fetched before the companion file is deleted, as that makes system calls of its own.
    const Integer Code = GetEngineManager().OSError();
    DeleteQuietly(Writing);
    GetEngineManager().RaiseTableError(static_cast<Word>(Code), FileName);
  }
}

std::vector<Byte> ReadWholeFile(const AnsiString& FileName) {
  TDIRIDIEngineFile File;
  File.SetFileName(FileName);
  File.SetExclusive(true);
  File.OpenFile();
  const LargeInt Size = File.GetSize();
  // Tested before the buffer is allocated, so the size of a damaged or wrong file cannot demand
  // unlimited memory.
  if (Size < 0 || Size > kMaxConfigFileSize) GetEngineManager().RaiseError(DIRIDI_UNCOMPRESS);
  std::vector<Byte> Bytes(static_cast<std::size_t>(Size));
  File.Seek(0, 0);
  if (Size > 0) File.Read(Bytes.data(), static_cast<Integer>(Size), false);
  File.CloseFile();
  return Bytes;
}

// ---- Names ----

AnsiString TDIRIDIServerConfiguration::FileName() {
  TCriticalSectionGuard Guard(FLock);
  return FFileName;
}

// Changes the name alone: a hold already taken stays on the file of the old name until
// ReleaseFile.
void TDIRIDIServerConfiguration::SetFileName(const AnsiString& Value) {
  TCriticalSectionGuard Guard(FLock);
  FFileName = Value;
}

AnsiString TDIRIDIServerConfiguration::BackupFileName() {
  TCriticalSectionGuard Guard(FLock);
  return ReplaceFileExt(FFileName, DIRIDI_CONFIG_EXTENSION, DIRIDI_CONFIG_BACKUP_EXTENSION);
}

// ---- The hold ----

void TDIRIDIServerConfiguration::HoldFile() {
  TCriticalSectionGuard Guard(FLock);
  // A second call while the hold is kept does nothing, and a configuration without a file name has
  // nothing to hold.
  if (FHold != InvalidFileHandle || FFileName.empty()) return;
  const AnsiString HoldName = EnginePathToOSPath(FFileName) + DIRIDI_CONFIG_HOLD_SUFFIX;
  // This user's own private file, shared with no other handle.
  const TOSFileHandle Hold = FileCreateA(HoldName, true, false);
  if (Hold == InvalidFileHandle) {
    // Only EWOULDBLOCK, the companion file being held elsewhere, is raised. After any other
    // failure the method returns without a hold, so callers who need to know must ask HoldsFile.
    if (GetOSError() != EWOULDBLOCK) return;
    GetEngineManager().OSError();
    GetEngineManager().RaiseTableError(DIRIDI_OSEACCES, FFileName);
  }
  FHold = Hold;
  // Remembered because SetFileName may change FFileName before ReleaseFile, which must delete the
  // file created here.
  FHoldName = HoldName;
}

void TDIRIDIServerConfiguration::ReleaseFile() {
  TCriticalSectionGuard Guard(FLock);
  if (FHold == InvalidFileHandle) return;
  FileCloseA(FHold);
  FHold = InvalidFileHandle;
  // Left in place when another configuration took it meanwhile.
  FileDeleteA(FHoldName);
}

bool TDIRIDIServerConfiguration::HoldsFile() {
  TCriticalSectionGuard Guard(FLock);
  return FHold != InvalidFileHandle;
}

// ---- Defaults ----

void TDIRIDIServerConfiguration::SetDefault() {
  // Replaces the whole contents, so lists and settings made before are gone. ReadFromFile comes
  // here both when there is no file and when it cannot be read.
  TCriticalSectionGuard Guard(FLock);
  ClearContents(FContents);
  FContents.AuthorizedAddresses.push_back("*");
  auto Admin = std::make_unique<TDIRIDIConfigUser>();
  Admin->FullName = DIRIDI_DEFAULT_ADMIN_FULL_NAME;
  Admin->Password = DIRIDI_DEFAULT_ADMIN_PASSWORD;
  Admin->Description = DIRIDI_DEFAULT_ADMIN_DESCRIPTION;
  Admin->Administrator = true;
  Admin->MaxConnections = 100;
  FContents.Users.emplace(DIRIDI_DEFAULT_ADMIN_USER, std::move(Admin));
  ContentsChanged();
}

// Looks only at the user named by DIRIDI_DEFAULT_ADMIN_USER; once that user is removed or has
// another password, nothing is logged.
void TDIRIDIServerConfiguration::CheckDefaultPassword() {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigUser* Admin = FindUser(DIRIDI_DEFAULT_ADMIN_USER);
  if (Admin != nullptr && Admin->Password == DIRIDI_DEFAULT_ADMIN_PASSWORD) {
    LogEvent(lcWarning, leConfiguration, kDefaultPasswordText);
  }
}

// ---- The body ----

void TDIRIDIServerConfiguration::ReadBody(TConfigBodyReader& Reader, Currency Version,
                                          TContents& Contents) {
  // The order of items here is the file format and must match WriteBody step for step. Authorized
  // addresses come before blocked ones, each list with its own count.
  for (auto* List : {&Contents.AuthorizedAddresses, &Contents.BlockedAddresses}) {
    const Integer Count = Reader.ReadCount(kAddressSize);
    for (Integer I = 0; I < Count; ++I) List->push_back(Reader.ReadString());
  }
  Contents.DenyLogins = Reader.ReadBoolean();
  Contents.MaxConnections = Reader.ReadWord();
  Contents.Timeout = Reader.ReadWord();
  Contents.DeadSessionInterval = Reader.ReadWord();
  Contents.DeadSessionExpires = Reader.ReadWord();
  Contents.MaxDeadSessions = Reader.ReadWord();
  Contents.TemporaryDirectory = Reader.ReadString();
  Integer Count = Reader.ReadCount(kUserSize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name = Reader.ReadString();
    auto User = std::make_unique<TDIRIDIConfigUser>();
    User->ReadFromBuffer(Reader, Version);
    // For a name already in the list emplace keeps the earlier user; the later one has been read
    // in full, so the next name still starts at the right byte.
    Contents.Users.emplace(std::move(Name), std::move(User));
  }
  Count = Reader.ReadCount(kDatabaseSize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name = Reader.ReadString();
    auto Database = std::make_unique<TDIRIDIConfigDatabase>();
    Database->ReadFromBuffer(Reader, Version);
    Contents.Databases.emplace(std::move(Name), std::move(Database));
  }
  // Before 4.05 the events follow the databases directly; reading a count here would take the
  // event count for that of procedures.
  if (Version >= DIRIDI_CONFIG_PROCEDURES) {
    Count = Reader.ReadCount(kProcedureSize);
    for (Integer I = 0; I < Count; ++I) {
      AnsiString Name = Reader.ReadString();
      auto Procedure = std::make_unique<TDIRIDIConfigProcedure>();
      Procedure->ReadFromBuffer(Reader, Version);
      Contents.Procedures.emplace(std::move(Name), std::move(Procedure));
    }
  }
  Count = Reader.ReadCount(kEventSize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name = Reader.ReadString();
    auto Event = std::make_unique<TDIRIDIConfigEvent>();
    Event->ReadFromBuffer(Reader, Version);
    Contents.Events.emplace(std::move(Name), std::move(Event));
  }
}

// Follows the order of ReadBody as far as the databases, with short strings in place of long ones.
// Procedures and events do not occur in this layout, so Contents keeps what the caller prepared
// for them.
void TDIRIDIServerConfiguration::ReadOldestLayout(TConfigBodyReader& Reader, TContents& Contents) {
  for (auto* List : {&Contents.AuthorizedAddresses, &Contents.BlockedAddresses}) {
    const Integer Count = Reader.ReadCount(kOldAddressSize);
    for (Integer I = 0; I < Count; ++I) List->push_back(Reader.ReadShortString());
  }
  Contents.DenyLogins = Reader.ReadBoolean();
  Contents.MaxConnections = Reader.ReadWord();
  Contents.Timeout = Reader.ReadWord();
  Contents.DeadSessionInterval = Reader.ReadWord();
  Contents.DeadSessionExpires = Reader.ReadWord();
  Contents.MaxDeadSessions = Reader.ReadWord();
  Contents.TemporaryDirectory = Reader.ReadShortString();
  Integer Count = Reader.ReadCount(kOldUserSize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name = Reader.ReadShortString();
    auto User = std::make_unique<TDIRIDIConfigUser>();
    User->ReadFromFile(Reader);
    Contents.Users.emplace(std::move(Name), std::move(User));
  }
  Count = Reader.ReadCount(kOldDatabaseSize);
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name = Reader.ReadShortString();
    auto Database = std::make_unique<TDIRIDIConfigDatabase>();
    Database->ReadFromFile(Reader);
    Contents.Databases.emplace(std::move(Name), std::move(Database));
  }
}

// Writes the current version only, whatever version was loaded, so saving an older configuration
// converts it. The caller must hold FLock while the lists are walked.
void TDIRIDIServerConfiguration::WriteBody(TConfigBodyWriter& Writer) {
  const Currency Version = DIRIDI_CONFIG_VERSION;
  for (const auto* List : {&FContents.AuthorizedAddresses, &FContents.BlockedAddresses}) {
    Writer.WriteCount(List->size());
    for (const AnsiString& Address : *List) Writer.WriteString(Address);
  }
  Writer.WriteBoolean(FContents.DenyLogins);
  Writer.WriteWord(FContents.MaxConnections);
  Writer.WriteWord(FContents.Timeout);
  Writer.WriteWord(FContents.DeadSessionInterval);
  Writer.WriteWord(FContents.DeadSessionExpires);
  Writer.WriteWord(FContents.MaxDeadSessions);
  Writer.WriteString(FContents.TemporaryDirectory);
  Writer.WriteCount(FContents.Users.size());
  for (const auto& [Name, User] : FContents.Users) {
    Writer.WriteString(Name);
    User->WriteToBuffer(Writer, Version);
  }
  Writer.WriteCount(FContents.Databases.size());
  for (const auto& [Name, Database] : FContents.Databases) {
    Writer.WriteString(Name);
    Database->WriteToBuffer(Writer, Version);
  }
  Writer.WriteCount(FContents.Procedures.size());
  for (const auto& [Name, Procedure] : FContents.Procedures) {
    Writer.WriteString(Name);
    Procedure->WriteToBuffer(Writer, Version);
  }
  Writer.WriteCount(FContents.Events.size());
  for (const auto& [Name, Event] : FContents.Events) {
    Writer.WriteString(Name);
    Event->WriteToBuffer(Writer, Version);
  }
}

// ---- Bytes ----

std::vector<Byte> TDIRIDIServerConfiguration::SaveToBytes() {
  // Builds the body, compresses it, puts the version in front and enciphers what follows the
  // version; LoadFromBytes undoes this in reverse. Compression has to come first, as enciphered
  // bytes hardly shrink.
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIEngineManager& Manager = GetEngineManager();
  TConfigBodyWriter Writer;
  WriteBody(Writer);
  std::vector<Byte> Body;
  Manager.Compress(Writer.Bytes().data(), static_cast<Integer>(Writer.Bytes().size()),
                   kMaxCompressionLevel, Body);
  std::vector<Byte> Bytes(kVersionSize + Body.size());
  PutUInt64LE(Bytes.data(), static_cast<std::uint64_t>(DIRIDI_CONFIG_VERSION.Scaled));
  if (!Body.empty()) std::memcpy(Bytes.data() + kVersionSize, Body.data(), Body.size());
  // Enciphers in place from byte 8 on, leaving the version readable.
  Manager.Encrypt(FCipher, Bytes.data() + kVersionSize, static_cast<Integer>(Body.size()));
  return Bytes;
}

void TDIRIDIServerConfiguration::LoadFromBytes(const Byte* Bytes, std::size_t Size) {
  TCriticalSectionGuard Guard(FLock);
  // Eight bytes are the least that GetUInt64LE needs below. A size of exactly 8 passes here and
  // leaves an empty remainder for the layout's own checks.
  if (Bytes == nullptr || Size < static_cast<std::size_t>(kVersionSize) ||
      Size > static_cast<std::size_t>(kMaxConfigFileSize)) {
    throw EConfigCorrupt("Configuration file too short or too large");
  }
  const Currency Version = Currency::FromScaled(static_cast<LargeInt>(GetUInt64LE(Bytes)));
  // Read into a local first: if anything below raises, FContents still holds the configuration
  // from before the call.
  TContents Contents;
  ClearContents(Contents);
  // Compared as scaled values: 4.45 is 44500 and takes this branch, while 3.99 would be 39900 and
  // is read as the oldest layout.
  if (Version >= DIRIDI_CONFIG_COMPRESSED_LAYOUT) {
    // A copy, because Decrypt works in place and the caller's bytes are const.
    std::vector<Byte> Enciphered(Bytes + kVersionSize, Bytes + Size);
    TDIRIDIEngineManager& Manager = GetEngineManager();
    Manager.Decrypt(FCipher, Enciphered.data(), static_cast<Integer>(Enciphered.size()));
    std::vector<Byte> Body;
    // The limit of 64 MiB applies to the inflated size, which the size of the file does not bound:
    // a small file can inflate to a very large body.
    Manager.Decompress(Enciphered.data(), static_cast<Integer>(Enciphered.size()), Body,
                       kMaxConfigBodySize);
    TConfigBodyReader Reader(Body.data(), Body.size());
    ReadBody(Reader, Version, Contents);
  } else {
    // Strict, since this layout is neither enciphered nor compressed and a short read is the sign
    // that the file was cut.
    TConfigBodyReader Reader(Bytes + kVersionSize, Size - kVersionSize, true);
    ReadOldestLayout(Reader, Contents);
  }
  FContents = std::move(Contents);
  ContentsChanged();
}

// ---- The file ----

void TDIRIDIServerConfiguration::ReadFromFile() {
  TCriticalSectionGuard Guard(FLock);
  const std::string OSName = FFileName.empty() ? std::string() : EnginePathToOSPath(FFileName);
  // A missing file is no error: the defaults are used and nothing is logged.
  if (OSName.empty() || !FileExistsA(OSName)) {
    SetDefault();
    FIsDirty = false;
    return;
  }
  try {
    // Any exception from opening, size check, deciphering, inflating or parsing ends in the
    // handler below, so the server still gets a usable configuration.
    const std::vector<Byte> Bytes = ReadWholeFile(FFileName);
    LoadFromBytes(Bytes.data(), Bytes.size());
  } catch (...) {
    LogEvent(lcError, leConfiguration, kUnreadableText);
    // Out of the way, so that the next save neither copies it over the last
    // good backup nor loses it.
    FileReplaceA(OSName, OSName + DIRIDI_CONFIG_UNREADABLE_SUFFIX);
    SetDefault();
  }
  // Cleared after the load, so neither a configuration just read nor the defaults are written back
  // until something changes.
  FIsDirty = false;
}

// Failures are logged, not raised; a caller can tell only from FIsDirty, which then stays set so
// that the next call tries again.
void TDIRIDIServerConfiguration::WriteToFile() {
  TCriticalSectionGuard Guard(FLock);
  if (!FIsDirty || FFileName.empty()) return;
  try {
    // The new bytes are made before any file is touched, so a failure here leaves both the file
    // and its backup alone.
    const std::vector<Byte> Bytes = SaveToBytes();
    const std::string OSName = EnginePathToOSPath(FFileName);
    if (FileExistsA(OSName)) {
      const AnsiString Backup =
          ReplaceFileExt(FFileName, DIRIDI_CONFIG_EXTENSION, DIRIDI_CONFIG_BACKUP_EXTENSION);
      // The backup gets the file as it stands on disk, before it is replaced. If this raises, the
      // new configuration is not written either, and the old file stays in place.
      WriteFileAtomically(Backup, ReadWholeFile(FFileName));
    }
    WriteFileAtomically(FFileName, Bytes);
    FIsDirty = false;
  } catch (...) {
    LogEvent(lcError, leConfiguration, kSaveFailedText + ExceptionText(std::current_exception()));
  }
}

}  // namespace diridi
