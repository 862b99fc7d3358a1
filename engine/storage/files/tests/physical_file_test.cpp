// Disk files through the disk registry: sharing in this process and with
// another process, the read-only mark, temporary names, locks, renames.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/os_system.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/physical_file.h"
#include "engine/storage/files/tests/file_test_support.h"

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::TFileScratchDir;
using testing::TChildProcess;
using testing::WriteWholeFile;

class PhysicalFileTest : public ::testing::Test {
 protected:
  Integer Open(TDIRIDIFileRegistry& In, const AnsiString& Name, TDIRIDIFile*& File,
               bool Exclusive = false, bool AskReadOnly = false, bool* ReadOnly = nullptr,
               bool* Marked = nullptr) {
    bool IsMarked = false;
    bool IsReadOnly = AskReadOnly;
    const Integer Result = In.OpenFile(Name, File, IsMarked, IsReadOnly, Exclusive, false, false);
    if (ReadOnly != nullptr) *ReadOnly = IsReadOnly;
    if (Marked != nullptr) *Marked = IsMarked;
    return Result;
  }

  TFileScratchDir Dir;
  TDIRIDIFileRegistry Registry{false};
};

TEST_F(PhysicalFileTest, CreateWriteReadAndLastCloseUnregisters) {
  const AnsiString Name = Dir.EngineFile("orders.dat");
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile(Name, File, false, false);
  ASSERT_GT(Handle, 0) << Name;
  EXPECT_TRUE(File->Exclusive());
  ASSERT_EQ(File->Write(Handle, "hello world", 11), 11);
  EXPECT_EQ(File->FileSize(), 11);
  ASSERT_EQ(File->Seek(Handle, 6, 0), 6);
  char Back[5];
  ASSERT_EQ(File->Read(Handle, Back, 5), 5);
  EXPECT_EQ(std::string(Back, 5), "world");
  EXPECT_TRUE(File->Flush(Handle));

  TDIRIDIFile* Other = nullptr;
  EXPECT_EQ(Open(Registry, Name, Other), -11013);
  EXPECT_EQ(Registry.CreateFile(Name, Other, false, false), -11013);
  EXPECT_EQ(Registry.CloseFile(File, Handle), 0);
  EXPECT_EQ(Registry.Count(), 0);
  EXPECT_EQ(ReadWholeFile(Dir.OSFile("orders.dat")), "hello world");
}

TEST_F(PhysicalFileTest, SharedOpensShareOneObject) {
  WriteWholeFile(Dir.OSFile("a.dat"), "0123456789");
  const AnsiString Name = Dir.EngineFile("a.dat");
  TDIRIDIFile* First = nullptr;
  TDIRIDIFile* Second = nullptr;
  const Integer H1 = Open(Registry, Name, First);
  const Integer H2 = Open(Registry, Dir.EngineFile("A.DAT"), Second);  // another spelling
  ASSERT_GT(H1, 0);
  ASSERT_GT(H2, 0);
  EXPECT_EQ(First, Second);
  EXPECT_EQ(First->UseCount(), 2);
  TDIRIDIFile* Third = nullptr;
  EXPECT_EQ(Open(Registry, Name, Third, true), -11013);

  // A second registry (another engine of this process) meets the OS share
  // mode: shared is fine, exclusive is refused.
  TDIRIDIFileRegistry Elsewhere{false};
  EXPECT_EQ(Open(Elsewhere, Name, Third, true), -11013);
  const Integer H3 = Open(Elsewhere, Name, Third);
  ASSERT_GT(H3, 0);
  Elsewhere.CloseFile(Third, H3);

  Registry.CloseFile(First, H1);
  EXPECT_EQ(Registry.Count(), 1);
  Registry.CloseFile(Second, H2);
  EXPECT_EQ(Registry.Count(), 0);
}

// Reads at a position of two openers of one file run side by side: one
// stalled in the OS does not hold up the other, and both read their bytes.
TEST_F(PhysicalFileTest, ReadsAtAPositionDoNotWaitForEachOther) {
  WriteWholeFile(Dir.OSFile("shared.dat"), "0123456789");
  const AnsiString Name = Dir.EngineFile("shared.dat");
  TDIRIDIFile* File = nullptr;
  TDIRIDIFile* Same = nullptr;
  const Integer H1 = Open(Registry, Name, File);
  const Integer H2 = Open(Registry, Name, Same);
  ASSERT_GT(H1, 0);
  ASSERT_GT(H2, 0);
  TScopedOSSyscalls Restore;
  static std::atomic<int> Stalled{0};
  static std::atomic<bool> Release{false};
  static ssize_t (*RealPRead)(int, void*, std::size_t, off_t) = DefaultOSSyscalls().PRead;
  OSSyscalls().PRead = [](int Fd, void* Buffer, std::size_t Count, off_t Offset) -> ssize_t {
    if (Offset == 0) {
      Stalled = 1;
      for (int I = 0; I < 2000 && !Release; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Stalled = 2;
    }
    return RealPRead(Fd, Buffer, Count, Offset);
  };
  char First[4] = {};
  std::thread Stalling([&] { EXPECT_EQ(File->ReadAt(H1, First, 4, 0), 4); });
  while (Stalled == 0) std::this_thread::yield();
  char Second[4] = {};
  EXPECT_EQ(Same->ReadAt(H2, Second, 4, 6), 4);
  EXPECT_EQ(Stalled, 1) << "the second read waited for the first";
  Release = true;
  Stalling.join();
  EXPECT_EQ(std::string(First, 4), "0123");
  EXPECT_EQ(std::string(Second, 4), "6789");
  EXPECT_EQ(File->ReadAt(H1 + H2 + 1, Second, 4, 6), 0);  // an unknown handle reads nothing
  Registry.CloseFile(File, H1);
  Registry.CloseFile(Same, H2);
}

// Many openers of one file (a server's sessions): each reads at a position
// through its own handle, also one whose number another open handle's
// shares a slot with, and a closed handle reads nothing while the others
// keep the file open.
TEST_F(PhysicalFileTest, ReadsAtAPositionCheckEachOfManyHandles) {
  WriteWholeFile(Dir.OSFile("many.dat"), "0123456789");
  const AnsiString Name = Dir.EngineFile("many.dat");
  std::vector<Integer> Handles;
  TDIRIDIFile* File = nullptr;
  for (int I = 0; I < 600; ++I) {
    TDIRIDIFile* Same = nullptr;
    Handles.push_back(Open(Registry, Name, Same));
    ASSERT_GT(Handles.back(), 0);
    File = Same;
  }
  char Back[3] = {};
  for (const Integer Handle : Handles) {
    ASSERT_EQ(File->ReadAt(Handle, Back, 3, 7), 3) << Handle;
    EXPECT_EQ(std::string(Back, 3), "789");
  }
  // The first handles go; those opened after them still read, the gone
  // ones read nothing.
  for (std::size_t I = 0; I < 300; ++I) Registry.CloseFile(File, Handles[I]);
  for (std::size_t I = 0; I < Handles.size(); ++I) {
    EXPECT_EQ(File->ReadAt(Handles[I], Back, 3, 7), I < 300 ? 0 : 3) << Handles[I];
  }
  // A new handle may take the slot of a gone one.
  TDIRIDIFile* Again = nullptr;
  const Integer Newest = Open(Registry, Name, Again);
  ASSERT_GT(Newest, 0);
  EXPECT_EQ(Again->ReadAt(Newest, Back, 2, 0), 2);
  EXPECT_EQ(std::string(Back, 2), "01");
  Registry.CloseFile(Again, Newest);
  for (std::size_t I = 300; I < Handles.size(); ++I) Registry.CloseFile(File, Handles[I]);
  EXPECT_EQ(Registry.Count(), 0);
}

TEST_F(PhysicalFileTest, FileMarkedReadOnlyIsReadOnlyForEveryOpener) {
  WriteWholeFile(Dir.OSFile("ro.dat"), "fixed");
  ASSERT_EQ(::chmod(Dir.OSFile("ro.dat").c_str(), 0444), 0);
  const AnsiString Name = Dir.EngineFile("ro.dat");

  TDIRIDIFile* First = nullptr;
  bool ReadOnly = false;
  bool Marked = false;
  const Integer H1 = Open(Registry, Name, First, false, false, &ReadOnly, &Marked);
  ASSERT_GT(H1, 0);
  EXPECT_TRUE(ReadOnly);
  EXPECT_TRUE(Marked);
  EXPECT_EQ(First->Write(H1, "x", 1), -1);

  // A later opener asking for write access is told the truth.
  TDIRIDIFile* Second = nullptr;
  ReadOnly = false;
  Marked = false;
  const Integer H2 = Open(Registry, Name, Second, false, false, &ReadOnly, &Marked);
  ASSERT_GT(H2, 0);
  EXPECT_TRUE(ReadOnly);
  EXPECT_TRUE(Marked);
  Registry.CloseFile(First, H1);
  Registry.CloseFile(Second, H2);
  EXPECT_EQ(ReadWholeFile(Dir.OSFile("ro.dat")), "fixed");
}

TEST_F(PhysicalFileTest, EachOpenerOfAWritableFileGetsTheAccessItAsked) {
  WriteWholeFile(Dir.OSFile("rw.dat"), "data");
  const AnsiString Name = Dir.EngineFile("rw.dat");
  TDIRIDIFile* File = nullptr;
  bool ReadOnly = true;
  const Integer H1 = Open(Registry, Name, File, false, false, &ReadOnly);
  ASSERT_GT(H1, 0);
  EXPECT_FALSE(ReadOnly);
  const Integer H2 = Open(Registry, Name, File, false, true, &ReadOnly);
  EXPECT_TRUE(ReadOnly);
  const Integer H3 = Open(Registry, Name, File, false, false, &ReadOnly);
  EXPECT_FALSE(ReadOnly);
  EXPECT_FALSE(File->ReadOnly());  // the first opener's flags stay
  for (Integer H : {H1, H2, H3}) Registry.CloseFile(File, H);
}

TEST_F(PhysicalFileTest, MissingFiles) {
  TDIRIDIFile* File = nullptr;
  EXPECT_EQ(Open(Registry, Dir.EngineFile("none.dat"), File), -11010);
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(Registry.Count(), 0);
  EXPECT_EQ(Registry.DeleteFile(Dir.EngineFile("none.dat")), -11010);
  EXPECT_EQ(Registry.RenameFile(Dir.EngineFile("none.dat"), Dir.EngineFile("x.dat")), -11010);
  EXPECT_EQ(Registry.CreateFile(Dir.EngineFile("no-dir\\x.dat"), File, false, false), -11010);
  EXPECT_FALSE(Registry.FileExists(Dir.EngineFile("none.dat"), false));
}

TEST_F(PhysicalFileTest, SeekFromTheEndAndCut) {
  WriteWholeFile(Dir.OSFile("cut.dat"), std::string(100, 'c'));
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Open(Registry, Dir.EngineFile("cut.dat"), File);
  ASSERT_GT(Handle, 0);
  EXPECT_EQ(File->Seek(Handle, -10, 2), 90);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->FileSize(), 90);
  char Byte;
  EXPECT_EQ(File->Read(Handle, &Byte, 1), 0);
  EXPECT_EQ(File->Seek(Handle, -200, 2), -1);
  Registry.CloseFile(File, Handle);
  EXPECT_EQ(ReadWholeFile(Dir.OSFile("cut.dat")).size(), 90u);
}

int gPhysicalCuts = 0;
int gPhysicalCutsFail = 0;
int CountedCut(int Fd, off_t Length) {
  ++gPhysicalCuts;
  if (gPhysicalCutsFail > 0) {
    --gPhysicalCutsFail;
    errno = EIO;
    return -1;
  }
  return DefaultOSSyscalls().FTruncate(Fd, Length);
}

// A cut at a position (a zero-byte write there) leaves the handle's
// position alone; on a file held exclusively the size is known, so that a
// cut where the file already ends asks nothing of the OS, and a failed cut
// is reported and forgets the size.
TEST_F(PhysicalFileTest, ACutAtAPositionOfAnExclusiveFileKnowsWhereItEnds) {
  TScopedOSSyscalls Restore;
  OSSyscalls().FTruncate = CountedCut;
  gPhysicalCutsFail = 0;
  const AnsiString Name = Dir.EngineFile("cutat.dat");
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile(Name, File, false, false);
  ASSERT_GT(Handle, 0);
  gPhysicalCuts = 0;
  ASSERT_TRUE(File->Exclusive());
  ASSERT_EQ(File->WriteAt(Handle, std::string(100, 'a').data(), 100, 0), 100);
  ASSERT_EQ(File->Seek(Handle, 7, 0), 7);
  EXPECT_EQ(File->WriteAt(Handle, nullptr, 0, 40), 0);
  EXPECT_EQ(gPhysicalCuts, 1);
  EXPECT_EQ(File->FileSize(), 40);
  EXPECT_EQ(File->Seek(Handle, 0, 1), 7);
  EXPECT_EQ(File->WriteAt(Handle, nullptr, 0, 40), 0);
  EXPECT_EQ(gPhysicalCuts, 1);
  // Written beyond: the next cut is made.
  ASSERT_EQ(File->WriteAt(Handle, "b", 1, 60), 1);
  EXPECT_EQ(File->FileSize(), 61);
  EXPECT_EQ(File->WriteAt(Handle, nullptr, 0, 40), 0);
  EXPECT_EQ(gPhysicalCuts, 2);
  EXPECT_EQ(File->FileSize(), 40);
  // A failed cut: the OS is asked again next time.
  ASSERT_EQ(File->WriteAt(Handle, "c", 1, 50), 1);
  gPhysicalCutsFail = 1;
  EXPECT_LT(File->WriteAt(Handle, nullptr, 0, 20), 0);
  EXPECT_EQ(File->FileSize(), 51);
  EXPECT_EQ(File->WriteAt(Handle, nullptr, 0, 20), 0);
  EXPECT_EQ(gPhysicalCuts, 4);
  Registry.CloseFile(File, Handle);
  EXPECT_EQ(ReadWholeFile(Dir.OSFile("cutat.dat")), std::string(20, 'a'));
}

TEST_F(PhysicalFileTest, RenameDeleteAndExistence) {
  WriteWholeFile(Dir.OSFile("old.dat"), "x");
  WriteWholeFile(Dir.OSFile("taken.dat"), "y");
  const AnsiString Old = Dir.EngineFile("old.dat");
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Open(Registry, Old, File);
  EXPECT_EQ(Registry.RenameFile(Old, Dir.EngineFile("new.dat")), -11013);
  EXPECT_EQ(Registry.DeleteFile(Old), -11013);
  EXPECT_EQ(Registry.RenameFile(Dir.EngineFile("taken.dat"), Old), -11013);  // registered target
  Registry.CloseFile(File, Handle);

  EXPECT_EQ(Registry.RenameFile(Old, Dir.EngineFile("taken.dat")), -11013);  // exists on disk
  EXPECT_EQ(Registry.RenameFile(Old, Dir.EngineFile("new.dat")), 0);
  EXPECT_FALSE(Registry.FileExists(Old, false));
  EXPECT_TRUE(Registry.FileExists(Dir.EngineFile("NEW.dat"), false));
  EXPECT_EQ(Registry.DeleteFile(Dir.EngineFile("new.dat")), 0);
  EXPECT_FALSE(Registry.FileExists(Dir.EngineFile("new.dat"), false));
}

TEST_F(PhysicalFileTest, FileNamesOfADirectory) {
  WriteWholeFile(Dir.OSFile("b.dat"), "");
  WriteWholeFile(Dir.OSFile("A.dat"), "");
  WriteWholeFile(Dir.OSFile("c.idx"), "");
  std::vector<AnsiString> List;
  Registry.GetFileNames(Dir.EngineFile("*.dat"), true, false, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"A", "b"}));
  Registry.GetFileNames(Dir.EngineFile("*.DAT"), false, true, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"A.dat", "b.dat"}));
}

TEST_F(PhysicalFileTest, RangeLocksExcludeEveryOtherHandle) {
  WriteWholeFile(Dir.OSFile("lock.dat"), "");
  const AnsiString Name = Dir.EngineFile("lock.dat");
  TDIRIDIFile* File = nullptr;
  const Integer H1 = Open(Registry, Name, File);
  const Integer H2 = Open(Registry, Name, File);
  const LargeInt Top = 0x7FFFFFFFFFFFFFFFLL;
  EXPECT_TRUE(File->Lock(Top - 65535, 100));
  EXPECT_FALSE(File->Lock(Top - 65535, 100));  // not counted, whichever handle asks
  EXPECT_FALSE(File->Lock(Top - 65500, 1));

  TDIRIDIFileRegistry Elsewhere{false};
  TDIRIDIFile* Other = nullptr;
  const Integer H3 = Open(Elsewhere, Name, Other);
  ASSERT_NE(Other, File);
  EXPECT_FALSE(Other->Lock(Top - 65500, 10));
  EXPECT_TRUE(Other->Lock(Top - 100, 10));
  EXPECT_FALSE(File->Lock(Top - 95, 1));

  EXPECT_TRUE(File->Unlock(Top - 65535, 100));
  EXPECT_FALSE(File->Unlock(Top - 65535, 100));
  EXPECT_TRUE(Other->Lock(Top - 65500, 10));
  Elsewhere.CloseFile(Other, H3);  // releases Other's locks only
  EXPECT_TRUE(File->Lock(Top - 100, 10));
  Registry.CloseFile(File, H1);
  Registry.CloseFile(File, H2);
}

// Readers of one region hold one byte between them, with a note that lasts
// as long as the byte; a writer of the whole region gets in only once the
// last reader is gone. A reader that comes while the shared byte is being
// taken locks its own instead of waiting for that OS call.
TEST_F(PhysicalFileTest, ReadersOfARegionShareOneByteAndNeverWaitForItsLockCall) {
  WriteWholeFile(Dir.OSFile("locks.dat"), "");
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Open(Registry, Dir.EngineFile("locks.dat"), File);
  ASSERT_GT(Handle, 0);
  constexpr LargeInt kRegion = 1000;
  TDIRIDIReaderNote Note;
  LargeInt First = kRegion + 5;
  ASSERT_TRUE(File->LockReader(kRegion, First, Note));
  EXPECT_EQ(First, kRegion + 5);
  EXPECT_FALSE(Note.Known);
  File->SetReaderNote(kRegion, {true, 9, nullptr});
  LargeInt Second = kRegion + 7;
  ASSERT_TRUE(File->LockReader(kRegion, Second, Note));
  EXPECT_EQ(Second, kRegion + 5);
  EXPECT_TRUE(Note.Known);
  EXPECT_EQ(Note.Value, 9);
  EXPECT_FALSE(File->Lock(kRegion, 100));
  ASSERT_TRUE(File->UnlockReader(kRegion, First));
  EXPECT_FALSE(File->Lock(kRegion, 100));
  ASSERT_TRUE(File->UnlockReader(kRegion, Second));
  ASSERT_TRUE(File->Lock(kRegion, 100));
  ASSERT_TRUE(File->Unlock(kRegion, 100));

  // The first reader's lock call stalls in the OS; the second locks its own
  // byte meanwhile, and neither note survives the byte that went.
  TScopedOSSyscalls Restore;
  static std::atomic<int> Stalled{0};
  static std::atomic<bool> Release{false};
  static int (*RealLockControl)(int, int, struct flock*) = DefaultOSSyscalls().LockControl;
  OSSyscalls().LockControl = [](int Fd, int Command, struct flock* Lock) -> int {
    if (Lock->l_type != F_UNLCK && Lock->l_start == kRegion + 5 && Stalled == 0) {
      Stalled = 1;
      for (int I = 0; I < 2000 && !Release; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return RealLockControl(Fd, Command, Lock);
  };
  LargeInt Stalling = kRegion + 5;
  std::thread Taking([&] {
    TDIRIDIReaderNote Mine;
    EXPECT_TRUE(File->LockReader(kRegion, Stalling, Mine));
    EXPECT_FALSE(Mine.Known);
  });
  while (Stalled == 0) std::this_thread::yield();
  LargeInt Own = kRegion + 9;
  EXPECT_TRUE(File->LockReader(kRegion, Own, Note));
  EXPECT_EQ(Own, kRegion + 9);
  EXPECT_FALSE(Note.Known);
  Release = true;
  Taking.join();
  EXPECT_EQ(Stalling, kRegion + 5);
  EXPECT_FALSE(File->Lock(kRegion, 100));
  ASSERT_TRUE(File->UnlockReader(kRegion, Stalling));
  EXPECT_FALSE(File->Lock(kRegion, 100));  // the own byte is still held
  ASSERT_TRUE(File->UnlockReader(kRegion, Own));
  EXPECT_TRUE(File->Lock(kRegion, 100));
  EXPECT_TRUE(File->Unlock(kRegion, 100));
  Registry.CloseFile(File, Handle);
}

TEST_F(PhysicalFileTest, RangeLocksInOrderStopAtTheFirstRefusal) {
  WriteWholeFile(Dir.OSFile("inorder.dat"), "");
  const AnsiString Name = Dir.EngineFile("inorder.dat");
  TDIRIDIFile* File = nullptr;
  const Integer H1 = Open(Registry, Name, File);
  TDIRIDIFileRegistry Elsewhere{false};
  TDIRIDIFile* Other = nullptr;
  const Integer H2 = Open(Elsewhere, Name, Other);
  const LargeInt Top = 0x7FFFFFFFFFFFFFFFLL;
  const TDIRIDIByteRange Pair[2] = {{Top - 10, 1}, {Top - 65535, 100}};

  ASSERT_TRUE(Other->Lock(Top - 65500, 1));  // the second cannot be had
  EXPECT_EQ(File->LockInOrder(Pair, 2), 1);
  EXPECT_FALSE(Other->Lock(Top - 10, 1));  // the first is kept
  EXPECT_TRUE(Other->Lock(Top - 65535, 10));  // the second took nothing
  EXPECT_EQ(File->UnlockInOrder(Pair, 2), 1);
  EXPECT_TRUE(Other->Unlock(Top - 65535, 10));
  EXPECT_TRUE(Other->Unlock(Top - 65500, 1));

  EXPECT_EQ(File->LockInOrder(Pair, 2), 2);
  EXPECT_FALSE(Other->Lock(Top - 10, 1));
  EXPECT_FALSE(Other->Lock(Top - 65436, 1));
  EXPECT_EQ(File->UnlockInOrder(Pair, 2), 2);
  EXPECT_TRUE(Other->Lock(Top - 65535, 65536));  // all free again
  Elsewhere.CloseFile(Other, H2);
  Registry.CloseFile(File, H1);
}

AnsiString ThreadPart() {
  const LargeInt Id = static_cast<Integer>(GetThreadIDA());
  return std::to_string(Id < 0 ? -Id : Id).substr(0, 5);
}

TEST_F(PhysicalFileTest, TemporaryNamesSkipExistingFilesAndAreCreated) {
  const std::string Prefix = ThreadPart();
  WriteWholeFile(Dir.OSFile(Prefix + "0.tmp"), "keep");
  WriteWholeFile(Dir.OSFile(Prefix + "1.TMP"), "keep too");  // taken in another case

  AnsiString Name;
  ASSERT_EQ(Registry.GetTempFileName(Dir.EngineDir(), ".tmp", false, Name), 0);
  EXPECT_EQ(Name, Dir.EngineFile(Prefix + "2.tmp"));
  EXPECT_TRUE(Registry.FileExists(Name, false));  // reserved at once
  AnsiString Next;
  ASSERT_EQ(Registry.GetTempFileName(Dir.EngineDir() + "\\", ".tmp", false, Next), 0);
  EXPECT_EQ(Next, Dir.EngineFile(Prefix + "3.tmp"));
  EXPECT_EQ(ReadWholeFile(Dir.OSFile(Prefix + "0.tmp")), "keep");
  EXPECT_EQ(ReadWholeFile(Dir.OSFile(Prefix + "1.TMP")), "keep too");

  // The caller's create takes the reserved file over.
  TDIRIDIFile* File = nullptr;
  const Integer Handle = Registry.CreateFile(Name, File, true, false);
  ASSERT_GT(Handle, 0);
  Registry.CloseFile(File, Handle);
  EXPECT_FALSE(Registry.FileExists(Name, false));  // temporary: gone with its last user

  EXPECT_EQ(Registry.GetTempFileName(Dir.EngineFile("missing"), ".tmp", false, Name), -11010);
  EXPECT_TRUE(Name.empty());
}

int gDirectoryReads = 0;
DIR* CountedOpenDir(const char* Path) {
  ++gDirectoryReads;
  return DefaultOSSyscalls().OpenDir(Path);
}

// A directory crowded with the candidates' other spellings: the search
// tells them from one reading of the directory, not from one per name
// (which made a search over thousands of such names quadratic).
TEST_F(PhysicalFileTest, TemporaryNameSearchReadsTheDirectoryOnce) {
  const std::string Prefix = ThreadPart();
  constexpr int kTaken = 300;
  for (int N = 0; N < kTaken; ++N) WriteWholeFile(Dir.OSFile(Prefix + std::to_string(N) + ".TMP"), "");
  TScopedOSSyscalls Saved;
  OSSyscalls().OpenDir = CountedOpenDir;
  gDirectoryReads = 0;
  AnsiString Name;
  ASSERT_EQ(Registry.GetTempFileName(Dir.EngineDir(), ".tmp", false, Name), 0);
  EXPECT_EQ(Name, Dir.EngineFile(Prefix + std::to_string(kTaken) + ".tmp"));
  EXPECT_EQ(gDirectoryReads, 1);
  EXPECT_EQ(ReadWholeFile(Dir.OSFile(Prefix + std::to_string(kTaken) + ".tmp")), "");
}

int AlwaysExists(const char*, int, mode_t) {
  errno = EEXIST;
  return -1;
}

TEST_F(PhysicalFileTest, TemporaryNameSearchEndsWhenEveryNameIsTaken) {
  TScopedOSSyscalls Saved;
  OSSyscalls().Open = AlwaysExists;
  AnsiString Name = "stale";
  EXPECT_EQ(Registry.GetTempFileName(Dir.EngineDir(), ".tmp", false, Name), -11013);
  EXPECT_TRUE(Name.empty());
}

// Exclusive in one process: the other is refused with the sharing error and
// the file stays as it was, whichever process holds it.
TEST_F(PhysicalFileTest, ExclusiveOpenExcludesAnotherProcess) {
  const std::string OSName = Dir.OSFile("shared.dat");
  WriteWholeFile(OSName, "precious contents");
  const AnsiString Name = Dir.EngineFile("shared.dat");

  TDIRIDIFile* File = nullptr;
  const Integer Handle = Open(Registry, Name, File, true);
  ASSERT_GT(Handle, 0);
  {
    TChildProcess Child([&](TChildProcess::TChannel&) {
      TDIRIDIFileRegistry Own{false};
      TDIRIDIFile* Mine = nullptr;
      bool Marked = false;
      bool ReadOnly = false;
      if (Own.OpenFile(Name, Mine, Marked, ReadOnly, false, false, false) != -11013) return 1;
      ReadOnly = true;
      if (Own.OpenFile(Name, Mine, Marked, ReadOnly, false, false, false) != -11013) return 2;
      if (Own.CreateFile(Name, Mine, false, false) != -11013) return 3;
      if (Own.DeleteFile(Name) != -11013) return 4;
      return 0;
    });
    EXPECT_EQ(Child.Wait(), 0);
  }
  Registry.CloseFile(File, Handle);
  EXPECT_EQ(ReadWholeFile(OSName), "precious contents");

  TChildProcess Holder([&](TChildProcess::TChannel& Parent) {
    TDIRIDIFileRegistry Own{false};
    TDIRIDIFile* Mine = nullptr;
    const Integer Held = Own.CreateFile(Name, Mine, false, false);
    if (Held <= 0) return 1;
    if (Mine->Write(Held, "child's", 7) != 7) return 2;
    Parent.Send('h');  // holding it exclusively now
    Parent.Receive();  // until the parent has tried
    Own.CloseFile(Mine, Held);
    return 0;
  });
  ASSERT_EQ(Holder.Channel().Receive(), 'h');
  EXPECT_EQ(Open(Registry, Name, File), -11013);
  EXPECT_EQ(Registry.CreateFile(Name, File, false, false), -11013);
  EXPECT_EQ(Registry.Count(), 0);
  Holder.Channel().Send('g');
  EXPECT_EQ(Holder.Wait(), 0);
  EXPECT_EQ(ReadWholeFile(OSName), "child's");
}

}  // namespace
}  // namespace diridi
