// Reads arbitrary bytes as a backup file the way a database does: lists it
// (BackupInfo) and restores every table it names, and a few names it does
// not, into the in-memory database. Damage must end in False (and a log
// line), never in a crash, a hang, a sanitizer finding, an allocation the
// input asks for, or a file outside the database.
//
// Input: the backup file after its 16-byte signature; the target puts the
// engine's signature in front, so that the fuzzer starts past the digest
// it could never guess.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

using namespace diridi;

namespace {

struct TFuzzEngine {
  TDIRIDIScopedEngineManager Engine{true};
  TDIRIDISessionManager* Session = Engine->StartSession();
  TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Memory", "", false, false, true);
  std::string OSName = "/tmp/diridi-backup-fuzz-" + std::to_string(::getpid()) + ".bak";
  AnsiString Name = OSPathToEnginePath(OSName);
};

TFuzzEngine& Engine() {
  static TFuzzEngine Instance;
  return Instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzEngine& F = Engine();
  std::FILE* File = std::fopen(F.OSName.c_str(), "wb");
  if (File == nullptr) return 0;
  const TMD5Digest& Signature = F.Engine->SignatureDigest();
  std::fwrite(Signature.data(), 1, Signature.size(), File);
  if (Size > 0) std::fwrite(Data, 1, Size, File);
  std::fclose(File);

  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  F.Database->BackupInfo(F.Name, Description, When, Tables);
  Tables.push_back("a");
  Tables.push_back("..\\escape");
  F.Database->Restore(F.Name, Tables, false, false);
  // Whatever was restored goes, so that inputs do not pile up.
  std::vector<AnsiString> Names;
  F.Engine->GetFileNames(true, "*.*", false, true, Names);
  for (const AnsiString& Name : Names) {
    if (Name != F.Engine->LockFileName()) F.Engine->DeleteFile(Name, true);
  }
  return 0;
}
