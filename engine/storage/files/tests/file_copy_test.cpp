// Whole-file copies, plain and compressed: the stream's bytes, round trips,
// corrupt streams, copies out of and into a stream of several files,
// progress, and failures on either side.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/error_context.h"
#include "engine/storage/files/file_copy.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/tests/file_test_support.h"

namespace diridi {
namespace {

// Copies files between registries, plain and compressed, and compares the resulting bytes,
// positions and codes. The fixture puts bytes into closed memory files, runs a copy and reads the
// target back; corrupt streams are assembled by hand from the marker, a level byte and pieces of
// length plus zlib data. The copy functions answer 0 or a negated error code, and the fixture
// turns raised errors into the same form. The asserted bound is 65536 + 16 + 4 + 13, and the tests
// for oversized lengths are built from it.
static_assert(CompressedPieceBound == 65569, "zlib's bound for 65,536 bytes");

// The bytes depend on their index alone, so a later call with the same count gives the same
// content and tests need not keep it. In each 64 bytes, 48 follow a ramp and 16 come from the
// seed's top byte.
std::vector<Byte> Source(std::size_t Count) {
  // Compressible but not trivial: a repeating ramp with a drifting seed.
  std::vector<Byte> Bytes(Count);
  Cardinal Seed = 12345;
  for (std::size_t I = 0; I < Count; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Bytes[I] = static_cast<Byte>((I % 64 < 48) ? (I % 17) : (Seed >> 24));
  }
  return Bytes;
}

// Low byte first: 65570 (0x10022) is stored as 22 00 01 00.
void PutLength(std::vector<Byte>& Into, Cardinal Value) {
  for (int I = 0; I < 4; ++I) Into.push_back(static_cast<Byte>(Value >> (8 * I)));
}

// A piece of a compressed copy: the 4-byte length, then the zlib stream of
// Plain made by zlib itself; empty when zlib fails.
std::vector<Byte> Piece(const std::vector<Byte>& Plain, int Level) {
  // Goes into compress2 as the buffer's capacity and comes back as the packed length, so only that
  // many bytes are taken from the buffer.
  uLongf Size = compressBound(static_cast<uLong>(Plain.size()));
  std::vector<Byte> Packed(Size);
  if (compress2(Packed.data(), &Size, Plain.data(), static_cast<uLong>(Plain.size()), Level) != Z_OK) {
    return {};
  }
  std::vector<Byte> Result;
  PutLength(Result, static_cast<Cardinal>(Size));
  Result.insert(Result.end(), Packed.begin(), Packed.begin() + static_cast<long>(Size));
  return Result;
}

// Hooks is built from Errors, so Errors must be declared first. Handles listed in Opened are
// closed in TearDown, while the registry still exists.
class FileCopyTest : public ::testing::Test {
 protected:
  // A registered memory file holding Bytes, closed.
  void Put(const AnsiString& Name, const std::vector<Byte>& Bytes) {
    TDIRIDIFile* File = nullptr;
    // Tests call this repeatedly with one name and count on a new, empty file each time, so the
    // old one must be closed by then.
    const Integer Handle = Memory.CreateFile(Name, File, false, false);
    // A fatal assertion in a helper leaves only the helper; the test itself goes on.
    ASSERT_GT(Handle, 0);
    if (!Bytes.empty()) {
      ASSERT_EQ(File->Write(Handle, Bytes.data(), static_cast<Integer>(Bytes.size())),
                static_cast<Integer>(Bytes.size()));
    }
    Memory.CloseFile(File, Handle);
  }
  std::vector<Byte> Get(const AnsiString& Name) {
    TDIRIDIFile* File = nullptr;
    bool Marked = false;
    bool ReadOnly = false;
    const Integer Handle = Memory.OpenFile(Name, File, Marked, ReadOnly, false, false, false);
    // Fatal assertions need a function returning void, so a failed open is recorded here and
    // answered with no bytes.
    EXPECT_GT(Handle, 0) << Name;
    if (Handle <= 0) return {};
    std::vector<Byte> Bytes(static_cast<std::size_t>(File->FileSize()));
    File->Seek(Handle, 0, 0);
    if (!Bytes.empty()) File->Read(Handle, Bytes.data(), static_cast<Integer>(Bytes.size()));
    Memory.CloseFile(File, Handle);
    return Bytes;
  }

  // An open handle on a registered memory file, closed with the fixture.
  struct TOpen {
    TDIRIDIFile* File = nullptr;
    Integer Handle = 0;
  };
  // Hands the handle over to TearDown. A caller that closes it earlier must take the entry out of
  // Opened, or it would be closed twice.
  TOpen OpenMemory(const AnsiString& Name) {
    TOpen Result;
    bool Marked = false;
    bool ReadOnly = false;
    Result.Handle = Memory.OpenFile(Name, Result.File, Marked, ReadOnly, false, false, false);
    EXPECT_GT(Result.Handle, 0) << Name;
    Opened.push_back(Result);
    return Result;
  }
  void TearDown() override {
    for (const TOpen& O : Opened) Memory.CloseFile(O.File, O.Handle);
  }

  // Copies From into a new file To; the source is closed again.
  Integer CopyTo(const AnsiString& From, const AnsiString& To, Byte Level,
                 const TDIRIDICopyProgress& Progress = {}) {
    TOpen Source = OpenMemory(From);
    // Drops the entry just added, because this function closes the source itself.
    Opened.pop_back();
    const Integer Result = CopyToFile(Hooks, Source.File, Source.Handle, Memory, To, Level, Progress);
    Memory.CloseFile(Source.File, Source.Handle);
    return Result;
  }
  // The code of a copy back from From into To, whether returned or raised;
  // the target is closed again.
  Integer CopyBack(const AnsiString& From, const AnsiString& To) {
    TOpen Target = OpenMemory(To);
    Opened.pop_back();
    Integer Result;
    try {
      Result = CopyFromFile(Hooks, Target.File, Target.Handle, Memory, From, {});
    } catch (const EDIRIDIEngineError& E) {
      // An error may be returned already negated or raised with a positive code; negating the
      // raised one lets tests compare a single value.
      Result = -static_cast<Integer>(E.ErrorCode());
    }
    Memory.CloseFile(Target.File, Target.Handle);
    return Result;
  }

  TDIRIDIErrorContext Errors;
  TDIRIDIEngineHooks Hooks{Errors};
  TDIRIDIFileRegistry Memory{true};
  std::vector<TOpen> Opened;
};

TEST_F(FileCopyTest, EmptySourceGivesEmptyOrSeventeenBytes) {
  Put("src", {});
  ASSERT_EQ(CopyTo("src", "plain", 0), 0);
  EXPECT_TRUE(Get("plain").empty());
  ASSERT_EQ(CopyTo("src", "packed", 6), 0);
  const std::vector<Byte> Packed = Get("packed");
  TMD5Digest Marker;
  MD5OfString("DIRIDI_COMP", Marker);
  std::vector<Byte> Expected(Marker.begin(), Marker.end());
  // The MD5 marker is 16 bytes and the level is one more, which makes the 17 bytes of a compressed
  // copy without any piece.
  Expected.push_back(6);
  EXPECT_EQ(Packed, Expected);
  EXPECT_EQ(Memory.Count(), 3);  // targets stay registered, closed
}

TEST_F(FileCopyTest, RoundTripsCutTheTargetToTheCopy) {
  // The sizes around 65,536 give a piece just short of full, a full one, and a full one followed
  // by a single byte; 1 << 20 is exactly 16 full pieces.
  for (const std::size_t Size : {0u, 1u, 65535u, 65536u, 65537u, 1u << 20}) {
    for (const Byte Level : {0, 1, 9}) {
      SCOPED_TRACE(::testing::Message() << "size " << Size << " level " << int(Level));
      const std::vector<Byte> Bytes = Source(Size);
      Put("src", Bytes);
      ASSERT_EQ(CopyTo("src", "copy", Level), 0);
      if (Level == 0) {
        EXPECT_EQ(Get("copy"), Bytes);
      }
      // The target is longer than the copy by more than a whole piece, so a missing cut would show
      // as trailing 0xAB bytes.
      Put("back", std::vector<Byte>(Size + 70000, 0xAB));  // longer than the copy
      ASSERT_EQ(CopyBack("copy", "back"), 0);
      EXPECT_EQ(Get("back"), Bytes);
    }
  }
}

TEST_F(FileCopyTest, ExactlyOnePieceHoldsSixtyFourKiB) {
  Put("src", Source(65536));
  ASSERT_EQ(CopyTo("src", "packed", 9), 0);
  const std::vector<Byte> Packed = Get("packed");
  // Guards the indexing of bytes 17 to 20 below.
  ASSERT_GT(Packed.size(), 21u);
  // The length follows the 17 header bytes. The top byte is widened to unsigned before its shift,
  // as shifting it as an int could reach the sign bit.
  const Cardinal Length = Packed[17] | (Packed[18] << 8) | (Packed[19] << 16) | (Cardinal(Packed[20]) << 24);
  // 17 bytes of header and 4 of length make 21; nothing may follow the one piece, neither an empty
  // piece nor a trailer.
  EXPECT_EQ(Packed.size(), 21u + Length);
}

TEST_F(FileCopyTest, CorruptStreamsAreRejected) {
  TMD5Digest Marker;
  MD5OfString("DIRIDI_COMP", Marker);
  const std::vector<Byte> Header = [&] {
    std::vector<Byte> H(Marker.begin(), Marker.end());
    H.push_back(6);
    return H;
  }();
  // One good piece of 1,000 bytes.
  const std::vector<Byte> Good = Piece(Source(1000), 6);
  ASSERT_FALSE(Good.empty());
  // A piece that inflates to more than one piece may hold.
  const std::vector<Byte> Bomb = Piece(std::vector<Byte>(70000, 0), 9);
  ASSERT_FALSE(Bomb.empty());
  auto With = [&](std::initializer_list<std::vector<Byte>> Parts) {
    std::vector<Byte> All = Header;
    for (const auto& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
  };
  std::vector<Byte> Zero, Huge, Largest, Negative, ShortLength{1, 0}, ShortPiece, Garbage;
  PutLength(Zero, 0);
  // One above the bound, the smallest length that is too large.
  PutLength(Huge, CompressedPieceBound + 1);
  PutLength(Largest, 0x7FFFFFFFu);
  // Becomes negative when taken as a signed 32-bit number, so a check against the upper bound
  // alone would let it through.
  PutLength(Negative, 0x80000000u);
  PutLength(ShortPiece, 100);
  // Announces 100 bytes and supplies 50.
  ShortPiece.resize(4 + 50, 7);
  PutLength(Garbage, 20);
  // The 20 announced bytes are all there, so the framing is right and it is zlib that must reject
  // the content.
  Garbage.resize(24, 0x55);

  const struct {
    const char* What;
    std::vector<Byte> Stream;
  } Cases[] = {
      {"length 0", With({Zero})},
      {"length beyond the bound", With({Good, Huge})},
      {"largest length", With({Largest})},
      {"negative length", With({Negative})},
      {"truncated length", With({Good, ShortLength})},
      {"truncated piece", With({ShortPiece})},
      {"not a zlib stream", With({Garbage})},
      {"piece inflating beyond 64 KiB", With({Bomb})},
      {"marker without level", std::vector<Byte>(Marker.begin(), Marker.end())},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Put("bad", Case.Stream);
    Put("target", {});
    // Every kind of damage gives the same code, also when a good piece came before it.
    EXPECT_EQ(CopyBack("bad", "target"), -15002);
  }
  // The good piece alone reads back.
  Put("ok", With({Good}));
  Put("target", {});
  EXPECT_EQ(CopyBack("ok", "target"), 0);
  EXPECT_EQ(Get("target"), Source(1000));
}

TEST_F(FileCopyTest, AStreamWithoutTheMarkerIsCopiedPlainly) {
  std::vector<Byte> Bytes = Source(100);
  Bytes[0] = 0;  // whatever the marker's first byte is, not this stream
  Put("plain", Bytes);
  // Longer than the 100 bytes to come, so the plain path must cut the target too.
  Put("target", Source(500));
  EXPECT_EQ(CopyBack("plain", "target"), 0);
  EXPECT_EQ(Get("target"), Bytes);
  // Three bytes cannot hold the 16-byte marker. The file counts as plain, and the bytes read while
  // looking for the marker must still reach the target.
  Put("tiny", {1, 2, 3});
  EXPECT_EQ(CopyBack("tiny", "target"), 0);
  EXPECT_EQ(Get("target"), (std::vector<Byte>{1, 2, 3}));
}

TEST_F(FileCopyTest, StreamsOfSeveralFiles) {
  for (const Byte Level : {0, 5}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(Level));
    // Takes one full piece and a second of 34,464 bytes, so the border between the files falls on
    // a piece that is not full.
    const std::vector<Byte> A = Source(100000);
    const std::vector<Byte> B = Source(300000);
    Put("a", A);
    Put("b", B);
    Put("stream", {});
    {
      TOpen Stream = OpenMemory("stream");
      TOpen FA = OpenMemory("a");
      TOpen FB = OpenMemory("b");
      // Copies to a handle write at the stream's position, so the second file follows the first
      // directly.
      ASSERT_EQ(CopyToHandle(Hooks, FA.File, FA.Handle, Stream.File, Stream.Handle, Level, {}), 0);
      ASSERT_EQ(CopyToHandle(Hooks, FB.File, FB.Handle, Stream.File, Stream.Handle, Level, {}), 0);
    }
    TOpen Stream = OpenMemory("stream");
    Put("outA", Source(400000));
    Put("outB", {});
    TOpen OutA = OpenMemory("outA");
    TOpen OutB = OpenMemory("outB");
    ASSERT_EQ(Stream.File->Seek(Stream.Handle, 0, 0), 0);
    // The length counts the file's own bytes, not the stream's. It is the only thing that ends
    // this copy, since the stream runs on into the next file.
    ASSERT_EQ(CopyFromHandle(Hooks, OutA.File, OutA.Handle, Stream.File, Stream.Handle, 100000, {}), 0);
    // A seek of 0 from the current position moves nothing and returns the position.
    const LargeInt AfterA = Stream.File->Seek(Stream.Handle, 0, 1);
    if (Level == 0) {
      EXPECT_EQ(AfterA, 100000);
    }
    // Starts where the first copy stopped; had that one read ahead, this one would begin inside a
    // piece or past the start of B.
    ASSERT_EQ(CopyFromHandle(Hooks, OutB.File, OutB.Handle, Stream.File, Stream.Handle, 300000, {}), 0);
    EXPECT_EQ(Stream.File->Seek(Stream.Handle, 0, 1), Stream.File->FileSize());
    EXPECT_EQ(Get("outA"), A);
    EXPECT_EQ(Get("outB"), B);

    // Skipping lands where the copy would have left the stream.
    ASSERT_EQ(Stream.File->Seek(Stream.Handle, 0, 0), 0);
    ASSERT_EQ(SkipFromHandle(Hooks, Stream.File, Stream.Handle, 100000), 0);
    EXPECT_EQ(Stream.File->Seek(Stream.Handle, 0, 1), AfterA);

    // A stream that ends before the whole file is an error, not a short copy.
    ASSERT_EQ(Stream.File->Seek(Stream.Handle, AfterA, 0), AfterA);
    // B holds 300,000 bytes, so the stream runs out one byte early.
    EXPECT_EQ(CopyFromHandle(Hooks, OutB.File, OutB.Handle, Stream.File, Stream.Handle, 300001, {}),
              -15002);
    // The next level creates files of the same names, so all handles go now. The list is cleared
    // to keep TearDown from closing them again.
    for (const TOpen& O : Opened) Memory.CloseFile(O.File, O.Handle);
    Opened.clear();
  }
}

struct TProgressLog {
  std::vector<Word> Percents;
  AnsiString Name;
};

// ClientData must be the log given in the progress record, as the cast is unchecked.
void LogProgress(void* ClientData, const AnsiString& FileName, Word PercentDone) {
  auto* Log = static_cast<TProgressLog*>(ClientData);
  Log->Percents.push_back(PercentDone);
  Log->Name = FileName;
}

TEST_F(FileCopyTest, ProgressRisesByTheStepFromZeroToHundred) {
  Put("src", Source(1 << 20));  // 16 pieces: 6, 12, 18 ... percent
  TProgressLog Log;
  // With a step of 25 the pieces that can report are those at 25, 50, 75 and 100 percent, that is
  // 4, 8, 12 and 16 of 16.
  ASSERT_EQ(CopyTo("src", "copy", 0, {&Log, LogProgress, 25}), 0);
  // Progress names the source, not the file being written.
  EXPECT_EQ(Log.Name, "src");
  ASSERT_GE(Log.Percents.size(), 3u);
  EXPECT_EQ(Log.Percents.front(), 0);
  EXPECT_EQ(Log.Percents.back(), 100);
  // Leaves out the last report: the final 100 must come even when it is less than a step after the
  // one before.
  for (std::size_t I = 1; I + 1 < Log.Percents.size(); ++I) {
    EXPECT_GE(Log.Percents[I] - Log.Percents[I - 1], 25);
  }
  TProgressLog Empty;
  Put("nothing", {});
  ASSERT_EQ(CopyTo("nothing", "copy2", 3, {&Empty, LogProgress, 1}), 0);
  // An empty source has no piece to report on, yet both ends are still announced.
  EXPECT_EQ(Empty.Percents, (std::vector<Word>{0, 100}));
}

// Ignores its input and hands back 65,570 bytes, one more than a reader accepts as a piece.
void OversizedCompress(void*, const void*, Integer, Byte, std::vector<Byte>& Out) {
  Out.assign(CompressedPieceBound + 1, 0);
}

TEST_F(FileCopyTest, NoStreamIsWrittenThatNoReaderWouldAccept) {
  Put("src", Source(1000));
  Hooks.SetCompressCallback(nullptr, OversizedCompress);
  // The copy must fail while writing, because a length above the bound would be rejected as
  // corrupt when read back.
  EXPECT_EQ(CopyTo("src", "copy", 6), -15001);
  // Takes the callback away again, so that the next failure comes from the level alone; zlib's
  // levels end at 9.
  Hooks.SetCompressCallback(nullptr, nullptr);
  EXPECT_EQ(CopyTo("src", "copy", 10), -15001);  // no such level
}

TEST_F(FileCopyTest, AFullTargetFailsTheCopy) {
  Put("src", Source(5000));
  // This local hides the function Source from here on, so the file is filled first.
  TOpen Source = OpenMemory("src");
  // The limit of 1000 is below the 5,000 bytes of the source, so the write to the target fails.
  TDIRIDIFileRegistry Small{true, nullptr, 1000};
  EXPECT_EQ(CopyToFile(Hooks, Source.File, Source.Handle, Small, "copy", 0, {}), -9218);
  EXPECT_EQ(Small.Count(), 1);  // kept as far as it came
}

// Keeps the memory registry beside the disk one, so a test can copy from disk to memory. Disk is
// declared after Dir and thus destroyed before it.
class DiskCopyTest : public FileCopyTest {
 protected:
  testing::TFileScratchDir Dir;
  TDIRIDIFileRegistry Disk{false};
};

TEST_F(DiskCopyTest, RoundTripOnDiskClosesEverything) {
  const std::vector<Byte> Bytes = Source(200000);
  testing::WriteWholeFile(Dir.OSFile("data.dat"),
                          std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  TDIRIDIFile* File = nullptr;
  bool Marked = false;
  bool ReadOnly = false;
  const Integer Handle = Disk.OpenFile(Dir.EngineFile("data.dat"), File, Marked, ReadOnly, false, false, false);
  ASSERT_GT(Handle, 0);
  ASSERT_EQ(CopyToFile(Hooks, File, Handle, Disk, Dir.EngineFile("data.bak"), 6, {}), 0);
  // The one left is the open source. A memory target, by contrast, stays registered after it is
  // closed.
  EXPECT_EQ(Disk.Count(), 1);  // the target is closed and unregistered

  // 100,000 bytes longer than the copy, so the restore has to shorten a disk file as well.
  testing::WriteWholeFile(Dir.OSFile("restored.dat"), std::string(300000, 'x'));
  TDIRIDIFile* Target = nullptr;
  const Integer TargetHandle =
      Disk.OpenFile(Dir.EngineFile("restored.dat"), Target, Marked, ReadOnly, false, false, false);
  ASSERT_GT(TargetHandle, 0);
  ASSERT_EQ(CopyFromFile(Hooks, Target, TargetHandle, Disk, Dir.EngineFile("data.bak"), {}), 0);
  Disk.CloseFile(Target, TargetHandle);
  Disk.CloseFile(File, Handle);
  EXPECT_EQ(Disk.Count(), 0);
  EXPECT_EQ(testing::ReadWholeFile(Dir.OSFile("restored.dat")),
            std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));

  // The source of a copy back is opened exclusively: a file in use is refused.
  const Integer Again = Disk.OpenFile(Dir.EngineFile("data.dat"), File, Marked, ReadOnly, false, false, false);
  const Integer TargetAgain =
      Disk.OpenFile(Dir.EngineFile("restored.dat"), Target, Marked, ReadOnly, false, false, false);
  // The handle Again, although shared, is enough to refuse the exclusive open of data.dat.
  EXPECT_EQ(CopyFromFile(Hooks, Target, TargetAgain, Disk, Dir.EngineFile("data.dat"), {}), -11013);
  Disk.CloseFile(File, Again);
  Disk.CloseFile(Target, TargetAgain);
}

// Stands in for the system call read and fails as it does, with -1 and errno set.
ssize_t FailingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

TEST_F(DiskCopyTest, AFailingReadIsNotACompleteCopy) {
  testing::WriteWholeFile(Dir.OSFile("data.dat"), std::string(100000, 'd'));
  TDIRIDIFile* File = nullptr;
  bool Marked = false;
  bool ReadOnly = false;
  const Integer Handle = Disk.OpenFile(Dir.EngineFile("data.dat"), File, Marked, ReadOnly, false, false, false);
  ASSERT_GT(Handle, 0);
  {
    // Lives only in this block, which keeps the replaced call away from the close below.
    TScopedOSSyscalls Saved;
    OSSyscalls().Read = FailingRead;
    // The failure must not pass for the end of the file, which would give an empty copy and a
    // result of 0.
    EXPECT_EQ(CopyToFile(Hooks, File, Handle, Memory, "copy", 0, {}), -9217);
  }
  Disk.CloseFile(File, Handle);
}

}  // namespace
}  // namespace diridi
