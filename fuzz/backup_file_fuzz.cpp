// Reads arbitrary bytes as a backup file the way a database does: lists it
// (BackupInfo), restores every table it names into the in-memory database
// and reads each one restored through a cursor in every order, then asks
// for a few names it does not hold, one outside the database. Damage must end in False (and a log
// line), never in a crash, a hang, a sanitizer finding, an allocation the
// input asks for, or a file outside the database.
//
// Input: the backup file after its 16-byte signature; the target puts the
// engine's signature in front, so that the fuzzer starts past the digest
// it could never guess. The file lives in the process's scratch directory.
//
// Seeds (fuzz/seeds/backup_file_fuzz) are backups the engine wrote, made by
// this target when FUZZ_WRITE_BACKUP_SEEDS names a directory:
//   FUZZ_WRITE_BACKUP_SEEDS=fuzz/seeds/backup_file_fuzz build/fuzz/fuzz/backup_file_fuzz
// writes them there (signature cut off) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/os/path_mapping.h"
#include "fuzz/cursor_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

struct TFuzzEngine {
  TFuzzDatabase Db;
  std::string OSName = ScratchDir() + "/fuzz.bak";
  AnsiString Name = OSPathToEnginePath(OSName);
};

TFuzzEngine& Engine() {
  static TFuzzEngine* Instance = new TFuzzEngine;
  return *Instance;
}

std::vector<Byte> FileBytes(const std::string& OSName) {
  std::ifstream In(OSName, std::ios::binary);
  return std::vector<Byte>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Small backups of one and two tables, with and without compression and
// blobs, as the engine writes them.
void WriteSeeds(const std::string& Dir) {
  TFuzzDatabase Db;
  MakeItemsTable(*Db.Database, "items", 6);
  MakeItemsTable(*Db.Database, "few", 2);
  struct TSeed {
    const char* Name;
    Byte Compression;
    std::vector<AnsiString> Tables;
  };
  const TSeed Seeds[] = {{"items_plain", 0, {"items"}},
                         {"items_compressed", 6, {"items"}},
                         {"two_tables", 1, {"few", "items"}},
                         {"few_plain", 0, {"few"}}};
  const std::string Scratch = ScratchDir() + "/seed.bak";
  for (const TSeed& Seed : Seeds) {
    if (!Db.Database->Backup(OSPathToEnginePath(Scratch), Seed.Name, Seed.Compression, Seed.Tables, false, false)) {
      std::fprintf(stderr, "backup %s failed\n", Seed.Name);
      std::exit(1);
    }
    const std::vector<Byte> Bytes = FileBytes(Scratch);
    if (Bytes.size() <= 16) std::exit(1);
    std::ofstream Out(Dir + "/" + Seed.Name, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data() + 16), static_cast<std::streamsize>(Bytes.size() - 16));
    std::remove(Scratch.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Dir = std::getenv("FUZZ_WRITE_BACKUP_SEEDS")) {
    WriteSeeds(Dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzEngine& F = Engine();
  std::FILE* File = std::fopen(F.OSName.c_str(), "wb");
  if (File == nullptr) return 0;
  const TMD5Digest& Signature = F.Db.Engine->SignatureDigest();
  std::fwrite(Signature.data(), 1, Signature.size(), File);
  if (Size > 0) std::fwrite(Data, 1, Size, File);
  std::fclose(File);

  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  F.Db.Database->BackupInfo(F.Name, Description, When, Tables);
  if (F.Db.Database->Restore(F.Name, Tables, false, false)) {
    // What was restored opens and reads like any table.
    for (const AnsiString& Table : Tables) {
      TDIRIDICursor* Cursor = NewCursor(*F.Db.Database, Table, false);
      Try([&] {
        Cursor->OpenCursor(false, false);
        for (Byte Position : IndexPositions(*Cursor)) {
          Try([&] {
            Cursor->SetIndexPos(Position);
            Walk(*Cursor, 16, true);
          });
        }
      });
      Try([&] { Cursor->CloseCursor(false); });
      delete Cursor;
    }
  }
  // Names the file may not hold, one of them outside the database.
  Tables.push_back("a");
  Tables.push_back("..\\escape");
  F.Db.Database->Restore(F.Name, Tables, false, false);
  // Whatever was restored goes, so that inputs do not pile up.
  std::vector<AnsiString> Names;
  F.Db.Engine->GetFileNames(true, "*.*", false, true, Names);
  for (const AnsiString& Name : Names) {
    if (Name != F.Db.Engine->LockFileName()) F.Db.Engine->DeleteFile(Name, true);
  }
  return 0;
}
