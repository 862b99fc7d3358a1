/*
 * Tests the memory helpers: resizing and freeing a buffer, rounding up, zeroing, and freeing
 * through a variable. The buffer tests start from a null pointer with size 0 and pass the same
 * pair from call to call, so each step builds on the state the last one left. An object that
 * counts its own destruction shows whether a second free does anything.
 */
#include "engine/foundation/os/memory_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/foundation/base_object.h"
#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

// The range is half open: To itself is not read.
bool AllZero(const Byte* Buffer, Integer From, Integer To) {
  for (Integer I = From; I < To; ++I) {
    if (Buffer[I] != 0) return false;
  }
  return true;
}

TEST(ResizeBuffer, GrowsZeroFilledAndShrinksOnlyWhenAsked) {
  Byte* Buffer = nullptr;
  Integer Size = 0;
  ResizeBuffer(100, Buffer, Size, false);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Size, 100);
  EXPECT_TRUE(AllZero(Buffer, 0, 100));
  // A non-zero fill lets the kept bytes be told from the zeroed ones after the growth.
  std::memset(Buffer, 0xAB, 100);
  ResizeBuffer(300, Buffer, Size, false);
  EXPECT_EQ(Size, 300);
  EXPECT_EQ(Buffer[99], 0xAB);  // kept
  EXPECT_TRUE(AllZero(Buffer, 100, 300));  // added bytes are zero
  Byte* Before = Buffer;
  ResizeBuffer(50, Buffer, Size, false);
  EXPECT_EQ(Size, 300);
  EXPECT_EQ(Buffer, Before);
  ResizeBuffer(50, Buffer, Size, true);
  EXPECT_EQ(Size, 50);
  EXPECT_EQ(Buffer[49], 0xAB);
  // Size 0 frees the buffer even with the shrink flag false.
  ResizeBuffer(0, Buffer, Size, false);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);
  ResizeBuffer(-4, Buffer, Size, true);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);
}

TEST(ResizeBuffer, ABufferOfSize100FreedBySize0) {
  void* Buffer = nullptr;
  Integer Size = 0;
  ResizeBuffer(100, Buffer, Size, false);
  ResizeBuffer(0, Buffer, Size, false);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);
}

TEST(RoundUpToMultiple, Values) {
  EXPECT_EQ(RoundUpToMultiple(256, 256), 256);
  EXPECT_EQ(RoundUpToMultiple(257, 256), 512);
  EXPECT_EQ(RoundUpToMultiple(0, 256), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 8), 8);
  // Rounding goes upwards, not away from zero: -5 lies between -8 and -4 and gives -4.
  EXPECT_EQ(RoundUpToMultiple(-5, 4), -4);
  EXPECT_EQ(RoundUpToMultiple(17, 0), 17);
  // The largest LargeInt is odd, so its next multiple of 2 does not fit the type.
  EXPECT_THROW(RoundUpToMultiple(std::numeric_limits<LargeInt>::max(), 2), EDIRIDIError);
}

TEST(ClearBuffer, ZeroesOnlyTheCount) {
  Byte Buffer[8];
  std::memset(Buffer, 0xFF, sizeof Buffer);
  ClearBuffer(Buffer, 5);
  EXPECT_TRUE(AllZero(Buffer, 0, 5));
  EXPECT_EQ(Buffer[5], 0xFF);
}

struct TCounted : TDIRIDIBaseObject {
  explicit TCounted(int& Deaths) : FDeaths(Deaths) {}
  ~TCounted() override { ++FDeaths; }
  int& FDeaths;
};

TEST(FreeAndNil, FreesOnceAndClearsTheVariable) {
  int Deaths = 0;
  TDIRIDIBaseObject* Object = new TCounted(Deaths);
  FreeAndNilObject(Object);  // through the root class
  EXPECT_EQ(Object, nullptr);
  EXPECT_EQ(Deaths, 1);
  FreeAndNilObject(Object);
  EXPECT_EQ(Deaths, 1);

  Byte* Raw = nullptr;
  Integer Size = 0;
  ResizeBuffer(10, Raw, Size, false);
  FreeAndNilMem(Raw);
  EXPECT_EQ(Raw, nullptr);
  FreeAndNilMem(Raw);
}

}  // namespace
}  // namespace diridi
