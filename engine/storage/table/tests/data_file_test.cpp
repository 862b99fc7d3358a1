// The data file: the bytes of a fresh file at their offsets, the checks made
// when it is opened, records through the cache, encryption, field look-ups,
// header checks and repairs on the file, changes seen by a second session,
// and the byte-range locks. Each runs on a disk file and on a file of the
// in-memory database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi {
namespace {

using testing::MakeField;
using testing::Raised;
using testing::TFakeCursor;
using testing::TFakeTableOwner;
using testing::TFileScratchDir;

// These constants describe the table that CustomerFields builds and must change together with it.
// The record length is the end of the last field: Count starts at 91 and takes one leading byte
// plus four value bytes, giving 96, which is also a multiple of 8.
constexpr Integer kFields = 4;
constexpr Integer kRecordLength = 96;
// Offset of the first record on file: the fixed header, then one definition block for each field.
// Record N therefore starts at kDataHeaderSize + (N - 1) * kRecordLength.
constexpr Integer kDataHeaderSize = DataHeaderSize + kFields * FieldDefinitionSize;

// A constant clock makes the header's last-updated value predictable, so tests can compare it
// exactly. The .75 shows that the time of day is kept along with the date.
TDateTime FixedNow() { return 45000.75; }

// Name String(20) at 25, Amount BCD at 47, Notes Memo at 82, Count Integer
// at 91: records of 96 bytes.
std::vector<TDIRIDIFieldDefinition> CustomerFields() {
  // Each field takes one leading byte before its value, so the offsets follow from the sizes: Name
  // is 1 + 21 bytes from 25 to 47, Notes is 1 + 8 from 82 to 91. Tests write and read record bytes
  // at these fixed positions, so moving a field means changing Append as well.
  std::vector<TDIRIDIFieldDefinition> F{MakeField(1, "Name", DIRIDI_STRING, 0, 20, 25),
                                        MakeField(2, "Amount", DIRIDI_BCD, 0, 0, 47),
                                        MakeField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0, 82),
                                        MakeField(4, "Count", DIRIDI_INTEGER, 0, 0, 91)};
  // The attributes from here on are spread over different fields and given distinct values, so the
  // byte checks can tell each stored position apart.
  F[0].Description = "Customer name";
  F[0].Required = true;
  F[0].Default = "none";
  F[1].Decimals = 2;
  // Decimals alone is not enough: this derives the second decimals value from it, and the
  // fresh-file test expects 2 at both bytes 168 and 171 of the definition.
  CalcFieldDataDecimals(F[1]);
  F[1].Minimum = "0";
  F[2].Compression = 6;
  F[3].Hidden = true;
  // Kept in memory only: a data file stores none of these.
  F[3].ExpressionTokens = {1, 2, 3, 4};
  F[3].FieldOrigin = "Other.Count";
  return F;
}

// Fixture run once with GetParam() false for a disk file and once with true for an in-memory one.
// Tests build a table with Create, close it, and then reopen it, read its raw bytes or patch it
// under the same name.
class DataFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // Declared first, so it is built before the other members and destroyed after them.
  TDIRIDIScopedEngineManager Manager{true};
  TFileScratchDir Dir;
  TFakeTableOwner Owner;
  TFakeCursor Cursor;
  // The initializer installs the fixed clock and keeps the previous one, which the destructor puts
  // back so that later tests do not inherit the fixed time.
  TDIRIDIClockFunction SavedClock = SetClockFunction(FixedNow);

  ~DataFileTest() override { SetClockFunction(SavedClock); }

  bool InMemory() const { return GetParam(); }
  AnsiString Name() const {
    return InMemory() ? AnsiString("Temp\\customer.dat") : Dir.EngineFile("customer.dat");
  }

  // Returns a file that is named but not yet open. The file is given only a pointer to its owner,
  // so an owner passed in With must outlive it; with null the fixture's Owner serves as the
  // session.
  std::unique_ptr<TDIRIDIDataFile> NewFile(TDIRIDITableFileOwner* With = nullptr) {
    auto File = std::make_unique<TDIRIDIDataFile>(With != nullptr ? With : &Owner);
    File->SetInMemory(InMemory());
    File->SetFileName(Name());
    return File;
  }

  // A new table as table creation makes it, with Records records appended.
  std::unique_ptr<TDIRIDIDataFile> Create(Integer Records = 0, bool Encrypted = false) {
    auto File = NewFile();
    // Set before CreateFile, so the new table is held exclusively for as long as the returned
    // object stays open. Tests that need a second opener close it first.
    File->SetExclusive(true);
    File->CreateFile();
    // The digest is taken from Owner at this moment, so a test that wants an encrypted table must
    // call Owner.SetPassword before Create.
    File->UpdateHeader(0, 2, 3, Encrypted, Owner.FPasswordDigest, "Customers", 4096, 512, 0);
    File->SetFieldDefinitions(CustomerFields());
    // The header and definitions go to the file before any record is appended. The field
    // definitions have to be set by then, because the header carries the record length and field
    // count that come from them.
    File->WriteHeader(true);
    File->WriteFieldDefinitions();
    File->InitializeBuffers();
    // Record N gets the Nth letter, so record 1 holds twenty A's and record 3 twenty C's. Tests
    // use this to tell which record they were given.
    for (Integer N = 1; N <= Records; ++N) Append(*File, static_cast<char>('A' + N - 1));
    // Records wait in the cache until flushed. Flushing before the final header write puts them on
    // file ahead of the header that counts them.
    File->FlushBuffers();
    File->WriteHeader(false);
    return File;
  }

  // Appends a record whose Name is Letter repeated and whose Count is its
  // number.
  static void Append(TDIRIDIDataFile& File, char Letter) {
    // The function returns void because ASSERT_TRUE needs that to leave early. A failure here ends
    // only this append, not the calling test.
    TDIRIDIBuffer* B = nullptr;
    // The number comes from the file, not the caller: the head of the free chain if there is one,
    // otherwise the next number past the end.
    const Integer Number = File.GetNextFreeRecordNumber();
    ASSERT_TRUE(File.GetBuffer(nullptr, 0, Number, false, 0, B));
    auto* R = static_cast<TDIRIDIRecord*>(B);
    R->SetStatus(RecordStatusUsed);
    R->SetOriginalNumber(Number);
    R->SetID(File.NextRecordID());
    Byte* Bytes = R->Buffer();
    // Byte 25 is the leading byte of Name and the text starts at 26. Count follows the same
    // pattern, with its leading byte at 91 and its value at 92.
    Bytes[25] = 1;
    std::memset(Bytes + 26, Letter, 20);
    Bytes[91] = 1;
    PutInt32LE(Bytes + 92, Number);
    File.IncRecordCount();
    // Every buffer obtained from GetBuffer is handed back with PutBuffer; the changed record then
    // stays in the cache until FlushBuffers.
    File.PutBuffer(R);
  }

  // Opens the existing table under the same name. An open that is refused raises out of here, and
  // the unique_ptr then frees the file object.
  std::unique_ptr<TDIRIDIDataFile> Open(bool Exclusive = false, TDIRIDITableFileOwner* With = nullptr) {
    auto File = NewFile(With);
    File->SetExclusive(Exclusive);
    File->OpenFile();
    return File;
  }

  // Reads the whole file through the plain engine file class, past the table's cache and
  // decryption, so the result is exactly what is stored. Call it after the table has been closed
  // or flushed, or cached changes will be missing.
  std::vector<Byte> RawFile() {
    TDIRIDIEngineFile Reader;
    Reader.SetInMemory(InMemory());
    Reader.SetFileName(Name());
    Reader.OpenFile();
    std::vector<Byte> Bytes(static_cast<std::size_t>(Reader.GetSize()));
    // An empty vector may have a null data pointer, so a file of size zero is returned as no bytes
    // without a read.
    if (!Bytes.empty()) Reader.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
    return Bytes;
  }

  // Overwrites bytes in place, counted from the start of the file, without the table code
  // noticing. An offset at the end of the file makes it grow, which is how the half record is
  // made.
  void Patch(LargeInt Offset, const std::vector<Byte>& Bytes) {
    TDIRIDIEngineFile Writer;
    Writer.SetInMemory(InMemory());
    Writer.SetFileName(Name());
    Writer.OpenFile();
    Writer.Seek(Offset, 0);
    Writer.Write(Bytes.data(), static_cast<Integer>(Bytes.size()));
  }
  void PatchInt32(LargeInt Offset, Integer Value) {
    std::vector<Byte> Bytes(4);
    PutInt32LE(Bytes.data(), Value);
    Patch(Offset, Bytes);
  }
  void PatchWord(LargeInt Offset, Word Value) {
    std::vector<Byte> Bytes(2);
    PutUInt16LE(Bytes.data(), Value);
    Patch(Offset, Bytes);
  }
};

// Copies Count bytes starting at From. There is no range check, so From + Count must not exceed
// the size of the vector.
std::vector<Byte> Slice(const std::vector<Byte>& Bytes, std::size_t From, std::size_t Count) {
  return std::vector<Byte>(Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                           Bytes.begin() + static_cast<std::ptrdiff_t>(From + Count));
}

// Reads a length-prefixed string: the byte at At is the length and the characters follow. For the
// description at 71 the length is 9 and the text occupies 72 to 80.
AnsiString ShortText(const std::vector<Byte>& Bytes, std::size_t At) {
  return AnsiString(reinterpret_cast<const char*>(Bytes.data() + At + 1), Bytes[At]);
}

TEST_P(DataFileTest, AFreshFileHasTheHeaderBytesAtTheirOffsets) {
  Create()->CloseFile();
  const std::vector<Byte> B = RawFile();
  ASSERT_EQ(B.size(), static_cast<std::size_t>(kDataHeaderSize));  // no records yet

  TMD5Digest Signature{};
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Signature);
  // Create calls WriteHeader twice, yet with no record added in between the stamp has moved only
  // once.
  EXPECT_EQ(GetInt32LE(&B[0]), 1);  // UpdateStamp: one header write
  EXPECT_EQ(GetInt32LE(&B[4]), 0);
  EXPECT_EQ(B[8], 6);
  EXPECT_EQ(Slice(B, 9, 16), std::vector<Byte>(Signature.begin(), Signature.end()));
  // Zero means that the free chain is empty. NextEndingRecord is the number the next appended
  // record will get, so it stands one above the number of record slots in the file.
  EXPECT_EQ(GetInt32LE(&B[25]), 0);  // NextFreeRecord
  EXPECT_EQ(GetInt32LE(&B[29]), 1);  // NextEndingRecord
  EXPECT_EQ(GetInt32LE(&B[33]), 0);
  EXPECT_EQ(GetInt32LE(&B[37]), 0);
  EXPECT_EQ(GetInt32LE(&B[41]), 0);
  EXPECT_EQ(GetUInt16LE(&B[45]), kRecordLength);
  EXPECT_EQ(GetUInt16LE(&B[47]), kFields);
  EXPECT_EQ(GetUInt16LE(&B[49]), 1);  // one BLOB field
  EXPECT_EQ(GetInt32LE(&B[51]), 512);
  EXPECT_EQ(GetInt32LE(&B[59]), 4096);
  // The stored date is 693594 lower than the in-memory one, so 45000.75 is written as -648593.25.
  // LastUpdated adds the difference back when the table is read.
  EXPECT_DOUBLE_EQ(GetDoubleLE(&B[63]), FixedNow() - 693594);
  // The description has a length byte at 71 and room for 100 characters, so the next value, the
  // encryption flag, is at 172.
  EXPECT_EQ(ShortText(B, 71), "Customers");
  EXPECT_EQ(B[172], 0);
  EXPECT_EQ(Slice(B, 173, 16), std::vector<Byte>(16, 0));
  EXPECT_EQ(GetInt32LE(&B[189]), 0);
  EXPECT_EQ(GetUInt16LE(&B[193]), 2);
  EXPECT_EQ(GetUInt16LE(&B[195]), 3);
  EXPECT_EQ(Slice(B, 197, 315), std::vector<Byte>(315, 0));

  // The first definition, then the stored fields of the others.
  const std::size_t F1 = DataHeaderSize;
  EXPECT_EQ(GetUInt16LE(&B[F1]), 1);
  EXPECT_EQ(ShortText(B, F1 + 2), "Name");
  EXPECT_EQ(ShortText(B, F1 + 63), "Customer name");
  EXPECT_EQ(B[F1 + 164], DIRIDI_STRING);
  EXPECT_EQ(GetUInt16LE(&B[F1 + 166]), 20);
  // The data length is one more than the declared size of 20. With the leading byte the field
  // takes 22 bytes, which puts Amount at 25 + 22 = 47.
  EXPECT_EQ(GetUInt16LE(&B[F1 + 169]), 21);
  EXPECT_EQ(GetUInt16LE(&B[F1 + 172]), 25);
  EXPECT_EQ(B[F1 + 174], 1);
  EXPECT_EQ(ShortText(B, F1 + 378), "none");
  const std::size_t F2 = F1 + FieldDefinitionSize;
  EXPECT_EQ(B[F2 + 168], 2);
  EXPECT_EQ(B[F2 + 171], 2);
  EXPECT_EQ(ShortText(B, F2 + 176), "0");
  const std::size_t F3 = F2 + FieldDefinitionSize;
  EXPECT_EQ(B[F3 + 479], 6);  // compression
  const std::size_t F4 = F3 + FieldDefinitionSize;
  EXPECT_EQ(B[F4 + 485], 1);  // hidden
  // The in-memory part of a definition is never written.
  EXPECT_EQ(Slice(B, F4 + 480, 5), std::vector<Byte>(5, 0));
  EXPECT_EQ(Slice(B, F4 + 486, 282), std::vector<Byte>(282, 0));
}

TEST_P(DataFileTest, ReopeningGivesBackTheTableAndItsRecords) {
  Create(3)->CloseFile();
  EXPECT_EQ(RawFile().size(), static_cast<std::size_t>(kDataHeaderSize + 3 * kRecordLength));
  auto File = Open();
  EXPECT_EQ(File->FieldCount(), kFields);
  EXPECT_EQ(File->RecordLength(), kRecordLength);
  EXPECT_EQ(File->IOBlocksUsed(), 3);
  EXPECT_EQ(File->RecordCount(), 3);
  EXPECT_EQ(File->LastRecordID(), 3);
  EXPECT_EQ(File->Description(), "Customers");
  EXPECT_EQ(File->UserMajorVersion(), 2);
  EXPECT_EQ(File->IndexPageSize(), 4096);
  EXPECT_EQ(File->BlobBlockSize(), 512);
  EXPECT_DOUBLE_EQ(File->LastUpdated(), FixedNow());
  EXPECT_EQ(File->HeaderSize(), kDataHeaderSize);
  // As many records as fit in 32768 bytes: 32768 / 96 = 341 with the remainder dropped. Read-ahead
  // is a quarter of that, 85.
  EXPECT_EQ(File->GetMaxBufferCount(), 32768 / kRecordLength);
  EXPECT_EQ(File->ReadAheadBuffers(), 32768 / kRecordLength / 4);

  const std::vector<TDIRIDIFieldDefinition> Made = CustomerFields();
  for (Integer P = 1; P <= kFields; ++P) {
    const TDIRIDIFieldDefinition& D = *File->GetFieldDefinitionByPos(P);
    const TDIRIDIFieldDefinition& M = Made[static_cast<std::size_t>(P - 1)];
    EXPECT_EQ(D.FieldName, M.FieldName);
    EXPECT_EQ(D.DataType, M.DataType);
    EXPECT_EQ(D.DataSize, M.DataSize);
    EXPECT_EQ(D.Offset, M.Offset);
    EXPECT_EQ(D.Default, M.Default);
    EXPECT_EQ(D.Hidden, M.Hidden);
    EXPECT_EQ(D.FieldOrigin, "");  // not stored
  }

  // Asking for three records ahead in the forward direction lets the first GetBuffer bring in
  // records 2 and 3 as well, and the read count after the loop depends on it.
  Cursor.FReadAhead = 3;
  for (Integer N = 1; N <= 3; ++N) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(File->GetBuffer(&Cursor, 0, N, true, DIRIDI_DIRECTION_FORWARD, B));
    auto* R = static_cast<TDIRIDIRecord*>(B);
    EXPECT_EQ(R->Status(), RecordStatusUsed);
    EXPECT_EQ(R->OriginalNumber(), N);
    EXPECT_EQ(R->NextFreeNumber(), 0);  // only a free record has one
    EXPECT_EQ(R->ID(), N);
    EXPECT_EQ(R->Buffer()[26], 'A' + N - 1);
    EXPECT_EQ(GetInt32LE(R->Buffer() + 92), N);
    File->PutBuffer(R);
  }
  EXPECT_EQ(File->Reads(), 1);  // one read brought all three
}

// One kind of header damage: Bytes are written at Offset into a healthy two-record table, and
// opening it must then raise Code.
struct TOpenCase {
  const char* Name;
  LargeInt Offset;
  std::vector<Byte> Bytes;
  Word Code;
};

std::vector<Byte> LE32(Integer V) {
  std::vector<Byte> B(4);
  PutInt32LE(B.data(), V);
  return B;
}
std::vector<Byte> LE16(Word V) {
  std::vector<Byte> B(2);
  PutUInt16LE(B.data(), V);
  return B;
}

// Each header damage alone: the version and signature errors, then every
// size and count outside the limits of table creation. The file is closed
// again after a refused open.
TEST_P(DataFileTest, OpeningRefusesADamagedHeader) {
  // The values sit just outside a limit where there is one. With two records NextEndingRecord is
  // 3, so a free chain head may be 0 to 2 and 3 is refused. The table has four fields, so five
  // BLOB fields are too many. Offset 12 lies inside the 16 signature bytes that start at 9.
  const TOpenCase Cases[] = {
      {"older version", 8, {5}, DIRIDI_OLDVERSION},
      {"unknown version 7", 8, {7}, DIRIDI_BADSIGNATURE},
      {"unknown version 200", 8, {200}, DIRIDI_BADSIGNATURE},
      {"signature", 12, {0x5A}, DIRIDI_BADSIGNATURE},
      {"no fields", 47, LE16(0), DIRIDI_HEADERCORRUPT},
      {"1025 fields", 47, LE16(1025), DIRIDI_HEADERCORRUPT},
      {"record length 0", 45, LE16(0), DIRIDI_HEADERCORRUPT},
      {"record length not a multiple of 8", 45, LE16(97), DIRIDI_HEADERCORRUPT},
      {"record length 65535", 45, LE16(65535), DIRIDI_HEADERCORRUPT},
      {"more BLOB fields than fields", 49, LE16(5), DIRIDI_HEADERCORRUPT},
      {"index page size 0", 59, LE32(0), DIRIDI_HEADERCORRUPT},
      {"index page size 32768", 59, LE32(32768), DIRIDI_HEADERCORRUPT},
      {"blob block size 16", 51, LE32(16), DIRIDI_HEADERCORRUPT},
      {"negative blob block size", 51, LE32(-512), DIRIDI_HEADERCORRUPT},
      {"next ending record 0", 29, LE32(0), DIRIDI_HEADERCORRUPT},
      {"negative next ending record", 29, LE32(-7), DIRIDI_HEADERCORRUPT},
      {"negative free chain head", 25, LE32(-1), DIRIDI_HEADERCORRUPT},
      {"free chain head past the end", 25, LE32(3), DIRIDI_HEADERCORRUPT},
  };
  for (const TOpenCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The table is made anew for each case, so that one damage is never combined with the one
    // before it.
    Create(2)->CloseFile();
    Patch(C.Offset, C.Bytes);
    // The object is kept outside the lambda so that its state can be examined after OpenFile has
    // raised.
    auto File = NewFile();
    const testing::TRaised R = Raised([&] { File->OpenFile(); });
    EXPECT_EQ(R.Code, C.Code);
    EXPECT_EQ(R.TableName, "Customer");
    EXPECT_EQ(R.DatabaseName, "Store");
    EXPECT_FALSE(File->IsOpen());
  }
}

// A file made under another signature opens only where that signature or
// the engine's default one is in force.
TEST_P(DataFileTest, TheSignatureMustBeTheCurrentOrTheDefaultOne) {
  // The signature in force is written into the header at creation, so this table carries the
  // digest of OTHER.SIGN.
  Manager->SetSignature("OTHER.SIGN");
  Create()->CloseFile();
  // A code of 0 means that nothing was raised. The file returned by Open is a temporary, so it is
  // closed again before the signature changes.
  EXPECT_EQ(Raised([&] { Open(); }).Code, 0);
  Manager->SetSignature(AnsiString(DIRIDI_ENGINE_SIGNATURE));
  EXPECT_EQ(Raised([&] { Open(); }).Code, DIRIDI_BADSIGNATURE);
  Create()->CloseFile();  // the default digest
  // The file now carries the default digest while another signature is in force, and the open is
  // still accepted. The reverse case just above is refused.
  Manager->SetSignature("OTHER.SIGN");
  EXPECT_EQ(Raised([&] { Open(); }).Code, 0);
}

TEST_P(DataFileTest, AnEncryptedTableKeepsOnlyItsHeaderInTheClear) {
  // Must come before Create, which passes the password digest of Owner into the header.
  Owner.SetPassword("secret");
  Create(2, true)->CloseFile();
  const std::vector<Byte> B = RawFile();
  EXPECT_EQ(B[172], 1);
  EXPECT_EQ(ShortText(B, 71), "Customers");  // the header is never enciphered
  // Unlike the header, the field definitions are enciphered, so the first name cannot be read at
  // its usual place. The same holds for the twenty A's of record 1 below.
  EXPECT_NE(ShortText(B, DataHeaderSize + 2), "Name");
  const std::size_t Record1 = kDataHeaderSize;
  EXPECT_NE(Slice(B, Record1 + 26, 20), std::vector<Byte>(20, 'A'));

  auto File = Open();
  EXPECT_EQ(Owner.FPasswordChecks, 1);
  EXPECT_EQ(File->GetFieldDefinitionByPos(1)->FieldName, "Name");
  TDIRIDIBuffer* R = nullptr;
  // Reading through the cache gives the record deciphered; record 2 was filled with B's.
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 2, false, 0, R));
  EXPECT_EQ(R->Buffer()[26], 'B');
  File->PutBuffer(R);
  File->CloseFile();

  // A second owner with another password stands for a session that may not use the table. The open
  // is refused with a rights error and not reported as a damaged header.
  TFakeTableOwner Stranger;
  Stranger.SetPassword("guess");
  EXPECT_EQ(Raised([&] { Open(false, &Stranger); }).Code, DIRIDI_NOTSUFFTABLERIGHTS);
}

TEST_P(DataFileTest, FieldDefinitionsAreFoundByPositionNumberAndName) {
  auto File = Create();
  // Negative positions name the system fields held in the record header: -1 is the record ID and
  // -2 the record hash, whose 16 bytes start at offset 9 and end just before the first user field
  // at 25.
  EXPECT_EQ(File->GetFieldDefinitionByPos(-1)->FieldName, "RecordID");
  EXPECT_EQ(File->GetFieldDefinitionByPos(-2)->Offset, 9);
  EXPECT_EQ(File->GetFieldDefinitionByPos(4)->FieldName, "Count");
  // The valid positions here are -2, -1 and 1 to 4. Anything else raises, whereas an unknown field
  // number gives null and an unknown name gives number 0, so callers must check for those
  // themselves.
  for (Integer Bad : {0, 5, -3, 1024}) {
    const testing::TRaised R = Raised([&] { File->GetFieldDefinitionByPos(Bad); });
    EXPECT_EQ(R.Code, DIRIDI_OUTOFRANGE) << Bad;
    EXPECT_EQ(R.TableName, "Customer");
  }
  EXPECT_EQ(File->GetFieldDefinitionByNumber(3)->FieldName, "Notes");
  EXPECT_EQ(File->GetFieldDefinitionByNumber(3)->FieldPos, 3);
  EXPECT_EQ(File->GetFieldDefinitionByNumber(9), nullptr);
  EXPECT_EQ(File->GetFieldDefinitionByName("aMoUnT")->FieldPos, 2);
  // Names are matched without regard to case. The system fields' numbers are their positions seen
  // as 16-bit words: -1 is 0xFFFF and -2 is 0xFFFE.
  EXPECT_EQ(File->GetFieldNumber("recordid"), 0xFFFF);
  EXPECT_EQ(File->GetFieldNumber("RECORDHASH"), 0xFFFE);
  EXPECT_EQ(File->GetFieldNumber("count"), 4);
  EXPECT_EQ(File->GetFieldNumber("Nobody"), 0);

  // The edits are made to a copy, so the file's own definition changes only through
  // UpdateFieldDefinitionByPos. That call takes the new name but leaves the type alone, and marks
  // the definitions as needing a write.
  TDIRIDIFieldDefinition Renamed = *File->GetFieldDefinitionByPos(1);
  Renamed.FieldName = "FullName";
  Renamed.DataType = DIRIDI_INTEGER;  // not taken
  File->UpdateFieldDefinitionByPos(1, Renamed);
  EXPECT_TRUE(File->DefinitionsDirty());
  EXPECT_EQ(File->GetFieldDefinitionByPos(1)->FieldName, "FullName");
  EXPECT_EQ(File->GetFieldDefinitionByPos(1)->DataType, DIRIDI_STRING);
  EXPECT_EQ(Raised([&] { File->UpdateFieldDefinitionByPos(5, Renamed); }).Code, DIRIDI_OUTOFRANGE);
}

// The limits of SetFieldDefinitions: the largest record and the most BLOB
// fields are accepted, one more is refused, and a refused set changes
// nothing.
TEST_P(DataFileTest, FieldDefinitionLimits) {
  auto File = Create();
  // Builds Count fields of 512 bytes plus a last one of chosen length to steer the record size
  // byte by byte. Numbers and offsets are passed as 0 and the names repeat; SetFieldDefinitions
  // accepts this and works out the record length from the sizes.
  auto Bytes = [](Integer Count, Word LastLength) {
    std::vector<TDIRIDIFieldDefinition> F;
    for (Integer I = 0; I < Count; ++I) F.push_back(MakeField(0, "B", DIRIDI_BYTES, 0, 512, 0));
    F.push_back(MakeField(0, "Last", DIRIDI_BYTES, 0, LastLength, 0));
    return F;
  };
  File->SetFieldDefinitions(Bytes(127, 351));  // 127 x 513 + 352 = 65,503
  // The 25 bytes ahead of the first field bring 65,503 to 65,528, already a multiple of 8. One
  // byte more would round up to 65,536, which no longer fits the header's 16-bit record length.
  EXPECT_EQ(File->RecordLength(), 65528);
  EXPECT_EQ(Raised([&] { File->SetFieldDefinitions(Bytes(127, 352)); }).Code, DIRIDI_RECTOOBIG);
  // Still the 127 + 1 fields of the accepted set.
  EXPECT_EQ(File->FieldCount(), 128);

  // BLOB fields are small in the record, 9 bytes each, so 256 of them stay far below the record
  // size limit and the 257th meets the BLOB limit alone.
  std::vector<TDIRIDIFieldDefinition> Blobs(256, MakeField(0, "M", DIRIDI_BLOB, 0, 0, 0));
  File->SetFieldDefinitions(Blobs);
  EXPECT_EQ(File->BlobFieldCount(), 256);
  Blobs.push_back(Blobs.back());
  EXPECT_EQ(Raised([&] { File->SetFieldDefinitions(Blobs); }).Code, DIRIDI_BLOBLIMIT);
  EXPECT_EQ(Raised([&] { File->SetFieldDefinitions({}); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Raised([&] {
              File->SetFieldDefinitions(std::vector<TDIRIDIFieldDefinition>(1025, MakeField(0, "I", 6, 0, 0, 0)));
            }).Code,
            DIRIDI_OUTOFRANGE);
  EXPECT_EQ(File->FieldCount(), 256);
}

TEST_P(DataFileTest, AHalfRecordFailsTheCheckAndIsCutByARepair) {
  Create(2)->CloseFile();
  // The write starts exactly where record 3 would, so the file grows by 40 of the 96 bytes a
  // record needs. The header is then changed to claim three records: NextEndingRecord 4 means 3
  // slots.
  Patch(kDataHeaderSize + 2 * kRecordLength, std::vector<Byte>(40, 0x33));  // half a third record
  PatchInt32(29, 4);                                                     // counted as whole
  {
    // The inner block closes this exclusive file at its end, so that the table can be opened again
    // below and judged by what was really written.
    auto File = Open(true);
    EXPECT_EQ(Raised([&] { File->CheckHeader(); }).Code, DIRIDI_HEADERCORRUPT);
    // True as the second argument means verify only. The result is false whenever a problem was
    // found, so a repair that puts everything right also returns false.
    EXPECT_FALSE(File->RepairHeader(&Cursor, true));
    EXPECT_EQ(Cursor.FLog, (std::vector<AnsiString>{"Physical records not aligned on even record size boundaries",
                                                    "Physical record count not correct"}));
    EXPECT_EQ(File->GetSize(), kDataHeaderSize + 2 * kRecordLength + 40);  // verifying changes nothing
    Cursor.FLog.clear();
    EXPECT_FALSE(File->RepairHeader(&Cursor, false));
    EXPECT_EQ(Cursor.FLog.size(), 2u);
    // The repair cuts the file at once but only marks the header and definitions dirty. The caller
    // has to write both, or the file keeps its old record count.
    EXPECT_EQ(File->GetSize(), kDataHeaderSize + 2 * kRecordLength);
    EXPECT_EQ(File->IOBlocksUsed(), 2);
    EXPECT_TRUE(File->HeaderDirty());
    EXPECT_TRUE(File->DefinitionsDirty());
    File->WriteHeader(false);
    File->WriteFieldDefinitions();
  }
  auto File = Open();
  // Success is silent: CheckHeader raises on any fault, which would fail the test. The
  // verification now returns true because nothing is left to report.
  File->CheckHeader();
  EXPECT_TRUE(File->RepairHeader(&Cursor, true));
}

// A stored record length that is wrong but within the limits opens; the
// check refuses it, a verification reads the records with the length the
// definitions call for, and a repair stores that length.
TEST_P(DataFileTest, AWrongRecordLengthIsReadAsTheComputedOneWhileVerifying) {
  Create(3)->CloseFile();
  // 104 is a multiple of 8 and within the limits, so the open accepts it, although the definitions
  // add up to 96.
  PatchWord(45, 104);
  auto File = Open(true);
  EXPECT_EQ(Raised([&] { File->CheckHeader(); }).Code, DIRIDI_HEADERCORRUPT);
  EXPECT_FALSE(File->RepairHeader(&Cursor, true));
  // Only one message is expected. The records take 288 bytes, an even 3 x 96 but not a multiple of
  // 104, so the alignment check must already be using the computed length.
  EXPECT_EQ(Cursor.FLog, std::vector<AnsiString>{"Invalid physical record length in table header"});
  // The stored length stays; records are read with the other one.
  EXPECT_EQ(GetUInt16LE(File->GetHeader().data() + 45), 104);
  EXPECT_EQ(File->RecordLength(), kRecordLength);
  EXPECT_EQ(File->IOBlockSize(), kRecordLength);
  TDIRIDIBuffer* R = nullptr;
  // The length decides where a record is looked for: record 3 starts 2 x 96 = 192 bytes into the
  // records, where a length of 104 would look at 208.
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 3, false, 0, R));
  EXPECT_EQ(R->Buffer()[26], 'C');
  File->PutBuffer(R);

  File->RepairHeader(&Cursor, false);
  EXPECT_EQ(File->RecordLength(), kRecordLength);
  File->WriteHeader(false);
  File->CloseFile();
  Open()->CheckHeader();
}

// A table whose locale is not available cannot be used: verifying reports
// it, and a repair, which cannot know the locale, refuses.
TEST_P(DataFileTest, AnUnavailableLocaleFailsTheCheckAndTheVerification) {
  Create()->CloseFile();
  // The locale ID is stored at byte 189. The patched value is 2147418113 in decimal, as the log
  // message shows it. Opening does not test it; CheckHeader does.
  PatchInt32(189, 0x7FFF0001);
  auto File = Open();
  EXPECT_EQ(Raised([&] { File->CheckHeader(); }).Code, DIRIDI_CANNOTLOADLDDRV);
  EXPECT_FALSE(File->RepairHeader(&Cursor, true));
  EXPECT_EQ(Cursor.FLog, std::vector<AnsiString>{"Invalid locale ID 2147418113 in table header"});
  EXPECT_EQ(Raised([&] { File->RepairHeader(&Cursor, false); }).Code, DIRIDI_CANNOTLOADLDDRV);
  // The refused repair must leave the header unmarked, so that no later write stores a half-made
  // change.
  EXPECT_FALSE(File->HeaderDirty());
}

TEST_P(DataFileTest, ClearHeaderEmptiesTheTableButKeepsItsFields) {
  auto File = Create(3);
  // Gives the counter a value other than zero, so that the reset by ClearHeader can be seen.
  File->SetLastAutoIncID(9);
  File->ClearHeader();
  // The records are cut from the file right away, leaving the header and definitions. The cleared
  // counters exist only in memory until the dirty header is written.
  EXPECT_EQ(File->GetSize(), kDataHeaderSize);
  EXPECT_EQ(File->IOBlocksUsed(), 0);
  EXPECT_EQ(File->RecordCount(), 0);
  EXPECT_EQ(File->LastRecordID(), 0);
  EXPECT_EQ(File->LastAutoIncID(), 0);
  EXPECT_EQ(File->LastUpdateStamp(), 0);
  EXPECT_EQ(File->FieldCount(), kFields);
  EXPECT_TRUE(File->HeaderDirty());
  Append(*File, 'Z');  // record 1 again, fresh
  EXPECT_EQ(File->IOBlocksUsed(), 1);
}

TEST_P(DataFileTest, ASecondSessionSeesTheHeaderChange) {
  Create(1)->CloseFile();
  // A separate owner makes the second file object act as another session on the same table.
  TFakeTableOwner Other;
  auto Mine = Open();
  auto Theirs = Open(false, &Other);
  EXPECT_FALSE(Theirs->CheckForChanges());
  Append(*Mine, 'Q');
  // Records are flushed before the header, so a session that sees the new count finds the record
  // already in the file.
  Mine->FlushBuffers();
  Mine->WriteHeader(false);
  EXPECT_TRUE(Owner.FWrittenTo);
  // The check compares the file's header with the one held, takes over the newer one and returns
  // true. Asking again gives false, because this session has caught up.
  EXPECT_TRUE(Theirs->CheckForChanges());
  EXPECT_EQ(Theirs->IOBlocksUsed(), 2);
  EXPECT_FALSE(Theirs->CheckForChanges());
}

// A header change of this session's own that was never written goes when
// the header is checked, whether or not another session moved the stamp:
// what is then held is the file's header.
TEST_P(DataFileTest, ACheckDropsAnUnwrittenHeaderChange) {
  Create(1)->CloseFile();
  TFakeTableOwner Other;
  auto Mine = Open();
  auto Theirs = Open(false, &Other);
  Theirs->SetLastAutoIncID(7);
  EXPECT_TRUE(Theirs->HeaderDirty());
  // The result speaks only of other sessions' writes. It is false here even though the call has
  // just thrown away this session's unwritten value of 7.
  EXPECT_FALSE(Theirs->CheckForChanges());
  EXPECT_FALSE(Theirs->HeaderDirty());
  EXPECT_EQ(Theirs->LastAutoIncID(), 0);
  Theirs->SetLastAutoIncID(8);
  Append(*Mine, 'Q');
  Mine->FlushBuffers();
  Mine->WriteHeader(false);
  EXPECT_TRUE(Theirs->CheckForChanges());
  EXPECT_FALSE(Theirs->HeaderDirty());
  EXPECT_EQ(Theirs->LastAutoIncID(), 0);
  EXPECT_EQ(Theirs->IOBlocksUsed(), 2);
}

TEST_P(DataFileTest, RecordTableAndSemaphoreLocks) {
  Create()->CloseFile();
  TFakeTableOwner Other;
  auto Mine = Open();
  auto Theirs = Open(false, &Other);
  EXPECT_TRUE(Mine->LockRecord(5));
  EXPECT_FALSE(Theirs->LockRecord(5));
  EXPECT_TRUE(Theirs->LockRecord(6));
  // Records 5 and 6 are both locked at this point, so the table lock fails. It succeeds once each
  // session has released its own.
  EXPECT_FALSE(Mine->LockTable());  // it covers every record's lock byte
  EXPECT_TRUE(Theirs->UnlockRecord(6));
  EXPECT_TRUE(Mine->UnlockRecord(5));
  EXPECT_TRUE(Mine->LockTable());
  EXPECT_FALSE(Theirs->LockRecord(1));
  EXPECT_TRUE(Theirs->LockSemaphore(1));  // beside the record locks
  EXPECT_FALSE(Mine->LockSemaphore(1));
  // Numbering starts at 1. Zero and negative numbers are refused with false, not with an
  // exception.
  EXPECT_FALSE(Mine->LockRecord(0));
  EXPECT_FALSE(Mine->LockSemaphore(-4));
  EXPECT_TRUE(Mine->UnlockTable());
  EXPECT_TRUE(Theirs->UnlockSemaphore(1));
}

// A run of record locks let go at once, across the batches it is passed
// to the lock table in, stops at the first record not held: those below
// it are free, it and those above stay as they were.
TEST_P(DataFileTest, ARunOfRecordLocksGoesUpToTheFirstNotHeld) {
  Create()->CloseFile();
  TFakeTableOwner Other;
  auto Mine = Open();
  auto Theirs = Open(false, &Other);
  // Leaves 700 separate locks, enough for the runs below to span more than one batch.
  for (Integer Record = 1; Record <= 700; ++Record) ASSERT_TRUE(Mine->LockRecord(Record));
  EXPECT_EQ(Mine->UnlockRecords(1, 600), 600);
  // Samples both ends of the run and numbers next to multiples of 256. Each lock is released again
  // so that it cannot disturb the later steps.
  for (const Integer Record : {1, 256, 257, 513, 600}) {
    EXPECT_TRUE(Theirs->LockRecord(Record)) << Record;
    EXPECT_TRUE(Theirs->UnlockRecord(Record)) << Record;
  }
  EXPECT_FALSE(Theirs->LockRecord(601));
  // 650 is not held: the run ends there.
  EXPECT_TRUE(Mine->UnlockRecord(650));
  // The result counts the locks released: 601 to 649 are 49 records. A caller can find the record
  // that stopped the run by adding the result to the first number.
  EXPECT_EQ(Mine->UnlockRecords(601, 700), 49);
  EXPECT_TRUE(Theirs->LockRecord(649));
  EXPECT_FALSE(Theirs->LockRecord(651));
  EXPECT_EQ(Mine->UnlockRecords(651, 700), 50);
  EXPECT_TRUE(Theirs->LockRecord(700));
  // Record 0 can never be held, so a run starting there ends at once and releases nothing.
  EXPECT_EQ(Mine->UnlockRecords(0, 3), 0);
}

TEST_P(DataFileTest, CountersWrapAndMarkTheHeader) {
  auto File = Create();
  // Leaves the header clean, so the next check shows that setting a counter to the value it
  // already has does not mark it.
  File->WriteHeader(true);
  File->SetLastRecordID(0);  // unchanged
  EXPECT_FALSE(File->HeaderDirty());
  // The largest 32-bit integer. The next ID starts over at 1, so it becomes neither negative nor
  // 0.
  File->SetLastRecordID(2147483647);
  EXPECT_EQ(File->NextRecordID(), 1);
  File->SetLastBlobSignature(41);
  EXPECT_EQ(File->NextBlobSignature(), 42);
  EXPECT_EQ(File->NextAutoIncID(), 1);
  EXPECT_TRUE(File->HeaderDirty());
  // With no free chain the next number comes from the end of the file, 1 in an empty table. Once a
  // chain head is set, that record is reused first.
  EXPECT_EQ(File->GetNextFreeRecordNumber(), 1);
  File->SetNextFreeRecord(7);
  EXPECT_EQ(File->GetNextFreeRecordNumber(), 7);
}

TEST_P(DataFileTest, RecordHeaderFieldsAndTheirDirtyMarks) {
  auto File = Create();
  // A record buffer standing on its own, outside the cache. It takes its size from the file, which
  // is declared before it and so outlives it.
  TDIRIDIRecord R(File.get());
  EXPECT_EQ(R.Size(), kRecordLength);
  // Setting the number alone does not make the record dirty, while changing its status or hash
  // does.
  R.SetOriginalNumber(12);
  EXPECT_FALSE(R.IsDirty());
  EXPECT_EQ(R.NextFreeNumber(), 0);
  R.SetStatus(RecordStatusFree);
  EXPECT_TRUE(R.IsDirty());
  // The number set above is read back as the link to the next free record. The status decides
  // which meaning the bytes have, and the other use reads as 0, as it did before the status was
  // set.
  EXPECT_EQ(R.NextFreeNumber(), 12);  // the same four bytes
  R.SetIsDirty(false);
  TMD5Digest Hash{};
  Hash[15] = 0xEE;
  R.SetHash(Hash);
  EXPECT_TRUE(R.IsDirty());
  EXPECT_EQ(R.Hash(), Hash);
  // The hash occupies bytes 9 to 24 of the record, so its last byte lies just before the first
  // user field.
  EXPECT_EQ(R.Buffer()[24], 0xEE);
}

TEST_P(DataFileTest, StaticTableInfoFromAServerIsChecked) {
  auto Source = Create(2);
  const std::array<Byte, DataHeaderSize> Header = Source->GetHeader();
  std::vector<Byte> Definitions(kFields * FieldDefinitionSize);
  std::vector<TDIRIDIFieldDefinition> Made = CustomerFields();
  for (std::size_t I = 0; I < Made.size(); ++I) {
    // The whole form also carries values that a data file leaves out, such as FieldOrigin.
    // ExpressionTokens are the exception checked below: they were set to 1, 2, 3, 4 but arrive as
    // zeros.
    PackFieldDefinition(Made[I], Definitions.data() + I * FieldDefinitionSize, TFieldDefinitionForm::Whole);
  }
  TFakeTableOwner Remote;
  // This file object is never opened. Everything it knows comes from the blocks it is given.
  TDIRIDIDataFile Client(&Remote);
  Client.UnpackStaticTableInfo(Header.data(), Definitions.data(), static_cast<Integer>(Definitions.size()));
  EXPECT_EQ(Client.FieldCount(), kFields);
  EXPECT_EQ(Client.GetFieldDefinitionByPos(4)->FieldOrigin, "Other.Count");
  EXPECT_EQ(Client.GetFieldDefinitionByPos(4)->ExpressionTokens, (std::array<Byte, 4>{}));
  // The changing values arrive separately from the static blocks. The date is passed in its
  // in-memory form, without the shift used in the stored header.
  Client.UnpackVariableTableInfo(10, 4, FixedNow(), 8);
  EXPECT_EQ(Client.IOBlocksUsed(), 10);
  EXPECT_DOUBLE_EQ(Client.LastUpdated(), FixedNow());

  // One byte less than four definitions need: the length must cover the field count in the header.
  EXPECT_EQ(Raised([&] {
              Client.UnpackStaticTableInfo(Header.data(), Definitions.data(),
                                           static_cast<Integer>(Definitions.size()) - 1);
            }).Code,
            DIRIDI_HEADERCORRUPT);
  std::array<Byte, DataHeaderSize> Bad = Header;
  PutUInt16LE(Bad.data() + 47, 2000);
  // The stated length is far more than Definitions holds, so the call must be refused on the
  // header's count of 2000, above the limit of 1024, before the definitions are read.
  EXPECT_EQ(Raised([&] { Client.UnpackStaticTableInfo(Bad.data(), Definitions.data(), 1 << 20); }).Code,
            DIRIDI_HEADERCORRUPT);
  EXPECT_EQ(Raised([&] { Client.UnpackVariableTableInfo(-1, 0, 0, 0); }).Code, DIRIDI_HEADERCORRUPT);
}

// A header is packed into room that holds whatever it held before: every
// byte must be stored, the description's unused room and the reserved
// bytes zero whatever lay there.
TEST(DataHeaderPacking, EveryByteIsStoredOverOldBytes) {
  // The lengths cover no text, some text, exactly the 100 characters there is room for, and 50 too
  // many, which are cut off.
  for (const AnsiString& Description : {AnsiString(), AnsiString("Customers"), AnsiString(100, 'd'),
                                        AnsiString(150, 'e')}) {
    TDIRIDIDataHeader Header;
    Header.UpdateStamp = 0x01020304;
    Header.VersionNum = 6;
    Header.FileSignature.fill(0xA5);
    Header.NextFreeRecord = 5;
    Header.NextEndingRecord = 9;
    Header.LastRecordID = -2;
    Header.RecordCount = 7;
    Header.RecordLength = 96;
    Header.FieldCount = 3;
    Header.LastUpdated = 12345.5;
    Header.Description = Description;
    Header.Digest.fill(0x5A);
    Header.UserMinorVersion = 4;
    Header.IsDirty = true;
    std::vector<Byte> Clean(DataHeaderSize, 0);
    // The two buffers start with different contents, so they can be equal after packing only if
    // every byte was written. A skipped byte would show as EE against 0.
    std::vector<Byte> Reused(DataHeaderSize, 0xEE);
    PackDataHeader(Header, Clean.data());
    PackDataHeader(Header, Reused.data());
    EXPECT_EQ(Reused, Clean) << Description.size();
    EXPECT_EQ(Clean[71], std::min<std::size_t>(Description.size(), 100));
    // Checks the unused room after the text. For Customers that is 91 bytes from 81 to 171; at 100
    // characters or more the slice is empty.
    EXPECT_EQ(Slice(Clean, 72 + Clean[71], 100 - Clean[71]), std::vector<Byte>(100 - Clean[71], 0));
    EXPECT_EQ(Slice(Clean, 4, 4), std::vector<Byte>(4, 0));
    EXPECT_EQ(Slice(Clean, 197, 315), std::vector<Byte>(315, 0));
    TDIRIDIDataHeader Back;
    UnpackDataHeader(Reused.data(), Back);
    EXPECT_EQ(Back.Description, Description.substr(0, 100));
    EXPECT_EQ(Back.RecordCount, 7);
    // At any start, aligned or not, the same bytes and nothing beside
    // them (a build whose vector stores assume alignment traps here).
    for (std::size_t Start = 0; Start < 16; ++Start) {
      // The 32 spare bytes leave Start marked bytes in front of the header and 32 - Start behind
      // it, at least 17, so a store running over either end changes one of them.
      std::vector<Byte> Room(DataHeaderSize + 32, 0xEE);
      PackDataHeader(Header, Room.data() + Start);
      EXPECT_EQ(Slice(Room, Start, DataHeaderSize), Clean) << Start;
      EXPECT_EQ(Slice(Room, 0, Start), std::vector<Byte>(Start, 0xEE)) << Start;
      EXPECT_EQ(Slice(Room, Start + DataHeaderSize, 32 - Start),
                std::vector<Byte>(32 - Start, 0xEE))
          << Start;
    }
  }
}

// Runs each TEST_P once on disk and once in memory. The packing test above is a plain TEST and
// runs once.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DataFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           // The suffix becomes part of the test name, so the two must differ and
                           // may hold only letters, digits and underscores.
                           return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace diridi
