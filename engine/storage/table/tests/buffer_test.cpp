// One cached block: sizing, copying, and when a load from a read is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/table/buffer.h"

namespace diridi {
namespace {

TEST(BufferTest, GrowingKeepsTheBytesAndZeroFillsTheRest) {
  TDIRIDIBuffer B(nullptr);
  EXPECT_EQ(B.Size(), 0);
  B.SetSize(4);
  const Byte Four[4] = {1, 2, 3, 4};
  B.CopyBuffer(Four);
  B.SetSize(6);
  EXPECT_EQ(std::vector<Byte>(B.Buffer(), B.Buffer() + 6), (std::vector<Byte>{1, 2, 3, 4, 0, 0}));
  B.SetSize(0);
  EXPECT_EQ(B.Size(), 0);
  EXPECT_EQ(B.BufferSize(), 0);
}

struct TLoadCase {
  const char* Name;
  bool InUse;
  bool Dirty;
  bool ReadFlag;
  bool Loaded;
};

TEST(BufferTest, ALoadIsTakenOnlyByAFreeCleanUnflaggedBuffer) {
  const TLoadCase Cases[] = {
      {"free", false, false, false, true},
      {"in use", true, false, false, false},
      {"dirty", false, true, false, false},
      {"written during the read", false, false, true, false},
  };
  const Byte Old[3] = {7, 7, 7};
  Byte Loaded[3] = {9, 9, 9};
  for (const TLoadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDIRIDIBuffer B(nullptr);
    B.SetSize(3);
    B.CopyBuffer(Old);
    B.SetIsDirty(C.Dirty);
    B.SetReadFlag(C.ReadFlag);
    if (C.InUse) B.IncUseCount();
    B.Read(Loaded);
    EXPECT_EQ(B.Buffer()[0], C.Loaded ? 9 : 7);
    EXPECT_FALSE(B.ReadFlag());  // used up either way
    EXPECT_EQ(B.IsDirty(), C.Dirty);
  }
}

TEST(BufferTest, CopyWriteAndCompare) {
  TDIRIDIBuffer Small(nullptr);
  TDIRIDIBuffer Large(nullptr);
  Small.SetSize(2);
  Large.SetSize(4);
  const Byte Bytes[4] = {5, 6, 7, 8};
  Large.CopyBuffer(Bytes);
  Large.SetNumber(12);
  Small.Copy(Large);  // the first two bytes, the number and the dirty flag
  EXPECT_EQ(Small.Number(), 12);
  EXPECT_TRUE(Small.IsDirty());
  EXPECT_EQ(Small.Buffer()[1], 6);
  EXPECT_TRUE(Small.IsEqualTo(Large));
  EXPECT_FALSE(Large.IsEqualTo(Small));  // Large's four bytes cannot match two
  EXPECT_TRUE(Large.IsEqualToBuffer(Bytes));

  Large.SetWriteFlag(true);
  Byte Out[4] = {};
  Large.Write(Out);
  EXPECT_EQ(Out[3], 8);
  EXPECT_FALSE(Large.IsDirty());
  EXPECT_FALSE(Large.WriteFlag());

  Small.IncUseCount();
  Small.DecUseCount();
  Small.DecUseCount();  // never below 0
  EXPECT_EQ(Small.UseCount(), 0);
  Small.Initialize(0);
  EXPECT_EQ(Small.Buffer()[0], 0);
  EXPECT_FALSE(Small.IsDirty());
}

// A buffer made in a pool scope, as a cache makes one.
std::unique_ptr<TDIRIDIBuffer> Pooled(TDIRIDIBufferPool& Pool) {
  TDIRIDIBufferPool::TScope Scope(Pool);
  return std::make_unique<TDIRIDIBuffer>(nullptr);
}

TEST(BufferPoolTest, APooledBufferKeepsItsBytesInItsSlotUntilTheyOutgrowIt) {
  TDIRIDIBufferPool Pool(32);
  auto B = Pooled(Pool);
  EXPECT_EQ(Pool.SlotsInUse(), 1u);
  B->SetSize(20);
  EXPECT_TRUE(B->BytesInline());
  EXPECT_EQ(B->BufferSize(), 32);
  const Byte* Slot = B->Buffer();
  // The bytes lie right behind the object.
  EXPECT_GT(Slot, reinterpret_cast<const Byte*>(B.get()));
  EXPECT_LT(Slot, reinterpret_cast<const Byte*>(B.get()) + sizeof(TDIRIDIBuffer) + 32);
  for (Integer I = 0; I < 20; ++I) B->Buffer()[I] = static_cast<Byte>(I + 1);

  B->SetSize(40);  // beyond the slot: the bytes move, kept, the rest zero
  EXPECT_FALSE(B->BytesInline());
  EXPECT_GE(B->BufferSize(), 40);
  for (Integer I = 0; I < 40; ++I) EXPECT_EQ(B->Buffer()[I], I < 20 ? I + 1 : 0) << I;
  B->Resize(0);  // a page emptied keeps its room
  EXPECT_FALSE(B->BytesInline());
  B->Resize(3);
  EXPECT_EQ(std::vector<Byte>(B->Buffer(), B->Buffer() + 3), (std::vector<Byte>{0, 0, 0}));
  B->SetSize(0);  // back to the slot
  EXPECT_TRUE(B->BytesInline());
  EXPECT_EQ(B->Buffer(), Slot);
  B->SetSize(5);
  EXPECT_EQ(B->Buffer(), Slot);
  EXPECT_EQ(std::vector<Byte>(B->Buffer(), B->Buffer() + 5), (std::vector<Byte>(5, 0)));
}

TEST(BufferPoolTest, SlotsAreTakenAgainAfterDeleteWithoutNewSlabs) {
  TDIRIDIBufferPool Pool(16);
  std::vector<std::unique_ptr<TDIRIDIBuffer>> Made;
  for (int I = 0; I < 20; ++I) Made.push_back(Pooled(Pool));
  EXPECT_EQ(Pool.SlotsInUse(), 20u);
  const std::size_t Slabs = Pool.SlabBytes();
  const TDIRIDIBuffer* Last = Made.back().get();
  Made.pop_back();
  EXPECT_EQ(Pool.SlotsInUse(), 19u);
  auto Again = Pooled(Pool);
  EXPECT_EQ(Again.get(), Last);  // the slot just given back
  Made.clear();
  Again.reset();
  EXPECT_EQ(Pool.SlotsInUse(), 0u);
  for (int I = 0; I < 20; ++I) Made.push_back(Pooled(Pool));
  EXPECT_EQ(Pool.SlabBytes(), Slabs);
  for (const auto& B : Made) EXPECT_TRUE(B->BytesInline());
}

// A kind of buffer larger than the pool's first one.
class TWideBuffer : public TDIRIDIBuffer {
 public:
  using TDIRIDIBuffer::TDIRIDIBuffer;
  Byte Extra[256] = {};
};

TEST(BufferPoolTest, WhatDoesNotFitASlotOrIsMadeOutsideAScopeLivesOnTheHeap) {
  TDIRIDIBufferPool Pool(16);
  auto First = Pooled(Pool);
  std::unique_ptr<TDIRIDIBuffer> Wide;
  std::unique_ptr<TDIRIDIBuffer> Second;
  {
    TDIRIDIBufferPool::TScope Scope(Pool);
    Wide = std::make_unique<TWideBuffer>(nullptr);
    Second = std::make_unique<TDIRIDIBuffer>(nullptr);  // one buffer per scope
  }
  auto Outside = std::make_unique<TDIRIDIBuffer>(nullptr);
  EXPECT_EQ(Pool.SlotsInUse(), 1u);
  for (TDIRIDIBuffer* B : {Wide.get(), Second.get(), Outside.get()}) {
    B->SetSize(8);
    EXPECT_FALSE(B->BytesInline());
    EXPECT_EQ(B->BufferSize(), 8);
  }
  TDIRIDIBuffer OnStack(nullptr);  // not made by new at all
  OnStack.SetSize(4);
  EXPECT_FALSE(OnStack.BytesInline());
  Wide.reset();
  Second.reset();
  Outside.reset();
  First.reset();
  EXPECT_EQ(Pool.SlotsInUse(), 0u);
}

// The engine's cache sizes for one test (which bound the spare large
// pages), and no spare pages before or after it.
class TSpareLargePagesScope {
 public:
  explicit TSpareLargePagesScope(Integer CacheBytes) {
    KeepSpareLargePages(0);
    FEngine->SetMaxDataBufferSize(CacheBytes);
    FEngine->SetMaxIndexBufferSize(CacheBytes);
    FEngine->SetMaxBlobBufferSize(CacheBytes);
  }
  ~TSpareLargePagesScope() { KeepSpareLargePages(0); }

 private:
  TDIRIDIScopedEngineManager FEngine;
};

// Enough page-sized buffers for the pool's slabs to reach huge ones, each
// filled with Fill.
std::vector<std::unique_ptr<TDIRIDIBuffer>> FillPool(TDIRIDIBufferPool& Pool, Byte Fill) {
  std::vector<std::unique_ptr<TDIRIDIBuffer>> Made;
  for (int I = 0; I < 1200; ++I) {
    Made.push_back(Pooled(Pool));
    Made.back()->SetSize(4096);
    std::fill_n(Made.back()->Buffer(), 4096, Fill);
  }
  return Made;
}

// A pool of Count buffers made and dropped at once.
void MakeAndDrop(Integer InlineBytes, int Count) {
  TDIRIDIBufferPool Pool(InlineBytes);
  std::vector<std::unique_ptr<TDIRIDIBuffer>> Made;
  for (int I = 0; I < Count; ++I) Made.push_back(Pooled(Pool));
}

TEST(BufferPoolTest, AReopenedCacheTakesBackTheSparePagesOfItsHugeSlabsWithBuffersAsNew) {
  TSpareLargePagesScope Caches(1 << 30);
  std::size_t Slabs = 0;
  {
    TDIRIDIBufferPool Pool(4096);
    auto Made = FillPool(Pool, 0xAB);
    Slabs = Pool.SlabBytes();
  }
  const std::size_t Spares = SpareLargePages();
  ASSERT_GT(Spares, 0u);  // at least one huge slab
  EXPECT_LE(Spares * kLargePageBytes, Slabs);

  // A pool of the same size takes them back; its buffers start zeroed, as
  // in fresh memory, and work as any.
  {
    TDIRIDIBufferPool Again(4096);
    std::vector<std::unique_ptr<TDIRIDIBuffer>> Made;
    for (int I = 0; I < 1200; ++I) {
      Made.push_back(Pooled(Again));
      TDIRIDIBuffer& B = *Made.back();
      EXPECT_EQ(B.Size(), 0);
      B.SetSize(4096);
      ASSERT_TRUE(B.BytesInline());
      ASSERT_EQ(std::count(B.Buffer(), B.Buffer() + 4096, Byte{0}), 4096) << I;
    }
    // The same slabs as the first pool's: every spare taken.
    EXPECT_EQ(SpareLargePages(), 0u);
    Made.clear();
    EXPECT_EQ(Again.SlotsInUse(), 0u);
  }
  EXPECT_EQ(SpareLargePages(), Spares);
  // The spares serve a pool of any slot size (and so any large work area).
  MakeAndDrop(64, 40000);
  EXPECT_GE(SpareLargePages(), Spares);
  {
    TDIRIDIBufferPool Other(64);
    std::vector<std::unique_ptr<TDIRIDIBuffer>> Made;
    for (int I = 0; I < 40000; ++I) Made.push_back(Pooled(Other));
    EXPECT_LT(SpareLargePages(), Spares);
  }
}

TEST(BufferPoolTest, SparePagesStayWithinTheDataAndIndexCaches) {
  // Caches of 2 MiB each: the data and index caches make room for two
  // spare pages, fewer than the huge slabs of the pools below.
  TSpareLargePagesScope Caches(1 << 21);
  for (int Round = 0; Round < 3; ++Round) {
    {
      TDIRIDIBufferPool Pool(4096);
      auto Made = FillPool(Pool, 1);
      EXPECT_GE(Pool.SlabBytes(), std::size_t{3} << 21);
    }
    EXPECT_EQ(SpareLargePages(), 2u) << Round;
    MakeAndDrop(8192, 1000);
    EXPECT_EQ(SpareLargePages(), 2u) << Round;
  }
}

TEST(BufferPoolTest, NoPageIsKeptSpareAtTheDefaultCacheSizes) {
  KeepSpareLargePages(0);
  TDIRIDIScopedEngineManager Engine;
  MakeAndDrop(4096, 1200);
  EXPECT_EQ(SpareLargePages(), 0u);
}

TEST(BufferPoolTest, NoPageIsKeptSpareWithoutAnEngine) {
  {
    TSpareLargePagesScope Caches(1 << 30);
    MakeAndDrop(4096, 1200);
    EXPECT_GT(SpareLargePages(), 0u);
  }
  // The engine's end gave the spares back, and none are kept after it.
  ASSERT_EQ(FindEngineManager(), nullptr);
  EXPECT_EQ(SpareLargePages(), 0u);
  MakeAndDrop(4096, 1200);
  EXPECT_EQ(SpareLargePages(), 0u);
}

}  // namespace
}  // namespace diridi
