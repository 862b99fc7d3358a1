// The block cache of a table file: hits, misses and read-ahead with exact
// counters, recycling on exclusive and shared files, run-merged write-back,
// failing writes, the read flag, and no system call on a hit. Each test runs
// on a disk file and on a file of the in-memory database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/tests/block_file_fake.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi {
namespace {

using testing::kBlockSize;
using testing::kHeaderSize;
using testing::Raised;
using testing::TBlockFile;
using testing::TFakeCursor;
using testing::TFakeTableOwner;
using testing::TFileScratchDir;
using testing::TSyscallCounter;

// The bytes of block N as the test files hold them: every byte is N.
std::vector<Byte> BlockBytes(Integer N, Byte Fill) { return std::vector<Byte>(kBlockSize, Fill); }

class BufferedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  TDIRIDIScopedEngineManager Manager;
  TFileScratchDir Dir;
  TFakeTableOwner Owner;
  TFakeCursor Cursor;

  bool InMemory() const { return GetParam(); }
  AnsiString Name() const { return InMemory() ? AnsiString("Temp\\blocks.dat") : Dir.EngineFile("blocks.dat"); }

  // A file of Blocks blocks, block N filled with the byte N.
  void MakeFile(Integer Blocks) {
    TDIRIDIEngineFile Maker;
    Maker.SetInMemory(InMemory());
    Maker.SetFileName(Name());
    Maker.CreateFile();
    Byte Header[kHeaderSize];
    PutInt32LE(Header, 7);
    PutInt32LE(Header + 4, Blocks);
    Maker.Write(Header, kHeaderSize);
    for (Integer N = 1; N <= Blocks; ++N) Maker.Write(BlockBytes(N, static_cast<Byte>(N)).data(), kBlockSize);
    Maker.CloseFile();
  }

  // Opens the file as a table file would: open, header, cache.
  std::unique_ptr<TBlockFile> Open(bool Exclusive, Integer MaxBuffers = 4) {
    auto File = std::make_unique<TBlockFile>(&Owner);
    File->SetInMemory(InMemory());
    File->SetFileName(Name());
    File->SetExclusive(Exclusive);
    File->FMaxBuffers = MaxBuffers;
    File->OpenFile();
    File->ReadHeader();
    File->InitializeBuffers();
    return File;
  }

  // The bytes of block N on the file right now, read through the file's
  // own handle (an exclusive file admits no other).
  static std::vector<Byte> OnDisk(TBlockFile& File, Integer N) {
    std::vector<Byte> Bytes(kBlockSize);
    File.Seek(kHeaderSize + LargeInt{N - 1} * kBlockSize, 0);
    File.Read(Bytes.data(), kBlockSize, true);
    return Bytes;
  }

  // Gets block N, checks that its bytes are all Fill, gives it back.
  static void Touch(TBlockFile& File, TDIRIDITableFileCursor* Cursor, Integer N, bool ReadAhead = false,
                    Byte Direction = DIRIDI_DIRECTION_NONE) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File.GetBuffer(Cursor, 0, N, ReadAhead, Direction, B));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Number(), N);
    File.PutBuffer(B);
  }

  // Gets block N, fills it with Fill, marks it changed and gives it back.
  static void Change(TBlockFile& File, Integer N, Byte Fill) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
    File.NoteBlockChange(B);
    B->CopyBuffer(BlockBytes(N, Fill).data());
    File.PutBuffer(B);
  }

  // Every byte of the file as it stands.
  static std::vector<Byte> WholeFile(TBlockFile& File) {
    std::vector<Byte> Bytes(static_cast<std::size_t>(File.GetSize()));
    File.Seek(0, 0);
    if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
    return Bytes;
  }

  // What a reader of the cache sees of blocks 1..Blocks, and whether each
  // is changed.
  static std::vector<std::pair<std::vector<Byte>, bool>> CacheView(TBlockFile& File, Integer Blocks) {
    std::vector<std::pair<std::vector<Byte>, bool>> View;
    for (Integer N = 1; N <= Blocks; ++N) {
      TDIRIDIBuffer* B = nullptr;
      EXPECT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
      View.emplace_back(std::vector<Byte>(B->Buffer(), B->Buffer() + B->Size()), B->IsDirty());
      File.PutBuffer(B);
    }
    return View;
  }

  static bool Holds(const TDIRIDIBuffer* B, Byte Fill) {
    return std::all_of(B->Buffer(), B->Buffer() + B->Size(), [Fill](Byte X) { return X == Fill; });
  }
};

TEST_P(BufferedFileTest, AppendGivesAZeroBlockWithoutReading) {
  MakeFile(2);
  auto File = Open(false);
  TDIRIDIBuffer* B = nullptr;
  ASSERT_TRUE(File->GetBuffer(&Cursor, 0, 3, true, DIRIDI_DIRECTION_FORWARD, B));
  EXPECT_EQ(B->Number(), 3);
  EXPECT_TRUE(Holds(B, 0));
  EXPECT_EQ(B->UseCount(), 1);
  EXPECT_EQ(File->IOBlocksUsed(), 3);
  EXPECT_EQ(File->FileSize(), kHeaderSize + 3 * kBlockSize);
  EXPECT_EQ(File->Reads(), 0);
  EXPECT_EQ(File->CacheHits(), 1);
  EXPECT_EQ(Cursor.FChangeChecks, 0);
  File->PutBuffer(B);
  EXPECT_EQ(B->UseCount(), 0);

  // Block 0, and any block past the next one, are corrupt links.
  for (Integer Bad : {0, -1, 5}) {
    const testing::TRaised R = Raised([&] { File->GetBuffer(nullptr, 0, Bad, false, 0, B); });
    EXPECT_EQ(R.Code, DIRIDI_FILECORRUPT) << Bad;
    EXPECT_EQ(R.TableName, "Customer");
    EXPECT_EQ(R.DatabaseName, "Store");
  }
  File->FLimit = 3;
  EXPECT_EQ(Raised([&] { File->GetBuffer(nullptr, 0, 4, false, 0, B); }).Code, DIRIDI_TABLEFULL);
  EXPECT_EQ(File->IOBlocksUsed(), 3);
}

// One scripted run of hits, misses and read-ahead, with every counter and
// the recency order checked at the end.
TEST_P(BufferedFileTest, ScriptedRunGivesExactCounters) {
  MakeFile(10);
  auto File = Open(false, 4);
  Cursor.FReadAhead = 3;
  Touch(*File, &Cursor, 1);                                  // miss: 1
  Touch(*File, &Cursor, 1);                                  // recent hit
  Touch(*File, &Cursor, 5, true, DIRIDI_DIRECTION_FORWARD);  // miss: 5 6 7
  Touch(*File, &Cursor, 6);                                  // recent hit
  Touch(*File, &Cursor, 7);                                  // sorted hit
  // 2 lies between cached 1 and 5: the read stops before 5; the cache is
  // full, so 1, 5 and 6 (least recent first) are recycled.
  Touch(*File, &Cursor, 2, true, DIRIDI_DIRECTION_FORWARD);  // miss: 2 3 4
  Touch(*File, &Cursor, 7);                                  // hit
  // Backward from 10 with nothing cached above: 5 blocks asked, 4 fit.
  Cursor.FReadAhead = 5;
  Touch(*File, &Cursor, 10, true, DIRIDI_DIRECTION_BACKWARD);  // miss: 7 .. 10

  EXPECT_EQ(File->CacheHits(), 4);
  EXPECT_EQ(File->CacheMisses(), 4);
  EXPECT_EQ(File->Reads(), 4);
  EXPECT_EQ(File->TotalReads(), (1 + 3 + 3 + 4) * kBlockSize);
  EXPECT_EQ(File->Writes(), 0);
  EXPECT_EQ(Cursor.FChangeChecks, 4);
  EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{10, 9, 8, 7}));
  EXPECT_EQ(File->BufferCount(), 4);
  for (Integer N = 7; N <= 10; ++N) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
    EXPECT_TRUE(Holds(B, static_cast<Byte>(N))) << N;
    File->PutBuffer(B);
  }
}

TEST_P(BufferedFileTest, ReadAheadStopsAtCachedNeighboursAndTheFileEnds) {
  MakeFile(10);
  auto File = Open(false, 8);
  Cursor.FReadAhead = 10;
  Touch(*File, &Cursor, 2, true, DIRIDI_DIRECTION_BACKWARD);  // 1, 2: the file's start
  EXPECT_EQ(File->TotalReads(), 2 * kBlockSize);
  EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{2, 1}));
  Touch(*File, nullptr, 6);
  Touch(*File, &Cursor, 3, true, DIRIDI_DIRECTION_FORWARD);  // 3, 4, 5: up to cached 6
  EXPECT_EQ(File->TotalReads(), (2 + 1 + 3) * kBlockSize);
  Touch(*File, nullptr, 9);
  Touch(*File, &Cursor, 8, true, DIRIDI_DIRECTION_BACKWARD);  // 7, 8: down to cached 6
  EXPECT_EQ(File->TotalReads(), (2 + 1 + 3 + 1 + 2) * kBlockSize);
  Touch(*File, &Cursor, 10, true, DIRIDI_DIRECTION_FORWARD);  // 10: the file's end
  EXPECT_EQ(File->TotalReads(), (2 + 1 + 3 + 1 + 2 + 1) * kBlockSize);
  EXPECT_EQ(File->Reads(), 6);
  EXPECT_EQ(File->BufferCount(), 10 - 0 - 2);  // capacity 8: 1 and 2 went first
  // No read-ahead without a direction.
  File->FreeBuffers();
  Touch(*File, &Cursor, 4, true, DIRIDI_DIRECTION_NONE);
  EXPECT_EQ(File->BufferCount(), 1);
}

TEST_P(BufferedFileTest, AChangedTableStopsAMissButNotAHit) {
  MakeFile(3);
  auto File = Open(false);
  Touch(*File, &Cursor, 1);
  Cursor.FChanged = true;
  Touch(*File, &Cursor, 1);  // a hit never asks
  EXPECT_EQ(Cursor.FChangeChecks, 1);
  TDIRIDIBuffer* B = nullptr;
  EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 2, true, DIRIDI_DIRECTION_FORWARD, B));
  EXPECT_EQ(B, nullptr);
  EXPECT_EQ(File->Reads(), 1);
  EXPECT_EQ(File->CacheMisses(), 1);
}

struct TRecycleCase {
  const char* Name;
  bool Exclusive;
  bool BufferAll;
  bool InTransaction;
  Integer Writes;    // runs written by the miss
  Integer Capacity;  // afterwards
};

// A miss on a full cache whose buffers are all changed: an exclusive file
// writes them and recycles; with BufferAll, in a transaction, or on a shared
// file whose waiting writes fill the cache, it grows instead and the file
// keeps its old bytes.
TEST_P(BufferedFileTest, RecyclingAFullCacheOfChangedBlocks) {
  const TRecycleCase Cases[] = {
      {"exclusive", true, false, false, 1, 2},
      {"buffer all", true, true, false, 0, 6},
      {"exclusive in transaction", true, false, true, 0, 6},
      {"shared", false, false, false, 0, 6},
  };
  for (const TRecycleCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeFile(5);
    Owner.FInTransaction = C.InTransaction;
    auto File = Open(C.Exclusive, 2);
    File->SetBufferAll(C.BufferAll);
    Change(*File, 1, 0xA1);
    Change(*File, 2, 0xA2);
    Touch(*File, nullptr, 3);
    EXPECT_EQ(File->Writes(), C.Writes);
    EXPECT_EQ(File->BufferCapacity(), C.Capacity);
    EXPECT_EQ(OnDisk(*File, 1), BlockBytes(1, C.Writes > 0 ? 0xA1 : 1));
    EXPECT_EQ(OnDisk(*File, 2), BlockBytes(2, C.Writes > 0 ? 0xA2 : 2));
    if (C.Writes > 0) {
      // Block 1 was the least recent and clean after the write.
      EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{3, 2}));
    } else {
      EXPECT_EQ(File->BufferCount(), 3);
    }
  }
}

// In a transaction an in-memory file, exclusive or shared, keeps to its
// capacity by moving blocks appended beyond the file's end out of the
// cache into its pending store, never a block the file held before, and
// writes nothing to the file until the commit. The blocks read back as
// written (a change of a pending block undone included); a rollback (the
// cache dropped outside the transaction) leaves the file as it was, and a
// commit writes every block. A disk file grows its cache instead.
TEST_P(BufferedFileTest, AnInMemoryTransactionKeepsItsAppendedBlocksPendingUntilTheCommit) {
  const auto Expect = [](TBlockFile& File, Integer N, Byte Fill) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
    EXPECT_TRUE(Holds(B, Fill)) << N;
    EXPECT_TRUE(B->IsDirty()) << N;
    File.PutBuffer(B);
  };
  for (const auto& [Exclusive, Commit] : {std::pair{true, false}, {true, true}, {false, false}, {false, true}}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    SCOPED_TRACE(Exclusive ? "exclusive" : "shared");
    MakeFile(3);
    Owner.FInTransaction = true;
    auto File = Open(Exclusive, 4);
    const std::vector<Byte> Before = WholeFile(*File);
    Change(*File, 1, 0xC1);
    for (Integer N = 4; N <= 20; ++N) Change(*File, N, static_cast<Byte>(0xD0 + N));
    if (InMemory()) {
      EXPECT_EQ(File->BufferCapacity(), 4);
      EXPECT_LE(File->BufferCount(), 4);
      EXPECT_GE(File->PendingBlockCount(), 13);
      EXPECT_EQ(File->WriteBufferCount(), 18);
    } else {
      EXPECT_EQ(File->BufferCount(), 18);
      EXPECT_EQ(File->PendingBlockCount(), 0);
    }
    EXPECT_EQ(WholeFile(*File), Before);
    // A change that changes a pending block and appends more is undone:
    // the blocks are back as they were, wherever they are kept.
    File->BeginChange();
    Change(*File, 5, 0xEE);
    for (Integer N = 21; N <= 30; ++N) Change(*File, N, 0xEF);
    File->UndoChange();
    EXPECT_EQ(File->IOBlocksUsed(), 20);
    // An ended change keeps what it did.
    File->BeginChange();
    Change(*File, 6, 0xE6);
    File->EndChange();
    EXPECT_EQ(WholeFile(*File), Before);
    for (Integer N = 4; N <= 20; ++N) Expect(*File, N, static_cast<Byte>(N == 6 ? 0xE6 : 0xD0 + N));
    Expect(*File, 1, 0xC1);
    Owner.FInTransaction = false;
    if (!Commit) {
      File->FreeBuffers();
      File->ReadHeader();
      EXPECT_EQ(File->PendingBlockCount(), 0);
      EXPECT_EQ(WholeFile(*File), Before);
      EXPECT_EQ(File->IOBlocksUsed(), 3);
      continue;
    }
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->WriteBufferCount(), 0);
    File->WriteHeader(true);
    File->FreeBuffers();
    EXPECT_EQ(File->GetSize(), kHeaderSize + 20 * LargeInt{kBlockSize});
    EXPECT_EQ(OnDisk(*File, 1), BlockBytes(1, 0xC1));
    EXPECT_EQ(OnDisk(*File, 2), BlockBytes(2, 2));
    for (Integer N = 4; N <= 20; ++N) {
      EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(N == 6 ? 0xE6 : 0xD0 + N))) << N;
    }
  }
}

TEST_P(BufferedFileTest, CleanBlocksAreRecycledLeastRecentFirst) {
  MakeFile(5);
  auto File = Open(false, 3);
  File->FKeepForReadAhead = 0;
  for (Integer N : {1, 2, 3}) Touch(*File, nullptr, N);
  Touch(*File, nullptr, 1);  // 2 is now the least recent
  Touch(*File, nullptr, 4);
  EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{4, 1, 3}));
  EXPECT_EQ(File->BufferCapacity(), 3);
}

struct TRunCase {
  const char* Name;
  bool Exclusive;
  Integer Writes;
};

// Changed blocks given back as 7, 5, 6, 9: an exclusive file writes them in
// block order as two runs (5 to 7, then 9); a shared one in the order they
// came back (7, then 5 and 6, then 9).
TEST_P(BufferedFileTest, WriteBackMergesRunsOfConsecutiveBlocks) {
  const TRunCase Cases[] = {{"exclusive", true, 2}, {"shared", false, 3}};
  for (const TRunCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeFile(10);
    auto File = Open(C.Exclusive, 8);
    for (Integer N : {7, 5, 6, 9}) Change(*File, N, static_cast<Byte>(0xB0 + N));
    EXPECT_EQ(File->WriteBufferCount(), 4);
    Owner.FWrittenTo = false;
    TSyscallCounter Counter;
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->Writes(), C.Writes);
    if (!InMemory()) {
      EXPECT_EQ(Counter.Writes(), C.Writes);  // one system call a run
    }
    EXPECT_TRUE(Owner.FWrittenTo);
    EXPECT_EQ(File->WriteBufferCount(), 0);
    for (Integer N = 4; N <= 10; ++N) {
      const bool Changed = N >= 5 && N <= 9 && N != 8;
      EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(Changed ? 0xB0 + N : N))) << N;
    }
    EXPECT_FALSE(File->FlushBuffers());  // nothing left
  }
}

// Memory files make no system calls at all, and a failure is injected
// through the disk's system calls: these run on a disk file only.
class BufferedDiskFileTest : public BufferedFileTest {};

TEST_P(BufferedDiskFileTest, ACacheHitMakesNoSystemCall) {
  MakeFile(4);
  auto File = Open(false);
  Touch(*File, &Cursor, 2);
  TSyscallCounter Counter;
  for (int Round = 0; Round < 3; ++Round) {
    Touch(*File, &Cursor, 2);
    Change(*File, 2, 0xC2);
  }
  EXPECT_EQ(Counter.Calls(), 0);
  Touch(*File, &Cursor, 3);  // a miss reads
  EXPECT_GT(Counter.Calls(), 0);
}

TEST_P(BufferedDiskFileTest, AFailingWriteKeepsTheUnwrittenBlocksChanged) {
  MakeFile(6);
  auto File = Open(true, 8);
  for (Integer N : {1, 2, 4, 5}) Change(*File, N, static_cast<Byte>(0xD0 + N));
  TSyscallCounter Counter;
  Counter.FailWritesFrom(2);  // the run 1-2 is written, the run 4-5 fails
  const testing::TRaised R = Raised([&] { File->FlushBuffers(); });
  EXPECT_EQ(R.Code, DIRIDI_WRITEERR);
  EXPECT_EQ(R.TableName, "Customer");
  EXPECT_EQ(File->Writes(), 1);
  EXPECT_EQ(OnDisk(*File, 2), BlockBytes(2, 0xD2));
  EXPECT_EQ(OnDisk(*File, 4), BlockBytes(4, 4));
  EXPECT_EQ(File->WriteBufferCount(), 2);

  // The changed blocks are neither lost nor recycled while the disk fails.
  for (Integer N : {4, 5}) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
    EXPECT_TRUE(B->IsDirty());
    EXPECT_TRUE(Holds(B, static_cast<Byte>(0xD0 + N)));
    File->PutBuffer(B);
  }
  Counter.FailWritesFrom(0);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(OnDisk(*File, 4), BlockBytes(4, 0xD4));
  EXPECT_EQ(OnDisk(*File, 5), BlockBytes(5, 0xD5));
}

// A miss whose read covers a cached, changed block and whose recycling
// writes that block while the read's bytes are being handed out: the block
// keeps what was written, not the older bytes the read brought.
TEST_P(BufferedFileTest, AFlushDuringAReadDoesNotBringBackOldBytes) {
  MakeFile(10);
  auto File = Open(true, 3);
  Change(*File, 9, 0xE9);
  Change(*File, 8, 0xE8);
  Change(*File, 4, 0xE4);
  Cursor.FReadAhead = 3;
  Touch(*File, &Cursor, 3, true, DIRIDI_DIRECTION_FORWARD);  // reads 3, 4, 5
  EXPECT_EQ(File->Writes(), 2);                               // 4, then 8-9
  EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{3, 5, 4}));
  TDIRIDIBuffer* B = nullptr;
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 4, false, 0, B));
  EXPECT_TRUE(Holds(B, 0xE4));
  EXPECT_FALSE(B->ReadFlag());
  File->PutBuffer(B);
  EXPECT_EQ(OnDisk(*File, 4), BlockBytes(4, 0xE4));
}

struct TShortReadCase {
  const char* Name;
  bool Exclusive;
  bool InTransaction;
  bool WrittenTo;
  bool Accepted;
};

// A read that reaches past the end of the disk file: blocks appended in
// the cache but not yet written.
TEST_P(BufferedFileTest, AShortReadIsAcceptedOnlyForUnwrittenAppends) {
  const TShortReadCase Cases[] = {
      {"shared", false, false, true, false},
      {"exclusive, written", true, false, true, true},
      {"exclusive, not written", true, false, false, false},
      {"shared in transaction, written", false, true, true, true},
  };
  for (const TShortReadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeFile(2);
    Owner.FInTransaction = C.InTransaction;
    auto File = Open(C.Exclusive, 8);
    Change(*File, 3, 0xF3);  // appended, only in the cache
    File->FreeBuffers();     // as if it had been dropped
    Owner.FWrittenTo = C.WrittenTo;
    TDIRIDIBuffer* B = nullptr;
    const testing::TRaised R = Raised([&] { File->GetBuffer(nullptr, 0, 3, false, 0, B); });
    EXPECT_EQ(R.Code, C.Accepted ? 0 : DIRIDI_READERR);
    if (C.Accepted) {
      EXPECT_TRUE(Holds(B, 0));
      File->PutBuffer(B);
    }
  }
}

// A block still cached past the end (a header read back without dropping
// the cache) becomes the appended block: empty, and off the write list, so
// that its old bytes are never written.
TEST_P(BufferedFileTest, AStaleBlockPastTheEndIsAppendedEmpty) {
  MakeFile(2);
  auto File = Open(true);
  Change(*File, 3, 0x99);
  File->FUsed = 2;
  TDIRIDIBuffer* B = nullptr;
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 3, false, 0, B));
  EXPECT_TRUE(Holds(B, 0));
  EXPECT_FALSE(B->IsDirty());
  EXPECT_EQ(File->WriteBufferCount(), 0);
  EXPECT_EQ(File->BufferCount(), 1);  // the same buffer, no second one
  File->PutBuffer(B);
  EXPECT_FALSE(File->FlushBuffers());
}

TEST_P(BufferedFileTest, ClosingWithoutAFlushLosesTheChanges) {
  MakeFile(3);
  auto File = Open(true);
  Change(*File, 2, 0x77);
  File->CloseFile();
  EXPECT_EQ(File->BufferCount(), 0);
  File->OpenFile();
  EXPECT_EQ(OnDisk(*File, 2), BlockBytes(2, 2));
}

TEST_P(BufferedFileTest, AdjustBuffersShrinksToTheNewCapacity) {
  MakeFile(6);
  auto File = Open(false, 4);
  for (Integer N : {1, 2, 3, 4}) Touch(*File, nullptr, N);
  TDIRIDIBuffer* Held = nullptr;
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 1, false, 0, Held));  // least recent but held... now most recent
  File->FMaxBuffers = 2;
  File->AdjustBuffers();
  EXPECT_EQ(File->RecentNumbers(), (std::vector<Integer>{1, 4}));
  EXPECT_EQ(File->BufferCapacity(), 2);
  File->PutBuffer(Held);

  // A shared file cannot free changed buffers: the capacity stays above.
  Change(*File, 4, 0x44);
  Change(*File, 1, 0x41);
  File->FMaxBuffers = 1;
  File->AdjustBuffers();
  EXPECT_EQ(File->BufferCount(), 2);
  EXPECT_EQ(File->BufferCapacity(), 2);
}

TEST_P(BufferedFileTest, ClearHeaderCutsTheFileAndDropsTheCache) {
  MakeFile(4);
  auto File = Open(true);
  Change(*File, 3, 0x33);
  Owner.FWrittenTo = false;
  File->ClearHeader();
  EXPECT_EQ(File->BufferCount(), 0);
  EXPECT_EQ(File->GetSize(), kHeaderSize);
  EXPECT_TRUE(Owner.FWrittenTo);
  EXPECT_FALSE(File->FlushBuffers());  // the old block 3 never comes back
  EXPECT_EQ(File->GetSize(), kHeaderSize);
}

// A file emptied and filled again at once (a canned result at every
// execution) re-uses the buffers it kept: each block appended after the cut
// is zero, not the old block's bytes, whether few blocks were cached or more
// than are kept, changed or clean, and the file is written as it was filled.
TEST_P(BufferedFileTest, AFileFilledAgainAfterTheCutStartsFromZeroBlocks) {
  for (const Integer Blocks : {3, 40}) {
    SCOPED_TRACE(Blocks);
    MakeFile(Blocks);
    auto File = Open(true, 64);
    for (Integer Round = 0; Round < 3; ++Round) {
      for (Integer N = 1; N <= Blocks; ++N) {
        if (N % 2 == 0) {
          Change(*File, N, static_cast<Byte>(0x80 + N));
        } else {
          Touch(*File, nullptr, N);
        }
      }
      File->ClearHeader();
      EXPECT_EQ(File->BufferCount(), 0);
      for (Integer N = 1; N <= Blocks; ++N) {
        TDIRIDIBuffer* B = nullptr;
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
        EXPECT_EQ(B->Number(), N);
        EXPECT_TRUE(Holds(B, 0)) << "block " << N;
        EXPECT_EQ(B->UseCount(), 1);
        File->NoteBlockChange(B);
        B->CopyBuffer(BlockBytes(N, static_cast<Byte>(Round * 50 + N)).data());
        File->PutBuffer(B);
      }
      EXPECT_EQ(File->GetIOBlocksUsed(), Blocks);
      EXPECT_TRUE(File->FlushBuffers());
      for (Integer N = 1; N <= Blocks; ++N) {
        EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(Round * 50 + N))) << "block " << N;
      }
    }
    // Dropped for good, the kept buffers go too.
    File->FreeBuffers();
    EXPECT_EQ(File->BufferCount(), 0);
    const auto View = CacheView(*File, Blocks);
    for (Integer N = 1; N <= Blocks; ++N) {
      EXPECT_EQ(View[N - 1], std::make_pair(BlockBytes(N, static_cast<Byte>(100 + N)), false)) << "block " << N;
    }
  }
}

// The buffers an exclusive file keeps over the cut stay cached beyond its
// end, few or many: a link past the next block is still refused as corrupt
// there, not answered with the old bytes, until the refill has grown over
// them; a shared file keeps none cached.
TEST_P(BufferedFileTest, BlocksKeptBeyondTheCutAreNoLinksTarget) {
  for (const Integer Blocks : {3, 40}) {
    for (const bool Exclusive : {true, false}) {
      SCOPED_TRACE(std::to_string(Blocks) + (Exclusive ? " exclusive" : " shared"));
      MakeFile(Blocks);
      auto File = Open(Exclusive, 64);
      for (Integer N = 1; N <= Blocks; ++N) Change(*File, N, static_cast<Byte>(0x60 + N));
      File->ClearHeader();
      EXPECT_EQ(File->BufferCount(), 0);
      TDIRIDIBuffer* B = nullptr;
      for (Integer Bad : {2, 3, Blocks}) {
        EXPECT_EQ(Raised([&] { File->GetBuffer(nullptr, 0, Bad, false, 0, B); }).Code, DIRIDI_FILECORRUPT) << Bad;
      }
      ASSERT_TRUE(File->GetBuffer(nullptr, 0, 1, false, 0, B));
      EXPECT_TRUE(Holds(B, 0));
      File->PutBuffer(B);
      EXPECT_EQ(File->BufferCount(), 1);
      EXPECT_EQ(Raised([&] { File->GetBuffer(nullptr, 0, 3, false, 0, B); }).Code, DIRIDI_FILECORRUPT);
      for (Integer N = 2; N <= 3; ++N) {
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
        EXPECT_TRUE(Holds(B, 0)) << N;
        File->PutBuffer(B);
      }
      // Grown over them: each is a block of the file again, found as a hit.
      EXPECT_EQ(File->BufferCount(), 3);
      const Integer Hits = File->CacheHits();
      ASSERT_TRUE(File->GetBuffer(nullptr, 0, 2, false, 0, B));
      EXPECT_TRUE(Holds(B, 0));
      File->PutBuffer(B);
      EXPECT_EQ(File->CacheHits(), Hits + 1);
      // The rest of the old blocks stay out of reach.
      if (Blocks > 4) {
        EXPECT_EQ(Raised([&] { File->GetBuffer(nullptr, 0, Blocks, false, 0, B); }).Code, DIRIDI_FILECORRUPT);
      }
    }
  }
}

// A large cache kept over the cut still keeps to its capacity: a refill
// beyond the old blocks recycles them first (they are clean and unheld)
// and every block reads back as written.
TEST_P(BufferedFileTest, ManyBuffersKeptOverTheCutAreRecycledWithinTheCapacity) {
  constexpr Integer Old = 40;
  constexpr Integer New = 100;
  MakeFile(Old);
  auto File = Open(true, Old);
  for (Integer N = 1; N <= Old; ++N) Change(*File, N, static_cast<Byte>(0x20 + N));
  EXPECT_TRUE(File->FlushBuffers());
  File->ClearHeader();
  for (Integer N = 1; N <= New; ++N) Change(*File, N, static_cast<Byte>(N));
  EXPECT_LE(File->BufferCount(), Old);
  EXPECT_EQ(File->GetIOBlocksUsed(), New);
  EXPECT_TRUE(File->FlushBuffers());
  for (Integer N = 1; N <= New; ++N) EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(N))) << N;
}

// The change images a file emptied at once keeps serve the next changes:
// an undo after the refill shows the refilled bytes, never an older
// image's.
TEST_P(BufferedFileTest, ChangeImagesKeptOverTheCutHoldTheNewBytes) {
  MakeFile(3);
  auto File = Open(true, 64);
  for (Integer Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    File->BeginChange();
    for (Integer N = 1; N <= 3; ++N) Change(*File, N, static_cast<Byte>(0x40 + Round * 8 + N));
    File->EndChange();
    File->ClearHeader();
    for (Integer N = 1; N <= 3; ++N) {
      TDIRIDIBuffer* B = nullptr;
      ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
      File->NoteBlockChange(B);
      B->CopyBuffer(BlockBytes(N, static_cast<Byte>(Round * 50 + N)).data());
      File->PutBuffer(B);
    }
    File->BeginChange();
    Change(*File, 2, 0xEE);
    File->UndoChange();
    EXPECT_TRUE(File->FlushBuffers());
    for (Integer N = 1; N <= 3; ++N) {
      EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(Round * 50 + N))) << "block " << N;
    }
  }
}

// An undone change leaves the file on disk byte for byte as it was and the
// cache showing what it showed, whatever reached the disk meanwhile: writes
// of a shared file's flush, an exclusive file's recycling, appended blocks,
// and blocks changed before the change began (still waiting afterwards).
TEST_P(BufferedFileTest, AnUndoneChangeLeavesDiskAndCacheAsTheyWere) {
  struct TUndoCase {
    const char* Name;
    bool Exclusive;
    Integer MaxBuffers;
    bool FlushInside;
  };
  const TUndoCase Cases[] = {
      {"shared, flushed during the change", false, 8, true},
      {"shared, not flushed", false, 8, false},
      {"exclusive, recycled during the change", true, 2, false},
      {"exclusive, flushed during the change", true, 8, true},
  };
  for (const TUndoCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeFile(5);
    auto File = Open(C.Exclusive, C.MaxBuffers);
    // Block 2 waits with a change made before the change began.
    if (C.Exclusive) Change(*File, 2, 0xB2);
    const std::vector<Byte> DiskBefore = WholeFile(*File);
    File->BeginChange();
    Change(*File, 1, 0xC1);
    Change(*File, 3, 0xC3);
    if (C.Exclusive) Change(*File, 2, 0xC2);
    Change(*File, 6, 0xC6);  // appended
    Touch(*File, nullptr, 4);
    if (C.FlushInside) {
      File->FlushBuffers();
      File->WriteHeader(true);
    }
    File->UndoChange();
    EXPECT_FALSE(File->InChange());
    EXPECT_EQ(WholeFile(*File), DiskBefore);
    EXPECT_EQ(File->IOBlocksUsed(), 5);
    const auto View = CacheView(*File, 5);
    for (Integer N = 1; N <= 5; ++N) {
      const bool Waiting = C.Exclusive && N == 2;
      EXPECT_EQ(View[static_cast<std::size_t>(N - 1)].first, BlockBytes(N, Waiting ? 0xB2 : static_cast<Byte>(N)))
          << N;
      EXPECT_EQ(View[static_cast<std::size_t>(N - 1)].second, Waiting) << N;
    }
    // Only the change made before is written by the next flush.
    File->FlushBuffers();
    EXPECT_EQ(OnDisk(*File, 1), BlockBytes(1, 1));
    EXPECT_EQ(OnDisk(*File, 2), BlockBytes(2, C.Exclusive ? 0xB2 : 2));
    File.reset();
  }
}

// The cache's buffers and its change images come from the file's pool
// with their bytes in their slots; once the cache is warm, misses,
// recycling and changes take no new memory.
TEST_P(BufferedFileTest, AWarmCacheTakesItsBuffersFromItsPoolAndNoNewMemory) {
  MakeFile(40);
  auto File = Open(true, 6);
  auto Round = [&](Byte Fill) {
    for (Integer N = 1; N <= 40; ++N) Touch(*File, &Cursor, N, N % 3 == 0, DIRIDI_DIRECTION_FORWARD);
    Change(*File, 5, Fill);  // waiting when the change begins: an image
    File->BeginChange();
    for (Integer N = 1; N <= 5; ++N) Change(*File, N, static_cast<Byte>(Fill + 1));
    File->FlushBuffers();
    for (Integer N = 1; N <= 5; ++N) Change(*File, N, static_cast<Byte>(Fill + 1));
    File->UndoChange();
  };
  Round(0x70);
  ASSERT_NE(File->BufferPool(), nullptr);
  const std::size_t Slabs = File->BufferPool()->SlabBytes();
  for (Byte Fill = 0x80; Fill < 0x90; Fill += 2) Round(Fill);
  EXPECT_EQ(File->BufferPool()->SlabBytes(), Slabs);
  for (Integer N = 1; N <= 40; ++N) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
    EXPECT_TRUE(B->BytesInline()) << N;
    // Every change was undone; block 5 holds what it held before the last.
    EXPECT_TRUE(Holds(B, N == 5 ? 0x8E : static_cast<Byte>(N))) << N;
    File->PutBuffer(B);
  }
  // Closing gives every slot back, and the pool goes with the cache.
  File->FlushBuffers();
  File->CloseFile();
  EXPECT_EQ(File->BufferPool(), nullptr);
}

TEST_P(BufferedFileTest, AnEndedChangeKeepsItsBlocks) {
  MakeFile(3);
  auto File = Open(false);
  File->BeginChange();
  Change(*File, 1, 0xE1);
  File->EndChange();
  File->UndoChange();  // nothing to undo any more
  File->FlushBuffers();
  EXPECT_EQ(OnDisk(*File, 1), BlockBytes(1, 0xE1));
}

TEST_P(BufferedFileTest, ChangesNest) {
  MakeFile(3);
  auto File = Open(false);
  File->BeginChange();
  Change(*File, 1, 0xA1);
  File->BeginChange();
  Change(*File, 1, 0xB1);
  Change(*File, 2, 0xB2);
  File->UndoChange();  // the inner change only
  auto View = CacheView(*File, 3);
  EXPECT_EQ(View[0].first, BlockBytes(1, 0xA1));
  EXPECT_EQ(View[1].first, BlockBytes(2, 2));
  File->BeginChange();
  Change(*File, 3, 0xB3);
  File->EndChange();   // kept, and part of the outer change
  File->UndoChange();  // the outer change
  EXPECT_FALSE(File->InChange());
  View = CacheView(*File, 3);
  for (Integer N = 1; N <= 3; ++N) EXPECT_EQ(View[static_cast<std::size_t>(N - 1)].first, BlockBytes(N, static_cast<Byte>(N)));
}

// Each write of a flush made to fail in turn: the undo puts back what the
// writes before it changed.
TEST_P(BufferedDiskFileTest, AFlushFailingAtEachWriteIsUndoneExactly) {
  for (int Failing = 1; Failing <= 4; ++Failing) {
    SCOPED_TRACE(Failing);
    MakeFile(6);
    auto File = Open(false, 8);
    const std::vector<Byte> DiskBefore = WholeFile(*File);
    File->BeginChange();
    for (Integer N : {1, 2, 4, 7}) Change(*File, N, static_cast<Byte>(0xF0 + N));
    {
      TSyscallCounter Counter;
      Counter.FailWritesFrom(Failing);
      try {
        File->FlushBuffers();
        File->WriteHeader(true);
        ADD_FAILURE() << "no write failed";
      } catch (const EDIRIDIException&) {
      }
      Counter.FailWritesFrom(0);
      File->UndoChange();
    }
    EXPECT_EQ(WholeFile(*File), DiskBefore);
    File.reset();
  }
}

// An in-memory file writes its waiting blocks in one batch; a batch the
// memory file refuses (here: past its largest size) leaves every block of
// it changed and waiting, the file as it was, and an open change still
// able to put the disk back.
class BufferedMemoryFileTest : public BufferedFileTest {
 protected:
  struct TNoRoom {
    TDIRIDIMemoryFile* Memory = nullptr;
    std::vector<Byte> DiskBefore;  // the file before the change
    LargeInt Largest = 0;          // the memory file's own limit, to put back
  };

  // A change of blocks 2, 5 and 7 (7 appended, each filled with 0xE0 + its
  // number) on a memory file that was then left no room for block 7.
  TNoRoom ChangeWithNoRoomForTheLast(TBlockFile& File) {
    TNoRoom Room;
    Room.Memory = dynamic_cast<TDIRIDIMemoryFile*>(File.BaseFile());
    if (Room.Memory == nullptr) return Room;
    Room.DiskBefore = WholeFile(File);
    File.BeginChange();
    for (Integer N : {2, 5, 7}) Change(File, N, static_cast<Byte>(0xE0 + N));
    Room.Largest = Room.Memory->MaximumSize();
    Room.Memory->SetMaximumSize(File.GetSize());
    return Room;
  }

  // Each block of Numbers is still changed in the cache, holding Base + its
  // number (a refused write-back gave it back).
  static void ExpectChangedAndWaiting(TDIRIDIBufferedFile& File, std::initializer_list<Integer> Numbers, Byte Base) {
    for (Integer N : Numbers) {
      TDIRIDIBuffer* B = nullptr;
      ASSERT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
      EXPECT_TRUE(B->IsDirty()) << N;
      EXPECT_TRUE(Holds(B, static_cast<Byte>(Base + N))) << N;
      File.PutBuffer(B);
    }
  }
};

TEST_P(BufferedMemoryFileTest, ARefusedBatchKeepsItsBlocksChanged) {
  MakeFile(6);
  auto File = Open(false, 16);
  const TNoRoom Room = ChangeWithNoRoomForTheLast(*File);
  ASSERT_NE(Room.Memory, nullptr);
  const testing::TRaised R = Raised([&] { File->FlushBuffers(); });
  EXPECT_EQ(R.Code, DIRIDI_WRITEERR);
  EXPECT_EQ(File->WriteBufferCount(), 3);
  ExpectChangedAndWaiting(*File, {2, 5, 7}, 0xE0);
  // The blocks before the refused one reached the file; the undo puts
  // them back.
  File->UndoChange();
  EXPECT_EQ(WholeFile(*File), Room.DiskBefore);
  Room.Memory->SetMaximumSize(Room.Largest);

  // With room again every change reaches the file in one flush.
  for (Integer N : {2, 5, 7}) Change(*File, N, static_cast<Byte>(0xF0 + N));
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(File->WriteBufferCount(), 0);
  for (Integer N : {2, 5, 7}) EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(0xF0 + N))) << N;
  EXPECT_EQ(OnDisk(*File, 3), BlockBytes(3, 3));
}

// The header joins the last batch of the write-back (one hold of the
// memory file, the blocks first): refused, neither reaches the file, the
// blocks stay changed and waiting and the header is written again with
// them later; an undo puts back what the file held, the header included.
TEST_P(BufferedMemoryFileTest, AHeaderJoinsTheBatchBeforeItAndFailsWithIt) {
  MakeFile(6);
  auto File = Open(false, 16);
  // Under the write lock the header's old bytes are known, and the change
  // takes them over.
  File->KeepDiskState(true, true);
  File->ReadHeader();
  const TNoRoom Room = ChangeWithNoRoomForTheLast(*File);
  ASSERT_NE(Room.Memory, nullptr);
  bool HeaderWritten = true;
  const testing::TRaised R = Raised([&] { File->FlushWithHeader(true, HeaderWritten); });
  EXPECT_EQ(R.Code, DIRIDI_WRITEERR);
  EXPECT_EQ(File->WriteBufferCount(), 3);
  ExpectChangedAndWaiting(*File, {2, 5, 7}, 0xE0);
  File->UndoChange();
  EXPECT_EQ(WholeFile(*File), Room.DiskBefore);
  Room.Memory->SetMaximumSize(Room.Largest);

  // Written and undone: the header's bytes come back too.
  File->BeginChange();
  for (Integer N : {2, 5, 7}) Change(*File, N, static_cast<Byte>(0xF0 + N));
  EXPECT_TRUE(File->FlushWithHeader(false, HeaderWritten));
  EXPECT_TRUE(HeaderWritten);
  EXPECT_EQ(File->WriteBufferCount(), 0);
  std::vector<Byte> Disk = WholeFile(*File);
  EXPECT_EQ(GetInt32LE(Disk.data()), File->FStamp);
  EXPECT_EQ(GetInt32LE(Disk.data() + 4), 7);
  for (Integer N : {2, 5, 7}) EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(0xF0 + N))) << N;
  File->UndoChange();
  EXPECT_EQ(WholeFile(*File), Room.DiskBefore);

  // Twice in a row, the header packed in its room and elsewhere in turn:
  // each write finds the bytes the last one left.
  for (int Round = 0; Round < 2; ++Round) {
    File->BeginChange();
    Change(*File, 3, static_cast<Byte>(0xC0 + Round));
    EXPECT_TRUE(File->FlushWithHeader(false, HeaderWritten));
    File->EndChange();
    Disk = WholeFile(*File);
    EXPECT_EQ(GetInt32LE(Disk.data()), File->FStamp) << Round;
    EXPECT_EQ(OnDisk(*File, 3), BlockBytes(3, static_cast<Byte>(0xC0 + Round))) << Round;
  }
  File->KeepDiskState(false, false);
}

// Between two holds of the write lock an in-memory file puts its kept
// start bytes aside: the next hold that keeps start bytes takes them up
// again while nothing wrote the file meanwhile; a hold without them, or a
// write by anyone in between, drops them.
TEST_P(BufferedMemoryFileTest, StartBytesPutAsideComeBackOnlyWhileTheFileIsUnwritten) {
  MakeFile(3);
  auto File = Open(false);
  Byte Start[kHeaderSize] = {};
  const auto Known = [&] { return File->KnownStartBytes(0, Start, kHeaderSize); };
  File->KeepDiskState(true, true);
  File->ReadHeader();
  ASSERT_TRUE(Known());
  EXPECT_EQ(GetInt32LE(Start), 7);
  EXPECT_EQ(GetInt32LE(Start + 4), 3);

  File->KeepDiskState(false, false);
  EXPECT_FALSE(Known());
  File->KeepDiskState(true, true);
  EXPECT_TRUE(Known()) << "taken up again";

  File->KeepDiskState(false, false);
  File->KeepDiskState(true, false);
  EXPECT_FALSE(Known());
  File->KeepDiskState(false, false);
  File->KeepDiskState(true, true);
  EXPECT_FALSE(Known()) << "dropped by the hold without them";

  File->ReadHeader();
  ASSERT_TRUE(Known());
  File->KeepDiskState(false, false);
  {
    TDIRIDIEngineFile Writer;
    Writer.SetInMemory(true);
    Writer.SetFileName(Name());
    Writer.OpenFile();
    Byte Header[kHeaderSize];
    PutInt32LE(Header, 8);
    PutInt32LE(Header + 4, 3);
    Writer.Write(Header, kHeaderSize);
    Writer.CloseFile();
  }
  File->KeepDiskState(true, true);
  EXPECT_FALSE(Known()) << "written meanwhile";
  File->ReadHeader();
  ASSERT_TRUE(Known());
  EXPECT_EQ(GetInt32LE(Start), 8);
  File->KeepDiskState(false, false);
}

// A shared in-memory file's commit whose cache holds only a block or two
// waiting writes them the short way: its pending blocks are written too.
TEST_P(BufferedMemoryFileTest, ASharedCommitWithFewCachedBlocksWritesThePendingOnes) {
  MakeFile(3);
  Owner.FInTransaction = true;
  auto File = Open(false, 2);
  for (Integer N = 4; N <= 20; ++N) Change(*File, N, static_cast<Byte>(0xD0 + N));
  ASSERT_GT(File->PendingBlockCount(), 0);
  ASSERT_LE(File->WriteBufferCount() - File->PendingBlockCount(), 2);
  Owner.FInTransaction = false;
  bool HeaderWritten = false;
  EXPECT_TRUE(File->FlushWithHeader(true, HeaderWritten));
  EXPECT_TRUE(HeaderWritten);
  EXPECT_EQ(File->WriteBufferCount(), 0);
  File->FreeBuffers();
  EXPECT_EQ(File->GetSize(), kHeaderSize + 20 * LargeInt{kBlockSize});
  for (Integer N = 1; N <= 20; ++N) {
    EXPECT_EQ(OnDisk(*File, N), BlockBytes(N, static_cast<Byte>(N <= 3 ? N : 0xD0 + N))) << N;
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, BufferedMemoryFileTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Disk, BufferedDiskFileTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, BufferedFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace diridi
