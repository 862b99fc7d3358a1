// Changes of a table file taken back whole, driven at random against a
// reference: blocks changed (in whole or a few bytes at a time), read,
// appended and flushed inside nested changes, some of them undone. An
// undone change leaves the disk and what the cache shows (bytes, changed
// and waiting marks) exactly as they were when it began. A block changed
// without being noted first stops a checking build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/tests/block_file_fake.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi {
namespace {

using testing::kBlockSize;
using testing::kHeaderSize;
using testing::TBlockFile;
using testing::TFakeCursor;
using testing::TFakeTableOwner;
using testing::TFileScratchDir;

using TBytes = std::vector<Byte>;

struct TChangeCase {
  const char* Name;
  bool InMemory;
  bool Exclusive;
  bool InTransaction;
  Integer MaxBuffers;
  // The file keeps the header bytes it read and wrote (as under a held
  // write lock), and an undo takes the replaced ones from there.
  bool KeepStart = false;
  // Flushes write the header with the blocks (FlushWithHeader).
  bool JoinHeader = false;
};

class BufferedFileChangeTest : public ::testing::TestWithParam<TChangeCase> {
 protected:
  TDIRIDIScopedEngineManager Manager;
  TFileScratchDir Dir;
  TFakeTableOwner Owner;

  AnsiString Name() const {
    return GetParam().InMemory ? AnsiString("Temp\\changes.dat") : Dir.EngineFile("changes.dat");
  }

  // A file of Blocks blocks, each byte of block N being N.
  void MakeFile(Integer Blocks) {
    TDIRIDIEngineFile Maker;
    Maker.SetInMemory(GetParam().InMemory);
    Maker.SetFileName(Name());
    Maker.CreateFile();
    Byte Header[kHeaderSize];
    PutInt32LE(Header, 1);
    PutInt32LE(Header + 4, Blocks);
    Maker.Write(Header, kHeaderSize);
    for (Integer N = 1; N <= Blocks; ++N) Maker.Write(TBytes(kBlockSize, static_cast<Byte>(N)).data(), kBlockSize);
    Maker.CloseFile();
  }

  std::unique_ptr<TBlockFile> Open() {
    auto File = std::make_unique<TBlockFile>(&Owner);
    File->SetInMemory(GetParam().InMemory);
    File->SetFileName(Name());
    File->SetExclusive(GetParam().Exclusive);
    File->FMaxBuffers = GetParam().MaxBuffers;
    File->OpenFile();
    File->KeepDiskState(GetParam().KeepStart, true);
    File->ReadHeader();
    File->InitializeBuffers();
    return File;
  }

  static TBytes WholeFile(TBlockFile& File) {
    TBytes Bytes(static_cast<std::size_t>(File.GetSize()));
    File.Seek(0, 0);
    if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
    return Bytes;
  }

  // What a reader sees of every block: its bytes, then its changed and
  // waiting marks as two more bytes.
  static std::vector<TBytes> CacheView(TBlockFile& File) {
    std::vector<TBytes> View;
    for (Integer N = 1; N <= File.IOBlocksUsed(); ++N) {
      TDIRIDIBuffer* B = nullptr;
      EXPECT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
      TBytes Seen(B->Buffer(), B->Buffer() + B->Size());
      Seen.push_back(B->IsDirty() ? 1 : 0);
      Seen.push_back(B->WriteFlag() ? 1 : 0);
      File.PutBuffer(B);
      View.push_back(std::move(Seen));
    }
    return View;
  }
};

// What the file was when a change began.
struct TSnapshot {
  Integer Used = 0;
  TBytes Disk;
  std::vector<TBytes> View;
};

TEST_P(BufferedFileChangeTest, UndoneChangesLeaveDiskAndCacheAsTheyWere) {
  const TChangeCase& C = GetParam();
  Owner.FInTransaction = C.InTransaction;
  TFakeCursor Cursor;
  const bool MayWriteToRecycle = C.Exclusive && !C.InTransaction;
  for (unsigned Seed = 1; Seed <= 12; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    MakeFile(10);
    auto File = Open();
    std::vector<TSnapshot> Begun;
    Integer Undone = 0;
    for (int Step = 0; Step < 600; ++Step) {
      const unsigned Kind = Random() % 100;
      if (Kind < 8 && Begun.size() < 3) {
        // The cache is looked at first (which may flush), then the disk.
        TSnapshot Snapshot;
        Snapshot.View = CacheView(*File);
        Snapshot.Disk = WholeFile(*File);
        Snapshot.Used = File->IOBlocksUsed();
        Begun.push_back(std::move(Snapshot));
        File->BeginChange();
      } else if (Kind < 14 && !Begun.empty()) {
        const bool Undo = Random() % 2 == 0;
        if (!Undo) {
          File->EndChange();
          Begun.pop_back();
          continue;
        }
        File->UndoChange();
        ++Undone;
        const TSnapshot Before = std::move(Begun.back());
        Begun.pop_back();
        ASSERT_EQ(File->IOBlocksUsed(), Before.Used) << "step " << Step;
        // The disk before anything is read again, then the cache. A cache
        // that recycles by writing may have written blocks while it was
        // looked at: then only the bytes are compared, and what the cache
        // shows must be what a flush leaves on disk.
        ASSERT_EQ(WholeFile(*File), Before.Disk) << "step " << Step;
        std::vector<TBytes> View = CacheView(*File);
        if (!MayWriteToRecycle) {
          ASSERT_EQ(View, Before.View) << "step " << Step;
        } else {
          ASSERT_EQ(View.size(), Before.View.size());
          for (std::size_t I = 0; I < View.size(); ++I) {
            ASSERT_TRUE(std::equal(View[I].begin(), View[I].begin() + kBlockSize, Before.View[I].begin()))
                << "step " << Step << " block " << I + 1;
          }
        }
        if (Random() % 2 == 0) {
          File->FlushBuffers();
          const TBytes Disk = WholeFile(*File);
          for (std::size_t I = 0; I < View.size(); ++I) {
            const auto At = Disk.begin() + kHeaderSize + static_cast<std::ptrdiff_t>(I) * kBlockSize;
            ASSERT_TRUE(std::equal(At, At + kBlockSize, View[I].begin())) << "step " << Step << " block " << I + 1;
          }
        }
      } else if (Kind < 40) {
        // A read, maybe reading ahead.
        const Integer N = 1 + static_cast<Integer>(Random() % static_cast<unsigned>(File->IOBlocksUsed()));
        const auto Direction = static_cast<Byte>(Random() % 3);
        Cursor.FReadAhead = 1 + static_cast<Integer>(Random() % 6);
        TDIRIDIBuffer* B = nullptr;
        ASSERT_TRUE(File->GetBuffer(&Cursor, 0, N, Direction != 0, Direction, B));
        File->PutBuffer(B);
      } else if (Kind < 85) {
        // A change of a few bytes or of the whole block, or an append.
        const bool Append = Random() % 6 == 0 && File->IOBlocksUsed() < 60;
        const Integer N = Append ? File->IOBlocksUsed() + 1
                                 : 1 + static_cast<Integer>(Random() % static_cast<unsigned>(File->IOBlocksUsed()));
        TDIRIDIBuffer* B = nullptr;
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
        File->NoteBlockChange(B);
        const unsigned Bytes = Random() % 2 == 0 ? 1 + Random() % 3 : kBlockSize;
        for (unsigned I = 0; I < Bytes; ++I) B->Buffer()[Random() % kBlockSize] = static_cast<Byte>(Random());
        // Noting again changes nothing.
        if (Random() % 4 == 0) File->NoteBlockChange(B);
        B->SetIsDirty(true);
        File->PutBuffer(B);
        if (!C.Exclusive && !C.InTransaction && Random() % 2 == 0) File->FlushBuffers();
      } else if (Kind < 95) {
        if (C.JoinHeader) {
          bool Written = false;
          File->FlushWithHeader(Random() % 2 == 0, Written);
        } else {
          File->FlushBuffers();
          if (Random() % 2 == 0) File->WriteHeader(true);
        }
        // A stamp mark: a few bytes of the header written alone.
        if (Random() % 4 == 0) File->WriteStampMark(static_cast<Integer>(Random()));
      } else {
        // The settings changed: the cache shrinks where it can.
        File->FMaxBuffers = 2 + static_cast<Integer>(Random() % static_cast<unsigned>(C.MaxBuffers));
        File->AdjustBuffers();
      }
    }
    while (!Begun.empty()) {
      File->EndChange();
      Begun.pop_back();
    }
    EXPECT_GT(Undone, 5);
    File.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedFileChangeTest,
    ::testing::Values(TChangeCase{"SharedDisk", false, false, false, 4},
                      TChangeCase{"SharedMemory", true, false, false, 4},
                      TChangeCase{"ExclusiveDiskRecycling", false, true, false, 3},
                      TChangeCase{"ExclusiveMemoryRecycling", true, true, false, 3},
                      TChangeCase{"ExclusiveInTransaction", false, true, true, 3},
                      TChangeCase{"SharedLargeCache", false, false, false, 64},
                      TChangeCase{"SharedDiskKeepingHeader", false, false, false, 4, true},
                      TChangeCase{"SharedMemoryKeepingHeader", true, false, false, 4, true},
                      TChangeCase{"SharedMemoryJoiningHeader", true, false, false, 4, true, true},
                      TChangeCase{"SharedMemoryJoiningUnkeptHeader", true, false, false, 4, false, true},
                      TChangeCase{"ExclusiveMemoryJoiningHeader", true, true, false, 3, true, true},
                      TChangeCase{"SharedDiskJoiningHeader", false, false, false, 4, true, true}),
    [](const ::testing::TestParamInfo<TChangeCase>& Info) { return std::string(Info.param.Name); });

class BufferedFileManyBlocksTest : public BufferedFileChangeTest {};

// A change finds the few blocks it noted by looking along them and more
// through a table: across the switch, a block noted again keeps its first
// before-image, and the undo leaves the disk and the cache as they were.
TEST_P(BufferedFileManyBlocksTest, AChangeOfManyBlocksIsTakenBackWhole) {
  for (const Integer Count : {7, 8, 9, 10, 30}) {
    SCOPED_TRACE("blocks " + std::to_string(Count));
    MakeFile(32);
    auto File = Open();
    const auto Change = [&](Integer N, Byte Value) {
      TDIRIDIBuffer* B = nullptr;
      ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
      File->NoteBlockChange(B);
      B->Buffer()[static_cast<std::size_t>(N) % kBlockSize] = Value;
      B->SetIsDirty(true);
      File->PutBuffer(B);
    };
    // Every other block holds a change not yet written when the change
    // begins: its before-image is a copy.
    for (Integer N = 1; N <= Count; N += 2) Change(N, 0x11);
    const TBytes Disk = WholeFile(*File);
    const std::vector<TBytes> View = CacheView(*File);
    File->BeginChange();
    for (Integer N = 1; N <= Count; ++N) Change(N, 0x22);
    // Each block again, after another block was noted in between.
    for (Integer N = 1; N <= Count; ++N) Change(N, 0x33);
    File->UndoChange();
    EXPECT_EQ(WholeFile(*File), Disk);
    EXPECT_EQ(CacheView(*File), View);
    File.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferedFileManyBlocksTest,
                         ::testing::Values(TChangeCase{"SharedDisk", false, false, false, 64},
                                           TChangeCase{"SharedMemoryKeepingHeader", true, false, false, 64, true}),
                         [](const ::testing::TestParamInfo<TChangeCase>& Info) { return std::string(Info.param.Name); });

class BufferedFileUnnotedChangeTest : public BufferedFileChangeTest {};

// Debug and sanitizer builds stop a process that changes a block during a
// change without noting it first: an undo would have left it changed.
TEST_P(BufferedFileUnnotedChangeTest, AnUnnotedChangeStopsACheckingBuild) {
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only debug and sanitizer builds check";
#else
  // Forked without a fresh start, so that the dying child works in this
  // test's scratch directory, which the test then removes.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  MakeFile(4);
  auto File = Open();
  // Block 4 holds a change made before the change began.
  TDIRIDIBuffer* Before = nullptr;
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 4, false, 0, Before));
  Before->Buffer()[1] = 0x44;
  Before->SetIsDirty(true);
  File->PutBuffer(Before);
  File->BeginChange();
  // Read and noted blocks are fine.
  TDIRIDIBuffer* B = nullptr;
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 2, false, 0, B));
  File->PutBuffer(B);
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 3, false, 0, B));
  File->NoteBlockChange(B);
  B->Buffer()[0] = 0xEE;
  B->SetIsDirty(true);
  File->PutBuffer(B);
  EXPECT_DEATH(
      {
        TDIRIDIBuffer* Unnoted = nullptr;
        File->GetBuffer(nullptr, 0, 2, false, 0, Unnoted);
        Unnoted->Buffer()[5] = 0xEE;
        Unnoted->SetIsDirty(true);
        File->PutBuffer(Unnoted);
      },
      "block 2 of .* changed during a change without NoteBlockChange");
  EXPECT_DEATH(
      {
        TDIRIDIBuffer* Unnoted = nullptr;
        File->GetBuffer(nullptr, 0, 4, false, 0, Unnoted);
        Unnoted->Buffer()[2] = 0x45;
        File->PutBuffer(Unnoted);
      },
      "block 4 of .* changed during a change without NoteBlockChange");
  File->UndoChange();
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferedFileUnnotedChangeTest,
                         ::testing::Values(TChangeCase{"SharedDisk", false, false, false, 4}),
                         [](const ::testing::TestParamInfo<TChangeCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace diridi
