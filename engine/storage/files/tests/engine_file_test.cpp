// The engine file: errors raised with the file's proper name, whole reads
// and writes, short strings, sharing, locks, and copies through the
// engine manager's registries and hooks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "engine/storage/engine/engine_error.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/engine/tests/engine_error_support.h"
#include "engine/storage/files/tests/file_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::ReadWholeFile;
using testing::TRaised;
using testing::TFileScratchDir;
using testing::WriteWholeFile;

// Exercises engine files against a live engine manager: each test makes them on the stack, gives
// each a name and a kind (memory or disk), then creates or opens them and checks results or the
// codes that Raised captures. An engine file does no I/O until CreateFile or OpenFile succeeds,
// and two of them naming one file end up on one base file, which is what the sharing, locking and
// threading tests rely on. The class declared here replaces the proper name, so that a raised
// error can be told apart from one carrying the path.
class TTableFile : public TDIRIDIEngineFile {
 public:
  AnsiString GetProperFileName() const override { return "Customer"; }
};

// Test bodies keep their engine files as locals, so these close before the fixture's members go.
// Dir is declared after Manager and is therefore destroyed first.
class EngineFileTest : public ::testing::Test {
 protected:
  TDIRIDIScopedEngineManager Manager;
  TFileScratchDir Dir;

  // Sets only the kind and the name. Nothing exists until the caller creates or opens the file, so
  // several engine files can be pointed at one name first.
  static void MemoryFile(TDIRIDIEngineFile& File, const AnsiString& Name) {
    File.SetInMemory(true);
    File.SetFileName(Name);
  }
};

TEST_F(EngineFileTest, ErrorsCarryTheProperFileName) {
  TTableFile Table;
  Table.SetFileName(Dir.EngineFile("customer.dat"));
  // Nothing has created customer.dat in the scratch directory, so the open fails as not found and
  // leaves the object closed.
  TRaised R = Raised([&] { Table.OpenFile(); });
  EXPECT_EQ(R.Code, 11010);
  EXPECT_EQ(R.TableName, "Customer");
  EXPECT_FALSE(Table.IsOpen());

  TDIRIDIEngineFile Plain;
  Plain.SetFileName(Dir.EngineFile("plain.dat"));
  R = Raised([&] { Plain.OpenFile(); });
  EXPECT_EQ(R.Code, 11010);
  // Without an override the proper name is the file name exactly as it was set, directory
  // included.
  EXPECT_EQ(R.TableName, Dir.EngineFile("plain.dat"));

  char Byte = 0;
  EXPECT_EQ(Raised([&] { Plain.Read(&Byte, 1, true); }).Code, 9217);  // not open
  EXPECT_EQ(Raised([&] { Plain.Write(&Byte, 1); }).Code, 9218);
  // On a closed file only reading and writing raise; seeking and sizing answer 0 and locking
  // answers false.
  EXPECT_EQ(Plain.Seek(0, 2), 0);
  EXPECT_EQ(Plain.GetSize(), 0);
  EXPECT_FALSE(Plain.LockRegion(0, 1, true));
  Plain.CloseFile();  // harmless
}

TEST_F(EngineFileTest, ReadsAndWritesMoveTheWholeAmount) {
  TDIRIDIEngineFile File;
  MemoryFile(File, "Temp\\rw.dat");
  File.CreateFile();
  ASSERT_TRUE(File.IsOpen());
  File.Write("0123456789", 10);
  EXPECT_EQ(File.GetPos(), 10);
  EXPECT_EQ(File.Seek(4, 0), 4);
  EXPECT_EQ(File.GetSize(), 10);
  EXPECT_EQ(File.GetPos(), 4);  // GetSize leaves the position alone

  char Buffer[10] = {};
  // Six bytes from position 4 end exactly at 10, so even a read that must be whole succeeds.
  EXPECT_EQ(File.Read(Buffer, 6, false), 6);
  EXPECT_EQ(std::string(Buffer, 6), "456789");
  EXPECT_EQ(File.Read(Buffer, 4, true), 0);  // at the end, allowed short
  File.Seek(8, 0);
  // From 8 only two of the ten bytes are left, so a request for four raises unless a short read is
  // allowed.
  EXPECT_EQ(Raised([&] { File.Read(Buffer, 4, false); }).Code, 9217);
  // Seeks again, so that the next check does not depend on where the failed read left the
  // position.
  File.Seek(8, 0);
  EXPECT_EQ(File.Read(Buffer, 4, true), 2);
  // A negative count is refused even though short reads are allowed.
  EXPECT_EQ(Raised([&] { File.Read(Buffer, -1, true); }).Code, 9217);

  File.Seek(5, 0);
  File.Write(nullptr, 0);  // the end of the file at the position
  EXPECT_EQ(File.GetSize(), 5);

  // A write the file refuses (beyond the largest size) is an error.
  File.Seek(DefaultMaximumFileSize, 0);
  EXPECT_EQ(Raised([&] { File.Write("x", 1); }).Code, 9218);
}

TEST_F(EngineFileTest, ShortStrings) {
  TDIRIDIEngineFile File;
  MemoryFile(File, "Temp\\strings.dat");
  File.CreateFile();
  // The length is stored in one byte, so the 300 characters are cut to 255 without an error.
  File.WriteString(std::string(300, 'w'));
  File.WriteString("");
  File.WriteString("abc");
  // Each string takes its length byte plus its text, and the empty one just the length byte: 256 +
  // 1 + 4 = 261.
  EXPECT_EQ(File.GetSize(), 1 + 255 + 1 + 1 + 3);
  File.Seek(0, 0);
  Byte Length = 0;
  File.Read(&Length, 1, false);
  EXPECT_EQ(Length, 255);

  File.Seek(0, 0);
  AnsiString Text;
  EXPECT_EQ(File.ReadString(Text, false), 255);
  EXPECT_EQ(Text, std::string(255, 'w'));
  EXPECT_EQ(File.ReadString(Text, false), 0);
  EXPECT_EQ(Text, "");
  EXPECT_EQ(File.ReadString(Text, false), 3);
  EXPECT_EQ(Text, "abc");
  // Allowing a short string does not cover a missing length byte; at the end of the file this
  // raises either way.
  EXPECT_EQ(Raised([&] { File.ReadString(Text, true); }).Code, 9217);  // no length byte

  // A string cut short: an error, or what there is when asked to ignore.
  const Byte Ten = 10;
  File.Seek(0, 2);
  // The length byte promises ten characters but three follow. Together they are four bytes, so a
  // seek of -4 from the end lands on the length byte.
  File.Write(&Ten, 1);
  File.Write("xyz", 3);
  File.Seek(-4, 2);
  EXPECT_EQ(Raised([&] { File.ReadString(Text, false); }).Code, 9217);
  File.Seek(-4, 2);
  EXPECT_EQ(File.ReadString(Text, true), 3);
  EXPECT_EQ(Text, "xyz");
}

TEST_F(EngineFileTest, SharingBetweenEngineFiles) {
  TDIRIDIEngineFile First;
  MemoryFile(First, "Temp\\shared.dat");
  First.CreateFile();
  TDIRIDIEngineFile Second;
  // The name differs from the first only in case and must still reach the same file.
  MemoryFile(Second, "Temp\\SHARED.dat");
  EXPECT_EQ(Raised([&] { Second.OpenFile(); }).Code, 11013);  // created: exclusive
  EXPECT_EQ(Raised([&] { Second.CreateFile(); }).Code, 11013);
  // Closing ends the exclusive hold that creation brought. The memory file itself survives, so it
  // can be opened again below.
  First.CloseFile();
  EXPECT_FALSE(First.IsOpen());

  First.OpenFile();
  Second.OpenFile();
  EXPECT_EQ(First.BaseFile(), Second.BaseFile());
  EXPECT_EQ(First.BaseFile()->UseCount(), 2);
  TDIRIDIEngineFile Third;
  MemoryFile(Third, "Temp\\shared.dat");
  Third.SetExclusive(true);
  // An exclusive open needs the file to itself, and two shared handles are still on it.
  EXPECT_EQ(Raised([&] { Third.OpenFile(); }).Code, 11013);
  // Opening an open file must swap its handle. Were the old one kept, the count would be 3 here
  // and the file could not become unused.
  First.OpenFile();  // again: the first handle is given back, not leaked
  EXPECT_EQ(First.BaseFile()->UseCount(), 2);
  {
    TDIRIDIEngineFile Scoped;
    MemoryFile(Scoped, "Temp\\shared.dat");
    Scoped.OpenFile();
    EXPECT_EQ(First.BaseFile()->UseCount(), 3);
  }
  EXPECT_EQ(First.BaseFile()->UseCount(), 2);  // closed by its destructor
}

TEST_F(EngineFileTest, DiskFilesSharedWithTheOSAndMarkedReadOnly) {
  WriteWholeFile(Dir.OSFile("ro.dat"), "fixed");
  ::chmod(Dir.OSFile("ro.dat").c_str(), 0444);
  TDIRIDIEngineFile File;
  File.SetFileName(Dir.EngineFile("ro.dat"));
  File.OpenFile();
  EXPECT_TRUE(File.ReadOnly());
  EXPECT_TRUE(File.MarkedReadOnly());
  // The open itself succeeded without write access; the refusal comes with the first write.
  EXPECT_EQ(Raised([&] { File.Write("x", 1); }).Code, 9218);
  TDIRIDIEngineFile Second;
  Second.SetFileName(Dir.EngineFile("ro.dat"));
  Second.OpenFile();
  EXPECT_TRUE(Second.ReadOnly());
  File.CloseFile();
  Second.CloseFile();

  // Held exclusively by another engine of this process: the OS refuses,
  // and the error says so.
  WriteWholeFile(Dir.OSFile("held.dat"), "held");
  // A registry of its own knows nothing of the manager's handles and the manager nothing of its,
  // so the conflict can only show up in the OS layer.
  TDIRIDIFileRegistry Other{false};
  TDIRIDIFile* Held = nullptr;
  bool Marked = false;
  bool ReadOnly = false;
  const Integer Handle =
      Other.OpenFile(Dir.EngineFile("held.dat"), Held, Marked, ReadOnly, true, false, false);
  ASSERT_GT(Handle, 0);
  TDIRIDIEngineFile Refused;
  Refused.SetFileName(Dir.EngineFile("held.dat"));
  const TRaised R = Raised([&] { Refused.OpenFile(); });
  EXPECT_EQ(R.Code, 11013);
  // The OS code tells this refusal from one decided inside the registry; here both codes are the
  // same number.
  EXPECT_EQ(R.OSCode, 11013);
  Other.CloseFile(Held, Handle);
}

TEST_F(EngineFileTest, TemporaryDiskFileGoesWithItsLastUser) {
  TDIRIDIEngineFile File;
  File.SetFileName(Dir.EngineFile("work.dat"));
  File.SetTemporary(true);
  File.CreateFile();
  File.Write("abc", 3);
  File.Flush();
  EXPECT_TRUE(File.Exists());
  // This is the file's one handle, so closing it also removes the file from the disk.
  File.CloseFile();
  EXPECT_FALSE(File.Exists());
}

TEST_F(EngineFileTest, RenameAndDelete) {
  TDIRIDIEngineFile File;
  File.SetFileName(Dir.EngineFile("a.dat"));
  File.CreateFile();
  TDIRIDIEngineFile Namer;
  Namer.SetFileName(Dir.EngineFile("a.dat"));
  // Namer has no handle of its own. It is File's open handle on the same name that blocks the
  // rename and the delete.
  EXPECT_EQ(Raised([&] { Namer.RenameFile(Dir.EngineFile("b.dat")); }).Code, 11013);
  EXPECT_EQ(Raised([&] { Namer.DeleteFile(); }).Code, 11013);
  File.CloseFile();
  Namer.RenameFile(Dir.EngineFile("b.dat"));
  // A rename also changes the name the object holds, so the delete below acts on b.dat.
  EXPECT_EQ(Namer.FileName(), Dir.EngineFile("b.dat"));
  EXPECT_TRUE(Namer.Exists());
  Namer.DeleteFile();
  EXPECT_FALSE(Namer.Exists());
  EXPECT_EQ(Raised([&] { Namer.DeleteFile(); }).Code, 11010);
}

TEST_F(EngineFileTest, RangeLocksOfTheLockFile) {
  WriteWholeFile(Dir.OSFile("diridi.lck"), "");
  TDIRIDIEngineFile A;
  TDIRIDIEngineFile B;
  A.SetFileName(Dir.EngineFile("diridi.lck"));
  B.SetFileName(Dir.EngineFile("diridi.lck"));
  A.OpenFile();
  B.OpenFile();
  // The base only has to lie far above the ranges subtracted from it, hence the large constant
  // when the manager gives 0. The file is empty, so the locked bytes lie beyond its end and need
  // not exist.
  const LargeInt Byte = Manager->FileLockByte() == 0 ? 0x7FFFFFFFFFFF0000LL : Manager->FileLockByte();
  EXPECT_TRUE(A.LockRegion(Byte - 10, 5, true));
  // A holds the five bytes from Byte - 10 to Byte - 6, and Byte - 8 is one of them. B is refused
  // at once although it belongs to the same process.
  EXPECT_FALSE(B.LockRegion(Byte - 8, 1, true));
  // The last argument chooses between taking (true) and giving back (false); the range must be the
  // one that was taken.
  EXPECT_TRUE(A.LockRegion(Byte - 10, 5, false));
  EXPECT_TRUE(B.LockRegion(Byte - 8, 1, true));
  A.CloseFile();
  EXPECT_FALSE(A.LockRegion(Byte - 20, 1, true));
}

// ClientData must point to a vector of Word, as the cast is unchecked.
void CountProgress(void* ClientData, const AnsiString&, Word Percent) {
  static_cast<std::vector<Word>*>(ClientData)->push_back(Percent);
}

TEST_F(EngineFileTest, CopiesThroughTheManager) {
  std::string Contents;
  // The rows come to 188,890 bytes (88,890 digits and five other characters in each of 20,000
  // rows), so a compressed copy needs three pieces of up to 65,536 bytes.
  for (int I = 0; I < 20000; ++I) Contents += "row " + std::to_string(I) + ";";
  WriteWholeFile(Dir.OSFile("data.dat"), Contents);

  TDIRIDIEngineFile Data;
  Data.SetFileName(Dir.EngineFile("data.dat"));
  Data.OpenFile();
  std::vector<Word> Progress;
  Data.CopyToFile(Dir.EngineFile("data.dbk"), 6, &Progress, CountProgress, 10);
  EXPECT_EQ(Progress.front(), 0);
  EXPECT_EQ(Progress.back(), 100);
  EXPECT_LT(ReadWholeFile(Dir.OSFile("data.dbk")).size(), Contents.size());

  TDIRIDIEngineFile Restored;
  Restored.SetFileName(Dir.EngineFile("restored.dat"));
  Restored.CreateFile();
  // Leaves old bytes in the target and its position at 36. The copy must start at 0 all the same,
  // or the result would differ from Contents.
  Restored.Write("old and longer contents than nothing", 36);
  Restored.CopyFromFile(Dir.EngineFile("data.dbk"), nullptr, nullptr, 0);
  Restored.CloseFile();
  EXPECT_EQ(ReadWholeFile(Dir.OSFile("restored.dat")), Contents);

  // A corrupt copy is refused, named by the target's file name.
  std::string Corrupt = ReadWholeFile(Dir.OSFile("data.dbk"));
  // Bytes 0 to 15 are the marker, 16 the level and 17 to 20 the first piece's length, low byte
  // first. With 0x7F in byte 20 the length is at least 0x7F000000, against a bound of 65,569.
  Corrupt[17] = '\x7F';
  Corrupt[20] = '\x7F';  // a piece length far beyond the bound
  WriteWholeFile(Dir.OSFile("bad.dbk"), Corrupt);
  TTableFile Target;
  Target.SetFileName(Dir.EngineFile("restored.dat"));
  Target.OpenFile();
  const TRaised R = Raised([&] { Target.CopyFromFile(Dir.EngineFile("bad.dbk"), nullptr, nullptr, 0); });
  EXPECT_EQ(R.Code, 15002);
  // Target overrides its proper name with Customer, yet this error carries the path.
  EXPECT_EQ(R.TableName, Dir.EngineFile("restored.dat"));

  // Into a stream and back out, with a skip.
  TDIRIDIEngineFile Stream;
  MemoryFile(Stream, "Temp\\backup");
  Stream.CreateFile();
  // The stream now holds a compressed copy followed by a plain one, each written where the
  // previous write ended.
  Data.CopyTo(Stream, 3, nullptr, nullptr, 0);
  Data.CopyTo(Stream, 0, nullptr, nullptr, 0);
  Stream.Seek(0, 0);
  Stream.GetSize();
  TDIRIDIEngineFile Out;
  MemoryFile(Out, "Temp\\out");
  Out.CreateFile();
  // The count is that of the original file, not of the packed bytes, so this passes the whole
  // compressed copy and stops at the start of the plain one.
  Out.SkipFrom(Stream, static_cast<LargeInt>(Contents.size()));
  Out.CopyFrom(Stream, static_cast<LargeInt>(Contents.size()), nullptr, nullptr, 0);
  EXPECT_EQ(Out.GetSize(), static_cast<LargeInt>(Contents.size()));
  EXPECT_EQ(Stream.GetPos(), Stream.GetSize());
  std::string Back(Contents.size(), '\0');
  Out.Seek(0, 0);
  Out.Read(Back.data(), static_cast<Integer>(Back.size()), false);
  EXPECT_EQ(Back, Contents);
  // A plain stream that ends before the whole file is as corrupt as a
  // compressed one cut short.
  EXPECT_EQ(Raised([&] { Out.CopyFrom(Stream, 1, nullptr, nullptr, 0); }).Code, 15002);
}

// Threads with their own engine files on one shared file: each bracket of
// a seek and its write or read is kept whole, so every slot holds what its
// writer put there and every read sees a whole slot.
TEST_F(EngineFileTest, ThreadsShareOneFileThroughItsSection) {
  for (const bool InMemory : {false, true}) {
    SCOPED_TRACE(InMemory ? "memory" : "disk");
    const AnsiString Name = InMemory ? AnsiString("Temp\\threads.dat") : Dir.EngineFile("threads.dat");
    {
      // The inner block closes the creator before any thread starts; its exclusive hold would make
      // their opens fail.
      TDIRIDIEngineFile Creator;
      Creator.SetInMemory(InMemory);
      Creator.SetFileName(Name);
      Creator.CreateFile();
    }
    constexpr int kThreads = 6;
    constexpr int kSlots = 200;
    std::vector<std::thread> Threads;
    // Each thread counts in its own element, so no lock is needed, and the totals are read only
    // after the joins.
    std::vector<int> Torn(kThreads, 0);
    for (int T = 0; T < kThreads; ++T) {
      Threads.emplace_back([&, T] {
        TDIRIDIEngineFile File;
        File.SetInMemory(InMemory);
        File.SetFileName(Name);
        File.OpenFile();
        for (int Slot = 0; Slot < kSlots; ++Slot) {
          // Slots are interleaved by thread: slot 2 of thread 3 starts at (2 * 6 + 3) * 8 = 120.
          const LargeInt Position = (static_cast<LargeInt>(Slot) * kThreads + T) * 8;
          // The numbers run from 100000 to 105199, always six digits, so with the line end every
          // text fills its eight bytes.
          const std::string Text = std::to_string(100000 + T * 1000 + Slot).substr(0, 6) + "\r\n";
          // The seek and the write share one position with other threads, so the section must span
          // both; otherwise another thread's seek could send this write to its slot.
          File.LockFile();
          File.Seek(Position, 0);
          File.Write(Text.data(), 8);
          File.UnlockFile();
          // Read back some other slot: it is empty or whole.
          char Back[8] = {};
          File.LockFile();
          File.Seek((static_cast<LargeInt>(Slot) * kThreads + (T + 1) % kThreads) * 8, 0);
          // The neighbour's slot may lie beyond the present end, hence the short read. One that
          // was skipped over reads as zeros and is not counted as torn.
          const Integer Count = File.Read(Back, 8, true);
          File.UnlockFile();
          if (Count == 8 && Back[0] != 0 && (Back[6] != '\r' || Back[7] != '\n')) ++Torn[T];
        }
        File.CloseFile();
      });
    }
    for (std::thread& Thread : Threads) Thread.join();
    for (int T = 0; T < kThreads; ++T) EXPECT_EQ(Torn[T], 0);

    TDIRIDIEngineFile Check;
    Check.SetInMemory(InMemory);
    Check.SetFileName(Name);
    Check.OpenFile();
    ASSERT_EQ(Check.GetSize(), static_cast<LargeInt>(kThreads) * kSlots * 8);
    for (int Slot = 0; Slot < kSlots; ++Slot) {
      for (int T = 0; T < kThreads; ++T) {
        char Back[8];
        // Reads on without seeking: slots outside and threads inside is the order in which the
        // texts lie in the file.
        Check.Read(Back, 8, false);
        ASSERT_EQ(std::string(Back, 8), std::to_string(100000 + T * 1000 + Slot).substr(0, 6) + "\r\n");
      }
    }
    Check.CloseFile();
    Check.DeleteFile();
  }
}

}  // namespace
}  // namespace diridi
