/*
 * Checks the last OS error that each thread keeps: its translation to an engine code, its
 * separation between threads and its message text.
 */
#include "engine/foundation/os/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace diridi {
namespace {

TEST(OSErrors, ErrnoToEngineCodes) {
  struct Case {
    int Errno;
    Integer Code;
  };
  // Several errno values share one engine code; 0 gives 11047, as EIO and ENOSPC do.
  const Case Cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EROFS, 11013},   {EBUSY, 11013},  {ETXTBSY, 11013}, {EWOULDBLOCK, 11013},
      {EEXIST, 11013}, {EISDIR, 11013},  {EBADF, 11014},  {ENOMEM, 11016}, {ENODEV, 11023},
      {ENXIO, 11023},  {EXDEV, 11025},   {ENOSPC, 11047}, {EIO, 11047},    {0, 11047},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ErrnoToEngineError(C.Errno), C.Code) << std::strerror(C.Errno);
  }
}

TEST(OSErrors, TheLastErrorBelongsToItsThread) {
  SetOSError(ENOENT);
  std::thread Other([] {
    // The new thread starts at 0 although its creator has just set ENOENT.
    EXPECT_EQ(GetOSError(), 0);
    SetOSError(EBADF);
    EXPECT_EQ(OSErrorToEngineError(), 11014);
  });
  // Joined first, so the other thread's EBADF is certainly set before this thread's own error is
  // read again.
  Other.join();
  EXPECT_EQ(GetOSError(), ENOENT);
  EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST(OSErrors, TheMessageTextGoesWithTheCode) {
  SetOSError(ENOENT);
  EXPECT_EQ(GetOSErrorMessage(), OSErrorMessage(ENOENT));
  EXPECT_EQ(GetOSErrorMessage(), std::strerror(ENOENT));
  SetOSError(EWOULDBLOCK, "The file is in use");
  EXPECT_EQ(GetOSErrorMessage(), "The file is in use");
  SetOSError(EWOULDBLOCK);  // a new error forgets the old text
  EXPECT_EQ(GetOSErrorMessage(), std::strerror(EWOULDBLOCK));
  // A number that is no known errno must still give some text.
  EXPECT_FALSE(OSErrorMessage(123456).empty());
  EXPECT_LE(OSErrorMessage(123456).size(), 256u);
}

}  // namespace
}  // namespace diridi
