// A journal read back: cut at any byte it is either no journal (no whole
// header) or rolled back as far as its whole records go, and bytes of
// another group never pass for this one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/journal/journal_format.h"
#include "engine/storage/journal/journal_recovery.h"

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::WriteWholeFile;

constexpr LargeInt kMaxFileLength = LargeInt{1} << 30;

struct TGroup {
  std::string DataBefore = std::string(300, 'a');
  std::string IndexBefore = std::string(200, 'b');
  // What the group made of them: data overwritten at 10..30 and 250..280
  // and grown to 400 bytes; index cut to 120 bytes.
  std::string DataAfter() const {
    std::string After = DataBefore;
    After.replace(10, 20, std::string(20, 'X'));
    After.replace(250, 30, std::string(30, 'Y'));
    return After + std::string(100, 'Z');
  }
  std::string IndexAfter() const { return IndexBefore.substr(0, 120); }

  std::vector<Byte> Journal(std::uint64_t Nonce) const {
    TJournalHeader Header;
    Header.Nonce = Nonce;
    Header.Lengths = {300, 200, -1};
    std::vector<Byte> Bytes;
    AppendJournalHeader(Header, Bytes);
    const auto Record = [&](int Kind, LargeInt At, const std::string& From, Integer Count) {
      AppendJournalRecord(Nonce, {Kind, At, reinterpret_cast<const Byte*>(From.data()) + At, Count}, Bytes);
    };
    Record(JournalDataFile, 10, DataBefore, 20);
    Record(JournalIndexFile, 120, IndexBefore, 80);
    Record(JournalDataFile, 250, DataBefore, 30);
    return Bytes;
  }
};

class JournalRecoveryTest : public ::testing::Test {
 protected:
  std::string Data() const { return Dir.File("t.dat"); }
  std::string Index() const { return Dir.File("t.idx"); }
  std::string JournalPath() const { return JournalFileName(Data()); }
  std::array<std::string, JournalFileCount> Files() const { return {Data(), Index(), Dir.File("t.blb")}; }
  void WriteJournal(const std::vector<Byte>& Bytes, std::size_t Count) {
    WriteWholeFile(JournalPath(), std::string(reinterpret_cast<const char*>(Bytes.data()), Count));
  }

  testing::TScratchDir Dir;
  TGroup Group;
};

TEST_F(JournalRecoveryTest, TheJournalLiesBesideTheDataFileUnderOneName) {
  EXPECT_EQ(JournalFileName("/d/stock.dat"), "/d/stock.jnl");
  EXPECT_EQ(JournalFileName("/d.x/stock"), "/d.x/stock.jnl");
}

TEST_F(JournalRecoveryTest, AJournalCutAnywhereIsIgnoredOrRolledBackAsFarAsItsWholeRecords) {
  const std::vector<Byte> Bytes = Group.Journal(0x1234);
  const std::size_t First = JournalHeaderSize + JournalRecordHeaderSize + 20;
  const std::size_t Second = First + JournalRecordHeaderSize + 80;
  for (std::size_t Cut = 0; Cut <= Bytes.size(); ++Cut) {
    SCOPED_TRACE(Cut);
    WriteWholeFile(Data(), Group.DataAfter());
    WriteWholeFile(Index(), Group.IndexAfter());
    WriteJournal(Bytes, Cut);
    TJournalRecovery Result = TJournalRecovery::Busy;
    ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Shared, kMaxFileLength, Result));
    // An empty journal (one kept between groups) may stay; any other goes.
    EXPECT_EQ(std::filesystem::exists(JournalPath()), Cut == 0);
    if (Cut == 0) {
      EXPECT_EQ(Result, TJournalRecovery::Nothing);
    } else if (Cut < static_cast<std::size_t>(JournalHeaderSize)) {
      EXPECT_EQ(Result, TJournalRecovery::Discarded);
    } else {
      EXPECT_EQ(Result, TJournalRecovery::RolledBack);
    }
    if (Cut < static_cast<std::size_t>(JournalHeaderSize)) {
      EXPECT_EQ(ReadWholeFile(Data()), Group.DataAfter());
      EXPECT_EQ(ReadWholeFile(Index()), Group.IndexAfter());
      continue;
    }
    // The lengths cut what the group appended; each whole record is back.
    std::string Data = Group.DataAfter().substr(0, 300);
    std::string Index = Group.IndexAfter();
    if (Cut >= First) Data.replace(10, 20, Group.DataBefore.substr(10, 20));
    if (Cut >= Second) Index = Group.IndexBefore;
    if (Cut == Bytes.size()) Data = Group.DataBefore;
    EXPECT_EQ(ReadWholeFile(this->Data()), Data);
    EXPECT_EQ(ReadWholeFile(this->Index()), Index);
  }
}

TEST_F(JournalRecoveryTest, RecordsOfAnotherGroupAreNotTakenForThisOnes) {
  // A header of this group followed by the records of an older one, as a
  // journal reused after a power loss might hold them.
  std::vector<Byte> Bytes = Group.Journal(7);
  const std::vector<Byte> Older = Group.Journal(8);
  std::copy(Older.begin() + JournalHeaderSize, Older.end(), Bytes.begin() + JournalHeaderSize);
  TJournalHeader Header;
  std::vector<TJournalRecord> Records;
  ASSERT_TRUE(ParseJournal(Bytes, Header, Records));
  EXPECT_TRUE(Records.empty());
  // A damaged byte inside a record ends the journal there.
  Bytes = Group.Journal(7);
  Bytes[JournalHeaderSize + JournalRecordHeaderSize + 5] ^= 1;
  ASSERT_TRUE(ParseJournal(Bytes, Header, Records));
  EXPECT_TRUE(Records.empty());
  // A damaged header: no journal at all.
  Bytes = Group.Journal(7);
  Bytes[20] ^= 1;
  EXPECT_FALSE(ParseJournal(Bytes, Header, Records));
}

TEST_F(JournalRecoveryTest, ATableHeldOpenElsewhereIsLeftAlone) {
  WriteWholeFile(Data(), Group.DataAfter());
  WriteWholeFile(Index(), Group.IndexAfter());
  const std::vector<Byte> Bytes = Group.Journal(9);
  WriteJournal(Bytes, Bytes.size());
  const TOSFileHandle Holder = FileOpenShared(Data(), false, TFileShareMode::Shared);
  ASSERT_NE(Holder, InvalidFileHandle);
  TJournalRecovery Result = TJournalRecovery::Nothing;
  ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Exclusive, kMaxFileLength, Result));
  EXPECT_EQ(Result, TJournalRecovery::Busy);
  EXPECT_TRUE(JournalPending(JournalPath()));
  EXPECT_EQ(ReadWholeFile(Data()), Group.DataAfter());
  FileCloseA(Holder);
  ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Exclusive, kMaxFileLength, Result));
  EXPECT_EQ(Result, TJournalRecovery::RolledBack);
  EXPECT_EQ(ReadWholeFile(Data()), Group.DataBefore);
  EXPECT_EQ(ReadWholeFile(Index()), Group.IndexBefore);
  EXPECT_FALSE(JournalPending(JournalPath()));
}

// Journals whose checksums are right but which the table's own writes
// could not have left (the engine never writes one): a roll-back of them
// would write where no table byte ever was, so none is made. The files
// stay as they are and the journal beside them.
TEST_F(JournalRecoveryTest, AJournalTheTablesWritesCouldNotHaveLeftIsRefusedAndKept) {
  struct TCase {
    const char* What;
    std::array<LargeInt, JournalFileCount> Lengths;
    int Kind;
    LargeInt Position;
  };
  const TCase Cases[] = {
      {"a record far past its file's length before the group", {300, 200, -1}, JournalDataFile, LargeInt{1} << 40},
      {"a record just past its file's length", {300, 200, -1}, JournalIndexFile, 190},
      {"a record of a file the table lacked", {300, 200, -1}, JournalBlobFile, 0},
      {"a length no table file has", {LargeInt{1} << 40, 200, -1}, JournalDataFile, (LargeInt{1} << 40) - 20},
      {"no data file before the group", {-1, 200, -1}, JournalIndexFile, 0},
      {"a record that leaves a hole past the file's end", {1000, 200, -1}, JournalDataFile, 600},
  };
  const std::string Chunk(20, 'r');
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteWholeFile(Data(), Group.DataAfter());
    WriteWholeFile(Index(), Group.IndexAfter());
    TJournalHeader Header;
    Header.Nonce = 77;
    Header.Lengths = Case.Lengths;
    std::vector<Byte> Bytes;
    AppendJournalHeader(Header, Bytes);
    AppendJournalRecord(77, {JournalDataFile, 10, reinterpret_cast<const Byte*>(Chunk.data()), 20}, Bytes);
    AppendJournalRecord(77, {Case.Kind, Case.Position, reinterpret_cast<const Byte*>(Chunk.data()), 20}, Bytes);
    WriteJournal(Bytes, Bytes.size());
    TJournalRecovery Result = TJournalRecovery::Nothing;
    ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Shared, kMaxFileLength, Result));
    EXPECT_EQ(Result, TJournalRecovery::Refused);
    EXPECT_EQ(ReadWholeFile(Data()), Group.DataAfter());
    EXPECT_EQ(ReadWholeFile(Index()), Group.IndexAfter());
    EXPECT_FALSE(std::filesystem::exists(Dir.File("t.blb")));
    EXPECT_EQ(ReadWholeFile(JournalPath()), std::string(Bytes.begin(), Bytes.end()));
  }
}

// A cut file grows back by the run of bytes its journal saved from the
// cut on, whatever order the pieces were saved in.
TEST_F(JournalRecoveryTest, AFileCutDuringTheGroupGrowsBackByTheBytesSaved) {
  const std::string Before(3000, 'o');
  WriteWholeFile(Data(), Before.substr(0, 1000));
  WriteWholeFile(Index(), Group.IndexBefore);
  TJournalHeader Header;
  Header.Nonce = 5;
  Header.Lengths = {3000, 200, -1};
  std::vector<Byte> Bytes;
  AppendJournalHeader(Header, Bytes);
  const auto Save = [&](LargeInt From, Integer Count) {
    AppendJournalRecord(5, {JournalDataFile, From, reinterpret_cast<const Byte*>(Before.data()) + From, Count}, Bytes);
  };
  Save(2000, 1000);
  Save(800, 1200);
  WriteJournal(Bytes, Bytes.size());
  TJournalRecovery Result = TJournalRecovery::Nothing;
  ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Shared, kMaxFileLength, Result));
  EXPECT_EQ(Result, TJournalRecovery::RolledBack);
  EXPECT_EQ(ReadWholeFile(Data()), Before);
}

// The largest read of the journal a roll-back makes.
std::size_t gLargestRead = 0;
ssize_t (*gRealPRead)(int, void*, std::size_t, off_t) = nullptr;
ssize_t MeasuredPRead(int Fd, void* Buffer, std::size_t Count, off_t Offset) {
  gLargestRead = std::max(gLargestRead, Count);
  return gRealPRead(Fd, Buffer, Count, Offset);
}

// A journal that saved a long tail is read back a record at a time, not
// whole: a roll-back's memory does not grow with the files.
TEST_F(JournalRecoveryTest, ALongJournalIsRolledBackARecordAtATime) {
  constexpr LargeInt kLength = LargeInt{12} << 20;
  std::string Before(static_cast<std::size_t>(kLength), '\0');
  for (std::size_t I = 0; I < Before.size(); ++I) Before[I] = static_cast<char>('a' + I % 23);
  WriteWholeFile(Data(), Before.substr(0, 1000));
  WriteWholeFile(Index(), Group.IndexBefore);
  TJournalHeader Header;
  Header.Nonce = 11;
  Header.Lengths = {kLength, 200, -1};
  std::vector<Byte> Bytes;
  AppendJournalHeader(Header, Bytes);
  for (LargeInt At = 1000; At < kLength; At += JournalMaxRecordBytes) {
    const auto Count = static_cast<Integer>(std::min<LargeInt>(JournalMaxRecordBytes, kLength - At));
    AppendJournalRecord(11, {JournalDataFile, At, reinterpret_cast<const Byte*>(Before.data()) + At, Count}, Bytes);
  }
  WriteJournal(Bytes, Bytes.size());

  TJournalRecovery Result = TJournalRecovery::Nothing;
  {
    TScopedOSSyscalls Hooks;
    gLargestRead = 0;
    gRealPRead = OSSyscalls().PRead;
    OSSyscalls().PRead = &MeasuredPRead;
    ASSERT_TRUE(RecoverJournal(JournalPath(), Files(), TFileShareMode::Shared, kMaxFileLength, Result));
  }
  EXPECT_EQ(Result, TJournalRecovery::RolledBack);
  EXPECT_TRUE(ReadWholeFile(Data()) == Before);
  EXPECT_LE(gLargestRead, static_cast<std::size_t>(JournalMaxRecordBytes));
}

}  // namespace
}  // namespace diridi
