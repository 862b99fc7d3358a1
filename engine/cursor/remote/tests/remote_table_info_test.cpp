// Static table information, changing information and cursor information
// as a server's reply carries them: read back whole, and every bound that
// keeps a hostile or damaged reply from being used.
#include "engine/storage/database/remote_table_info.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;

// Replies are read with the engine's limits.
class RemoteTableInfoTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so this member is set up before the test body
  // runs and torn down after it.
  TDIRIDIScopedEngineManager Engine{true};
};

// A reply of the values Pack writes, received.
TDIRIDIIncomingMessage Reply(const std::function<void(TDIRIDIOutgoingMessage&)>& Pack, Byte Compression = 0) {
  // One Coding serves both EndPack and Load, so the message is read with the settings it was
  // written with. A caller who passes a Compression gets both directions exercised.
  TDIRIDIMessageCoding Coding;
  Coding.Compression = Compression;
  TDIRIDIOutgoingMessage Out;
  Out.SetCode(0);
  Out.BeginPack();
  Pack(Out);
  Out.EndPack(Coding);
  TDIRIDIIncomingMessage In;
  In.Load(Out.Data(), Out.TotalSize(), Coding);
  return In;
}

// The parts of a static information reply, each changeable by a test.
struct TStaticParts {
  TDIRIDIDataHeader Data;
  std::vector<TDIRIDIFieldDefinition> Fields;
  TDIRIDIIndexHeader Index;
  // The length given to every index slot PackInto writes. Any value other than IndexDefinitionSize
  // also drops the named definition, which is packed at that size alone.
  Integer SlotBytes = IndexDefinitionSize;

  // Lays out two fields the way a sound table has them, so that a reply packed from an unchanged
  // TStaticParts is accepted and a test can spoil one part at a time.
  TStaticParts() {
    Fields.push_back(testing::TNewTable::NewField(1, "ID", DIRIDI_INTEGER, 0, 0));
    Fields.push_back(testing::TNewTable::NewField(2, "Name", DIRIDI_STRING, 0, 20));
    Word Offset = RecordHeaderSize;
    for (auto& F : Fields) {
      // DataSize has to be known before Offset moves on, because the next field starts behind it.
      CalcFieldDataSize(F);
      F.Offset = Offset;
      // Each field takes one byte more than its data: Name, with 21 data bytes, takes 22.
      Offset = static_cast<Word>(Offset + 1 + F.DataSize);
    }
    // Set apart from Fields, so a test can make the two disagree. PackInto goes by Fields: with a
    // count of 3 it still writes two definitions, and the index header follows where a third is
    // promised.
    Data.FieldCount = 2;
    Data.RecordLength = static_cast<Word>(RoundRecordLength(Offset));
    Data.Description = "remote";
    Index.IndexCount = 1;
  }

  // Writes the parts in the order the reader takes them. Nothing written here says whether a
  // password is present, so WithPassword must equal the flag later given to UnpackStaticTableInfo,
  // or every part behind the header is read from the wrong place. Of the two leading flags only
  // the second is true, yet the reading test expects MarkedReadOnly and ReadOnly both set.
  void PackInto(TDIRIDIOutgoingMessage& M, bool WithPassword) const {
    M.PackBoolean(false);
    M.PackBoolean(true);
    std::array<Byte, DataHeaderSize> Header{};
    PackDataHeader(Data, Header.data());
    M.Pack(Header.data(), DataHeaderSize);
    if (WithPassword) M.PackString("pw");
    for (const auto& F : Fields) {
      std::array<Byte, FieldDefinitionSize> Slot{};
      PackFieldDefinition(F, Slot.data(), TFieldDefinitionForm::Whole);
      M.Pack(Slot.data(), FieldDefinitionSize);
    }
    std::array<Byte, IndexHeaderSize> IndexBytes{};
    WriteIndexHeader(Index, IndexBytes.data());
    M.Pack(IndexBytes.data(), IndexHeaderSize);
    std::vector<Byte> Slot(static_cast<std::size_t>(SlotBytes), 0);
    TDIRIDIIndexDefinition Named;
    Named.IndexName = "ByName";
    // Name's 21 data bytes and the one byte in front of them.
    Named.KeySize = 22;
    std::array<Byte, IndexDefinitionSize> NamedBytes{};
    WriteIndexDefinition(Named, NamedBytes.data());
    // The bound is inclusive: slot 0 comes before the IndexCount secondary ones, and one more slot
    // follows the loop. An IndexCount of 1 therefore gives three slots in all.
    for (Integer I = 0; I <= Index.IndexCount; ++I) {
      if (I == 1 && SlotBytes == IndexDefinitionSize) {
        M.Pack(NamedBytes.data(), IndexDefinitionSize);
      } else {
        M.Pack(Slot.data(), SlotBytes);
      }
    }
    M.Pack(Slot.data(), SlotBytes);
    std::array<Byte, BlobHeaderSize> Blob{};
    M.Pack(Blob.data(), BlobHeaderSize);
  }
};

// Reads the same parts with and without a password. Info is new in each pass, so a password from
// one cannot show up in the other, and a remaining size of 0 shows that the reader went through to
// the end of the blob header.
TEST_F(RemoteTableInfoTest, StaticInformationReadsBackWhole) {
  TStaticParts Parts;
  for (const bool WithPassword : {false, true}) {
    TDIRIDIIncomingMessage In = Reply([&](TDIRIDIOutgoingMessage& M) { Parts.PackInto(M, WithPassword); });
    TDIRIDIRemoteTableInfo Info;
    UnpackStaticTableInfo(In, WithPassword, Info);
    EXPECT_TRUE(Info.MarkedReadOnly);
    EXPECT_TRUE(Info.ReadOnly) << "a marked table is read-only";
    EXPECT_EQ(Info.Password, WithPassword ? "pw" : "");
    EXPECT_EQ(Info.DataHeader.Description, "remote");
    ASSERT_EQ(Info.Fields.size(), 2u);
    EXPECT_EQ(Info.Fields[1].FieldName, "Name");
    EXPECT_EQ(Info.Fields[1].DataSize, 21);
    EXPECT_EQ(Info.Indexes[1].IndexName, "ByName");
    EXPECT_EQ(In.RemainingSize(), 0);
  }
}

// Each case spoils one thing in an otherwise sound reply, so a case that is not refused points at
// the one check that let it through.
TEST_F(RemoteTableInfoTest, StaticInformationOutsideItsBoundsIsRefused) {
  struct TCase {
    const char* Name;
    std::function<void(TStaticParts&)> Change;
  };
  // The count of 31 indexes is matched by the slots: PackInto writes 32 in its loop and one behind
  // it. That reply is complete by its own count, unlike the ones with 1025 or 3 fields, which
  // still carry two definitions.
  const TCase Cases[] = {
      {"1025 fields", [](TStaticParts& P) { P.Data.FieldCount = 1025; }},
      {"31 secondary indexes", [](TStaticParts& P) { P.Index.IndexCount = 31; }},
      {"a DataSize its type does not give", [](TStaticParts& P) { P.Fields[0].DataSize = 400; }},
      {"an unknown type", [](TStaticParts& P) { P.Fields[0].DataType = 99; }},
      {"a field past the record", [](TStaticParts& P) { P.Fields[1].Offset = 5000; }},
      {"a field inside the record header", [](TStaticParts& P) { P.Fields[0].Offset = 3; }},
      {"fewer fields than the header counts", [](TStaticParts& P) { P.Data.FieldCount = 3; }},
      {"an index slot of the wrong length", [](TStaticParts& P) { P.SlotBytes = 700; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TStaticParts Parts;
    // The change comes after the constructor has worked out sizes and offsets, so a DataSize of
    // 400 or an Offset of 5000 is packed as it stands.
    Case.Change(Parts);
    TDIRIDIIncomingMessage In = Reply([&](TDIRIDIOutgoingMessage& M) { Parts.PackInto(M, false); });
    TDIRIDIRemoteTableInfo Info;
    EXPECT_EQ(RaisedBy([&] { UnpackStaticTableInfo(In, false, Info); }).Code, DIRIDI_UNCOMPRESS);
  }
}

// The numbers all differ, so two values read in the wrong order show up in the test. The total of
// 35 stays within the 40 records of the data file, as the reader demands. Of the flags at the end,
// the first is IsBOF and the second IsEOF.
void PackCursorInfo(TDIRIDIOutgoingMessage& M, Integer BookmarkSize) {
  M.PackInteger(7);    // logical record number
  M.PackInteger(12);   // physical record number
  M.PackInteger(30);   // record count
  M.PackInteger(40);   // records in the data file
  M.PackInteger(99);   // last autoinc
  M.PackDateTime(45000.5);
  M.PackInteger(35);   // total records
  std::vector<Byte> Bookmark(static_cast<std::size_t>(BookmarkSize), 0xAB);
  M.Pack(Bookmark.data(), BookmarkSize);
  M.PackBoolean(false);
  M.PackBoolean(true);
}

TEST_F(RemoteTableInfoTest, CursorInformationAndItsWrongLengths) {
  TDIRIDIIncomingMessage In = Reply([](TDIRIDIOutgoingMessage& M) { PackCursorInfo(M, 8); });
  TDIRIDICursorInfo Info;
  UnpackCursorInfo(In, 8, Info);
  EXPECT_EQ(Info.SequenceNumber, 7);
  EXPECT_EQ(Info.RecordNumber, 12);
  EXPECT_EQ(Info.Table.PhysicalRecordsUsed, 40);
  EXPECT_EQ(Info.Table.RecordCount, 35);
  EXPECT_TRUE(Info.IsEOF);
  TDIRIDIDataHeader Header;
  ApplyVariableTableInfo(Info.Table, Header);
  // One past the 40 records the data file holds.
  EXPECT_EQ(Header.NextEndingRecord, 41);
  EXPECT_EQ(Header.LastAutoIncID, 99);
  EXPECT_DOUBLE_EQ(Header.LastUpdated, 45000.5 - LastUpdatedDelta);
  EXPECT_EQ(Info.RecordCount, 30);
  EXPECT_EQ(Info.Bookmark, std::vector<Byte>(8, 0xAB));
  EXPECT_FALSE(Info.IsBOF);
  EXPECT_EQ(In.RemainingSize(), 0);

  // What follows the information is read next; a bookmark taken at the
  // length it came with gives the same.
  TDIRIDIIncomingMessage Twice = Reply([](TDIRIDIOutgoingMessage& M) {
    PackCursorInfo(M, 8);
    PackCursorInfo(M, 3);
    M.PackWord(77);
  });
  TDIRIDICursorInfo Second;
  UnpackCursorInfo(Twice, 8, Info);
  UnpackCursorInfo(Twice, -1, Second);
  EXPECT_EQ(Second.Bookmark, std::vector<Byte>(3, 0xAB));
  EXPECT_EQ(Second.RecordCount, 30);
  EXPECT_EQ(Twice.UnpackWord(), 77);

  // A bookmark of another size, a count as a Word, more records counted
  // than the file holds: each is a malformed reply.
  TDIRIDIIncomingMessage Short = Reply([](TDIRIDIOutgoingMessage& M) { PackCursorInfo(M, 6); });
  EXPECT_EQ(RaisedBy([&] { UnpackCursorInfo(Short, 8, Info); }).Code, DIRIDI_UNCOMPRESS);
  // The second value is two bytes long where an Integer is due, so the reader must check each
  // value's length and not just take four bytes.
  TDIRIDIIncomingMessage Narrow = Reply([](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(1);
    M.PackWord(2);
  });
  EXPECT_EQ(RaisedBy([&] { UnpackCursorInfo(Narrow, 8, Info); }).Code, DIRIDI_UNCOMPRESS);
  // The variable part alone, in the order PackCursorInfo gives it: 2 records in the file, last
  // autoinc, time, then a total of 3.
  TDIRIDIIncomingMessage Counts = Reply([](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(2);
    M.PackInteger(0);
    M.PackDateTime(0);
    M.PackInteger(3);
  });
  TDIRIDIVariableTableInfo Table;
  EXPECT_EQ(RaisedBy([&] { UnpackVariableTableInfo(Counts, Table); }).Code, DIRIDI_UNCOMPRESS);
  // Every length right, but more records counted than the file holds.
  TDIRIDIIncomingMessage Overcounted = Reply([](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(1);
    M.PackInteger(1);
    M.PackInteger(1);
    M.PackInteger(2);
    M.PackInteger(0);
    M.PackDateTime(0);
    M.PackInteger(3);
    const std::vector<Byte> Bookmark(8, 1);
    M.Pack(Bookmark.data(), 8);
    M.PackBoolean(false);
    M.PackBoolean(false);
  });
  EXPECT_EQ(RaisedBy([&] { UnpackCursorInfo(Overcounted, 8, Info); }).Code, DIRIDI_UNCOMPRESS);
}

// Follows a reply from the cursor's local copy to its last byte: what remains is counted before
// the copy, after it and after everything is unpacked, and a further read must then raise an
// error.
TEST(CursorLocalReplyTest, TheLocalReplyCopyEndsWhereTheReplyEnds) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  EXPECT_EQ(Cursor.LocalRemainingReplySize(), 0);
  // A compressed reply, inflated as it was received: the copy holds it
  // plain.
  TDIRIDIIncomingMessage In = Reply(
      [](TDIRIDIOutgoingMessage& M) {
        M.PackWord(1);
        PackCursorInfo(M, 8);
      },
      6);
  Cursor.CopyReplyLocally(In);
  // The copy leaves out the message header, so only the packed values count as remaining.
  EXPECT_EQ(Cursor.LocalRemainingReplySize(), In.TotalSize() - kMessageHeaderSize);
  Word Result = 0;
  // The Word in front must be taken first, or the cursor information would be read from the wrong
  // place.
  EXPECT_EQ(Cursor.LocalUnpack(&Result, 2), 2);
  Cursor.LocalUnpackCursorInfo(8);
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 12);
  EXPECT_EQ(Cursor.RecordCount(), 30);
  EXPECT_TRUE(Cursor.IsEOF());
  EXPECT_FALSE(Cursor.IsBOF());
  EXPECT_EQ(Cursor.BookmarkBuffer()[7], 0xAB);
  // The bookmark fills bytes 0 to 7. A zero in byte 8 shows that the copy stopped at the 8 bytes
  // asked for.
  EXPECT_EQ(Cursor.BookmarkBuffer()[8], 0);
  EXPECT_EQ(Cursor.LocalRemainingReplySize(), 0);
  EXPECT_EQ(RaisedBy([&] { Cursor.LocalSkipUnpack(); }).Code, DIRIDI_UNCOMPRESS);
}

}  // namespace
}  // namespace diridi
