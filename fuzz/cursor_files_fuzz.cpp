// Opens a cursor over damaged files of a table and uses it the way an
// application does: walks in physical order and through every index (the
// full-text one included) with each record's blobs, finds, ranges,
// filters, record blocks and edits; then verifies the closed table, repairs
// it and reads it once more. Damage must end in an engine error, never in
// a crash, a hang, a sanitizer finding or an allocation the files ask for.
//
// The sound table is "items" of cursor_fuzz_support.h, made once per
// process in the in-memory database; each input starts from its three
// files again.
//
// Input: a mode byte, then
//   bit 0 clear  3-byte patches (offset word scaled to the three files laid
//                end to end, then the new byte), which reach the headers,
//                definitions, records, index pages and blob chains far more
//                often than random files do; fewer than two patches' bytes
//                seed a few patches instead (none: the sound files)
//   bit 0 set    the whole of one file, chosen by bits 1-2 (data, index,
//                blob), the other two sound
//   bit 3        the cursor is exclusive
//   bit 4        edits before the repair
//   bit 5        the repair rebuilds the indexes; bit 6: it recovers the
//                deleted records
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/cursor_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

struct TItemsFiles {
  TFuzzDatabase Db;
  std::vector<AnsiString> Names;
  std::vector<std::vector<Byte>> Sound;

  TItemsFiles() {
    MakeItemsTable(*Db.Database, "items", 24);
    TDIRIDICursor* Cursor = NewCursor(*Db.Database, "items", true);
    Cursor->OpenCursor(false, false);
    TDIRIDITableManager& Table = *Cursor->TableManager();
    Names = {Table.DataFile().FileName(), Table.IndexFile().FileName(), Table.BlobFile().FileName()};
    Cursor->CloseCursor(false);
    delete Cursor;
    for (const AnsiString& Name : Names) Sound.push_back(ReadMemoryFile(Name));
  }
};

TItemsFiles& Files() {
  static TItemsFiles* Instance = new TItemsFiles;
  return *Instance;
}

void StoreFiles(const uint8_t* Data, size_t Size) {
  TItemsFiles& F = Files();
  const Byte Mode = Data[0];
  if ((Mode & 1) != 0) {
    const std::size_t Chosen = ((Mode >> 1) & 3) % 3;
    for (std::size_t I = 0; I < 3; ++I) {
      if (I == Chosen) {
        StoreMemoryFile(F.Names[I], Data + 1, Size - 1);
      } else {
        StoreMemoryFile(F.Names[I], F.Sound[I]);
      }
    }
    return;
  }
  std::vector<Byte> All;
  for (const std::vector<Byte>& File : F.Sound) All.insert(All.end(), File.begin(), File.end());
  if (Size == 1 || Size - 1 >= 6) {
    All = Patched(std::move(All), Data + 1, Size - 1);
  } else {
    // Too short for two patches: the bytes seed 1 to 8 patches of their own.
    std::uint32_t State = 2166136261u;
    for (size_t I = 0; I < Size; ++I) State = (State ^ Data[I]) * 16777619u;
    std::vector<uint8_t> Made(3 * (1 + State % 8));
    for (uint8_t& B : Made) {
      State = State * 1103515245u + 12345u;
      B = static_cast<uint8_t>(State >> 23);
    }
    All = Patched(std::move(All), Made.data(), Made.size());
  }
  std::size_t At = 0;
  for (std::size_t I = 0; I < 3; ++I) {
    StoreMemoryFile(F.Names[I], All.data() + At, F.Sound[I].size());
    At += F.Sound[I].size();
  }
}

void Search(TDIRIDICursor& Cursor) {
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Byte> Found(Cursor.RecordSize());
  Try([&] {
    Cursor.SetToFirst();
    if (Cursor.GetNextRecord(Record.data()) != 0) return;
    for (Byte Position : {Byte{0}, Byte{1}, Byte{2}}) {
      Try([&] {
        Cursor.SetIndexPos(Position);
        Cursor.Find(false, Record.data(), 1, true, 0, Found.data());
        Cursor.Find(false, Record.data(), 0, false, 0, nullptr);
        Cursor.ExactFind(Record.data(), Found.data());
        Cursor.SetRange(false, Record.data(), 1, Record.data(), 1);
        Walk(Cursor, 8, false);
        Cursor.ResetRange();
      });
    }
    TDIRIDIKeyFields Fields{};
    Fields[1] = kItemName;
    Fields[2] = kItemQty;
    Cursor.Locate(2, Fields, Record.data(), true, 2, Found.data());
  });
}

void Filter(TDIRIDICursor& Cursor) {
  Try([&] {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, "(Qty > 1 AND Name >= 'b') OR UPPER(Name) LIKE 'NUT%'", nullptr, false, nullptr, false,
                     false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    Cursor.SetIndexPos(PhysicalIndexPos);
    Walk(Cursor, 16, false);
    Cursor.SetIndexPos(1);
    Walk(Cursor, 16, false);
    Cursor.DropFilter(Handle, false);
  });
}

void Edit(TDIRIDICursor& Cursor) {
  std::vector<Byte> Record(Cursor.RecordSize());
  Try([&] {
    Cursor.SetIndexPos(0);
    Cursor.SetToFirst();
    if (Cursor.GetNextRecord(Record.data()) != 0) return;
    Cursor.GetCurrentRecord(Record.data(), true);
    PutValue(Cursor, Record, kItemName, AnsiString("changed"));
    PutBlobBytes(Cursor, Record, kItemNotes, "a new note for the changed record");
    Cursor.ModifyRecord(Record.data(), true, true, false);
  });
  Try([&] {
    Cursor.InitRecord(Record.data());
    PutValue(Cursor, Record, kItemID, LargeInt{100000});
    PutValue(Cursor, Record, kItemName, AnsiString("appended"));
    PutBlobBytes(Cursor, Record, kItemPicture, std::string(700, 'x'));
    Cursor.AppendRecord(Record.data(), true, true, false, false, false);
  });
  Try([&] {
    Cursor.SetToLast();
    if (Cursor.GetPriorRecord(Record.data()) != 0) return;
    Cursor.GetCurrentRecord(Record.data(), true);
    Cursor.DeleteRecord(Record.data(), true);
  });
  Try([&] { Cursor.FreeAllBlobs(true, false); });
}

void Use(TDIRIDICursor& Cursor, bool Edits) {
  for (Byte Position : IndexPositions(Cursor)) {
    Try([&] {
      Cursor.SetIndexPos(Position);
      Walk(Cursor, 24, true);
      ReadBlocks(Cursor);
    });
  }
  Search(Cursor);
  Filter(Cursor);
  if (Edits) Edit(Cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1u << 20)) return 0;
  TItemsFiles& F = Files();
  const Byte Mode = Data[0];
  StoreFiles(Data, Size);

  TDIRIDICursor* Cursor = NewCursor(*F.Db.Database, "items", (Mode & 8) != 0);
  Try([&] {
    Cursor->OpenCursor(false, false);
    Use(*Cursor, (Mode & 16) != 0);
  });
  Try([&] { Cursor->CloseCursor(false); });
  delete Cursor;

  Cursor = NewCursor(*F.Db.Database, "items", true);
  Try([&] { Cursor->RepairTable(true, false, false, false, false, false); });
  Try([&] { Cursor->RepairTable(false, true, false, false, (Mode & 32) != 0, (Mode & 64) != 0); });
  Try([&] {
    Cursor->OpenCursor(false, false);
    for (Byte Position : IndexPositions(*Cursor)) {
      Try([&] {
        Cursor->SetIndexPos(Position);
        Walk(*Cursor, 24, true);
      });
    }
  });
  Try([&] { Cursor->CloseCursor(false); });
  delete Cursor;
  return 0;
}
