// An in-memory file that runs out of memory for a new block in the middle
// of a batch of pieces: the caller learns which pieces were written, so
// that an undo can put back each one's old bytes.
//
// The array allocations of this test program go through the replacement
// below, which fails the next allocation of a file block's size once a test
// arms it on its own thread (every other allocation passes through to
// malloc, so sanitizers see matching pairs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/memory_file.h"

namespace {

thread_local bool FailNextBlock = false;

void* AllocateArray(std::size_t Bytes) {
  if (FailNextBlock && Bytes == static_cast<std::size_t>(diridi::MemoryFileBlockSize)) {
    FailNextBlock = false;
    throw std::bad_alloc();
  }
  if (void* Memory = std::malloc(Bytes == 0 ? 1 : Bytes)) return Memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new[](std::size_t Bytes) { return AllocateArray(Bytes); }
void operator delete[](void* Memory) noexcept { std::free(Memory); }
void operator delete[](void* Memory, std::size_t) noexcept { std::free(Memory); }

namespace diridi {
namespace {

TEST(MemoryFileOutOfMemoryTest, ABatchTellsThePiecesWrittenBeforeANewBlockFailed) {
  TDIRIDIFileRegistry Registry{true};
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile("Temp\\batch.dat", File, false, false);
  ASSERT_GT(Handle, 0);
  auto& Memory = static_cast<TDIRIDIMemoryFile&>(*File);
  const std::vector<Byte> Base(100, Byte{0x11});
  ASSERT_EQ(File->WriteAt(Handle, Base.data(), 100, 0), 100);

  const std::vector<Byte> A(20, Byte{0xA1});
  const std::vector<Byte> B(30, Byte{0xB2});
  const std::vector<Byte> C(10, Byte{0xC3});
  std::vector<Byte> OldA(20, Byte{0xEE});
  std::vector<Byte> OldB(30, Byte{0xEE});
  std::vector<Byte> OldC(10, Byte{0xEE});
  // A and B lie in the file's first block; C starts the second one, which
  // the file must allocate.
  const TDIRIDIMemoryFile::TPiece Pieces[] = {{10, A.data(), 20, OldA.data()},
                                              {50, B.data(), 30, OldB.data()},
                                              {MemoryFileBlockSize, C.data(), 10, OldC.data()}};
  Integer Done = -1;
  FailNextBlock = true;
  EXPECT_THROW(Memory.WritePieces(Handle, Pieces, 3, Done), std::bad_alloc);
  FailNextBlock = false;
  EXPECT_EQ(Done, 2) << "the two pieces before the failed block were written";
  EXPECT_EQ(OldA, std::vector<Byte>(20, Byte{0x11}));
  EXPECT_EQ(OldB, std::vector<Byte>(30, Byte{0x11}));
  std::vector<Byte> Back(100);
  ASSERT_EQ(File->ReadAt(Handle, Back.data(), 100, 0), 100);
  EXPECT_EQ(Back[10], 0xA1);
  EXPECT_EQ(Back[79], 0xB2);
  EXPECT_EQ(File->FileSize(), 100) << "the failed piece did not grow the file";

  // With memory again, the same batch goes through whole.
  EXPECT_TRUE(Memory.WritePieces(Handle, Pieces, 3, Done));
  EXPECT_EQ(Done, 3);
  EXPECT_EQ(File->FileSize(), MemoryFileBlockSize + 10);
  EXPECT_EQ(Registry.CloseFile(File, Handle), 0);
}

}  // namespace
}  // namespace diridi
