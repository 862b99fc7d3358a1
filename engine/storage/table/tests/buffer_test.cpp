// One cached block: sizing, copying, and when a load from a read is taken.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace diridi
