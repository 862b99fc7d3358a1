/*
 * Exercises the engine manager from construction through initialisation to reset, plus the
 * process-wide slot that holds the installed manager. Tests of one manager's own state build a
 * local TDIRIDIEngineManager. Tests that go through the installed manager use
 * TDIRIDIScopedEngineManager, which installs its manager for a block and puts back the previous
 * one at the end. The error tests follow a failure from the operating system's number, through the
 * engine code it maps to, into the exception raised next on that thread. Installed managers are
 * shared state, so a test must leave none behind.
 */
#include "engine/storage/engine/engine_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/locales.h"

namespace diridi {
namespace {

TEST(EngineManagerTest, FreshManagerHasTheEngineDefaults) {
  TDIRIDIEngineManager M;
  EXPECT_FALSE(M.Initialized());
  EXPECT_FALSE(M.IsServer());
  EXPECT_EQ(M.LocaleList().Count(), 0);
  EXPECT_EQ(M.LockFileName(), "diridi.lck");
  EXPECT_EQ(M.FunctionCount(), 0);

  // Table, backup, upgrade and temporary files each have an extension triple for data, index and
  // blob. The temporary triple equals the ordinary one, so an extension alone doesn't tell a
  // temporary file from a permanent one.
  EXPECT_EQ(M.DataExtension(), ".dat");
  EXPECT_EQ(M.IndexExtension(), ".idx");
  EXPECT_EQ(M.BlobExtension(), ".blb");
  EXPECT_EQ(M.DataBackupExtension(), ".dbk");
  EXPECT_EQ(M.IndexBackupExtension(), ".ibk");
  EXPECT_EQ(M.BlobBackupExtension(), ".bbk");
  EXPECT_EQ(M.DataUpgradeExtension(), ".dup");
  EXPECT_EQ(M.IndexUpgradeExtension(), ".iup");
  EXPECT_EQ(M.BlobUpgradeExtension(), ".bup");
  EXPECT_EQ(M.DataTempExtension(), ".dat");
  EXPECT_EQ(M.IndexTempExtension(), ".idx");
  EXPECT_EQ(M.BlobTempExtension(), ".blb");
  EXPECT_FALSE(M.TempTablesInDatabase());

  EXPECT_EQ(M.MaxDataBufferSize(), 32768);
  EXPECT_EQ(M.MaxDataBufferCount(), 8192);
  EXPECT_EQ(M.MaxIndexBufferSize(), 65536);
  EXPECT_EQ(M.MaxIndexBufferCount(), 8192);
  EXPECT_EQ(M.MaxBlobBufferSize(), 32768);
  EXPECT_EQ(M.MaxBlobBufferCount(), 8192);
  EXPECT_EQ(M.FilterIndexThreshhold(), 1);
  EXPECT_EQ(M.ReadLockTimeout(), 90);
  EXPECT_EQ(M.WriteLockTimeout(), 90);
  EXPECT_EQ(M.TransLockTimeout(), 90);
  EXPECT_EQ(M.MaxReadLockCount(), 100);

  // The signature and its MD5 digest are ready right after construction, without Initialize. The
  // digest is recomputed here from the constant, so a stale or hard-coded digest would fail.
  EXPECT_EQ(M.Signature(), AnsiString(DIRIDI_ENGINE_SIGNATURE));
  EXPECT_EQ(M.Signature().size(), 10u);
  TMD5Digest Expected;
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Expected);
  EXPECT_EQ(M.SignatureDigest(), Expected);
}

// Scaled holds the version times 10000, so 4.45 becomes 44500. The build number is kept apart and
// joins the version only in the text, so the three constants have to change together.
TEST(EngineManagerTest, VersionConstants) {
  EXPECT_EQ(DIRIDI_ENGINE_VERSION.Scaled, 44500);
  EXPECT_EQ(DIRIDI_ENGINE_BUILD, 5);
  EXPECT_STREQ(DIRIDI_ENGINE_VERSION_TEXT, "4.45 Build 5");
}

TEST(EngineManagerTest, InitializeSetsTheLimitsAndTheByteRangeLockLayout) {
  TDIRIDIEngineManager M;
  M.Initialize("other.lck");
  EXPECT_TRUE(M.Initialized());
  EXPECT_EQ(M.LockFileName(), "other.lck");
  EXPECT_EQ(M.MaximumFileSize(), 128000000000LL);
  EXPECT_EQ(M.MaximumNumRecords(), 1000000000);

  // Lock positions are stacked downwards from the largest signed 64-bit offset. The transaction
  // byte lies 65535 below the file lock byte (0x7FFFFFFFFFFFFFFF - 0xFFFF = 0x7FFFFFFFFFFF0000),
  // and the read byte another 4096 below that, which is the transaction range. The transaction
  // write range is the product 65535 * 4096 = 268431360. The semaphore byte lies 1000000000, the
  // record range, below the record lock byte. Changing one range therefore moves others.
  EXPECT_EQ(M.FileLockByte(), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(M.RecordLockByte(), 9223372036854775807LL);
  EXPECT_EQ(M.FileLockRange(), 65535);
  EXPECT_EQ(M.TransLockRange(), 4096);
  EXPECT_EQ(M.ReadLockRange(), 65535);
  EXPECT_EQ(M.WriteLockRange(), 65535);
  EXPECT_EQ(M.TransWriteLockRange(), 268431360);
  EXPECT_EQ(M.RecordLockRange(), 1000000000);
  EXPECT_EQ(M.TransLockByte(), 0x7FFFFFFFFFFF0000LL);
  EXPECT_EQ(M.ReadLockByte(), 0x7FFFFFFFFFFEF000LL);
  EXPECT_EQ(M.WriteLockByte(), M.ReadLockByte());
  EXPECT_EQ(M.TransWriteLockByte(), M.ReadLockByte());
  EXPECT_EQ(M.SemaphoreLockByte(), 9223372035854775807LL);
  EXPECT_EQ(M.SemaphoreLockRange(), 1024);

  ASSERT_GT(M.LocaleList().Count(), 1);
  // ID 0 comes first in the list and is the ANSI locale. Its constant is found whatever its letter
  // case. An unknown ID gives an empty constant but still a character map, so callers get a
  // non-null map either way.
  EXPECT_EQ(M.LocaleList().Locale(0).ID(), 0);
  EXPECT_EQ(M.ConvertLocaleConstantToID("ansi standard"), 0);
  EXPECT_TRUE(M.IsValidLocaleConstant("ANSI STANDARD"));
  EXPECT_EQ(M.ConvertIDToLocaleConstant(0x7FFF1234), "");
  EXPECT_NE(M.GetLocaleCharMap(0x7FFF1234), nullptr);
}

TEST(EngineManagerTest, InitializeAndResetAlternate) {
  TDIRIDIEngineManager M;
  M.Reset();  // never initialised: harmless
  EXPECT_FALSE(M.Initialized());
  // The second round shows that Reset leaves nothing behind that stops a later Initialize, and
  // that the locale list is emptied and filled again each time.
  for (int Round = 0; Round < 2; ++Round) {
    M.Initialize("diridi.lck");
    EXPECT_TRUE(M.Initialized());
    EXPECT_GT(M.LocaleList().Count(), 0);
    M.Reset();
    EXPECT_FALSE(M.Initialized());
    EXPECT_EQ(M.LocaleList().Count(), 0);
  }
}

TEST(EngineManagerTest, ResetFreesTheFilesOfTheInMemoryDatabase) {
  TDIRIDIEngineManager M;
  M.Initialize("diridi.lck");
  TDIRIDIFile* File = nullptr;
  // The first true picks the in-memory database. The file object comes back through File and the
  // handle as the result. Both are needed for the later write and close.
  const Integer Handle = M.CreateFile("Temp\\table.dat", true, File, false, false);
  ASSERT_GT(Handle, 0);
  ASSERT_EQ(File->Write(Handle, "abc", 3), 3);
  EXPECT_EQ(M.CloseFile(File, true, Handle), 0);
  // A memory file outlives its last close ...
  EXPECT_TRUE(M.FileExists("temp\\TABLE.dat", true, false));
  // In-memory files and disk files are kept in separate registries, chosen by the flag. The lookup
  // above also ignores letter case, as the file was created as Temp\table.dat.
  EXPECT_EQ(M.FileRegistry(true).Count(), 1);
  EXPECT_EQ(M.FileRegistry(false).Count(), 0);
  // ... but not the engine's reset.
  M.Reset();
  EXPECT_FALSE(M.FileExists("Temp\\table.dat", true, false));
  EXPECT_EQ(M.FileRegistry(true).Count(), 0);
}

TEST(EngineManagerTest, InitializeKeepsTheServerArguments) {
  TDIRIDIEngineManager M;
  TDIRIDIServerSettings Server;
  Server.ServerName = "SRV";
  Server.ServerMainPort = 12005;
  M.SetIsServer(true);
  M.Initialize("x.lck", Server);
  EXPECT_EQ(M.ServerSettings().ServerName, "SRV");
  EXPECT_EQ(M.ServerSettings().ServerMainPort, 12005);
}

// Signature and digest must stay in step. Setting the same text again has to give the same digest,
// and setting another has to replace it without a further call.
TEST(EngineManagerTest, SignatureSetterRecomputesTheDigestAtOnce) {
  TDIRIDIEngineManager M;
  const TMD5Digest Original = M.SignatureDigest();
  M.SetSignature(AnsiString(DIRIDI_ENGINE_SIGNATURE));
  EXPECT_EQ(M.SignatureDigest(), Original);

  M.SetSignature("OTHERSIGN1");
  EXPECT_EQ(M.Signature(), "OTHERSIGN1");
  EXPECT_NE(M.SignatureDigest(), Original);
  TMD5Digest Expected;
  MD5OfString("OTHERSIGN1", Expected);
  EXPECT_EQ(M.SignatureDigest(), Expected);
}

// Version bytes 0 to 6 are the known ones. Anything above gives empty text and is invalid, tested
// just past the end (7) and at the largest byte (255).
TEST(EngineManagerTest, VersionTable) {
  const struct {
    int Byte;
    const char* Text;
    bool Valid;
  } Cases[] = {{0, "1.00", true}, {1, "1.02", true}, {2, "1.04", true}, {3, "1.08", true},
               {4, "2.00", true}, {5, "3.00", true}, {6, "4.00", true}, {7, "", false},
               {255, "", false}};
  for (const auto& C : Cases) {
    EXPECT_EQ(TDIRIDIEngineManager::VersionToStr(static_cast<Byte>(C.Byte)), C.Text) << C.Byte;
    EXPECT_EQ(TDIRIDIEngineManager::ValidVersion(static_cast<Byte>(C.Byte)), C.Valid) << C.Byte;
  }
}

TEST(EngineManagerTest, OSErrorMapsTheThreadsLastOSError) {
  TDIRIDIScopedEngineManager Scope;
  // Several system errors share one engine code: EACCES, EWOULDBLOCK and EEXIST all give 11013.
  // EIO has no code of its own and falls to 11047, the unknown error.
  const struct {
    int Errno;
    Integer Code;
  } Cases[] = {{ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {EACCES, 11013},
               {EWOULDBLOCK, 11013}, {EEXIST, 11013}, {EBADF, 11014}, {ENOMEM, 11016},
               {ENODEV, 11023}, {EXDEV, 11025}, {EIO, 11047}};
  for (const auto& C : Cases) {
    SetOSError(C.Errno);
    EXPECT_EQ(Scope->OSError(), C.Code) << C.Errno;
  }
}

TEST(EngineManagerTest, OSErrorIsCarriedByTheNextRaiseErrorOfTheSameThreadOnly) {
  TDIRIDIScopedEngineManager Scope;
  // OSError translates the thread's last system error and also leaves it pending for the next
  // RaiseError. The other thread starts after this, so a slot shared by both threads would be
  // overwritten with 11013 or emptied before the raise below.
  SetOSError(ENOENT);
  EXPECT_EQ(Scope->OSError(), 11010);

  // Another thread's OS failure neither shows here nor takes this one away.
  std::thread Other([&] {
    SetOSError(EACCES);
    EXPECT_EQ(Scope->OSError(), 11013);
    // The exception has to be caught inside the thread, since one leaving a std::thread function
    // ends the process.
    try {
      Scope->RaiseError(DIRIDI_OSEACCES, {}, {}, {}, "theirs");
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.OSErrorCode(), 11013);
      EXPECT_EQ(E.OSSystemErrorCode(), EACCES);
    }
  });
  Other.join();

  try {
    Scope->RaiseError(DIRIDI_OSENOENT, {}, {}, {}, "mine");
    FAIL() << "RaiseError returned";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.OSErrorCode(), 11010);
    EXPECT_EQ(E.OSSystemErrorCode(), ENOENT);
  }
  // Consumed: the next error without a new OS failure reports none.
  try {
    Scope->RaiseError(DIRIDI_READERR, {}, {}, {}, "t");
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.OSErrorCode(), 0);
    EXPECT_EQ(E.SocketErrorCode(), 0);
  }
}

TEST(EngineManagerTest, SocketErrorNumberGoesWithTheNextError) {
  TDIRIDIScopedEngineManager Scope;
  Scope->SetSocketErrorNumber(10061);
  try {
    Scope->RaiseError(DIRIDI_REMOTECONNECT, "127.0.0.1");
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.SocketErrorCode(), 10061);
  }
  // Raising uses up the pending number, but the recorded context of the last error keeps it until
  // that context is replaced or cleared.
  EXPECT_EQ(Scope->LastSocketErrorNumber(), 10061);
}

TEST(EngineManagerTest, RaiseErrorRecordsTheContextAndRaisesTheEngineError) {
  TDIRIDIScopedEngineManager Scope;
  TDIRIDIEngineManager& M = GetEngineManager();
  EXPECT_EQ(&M, &Scope.Manager());
  try {
    M.RaiseError(DIRIDI_OSENOENT, {}, {}, {}, "customer");
    FAIL() << "RaiseError returned";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11010);
    EXPECT_EQ(E.ErrorTableName(), "customer");
    EXPECT_STREQ(E.what(),
                 "DIRIDI Engine Error # 11010 Table or backup file 'customer' does not exist");
  }
  EXPECT_EQ(M.LastErrorNumber(), 11010);
  EXPECT_EQ(M.LastErrorTableName(), "customer");
  // GetErrorString fills the text from the last recorded context, so it has to be called before
  // another raise replaces the table name.
  EXPECT_EQ(M.GetErrorString(DIRIDI_OSENOENT), "Table or backup file 'customer' does not exist");

  try {
    // RaiseError takes its details by position: remote, user, database, table, field, index,
    // message, procedure, event, line, column. The empty braces hold the unused places, so 3 is
    // the line and 14 the column.
    M.RaiseError(DIRIDI_SQLPARSE, {}, {}, {}, {}, {}, {}, "Expected FROM", {}, {}, 3, 14);
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Expected FROM");
    EXPECT_EQ(E.ErrorLine(), 3);
    EXPECT_EQ(E.ErrorColumn(), 14);
    EXPECT_EQ(E.ErrorTableName(), "");  // the previous context was cleared
  }
  EXPECT_EQ(TDIRIDIEngineManager::TranslateErrorConstant(0), "DIRIDI_NONE");
  EXPECT_EQ(TDIRIDIEngineManager::ConvertExceptionToCode(std::runtime_error("x")), 11047);
}

TEST(EngineManagerTest, GetEngineManagerWithoutAnInstalledManagerRaises) {
  // Stops at once if an earlier test left a manager installed, as the nesting checks below would
  // then mean nothing.
  ASSERT_EQ(FindEngineManager(), nullptr);
  EXPECT_THROW(GetEngineManager(), EDIRIDIError);
  {
    TDIRIDIScopedEngineManager Outer;
    EXPECT_EQ(&GetEngineManager(), &Outer.Manager());
    {
      TDIRIDIScopedEngineManager Inner(true, "inner.lck");
      EXPECT_EQ(&GetEngineManager(), &Inner.Manager());
      EXPECT_TRUE(GetEngineManager().Initialized());
      EXPECT_EQ(GetEngineManager().LockFileName(), "inner.lck");
    }
    EXPECT_EQ(&GetEngineManager(), &Outer.Manager());
  }
  EXPECT_EQ(FindEngineManager(), nullptr);
}

TEST(EngineManagerTest, InstallAndUninstall) {
  TDIRIDIEngineManager A;
  TDIRIDIEngineManager B;
  // Install returns the manager that was installed before, here none.
  EXPECT_EQ(InstallEngineManager(&A), nullptr);
  UninstallEngineManager(&B);  // not the installed one: nothing changes
  EXPECT_EQ(FindEngineManager(), &A);
  UninstallEngineManager(&A);
  EXPECT_EQ(FindEngineManager(), nullptr);
}

TEST(EngineManagerTest, RandomStaysInRange) {
  TDIRIDIEngineManager M;
  M.Initialize("diridi.lck");
  // A limit of zero or less gives 0, and a limit of 1 can only give 0. Otherwise the result runs
  // from 0 to the limit minus 1.
  EXPECT_EQ(M.Random(0), 0);
  EXPECT_EQ(M.Random(-5), 0);
  EXPECT_EQ(M.Random(1), 0);
  bool Seen[10] = {};
  for (int I = 0; I < 1000; ++I) {
    const Integer R = M.Random(10);
    // These must be ASSERTs, since R is used as an index into Seen right after. With even draws,
    // the chance that 1000 of them miss one of the ten values is about 10 * 0.9^1000, which is
    // negligible.
    ASSERT_GE(R, 0);
    ASSERT_LT(R, 10);
    Seen[R] = true;
  }
  for (bool S : Seen) EXPECT_TRUE(S);
}

TEST(EngineManagerTest, ErrorsRaisedBelowStorageCarryTheManagersTextAndContext) {
  TDIRIDIScopedEngineManager Scope;
  TDIRIDIErrorDetails Details;
  Details.TableName = "Orders";
  Details.Line = 2;
  Details.Column = 5;
  try {
    // The free function takes no manager. It finds the installed one, which records the context
    // and supplies the text, so the error ends up in Scope as if raised there directly.
    RaiseEngineError(DIRIDI_OSENOENT, Details);
    FAIL() << "nothing raised";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_OSENOENT);
    EXPECT_EQ(E.ErrorTableName(), "Orders");
    EXPECT_EQ(E.ErrorColumn(), 5);
    EXPECT_EQ(Scope->LastErrorNumber(), DIRIDI_OSENOENT);
  }
}

}  // namespace
}  // namespace diridi
