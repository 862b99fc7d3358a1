// Table streams through a cursor: the bytes of modes 0, 1 and 2, round
// trips of every data type and of blobs, streams of older engines, the
// load's errors (nothing read past the data), conversions between field
// types, and the changes of a cached-updates copy applied with their
// error handler.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::EngineErrorRaised;
using testing::TProgressLog;
using testing::TTestDatabase;
using testing::TTestTable;
using testing::TTestValue;
using Bytes = std::vector<Byte>;

// ItemsHeader spells out these two fields byte by byte, so a change here needs the same change
// there.
std::vector<TDIRIDIFieldDefinition> StreamItemFields() {
  return {testing::TestField("ID", DIRIDI_INTEGER), testing::TestField("Name", DIRIDI_STRING, 20)};
}

// Takes ints so that type constants, characters and numbers can stand in one list. Each is cut to
// its low byte.
void Append(Bytes& Out, std::initializer_list<int> Values) {
  for (int V : Values) Out.push_back(static_cast<Byte>(V));
}
// Appends exactly Size bytes, the stored form of a string field: "c" with Size 21 gives the letter
// and 20 zeros. Longer text is cut at Size.
void AppendText(Bytes& Out, const std::string& Text, std::size_t Size) {
  const std::size_t Start = Out.size();
  Out.resize(Start + Size, 0);
  std::memcpy(Out.data() + Start, Text.data(), std::min(Size, Text.size()));
}
// Low byte first, so 11 becomes 0B 00 00 00. The cast to unsigned keeps the shifts well defined
// for negative values.
void AppendInt(Bytes& Out, Integer Value) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<Byte>(static_cast<std::uint32_t>(Value) >> (8 * I)));
}
void AppendDigest(Bytes& Out, const TMD5Digest& Digest) { Out.insert(Out.end(), Digest.begin(), Digest.end()); }

class TableStreamTest : public ::testing::Test {
 protected:
  TableStreamTest() : Db(false), Items(Db.Database(), "Items", StreamItemFields()) {}

  TDIRIDICursor& Open(const AnsiString& Name) { return testing::OpenCursorOn(Db.Database(), Name); }
  // Opened on first use and then shared for the rest of the test, so a progress callback set on it
  // stays in force for later calls.
  TDIRIDICursor& ItemsCursor() {
    if (FItems == nullptr) FItems = &Open("Items");
    return *FItems;
  }
  Bytes Save(TDIRIDICursor& Cursor, Byte Mode) {
    Bytes Stream;
    Cursor.SaveToStream(Stream, Mode, false);
    return Stream;
  }
  // Stream need only live for the call, so callers may pass a temporary such as the result of Save
  // or Take.
  void Load(TDIRIDICursor& Cursor, const Bytes& Stream, Byte Mode) {
    Cursor.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), Mode, false, false);
  }
  std::vector<TTestValue> Names(TTestTable& Table) {
    std::vector<TTestValue> Result;
    for (Integer N : Table.RecordNumbers()) Result.push_back(Table.Get(Table.Read(N), "Name"));
    return Result;
  }
  // The stream header of the items table as this engine writes it.
  Bytes ItemsHeader() {
    // Built by hand rather than with the stream writer, so that a change in the written layout
    // makes the comparisons fail. It is 42 bytes long: 16 for the signature, 8 for the version, 2
    // for the field count, then descriptors of 7 and 9 bytes.
    Bytes Out;
    AppendDigest(Out, Db.Engine().SignatureDigest());
    // 0xADD4 is 44500, the version scaled by 10000, with the low byte first.
    Append(Out, {0xD4, 0xAD, 0, 0, 0, 0, 0, 0});  // 4.45
    Append(Out, {2, 0});
    Append(Out, {DIRIDI_INTEGER, 4, 0, 0, 2, 'I', 'D'});
    Append(Out, {DIRIDI_STRING, 21, 0, 0, 4, 'N', 'a', 'm', 'e'});
    return Out;
  }

  // Must stay ahead of Items, which is constructed from its database and has to be destroyed
  // before it.
  TTestDatabase Db;
  TTestTable Items;
  TDIRIDICursor* FItems = nullptr;
};

TEST_F(TableStreamTest, ModesZeroAndOneAreWrittenByteForByte) {
  Items.InsertRow({{"ID", LargeInt{1}}, {"Name", AnsiString("ab")}});
  Items.InsertRow({{"ID", LargeInt{2}}});
  Items.Delete(1);
  Items.InsertRow({{"ID", LargeInt{3}}, {"Name", AnsiString("c")}});  // takes slot 1 again
  // The expected bytes below pad each name to 21, so a different stored size would make every
  // later comparison meaningless.
  ASSERT_EQ(ItemsCursor().FieldDefinition(2)->DataSize, 21);

  Bytes Plain = ItemsHeader();
  // Visible order (the automatic RecordID index): ID 2 in slot 2, then ID 3
  // in slot 1.
  Append(Plain, {1, 2, 0, 0, 0, 0});
  // Presence 1 and the ID 3, then the presence byte of Name, whose 21 bytes follow. The record
  // above ends in 0 instead, because its Name is null and a null has no value bytes.
  Append(Plain, {1, 3, 0, 0, 0, 1});
  AppendText(Plain, "c", 21);
  EXPECT_EQ(Save(ItemsCursor(), StreamModePlain), Plain);

  Bytes Headed = ItemsHeader();
  const Bytes Second = Items.Read(2);
  const Bytes First = Items.Read(1);
  // The record number is the slot, so the numbers run 2 and then 1 while the IDs run 2 and then 3.
  AppendInt(Headed, 2);
  AppendInt(Headed, Items.RecordID(Second));
  // The hash is taken from the stored record, where it fills bytes 9 to 24. In the stream it comes
  // between the RecordID and the status.
  Headed.insert(Headed.end(), Second.begin() + 9, Second.begin() + 25);
  // Status 0, presence 1, the four bytes of ID 2, and presence 0 for the null Name.
  Append(Headed, {0, 1, 2, 0, 0, 0, 0});
  AppendInt(Headed, 1);
  AppendInt(Headed, Items.RecordID(First));
  Headed.insert(Headed.end(), First.begin() + 9, First.begin() + 25);
  Append(Headed, {0, 1, 3, 0, 0, 0, 1});
  AppendText(Headed, "c", 21);
  TProgressLog Progress;
  // Set after the plain save, so the log holds the second save alone: one of two records is 50 per
  // cent, both are 100.
  ItemsCursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Save(ItemsCursor(), StreamModeHeaders), Headed);
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{50, 100}));
}

// Record 2 is left unchanged and must not appear in the stream. Records 1 and 3 get different
// statuses, which shows that a deleted record is written with its values like a modified one.
TEST_F(TableStreamTest, ModeTwoWritesTheChangedRecordsOfACopyInPhysicalOrder) {
  for (Integer I = 1; I <= 3; ++I) Items.InsertRow({{"ID", LargeInt{I}}, {"Name", AnsiString("n")}});
  // The copy's records carry their number in the source table; a change
  // marks the status.
  TDIRIDITableManager& Table = Items.Manager();
  // The records are edited in place under the table's write lock, and the buffers are flushed
  // before the lock is released. The cursor that saves them is opened only after that.
  Table.WriteLockTable();
  for (const auto& [Number, Status, SourceNumber] :
       std::vector<std::tuple<Integer, Byte, Integer>>{{1, RecordStatusCachedUpdate, 11}, {3, RecordStatusFree, 13}}) {
    TDIRIDIRecord* Record = nullptr;
    Table.GetRecord(nullptr, Number, false, 0, Record);
    Record->SetStatus(Status);
    // Bytes 1 to 4 of a record hold its number. 11 and 13 differ from the slots 1 and 3, so the
    // expected stream shows that the kept number is written and not the slot.
    PutInt32LE(Record->Buffer() + 1, SourceNumber);
    Record->SetIsDirty(true);
    Table.PutRecord(Record);
  }
  Table.FlushBuffers(false, true, true, true, false);
  Table.WriteUnlockTable();

  // A cached-updates cursor reads the numbers the records keep.
  TDIRIDICursor& Copy = testing::NewCursor(Db.Database(), "Items");
  // Cached updates are switched on before the cursor is opened, as an ordinary cursor is not what
  // this mode is meant to save.
  Copy.SetCachedUpdates(true);
  Copy.OpenCursor(false, false);
  const Bytes Stream = Save(Copy, StreamModeChanges);
  Bytes Expected = ItemsHeader();
  const Bytes First = Items.Read(1);
  const Bytes Third = Items.Read(3);
  AppendInt(Expected, 11);
  AppendInt(Expected, Items.RecordID(First));
  Expected.insert(Expected.end(), First.begin() + 9, First.begin() + 25);
  // The status comes first, then presence 1 with ID 1, then the presence byte of Name.
  Append(Expected, {RecordStatusCachedUpdate, 1, 1, 0, 0, 0, 1});
  AppendText(Expected, "n", 21);
  AppendInt(Expected, 13);
  AppendInt(Expected, Items.RecordID(Third));
  Expected.insert(Expected.end(), Third.begin() + 9, Third.begin() + 25);
  Append(Expected, {RecordStatusFree, 1, 3, 0, 0, 0, 1});
  AppendText(Expected, "n", 21);
  ASSERT_EQ(Stream.size(), Expected.size());
  // Compared byte by byte so that a failure gives the position of the first difference. The size
  // check above keeps the index within both vectors.
  for (std::size_t I = 0; I < Stream.size(); ++I) ASSERT_EQ(Stream[I], Expected[I]) << I;
}

TEST_F(TableStreamTest, EveryDataTypeRoundTrips) {
  std::vector<TDIRIDIFieldDefinition> Fields = testing::PartsFields();
  Fields.push_back(testing::TestField("Raw", DIRIDI_BYTES, 4));
  Fields.push_back(testing::TestField("Var", DIRIDI_VARBYTES, 10));
  TTestTable Parts(Db.Database(), "Parts", Fields);
  TTestTable::Bytes Row = Parts.NewRecord();
  // Several values sit where a conversion would show: 1 shifted left by 40 does not fit in 32
  // bits, 65535 has all 16 bits set, -5 needs its sign and 2020-02-29 is a leap day.
  const std::vector<std::pair<AnsiString, TTestValue>> Values = {
      {"ID", LargeInt{1}},          {"Name", AnsiString("x")},          {"Price", 2.5},
      {"Cost", AnsiString("3.25")}, {"Made", AnsiString("2020-02-29")}, {"At", AnsiString("01:02:03")},
      {"Stamp", 44000.25},          {"Ok", true},                       {"Small", LargeInt{-5}},
      {"Big", LargeInt{1} << 40},   {"Count", LargeInt{65535}}};
  for (const auto& [Name, Value] : Values) Parts.Set(Row, Name, Value);
  const TDIRIDIFieldDefinition& Raw = Parts.Field("Raw");
  // The byte at Offset is the field's presence byte and the value starts one byte later. The value
  // contains 0 and 0xFF, so handling it as text would damage it.
  Row[Raw.Offset] = 1;
  const Byte RawValue[] = {1, 0, 0xFF, 0x7F};
  std::memcpy(Row.data() + Raw.Offset + 1, RawValue, sizeof RawValue);
  const TDIRIDIFieldDefinition& Var = Parts.Field("Var");
  Row[Var.Offset] = 1;
  // The first two bytes are the length, 3 with the low byte first, and the content follows.
  const Byte VarValue[] = {3, 0, 'a', 'b', 'c'};
  std::memcpy(Row.data() + Var.Offset + 1, VarValue, sizeof VarValue);
  Parts.Insert(Row);
  Parts.InsertRow({{"ID", LargeInt{2}}, {"Qty", TTestValue{}}});

  const Bytes Stream = Save(Open("Parts"), StreamModePlain);
  TTestTable Copy(Db.Database(), "Copy", Fields);
  Load(Open("Copy"), Stream, StreamModePlain);
  const std::vector<Integer> From = Parts.RecordNumbers();
  const std::vector<Integer> To = Copy.RecordNumbers();
  ASSERT_EQ(To.size(), 2u);
  for (std::size_t I = 0; I < 2; ++I) {
    const Bytes Source = Parts.Read(From[I]);
    const Bytes Target = Copy.Read(To[I]);
    for (const TDIRIDIFieldDefinition& Field : Fields) {
      SCOPED_TRACE(Field.FieldName);
      const TDIRIDIFieldDefinition& Stored = Parts.Field(Field.FieldName);
      // Compares the presence byte and the DataSize bytes after it. The offsets of Parts serve for
      // both tables because they were created from the same field list. Record headers are left
      // out, since a plain load does not carry them over.
      EXPECT_EQ(Bytes(Target.begin() + Stored.Offset, Target.begin() + Stored.Offset + 1 + Stored.DataSize),
                Bytes(Source.begin() + Stored.Offset, Source.begin() + Stored.Offset + 1 + Stored.DataSize));
    }
  }
  // A null in the stream is a null in the table, not the field's default.
  EXPECT_EQ(Copy.Get(Copy.Read(To[1]), "Qty"), TTestValue());
}

TEST_F(TableStreamTest, BlobsRoundTrip) {
  TDIRIDICursor& Docs = testing::OpenDocs(Db.Database(), true);
  testing::TDocRecord Doc = testing::NewDoc(Docs, "first");
  testing::WriteBlob(Docs, Doc, testing::kDocNotes, "some memo words");
  // 70000 bytes are more than the writer's 65536-byte stage, so this blob could not pass through
  // the stage in one piece.
  std::string Picture(70000, '\0');
  // As 7 is odd, the low byte of I * 7 runs through all 256 values before it repeats, zero
  // included. Text handling or a shifted block would therefore show.
  for (std::size_t I = 0; I < Picture.size(); ++I) Picture[I] = static_cast<char>(I * 7);
  testing::WriteBlob(Docs, Doc, testing::kDocPicture, Picture);
  Docs.AppendRecord(Doc.data(), false, true, false, false, false);
  // Gets neither blob, so the stream has to carry two nulls for it.
  testing::TDocRecord Empty = testing::NewDoc(Docs, "second");
  Docs.AppendRecord(Empty.data(), false, true, false, false, false);

  const Bytes Stream = Save(Docs, StreamModePlain);
  testing::CreateTestTable(Db.Database(), "docs2", testing::DocsTable());
  TDIRIDICursor& Copy = Open("docs2");
  Load(Copy, Stream, StreamModePlain);
  testing::TDocRecord First = testing::ReadDoc(Copy, 1);
  EXPECT_EQ(testing::ReadBlob(Copy, First, testing::kDocNotes), "some memo words");
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 70000 bytes.
  EXPECT_TRUE(testing::ReadBlob(Copy, First, testing::kDocPicture) == Picture);
  testing::TDocRecord Second = testing::ReadDoc(Copy, 2);
  // A picture never written has to come back as null and not as a blob of size 0.
  bool IsBlank = false;
  Copy.GetField(testing::kDocPicture, Second.data(), nullptr, IsBlank);
  EXPECT_TRUE(IsBlank);
  // The loaded memo's words are in the copy's full-text index.
  EXPECT_TRUE(testing::HasTextKey(Copy, testing::kDocNotes, "MEMO", TDIRIDICursor::GetRecordID(First.data()), 1));
}

TEST_F(TableStreamTest, ModeOneKeepsNumbersRecordIDsAndHashes) {
  // The next records get the RecordIDs 41 and 42. Deleting the first leaves slot 2 with RecordID
  // 42, so neither number looks like that of the first record of a new table.
  Items.SetLastRecordID(40);
  Items.InsertRow({{"ID", LargeInt{1}}, {"Name", AnsiString("a")}});
  Items.InsertRow({{"ID", LargeInt{2}}, {"Name", AnsiString("b")}});
  Items.Delete(1);
  const Bytes Stream = Save(ItemsCursor(), StreamModeHeaders);
  TTestTable Copy(Db.Database(), "Copy", StreamItemFields());
  Load(Open("Copy"), Stream, StreamModeHeaders);
  const Bytes Source = Items.Read(2);
  // Found through RecordNumbers because the slot in the copy need not be the source's. The source
  // number is kept inside the record, in bytes 1 to 4.
  const Bytes Target = Copy.Read(Copy.RecordNumbers().at(0));
  EXPECT_EQ(GetInt32LE(Target.data() + 1), 2);
  EXPECT_EQ(Copy.RecordID(Target), 42);
  EXPECT_EQ(Bytes(Target.begin() + 9, Target.begin() + 25), Bytes(Source.begin() + 9, Source.begin() + 25));
  // Record IDs are given out normally again afterwards.
  EXPECT_FALSE(Open("Copy").SuppressRecordIDs());
}

// Covers both sides of the DataSize change at 4.02, while both versions are below 4.18, where
// record hashes begin. Both streams go into the same table, so each leaves one record.
TEST_F(TableStreamTest, StreamsOfOlderEnginesLoad) {
  TTestTable Copy(Db.Database(), "Copy", StreamItemFields());
  for (const bool ByteSizes : {true, false}) {
    SCOPED_TRACE(ByteSizes ? "4.01" : "4.10");
    Bytes Stream;
    AppendDigest(Stream, Db.Engine().SignatureDigest());
    // The version takes eight bytes. The scaled number fills the low four and the next line adds
    // the high four as zeros.
    AppendInt(Stream, ByteSizes ? 40100 : 41000);
    AppendInt(Stream, 0);
    Append(Stream, {2, 0});
    if (ByteSizes) {
      // One byte for each DataSize here, two in the other branch. A reader that took the wrong
      // width would be a byte off from the first descriptor onwards.
      Append(Stream, {DIRIDI_INTEGER, 4, 0, 2, 'I', 'D', DIRIDI_STRING, 21, 0, 4, 'N', 'a', 'm', 'e'});
    } else {
      Append(Stream, {DIRIDI_INTEGER, 4, 0, 0, 2, 'I', 'D', DIRIDI_STRING, 21, 0, 0, 4, 'N', 'a', 'm', 'e'});
    }
    // No hash in the record header: number, RecordID, status.
    AppendInt(Stream, 9);
    // The RecordIDs differ so that the checks at the end can tell the two loads apart. The record
    // number is 9 in both.
    AppendInt(Stream, ByteSizes ? 77 : 78);
    // Status 0, presence 1 with ID 5, then the presence byte of Name.
    Append(Stream, {0, 1, 5, 0, 0, 0, 1});
    AppendText(Stream, "old", 21);
    Load(Open("Copy"), Stream, StreamModeHeaders);
  }
  const std::vector<Integer> Numbers = Copy.RecordNumbers();
  ASSERT_EQ(Numbers.size(), 2u);
  for (Integer N : Numbers) {
    const Bytes Loaded = Copy.Read(N);
    EXPECT_EQ(Copy.Get(Loaded, "Name"), TTestValue(AnsiString("old")));
    EXPECT_EQ(GetInt32LE(Loaded.data() + 1), 9);
    // The hash the stream lacked is the record's own.
    TDIRIDICursor& Cursor = Open("Copy");
    // CalcRecordHash is given a copy, so Loaded stays as it was read whatever the call does to its
    // buffer.
    Bytes Fields = Loaded;
    EXPECT_EQ(TDIRIDICursor::GetRecordHash(Loaded.data()), Cursor.CalcRecordHash(Fields.data()));
  }
  EXPECT_EQ(Copy.RecordID(Copy.Read(Numbers[0])), 77);
  EXPECT_EQ(Copy.RecordID(Copy.Read(Numbers[1])), 78);
}

TEST_F(TableStreamTest, DataCutShortOrWrongIsRefusedWithoutReadingPastIt) {
  Items.InsertRow({{"ID", LargeInt{1}}, {"Name", AnsiString("ab")}});
  Items.InsertRow({{"ID", LargeInt{2}}, {"Name", AnsiString("cd")}});
  const Bytes Headed = Save(ItemsCursor(), StreamModeHeaders);
  const std::size_t HeaderEnd = ItemsHeader().size();
  // A record header of 25 bytes, then for each field a presence byte and its value: 25 + 5 + 22 =
  // 52. With the 42-byte stream header, two records make 146 bytes, which the next assertion
  // confirms before the cases rely on it.
  const std::size_t RecordSize = 25 + 1 + 4 + 1 + 21;
  ASSERT_EQ(Headed.size(), HeaderEnd + 2 * RecordSize);
  struct TCase {
    const char* Name;
    // The number of bytes kept. A length of 29, for example, ends after the type and the two
    // DataSize bytes of the first descriptor. HeaderEnd + 28 keeps the presence byte and two of
    // the four bytes of ID.
    std::size_t Length;
    const char* Message;
    // Empty where the fault lies in the stream header or a record header and so belongs to no
    // field.
    const char* Field;
    // Records read in full before the fault stay in the table: the load does not take them back.
    std::size_t RecordsLoaded;
  };
  const TCase Cases[] = {
      {"a part of the signature", 10, "Invalid signature in stream data", "", 0},
      {"the engine version cut", 20, "Invalid engine version number in stream data", "", 0},
      {"the field count cut", 25, "Invalid field count in stream data", "", 0},
      {"a field descriptor cut", 29, "Invalid field definitions in stream data", "", 0},
      {"a field name cut", HeaderEnd - 1, "Invalid field definitions in stream data", "", 0},
      {"a record header cut", HeaderEnd + 10, "Invalid data value in stream data", "", 0},
      {"no presence byte", HeaderEnd + 25, "Invalid NULL byte in stream data", "ID", 0},
      {"a value cut", HeaderEnd + 28, "Invalid data value in stream data", "ID", 0},
      {"the second record's header cut", HeaderEnd + RecordSize + 24, "Invalid data value in stream data", "", 1},
      {"the second record's string cut", HeaderEnd + 2 * RecordSize - 1, "Invalid data value in stream data",
       "Name", 1},
  };
  Integer Round = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case loads into a table of its own, so the record count at the end is that of one load.
    const AnsiString Name = "Cut" + std::to_string(Round++);
    TTestTable Copy(Db.Database(), Name, StreamItemFields());
    // A buffer of exactly the cut length: a read past it is a fault the
    // sanitizer reports.
    const Bytes Cut(Headed.begin(), Headed.begin() + static_cast<std::ptrdiff_t>(Case.Length));
    const auto Error = EngineErrorRaised([&] { Load(Open(Name), Cut, StreamModeHeaders); });
    ASSERT_TRUE(Error.has_value());
    EXPECT_EQ(Error->ErrorCode(), DIRIDI_LOADSTREAMERROR);
    EXPECT_EQ(Error->ErrorMessage(), Case.Message);
    EXPECT_EQ(Error->ErrorFieldName(), Case.Field);
    EXPECT_TRUE(std::string(Error->what()).ends_with("An error occurred during the loading of a stream into the table '" +
                                                     Name + "' - " + Case.Message));
    EXPECT_EQ(Copy.RecordNumbers().size(), Case.RecordsLoaded);
  }

  Bytes Wrong = Headed;
  // One changed bit is enough, as the signature must equal one of the two accepted digests in
  // full.
  Wrong[0] ^= 1;
  TTestTable Copy(Db.Database(), "Copy", StreamItemFields());
  auto Error = EngineErrorRaised([&] { Load(Open("Copy"), Wrong, StreamModeHeaders); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid signature in stream data");
  // No fields, then bytes: no record can be read from them.
  Wrong.assign(Headed.begin(), Headed.begin() + 24);
  Wrong.insert(Wrong.end(), {0, 0, 1, 2, 3});
  Error = EngineErrorRaised([&] { Load(Open("Copy"), Wrong, StreamModePlain); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid data value in stream data");
  EXPECT_TRUE(Copy.RecordNumbers().empty());
  Wrong = Headed;
  // 0x0401 is 1025, one more than MaxStreamFields. The count is refused before any descriptor is
  // read.
  Wrong[24] = 0x01;  // 1025 fields
  Wrong[25] = 0x04;
  Error = EngineErrorRaised([&] { Load(Open("Copy"), Wrong, StreamModeHeaders); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid field count in stream data");
}

TEST_F(TableStreamTest, BlobValuesCutShortAreRefused) {
  testing::CreateTestTable(Db.Database(), "docs", testing::DocsTable());
  const std::vector<TDIRIDIStreamField> Fields = {{DIRIDI_BLOB, 4, 0, "Notes"}};
  TDIRIDIStreamWriter Writer;
  Writer.WriteHeader(Db.Engine().SignatureDigest(), Currency::FromScaled(44500), Fields);
  // Take returns the header alone, which gives its length, and leaves the writer empty. The same
  // header can then be written again as the start of the real stream.
  const std::size_t HeaderEnd = Writer.Take().size();
  Writer.WriteHeader(Db.Engine().SignatureDigest(), Currency::FromScaled(44500), Fields);
  // Takes 105 bytes: the presence byte, four for the size and the 100 of content.
  Writer.WriteBlob(Bytes(100, 'm'));
  const Bytes Stream = Writer.Take();
  const struct {
    std::size_t Length;
    const char* Message;
  } Cases[] = {
      {HeaderEnd + 3, "Invalid BLOB field size in stream data"},
      {HeaderEnd + 5 + 99, "Invalid BLOB data value in stream data"},
  };
  for (const auto& Case : Cases) {
    const Bytes Cut(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Case.Length));
    const auto Error = EngineErrorRaised([&] { Load(Open("docs"), Cut, StreamModePlain); });
    ASSERT_TRUE(Error.has_value());
    EXPECT_EQ(Error->ErrorMessage(), Case.Message);
    EXPECT_EQ(Error->ErrorFieldName(), "Notes");
  }
  // A blob where the table has a plain field, and the reverse, are no value
  // of that field.
  Writer.WriteHeader(Db.Engine().SignatureDigest(), Currency::FromScaled(44500), {{DIRIDI_BLOB, 4, 0, "Title"}});
  Writer.WriteBlob(Bytes(3, 't'));
  // The temporary returned by Take lives until Load has finished. Taking it also empties the
  // writer for the next stream.
  auto Error = EngineErrorRaised([&] { Load(Open("docs"), Writer.Take(), StreamModePlain); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid data value in stream data");
  Writer.WriteHeader(Db.Engine().SignatureDigest(), Currency::FromScaled(44500), {{DIRIDI_INTEGER, 4, 0, "Notes"}});
  // Four bytes, matching the DataSize in the descriptor, so the stream itself is well formed and
  // the refusal comes from the field types.
  const Byte Four[4] = {4, 0, 0, 0};
  Writer.WriteValue(Four, 4);
  Error = EngineErrorRaised([&] { Load(Open("docs"), Writer.Take(), StreamModePlain); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid data value in stream data");
}

TEST_F(TableStreamTest, FieldsAreMatchedByNameAndConvertedWhereTheyFit) {
  // The names differ from those of Items in case and the fields stand in another order, so neither
  // position nor exact spelling can make the match. Id is wider than its source and name is
  // shorter.
  TTestTable Other(Db.Database(), "Other",
                   {testing::TestField("name", DIRIDI_STRING, 4), testing::TestField("Id", DIRIDI_LARGEINT),
                    testing::TestField("Extra", DIRIDI_INTEGER)});
  // -7 has to keep its sign when it goes from 32 to 64 bits, and "abc" just leaves room in a field
  // of four.
  Items.InsertRow({{"ID", LargeInt{-7}}, {"Name", AnsiString("abc")}});
  Load(Open("Other"), Save(ItemsCursor(), StreamModePlain), StreamModePlain);
  const Bytes Loaded = Other.Read(Other.RecordNumbers().at(0));
  EXPECT_EQ(Other.Get(Loaded, "Id"), TTestValue(LargeInt{-7}));
  EXPECT_EQ(Other.Get(Loaded, "name"), TTestValue(AnsiString("abc")));
  // A table field the stream does not mention ends up null.
  EXPECT_EQ(Other.Get(Loaded, "Extra"), TTestValue());

  // A value the field cannot hold is refused, not cut.
  Items.InsertRow({{"ID", LargeInt{8}}, {"Name", AnsiString("too long")}});
  auto Error = EngineErrorRaised([&] { Load(Open("Other"), Save(ItemsCursor(), StreamModePlain), StreamModePlain); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorMessage(), "Invalid data value in stream data");
  EXPECT_EQ(Error->ErrorFieldName(), "name");

  // A stream field the table lacks.
  TTestTable Narrow(Db.Database(), "Narrow", {testing::TestField("ID", DIRIDI_INTEGER)});
  Error = EngineErrorRaised([&] { Load(Open("Narrow"), Save(ItemsCursor(), StreamModePlain), StreamModePlain); });
  ASSERT_TRUE(Error.has_value());
  // A missing field gives a different code from a bad value, and no record is added, although the
  // ID alone could have been loaded.
  EXPECT_EQ(Error->ErrorCode(), DIRIDI_OUTOFRANGE);
  EXPECT_TRUE(Narrow.RecordNumbers().empty());
}

TEST_F(TableStreamTest, AnEmptyStreamOnlyReportsOneHundredPerCent) {
  TProgressLog Progress;
  ItemsCursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  // Size 0 with no data at all, then a negative size with a pointer that is not null. Both count
  // as empty, so no signature is asked for and no error is raised.
  ItemsCursor().LoadFromStream(nullptr, 0, StreamModeChanges, true, true);
  const Byte One = 0;
  ItemsCursor().LoadFromStream(&One, -5, StreamModePlain, false, false);
  // One report of 100 from each of the two loads.
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{100, 100}));
  EXPECT_TRUE(Items.RecordNumbers().empty());
}

}  // namespace
}  // namespace diridi
