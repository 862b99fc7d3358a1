// The process's spare large pages: kept within their bound, taken again
// before fresh ones, gathered into a run, zeros where a memory file
// relies on them, and the bound set by the engine's cache sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/files/memory_file.h"

namespace diridi {
namespace {

class SparePagesTest : public ::testing::Test {
 protected:
  // Every test starts and ends with no spares and the given bound.
  void SetUp() override { KeepSpareLargePages(0); }
  void TearDown() override { KeepSpareLargePages(0); }

  // A page of the system's, filled with Fill.
  static Byte* FilledPage(Byte Fill) {
    bool Reused = true;
    auto* Page = static_cast<Byte*>(TakeLargePage(Reused));
    EXPECT_NE(Page, nullptr);
    std::memset(Page, Fill, kLargePageBytes);
    return Page;
  }
};

TEST_F(SparePagesTest, PagesGivenBackWaitWithinTheBoundAndAreTakenFirst) {
  Byte* First = FilledPage(0xEE);
  GiveLargePage(First);
  EXPECT_EQ(SpareLargePages(), 0u) << "no bound: gone at once";

  KeepSpareLargePages(2 * kLargePageBytes + kLargePageBytes / 2);  // two whole pages
  std::vector<Byte*> Pages{FilledPage(1), FilledPage(2), FilledPage(3)};
  for (Byte* Page : Pages) GiveLargePage(Page);
  EXPECT_EQ(SpareLargePages(), 2u) << "the third went past the bound";

  bool Reused = false;
  auto* Again = static_cast<Byte*>(TakeLargePage(Reused));
  EXPECT_TRUE(Reused);
  EXPECT_TRUE(Again == Pages[0] || Again == Pages[1]);
  EXPECT_EQ(SpareLargePages(), 1u);
  Again[kLargePageBytes - 1] = 9;  // still the process's memory
  GiveLargePage(Again);

  // A lowered bound gives back what lies above it.
  KeepSpareLargePages(kLargePageBytes);
  EXPECT_EQ(SpareLargePages(), 1u);
  KeepSpareLargePages(0);
  EXPECT_EQ(SpareLargePages(), 0u);
  auto* Fresh = static_cast<Byte*>(TakeLargePage(Reused));
  EXPECT_FALSE(Reused);
  EXPECT_TRUE(std::all_of(Fresh, Fresh + kLargePageBytes, [](Byte B) { return B == 0; }));
  GiveLargePage(Fresh);
}

TEST_F(SparePagesTest, AScopesKeptPagesBecomeSparesWhenItEnds) {
  KeepSpareLargePages(8 * kLargePageBytes);
  {
    TLargePageReuse Scope;
    void* Area = AllocateLargeArea(3 * kLargePageBytes);
    FreeLargeArea(Area, 3 * kLargePageBytes);
    EXPECT_EQ(TLargePageReuse::KeptPages(), 3u);
    EXPECT_EQ(SpareLargePages(), 0u);
  }
  EXPECT_EQ(TLargePageReuse::KeptPages(), 0u);
  EXPECT_EQ(SpareLargePages(), 3u);
  // An area freed outside a scope: its pages too, up to the bound.
  void* Area = AllocateLargeArea(3 * kLargePageBytes);
  EXPECT_EQ(SpareLargePages(), 0u) << "the three side by side came back whole";
  FreeLargeArea(Area, 3 * kLargePageBytes);
  EXPECT_EQ(SpareLargePages(), 3u);
}

// A page taken by parts holds only the small pages touched so far: given
// back so, it goes to the system; made whole first, it waits as a spare.
TEST_F(SparePagesTest, OnlyWholePagesBecomeSpares) {
  KeepSpareLargePages(8 * kLargePageBytes);
  bool Reused = true;
  auto* InParts = static_cast<Byte*>(TakeLargePageByParts(Reused));
  ASSERT_NE(InParts, nullptr);
  EXPECT_FALSE(Reused);
  InParts[0] = 1;
  GiveLargePage(InParts);
  EXPECT_EQ(SpareLargePages(), 0u);

  auto* Whole = static_cast<Byte*>(TakeLargePageByParts(Reused));
  ASSERT_NE(Whole, nullptr);
  std::memset(Whole, 2, kLargePageBytes);
  MakeLargePageWhole(Whole);
  GiveLargePage(Whole);
  EXPECT_EQ(SpareLargePages(), 1u);
}

// Spare pages that do not lie side by side still serve an area of several
// pages: they are moved into one run, every byte of it usable.
TEST_F(SparePagesTest, ScatteredSparesAreGatheredIntoOneArea) {
  KeepSpareLargePages(8 * kLargePageBytes);
  // Pages 0, 2 and 4 of a run of five are spares; 1 and 3 stay taken, so
  // no two spares are neighbours.
  auto* Run = static_cast<Byte*>(AllocateLargeArea(5 * kLargePageBytes));
  std::memset(Run, 0x5A, 5 * kLargePageBytes);
  for (std::size_t I : {0u, 2u, 4u}) GiveLargePage(Run + I * kLargePageBytes);
  ASSERT_EQ(SpareLargePages(), 3u);

  const std::size_t Bytes = 4 * kLargePageBytes;  // three spares and one fresh page
  auto* Area = static_cast<Byte*>(AllocateLargeArea(Bytes));
  ASSERT_NE(Area, nullptr);
  EXPECT_EQ(SpareLargePages(), 0u);
  // Moved, not copied: the spares' old bytes are where they went.
  EXPECT_EQ(std::count(Area, Area + Bytes, Byte{0x5A}), static_cast<std::ptrdiff_t>(3 * kLargePageBytes));
  std::memset(Area, 0x11, Bytes);
  EXPECT_EQ(std::count(Area, Area + Bytes, Byte{0x11}), static_cast<std::ptrdiff_t>(Bytes));
  // The pages still taken were not touched.
  EXPECT_EQ(Run[kLargePageBytes], 0x5A);
  EXPECT_EQ(Run[3 * kLargePageBytes + 7], 0x5A);
  FreeLargeArea(Area, Bytes);
  EXPECT_EQ(SpareLargePages(), 4u);
  GiveLargePage(Run + kLargePageBytes);
  GiveLargePage(Run + 3 * kLargePageBytes);
  EXPECT_EQ(SpareLargePages(), 6u);
}

// A memory file whose groups come from spares that held other bytes reads
// zeros wherever it was not written.
TEST_F(SparePagesTest, AFileOnSparePagesShowsNoOldBytes) {
  KeepSpareLargePages(8 * kLargePageBytes);
  std::vector<Byte*> Old;
  for (int I = 0; I < 4; ++I) Old.push_back(FilledPage(0xEE));
  for (Byte* Page : Old) GiveLargePage(Page);
  ASSERT_EQ(SpareLargePages(), 4u);
  TDIRIDIFileRegistry Registry{true};
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile("Temp\\spares.dat", File, false, false);
  ASSERT_NE(File, nullptr);
  // Large writes grow the file into groups of spare pages; single bytes
  // far apart leave gaps inside them.
  const std::vector<Byte> Data(kLargePageBytes, Byte{0x33});
  ASSERT_EQ(File->Write(Handle, Data.data(), static_cast<Integer>(Data.size())), static_cast<Integer>(Data.size()));
  ASSERT_EQ(File->Write(Handle, Data.data(), static_cast<Integer>(Data.size())), static_cast<Integer>(Data.size()));
  const Byte Mark = 0x3C;
  const LargeInt Far = 3 * static_cast<LargeInt>(kLargePageBytes) + 12345;
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Far), 1);
  EXPECT_LT(SpareLargePages(), 4u) << "the file took spares";
  std::vector<Byte> Back(static_cast<std::size_t>(Far) + 1);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Back.size()), 0), static_cast<Integer>(Back.size()));
  EXPECT_EQ(std::count(Back.begin(), Back.end(), Byte{0xEE}), 0);
  EXPECT_EQ(std::count(Back.begin(), Back.end(), Byte{0x33}), static_cast<std::ptrdiff_t>(2 * kLargePageBytes));
  EXPECT_EQ(Back.back(), Mark);
  EXPECT_EQ(std::count(Back.begin(), Back.end(), Byte{0}), static_cast<std::ptrdiff_t>(Back.size() - 2 * kLargePageBytes - 1));
  Registry.CloseFile(File, Handle);
}

TEST_F(SparePagesTest, TheEnginesCacheSizesBoundTheSpares) {
  TDIRIDIEngineManager Engine;
  Engine.SetMaxDataBufferSize(static_cast<Integer>(2 * kLargePageBytes));
  Engine.SetMaxIndexBufferSize(static_cast<Integer>(kLargePageBytes));
  std::vector<Byte*> Pages;
  for (int I = 0; I < 5; ++I) Pages.push_back(FilledPage(1));
  for (Byte* Page : Pages) GiveLargePage(Page);
  EXPECT_EQ(SpareLargePages(), 3u);
  // The default caches hold less than a page: nothing is kept.
  Engine.SetMaxDataBufferSize(32768);
  Engine.SetMaxIndexBufferSize(65536);
  EXPECT_EQ(SpareLargePages(), 0u);
}

}  // namespace
}  // namespace diridi
