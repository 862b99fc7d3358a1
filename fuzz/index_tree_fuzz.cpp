// Feeds damaged index trees to the tree: nothing may crash, trip a
// sanitizer, recurse without end or loop for ever. Every operation either
// works or ends in an engine error.
//
// The sound file holds two trees, each a root over several leaves of
// 1024-byte pages: a unique Integer primary index and a compressed
// non-unique String(20) index, 300 keys each over 300 records.
//
// Input: the first byte picks the key probed (its low 7 bits) and whether
// the patches reach the whole file (top bit) or its pages only; then 3-byte
// patches (offset as a little-endian word scaled to that span, value).
// Then the tree of each index is checked for repair, searched, and
// changed: a key inserted, a key deleted, the check again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/key_encoding.h"
#include "fuzz/table_fuzz_support.h"

using namespace diridi;

namespace {

constexpr Integer kKeys = 300;
constexpr Word kNameLength = 20;

// The key of record N in index Pos (0 primary on Count, 1 on Name).
std::vector<Byte> KeyOf(Integer Pos, Integer N, Word KeySize) {
  std::vector<Byte> Key(KeySize, 0);
  Key[0] = 1;
  if (Pos == 0) {
    IntegerToKey(N * 7, &Key[1]);
  } else {
    const std::string Name = "Customer" + std::to_string(N % 37);
    std::memcpy(&Key[1], Name.data(), Name.size());
    IntegerToKey(N, &Key[KeySize - 4]);
  }
  return Key;
}

// The data file stays open for every run: the index file takes its page
// size and fields from it, the repair check its record count.
struct TFuzzTable {
  TDIRIDIScopedEngineManager Manager{true};
  testing::TFakeTableOwner Owner;
  TDIRIDIDataFile Data{&Owner};
  std::vector<Byte> Seed;

  TFuzzTable() {
    Owner.FTableName = "Fuzz";
    Owner.FDatabaseName = "Memory";
    Data.SetInMemory(true);
    Data.SetFileName("Temp\\fuzz.dat");
    Data.SetExclusive(true);
    Data.CreateFile();
    Data.UpdateHeader(0, 1, 0, false, {}, "Fuzz", 1024, 512, 0);
    Data.SetFieldDefinitions(
        {testing::MakeField(1, "Name", DIRIDI_STRING, 0, kNameLength, 25),
         testing::MakeField(2, "Count", DIRIDI_INTEGER, 0, 0, 47)});
    Data.WriteHeader(true);
    Data.WriteFieldDefinitions();
    Data.InitializeBuffers();
    while (Data.IOBlocksUsed() < kKeys) {
      TDIRIDIBuffer* Record = nullptr;
      Data.GetBuffer(nullptr, 0, Data.IOBlocksUsed() + 1, false, DIRIDI_DIRECTION_NONE, Record);
      Record->SetIsDirty(true);
      Data.PutBuffer(Record);
    }
    Data.FlushBuffers();
    Seed = SoundIndexFile();
  }

  std::unique_ptr<TDIRIDIIndexFile> NewIndexFile() {
    auto File = std::make_unique<TDIRIDIIndexFile>(&Owner, &Data);
    File->SetInMemory(true);
    File->SetFileName("Temp\\fuzz.idx");
    return File;
  }

  std::vector<Byte> SoundIndexFile() {
    auto File = NewIndexFile();
    File->SetExclusive(true);
    File->CreateFile();
    File->AddPrimaryIndex(fuzzing::IndexOn("", 2, 5, true, DIRIDI_COMPRESS_NONE));
    File->AddSecondaryIndex(fuzzing::IndexOn("ByName", 1, 1 + kNameLength + 1 + 4, false, DIRIDI_COMPRESS_FULL));
    File->SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
    File->WriteHeader(true);
    File->WriteIndexDefinitions(true);
    File->InitializeBuffers();
    TDIRIDIIndexTree Tree(File.get(), &Data);
    for (Integer Pos = 0; Pos <= 1; ++Pos) {
      Tree.SelectIndex(Pos);
      for (Integer N = 1; N <= kKeys; ++N) Tree.InsertIndexKey(KeyOf(Pos, N, Tree.KeySize()).data(), N);
    }
    File->FlushBuffers();
    File->WriteHeader(false);
    const LargeInt Size = File->GetSize();
    std::vector<Byte> Bytes(static_cast<size_t>(Size));
    File->Seek(0, 0);
    File->Read(Bytes.data(), static_cast<Integer>(Size), false);
    File->CloseFile();
    return Bytes;
  }
};

void WorkOnTree(TDIRIDIIndexTree& Tree, Integer Pos, Integer Probe) {
  try {
    Tree.SelectIndex(Pos);
  } catch (const EDIRIDIEngineError&) {
    return;
  }
  const Word KeySize = Tree.KeySize();
  fuzzing::Try([&] { Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, kKeys); });
  fuzzing::Try([&] { Tree.KeyExists(KeyOf(Pos, Probe, KeySize).data()); });
  fuzzing::Try([&] { Tree.KeyExistsForRecord(KeyOf(Pos, Probe, KeySize).data(), Probe); });
  for (const TDIRIDIIndexSearch Search : {TDIRIDIIndexSearch::SeekSoft, TDIRIDIIndexSearch::UpperBound}) {
    TDIRIDIIndexPosition Position;
    fuzzing::Try([&] { Tree.FindKey(KeyOf(Pos, Probe, KeySize).data(), KeySize, Search, true, Position); });
  }
  fuzzing::Try([&] { Tree.InsertIndexKey(KeyOf(Pos, kKeys + Probe, KeySize).data(), Probe); });
  fuzzing::Try([&] { Tree.DeleteIndexKey(KeyOf(Pos, Probe, KeySize).data()); });
  fuzzing::Try([&] { Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, kKeys); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TFuzzTable Table;
  if (Size < 1) return 0;
  const Integer Probe = 1 + (Data[0] & 0x7F) * kKeys / 128;
  std::vector<Byte> Bytes = Table.Seed;
  const size_t Start = (Data[0] & 0x80) != 0 ? 0 : static_cast<size_t>(IndexFileHeaderSize);
  for (size_t At = 1; At + 3 <= Size; At += 3) {
    const size_t Offset = Start + static_cast<size_t>(GetUInt16LE(Data + At)) * (Bytes.size() - Start) / 65536;
    Bytes[Offset] = Data[At + 2];
  }
  fuzzing::StoreMemoryFile("Temp\\fuzz.idx", Bytes);
  auto File = Table.NewIndexFile();
  File->SetExclusive(true);
  try {
    File->OpenFile();
  } catch (const EDIRIDIEngineError&) {
    return 0;
  }
  {
    TDIRIDIIndexTree Tree(File.get(), &Table.Data);
    for (Integer Pos = 0; Pos <= 1; ++Pos) WorkOnTree(Tree, Pos, Probe);
  }
  fuzzing::Try([&] { File->CloseFile(); });
  return 0;
}
