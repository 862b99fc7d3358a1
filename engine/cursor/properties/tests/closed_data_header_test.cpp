// Reading a closed table's data header: current headers, the older 127-byte
// headers of versions 0 to 5 (plain and encrypted), and the errors of a
// missing, foreign or locked-away table.
#include "engine/cursor/properties/closed_data_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/properties/older_data_header.h"
#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::TFileScratchDir;

// The session's passwords as the test sets them.
class TTestPasswords : public TDIRIDIHeaderPasswords {
 public:
  // On a miss Password is left untouched.
  bool FindPasswordByDigest(const TMD5Digest& Digest, AnsiString& Password) override {
    if (!FKnown || Digest != FDigest) return false;
    Password = FText;
    return true;
  }
  bool HoldsPassword(const AnsiString& Password) override { return FKnown && Password == FText; }
  // Answers are taken from the back of FHookGives, so a test lists them in reverse. Every call is
  // counted, including one that finds the list empty and returns false.
  bool AskForPassword() override {
    ++FAsked;
    if (FHookGives.empty()) return false;
    FText = FHookGives.back();
    FHookGives.pop_back();
    FKnown = true;
    return true;
  }

  // While this is false both lookups fail, whatever FText and FDigest hold.
  bool FKnown = false;
  AnsiString FText;
  TMD5Digest FDigest{};
  std::vector<AnsiString> FHookGives;
  int FAsked = 0;
};

// An older header laid out byte by byte, as the older engines wrote it.
std::string OlderHeader(Byte Version, bool Encrypted, const AnsiString& Description,
                        const AnsiString& Password) {
  std::vector<Byte> B(OlderDataHeaderSize, 0);
  // The numbers differ from field to field, so a value read from the wrong offset shows up in the
  // comparisons.
  PutInt32LE(&B[0], 77);
  PutInt32LE(&B[4], 1024);
  B[8] = Version;
  PutInt32LE(&B[9], 3);
  PutInt32LE(&B[13], 12);
  PutInt32LE(&B[17], 41);
  PutUInt16LE(&B[21], 96);
  PutUInt16LE(&B[23], 4);
  PutUInt16LE(&B[25], 1);
  PutDoubleLE(&B[27], 45000.25);
  // The text must fit its area: more than 50 characters here, or more than 15 in the password,
  // would run into the fields behind it.
  B[35] = static_cast<Byte>(Description.size());
  std::copy(Description.begin(), Description.end(), B.begin() + 36);
  B[86] = Encrypted ? 1 : 0;
  B[87] = static_cast<Byte>(Password.size());
  std::copy(Password.begin(), Password.end(), B.begin() + 88);
  PutUInt16LE(&B[103], 0x0407);
  PutUInt16LE(&B[105], 1);
  PutUInt16LE(&B[107], 5);
  PutUInt16LE(&B[109], 9);
  PutInt32LE(&B[112], 600);
  // Done last, because the veil covers the length bytes along with the characters.
  if (Encrypted) {
    ScrambleBuffer(&B[OlderDescriptionOffset], OlderDescriptionArea, OlderScrambleFirst, OlderScrambleSecond);
    ScrambleBuffer(&B[OlderPasswordOffset], OlderPasswordArea, OlderScrambleFirst, OlderScrambleSecond);
  }
  return std::string(B.begin(), B.end()) + std::string(200, '\x11');  // field definitions follow
}

// Each test writes the bytes of old.dat and then reads them back through Read, or through Raised
// when an error is expected. Passwords and Password live as long as the test, so counts and texts
// carry over from one read to the next.
class ClosedDataHeaderTest : public ::testing::Test {
 protected:
  void Write(const std::string& Bytes) { testing::WriteWholeFile(Dir.OSFile("old.dat"), Bytes); }
  TDIRIDIDataHeader Read() {
    TDIRIDIDataHeader H;
    ReadClosedDataHeader(Dir.EngineFile("old.dat"), false, Names, Passwords, H, Password);
    return H;
  }
  // Gives the error code of a failed read, or 0 when nothing was raised, so a read that wrongly
  // succeeds fails the caller's comparison. It also checks that the error names the table and
  // database passed in Names.
  Word Raised() {
    try {
      Read();
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.ErrorTableName(), "old");
      EXPECT_EQ(E.ErrorDatabaseName(), "db");
      return E.ErrorCode();
    }
    return 0;
  }

  // Declared first, so the engine manager is set up before the other members and torn down after
  // them.
  TDIRIDIScopedEngineManager Manager{true};
  TFileScratchDir Dir;
  TTestPasswords Passwords;
  TDIRIDITableErrorNames Names{"old", "db"};
  // Starts with a text no test expects, so a read that fails to set the password is noticed.
  AnsiString Password = "stale";
};

TEST_F(ClosedDataHeaderTest, OlderVersionsConvertFieldByField) {
  for (Byte Version = 0; Version <= 5; ++Version) {
    Write(OlderHeader(Version, false, "Old stock", ""));
    const TDIRIDIDataHeader H = Read();
    EXPECT_EQ(H.VersionNum, Version);
    EXPECT_EQ(H.UpdateStamp, 77);
    EXPECT_EQ(H.BlobBlockSize, 1024);
    EXPECT_EQ(H.NextFreeRecord, 3);
    EXPECT_EQ(H.NextEndingRecord, 12);
    EXPECT_EQ(H.LastRecordID, 41);
    // The older layout keeps a single counter, at offset 17, which fills both this field and
    // LastRecordID.
    EXPECT_EQ(H.LastAutoIncID, 41);
    EXPECT_EQ(H.RecordLength, 96);
    EXPECT_EQ(H.FieldCount, 4);
    EXPECT_EQ(H.BlobFieldCount, 1);
    EXPECT_EQ(H.LastUpdated, 45000.25);
    EXPECT_EQ(H.Description, "Old stock");
    EXPECT_FALSE(H.Encrypted);
    // Sort identifier 1 shifted up 16 bits gives 0x10000, and language 0x0407 below it makes
    // 0x10407.
    EXPECT_EQ(H.LocaleID, 0x10407);
    EXPECT_EQ(H.UserMajorVersion, 5);
    EXPECT_EQ(H.UserMinorVersion, 9);
    EXPECT_EQ(H.LastBlobSignature, 600);
    EXPECT_EQ(H.RecordCount, 0);
    EXPECT_EQ(H.IndexPageSize, 4096);
    EXPECT_EQ(H.FileSignature, Manager->SignatureDigest());
    EXPECT_EQ(H.Digest, TMD5Digest{});
    EXPECT_EQ(Password, "");
  }
}

TEST_F(ClosedDataHeaderTest, OlderEncryptedHeaderNeedsItsPasswordInTheSession) {
  Write(OlderHeader(3, true, "Payroll", "s3cret"));
  // The hook has no answers yet, so it is asked once, gives up, and the read fails.
  EXPECT_EQ(Raised(), DIRIDI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Passwords.FAsked, 1);

  // Taken from the back, "wrong" is tried first and "s3cret" second.
  Passwords.FHookGives = {"s3cret", "wrong"};
  const TDIRIDIDataHeader H = Read();
  // One call from the failed read above plus two from this one.
  EXPECT_EQ(Passwords.FAsked, 3) << "the hook is asked until its password fits";
  EXPECT_TRUE(H.Encrypted);
  EXPECT_EQ(H.Description, "Payroll") << "unveiled";
  EXPECT_EQ(Password, "s3cret");
}

TEST_F(ClosedDataHeaderTest, OverlongLengthBytesReadOnlyTheirArea) {
  std::string Bytes = OlderHeader(2, false, "", "");
  // Byte 35 is the description's length byte. Only 50 characters fit behind it, so a claim of 200
  // has to be cut to 50.
  Bytes[35] = static_cast<char>(200);
  Write(Bytes);
  EXPECT_EQ(Read().Description.size(), 50u);
}

TEST_F(ClosedDataHeaderTest, CurrentHeaderAndItsPassword) {
  TDIRIDIDataHeader Stored;
  Stored.VersionNum = 6;
  Stored.FileSignature = Manager->SignatureDigest();
  Stored.Description = "Current";
  Stored.Encrypted = true;
  // The header carries a digest and not the password itself, so the session has to find the
  // password that belongs to it.
  Stored.Digest[0] = 0x42;
  Stored.IndexPageSize = 8192;
  std::vector<Byte> B(DataHeaderSize);
  PackDataHeader(Stored, B.data());
  Write(std::string(B.begin(), B.end()));
  // FKnown is still false and the hook has no answers, so there is no source for the password.
  EXPECT_EQ(Raised(), DIRIDI_NOTSUFFTABLERIGHTS);

  Passwords.FKnown = true;
  Passwords.FText = "pw";
  // With the digest matched the password comes from FindPasswordByDigest, which is why Password
  // ends as "pw".
  Passwords.FDigest = Stored.Digest;
  const TDIRIDIDataHeader H = Read();
  EXPECT_EQ(H.Description, "Current");
  EXPECT_EQ(H.IndexPageSize, 8192);
  EXPECT_EQ(Password, "pw");
}

TEST_F(ClosedDataHeaderTest, ForeignFilesAreNotTables) {
  TDIRIDIDataHeader Stored;
  // The version is a current one and FileSignature is left at its default, so the signature is
  // what gets refused.
  Stored.VersionNum = 6;
  std::vector<Byte> B(DataHeaderSize);
  PackDataHeader(Stored, B.data());
  Write(std::string(B.begin(), B.end()));
  EXPECT_EQ(Raised(), DIRIDI_BADSIGNATURE) << "another signature";

  // The signature now fits, which leaves version 7 as the only reason to refuse the file.
  Stored.FileSignature = Manager->SignatureDigest();
  Stored.VersionNum = 7;
  PackDataHeader(Stored, B.data());
  Write(std::string(B.begin(), B.end()));
  EXPECT_EQ(Raised(), DIRIDI_BADSIGNATURE) << "a later version";

  // The version byte sits at offset 8, so a file of 8 bytes ends just before it.
  Write(std::string(8, '\0'));
  EXPECT_EQ(Raised(), DIRIDI_BADSIGNATURE) << "too short for a version byte";
  // Version 1 calls for 127 bytes and only 100 are there.
  Write(OlderHeader(1, false, "", "").substr(0, 100));
  EXPECT_EQ(Raised(), DIRIDI_BADSIGNATURE) << "an older header cut short";
  // Back to a version that is accepted, so that only the missing bytes can cause the error.
  Stored.VersionNum = 6;
  PackDataHeader(Stored, B.data());
  Write(std::string(B.begin(), B.begin() + 300));
  EXPECT_EQ(Raised(), DIRIDI_BADSIGNATURE) << "a current header cut short";
}

// Nothing is written first, so old.dat does not exist in the scratch directory.
TEST_F(ClosedDataHeaderTest, MissingTable) {
  try {
    Read();
    // Reached only if the read raises nothing, which must count as a failure.
    FAIL();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_OSENOENT);
  }
}

}  // namespace
}  // namespace diridi
