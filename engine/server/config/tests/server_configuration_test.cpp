// The server configuration: its checks, its administration and its file.
#include "engine/server/config/server_configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/manager/tests/fake_server_clock.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TFakeServerClock;
using testing::TScratchDir;

// The body of a configuration file, item by item.
class TBody {
 public:
  // Appends one byte, for flags and one-byte numbers. Like the other writers it returns the
  // object, so a body can be written as one chain that reads in file order.
  TBody& Byte1(Byte V) {
    Bytes.push_back(V);
    return *this;
  }
  // Low byte first: 300 is 0x012C and goes out as 2C 01.
  TBody& Word2(Word V) {
    Bytes.push_back(static_cast<Byte>(V));
    Bytes.push_back(static_cast<Byte>(V >> 8));
    return *this;
  }
  // The cast to unsigned comes before the shift, so a negative value keeps its two's complement
  // pattern: -5 gives FB FF FF FF, which the damaged files below use as a string length.
  TBody& Int4(Integer V) {
    for (int I = 0; I < 4; ++I) Bytes.push_back(static_cast<Byte>(static_cast<std::uint32_t>(V) >> (8 * I)));
    return *this;
  }
  TBody& Double8(double V) {
    Byte B[8];
    PutDoubleLE(B, V);
    Bytes.insert(Bytes.end(), B, B + 8);
    return *this;
  }
  // A four-byte length in bytes, then the text without a terminator. An empty string is thus four
  // zero bytes and still takes up its slot.
  TBody& Str(const std::string& S) {
    Int4(static_cast<Integer>(S.size()));
    Bytes.insert(Bytes.end(), S.begin(), S.end());
    return *this;
  }
  // The oldest layout's veiled short string.
  TBody& Short(const std::string& S) {
    // Scrambling works in place, so a copy is veiled and the caller's text stays as it is.
    std::string Veiled = S;
    ScrambleBuffer(Veiled.data(), Veiled.size(), DIRIDI_CONFIG_SCRAMBLE_FIRST,
                   DIRIDI_CONFIG_SCRAMBLE_SECOND);
    // The length is one plain byte, outside the veil, so a text here may have at most 255
    // characters.
    Bytes.push_back(static_cast<Byte>(S.size()));
    Bytes.insert(Bytes.end(), Veiled.begin(), Veiled.end());
    return *this;
  }
  std::vector<Byte> Bytes;
};

// The version is a Currency, which counts in ten-thousandths: 4.45 is 44500, or 0xADD4, and its
// eight bytes begin D4 AD, followed by zeros.
std::vector<Byte> VersionBytes(LargeInt Scaled) {
  std::vector<Byte> V(8);
  PutUInt64LE(V.data(), static_cast<std::uint64_t>(Scaled));
  return V;
}

// A file of Version whose body is compressed and enciphered as the server
// does it, under the default password.
std::vector<Byte> SealedFile(LargeInt Version, const std::vector<Byte>& Body) {
  TDIRIDIEngineManager& M = GetEngineManager();
  std::vector<Byte> Compressed;
  // Compression has to come before the cipher, as OpenedBody deciphers first and inflates after.
  // Swapping the two here would give a file the reader cannot inflate.
  M.Compress(Body.data(), static_cast<Integer>(Body.size()), 9, Compressed);
  TMD5Digest Key;
  // The cipher's key is the 16-byte MD5 digest of the password, not the password's text.
  MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
  TDIRIDICryptoContext Cipher;
  M.CryptoInit(Key.data(), 16, Cipher);
  M.Encrypt(Cipher, Compressed.data(), static_cast<Integer>(Compressed.size()));
  // The version goes in front only after the cipher has run, so it stays in clear.
  std::vector<Byte> File = VersionBytes(Version);
  File.insert(File.end(), Compressed.begin(), Compressed.end());
  return File;
}

// The plain body of a file the server wrote.
std::vector<Byte> OpenedBody(const std::vector<Byte>& File) {
  TDIRIDIEngineManager& M = GetEngineManager();
  // Skips the eight version bytes, which are not enciphered. File must hold at least those eight,
  // or the iterator range is invalid.
  std::vector<Byte> Sealed(File.begin() + 8, File.end());
  TMD5Digest Key;
  MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
  TDIRIDICryptoContext Cipher;
  M.CryptoInit(Key.data(), 16, Cipher);
  M.Decrypt(Cipher, Sealed.data(), static_cast<Integer>(Sealed.size()));
  std::vector<Byte> Body;
  M.Decompress(Sealed.data(), static_cast<Integer>(Sealed.size()), Body, 1 << 20);
  return Body;
}

std::vector<Byte> FileBytes(const std::string& Path) {
  const std::string S = testing::ReadWholeFile(Path);
  return std::vector<Byte>(S.begin(), S.end());
}

// The text is built from a range of bytes, so zero bytes inside a file's contents are kept instead
// of ending it.
void WriteFile(const std::string& Path, const std::vector<Byte>& Bytes) {
  testing::WriteWholeFile(Path, std::string(Bytes.begin(), Bytes.end()));
}

// Gives each test a fresh scratch directory, a fake clock and a configuration named into that
// directory. Nothing is read yet, so Config has default settings and empty lists until a test
// calls SetDefault or ReadFromFile. Config keeps a reference to Clock, so Clock must stay declared
// before it: members are destroyed in reverse order.
class ServerConfigurationTest : public ::testing::Test {
 protected:
  ServerConfigurationTest() {
    Config.SetOnLogEvent([this](TLogCategory Category, TLogEventType Type, const AnsiString& Text) {
      // Text and category are appended together. Tests that clear Log alone leave Categories as it
      // is, so after that the two no longer share indexes and the newest category is found at the
      // back.
      Log.push_back(Text);
      Categories.push_back(Category);
      EXPECT_EQ(Type, leConfiguration);
    });
    Config.SetFileName(FileName());
  }
  std::string FileName() const { return Dir.File("drsrvr.scf"); }
  std::string BackupName() const { return Dir.File("drsrvr.scb"); }

  TDIRIDIScopedEngineManager M{true};
  TScratchDir Dir;
  TFakeServerClock Clock;
  TDIRIDIServerConfiguration Config{Clock};
  std::vector<AnsiString> Log;
  std::vector<TLogCategory> Categories;
};

// The names come in the configuration's sorted order, so tests can compare the whole list.
std::vector<AnsiString> Users(TDIRIDIServerConfiguration& C) {
  std::vector<AnsiString> List;
  C.GetUserList(List);
  return List;
}

TEST_F(ServerConfigurationTest, AMissingFileGivesTheDefaultsAndTheFirstChangeWritesItWithoutABackup) {
  Config.ReadFromFile();
  EXPECT_TRUE(Log.empty());
  // Defaults taken for a missing file do not count as a change. That is why no file exists yet at
  // the end of this part, until AddUser makes the first one.
  EXPECT_FALSE(Config.IsDirty());
  TDIRIDIServerConfig Server;
  Config.GetServer(Server);
  EXPECT_EQ(Server.AuthorizedAddresses, std::vector<AnsiString>{"*"});
  EXPECT_TRUE(Server.BlockedAddresses.empty());
  EXPECT_FALSE(Server.DenyLogins);
  EXPECT_EQ(Server.MaxConnections, 100);
  EXPECT_EQ(Server.ConnectTimeout, 300);
  EXPECT_EQ(Server.DeadSessionInterval, 30);
  EXPECT_EQ(Server.DeadSessionExpires, 43200);
  EXPECT_EQ(Server.MaxDeadSessions, 64);
  EXPECT_EQ(Users(Config), std::vector<AnsiString>{"Admin"});
  EXPECT_TRUE(Config.CheckForAdministrator("admin"));
  EXPECT_TRUE(Config.LoginUser("Admin", DIRIDI_DEFAULT_ADMIN_PASSWORD));
  std::vector<AnsiString> List;
  Config.GetAllDatabaseList(List);
  Config.GetAllProcedureList(List);
  Config.GetEventList(List);
  EXPECT_TRUE(List.empty());
  EXPECT_FALSE(std::filesystem::exists(FileName()));

  ASSERT_TRUE(Config.AddUser("Clerk", "pw", "", false, 2));
  EXPECT_TRUE(std::filesystem::exists(FileName()));
  // There was no earlier file to keep, so the first save makes no backup.
  EXPECT_FALSE(std::filesystem::exists(BackupName()));
  EXPECT_FALSE(Config.IsDirty());

  // The next change keeps the file as it stood in the backup.
  const std::vector<Byte> First = FileBytes(FileName());
  // First was read before this change, so the backup must equal the file of the save before and
  // not the one just written.
  ASSERT_TRUE(Config.DeleteUser("Clerk"));
  EXPECT_EQ(FileBytes(BackupName()), First);
  EXPECT_NE(FileBytes(FileName()), First);
  EXPECT_FALSE(std::filesystem::exists(FileName() + ".tmp"));
}

// Timeout() reads an atomic copy that ContentsChanged refreshes from the contents. The test goes
// through three ways of changing them: ModifyServer, ReadFromFile and SetDefault. A new way that
// leaves out ContentsChanged would go on answering with the old value.
TEST_F(ServerConfigurationTest, TheRequestTimeOutFollowsEveryChangeOfTheSettings) {
  // Every connection reads it before each request, without the lock.
  EXPECT_EQ(Config.Timeout(), 300);
  TDIRIDIServerConfig Server;
  Config.GetServer(Server);
  Server.ConnectTimeout = 45;
  Config.ModifyServer(Server);
  EXPECT_EQ(Config.Timeout(), 45);

  TDIRIDIServerConfiguration Read(Clock);
  // Before any file is read the value comes from the constructor, so the copy has to be set there
  // too and not stay at its initial 0.
  EXPECT_EQ(Read.Timeout(), 300);
  Read.SetFileName(FileName());
  Read.ReadFromFile();
  EXPECT_EQ(Read.Timeout(), 45);

  Config.SetDefault();
  EXPECT_EQ(Config.Timeout(), 300);
}

TEST_F(ServerConfigurationTest, TheDefaultAdministratorsPasswordIsWarnedAbout) {
  Config.SetDefault();
  Config.CheckDefaultPassword();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Categories[0], lcWarning);
  ASSERT_TRUE(Config.ModifyUserPassword("Admin", "another"));
  // The first warning is removed, so an empty log afterwards shows that the second check added
  // nothing.
  Log.clear();
  Config.CheckDefaultPassword();
  EXPECT_TRUE(Log.empty());
}

// A configuration with one of everything, and the body 4.45 writes for it.
void FillKnownValues(TDIRIDIServerConfiguration& C) {
  TDIRIDIServerConfig S;
  S.DenyLogins = true;
  S.MaxConnections = 7;
  S.ConnectTimeout = 120;
  S.DeadSessionInterval = 15;
  S.DeadSessionExpires = 600;
  S.MaxDeadSessions = 3;
  S.TempDirectory = "\\tmp\\srv";
  S.AuthorizedAddresses = {"127.0.0.*"};
  S.BlockedAddresses = {"127.0.0.9"};
  C.ModifyServer(S);
  while (!Users(C).empty()) C.DeleteUser(Users(C).front());
  // A failed ASSERT in a helper returns from the helper only. The calling test goes on with a
  // half-filled configuration and then fails on its byte comparison as well.
  ASSERT_TRUE(C.AddUser("Clerk", "secret", "Front desk", false, 4));
  bool DirectoryError = false;
  ASSERT_TRUE(C.AddDatabase("Store", "Shop data", "", DirectoryError));
  ASSERT_TRUE(C.AddDatabaseUser("Store", "Cl*", 0x0F));
  ASSERT_TRUE(C.AddProcedure("RegApp", "Register"));
  ASSERT_TRUE(C.AddProcedureUser("RegApp", "*", 1));
  TDIRIDIServerEventInfo E;
  E.EventDescription = "Nightly";
  E.EventRunType = 3;
  E.EventStartDate = 45000;
  E.EventEndDate = 46000;
  E.EventStartTime = 0.25;
  E.EventEndTime = 0.75;
  E.EventInterval = 2;
  E.EventDays = {true, false, true, false, false, false, true};
  E.EventDayOfMonth = 32;
  E.EventDayOfWeek = 2;
  E.EventMonths[0] = true;
  E.EventMonths[11] = true;
  ASSERT_TRUE(C.AddEvent("Backup", E));
}

// Spells out the values of FillKnownValues in file order, so the two must be changed together.
// Each list starts with its four-byte count, and the user pattern lists inside the database and
// the procedure have counts of their own.
std::vector<Byte> KnownBody() {
  TBody B;
  B.Int4(1).Str("127.0.0.*").Int4(1).Str("127.0.0.9");
  B.Byte1(1).Word2(7).Word2(120).Word2(15).Word2(600).Word2(3).Str("\\tmp\\srv");
  // The empty text between the user's name and password is a slot that AddUser takes no value for.
  // The 4.03 test shows that a text read from it survives a rewrite.
  B.Int4(1).Str("Clerk").Str("").Str("secret").Str("Front desk").Byte1(0).Word2(4);
  B.Int4(1).Str("Store").Str("Shop data").Str("").Int4(1).Str("Cl*").Int4(0x0F);
  B.Int4(1).Str("RegApp").Str("Register").Int4(1).Str("*").Int4(1);
  B.Int4(1).Str("Backup").Str("Nightly").Byte1(3);
  B.Double8(45000).Double8(46000).Double8(0.25).Double8(0.75);
  // The interval's slot: the Word, then the Sunday and Monday flags.
  B.Word2(2).Byte1(1).Byte1(0);
  // All seven flags follow, so the first two stand in the body twice: the interval's slot is 02 00
  // 01 00, and then come 01 00 01 00 00 00 01.
  for (Byte D : {1, 0, 1, 0, 0, 0, 1}) B.Byte1(D);
  B.Byte1(32).Byte1(2);
  for (int Month = 0; Month < 12; ++Month) B.Byte1(Month == 0 || Month == 11 ? 1 : 0);
  // The last run, which is 0 because AddEvent starts a new event without one.
  B.Double8(0);
  return B.Bytes;
}

TEST_F(ServerConfigurationTest, AFileWrittenFromKnownValuesHasTheGoldenBytesAndReadsBackEqual) {
  Config.SetDefault();
  FillKnownValues(Config);
  const std::vector<Byte> File = FileBytes(FileName());
  // SaveToBytes is run again here and must give what the save wrote, so enciphering once must
  // leave nothing behind that alters the next result.
  EXPECT_EQ(File, Config.SaveToBytes());
  // Version 4.45, then the body compressed at level 9 and enciphered.
  EXPECT_EQ(std::vector<Byte>(File.begin(), File.begin() + 8), VersionBytes(44500));
  // The plain body is compared before the sealed file. If only the second check fails, the layout
  // is right and the difference lies in compression or cipher.
  EXPECT_EQ(OpenedBody(File), KnownBody());
  EXPECT_EQ(File, SealedFile(44500, KnownBody()));

  TDIRIDIServerConfiguration Read(Clock);
  Read.SetFileName(FileName());
  Read.ReadFromFile();
  // Reading and saving again gives the same bytes, so no field of the layout is lost or altered on
  // the way through memory.
  EXPECT_EQ(Read.SaveToBytes(), File);
  EXPECT_TRUE(Read.DenyLogins());
  EXPECT_EQ(Read.Timeout(), 120);
  Integer Rights = 0;
  EXPECT_TRUE(Read.GetDatabaseUser("store", "cl*", Rights));
  EXPECT_EQ(Rights, 0x0F);
  TDIRIDIServerEventInfo Event;
  // Starts as True, so the False expected below must have been set by GetEvent.
  bool InProgress = true;
  ASSERT_TRUE(Read.GetEvent("BACKUP", Event, InProgress));
  EXPECT_FALSE(InProgress);
  EXPECT_EQ(Event.EventInterval, 2);
  EXPECT_EQ(Event.EventDayOfMonth, 32);
  EXPECT_TRUE(Event.EventDays[6]);
}

TEST_F(ServerConfigurationTest, AFileOfVersion403HasNoProceduresAndIsRewrittenAs445) {
  TBody B;
  // One authorised address, then a count of 0 for the blocked ones.
  B.Int4(1).Str("*").Int4(0);
  B.Byte1(0).Word2(50).Word2(300).Word2(30).Word2(43200).Word2(64).Str("\\tmp");
  // Users without a connection limit, databases without a description.
  B.Int4(1).Str("Admin").Str("Boss").Str("pw").Str("").Byte1(1);
  B.Int4(1).Str("Store").Str("\\data").Int4(1).Str("*").Int4(1);
  // The count of events. It follows the databases directly, as this version has no procedure list
  // between them.
  B.Int4(0);
  WriteFile(FileName(), SealedFile(40300, B.Bytes));
  Config.ReadFromFile();
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Config.MaxConnections(), 50);
  AnsiString Password, Description;
  bool Admin = false;
  Word Max = 0;
  ASSERT_TRUE(Config.GetUser("Admin", Password, Description, Admin, Max));
  EXPECT_EQ(Password, "pw");
  EXPECT_TRUE(Admin);
  // The file has no limit for its users, so the reader fills in 100.
  EXPECT_EQ(Max, 100);
  AnsiString Path;
  ASSERT_TRUE(Config.GetDatabase("Store", Description, Path));
  EXPECT_EQ(Path, "\\data");
  EXPECT_EQ(Description, "");

  // The password is the same as before, yet the call counts as a change and saves, which is what
  // brings the file to the new version.
  ASSERT_TRUE(Config.ModifyUserPassword("Admin", "pw"));
  const std::vector<Byte> Rewritten = FileBytes(FileName());
  EXPECT_EQ(std::vector<Byte>(Rewritten.begin(), Rewritten.begin() + 8), VersionBytes(44500));
  TBody Expected;
  Expected.Int4(1).Str("*").Int4(0);
  Expected.Byte1(0).Word2(50).Word2(300).Word2(30).Word2(43200).Word2(64).Str("\\tmp");
  Expected.Int4(1).Str("Admin").Str("Boss").Str("pw").Str("").Byte1(1).Word2(100);
  // The description now has a slot before the path, empty because the old file had none.
  Expected.Int4(1).Str("Store").Str("").Str("\\data").Int4(1).Str("*").Int4(1);
  // Two counts of 0: the procedures, which are new in this layout, and the events.
  Expected.Int4(0).Int4(0);
  EXPECT_EQ(OpenedBody(Rewritten), Expected.Bytes);
}

TEST_F(ServerConfigurationTest, TheOldestLayoutIsUnveiledAndRewrittenAs445) {
  TBody B;
  B.Int4(2).Short("127.0.0.1").Short("127.0.0.2").Int4(1).Short("127.0.0.3");
  B.Byte1(1).Word2(9).Word2(400).Word2(20).Word2(0).Word2(5).Short("\\temp");
  B.Int4(1).Short("Boss").Short("Big Boss").Short("Secret!").Short("Owner").Byte1(1);
  // Rights take one byte in this layout and four in the later one; 0xFF must come back as 255 and
  // not as -1.
  B.Int4(1).Short("Shop").Short("\\shop").Int4(2).Short("*").Byte1(1).Short("Boss").Byte1(0xFF);
  std::vector<Byte> File = VersionBytes(30000);
  // The body follows the version as it is. In this layout only the texts are veiled, and nothing
  // is compressed or enciphered.
  File.insert(File.end(), B.Bytes.begin(), B.Bytes.end());
  WriteFile(FileName(), File);
  Config.ReadFromFile();
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(Config.CheckIPAddress("127.0.0.2"));
  EXPECT_FALSE(Config.CheckIPAddress("127.0.0.3"));
  EXPECT_TRUE(Config.DenyLogins());
  // A stored 0 is kept as a value and not replaced by the default of 43200.
  EXPECT_EQ(Config.DeadSessionExpires(), 0);
  EXPECT_TRUE(Config.LoginUser("Boss", "Secret!"));
  // No user of this name exists. The rights come from the pattern "*", which needs only the name
  // to match.
  EXPECT_EQ(Config.GetDatabaseRights("Nobody", "Shop"), 1);
  Integer Rights = 0;
  // Looks up the entry called "Boss" itself. GetDatabaseRights would not show its value, since "*"
  // sorts first and Boss is an administrator besides.
  ASSERT_TRUE(Config.GetDatabaseUser("Shop", "Boss", Rights));
  EXPECT_EQ(Rights, 0xFF);

  ASSERT_TRUE(Config.AddProcedure("P", ""));
  TDIRIDIServerConfiguration Again(Clock);
  Again.SetFileName(FileName());
  Again.ReadFromFile();
  EXPECT_TRUE(Again.LoginUser("Boss", "Secret!"));
  EXPECT_EQ(Again.SaveToBytes(), FileBytes(FileName()));
  // The first byte tells the versions apart: 44500 starts with D4, 30000 with 30.
  EXPECT_EQ(FileBytes(FileName())[0], VersionBytes(44500)[0]);
  // The backup keeps the old file as it was.
  EXPECT_EQ(FileBytes(BackupName()), File);
}

TEST_F(ServerConfigurationTest, AnUnreadableFileGivesTheDefaultsOneLogEntryAndIsMovedAside) {
  const std::vector<std::pair<const char*, std::vector<Byte>>> Cases = {
      {"body does not inflate", [] {
         std::vector<Byte> F = VersionBytes(44500);
         // A valid version followed by 40 bytes that were never compressed or enciphered.
         F.insert(F.end(), 40, 0xA5);
         return F;
       }()},
      {"too short for a version", {1, 2, 3}},
      {"a count past the body", SealedFile(44500, TBody().Int4(0x7FFFFFFF).Bytes)},
      {"a negative string length", SealedFile(44500, TBody().Int4(1).Int4(-5).Bytes)},
      {"oldest layout cut short", [] {
         std::vector<Byte> F = VersionBytes(100);
         TBody B;
         // One authorised address and then the end, where the count of blocked addresses should
         // follow.
         B.Int4(1).Short("*");
         F.insert(F.end(), B.Bytes.begin(), B.Bytes.end());
         return F;
       }()},
  };
  // The last good backup stays as it is.
  WriteFile(BackupName(), {9, 9, 9});
  for (const auto& [Name, Bytes] : Cases) {
    SCOPED_TRACE(Name);
    Log.clear();
    WriteFile(FileName(), Bytes);
    Config.ReadFromFile();
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "Configuration file corrupted or invalid, server starting using default settings");
    // Categories is not cleared between the cases, so the newest entry is the one to check.
    EXPECT_EQ(Categories.back(), lcError);
    EXPECT_EQ(Users(Config), std::vector<AnsiString>{"Admin"});
    EXPECT_FALSE(Config.IsDirty());
    EXPECT_FALSE(std::filesystem::exists(FileName()));
    // The cases share one ".bad" name, so a file moved aside replaces the one moved there before
    // it.
    EXPECT_EQ(FileBytes(FileName() + ".bad"), Bytes);
  }
  // The damaged file has been moved away, so this save finds nothing to back up and the older
  // backup stays. Copying a damaged file over it would lose the last good state.
  ASSERT_TRUE(Config.AddUser("New", "", "", false, 1));
  EXPECT_EQ(FileBytes(BackupName()), (std::vector<Byte>{9, 9, 9}));
}

TEST_F(ServerConfigurationTest, AFailedSaveIsLoggedAndTriedAgainAtTheNextChange) {
  Config.SetFileName(Dir.File("no-such-dir/drsrvr.scf"));
  Config.SetDefault();
  // The change reports success although its save fails, as the directory does not exist.
  ASSERT_TRUE(Config.AddUser("Clerk", "", "", false, 1));
  ASSERT_EQ(Log.size(), 1u);
  // rfind from position 0 tests for a prefix. The rest of the text is the reason for the failure
  // and is left open.
  EXPECT_EQ(Log[0].rfind("Server could not save configuration file to disk - ", 0), 0u) << Log[0];
  EXPECT_TRUE(Config.IsDirty());
  Config.SetFileName(FileName());
  // Writes only because the failed save left IsDirty set.
  Config.WriteToFile();
  EXPECT_FALSE(Config.IsDirty());
  EXPECT_TRUE(std::filesystem::exists(FileName()));
}

// A save that fails at each step in turn leaves the old file or the new
// one, whole, in the configuration's place.
TEST_F(ServerConfigurationTest, ASaveFailingAtAnyWriteStepLeavesTheOldOrTheNewFileWhole) {
  Config.SetDefault();
  ASSERT_TRUE(Config.AddUser("Old", "", "", false, 1));
  const std::vector<Byte> Old = FileBytes(FileName());

  enum TStep { kOpen, kWrite, kPWrite, kSync, kRename, kClose };
  // Static, because the replacement calls below are lambdas without captures and can reach only
  // such variables.
  static std::atomic<int> CallsLeft{0};
  static std::atomic<bool> Failed{false};
  struct TFailing {
    static bool Now() {
      // fetch_sub gives the value from before the subtraction. With CallsLeft at 2 the calls see
      // 2, 1 and 0, so the third fails; later ones see -1 and below and succeed. One save thus
      // meets at most one failure.
      if (CallsLeft.fetch_sub(1) == 0) {
        Failed = true;
        errno = EIO;
        return true;
      }
      return false;
    }
  };
  for (TStep Step : {kOpen, kWrite, kPWrite, kSync, kRename, kClose}) {
    int Failures = 0;
    // Moves the failure one call further each round. If a save made three calls of a kind, After 0
    // to 2 would fail and After 3 would end the loop.
    for (int After = 0; After < 8; ++After) {
      SCOPED_TRACE(::testing::Message() << "step " << Step << " after " << After);
      TDIRIDIServerConfiguration Save(Clock);
      Save.SetFileName(FileName());
      Save.ReadFromFile();
      const std::vector<Byte> Before = FileBytes(FileName());
      CallsLeft = After;
      Failed = false;
      {
        // The replaced calls are confined to this block, so reading the file back and saving again
        // below are not disturbed.
        TScopedOSSyscalls Scope;
        TOSSyscalls& Calls = OSSyscalls();
        switch (Step) {
          case kOpen:
            Calls.Open = [](const char* P, int F, mode_t Mo) { return TFailing::Now() ? -1 : ::open(P, F, Mo); };
            break;
          case kWrite:
            Calls.Write = [](int Fd, const void* B, std::size_t C) -> ssize_t {
              return TFailing::Now() ? -1 : ::write(Fd, B, C);
            };
            break;
          case kPWrite:
            Calls.PWrite = [](int Fd, const void* B, std::size_t C, off_t O) -> ssize_t {
              return TFailing::Now() ? -1 : ::pwrite(Fd, B, C, O);
            };
            break;
          case kSync:
            Calls.FDataSync = [](int Fd) { return TFailing::Now() ? -1 : ::fdatasync(Fd); };
            break;
          case kRename:
            Calls.Rename = [](const char* A, const char* B) { return TFailing::Now() ? -1 : ::rename(A, B); };
            break;
          case kClose:
            Calls.Close = [](int Fd) {
              // Closes the descriptor before reporting a failure, so the test leaks none.
              const int R = ::close(Fd);
              return TFailing::Now() ? -1 : R;
            };
            break;
        }
        // The file carries over from round to round, so each name must be new: an existing user is
        // refused and nothing would be saved. After stays below 8, so Step * 10 + After is unique;
        // step 3 after 2 gives "New32".
        Save.AddUser("New" + std::to_string(Step * 10 + After), "", "", false, 1);
      }
      const std::vector<Byte> After_ = FileBytes(FileName());
      // Still dirty means the failure stopped the save, so the old file must stand unchanged and a
      // second try must succeed. Otherwise the new file must already be in place, even if a call
      // failed.
      if (Save.IsDirty()) {
        EXPECT_EQ(After_, Before);
        Save.WriteToFile();
        EXPECT_FALSE(Save.IsDirty());
      }
      EXPECT_EQ(FileBytes(FileName()), Save.SaveToBytes());
      TDIRIDIServerConfiguration Check(Clock);
      Check.SetFileName(FileName());
      Check.ReadFromFile();
      EXPECT_EQ(Check.SaveToBytes(), Save.SaveToBytes());
      // No call was left to fail, so every position of this kind has been tried. The break comes
      // after the checks, so the undisturbed save is checked too.
      if (!Failed) break;
      ++Failures;
    }
    // Every kind of call but the positioned write is made by a save.
    if (Step != kPWrite) EXPECT_GT(Failures, 0) << "step " << Step;
  }
  EXPECT_NE(FileBytes(FileName()), Old);
  EXPECT_FALSE(std::filesystem::exists(FileName() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(BackupName() + ".tmp"));
}

TEST_F(ServerConfigurationTest, TheFirstMatchingPatternInSortedOrderDecidesTheRights) {
  Config.SetDefault();
  ASSERT_TRUE(Config.AddUser("Zed", "", "", false, 1));
  ASSERT_TRUE(Config.AddUser("Amy", "", "", false, 1));
  bool DirectoryError = false;
  ASSERT_TRUE(Config.AddDatabase("Store", "", "", DirectoryError));
  ASSERT_TRUE(Config.AddDatabaseUser("Store", "*", 1));
  ASSERT_TRUE(Config.AddDatabaseUser("Store", "Zed", 0x7FF));
  ASSERT_TRUE(Config.AddDatabaseUser("Store", "Amy", 0x7FF));
  // "*" sorts before both names: it decides for everybody.
  EXPECT_EQ(Config.GetDatabaseRights("Zed", "Store"), 1);
  EXPECT_EQ(Config.GetDatabaseRights("amy", "Store"), 1);
  ASSERT_TRUE(Config.DeleteDatabaseUser("Store", "*"));
  // With "*" gone, the user's own entry is the first match.
  EXPECT_EQ(Config.GetDatabaseRights("Zed", "Store"), 0x7FF);
  // No pattern matches Bob, which gives 0 and not an error.
  EXPECT_EQ(Config.GetDatabaseRights("Bob", "Store"), 0);
  // No pattern names Admin either; an administrator has full rights without one.
  EXPECT_EQ(Config.GetDatabaseRights("Admin", "Store"), 0x7FF);
  EXPECT_EQ(Config.GetDatabaseRights("Zed", "Nowhere"), 0);
  // Duplicate patterns of another case are the same entry.
  EXPECT_FALSE(Config.AddDatabaseUser("Store", "ZED", 1));
}

TEST_F(ServerConfigurationTest, DatabasesNeedAReadRightAndAnExistingDirectory) {
  Config.SetDefault();
  ASSERT_TRUE(Config.AddUser("Clerk", "", "", false, 1));
  // Starts as True to show that a successful call resets it.
  bool DirectoryError = true;
  // An empty path touches nothing.
  ASSERT_TRUE(Config.AddDatabase("Empty", "", "", DirectoryError));
  EXPECT_FALSE(DirectoryError);
  AnsiString Description, Path;
  ASSERT_TRUE(Config.GetDatabase("Empty", Description, Path));
  EXPECT_EQ(Path, "");
  // A missing directory is made with its parents; "/" is kept as "\".
  const std::string Deep = Dir.File("a/b/c");
  ASSERT_TRUE(Config.AddDatabase("Deep", "", Deep, DirectoryError));
  EXPECT_TRUE(std::filesystem::is_directory(Deep));
  ASSERT_TRUE(Config.GetDatabase("Deep", Description, Path));
  EXPECT_EQ(Path, NormalizePathDelimiters(Deep));
  // A directory that cannot be made.
  testing::WriteWholeFile(Dir.File("file"), "x");
  // The parent is a plain file, so the directory cannot be made whatever rights the test runs
  // with.
  EXPECT_FALSE(Config.AddDatabase("Bad", "", Dir.File("file/sub"), DirectoryError));
  EXPECT_TRUE(DirectoryError);
  EXPECT_FALSE(Config.AddDatabase("deep", "", "", DirectoryError));
  // A name already taken also returns False. DirectoryError is what lets the caller tell the two
  // refusals apart.
  EXPECT_FALSE(DirectoryError);
  EXPECT_FALSE(Config.ModifyDatabase("Deep", "", Dir.File("file/sub"), DirectoryError));
  EXPECT_TRUE(DirectoryError);

  AnsiString DataPath;
  EXPECT_FALSE(Config.CheckForDatabase("Clerk", "Deep", DataPath));
  EXPECT_TRUE(Config.CheckForDatabase("Admin", "Deep", DataPath));
  // The refused ModifyDatabase above must have left the stored path alone.
  EXPECT_EQ(DataPath, NormalizePathDelimiters(Deep));
  // Reading needs bit 1. Rights of 2 match the user but lack that bit, so access is still refused;
  // 3 contains it.
  ASSERT_TRUE(Config.AddDatabaseUser("Deep", "Cl*", 2));
  EXPECT_FALSE(Config.CheckForDatabase("Clerk", "Deep", DataPath));
  ASSERT_TRUE(Config.ModifyDatabaseUser("Deep", "Cl*", 3));
  EXPECT_TRUE(Config.CheckForDatabase("Clerk", "Deep", DataPath));
  std::vector<AnsiString> List;
  Config.GetDatabaseList("Clerk", true, List);
  EXPECT_EQ(List, std::vector<AnsiString>{"Deep"});
  List.clear();
  // Without the check the user's rights do not matter, and "Empty" is listed too.
  Config.GetDatabaseList("Clerk", false, List);
  EXPECT_EQ(List, (std::vector<AnsiString>{"Deep", "Empty"}));
}

TEST_F(ServerConfigurationTest, ProceduresNeedTheExecuteRight) {
  Config.SetDefault();
  ASSERT_TRUE(Config.AddProcedure("RegApp", "d"));
  EXPECT_FALSE(Config.CheckForProcedure("Clerk", "RegApp"));
  EXPECT_TRUE(Config.CheckForProcedure("Admin", "RegApp"));
  ASSERT_TRUE(Config.AddProcedureUser("RegApp", "Clerk", 1));
  // Clerk was never added as a user: the right depends on the pattern and the name alone, compared
  // without regard to case.
  EXPECT_TRUE(Config.CheckForProcedure("clerk", "regapp"));
  EXPECT_FALSE(Config.CheckForProcedure("Clerk", "SetupDB"));
  std::vector<AnsiString> List;
  Config.GetProcedureList("Other", true, List);
  EXPECT_TRUE(List.empty());
}

TEST_F(ServerConfigurationTest, LoginsAreExactAndConnectionsCountedPerUser) {
  Config.SetDefault();
  ASSERT_TRUE(Config.AddUser("Clerk", "Pass", "", false, 1));
  EXPECT_TRUE(Config.LoginUser("clerk", "Pass"));
  EXPECT_FALSE(Config.LoginUser("Clerk", "pass"));
  EXPECT_FALSE(Config.LoginUser("Clerk", "Pass "));
  EXPECT_FALSE(Config.LoginUser("Clerk", ""));
  // An unknown user must not pass as one with an empty password.
  EXPECT_FALSE(Config.LoginUser("Nobody", ""));
  EXPECT_TRUE(Config.CheckUserMaxConnections("Clerk"));
  // The limit is 1 and the first call used it up. A refused call counts nothing, so a single
  // disconnect is enough to free the place.
  EXPECT_FALSE(Config.CheckUserMaxConnections("Clerk"));
  Config.DisconnectUser("Clerk");
  // The count is already 0 and must stay there. At -1 the user would later get one connection more
  // than the limit.
  Config.DisconnectUser("Clerk");
  EXPECT_TRUE(Config.CheckUserMaxConnections("Clerk"));
  EXPECT_FALSE(Config.CheckUserMaxConnections("Nobody"));
}

TEST_F(ServerConfigurationTest, AddressesMustMatchAnAuthorisedAndNoBlockedPattern) {
  Config.SetDefault();
  TDIRIDIServerConfig S;
  // ModifyServer replaces all settings, so the current ones are fetched first and only the
  // addresses are changed.
  Config.GetServer(S);
  S.AuthorizedAddresses = {"127.0.*", "10.1.1.1"};
  S.BlockedAddresses = {"127.0.0.9*"};
  Config.ModifyServer(S);
  EXPECT_TRUE(Config.CheckIPAddress("127.0.0.1"));
  EXPECT_FALSE(Config.CheckIPAddress("127.0.0.9"));
  EXPECT_FALSE(Config.CheckIPAddress("127.0.0.95"));
  EXPECT_TRUE(Config.CheckIPAddress("10.1.1.1"));
  // A pattern without "*" must match the whole address, not just its beginning.
  EXPECT_FALSE(Config.CheckIPAddress("10.1.1.10"));
}

TEST_F(ServerConfigurationTest, APasswordOfTheSameTextInAnotherCaseKeepsTheCipher) {
  Config.SetDefault();
  const std::vector<Byte> Default = Config.SaveToBytes();
  Config.SetPassword("QUARNITOBEL");
  // Equal bytes for unchanged contents show that the key has stayed the same.
  EXPECT_EQ(Config.SaveToBytes(), Default);
  Config.SetPassword("other");
  EXPECT_NE(Config.SaveToBytes(), Default);
  // A file under another password does not read.
  WriteFile(FileName(), Default);
  // Deciphered with the wrong key the body makes no sense, so the file is treated like a damaged
  // one: one log entry, and the defaults.
  Config.ReadFromFile();
  EXPECT_EQ(Log.size(), 1u);
}

TEST_F(ServerConfigurationTest, EventsKeepTheirLastRunAndRunState) {
  Config.SetDefault();
  TDIRIDIServerEventInfo E;
  E.EventInterval = 5;
  E.EventLastRun = 123;  // ignored by an addition
  ASSERT_TRUE(Config.AddEvent("Tick", E));
  TDIRIDIServerEventInfo Read;
  bool InProgress = true;
  ASSERT_TRUE(Config.GetEvent("Tick", Read, InProgress));
  EXPECT_EQ(Read.EventLastRun, 0);
  EXPECT_FALSE(InProgress);
  // Starting the run records its start time, which ModifyEventLastRun takes over below, so this
  // call has to come first.
  ASSERT_TRUE(Config.ModifyEventInProgress("Tick", true));
  ASSERT_TRUE(Config.GetEvent("Tick", Read, InProgress));
  EXPECT_TRUE(InProgress);
  const std::vector<Byte> Before = FileBytes(FileName());
  ASSERT_TRUE(Config.ModifyEventLastRun("Tick"));
  // The last run is part of the file, so setting it changes the bytes. The running flag has no
  // slot there.
  EXPECT_NE(FileBytes(FileName()), Before);
  ASSERT_TRUE(Config.GetEvent("Tick", Read, InProgress));
  EXPECT_EQ(Read.EventLastRun, Clock.Now());
  E.EventInterval = 9;
  ASSERT_TRUE(Config.ModifyEvent("Tick", E));
  ASSERT_TRUE(Config.GetEvent("Tick", Read, InProgress));
  // E still holds 123 as its last run. The modification ignores that and keeps the stored time
  // while taking the new interval.
  EXPECT_EQ(Read.EventLastRun, Clock.Now());
  EXPECT_EQ(Read.EventInterval, 9);
  EXPECT_FALSE(Config.ModifyEventInProgress("None", true));
  EXPECT_FALSE(Config.ModifyEventLastRun("None"));
}

}  // namespace
}  // namespace diridi
