// Files of the in-memory database and the registry rules shared by both
// kinds of file, on the memory registry (no disk involved).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/files/memory_file.h"

namespace diridi {
namespace {

constexpr LargeInt kMaxLarge = std::numeric_limits<LargeInt>::max();

std::vector<Byte> Pattern(std::size_t Count, Byte Seed = 1) {
  std::vector<Byte> Bytes(Count);
  for (std::size_t I = 0; I < Count; ++I) Bytes[I] = static_cast<Byte>((I * 7 + Seed) % 251 + 1);
  return Bytes;
}

class MemoryFileTest : public ::testing::Test {
 protected:
  // Creates Name and leaves it open; the handle is returned.
  Integer Create(const AnsiString& Name, TDIRIDIFile*& File, bool Temporary = false) {
    const Integer Handle = Registry.CreateFile(Name, File, Temporary, false);
    EXPECT_GT(Handle, 0);
    return Handle;
  }
  Integer Open(const AnsiString& Name, TDIRIDIFile*& File, bool Exclusive = false) {
    bool Marked = false;
    bool ReadOnly = false;
    return Registry.OpenFile(Name, File, Marked, ReadOnly, Exclusive, false, false);
  }
  TDIRIDIMemoryFile* AsMemory(TDIRIDIFile* File) { return static_cast<TDIRIDIMemoryFile*>(File); }

  TDIRIDIFileRegistry Registry{true};
};

TEST_F(MemoryFileTest, CreatedFileIsExclusiveUntilClosedAndThenStaysRegistered) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\orders.dat", File);
  EXPECT_TRUE(File->Exclusive());
  EXPECT_EQ(File->UseCount(), 1);

  TDIRIDIFile* Other = nullptr;
  EXPECT_EQ(Open("Temp\\orders.dat", Other), -11013);
  EXPECT_EQ(Other, nullptr);
  EXPECT_EQ(Registry.CreateFile("TEMP\\Orders.DAT", Other, false, false), -11013);

  const auto Data = Pattern(1000);
  ASSERT_EQ(File->Write(Handle, Data.data(), 1000), 1000);
  EXPECT_EQ(Registry.CloseFile(File, Handle), 0);
  EXPECT_EQ(Registry.Count(), 1);  // the table of the memory database lives on

  const Integer Again = Open(" temp\\ORDERS.dat ", Other);
  ASSERT_GT(Again, Handle);  // handle numbers only increase
  EXPECT_EQ(Other, File);
  EXPECT_FALSE(Other->Exclusive());
  std::vector<Byte> Back(1000);
  EXPECT_EQ(Other->Read(Again, Back.data(), 1000), 1000);
  EXPECT_EQ(Back, Data);
  EXPECT_EQ(Registry.CloseFile(Other, Again), 0);
}

TEST_F(MemoryFileTest, SharedAndExclusiveOpens) {
  TDIRIDIFile* File = nullptr;
  Registry.CloseFile(File, Create("Temp\\a.dat", File));

  TDIRIDIFile* First = nullptr;
  TDIRIDIFile* Second = nullptr;
  TDIRIDIFile* Third = nullptr;
  const Integer H1 = Open("Temp\\a.dat", First);
  const Integer H2 = Open("Temp\\a.dat", Second);
  ASSERT_GT(H1, 0);
  ASSERT_GT(H2, 0);
  EXPECT_NE(H1, H2);
  EXPECT_EQ(First, Second);
  EXPECT_EQ(First->UseCount(), 2);
  EXPECT_EQ(Open("Temp\\a.dat", Third, true), -11013);

  Registry.CloseFile(First, H1);
  Registry.CloseFile(Second, H2);
  const Integer H3 = Open("Temp\\a.dat", Third, true);
  ASSERT_GT(H3, 0);
  EXPECT_EQ(Open("Temp\\a.dat", First), -11013);  // open exclusively by another
  Registry.CloseFile(Third, H3);
}

TEST_F(MemoryFileTest, UnregisteredNamesAreNotFound) {
  TDIRIDIFile* File = nullptr;
  EXPECT_EQ(Open("Temp\\missing.dat", File), -11010);
  EXPECT_EQ(Registry.DeleteFile("Temp\\missing.dat"), -11010);
  EXPECT_EQ(Registry.RenameFile("Temp\\missing.dat", "Temp\\x.dat"), -11010);
  EXPECT_EQ(Registry.CloseFile(nullptr, 1), -11010);
  EXPECT_FALSE(Registry.FileExists("Temp\\missing.dat", false));
}

TEST_F(MemoryFileTest, CreateEmptiesARegisteredFileWithoutUsers) {
  TDIRIDIFile* File = nullptr;
  Integer Handle = Create("Temp\\b.dat", File);
  const auto Data = Pattern(70000);
  File->Write(Handle, Data.data(), 70000);
  Registry.CloseFile(File, Handle);

  TDIRIDIFile* Again = nullptr;
  Handle = Create("Temp\\b.dat", Again);
  EXPECT_EQ(Again, File);
  EXPECT_EQ(Again->FileSize(), 0);
  EXPECT_EQ(AsMemory(Again)->FileBufferSize(), 0);
  Registry.CloseFile(Again, Handle);
}

TEST_F(MemoryFileTest, LastCloseOfATemporaryFileDeletesIt) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\scratch.dat", File, true);
  EXPECT_TRUE(Registry.FileExists("Temp\\scratch.dat", false));
  EXPECT_EQ(Registry.CloseFile(File, Handle), 0);
  EXPECT_FALSE(Registry.FileExists("Temp\\scratch.dat", false));
  EXPECT_EQ(Registry.Count(), 0);
}

TEST_F(MemoryFileTest, BlocksAndReadsAcrossTheirBoundary) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\c.dat", File);
  const auto Data = Pattern(70000);
  ASSERT_EQ(File->Write(Handle, Data.data(), 70000), 70000);
  EXPECT_EQ(File->FileSize(), 70000);
  EXPECT_EQ(AsMemory(File)->FileBufferSize(), 2 * MemoryFileBlockSize);

  Byte Ten[10];
  ASSERT_EQ(File->Seek(Handle, 65530, 0), 65530);
  ASSERT_EQ(File->Read(Handle, Ten, 10), 10);
  EXPECT_EQ(std::memcmp(Ten, Data.data() + 65530, 10), 0);
  EXPECT_EQ(File->Seek(Handle, 0, 1), 65540);

  ASSERT_EQ(File->Seek(Handle, 69995, 0), 69995);
  EXPECT_EQ(File->Read(Handle, Ten, 10), 5);  // cut at the end
  EXPECT_EQ(File->Read(Handle, Ten, 10), 0);  // at the end
  ASSERT_EQ(File->Seek(Handle, 200000, 0), 200000);
  EXPECT_EQ(File->Read(Handle, Ten, 10), 0);  // beyond the end
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, TruncationAndGrowthNeverShowOldBytes) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\d.dat", File);
  const auto Data = Pattern(1000);
  File->Write(Handle, Data.data(), 1000);

  ASSERT_EQ(File->Seek(Handle, 100, 0), 100);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->FileSize(), 100);
  Byte One;
  ASSERT_EQ(File->Seek(Handle, 200, 0), 200);
  EXPECT_EQ(File->Read(Handle, &One, 1), 0);

  // Growing again past the cut: the bytes in between read as zeros, not as
  // what the file held before it was cut.
  ASSERT_EQ(File->Seek(Handle, 500, 0), 500);
  const Byte Mark = 0xEE;
  ASSERT_EQ(File->Write(Handle, &Mark, 1), 1);
  EXPECT_EQ(File->FileSize(), 501);
  std::vector<Byte> Back(501);
  File->Seek(Handle, 0, 0);
  ASSERT_EQ(File->Read(Handle, Back.data(), 501), 501);
  EXPECT_TRUE(std::equal(Back.begin(), Back.begin() + 100, Data.begin()));
  EXPECT_TRUE(std::all_of(Back.begin() + 100, Back.begin() + 500, [](Byte B) { return B == 0; }));
  EXPECT_EQ(Back[500], Mark);

  // Setting the end beyond the size grows the file with zeros.
  ASSERT_EQ(File->Seek(Handle, 70000, 0), 70000);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->FileSize(), 70000);
  File->Seek(Handle, 69999, 0);
  One = 1;
  ASSERT_EQ(File->Read(Handle, &One, 1), 1);
  EXPECT_EQ(One, 0);

  // Cutting to 0 frees every block.
  File->Seek(Handle, 0, 0);
  File->Write(Handle, nullptr, 0);
  EXPECT_EQ(File->FileSize(), 0);
  EXPECT_EQ(AsMemory(File)->FileBufferSize(), 0);
  Registry.CloseFile(File, Handle);
}

// A file grown in order past its first 2 MiB by large writes takes its
// blocks in groups; cutting into a group, growing it again over the cut, and cutting it to
// nothing must still show the bytes written and zeros everywhere else.
TEST_F(MemoryFileTest, LargeFilesGrownInOrderCutAndGrownAgain) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\large.dat", File);
  constexpr Integer kChunk = 3000000;  // not a whole number of blocks
  const auto Data = Pattern(static_cast<std::size_t>(kChunk) * 3, 3);
  for (Integer I = 0; I < 3; ++I) {
    ASSERT_EQ(File->Write(Handle, Data.data() + static_cast<std::size_t>(I) * kChunk, kChunk), kChunk);
  }
  const LargeInt Size = LargeInt{kChunk} * 3;
  EXPECT_EQ(AsMemory(File)->FileBufferSize(), (Size + MemoryFileBlockSize - 1) / MemoryFileBlockSize * MemoryFileBlockSize);
  std::vector<Byte> Back(Data.size());
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Size), 0), Size);
  EXPECT_EQ(Back, Data);

  // Cut in the middle of a block of the third group, then grown past the
  // old end with a gap: the cut-off bytes never come back.
  const LargeInt Cut = 2 * 2097152 + 5 * MemoryFileBlockSize + 123;
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, Cut), 0);
  EXPECT_EQ(File->FileSize(), Cut);
  const Byte Mark = 0xA7;
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Size + 10), 1);
  std::vector<Byte> Grown(static_cast<std::size_t>(Size + 11));
  ASSERT_EQ(File->ReadAt(Handle, Grown.data(), static_cast<Integer>(Grown.size()), 0), Size + 11);
  EXPECT_TRUE(std::equal(Grown.begin(), Grown.begin() + Cut, Data.begin()));
  EXPECT_TRUE(std::all_of(Grown.begin() + Cut, Grown.end() - 1, [](Byte B) { return B == 0; }));
  EXPECT_EQ(Grown.back(), Mark);

  // Written again in order over the zeros: each byte as written.
  ASSERT_EQ(File->WriteAt(Handle, Data.data() + Cut, static_cast<Integer>(Size - Cut), Cut), Size - Cut);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Size), 0), Size);
  EXPECT_EQ(Back, Data);

  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 0), 0);
  EXPECT_EQ(AsMemory(File)->FileBufferSize(), 0);
  ASSERT_EQ(File->WriteAt(Handle, Data.data(), 1000, 3 * 2097152), 1000);
  Byte Zero = 1;
  ASSERT_EQ(File->ReadAt(Handle, &Zero, 1, 3 * 2097152 - 1), 1);
  EXPECT_EQ(Zero, 0);
  Registry.CloseFile(File, Handle);
}

// Large pages given back while a reuse scope lives are kept and handed
// out again, to an area or to a file's group; a kept page's old bytes
// never show where the file was not written, and the kept pages go back
// when the scope ends.
TEST_F(MemoryFileTest, ReusedLargePagesShowNoOldBytes) {
  const std::size_t Pages = 4;
  const auto Fill = [](void* Area, std::size_t Count) { std::memset(Area, 0xEE, Count * kLargePageBytes); };
  void* Outside = AllocateLargeArea(kLargePageBytes);
  FreeLargeArea(Outside, kLargePageBytes);
  EXPECT_EQ(TLargePageReuse::KeptPages(), 0u);  // no scope: gone at once
  {
    TLargePageReuse Scope;
    void* Area = AllocateLargeArea(Pages * kLargePageBytes);
    Fill(Area, Pages);
    FreeLargeArea(Area, Pages * kLargePageBytes);
    EXPECT_EQ(TLargePageReuse::KeptPages(), Pages);
    // Two side by side come back from the kept ones.
    void* Again = AllocateLargeArea(2 * kLargePageBytes - 5);
    EXPECT_EQ(Again, Area);
    EXPECT_EQ(TLargePageReuse::KeptPages(), Pages - 2);
    FreeLargeArea(Again, 2 * kLargePageBytes - 5);

    // A file grown by large writes takes its groups from the kept pages;
    // the bytes after the last one written read as zeros.
    TDIRIDIFile* File = nullptr;
    const Integer Handle = Create("Temp\\reused.dat", File);
    const std::size_t Size = 2 * kLargePageBytes + 100;
    const auto Data = Pattern(Size, 9);
    ASSERT_EQ(File->Write(Handle, Data.data(), static_cast<Integer>(kLargePageBytes)),
              static_cast<Integer>(kLargePageBytes));
    ASSERT_EQ(File->Write(Handle, Data.data() + kLargePageBytes, static_cast<Integer>(Size - kLargePageBytes)),
              static_cast<Integer>(Size - kLargePageBytes));
    EXPECT_EQ(TLargePageReuse::KeptPages(), Pages - 2);
    // Grown past the end inside the last block: zeros up to the new byte.
    const Byte Mark = 0x3C;
    const LargeInt Far = static_cast<LargeInt>(Size) + 5000;
    ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Far), 1);
    std::vector<Byte> Back(static_cast<std::size_t>(Far) + 1);
    ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Back.size()), 0), static_cast<Integer>(Back.size()));
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Back.begin()));
    EXPECT_TRUE(std::all_of(Back.begin() + static_cast<std::ptrdiff_t>(Size), Back.end() - 1, [](Byte B) { return B == 0; }));
    EXPECT_EQ(Back.back(), Mark);
    // The group's block past the end, taken later, reads as zeros too.
    const LargeInt Next = 2 * static_cast<LargeInt>(kLargePageBytes) + 2 * MemoryFileBlockSize - 1;
    ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Next), 1);
    std::vector<Byte> Block(static_cast<std::size_t>(MemoryFileBlockSize));
    ASSERT_EQ(File->ReadAt(Handle, Block.data(), static_cast<Integer>(Block.size()),
                           2 * static_cast<LargeInt>(kLargePageBytes) + MemoryFileBlockSize),
              MemoryFileBlockSize);
    EXPECT_EQ(std::count(Block.begin(), Block.end(), Byte{0}), MemoryFileBlockSize - 1);
    EXPECT_EQ(Block.back(), Mark);
    // Cut to nothing: its groups are kept again.
    ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 0), 0);
    EXPECT_EQ(TLargePageReuse::KeptPages(), Pages);
    Registry.CloseFile(File, Handle);
  }
  EXPECT_EQ(TLargePageReuse::KeptPages(), 0u);
}

// A block handed over whole becomes the file's block with no copy: it
// reads back as given, extends the file to the end named, and is freed
// with the file; a place already held, a misplaced block or an end past
// the maximum size is refused with nothing changed.
TEST_F(MemoryFileTest, AdoptedBlocksBecomeTheFilesOwn) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\adopt.dat", File);
  TDIRIDIMemoryFile* Memory = AsMemory(File);
  const auto Head = Pattern(1000, 5);
  ASSERT_EQ(File->WriteAt(Handle, Head.data(), 1000, 0), 1000);
  const auto Size = static_cast<std::size_t>(MemoryFileBlockSize);
  const auto Given = Pattern(Size, 9);
  auto* Block = new Byte[Size]();
  std::copy(Given.begin(), Given.begin() + 5000, Block);

  // Refused: block 0 is held, a place off a block's start, an end outside
  // the block, an end past the maximum size, an unknown handle.
  EXPECT_FALSE(Memory->AdoptBlock(Handle, 0, Block, 5000));
  EXPECT_FALSE(Memory->AdoptBlock(Handle, 2 * MemoryFileBlockSize + 1, Block, 2 * MemoryFileBlockSize + 5));
  EXPECT_FALSE(Memory->AdoptBlock(Handle, 2 * MemoryFileBlockSize, Block, 3 * MemoryFileBlockSize + 1));
  Memory->SetMaximumSize(2 * MemoryFileBlockSize + 4999);
  EXPECT_FALSE(Memory->AdoptBlock(Handle, 2 * MemoryFileBlockSize, Block, 2 * MemoryFileBlockSize + 5000));
  Memory->SetMaximumSize(DefaultMaximumFileSize);
  EXPECT_FALSE(Memory->AdoptBlock(Handle + 100, 2 * MemoryFileBlockSize, Block, 2 * MemoryFileBlockSize + 5000));
  EXPECT_EQ(File->FileSize(), 1000);
  EXPECT_EQ(Memory->FileBufferSize(), MemoryFileBlockSize);

  // Taken past a gap: the gap reads as zeros, the block as given.
  ASSERT_TRUE(Memory->AdoptBlock(Handle, 2 * MemoryFileBlockSize, Block, 2 * MemoryFileBlockSize + 5000));
  EXPECT_EQ(File->FileSize(), 2 * MemoryFileBlockSize + 5000);
  EXPECT_EQ(Memory->FileBufferSize(), 2 * MemoryFileBlockSize);
  std::vector<Byte> Back(static_cast<std::size_t>(File->FileSize()));
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Back.size()), 0), File->FileSize());
  EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Back.begin()));
  EXPECT_TRUE(std::all_of(Back.begin() + 1000, Back.begin() + 2 * Size, [](Byte B) { return B == 0; }));
  EXPECT_TRUE(std::equal(Back.begin() + 2 * Size, Back.end(), Given.begin()));
  // Held now: a second block for the same place is refused.
  auto Second = std::make_unique<Byte[]>(Size);
  EXPECT_FALSE(Memory->AdoptBlock(Handle, 2 * MemoryFileBlockSize, Second.get(), 2 * MemoryFileBlockSize + 10));

  // Writes go into it; a cut inside it hides the bytes after the cut.
  const Byte Mark = 0xC3;
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, 2 * MemoryFileBlockSize + 7000), 1);
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 2 * MemoryFileBlockSize + 100), 0);
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 2 * MemoryFileBlockSize + 8000), 0);
  Byte Read[2] = {1, 1};
  ASSERT_EQ(File->ReadAt(Handle, Read, 1, 2 * MemoryFileBlockSize + 99), 1);
  ASSERT_EQ(File->ReadAt(Handle, Read + 1, 1, 2 * MemoryFileBlockSize + 7000), 1);
  EXPECT_EQ(Read[0], Given[99]);
  EXPECT_EQ(Read[1], 0);
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, SeekOrigins) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\e.dat", File);
  const auto Data = Pattern(100);
  File->Write(Handle, Data.data(), 100);

  EXPECT_EQ(File->Seek(Handle, -10, 2), 90);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->FileSize(), 90);
  EXPECT_EQ(File->Seek(Handle, 5, 1), 95);
  EXPECT_EQ(File->Seek(Handle, 7, 0), 7);

  // Refused seeks leave the position where it was.
  EXPECT_EQ(File->Seek(Handle, -8, 1), -1);
  EXPECT_EQ(File->Seek(Handle, 1, 3), -1);
  EXPECT_EQ(File->Seek(Handle, kMaxLarge, 0), kMaxLarge);
  EXPECT_EQ(File->Seek(Handle, 1, 1), -1);  // would pass 2^63 - 1
  EXPECT_EQ(File->Seek(Handle, 0, 1), kMaxLarge);
  EXPECT_EQ(File->Seek(Handle + 100, 0, 0), -1);  // unknown handle
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, UnknownHandlesMoveNothing) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\f.dat", File);
  Byte Buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(File->Write(Handle + 1, Buffer, 4), 0);
  EXPECT_EQ(File->Read(Handle + 1, Buffer, 4), 0);
  EXPECT_EQ(File->FileSize(), 0);
  File->Close(Handle + 1);  // ignored
  EXPECT_EQ(File->UseCount(), 1);
  Registry.CloseFile(File, Handle);
}

// Positional reads and writes leave the handle where it was, across
// block boundaries and past the end; an unknown handle, a negative
// position or count do nothing; a write of no bytes sets the end there.
TEST_F(MemoryFileTest, PositionalReadsAndWritesKeepTheHandlesPosition) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\at.dat", File);
  ASSERT_EQ(File->Seek(Handle, 5, 0), 5);
  const LargeInt Edge = MemoryFileBlockSize - 3;
  const auto Data = Pattern(10, 9);
  EXPECT_EQ(File->WriteAt(Handle, Data.data(), 10, Edge), 10);
  EXPECT_EQ(File->FileSize(), Edge + 10);
  std::vector<Byte> Back(16, 0xEE);
  EXPECT_EQ(File->ReadAt(Handle, Back.data(), 16, Edge), 10);
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Back.begin()));
  EXPECT_EQ(File->ReadAt(Handle, Back.data(), 4, 100), 4);
  EXPECT_EQ(Back[0], 0) << "bytes never written read as zero";
  EXPECT_EQ(File->ReadAt(Handle, Back.data(), 4, Edge + 10), 0);
  EXPECT_EQ(File->ReadAt(Handle + 1, Back.data(), 4, 0), 0);
  EXPECT_EQ(File->WriteAt(Handle + 1, Data.data(), 4, 0), 0);
  EXPECT_EQ(File->ReadAt(Handle, Back.data(), 4, -1), -1);
  EXPECT_EQ(File->WriteAt(Handle, Data.data(), 4, -1), -1);
  EXPECT_EQ(File->ReadAt(Handle, Back.data(), -1, 0), -1);
  EXPECT_EQ(File->WriteAt(Handle, Data.data(), -1, 0), -1);
  EXPECT_EQ(File->WriteAt(Handle, nullptr, 0, Edge + 4), 0);
  EXPECT_EQ(File->FileSize(), Edge + 4);
  EXPECT_EQ(File->Seek(Handle, 0, 1), 5) << "the handle's position is untouched";
  Byte One = 0;
  EXPECT_EQ(File->Read(Handle, &One, 1), 1);
  EXPECT_EQ(File->Seek(Handle, 0, 1), 6);
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, GrowthIsBoundedAndSparse) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\g.dat", File);
  const Byte Mark = 0x5A;

  // A write far beyond the end costs one block, not the gap.
  const LargeInt Far = 100000000000LL;
  ASSERT_EQ(File->Seek(Handle, Far, 0), Far);
  ASSERT_EQ(File->Write(Handle, &Mark, 1), 1);
  EXPECT_EQ(File->FileSize(), Far + 1);
  EXPECT_EQ(AsMemory(File)->FileBufferSize(), MemoryFileBlockSize);
  Byte Back[2] = {9, 9};
  ASSERT_EQ(File->Seek(Handle, Far - 1, 0), Far - 1);
  ASSERT_EQ(File->Read(Handle, Back, 2), 2);
  EXPECT_EQ(Back[0], 0);
  EXPECT_EQ(Back[1], Mark);

  // Beyond the maximum size nothing is written, and nothing overflows.
  ASSERT_EQ(File->Seek(Handle, DefaultMaximumFileSize, 0), DefaultMaximumFileSize);
  EXPECT_EQ(File->Write(Handle, &Mark, 1), -1);
  ASSERT_EQ(File->Seek(Handle, kMaxLarge - 1, 0), kMaxLarge - 1);
  EXPECT_EQ(File->Write(Handle, Back, 2), -1);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), -1);
  EXPECT_EQ(File->FileSize(), Far + 1);
  Registry.CloseFile(File, Handle);
}

// A batch of writes lands as the same writes made one by one, across
// block boundaries and past the end; each piece's old bytes are what the
// file held just before it (zeros past the end, and the bytes an earlier
// piece of the batch wrote). A refused piece writes nothing and ends the
// batch, with its old bytes still filled.
TEST_F(MemoryFileTest, BatchedWritesKeepWhatEachReplaced) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\batch.dat", File);
  TDIRIDIMemoryFile& Memory = *AsMemory(File);
  const auto Base = Pattern(200, 3);
  const LargeInt Edge = MemoryFileBlockSize - 40;
  ASSERT_EQ(File->WriteAt(Handle, Base.data(), 100, Edge - 60), 100);
  const auto A = Pattern(50, 11);
  const auto B = Pattern(30, 23);
  const auto C = Pattern(20, 37);
  std::vector<Byte> OldA(50, 0xEE), OldB(30, 0xEE), OldC(20, 0xEE);
  // A crosses the block boundary and the end; B overwrites part of A; C
  // lies beyond everything.
  const TDIRIDIMemoryFile::TPiece Pieces[] = {{Edge - 20, A.data(), 50, OldA.data()},
                                              {Edge, B.data(), 30, OldB.data()},
                                              {Edge + 100, C.data(), 20, OldC.data()}};
  const std::uint64_t Mark = Memory.WriteMark();
  Integer Done = -1;
  ASSERT_TRUE(Memory.WritePieces(Handle, Pieces, 3, Done));
  EXPECT_EQ(Done, 3);
  EXPECT_NE(Memory.WriteMark(), Mark);
  EXPECT_EQ(File->FileSize(), Edge + 120);
  EXPECT_EQ(OldA, std::vector<Byte>(Base.begin() + 40, Base.begin() + 90));
  EXPECT_EQ(OldB, std::vector<Byte>(A.begin() + 20, A.end())) << "B replaced what A wrote";
  EXPECT_EQ(OldC, std::vector<Byte>(20, 0)) << "past the end: zeros";
  // Back[I] is byte Edge - 20 + I.
  std::vector<Byte> Back(140);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), 140, Edge - 20), 140);
  EXPECT_TRUE(std::equal(A.begin(), A.begin() + 20, Back.begin()));
  EXPECT_TRUE(std::equal(B.begin(), B.end(), Back.begin() + 20));
  EXPECT_TRUE(std::equal(Base.begin() + 90, Base.begin() + 100, Back.begin() + 50));
  EXPECT_EQ(Back[80], 0) << "the gap before C reads as zeros";
  EXPECT_TRUE(std::equal(C.begin(), C.end(), Back.begin() + 120));

  // A piece past the maximum size is refused: the one before it stays
  // written, the one after it is not tried.
  const TDIRIDIMemoryFile::TPiece Refused[] = {{0, C.data(), 20, OldC.data()},
                                               {DefaultMaximumFileSize, B.data(), 30, OldB.data()},
                                               {40, A.data(), 50, nullptr}};
  std::fill(OldB.begin(), OldB.end(), Byte{0xEE});
  EXPECT_FALSE(Memory.WritePieces(Handle, Refused, 3, Done));
  EXPECT_EQ(Done, 1);
  EXPECT_EQ(OldB, std::vector<Byte>(30, 0)) << "the refused piece's old bytes are filled";
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), 90, 0), 90);
  EXPECT_TRUE(std::equal(C.begin(), C.end(), Back.begin()));
  EXPECT_EQ(Back[40], 0) << "the piece after the refused one wrote nothing";
  EXPECT_EQ(File->FileSize(), Edge + 120);

  // An unknown handle writes nothing.
  EXPECT_FALSE(Memory.WritePieces(Handle + 1, Pieces, 3, Done));
  EXPECT_EQ(Done, 0);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), 20, Edge - 20), 20);
  EXPECT_TRUE(std::equal(A.begin(), A.begin() + 20, Back.begin()));
  Registry.CloseFile(File, Handle);
}

// A prefetch is a hint: over a gap, across a block boundary, past the end
// or at a nonsense position it touches nothing it must not and changes
// nothing.
TEST_F(MemoryFileTest, PrefetchesAnywhereChangeNothing) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\p.dat", File);
  const auto Data = Pattern(100);
  const LargeInt Far = 5 * MemoryFileBlockSize - 50;
  ASSERT_EQ(File->WriteAt(Handle, Data.data(), 100, Far), 100);
  TDIRIDIMemoryFile& Memory = *AsMemory(File);
  const LargeInt Size = File->FileSize();
  const LargeInt BufferSize = Memory.FileBufferSize();
  for (const auto& [Position, Bytes] : std::vector<std::pair<LargeInt, Integer>>{
           {0, 256}, {Far - 10, 256}, {Far + 99, 64}, {Size, 64}, {Size + 1000, 1}, {-1, 64}, {Far, 0},
           {Far, -5}, {kMaxLarge - 1, std::numeric_limits<Integer>::max()}, {1, std::numeric_limits<Integer>::max()}}) {
    Memory.PrefetchAt(Position, Bytes);
  }
  EXPECT_EQ(File->FileSize(), Size);
  EXPECT_EQ(Memory.FileBufferSize(), BufferSize);
  std::vector<Byte> Back(100);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), 100, Far), 100);
  EXPECT_EQ(Back, Data);
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, TheRegistryAppliesItsMaximumSize) {
  Registry.SetMaximumFileSize(1 << 20);
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\h.dat", File);
  std::vector<Byte> Data = Pattern(1000);
  File->Seek(Handle, (1 << 20) - 1000, 0);
  EXPECT_EQ(File->Write(Handle, Data.data(), 1000), 1000);
  EXPECT_EQ(File->Write(Handle, Data.data(), 1), -1);
  EXPECT_EQ(File->FileSize(), 1 << 20);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);  // at the maximum: allowed
  File->Seek(Handle, 1, 1);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), -1);
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, RangeLocks) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\locks.dat", File);
  struct TCase {
    LargeInt Offset;
    LargeInt Length;
    bool Lock;  // else unlock
    bool Expected;
  };
  const LargeInt Top = kMaxLarge;
  const TCase Cases[] = {
      {100, 10, true, true},       {105, 10, true, false},     {110, 10, true, true},
      {100, 10, true, false},      {95, 5, true, true},        {90, 11, true, false},
      {99, 1, true, false},        {100, 1, false, true},      {100, 10, true, true},
      {100, 1, false, true},       {100, 1, false, false},     {105, 1, false, false},
      {Top, 65535, true, true},    {Top - 1, 2, true, false},  {Top - 10, 10, true, true},
      {Top, 1, false, true},       {Top - 1, 2, true, false},  {0, 0, true, false},
      {-1, 5, true, false},
  };
  int Step = 0;
  for (const TCase& Case : Cases) {
    const bool Result = Case.Lock ? File->Lock(Case.Offset, Case.Length)
                                  : File->Unlock(Case.Offset, Case.Length);
    EXPECT_EQ(Result, Case.Expected) << "step " << Step << " offset " << Case.Offset;
    ++Step;
  }
  Registry.CloseFile(File, Handle);
}

// More ranges than the file keeps without a tree: every held range still
// refuses an overlapping one wherever it is kept, and each comes free alone.
TEST_F(MemoryFileTest, ManyRangeLocksConflictAndComeFreeOneByOne) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\many.dat", File);
  // Ten ranges of 10 bytes at 1000, 980, ... (falling, as record locks do).
  const auto Start = [](Integer I) { return LargeInt{1000} - 20 * I; };
  for (Integer I = 0; I < 10; ++I) ASSERT_TRUE(File->Lock(Start(I), 10)) << I;
  for (Integer I = 0; I < 10; ++I) {
    SCOPED_TRACE(I);
    EXPECT_FALSE(File->Lock(Start(I), 1));
    EXPECT_FALSE(File->Lock(Start(I) + 9, 5));
    EXPECT_FALSE(File->Lock(Start(I) - 5, 6));
    EXPECT_TRUE(File->Lock(Start(I) + 10, 10));  // the gap above it
    EXPECT_TRUE(File->Unlock(Start(I) + 10, 10));
  }
  EXPECT_FALSE(File->Lock(800, 1000));  // spans them all
  const Integer Freed[] = {0, 9, 4, 5, 2};
  for (const Integer I : Freed) EXPECT_TRUE(File->Unlock(Start(I), 10)) << I;
  for (const Integer I : Freed) EXPECT_FALSE(File->Unlock(Start(I), 10)) << I;
  for (Integer I = 0; I < 10; ++I) {
    const bool Free = std::find(std::begin(Freed), std::end(Freed), I) != std::end(Freed);
    EXPECT_EQ(File->Lock(Start(I) + 2, 3), Free) << I;
  }
  for (const Integer I : Freed) EXPECT_TRUE(File->Unlock(Start(I) + 2, 3)) << I;
  for (Integer I = 0; I < 10; ++I) {
    const bool Free = std::find(std::begin(Freed), std::end(Freed), I) != std::end(Freed);
    if (!Free) EXPECT_TRUE(File->Unlock(Start(I), 10)) << I;
  }
  EXPECT_TRUE(File->Lock(800, 1000));
  EXPECT_TRUE(File->Unlock(800, 1000));
  Registry.CloseFile(File, Handle);
}

// Thousands of one-byte locks (a transaction's record locks, below a high
// offset and across the pages they are kept in) beside longer ranges: each
// refuses what overlaps it, and each comes free alone.
TEST_F(MemoryFileTest, ManyByteLocksMeetRangesAcrossPages) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\bytes.dat", File);
  const LargeInt High = kMaxLarge - 100;
  const auto Byte = [&](Integer I) { return High - 3 * LargeInt{I}; };  // every third byte, falling
  constexpr Integer kBytes = 5000;                                      // 15,000 bytes: four pages
  ASSERT_TRUE(File->Lock(10, 5));                                       // a range kept beside them
  for (Integer I = 0; I < kBytes; ++I) ASSERT_TRUE(File->Lock(Byte(I), 1)) << I;
  ASSERT_TRUE(File->Lock(High + 1, 50));                                // a range just above them
  struct TCase {
    LargeInt Offset;
    LargeInt Length;
    bool Free;
  };
  const TCase Cases[] = {
      {Byte(7), 1, false},         {Byte(7) + 1, 2, true},       {Byte(7) + 1, 3, false},
      {Byte(7) - 1, 1, true},      {Byte(kBytes - 1), 1, false}, {Byte(kBytes - 1) - 1, 1, true},
      {Byte(4000) - 1, 2, false},  {Byte(0), 1, false},          {High + 10, 1, false},
      {High - 4095, 4096, false},  {12, 1, false},               {0, 10, true},
      {Byte(kBytes) - 100, 98, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Offset);
    EXPECT_EQ(File->Lock(Case.Offset, Case.Length), Case.Free);
    if (Case.Free) EXPECT_TRUE(File->Unlock(Case.Offset, Case.Length));
  }
  // Freed one by one, in another order than taken; a second unlock fails.
  for (Integer I = kBytes - 1; I >= 0; I -= 2) EXPECT_TRUE(File->Unlock(Byte(I), 1)) << I;
  EXPECT_FALSE(File->Unlock(Byte(kBytes - 1), 1));
  EXPECT_FALSE(File->Unlock(Byte(1) + 1, 1));
  EXPECT_TRUE(File->Lock(Byte(kBytes - 1), 2));
  EXPECT_FALSE(File->Lock(Byte(kBytes - 2), 1));
  EXPECT_FALSE(File->Lock(Byte(kBytes), 10000));
  for (Integer I = kBytes - 2; I >= 0; I -= 2) EXPECT_TRUE(File->Unlock(Byte(I), 1)) << I;
  EXPECT_TRUE(File->Unlock(Byte(kBytes - 1), 2));
  EXPECT_TRUE(File->Lock(High - 20000, 20001));  // all of them free again
  EXPECT_TRUE(File->Unlock(High - 20000, 20001));
  EXPECT_TRUE(File->Unlock(High + 1, 50));
  EXPECT_TRUE(File->Unlock(10, 5));
  Registry.CloseFile(File, Handle);
}

// Ranges taken and given back together: in their order, up to the first
// that fails, those before it kept.
TEST_F(MemoryFileTest, RangeLocksInOrderStopAtTheFirstRefusal) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\inorder.dat", File);
  const TDIRIDIByteRange Pair[2] = {{500, 1}, {100, 50}};
  EXPECT_EQ(File->LockInOrder(Pair, 2), 2);
  EXPECT_FALSE(File->Lock(500, 1));
  EXPECT_FALSE(File->Lock(149, 1));
  EXPECT_EQ(File->LockInOrder(Pair, 2), 0);  // the first is held: nothing taken
  EXPECT_EQ(File->UnlockInOrder(Pair + 1, 1), 1);

  ASSERT_TRUE(File->Lock(120, 1));  // the second cannot be had now
  EXPECT_EQ(File->UnlockInOrder(Pair, 2), 1);  // the second was no lock
  EXPECT_EQ(File->LockInOrder(Pair, 2), 1);
  EXPECT_FALSE(File->Lock(500, 1));  // kept
  EXPECT_TRUE(File->Lock(100, 10));  // the refused range took nothing
  EXPECT_TRUE(File->Unlock(100, 10));
  const TDIRIDIByteRange Invalid[2] = {{600, 1}, {-1, 5}};
  EXPECT_EQ(File->LockInOrder(Invalid, 2), 1);
  EXPECT_EQ(File->UnlockInOrder(Invalid, 2), 1);
  EXPECT_EQ(File->LockInOrder(Pair, 0), 0);
  EXPECT_TRUE(File->Unlock(120, 1));
  EXPECT_EQ(File->UnlockInOrder(Pair, 1), 1);
  EXPECT_EQ(File->LockInOrder(Pair, 2), 2);
  EXPECT_EQ(File->UnlockInOrder(Pair, 2), 2);
  EXPECT_TRUE(File->Lock(100, 501));  // all free again
  Registry.CloseFile(File, Handle);
}

// Threads that take and give back overlapping ranges: the lock table stays
// whole, and no range is ever held by two of them at once.
TEST_F(MemoryFileTest, RangeLocksFromManyThreadsExcludeEachOther) {
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\threads.dat", File);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> Inside{0};
  std::atomic<int> Overlaps{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T) {
    Threads.emplace_back([&, T] {
      const TDIRIDIByteRange Ranges[2] = {{1000, 1}, {2000 + T, 1}};
      for (int Round = 0; Round < kRounds; ++Round) {
        const Integer Taken = File->LockInOrder(Ranges, 2);
        if (Taken == 0) continue;  // another thread holds the shared byte
        EXPECT_EQ(Taken, 2);
        if (Inside.fetch_add(1) != 0) ++Overlaps;
        Inside.fetch_sub(1);
        EXPECT_EQ(File->UnlockInOrder(Ranges, 2), 2);
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Overlaps.load(), 0);
  EXPECT_TRUE(File->Lock(1000, 1010));
  Registry.CloseFile(File, Handle);
}

TEST_F(MemoryFileTest, RenameAndDelete) {
  TDIRIDIFile* A = nullptr;
  TDIRIDIFile* B = nullptr;
  const Integer HA = Create("Temp\\a.dat", A);
  Registry.CloseFile(B, Create("Temp\\b.dat", B));

  EXPECT_EQ(Registry.RenameFile("Temp\\a.dat", "Temp\\z.dat"), -11013);  // in use
  EXPECT_EQ(Registry.DeleteFile("Temp\\a.dat"), -11013);
  Registry.CloseFile(A, HA);
  EXPECT_EQ(Registry.RenameFile("Temp\\a.dat", "Temp\\b.dat"), -11013);  // taken
  EXPECT_EQ(Registry.RenameFile("Temp\\a.dat", "Temp\\z.dat"), 0);
  EXPECT_FALSE(Registry.FileExists("Temp\\a.dat", false));
  EXPECT_TRUE(Registry.FileExists("temp\\Z.DAT", false));
  EXPECT_EQ(A->FileName(), "Temp\\z.dat");
  EXPECT_EQ(Registry.RenameFile("Temp\\z.dat", "Temp\\Z.DAT"), 0);  // a new spelling

  // The list stays sorted: every name is found after the moves.
  EXPECT_EQ(Registry.RenameFile("Temp\\b.dat", "Temp\\0.dat"), 0);
  Integer Index = -1;
  EXPECT_TRUE(Registry.FindFile("Temp\\0.dat", Index));
  EXPECT_EQ(Index, 0);
  EXPECT_TRUE(Registry.FindFile("Temp\\z.dat", Index));
  EXPECT_EQ(Index, 1);
  EXPECT_FALSE(Registry.FindFile("Temp\\m.dat", Index));
  EXPECT_EQ(Index, 1);

  EXPECT_EQ(Registry.DeleteFile("Temp\\0.dat"), 0);
  EXPECT_EQ(Registry.Count(), 1);
}

TEST_F(MemoryFileTest, FileNamesByMask) {
  for (const char* Name : {"Temp\\Orders.dat", "Temp\\Orders.idx", "Temp\\items.DAT", "Other\\x.dat"}) {
    TDIRIDIFile* File = nullptr;
    Registry.CloseFile(File, Create(Name, File));
  }
  std::vector<AnsiString> List{"stale"};
  Registry.GetFileNames("temp\\*.dat", false, false, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"items", "Orders"}));
  Registry.GetFileNames("Temp\\*.dat", true, true, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"Temp\\items.DAT", "Temp\\Orders.dat"}));
  Registry.GetFileNames("*", false, true, List);
  EXPECT_EQ(List.size(), 4u);
  Registry.GetFileNames("Nowhere\\*", false, true, List);
  EXPECT_TRUE(List.empty());
}

TEST_F(MemoryFileTest, TemporaryNamesAreReservedAndSkipTakenOnes) {
  AnsiString First;
  ASSERT_EQ(Registry.GetTempFileName("Temp", ".dat", false, First), 0);
  ASSERT_EQ(First.rfind("Temp\\", 0), 0u);
  EXPECT_EQ(First.substr(First.size() - 5), "0.dat");
  EXPECT_TRUE(Registry.FileExists(First, false));

  AnsiString Second;
  ASSERT_EQ(Registry.GetTempFileName("Temp\\", ".dat", false, Second), 0);
  EXPECT_NE(Second, First);
  EXPECT_EQ(Second.substr(0, Second.size() - 5), First.substr(0, First.size() - 5));
  EXPECT_EQ(Second.substr(Second.size() - 5), "1.dat");

  // The caller's create takes the reserved name over.
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile(Second, File, true, false);
  ASSERT_GT(Handle, 0);
  Registry.CloseFile(File, Handle);
  EXPECT_FALSE(Registry.FileExists(Second, false));
}

// Work areas: small ones from the heap, large ones whole huge pages aligned
// to their size; every byte asked for is there to write and read back, in
// containers too.
TEST(LargeAreaTest, EveryByteAskedForIsUsableAndLargeAreasAreAligned) {
  for (const std::size_t Bytes : {std::size_t{1}, std::size_t{4096}, kLargePageBytes - 1, kLargePageBytes,
                                  kLargePageBytes + 1, 3 * kLargePageBytes + 17}) {
    SCOPED_TRACE(Bytes);
    auto* Area = static_cast<Byte*>(AllocateLargeArea(Bytes));
    ASSERT_NE(Area, nullptr);
    if (Bytes >= kLargePageBytes) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Area) % kLargePageBytes, 0u);
    for (std::size_t I = 0; I < Bytes; I += 997) Area[I] = static_cast<Byte>(I);
    Area[Bytes - 1] = 0x5A;
    for (std::size_t I = 0; I + 1 < Bytes; I += 997) EXPECT_EQ(Area[I], static_cast<Byte>(I));
    EXPECT_EQ(Area[Bytes - 1], 0x5A);
    FreeLargeArea(Area, Bytes);
  }
  std::vector<Integer, TLargeAreaAllocator<Integer>> Numbers;
  for (Integer I = 0; I < 1 << 20; ++I) Numbers.push_back(I);
  EXPECT_EQ(std::accumulate(Numbers.begin(), Numbers.end(), LargeInt{0}), (LargeInt{1} << 20) * ((1 << 20) - 1) / 2);
  TLargeArray<std::uint64_t> Array(kLargePageBytes / 8 + 1);
  Array[Array.size() - 1] = 7;
  EXPECT_EQ(Array[Array.size() - 1], 7u);
}

// Bytes laid out where the file will keep them (a group's area past the
// end) become the file's only when placed, with no copy; what was laid
// past the bytes placed never shows, a record's worth written across two
// areas lies in them both, and areas never placed go back with the file.
TEST_F(MemoryFileTest, BytesLaidInAnAreaBecomeTheFilesWhenPlaced) {
  TLargePageReuse Scope;
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\area.dat", File);
  TDIRIDIMemoryFile* Memory = AsMemory(File);
  const auto Group = static_cast<LargeInt>(kLargePageBytes);
  const auto Head = Pattern(static_cast<std::size_t>(Group + 1000), 3);
  // Written in small pieces: its blocks come from the heap.
  for (std::size_t At = 0; At < Head.size(); At += 50000) {
    const auto Piece = static_cast<Integer>(std::min<std::size_t>(50000, Head.size() - At));
    ASSERT_EQ(File->WriteAt(Handle, Head.data() + At, Piece, static_cast<LargeInt>(At)), Piece);
  }
  LargeInt Room = 0;
  // Refused: the first group, a place before the end, an unknown handle.
  EXPECT_EQ(Memory->AreaAt(Handle, 500, Room), nullptr);
  EXPECT_EQ(Memory->AreaAt(Handle, Group + 999, Room), nullptr);
  EXPECT_EQ(Memory->AreaAt(Handle + 100, Group + 1000, Room), nullptr);
  // The head's second group came from the heap (a small write): no area.
  EXPECT_EQ(Memory->AreaAt(Handle, Group + 1000, Room), nullptr);

  // A file grown by large writes: its next group's area.
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 0), 0);
  ASSERT_EQ(File->WriteAt(Handle, Head.data(), static_cast<Integer>(Head.size()), 0),
            static_cast<Integer>(Head.size()));
  Byte* Area = Memory->AreaAt(Handle, Group + 1000, Room);
  ASSERT_NE(Area, nullptr);
  EXPECT_EQ(Room, Group - 1000);
  const auto Laid = Pattern(70000, 8);
  std::copy(Laid.begin(), Laid.end(), Area);
  std::fill_n(Area + Laid.size(), 5000, Byte{0xEE});  // laid, never placed
  EXPECT_EQ(File->FileSize(), Group + 1000) << "nothing changes before the bytes are placed";
  EXPECT_FALSE(Memory->PlaceBytes(Handle, 1000, 10)) << "the first group has no area";
  EXPECT_FALSE(Memory->PlaceBytes(Handle, Group + 1000, Group)) << "past the group's end";
  ASSERT_TRUE(Memory->PlaceBytes(Handle, Group + 1000, static_cast<LargeInt>(Laid.size())));
  const LargeInt End = Group + 1000 + static_cast<LargeInt>(Laid.size());
  EXPECT_EQ(File->FileSize(), End);
  // Grown past the end: the bytes laid and not placed read as zeros.
  const Byte Mark = 0x5A;
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, End + 6000), 1);
  std::vector<Byte> Back(static_cast<std::size_t>(End + 6001));
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Back.size()), 0), static_cast<Integer>(Back.size()));
  EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Back.begin()));
  EXPECT_TRUE(std::equal(Laid.begin(), Laid.end(), Back.begin() + static_cast<std::ptrdiff_t>(Group + 1000)));
  EXPECT_TRUE(std::all_of(Back.begin() + static_cast<std::ptrdiff_t>(End), Back.end() - 1, [](Byte B) { return B == 0; }));
  EXPECT_EQ(Back.back(), Mark);

  // Bytes across the next group's start, written as usual once its area
  // is made, lie in that area: the bytes after them go in place there.
  const LargeInt Size = File->FileSize();
  ASSERT_NE(Memory->AreaAt(Handle, 2 * Group, Room), nullptr);
  const auto Across = Pattern(static_cast<std::size_t>(2 * Group - Size + 100), 4);
  ASSERT_EQ(File->WriteAt(Handle, Across.data(), static_cast<Integer>(Across.size()), Size),
            static_cast<Integer>(Across.size()));
  Byte* Next = Memory->AreaAt(Handle, 2 * Group + 100, Room);
  ASSERT_NE(Next, nullptr);
  EXPECT_EQ(Room, Group - 100);
  std::fill_n(Next, 10, Byte{0x77});
  ASSERT_TRUE(Memory->PlaceBytes(Handle, 2 * Group + 100, 10));
  std::vector<Byte> Tail(120);
  ASSERT_EQ(File->ReadAt(Handle, Tail.data(), 120, 2 * Group - 10), 120);
  EXPECT_TRUE(std::equal(Across.end() - 110, Across.end(), Tail.begin()));
  EXPECT_TRUE(std::all_of(Tail.begin() + 110, Tail.end(), [](Byte B) { return B == 0x77; }));

  // An area made and never placed goes back when the file is cut.
  ASSERT_NE(Memory->AreaAt(Handle, 3 * Group, Room), nullptr);
  const std::size_t Kept = TLargePageReuse::KeptPages();
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(TLargePageReuse::KeptPages(), Kept + 3) << "the two groups placed and the empty one";
  Registry.CloseFile(File, Handle);
}

// A file written in small pieces keeps its first two groups on the heap
// and lays the blocks after them in their groups' areas, side by side;
// cut back below that, freed and grown again, it holds exactly the bytes
// written and zeros elsewhere, and its groups go back as it shrinks.
TEST_F(MemoryFileTest, SmallWritesPastTheFirstGroupsGoToAreas) {
  TLargePageReuse Scope;
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\growing.dat", File);
  TDIRIDIMemoryFile* Memory = AsMemory(File);
  const auto Group = static_cast<LargeInt>(kLargePageBytes);
  const auto Data = Pattern(static_cast<std::size_t>(4 * Group + 3000), 6);
  const auto WriteFrom = [&](LargeInt From, LargeInt To) {
    for (LargeInt At = From; At < To; At += 4096) {
      const auto Piece = static_cast<Integer>(std::min<LargeInt>(4096, To - At));
      ASSERT_EQ(File->WriteAt(Handle, Data.data() + At, Piece, At), Piece);
    }
  };
  const auto Blocks = [&] {
    std::vector<const Byte*> Addresses;
    LargeInt Size = 0;
    Memory->BlockAddresses(Addresses, Size);
    return Addresses;
  };
  const auto ReadsAsWritten = [&](LargeInt Written) {
    std::vector<Byte> Back(static_cast<std::size_t>(File->FileSize()));
    ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(Back.size()), 0), File->FileSize());
    ASSERT_LE(Written, File->FileSize());
    EXPECT_TRUE(std::equal(Back.begin(), Back.begin() + Written, Data.begin()));
    EXPECT_TRUE(std::all_of(Back.begin() + Written, Back.end(), [](Byte B) { return B == 0; }));
  };
  const std::size_t KeptBefore = TLargePageReuse::KeptPages();

  WriteFrom(0, static_cast<LargeInt>(Data.size()));
  ReadsAsWritten(static_cast<LargeInt>(Data.size()));
  EXPECT_EQ(Memory->FileBufferSize(), 4 * Group + MemoryFileBlockSize);
  std::vector<const Byte*> Held = Blocks();
  ASSERT_EQ(Held.size(), 129u);
  for (std::size_t Index = 64; Index < Held.size(); ++Index) {
    const auto Address = reinterpret_cast<std::uintptr_t>(Held[Index]);
    if (Index % 32 == 0) {
      EXPECT_EQ(Address % kLargePageBytes, 0u) << Index;
    } else {
      EXPECT_EQ(Held[Index], Held[Index - 1] + MemoryFileBlockSize) << Index;
    }
  }
  // The first two groups' blocks are the heap's, not one area.
  const auto First = reinterpret_cast<std::uintptr_t>(Held[32]);
  EXPECT_FALSE(First % kLargePageBytes == 0 && Held[63] == Held[32] + 31 * MemoryFileBlockSize);

  // Cut inside the second group: the areas go back, the bytes before the
  // cut stay, the rest of the last block reads as zeros.
  const LargeInt Cut = Group + 7 * MemoryFileBlockSize + 11;
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, Cut), 0);
  EXPECT_EQ(TLargePageReuse::KeptPages(), KeptBefore + 3);
  EXPECT_EQ(Memory->FileBufferSize(), Group + 8 * MemoryFileBlockSize);
  ReadsAsWritten(Cut);
  // Grown again past the switch in small pieces (reused pages come back
  // clean where not written).
  WriteFrom(Cut, 3 * Group + 100);
  ReadsAsWritten(3 * Group + 100);
  EXPECT_EQ(TLargePageReuse::KeptPages(), KeptBefore + 1);
  Held = Blocks();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Held[64]) % kLargePageBytes, 0u);
  EXPECT_EQ(Held[95], Held[64] + 31 * MemoryFileBlockSize);

  // Freed: everything goes back; grown again from nothing.
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 0), 0);
  EXPECT_EQ(Memory->FileBufferSize(), 0);
  EXPECT_EQ(TLargePageReuse::KeptPages(), KeptBefore + 3);
  WriteFrom(0, 2 * Group + 5 * MemoryFileBlockSize);
  ReadsAsWritten(2 * Group + 5 * MemoryFileBlockSize);
  EXPECT_EQ(TLargePageReuse::KeptPages(), KeptBefore + 2);
  Registry.CloseFile(File, Handle);
}

// A large page handed over whole becomes the area of a group past the
// first, its named blocks the file's with no copy; a group that holds a
// block or an area, a misplaced group, an end outside the last block named
// or past the maximum size is refused with nothing changed.
TEST_F(MemoryFileTest, AdoptedAreasBecomeTheFilesGroups) {
  TLargePageReuse Scope;
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Create("Temp\\areas.dat", File);
  TDIRIDIMemoryFile* Memory = AsMemory(File);
  const auto Group = static_cast<LargeInt>(kLargePageBytes);
  const auto Head = Pattern(1000, 2);
  ASSERT_EQ(File->WriteAt(Handle, Head.data(), 1000, 0), 1000);
  bool Reused = false;
  auto* Area = static_cast<Byte*>(TakeLargePage(Reused));
  ASSERT_NE(Area, nullptr);
  std::memset(Area, 0xEE, kLargePageBytes);  // blocks not named hold anything
  const auto Laid = Pattern(static_cast<std::size_t>(MemoryFileBlockSize) + 500, 4);
  // Blocks 1 and 2 of the group: the first whole, the second up to 500.
  std::copy(Laid.begin(), Laid.end(), Area + MemoryFileBlockSize);
  std::memset(Area + MemoryFileBlockSize + Laid.size(), 0, static_cast<std::size_t>(MemoryFileBlockSize) - 500);
  const LargeInt Start = 2 * Group;
  const LargeInt End = Start + MemoryFileBlockSize + static_cast<LargeInt>(Laid.size());
  const std::uint32_t Named = 0b110;

  EXPECT_FALSE(Memory->AdoptArea(Handle, 0, Area, Named, End - Start));
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start + MemoryFileBlockSize, Area, Named, End));
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, 0, End));
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, Named, End + MemoryFileBlockSize));
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, Named, Start + 2 * MemoryFileBlockSize));
  EXPECT_FALSE(Memory->AdoptArea(Handle + 100, Start, Area, Named, End));
  Memory->SetMaximumSize(End - 1);
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, Named, End));
  Memory->SetMaximumSize(DefaultMaximumFileSize);
  const Byte Mark = 0x42;
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Start + 31 * MemoryFileBlockSize), 1);
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, Named, End)) << "the group holds a block";
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(Memory->FileBufferSize(), MemoryFileBlockSize);

  ASSERT_TRUE(Memory->AdoptArea(Handle, Start, Area, Named, End));
  EXPECT_EQ(File->FileSize(), End);
  EXPECT_EQ(Memory->FileBufferSize(), 3 * MemoryFileBlockSize);
  std::vector<Byte> Back(static_cast<std::size_t>(End));
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), static_cast<Integer>(End), 0), End);
  EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Back.begin()));
  EXPECT_TRUE(std::all_of(Back.begin() + 1000, Back.begin() + Start + MemoryFileBlockSize, [](Byte B) { return B == 0; }));
  EXPECT_TRUE(std::equal(Laid.begin(), Laid.end(), Back.begin() + Start + MemoryFileBlockSize));
  EXPECT_FALSE(Memory->AdoptArea(Handle, Start, Area, Named, End)) << "the group has its area";
  // Block 0 of the group (after a gap: from the heap) and block 3 (from
  // the area), taken later, read as zeros where not written, though the
  // area held other bytes there.
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Start + 100), 1);
  ASSERT_EQ(File->WriteAt(Handle, &Mark, 1, Start + 3 * MemoryFileBlockSize + 7), 1);
  std::vector<Byte> Grown(static_cast<std::size_t>(File->FileSize() - Start));
  ASSERT_EQ(File->ReadAt(Handle, Grown.data(), static_cast<Integer>(Grown.size()), Start),
            static_cast<Integer>(Grown.size()));
  EXPECT_EQ(std::count(Grown.begin(), Grown.end(), Mark) - std::count(Laid.begin(), Laid.end(), Mark), 2);
  EXPECT_EQ(std::count_if(Grown.begin(), Grown.end(), [](Byte B) { return B == 0xEE; }) -
                std::count(Laid.begin(), Laid.end(), Byte{0xEE}),
            0);
  // Freed with the file's blocks: the area goes back once.
  const std::size_t Kept = TLargePageReuse::KeptPages();
  ASSERT_EQ(File->WriteAt(Handle, nullptr, 0, 0), 0);
  EXPECT_EQ(TLargePageReuse::KeptPages(), Kept + 1);
  EXPECT_EQ(Memory->FileBufferSize(), 0);
  Registry.CloseFile(File, Handle);
}

}  // namespace
}  // namespace diridi
