// Opens corrupt data files: no input may crash the data file or trip a
// sanitizer; engine errors are the expected way out.
//
// The first input byte chooses the file. Odd: the rest of the input is the
// whole file. Even: the rest is a list of patches (two bytes of offset
// scaled to the file, one byte of value) applied to a valid table of three
// records, which reaches the definitions and records far more often than
// random bytes do. Each file is opened (of the in-memory database), checked, verified, its
// records read through the cache, repaired and written back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"
#include "fuzz/table_fuzz_support.h"

using namespace diridi;

namespace {

// A table manager that accepts any password and keys the cipher with one.
class TFuzzOwner : public testing::TFakeTableOwner {
 public:
  TFuzzOwner() {
    FTableName = "Fuzz";
    FDatabaseName = "Memory";
  }
  void CheckTablePassword(const TMD5Digest& StoredDigest) override {
    TMD5Digest Key{};
    MD5OfString("fuzz", Key);
    GetEngineManager().CryptoInit(Key.data(), static_cast<Integer>(Key.size()), FCipher);
  }
};

std::vector<Byte> ValidTable() {
  TFuzzOwner Owner;
  TDIRIDIDataFile File(&Owner);
  File.SetInMemory(true);
  File.SetFileName("Temp\\seed.dat");
  File.CreateFile();
  File.UpdateHeader(0, 1, 0, false, {}, "Seed", 4096, 512, 0);
  File.SetFieldDefinitions({testing::MakeField(1, "Name", DIRIDI_STRING, 0, 20, 25),
                            testing::MakeField(2, "Amount", DIRIDI_BCD, 0, 0, 47),
                            testing::MakeField(3, "Notes", DIRIDI_BLOB, 0, 0, 82),
                            testing::MakeField(4, "Count", DIRIDI_INTEGER, 0, 0, 91)});
  File.WriteHeader(true);
  File.WriteFieldDefinitions();
  File.InitializeBuffers();
  for (Integer N = 1; N <= 3; ++N) {
    TDIRIDIBuffer* B = nullptr;
    File.GetBuffer(nullptr, 0, N, false, 0, B);
    static_cast<TDIRIDIRecord*>(B)->SetID(File.NextRecordID());
    File.PutBuffer(B);
  }
  File.FlushBuffers();
  File.WriteHeader(false);
  const LargeInt Size = File.GetSize();
  std::vector<Byte> Bytes(static_cast<std::size_t>(Size));
  File.Seek(0, 0);
  File.Read(Bytes.data(), static_cast<Integer>(Size), false);
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TDIRIDIScopedEngineManager* Manager = new TDIRIDIScopedEngineManager(true);
  static const std::vector<Byte> Seed = ValidTable();
  (void)Manager;
  if (Size == 0) return 0;

  const std::vector<Byte> Bytes = Data[0] % 2 == 1 ? std::vector<Byte>(Data + 1, Data + Size)
                                                    : fuzzing::Patched(Seed, Data + 1, Size - 1);
  fuzzing::StoreMemoryFile("Temp\\fuzz.dat", Bytes);

  TFuzzOwner Owner;
  testing::TFakeCursor Cursor(4);
  TDIRIDIDataFile File(&Owner);
  File.SetInMemory(true);
  File.SetFileName("Temp\\fuzz.dat");
  File.SetExclusive(true);
  try {
    File.OpenFile();
  } catch (const EDIRIDIEngineError&) {
    return 0;
  }
  fuzzing::Try([&] { File.CheckHeader(); });
  fuzzing::Try([&] { File.RepairHeader(&Cursor, true); });
  auto ReadAll = [&] {
    const Integer Records = std::min(File.IOBlocksUsed(), 64);
    for (Integer N = 1; N <= Records; ++N) {
      TDIRIDIBuffer* B = nullptr;
      if (!File.GetBuffer(&Cursor, 0, N, true, DIRIDI_DIRECTION_FORWARD, B)) continue;
      auto* R = static_cast<TDIRIDIRecord*>(B);
      (void)R->ID();
      (void)R->NextFreeNumber();
      File.PutBuffer(R);
    }
  };
  fuzzing::Try(ReadAll);
  fuzzing::Try([&] {
    for (Integer P = 1; P <= File.FieldCount(); ++P) File.GetFieldNumber(File.GetFieldDefinitionByPos(P)->FieldName);
  });
  fuzzing::Try([&] {
    File.RepairHeader(&Cursor, false);
    File.WriteHeader(false);
    File.WriteFieldDefinitions();
  });
  fuzzing::Try(ReadAll);
  fuzzing::Try([&] { File.FlushBuffers(); });
  return 0;
}
