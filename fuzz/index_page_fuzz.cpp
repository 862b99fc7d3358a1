// Feeds corrupt index pages to the page reader and corrupt index files to
// the index file: nothing may crash or trip a sanitizer. A page either is
// refused or gives keys that pack and unpack again to the same entries; a
// file either is refused on opening (an engine error) or opens, and then
// its header checks, its repair and the reading of every page end in an
// engine error at worst.
//
// Input: the first byte picks the case.
//   0: a page: 5 bytes of key parameters (compression type, flags, key size
//      as a little-endian word, page size choice), then the page's bytes;
//   1: a sound index file with keys on three indexes, changed by 3-byte
//      patches (offset as a little-endian word scaled to the file, value);
//   2: the index file's bytes as given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/index_page_format.h"
#include "engine/storage/table/key_encoding.h"
#include "fuzz/table_fuzz_support.h"

using namespace diridi;

namespace {

void UnpackPage(const uint8_t* Data, size_t Size) {
  if (Size < 5) return;
  TDIRIDIKeyParams Params;
  Params.KeyCompressionType = static_cast<Byte>(Data[0] % 5);
  Params.KeyUnique = (Data[1] & 1) != 0;
  Params.NoKeyStatistics = (Data[1] & 2) != 0;
  Params.KeySize = static_cast<Word>(GetUInt16LE(Data + 2) % 6000);
  const Integer PageSize = 1024 << (Data[4] % 5);  // 1024 .. 16384
  Data += 5;
  Size -= 5;

  std::vector<Byte> Page(PageSize, 0);
  std::memcpy(Page.data(), Data, std::min<size_t>(Size, Page.size()));
  const TDIRIDIPageHeader Header = ReadPageHeader(Page.data());
  const Integer AreaSize = PageSize - IndexPageHeaderSize;
  const Byte* Area = Page.data() + IndexPageHeaderSize;
  if (!KeyCountFits(Params, Header.PageType, Header.NumberOfKeys, AreaSize)) return;
  if (Header.PageType == DIRIDI_RAW_DATA_PAGE) return;

  const size_t EntryBytes = static_cast<size_t>(Header.NumberOfKeys) * KeyEntrySize(Params.KeySize);
  std::vector<Byte> Entries(EntryBytes);
  Integer Packed = 0;
  if (!UnpackKeys(Params, Header.PageType, Header.NumberOfKeys, Area, AreaSize, Entries.data(), Packed)) return;
  if (Packed > AreaSize) std::abort();

  // What came out must survive a round trip (the counts may differ from the
  // stored ones, the keys may not).
  std::vector<Byte> Again(static_cast<size_t>(AreaSize) * 2 + 64);
  std::vector<Byte> Repacked = Entries;
  const Integer Used = PackKeys(Params, Header.PageType, Repacked.data(), Header.NumberOfKeys, Again.data(),
                                static_cast<Integer>(Again.size()));
  if (Used < 0) std::abort();
  std::vector<Byte> Back(EntryBytes);
  if (!UnpackKeys(Params, Header.PageType, Header.NumberOfKeys, Again.data(), static_cast<Integer>(Again.size()),
                  Back.data(), Packed) ||
      Back != Repacked)
    std::abort();
  for (Integer K = 0; K < Header.NumberOfKeys; ++K) {
    const size_t At = static_cast<size_t>(K) * KeyEntrySize(Params.KeySize);
    if (std::memcmp(&Back[At], &Entries[At], static_cast<size_t>(Params.KeySize) + 8) != 0) std::abort();
  }
}

// The table's data file stays open for every run: the index file takes its
// page size and fields from it.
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
    Data.CreateFile();
    Data.UpdateHeader(0, 1, 0, false, {}, "Fuzz", 1024, 512, 0);
    Data.SetFieldDefinitions({testing::MakeField(1, "Name", DIRIDI_STRING, 0, 20, 25),
                              testing::MakeField(2, "Count", DIRIDI_INTEGER, 0, 0, 47)});
    Data.WriteHeader(true);
    Data.WriteFieldDefinitions();
    Data.InitializeBuffers();
    Seed = SoundIndexFile();
  }

  std::unique_ptr<TDIRIDIIndexFile> NewIndexFile() {
    auto File = std::make_unique<TDIRIDIIndexFile>(&Owner, &Data);
    File->SetInMemory(true);
    File->SetFileName("Temp\\fuzz.idx");
    return File;
  }

  // A primary index on Count, a compressed non-unique index on Name and the
  // full-text slot, with a leaf page of keys in each of the first two and a
  // raw page.
  std::vector<Byte> SoundIndexFile() {
    auto File = NewIndexFile();
    File->CreateFile();
    File->AddPrimaryIndex(fuzzing::IndexOn("", 2, 5, true, DIRIDI_COMPRESS_NONE));
    File->AddSecondaryIndex(fuzzing::IndexOn("ByName", 1, 26, false, DIRIDI_COMPRESS_FULL));
    TDIRIDIIndexDefinition Text;
    Text.IndexName = TextIndexName;
    Text.KeySize = TextIndexKeySize;
    Text.KeyCompressionType = DIRIDI_COMPRESS_FULL;
    Text.NoKeyStatistics = true;
    File->SetIndexDefinition(TextIndexPos, Text);
    File->InitializeBuffers();
    for (Integer Pos = 0; Pos <= 1; ++Pos) {
      TDIRIDIBuffer* B = nullptr;
      File->GetBuffer(nullptr, Pos, Pos + 1, false, 0, B);
      auto* Page = static_cast<TDIRIDIPage*>(B);
      Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
      for (Integer N = 1; N <= 12; ++N) {
        std::vector<Byte> Key(Page->KeySize(), 0);
        Key[0] = 1;
        if (Pos == 0) {
          IntegerToKey(N, &Key[1]);
        } else {
          std::memcpy(&Key[1], "Customer", 8);
          Key[9] = static_cast<Byte>('A' + N % 3);
          IntegerToKey(N, &Key[22]);
        }
        Integer K = Page->NumberOfKeys();
        Page->InsertKey(Key.data(), K);
        Page->SetRecordNumber(K, N);
        Page->AdjustKeyCompression(K, true, false);
      }
      File->SetRootPageNumber(Pos, Pos + 1);
      File->PutBuffer(Page);
    }
    TDIRIDIBuffer* B = nullptr;
    File->GetBuffer(nullptr, TextIndexPos, 3, false, 0, B);
    auto* Raw = static_cast<TDIRIDIPage*>(B);
    Raw->SetPageType(DIRIDI_RAW_DATA_PAGE);
    Raw->AllocateBuffer();
    std::memset(Raw->Buffer(), 'w', static_cast<size_t>(Raw->Size()));
    Raw->SetIsDirty(true);
    File->SetDataRootPageNumber(TextIndexPos, 3);
    File->PutBuffer(Raw);
    File->FlushBuffers();
    File->WriteHeader(true);
    File->WriteIndexDefinitions(true);
    const LargeInt Size = File->GetSize();
    std::vector<Byte> Bytes(static_cast<size_t>(Size));
    File->Seek(0, 0);
    File->Read(Bytes.data(), static_cast<Integer>(Size), false);
    return Bytes;
  }
};

void OpenIndexFile(TFuzzTable& Table, const std::vector<Byte>& Bytes) {
  fuzzing::StoreMemoryFile("Temp\\fuzz.idx", Bytes);
  auto File = Table.NewIndexFile();
  File->SetExclusive(true);
  try {
    File->OpenFile();
  } catch (const EDIRIDIEngineError&) {
    return;
  }
  testing::TFakeCursor Cursor;
  fuzzing::Try([&] { File->CheckHeader(); });
  fuzzing::Try([&] { File->RepairHeader(&Cursor, true); });
  auto ReadPages = [&] {
    const Integer Pages = std::min(File->IOBlocksUsed(), 16);
    for (Integer N = 1; N <= Pages; ++N) {
      for (const Integer Pos : {0, 1, TextIndexPos}) {
        TDIRIDIBuffer* B = nullptr;
        fuzzing::Try([&] {
          if (!File->GetBuffer(&Cursor, Pos, N, false, 0, B)) B = nullptr;
        });
        if (!B) continue;
        auto* Page = static_cast<TDIRIDIPage*>(B);
        fuzzing::Try([&] {
          for (Integer K = 1; K <= Page->NumberOfKeys() && Page->PageType() != DIRIDI_RAW_DATA_PAGE; ++K) {
            (void)Page->GetKey(K)[0];
            (void)Page->GetRecordNumber(K);
            (void)Page->GetLowerKeyCount(K);
          }
          (void)Page->TotalLowerKeyCount();
          (void)Page->PageDataOverflowed();
        });
        File->PutBuffer(Page);
        File->FreeBuffers();
      }
    }
  };
  ReadPages();
  fuzzing::Try([&] {
    File->RepairHeader(&Cursor, false);
    File->WriteHeader(false);
    File->WriteIndexDefinitions(false);
  });
  ReadPages();
  fuzzing::Try([&] { File->FlushBuffers(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TFuzzTable* Table = new TFuzzTable();
  if (Size == 0) return 0;
  switch (Data[0] % 3) {
    case 0:
      UnpackPage(Data + 1, Size - 1);
      break;
    case 1:
      OpenIndexFile(*Table, fuzzing::Patched(Table->Seed, Data + 1, Size - 1));
      break;
    default:
      OpenIndexFile(*Table, std::vector<Byte>(Data + 1, Data + Size));
      break;
  }
  return 0;
}
