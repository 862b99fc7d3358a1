// Opens corrupt data files: no input may crash the data file or trip a
// sanitizer; engine errors are the expected way out.
//
// The first input byte chooses the file. Odd: the rest of the input is the
// whole file. Even: the rest is a list of patches (two bytes of offset, one
// byte of value) applied to a valid table of three records, which reaches
// the definitions and records far more often than random bytes do. Each
// file is opened (of the in-memory database), checked, verified, its
// records read through the cache, repaired and written back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"

using namespace diridi;

namespace {

// A table manager that accepts any password and keys the cipher with one.
class TFuzzOwner : public TDIRIDITableFileOwner {
 public:
  AnsiString TableName() const override { return "Fuzz"; }
  AnsiString ProperDatabaseName() const override { return "Memory"; }
  AnsiString ProperTableName() const override { return "Fuzz"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override { return false; }
  TDIRIDICryptoContext* CryptoContext() override { return FCipher.Empty() ? nullptr : &FCipher; }
  void CheckTablePassword(const TMD5Digest& StoredDigest) override {
    TMD5Digest Key{};
    MD5OfString("fuzz", Key);
    GetEngineManager().CryptoInit(Key.data(), static_cast<Integer>(Key.size()), FCipher);
  }

 private:
  bool FWrittenTo = false;
  TDIRIDICryptoContext FCipher;
};

class TCursor : public TDIRIDITableFileCursor {
 public:
  Integer GetRecordsToReadAhead(Byte Direction) override { return 4; }
  Integer GetBlocksToReadAhead(Byte Direction) override { return 4; }
  bool ReadLockTableChanged() override { return false; }
  void DoLog(const AnsiString& Message) override {}
};

TDIRIDIFieldDefinition Field(Word Number, const char* Name, Byte DataType, Word Length, Word Offset) {
  TDIRIDIFieldDefinition D;
  D.FieldNum = Number;
  D.FieldName = Name;
  D.DataType = DataType;
  D.Length = Length;
  D.Offset = Offset;
  CalcFieldDataSize(D);
  return D;
}

std::vector<Byte> ValidTable() {
  TFuzzOwner Owner;
  TDIRIDIDataFile File(&Owner);
  File.SetInMemory(true);
  File.SetFileName("Temp\\seed.dat");
  File.CreateFile();
  File.UpdateHeader(0, 1, 0, false, {}, "Seed", 4096, 512, 0);
  File.SetFieldDefinitions({Field(1, "Name", DIRIDI_STRING, 20, 25), Field(2, "Amount", DIRIDI_BCD, 0, 47),
                            Field(3, "Notes", DIRIDI_BLOB, 0, 82), Field(4, "Count", DIRIDI_INTEGER, 0, 91)});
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

void WriteFile(const std::vector<Byte>& Bytes) {
  TDIRIDIEngineFile File;
  File.SetInMemory(true);
  File.SetFileName("Temp\\fuzz.dat");
  File.CreateFile();
  if (!Bytes.empty()) File.Write(Bytes.data(), static_cast<Integer>(Bytes.size()));
}

template <typename TStep>
void Try(TStep Step) {
  try {
    Step();
  } catch (const EDIRIDIEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TDIRIDIScopedEngineManager* Manager = new TDIRIDIScopedEngineManager(true);
  static const std::vector<Byte> Seed = ValidTable();
  (void)Manager;
  if (Size == 0) return 0;

  std::vector<Byte> Bytes;
  if (Data[0] % 2 == 1) {
    Bytes.assign(Data + 1, Data + Size);
  } else {
    Bytes = Seed;
    for (size_t I = 1; I + 3 <= Size; I += 3) {
      const size_t Offset = (static_cast<size_t>(Data[I]) | (static_cast<size_t>(Data[I + 1]) << 8)) % Bytes.size();
      Bytes[Offset] = Data[I + 2];
    }
  }
  WriteFile(Bytes);

  TFuzzOwner Owner;
  TCursor Cursor;
  TDIRIDIDataFile File(&Owner);
  File.SetInMemory(true);
  File.SetFileName("Temp\\fuzz.dat");
  File.SetExclusive(true);
  try {
    File.OpenFile();
  } catch (const EDIRIDIEngineError&) {
    return 0;
  }
  Try([&] { File.CheckHeader(); });
  Try([&] { File.RepairHeader(&Cursor, true); });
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
  Try(ReadAll);
  Try([&] {
    for (Integer P = 1; P <= File.FieldCount(); ++P) File.GetFieldNumber(File.GetFieldDefinitionByPos(P)->FieldName);
  });
  Try([&] {
    File.RepairHeader(&Cursor, false);
    File.WriteHeader(false);
    File.WriteFieldDefinitions();
  });
  Try(ReadAll);
  Try([&] { File.FlushBuffers(); });
  return 0;
}
