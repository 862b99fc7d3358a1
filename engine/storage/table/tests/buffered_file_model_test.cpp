// The block cache against a reference model: random sequences of reads
// (with and without read-ahead), changes, appends, flushes and capacity
// changes on exclusive and shared files, in and out of transactions, with
// BufferAll; and longer ones over larger caches in which some blocks stay
// held across steps, so that recycling must pass them over. The model is the cache as plainly as it can be written (a
// sorted list, a recently-used list, a write list); after every step the
// two must agree on the recency order, every counter, the capacity, the
// waiting writes and, at the end, every byte on disk and in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/tests/block_file_fake.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi {
namespace {

using testing::kBlockSize;
using testing::TBlockFile;
using testing::TFakeCursor;
using testing::TFakeTableOwner;
using testing::TFileScratchDir;

using TBytes = std::vector<Byte>;

// Plays a block cache on plain lists and compares it with a real TBlockFile given the same steps.
// Get finds a block or reads it from Disk, making room through Allocate, which may recycle a
// block, flush or let the cache grow. The caller changes the block's bytes and sets Dirty, then
// Put queues it and Flush copies it to Disk. Recent holds both the cached contents and the recency
// order, so the choice of victim depends on the order of calls. The test must therefore make the
// same calls on both sides, in the same order.
class TCacheModel {
 public:
  struct TBlock {
    Integer Number = 0;
    TBytes Bytes;
    bool Dirty = false;
    bool WriteFlag = false;
    bool ReadFlag = false;
    // A count rather than a mark: the test may hold the same clean block twice and release it once
    // at a time.
    Integer Held = 0;
  };

  bool Exclusive = false;
  bool BufferAll = false;
  bool InTransaction = false;
  Integer Capacity = 4;
  Integer KeepForReadAhead = 1;
  // Not handed to the file, so it must equal the real cache's own growth step; the capacities are
  // compared after a step.
  Integer Expand = 4;
  Integer Used = 0;
  std::vector<TBytes> Disk;  // block N at N - 1; the disk file's blocks
  std::list<TBlock> Recent;  // most recent first
  // Block numbers in the order they were first put back changed. A shared file is flushed in this
  // order, an exclusive one in block order.
  std::vector<Integer> WriteList;
  Integer Hits = 0, Misses = 0, Reads = 0, Writes = 0;
  // Counts bytes, where Reads counts read calls: one call that covers four blocks adds 1 to Reads.
  LargeInt TotalReads = 0;
  // The byte range being read, set only while Get places its blocks. Flush looks at it to see
  // whether it writes into that range.
  LargeInt ReadPos = 0, ReadSize = 0;

  std::vector<Integer> Sorted() const {
    std::vector<Integer> Numbers;
    for (const TBlock& B : Recent) Numbers.push_back(B.Number);
    std::sort(Numbers.begin(), Numbers.end());
    return Numbers;
  }
  std::list<TBlock>::iterator Find(Integer N) {
    return std::find_if(Recent.begin(), Recent.end(), [N](const TBlock& B) { return B.Number == N; });
  }
  std::vector<Integer> RecentNumbers() const {
    std::vector<Integer> Numbers;
    for (const TBlock& B : Recent) Numbers.push_back(B.Number);
    return Numbers;
  }
  // Splicing moves the node without copying it, so iterators the test or Get still holds stay
  // valid.
  void ToFront(std::list<TBlock>::iterator It) { Recent.splice(Recent.begin(), Recent, It); }

  // Writes the waiting blocks and returns whether there were any, which tells Allocate and Adjust
  // if a second search for a victim is worthwhile. Blocks stay cached; only their marks are
  // cleared.
  bool Flush() {
    std::vector<Integer> List;
    if (Exclusive) {
      List = Sorted();
      std::erase_if(List, [this](Integer N) { return !Find(N)->WriteFlag; });
    } else {
      List = WriteList;
    }
    WriteList.clear();
    // Neighbours in ascending order go out as one write: 3, 4, 7, 8, 9 counts two writes. A shared
    // list holding 4, 3 also counts two, since it is not sorted first.
    for (std::size_t Start = 0; Start < List.size();) {
      std::size_t Count = 1;
      while (Start + Count < List.size() && List[Start + Count] == List[Start + Count - 1] + 1) ++Count;
      for (std::size_t I = Start; I < Start + Count; ++I) {
        // Find cannot miss here: a block with WriteFlag is also Dirty, and FindFree passes dirty
        // blocks over, so it is still cached.
        auto It = Find(List[I]);
        const auto Index = static_cast<std::size_t>(It->Number - 1);
        // An appended block has no place on disk until its first flush.
        if (Disk.size() <= Index) Disk.resize(Index + 1, TBytes(kBlockSize, 0));
        Disk[Index] = It->Bytes;
        It->Dirty = false;
        It->WriteFlag = false;
        const LargeInt Pos = testing::kHeaderSize + LargeInt{It->Number - 1} * kBlockSize;
        // Get copied this range from disk before the flush, so its copy of the block is now old.
        // With Dirty cleared, ReadFlag is what still tells Get to keep the cached bytes.
        if (ReadSize > 0 && Pos >= ReadPos && Pos < ReadPos + ReadSize) It->ReadFlag = true;
      }
      ++Writes;
      Start += Count;
    }
    return !List.empty();
  }

  // Searches from the least recently used end for a block that is neither changed nor held, and
  // returns Recent.end() if there is none.
  std::list<TBlock>::iterator FindFree() {
    for (auto It = Recent.end(); It != Recent.begin();) {
      --It;
      if (!It->Dirty && It->Held == 0) return It;
    }
    return Recent.end();
  }

  // Returns a zeroed block N at the front, recycling a victim when the cache is full and growing
  // it when none may be taken. N must not be cached yet, or it would be listed twice.
  std::list<TBlock>::iterator Allocate(Integer N) {
    if (static_cast<Integer>(Recent.size()) >= Capacity) {
      auto Victim = Recent.end();
      if (Exclusive) {
        if (!BufferAll) {
          Victim = FindFree();
          // Inside a transaction changed blocks may not be written just to make room, so the cache
          // grows instead.
          if (Victim == Recent.end() && !InTransaction && Flush()) Victim = FindFree();
        }
      } else if (static_cast<Integer>(WriteList.size()) + KeepForReadAhead < static_cast<Integer>(Recent.size())) {
        // A shared file never flushes to make room. With 4 cached blocks, 2 waiting and
        // KeepForReadAhead 1, 3 < 4 lets one be recycled; with KeepForReadAhead 2 the test fails
        // and Capacity goes from 4 to 8.
        Victim = FindFree();
      }
      if (Victim != Recent.end()) {
        ToFront(Victim);
        *Victim = TBlock{N, TBytes(kBlockSize, 0)};
        return Victim;
      }
      Capacity += Expand;
    }
    Recent.push_front(TBlock{N, TBytes(kBlockSize, 0)});
    return Recent.begin();
  }

  // Gets block N as GetBuffer does; the block, at the front.
  std::list<TBlock>::iterator Get(Integer N, Integer Ahead, Byte Direction) {
    // One past the end is an append: nothing is read, yet it counts as a hit. Callers keep N
    // within 1 and Used + 1.
    if (N == Used + 1) {
      ++Hits;
      ++Used;
      return Allocate(N);
    }
    auto It = Find(N);
    if (It != Recent.end()) {
      ++Hits;
      ToFront(It);
      return It;
    }
    Integer Count = 1;
    if (Direction != DIRIDI_DIRECTION_NONE) {
      Count = Ahead;
      const std::vector<Integer> S = Sorted();
      const auto Index = static_cast<std::size_t>(std::lower_bound(S.begin(), S.end(), N) - S.begin());
      // Only with cached blocks on both sides does a neighbour bound the window. With 3 and 9
      // cached, a miss on 5 reads at most 5 to 8 forward or 4 to 5 backward. With only 9 cached,
      // the forward limit is the end of the file, so the window may cover 9 itself.
      const bool Between = Index > 0 && Index < S.size();
      if (Direction == DIRIDI_DIRECTION_BACKWARD) {
        Count = std::min(Count, Between ? N - S[Index - 1] : N);
      } else {
        Count = std::min(Count, Between ? S[Index] - N : Used + 1 - N);
      }
      // A window wider than the cache would push out its own blocks while they are being placed.
      Count = std::max(1, std::min(Count, Capacity));
    }
    ++Misses;
    ++Reads;
    const Integer First = Direction == DIRIDI_DIRECTION_BACKWARD ? N - Count + 1 : N;
    ReadPos = testing::kHeaderSize + LargeInt{First - 1} * kBlockSize;
    ReadSize = LargeInt{Count} * kBlockSize;
    const LargeInt OnDisk = LargeInt{static_cast<Integer>(Disk.size())} * kBlockSize;
    // Counts only bytes the disk has: a window of blocks 9 to 12 on a disk of 10 blocks adds two
    // blocks. The lower limit of 0 covers a window wholly past the end, where the difference is
    // negative.
    TotalReads += std::max<LargeInt>(0, std::min(ReadSize, OnDisk - (ReadPos - testing::kHeaderSize)));
    std::vector<TBytes> Slices;
    for (Integer B = First; B < First + Count; ++B) {
      // Copied before any Allocate, as a real read would be, because Allocate may flush and change
      // Disk.
      Slices.push_back(static_cast<std::size_t>(B - 1) < Disk.size() ? Disk[static_cast<std::size_t>(B - 1)]
                                                                      : TBytes(kBlockSize, 0));
    }
    auto Result = Recent.end();
    for (Integer Step = 0; Step < Count; ++Step) {
      // The wanted block comes last, so it ends up at the front and in Result. Forward from 5 with
      // three blocks places 7, 6, 5; backward from 5 with two places 4, 5.
      const Integer B = Direction == DIRIDI_DIRECTION_BACKWARD ? First + Step : First + Count - 1 - Step;
      auto Target = Find(B);
      if (Target == Recent.end()) Target = Allocate(B);
      // The cached bytes win over the disk's when they are changed, were written during this very
      // read, or are in use by a holder.
      if (Target->Dirty || Target->ReadFlag || Target->Held > 0) {
        Target->ReadFlag = false;
      } else {
        Target->Bytes = Slices[static_cast<std::size_t>(B - First)];
      }
      Result = Target;
    }
    // Closes the range, so that a later flush does not set ReadFlag for a read that is over.
    ReadPos = 0;
    ReadSize = 0;
    return Result;
  }

  // WriteFlag keeps a block from being listed twice when it is changed again before a flush.
  void Put(std::list<TBlock>::iterator It) {
    if (It->Dirty && !It->WriteFlag) {
      It->WriteFlag = true;
      WriteList.push_back(It->Number);
    }
  }

  // Drops blocks from the least recently used end until Wanted remain or no more may go. Shrinking
  // a shared cache of 10 with 3 changed blocks to 2 leaves those 3, and Capacity becomes 3.
  void Adjust(Integer Wanted) {
    while (static_cast<Integer>(Recent.size()) > Wanted) {
      auto Victim = FindFree();
      if (Victim == Recent.end() && Exclusive && !InTransaction && Flush()) Victim = FindFree();
      if (Victim == Recent.end()) break;
      Recent.erase(Victim);
    }
    Capacity = std::max(static_cast<Integer>(Recent.size()), Wanted);
  }
};

struct TModelCase {
  const char* Name;
  bool Exclusive;
  bool BufferAll;
  bool InTransaction;
  // Blocks held across steps (at most two, clean ones), the largest cache
  // and the steps of a round.
  bool Holds = false;
  unsigned MaxCapacity = 8;
  int Steps = 300;
  // A table whose records lie in key order, read by key: runs of a few
  // neighbouring blocks from random places of a file several times the
  // cache, each with read-ahead, so that a miss often finds a cached
  // block within its window and the lowest and highest cached blocks
  // change all the time.
  bool KeyOrdered = false;
};

class BufferedFileModelTest : public ::testing::TestWithParam<TModelCase> {
 protected:
  TDIRIDIScopedEngineManager Manager;
  TFileScratchDir Dir;
  TFakeTableOwner Owner;
  TFakeCursor Cursor;
};

TEST_P(BufferedFileModelTest, RandomSequencesAgreeWithTheModel) {
  const TModelCase& C = GetParam();
  // Fixed seeds make a failure repeatable. Cases that agree in these three flags start from the
  // same seed and part ways through their other settings.
  std::mt19937 Random(20240521u + static_cast<unsigned>(C.Exclusive) * 7 + static_cast<unsigned>(C.BufferAll) * 3 +
                      static_cast<unsigned>(C.InTransaction));
  for (int Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE(Round);
    const AnsiString Name = Dir.EngineFile("model.dat");
    const Integer Initial = C.KeyOrdered ? 200 + static_cast<Integer>(Random() % 200)
                                         : 1 + static_cast<Integer>(Random() % 40);
    {
      TDIRIDIEngineFile Maker;
      Maker.SetFileName(Name);
      Maker.CreateFile();
      Byte Header[testing::kHeaderSize];
      PutInt32LE(Header, 1);
      // The block count must match the blocks written below; the model starts from the same number
      // and IOBlocksUsed is compared with it.
      PutInt32LE(Header + 4, Initial);
      Maker.Write(Header, testing::kHeaderSize);
      // The fill wraps at 256, so block 300 holds bytes of 44.
      for (Integer N = 1; N <= Initial; ++N) Maker.Write(TBytes(kBlockSize, static_cast<Byte>(N)).data(), kBlockSize);
      Maker.CloseFile();
    }
    Owner.FInTransaction = C.InTransaction;
    Owner.FWrittenTo = true;  // appended blocks may be read short
    TCacheModel Model;
    Model.Exclusive = C.Exclusive;
    Model.BufferAll = C.BufferAll;
    Model.InTransaction = C.InTransaction;
    Model.Capacity = 1 + static_cast<Integer>(Random() % C.MaxCapacity);
    Model.KeepForReadAhead = static_cast<Integer>(Random() % 3);
    Model.Used = Initial;
    for (Integer N = 1; N <= Initial; ++N) Model.Disk.push_back(TBytes(kBlockSize, static_cast<Byte>(N)));

    auto File = std::make_unique<TBlockFile>(&Owner);
    File->SetFileName(Name);
    File->SetExclusive(C.Exclusive);
    // Set before InitializeBuffers so that the file and the model start with the same capacity.
    File->FMaxBuffers = Model.Capacity;
    File->FKeepForReadAhead = Model.KeepForReadAhead;
    File->OpenFile();
    File->ReadHeader();
    File->InitializeBuffers();
    File->SetBufferAll(C.BufferAll);

    // Blocks held across steps, oldest first.
    std::vector<std::pair<Integer, TDIRIDIBuffer*>> Holding;
    const auto Held = [&Holding](Integer N) {
      return std::any_of(Holding.begin(), Holding.end(), [N](const auto& H) { return H.first == N; });
    };
    for (int Step = 0; Step < C.Steps; ++Step) {
      SCOPED_TRACE(Step);
      const unsigned Kind = Random() % 10;
      if (Kind < 5) {
        // A read, maybe with read-ahead; by key, a run of neighbours.
        Integer N = 1 + static_cast<Integer>(Random() % static_cast<unsigned>(Model.Used));
        // Key-ordered reads always name a direction; otherwise 0 also occurs, a read of the one
        // block.
        const auto Direction = static_cast<Byte>(C.KeyOrdered ? 1 + Random() % 2 : Random() % 3);
        Cursor.FReadAhead = 1 + static_cast<Integer>(Random() % (C.KeyOrdered ? 24 : 12));
        const Integer Run = C.KeyOrdered ? 1 + static_cast<Integer>(Random() % 4) : 1;
        // Stops the run at either end of the file. Without the upper limit, Used + 1 would be
        // taken for an append.
        for (Integer Read = 0; Read < Run && N >= 1 && N <= Model.Used; ++Read) {
          auto Expected = Model.Get(N, Cursor.FReadAhead, Direction);
          TDIRIDIBuffer* B = nullptr;
          ASSERT_TRUE(File->GetBuffer(&Cursor, 0, N, Direction != 0, Direction, B));
          ASSERT_EQ(TBytes(B->Buffer(), B->Buffer() + B->Size()), Expected->Bytes);
          File->PutBuffer(B);
          Model.Put(Expected);
          N += Direction == DIRIDI_DIRECTION_BACKWARD ? -1 : 1;
        }
      } else if (Kind < 8) {
        // A change, or an append.
        const bool Append = Random() % 4 == 0 && Model.Used < (C.KeyOrdered ? 420 : 200);
        const Integer N = Append ? Model.Used + 1 : 1 + static_cast<Integer>(Random() % static_cast<unsigned>(Model.Used));
        const auto Fill = static_cast<Byte>(Random());
        // Left before either side is touched, so the two stay in step.
        if (Held(N)) continue;  // held blocks are only read
        auto Expected = Model.Get(N, 1, 0);
        Expected->Bytes.assign(kBlockSize, Fill);
        Expected->Dirty = true;
        TDIRIDIBuffer* B = nullptr;
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
        File->NoteBlockChange(B);
        // SetIsDirty is not called here: the waiting count compared below agrees only if
        // CopyBuffer marks the block changed itself.
        B->CopyBuffer(TBytes(kBlockSize, Fill).data());
        File->PutBuffer(B);
        Model.Put(Expected);
        // A shared file is flushed after each change by its owner.
        if (!C.Exclusive && !C.InTransaction) {
          EXPECT_EQ(File->FlushBuffers(), Model.Flush());
        }
      } else if (Kind < 9) {
        EXPECT_EQ(File->FlushBuffers(), Model.Flush());
      } else if (C.Holds && Random() % 2 == 0) {
        // Takes a hold two times in three while fewer than two are held; otherwise releases the
        // oldest, if there is one.
        if (Holding.size() < 2 && Random() % 3 != 0) {
          // Hold a clean block (it is read, never changed, while held).
          const Integer N = 1 + static_cast<Integer>(Random() % static_cast<unsigned>(Model.Used));
          const auto Cached = Model.Find(N);
          // An uncached block is clean, since changed ones are not recycled, so only a cached one
          // needs this check.
          if (Cached != Model.Recent.end() && Cached->Dirty) continue;
          auto Expected = Model.Get(N, 1, 0);
          ++Expected->Held;
          TDIRIDIBuffer* B = nullptr;
          ASSERT_TRUE(File->GetBuffer(nullptr, 0, N, false, 0, B));
          ASSERT_EQ(TBytes(B->Buffer(), B->Buffer() + B->Size()), Expected->Bytes);
          Holding.emplace_back(N, B);
        } else if (!Holding.empty()) {
          const auto [N, B] = Holding.front();
          Holding.erase(Holding.begin());
          File->PutBuffer(B);
          const auto Expected = Model.Find(N);
          // A held block must have outlasted all recycling and shrinking since it was taken.
          ASSERT_NE(Expected, Model.Recent.end());
          --Expected->Held;
        }
      } else {
        const Integer Wanted = 1 + static_cast<Integer>(Random() % C.MaxCapacity);
        File->FMaxBuffers = Wanted;
        File->AdjustBuffers();
        Model.Adjust(Wanted);
      }
      // Equal order means both sides also chose the same victims. A mismatch ends the test at
      // once, as later steps would only build on it.
      ASSERT_EQ(File->RecentNumbers(), Model.RecentNumbers());
      ASSERT_EQ(File->BufferCapacity(), Model.Capacity);
      ASSERT_EQ(File->WriteBufferCount(),
                std::count_if(Model.Recent.begin(), Model.Recent.end(), [](const auto& B) { return B.WriteFlag; }));
      ASSERT_EQ(File->CacheHits(), Model.Hits);
      ASSERT_EQ(File->CacheMisses(), Model.Misses);
      ASSERT_EQ(File->Reads(), Model.Reads);
      ASSERT_EQ(File->TotalReads(), Model.TotalReads);
      ASSERT_EQ(File->Writes(), Model.Writes);
      ASSERT_EQ(File->IOBlocksUsed(), Model.Used);
    }
    for (const auto& [N, B] : Holding) {
      File->PutBuffer(B);
      --Model.Find(N)->Held;
    }
    // Every cached block as the model has it, and the disk too.
    for (const TCacheModel::TBlock& Expected : Model.Recent) {
      // These reads are not played on the model, so they reorder the file's cache alone and must
      // come after the last comparison of order and counters. Each is a hit, so nothing is
      // recycled meanwhile.
      TDIRIDIBuffer* B = nullptr;
      ASSERT_TRUE(File->GetBuffer(nullptr, 0, Expected.Number, false, 0, B));
      EXPECT_EQ(TBytes(B->Buffer(), B->Buffer() + B->Size()), Expected.Bytes) << Expected.Number;
      EXPECT_EQ(B->IsDirty(), Expected.Dirty) << Expected.Number;
      EXPECT_TRUE(B->BytesInline()) << Expected.Number;  // from the file's pool
      File->PutBuffer(B);
    }
    // No flush comes first: blocks still waiting must have their old bytes on disk, on both sides.
    for (std::size_t Index = 0; Index < Model.Disk.size(); ++Index) {
      TBytes Bytes(kBlockSize);
      File->ReadAt(testing::kHeaderSize + static_cast<LargeInt>(Index) * kBlockSize, Bytes.data(), kBlockSize, false);
      EXPECT_EQ(Bytes, Model.Disk[Index]) << Index + 1;
    }
    File.reset();
  }
}

// The values after the three flags are Holds, MaxCapacity, Steps and KeyOrdered; cases that leave
// them out hold nothing and run 300 steps with capacities up to 8.
INSTANTIATE_TEST_SUITE_P(Cases, BufferedFileModelTest,
                         ::testing::Values(TModelCase{"Shared", false, false, false},
                                           TModelCase{"SharedInTransaction", false, false, true},
                                           TModelCase{"Exclusive", true, false, false},
                                           TModelCase{"ExclusiveInTransaction", true, false, true},
                                           TModelCase{"ExclusiveBufferAll", true, true, false},
                                           TModelCase{"SharedHoldingLarger", false, false, false, true, 40, 600},
                                           TModelCase{"SharedInTransactionHoldingLarger", false, false, true, true, 40, 600},
                                           TModelCase{"ExclusiveHoldingLarger", true, false, false, true, 40, 600},
                                           TModelCase{"ExclusiveInTransactionHoldingLarger", true, false, true, true, 40, 600},
                                           TModelCase{"SharedKeyOrdered", false, false, false, true, 60, 800, true},
                                           TModelCase{"ExclusiveKeyOrdered", true, false, false, true, 60, 800, true}),
                         [](const ::testing::TestParamInfo<TModelCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace diridi
