/*
 * Exercises the file-name routines on real files in a scratch directory: renaming, deleting,
 * creating, listing, mask matching and finding a file whatever the case of its name. Failures that
 * one file system does not readily give are forced by replacing entries of the OSSyscalls() table
 * with functions that set errno and return -1; a TScopedOSSyscalls object is made before the first
 * replacement. The tests mostly check a result, then the thread's last error, then the files
 * themselves, since a refused operation must leave them as they were.
 */
#include "engine/foundation/os/os_file_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_name_case.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::TScratchDir;
using testing::WriteWholeFile;

class OSFileNames : public ::testing::Test {
 protected:
  TScratchDir FDir;
};

TEST_F(OSFileNames, RenameNeverReplacesAnExistingFile) {
  const std::string From = FDir.File("a.dat");
  const std::string To = FDir.File("b.dat");
  WriteWholeFile(From, "first");
  WriteWholeFile(To, "second");
  EXPECT_FALSE(FileRenameA(From, To));
  EXPECT_EQ(GetOSError(), EEXIST);
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  EXPECT_EQ(ReadWholeFile(To), "second");
  EXPECT_EQ(ReadWholeFile(From), "first");
  // With the target gone the same call succeeds, so the target alone caused the refusal.
  ASSERT_EQ(::unlink(To.c_str()), 0);
  EXPECT_TRUE(FileRenameA(From, To));
  EXPECT_EQ(ReadWholeFile(To), "first");
  EXPECT_FALSE(FileExistsA(From));
  // The source has moved away by now; a missing source gives 11010, not the 11013 of an existing
  // target.
  EXPECT_FALSE(FileRenameA(From, FDir.File("c.dat")));
  EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST_F(OSFileNames, WithoutRenameNoReplaceTheFallbackStillRefusesATarget) {
  TScopedOSSyscalls Restore;
  OSSyscalls().RenameNoReplace = [](const char*, const char*) {
    errno = EINVAL;  // what a file system without the flag answers
    return -1;
  };
  const std::string From = FDir.File("a.dat");
  const std::string To = FDir.File("b.dat");
  WriteWholeFile(From, "first");
  WriteWholeFile(To, "second");
  EXPECT_FALSE(FileRenameA(From, To));
  EXPECT_EQ(GetOSError(), EEXIST);
  EXPECT_EQ(ReadWholeFile(To), "second");
  ::unlink(To.c_str());
  EXPECT_TRUE(FileRenameA(From, To));
  EXPECT_EQ(ReadWholeFile(To), "first");
  EXPECT_FALSE(FileExistsA(From));
  // And where hard links are not possible either.
  OSSyscalls().Link = [](const char*, const char*) {
    // With this error the hard-link way is closed too, and the rename has to manage with neither
    // call.
    errno = EPERM;
    return -1;
  };
  // The source is written anew because the last rename took it away; the target still holds
  // "first" and so blocks the first try.
  WriteWholeFile(From, "third");
  EXPECT_FALSE(FileRenameA(From, To));
  EXPECT_EQ(GetOSError(), EEXIST);
  ::unlink(To.c_str());
  EXPECT_TRUE(FileRenameA(From, To));
  EXPECT_EQ(ReadWholeFile(To), "third");
}

// EXDEV is what the OS answers to a rename between file systems, so the copying path can be tested
// inside one directory.
int FailAsOtherDevice(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(OSFileNames, AMoveToAnotherFileSystemCopiesAndDeletes) {
  TScopedOSSyscalls Restore;
  OSSyscalls().RenameNoReplace = FailAsOtherDevice;
  const std::string From = FDir.File("big.dat");
  const std::string To = FDir.File("moved.dat");
  std::string Contents;
  // As 7 is odd, the low byte runs through all 256 values, NUL included, before it repeats; a copy
  // that stopped at a NUL would not match.
  for (int I = 0; I < 200000; ++I) Contents.push_back(static_cast<char>(I * 7));
  WriteWholeFile(From, Contents);
  // Mode and time are set to values a newly made file would hardly have, so the checks below show
  // that the move carries them over.
  ASSERT_EQ(::chmod(From.c_str(), 0640), 0);
  struct timespec Times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, From.c_str(), Times, 0), 0);

  EXPECT_TRUE(FileRenameA(From, To)) << GetOSErrorMessage();
  EXPECT_FALSE(FileExistsA(From));
  EXPECT_EQ(ReadWholeFile(To), Contents);
  struct stat Info;
  ASSERT_EQ(::stat(To.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0640u);
  EXPECT_EQ(Info.st_mtime, 1000000000);

  // The target must not exist on the other side either.
  WriteWholeFile(From, "again");
  // The target is left from the first move; the copying path must refuse it just as a plain rename
  // does.
  EXPECT_FALSE(FileRenameA(From, To));
  EXPECT_EQ(GetOSError(), EEXIST);
  EXPECT_EQ(ReadWholeFile(From), "again");
}

TEST_F(OSFileNames, AMoveThatFailsHalfWayKeepsTheOriginalAndDropsTheCopy) {
  TScopedOSSyscalls Restore;
  OSSyscalls().RenameNoReplace = FailAsOtherDevice;
  // Static so that the lambda can use it without a capture; set to 0 separately because it keeps
  // its value if the test is repeated in one process.
  static int Writes = 0;
  Writes = 0;
  OSSyscalls().Write = [](int Fd, const void* Buffer, std::size_t Count) -> ssize_t {
    // The first write goes through and the second fails, so a partial copy exists when the error
    // comes.
    if (++Writes > 1) {
      errno = ENOSPC;
      return -1;
    }
    return DefaultOSSyscalls().Write(Fd, Buffer, Count);
  };
  const std::string From = FDir.File("big.dat");
  const std::string To = FDir.File("moved.dat");
  // The contents must be long enough to need more than one Write call, or the move would finish
  // before the failure.
  const std::string Contents(300000, 'q');
  WriteWholeFile(From, Contents);
  EXPECT_FALSE(FileRenameA(From, To));
  // The error reported is that of the failed write, whatever clean-up follows it.
  EXPECT_EQ(GetOSError(), ENOSPC);
  EXPECT_EQ(ReadWholeFile(From), Contents);
  EXPECT_FALSE(FileExistsA(To));
}

TEST_F(OSFileNames, ADirectoryDoesNotMoveAcrossFileSystems) {
  TScopedOSSyscalls Restore;
  OSSyscalls().RenameNoReplace = FailAsOtherDevice;
  ASSERT_EQ(::mkdir(FDir.File("sub").c_str(), 0700), 0);
  // A directory is not copied and deleted as a file is: the caller gets the code for EXDEV.
  EXPECT_FALSE(FileRenameA(FDir.File("sub"), FDir.File("sub2")));
  EXPECT_EQ(OSErrorToEngineError(), 11025);
}

TEST_F(OSFileNames, ReadOnlyMarkAgeAndExistence) {
  const std::string Name = FDir.File("t.dat");
  WriteWholeFile(Name, "x");
  ASSERT_EQ(::chmod(Name.c_str(), 0644), 0);
  EXPECT_EQ(IsFileReadOnly(Name), 0);
  ASSERT_EQ(::chmod(Name.c_str(), 0444), 0);
  EXPECT_EQ(IsFileReadOnly(Name), 1);
  // Cleared first, so the ENOENT below can only come from the call under test.
  SetOSError(0);
  EXPECT_EQ(IsFileReadOnly(FDir.File("none.dat")), -1);
  EXPECT_EQ(GetOSError(), ENOENT);
  EXPECT_EQ(OSErrorToEngineError(), 11010);

  // A directory does not count as a file here: its age is -1 and it does not exist.
  EXPECT_EQ(FileAgeA(FDir.Path()), -1);
  EXPECT_FALSE(FileExistsA(FDir.Path()));
  EXPECT_EQ(FileAgeA(FDir.File("none.dat")), -1);
  EXPECT_TRUE(FileExistsA(Name));

  // 15 June 2021 10:20:31 local time.
  struct tm Local = {};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 mean June 2021.
  Local.tm_year = 121;
  Local.tm_mon = 5;
  Local.tm_mday = 15;
  Local.tm_hour = 10;
  Local.tm_min = 20;
  Local.tm_sec = 31;
  // A negative value lets mktime find out whether daylight saving time applies, which keeps the
  // local hour at 10.
  Local.tm_isdst = -1;
  const time_t When = ::mktime(&Local);
  struct timespec Times[2] = {{When, 0}, {When, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Name.c_str(), Times, 0), 0);
  const Cardinal Packed = static_cast<Cardinal>(FileAgeA(Name));
  // The top seven bits hold the years since 1980: 2021 - 1980 = 41.
  EXPECT_EQ(Packed >> 25, 41u);
  EXPECT_EQ((Packed >> 21) & 15, 6u);
  EXPECT_EQ((Packed >> 16) & 31, 15u);
  EXPECT_EQ((Packed >> 11) & 31, 10u);
  EXPECT_EQ((Packed >> 5) & 63, 20u);
  // Seconds are kept in steps of two: 31 / 2 gives 15, and the odd second is lost.
  EXPECT_EQ(Packed & 31, 15u);

  // A file from before 1980 still exists.
  struct timespec Old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Name.c_str(), Old, 0), 0);
  // Year field 0, month 1, day 1 and time 0: midnight on 1 January 1980, the earliest date the
  // format can hold. It is not -1, so the file still counts as existing.
  EXPECT_EQ(FileAgeA(Name), 0x00210000);
  EXPECT_TRUE(FileExistsA(Name));
}

TEST_F(OSFileNames, MaskMatching) {
  struct Case {
    const char* Pattern;
    const char* Name;
    bool Matches;
  };
  // A mask must cover the whole name, so a*b*c refuses aXbYcZ. Case is ignored for accented
  // letters too, but the accent itself counts: É* does not match e.dat. A question mark takes one
  // character, not one byte, and *.* also accepts a name without a dot.
  const Case Cases[] = {
      {"*.dat", "Customer.DAT", true}, {"*.dat", "customer.idx", false}, {"*.dat", "a.dat.bak", false},
      {"cust*", "CUSTOMER.dat", true}, {"?.dat", "a.dat", true},         {"?.dat", "ab.dat", false},
      {"*", "anything", true},         {"*.*", "noextension", true},     {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},      {"*.dat", ".dat", true},          {"", "", true},
      {"SOCIÉTÉ.*", "société.dat", true}, {"?.dat", "é.dat", true},      {"É*", "e.dat", false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FileMaskMatches(C.Pattern, C.Name), C.Matches) << C.Pattern << " / " << C.Name;
  }
}

TEST_F(OSFileNames, FileListFindsTableFilesWhateverTheirCase) {
  WriteWholeFile(FDir.File("Customer.DAT"), "");
  WriteWholeFile(FDir.File("orders.dat"), "");
  WriteWholeFile(FDir.File("orders.idx"), "");
  // The directory's name fits the mask, yet it must not be listed.
  ASSERT_EQ(::mkdir(FDir.File("folder.dat").c_str(), 0700), 0);
  // The old entry shows that the list is replaced, not added to.
  std::vector<AnsiString> List = {"stale entry"};
  EXPECT_TRUE(GetFileList(List, FDir.File("*.dat"), false));
  // The last argument, false here, leaves the extensions off.
  EXPECT_EQ(List, (std::vector<AnsiString>{"Customer", "orders"}));
  EXPECT_TRUE(GetFileList(List, FDir.File("ORDERS.*"), true));
  EXPECT_EQ(List, (std::vector<AnsiString>{"orders.dat", "orders.idx"}));
  // A missing directory gives False and still empties the list.
  EXPECT_FALSE(GetFileList(List, FDir.File("none/*.dat"), true));
  EXPECT_TRUE(List.empty());
}

TEST_F(OSFileNames, AnExistingFileIsFoundWhateverTheCaseOfItsName) {
  const std::string Lower = FDir.File("customer.dat");
  WriteWholeFile(Lower, "rows");
  const std::string Upper = FDir.File("CUSTOMER.DAT");
  EXPECT_TRUE(FileExistsA(Upper));
  EXPECT_EQ(IsFileReadOnly(Upper), 0);
  EXPECT_EQ(ResolveFileNameCase(Upper), Lower);
  const TOSFileHandle H = FileOpenA(Upper, true, false, false, false);
  ASSERT_NE(H, InvalidFileHandle);
  char Buffer[4];
  EXPECT_EQ(FileReadA(H, Buffer, 4), 4);
  FileCloseA(H);
  EXPECT_FALSE(FileExistsA(FDir.File("customer.idx")));
  // A name that matches no file in any spelling still fails with ENOENT.
  EXPECT_EQ(FileOpenA(FDir.File("Orders.dat"), true, false, false, false), InvalidFileHandle);
  EXPECT_EQ(GetOSError(), ENOENT);
}

TEST_F(OSFileNames, ACreateReplacesTheFileInAnotherCaseInsteadOfAddingOne) {
  const std::string Lower = FDir.File("customer.dat");
  WriteWholeFile(Lower, "old rows");
  const TOSFileHandle H = FileCreateA(FDir.File("Customer.DAT"), false, false);
  ASSERT_NE(H, InvalidFileHandle);
  EXPECT_EQ(FileWriteA(H, "new", 3), 3);
  FileCloseA(H);
  std::vector<AnsiString> List;
  GetFileList(List, FDir.File("*"), true);
  // A single entry under the old spelling shows that the create took over the existing file; a
  // second file in another case would be listed as well.
  EXPECT_EQ(List, (std::vector<AnsiString>{"customer.dat"}));
  EXPECT_EQ(ReadWholeFile(Lower), "new");
  const TOSFileHandle Temporary = FileCreateA(FDir.File("CUSTOMER.dat"), true, false);
  ASSERT_NE(Temporary, InvalidFileHandle);
  FileCloseA(Temporary);
  GetFileList(List, FDir.File("*"), true);
  EXPECT_EQ(List, (std::vector<AnsiString>{"customer.dat"}));
}

TEST_F(OSFileNames, DeleteAndRenameFindTheFileAndRespectOtherSpellings) {
  WriteWholeFile(FDir.File("a.dat"), "a");
  WriteWholeFile(FDir.File("b.dat"), "b");
  // A.DAT is found as a.dat, but the target is refused because b.dat differs from it only in case.
  EXPECT_FALSE(FileRenameA(FDir.File("A.DAT"), FDir.File("B.dat")));  // b.dat exists
  EXPECT_EQ(GetOSError(), EEXIST);
  // The target again matches an existing file, but that file is the source itself, so the rename
  // goes ahead and changes only the case.
  EXPECT_TRUE(FileRenameA(FDir.File("A.DAT"), FDir.File("A.dat")));  // its own new spelling
  EXPECT_EQ(ReadWholeFile(FDir.File("A.dat")), "a");
  // Asks the OS for the exact spelling; FileExistsA would find A.dat and answer True.
  EXPECT_NE(::access(FDir.File("a.dat").c_str(), F_OK), 0);
  EXPECT_TRUE(FileDeleteA(FDir.File("B.DAT")));
  EXPECT_NE(::access(FDir.File("b.dat").c_str(), F_OK), 0);
}

TEST_F(OSFileNames, TheNameAsWrittenWinsOverOtherSpellings) {
  WriteWholeFile(FDir.File("Data.dat"), "1");
  WriteWholeFile(FDir.File("data.dat"), "2");
  EXPECT_EQ(ResolveFileNameCase(FDir.File("data.dat")), FDir.File("data.dat"));
  // Neither file has exactly this name, so byte order decides: "D" (0x44) sorts before "d" (0x64).
  EXPECT_EQ(ResolveFileNameCase(FDir.File("DATA.dat")), FDir.File("Data.dat"));  // first in byte order
  // With no match in any case the name comes back unchanged.
  EXPECT_EQ(ResolveFileNameCase(FDir.File("none.dat")), FDir.File("none.dat"));
}

// The OS would read a name only up to a NUL byte: "a.dat\0x" would create,
// open or delete "a.dat". Every routine that takes a name refuses it.
TEST_F(OSFileNames, ANameHoldingANulIsRefusedBeforeItReachesTheOS) {
  const std::string Short = FDir.File("victim.dat");
  WriteWholeFile(Short, "kept");
  // The NUL is added as a one-character string, because a string literal converted to std::string
  // would end at it.
  const std::string WithNul = Short + std::string(1, '\0') + ".tmp";
  const std::string Fresh = FDir.File("fresh.dat");
  const std::string FreshWithNul = Fresh + std::string(1, '\0') + "x";
  // Starts with an entry so that the GetFileList case can show the list being emptied on refusal.
  std::vector<AnsiString> List{"stale"};
  const struct {
    const char* Routine;
    std::function<bool()> Refused;
  } Cases[] = {
      {"FileOpenA", [&] { return FileOpenA(WithNul, false, false, false, false) == InvalidFileHandle; }},
      {"FileOpenShared", [&] { return FileOpenShared(WithNul, true, TFileShareMode::DenyWrite) == InvalidFileHandle; }},
      {"FileCreateA", [&] { return FileCreateA(WithNul, false, false) == InvalidFileHandle; }},
      {"FileCreateA temporary", [&] { return FileCreateA(FreshWithNul, true, false) == InvalidFileHandle; }},
      {"FileCreateNewA", [&] { return !FileCreateNewA(FreshWithNul); }},
      {"TNewFileNames", [&] { TNewFileNames Names; return !Names.CreateNew(FreshWithNul); }},
      {"FileDeleteA", [&] { return !FileDeleteA(WithNul); }},
      {"FileRenameA from", [&] { return !FileRenameA(WithNul, Fresh); }},
      {"FileRenameA to", [&] { return !FileRenameA(Short, FreshWithNul); }},
      {"IsFileReadOnly", [&] { return IsFileReadOnly(WithNul) == -1; }},
      {"FileAgeA", [&] { return FileAgeA(WithNul) == -1; }},
      {"FileExistsA", [&] { return !FileExistsA(WithNul); }},
      {"GetFileList", [&] { return !GetFileList(List, FDir.Path() + "/*" + std::string(1, '\0') + ".dat", true) && List.empty(); }},
  };
  for (const auto& C : Cases) {
    // Cleared before each case, so that every routine has to set EINVAL itself and cannot pass on
    // the error left by the one before.
    SetOSError(0);
    EXPECT_TRUE(C.Refused()) << C.Routine;
    EXPECT_EQ(GetOSError(), EINVAL) << C.Routine;
    EXPECT_EQ(OSErrorToEngineError(), 11047) << C.Routine;
  }
  EXPECT_EQ(ReadWholeFile(Short), "kept");  // not emptied, deleted or moved
  EXPECT_FALSE(FileExistsA(Fresh));         // nothing made under the cut name
}

}  // namespace
}  // namespace diridi
