/*
 * Takes one locked read of the file's start and, with the file closed again, works only on that
 * copy. The version byte picks the format, which decides how many bytes must have arrived, how
 * they become the header and how a password is matched: by its text or by digest. Header is filled
 * before the password check, so a caller that catches the password error finds it already
 * overwritten.
 */
#include "engine/cursor/properties/closed_data_header.h"

#include <array>

#include "engine/cursor/properties/older_data_header.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/table_file_signature.h"

namespace diridi {
namespace {

// The version byte's offset, the same in every format.
constexpr Integer VersionOffset = 8;
// Versions up to this one keep the older 127-byte header.
constexpr Byte LastOlderVersion = 5;

[[noreturn]] void RaiseHeaderError(Word Code, const TDIRIDITableErrorNames& Names) {
  GetEngineManager().RaiseError(Code, {}, {}, Names.DatabaseName, Names.TableName);
}

// Up to the whole header's bytes; the count actually read.
Integer ReadHeaderBytes(const AnsiString& FileName, bool InMemory, Byte* Into) {
  TDIRIDIEngineFile File;
  File.SetFileName(FileName);
  File.SetInMemory(InMemory);
  File.OpenFile();
  Integer Count = 0;
  File.LockFile();
  try {
    File.Seek(0, 0);
    Count = File.Read(Into, DataHeaderSize, true);
  } catch (...) {
    File.UnlockFile();
    throw;
  }
  File.UnlockFile();
  File.CloseFile();
  return Count;
}

}  // namespace

void ReadClosedDataHeader(const AnsiString& FileName, bool InMemory,
                          const TDIRIDITableErrorNames& Names, TDIRIDIHeaderPasswords& Passwords,
                          TDIRIDIDataHeader& Header, AnsiString& Password) {
  Password.clear();
  std::array<Byte, DataHeaderSize> Bytes{};
  const Integer Count = ReadHeaderBytes(FileName, InMemory, Bytes.data());
  // A count of 8 covers only bytes 0 to 7: Bytes[8] would still hold the zero fill and pass for
  // version 0.
  if (Count <= VersionOffset) RaiseHeaderError(DIRIDI_BADSIGNATURE, Names);
  const Byte Version = Bytes[VersionOffset];
  AnsiString OlderPassword;
  if (Version > TableFileVersion) RaiseHeaderError(DIRIDI_BADSIGNATURE, Names);
  if (Version <= LastOlderVersion) {
    if (Count < OlderDataHeaderSize) RaiseHeaderError(DIRIDI_BADSIGNATURE, Names);
    // The conversion yields the password's text, kept apart so that Password stays empty until the
    // session proves to hold it.
    Header = ConvertOlderDataHeader(Bytes.data(), OlderPassword);
  } else {
    if (Count < DataHeaderSize) RaiseHeaderError(DIRIDI_BADSIGNATURE, Names);
    UnpackDataHeader(Bytes.data(), Header);
    if (TableFileSignatureError(Header.VersionNum, Header.FileSignature) != 0)
      RaiseHeaderError(DIRIDI_BADSIGNATURE, Names);
  }
  if (!Header.Encrypted) return;
  // The hook may add a password to the session; each answer is a new try.
  for (;;) {
    if (Version <= LastOlderVersion) {
      if (Passwords.HoldsPassword(OlderPassword)) {
        Password = OlderPassword;
        return;
      }
    } else if (Passwords.FindPasswordByDigest(Header.Digest, Password)) {
      return;
    }
    // Ends the loop when the hook gives nothing, as RaiseHeaderError does not return; otherwise
    // the same lookup runs again.
    if (!Passwords.AskForPassword()) RaiseHeaderError(DIRIDI_NOTSUFFTABLERIGHTS, Names);
  }
}

}  // namespace diridi
