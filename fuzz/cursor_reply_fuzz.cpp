// Feeds arbitrary values to what reads a remote cursor's replies, and to
// the record-block parameters a server takes from a client's request:
//   - the table information of an open reply (static: data header,
//     password, definitions, index header and slots, blob header; variable:
//     counts and stamps) and a reply's cursor information, with bookmarks
//     of every length a cursor may have;
//   - a statement's result cursor: its identity, its fields (computed ones
//     with their packed expressions) and its cursor information and index;
//   - a read-ahead reply kept as the cursor's local copy, entry by entry
//     (result, cursor information, record) as GetNextRecord takes them;
//   - TDIRIDIBlockParamRecord::Unpack for a cursor on a sound table, and
//     the unpacked values appended and written over a record the way the
//     server applies a client's AddRecordBlock and UpdateRecordBlock.
// A malformed reply must end in an engine error (15002 and its kin), never
// in a crash, a read past what was sent or an allocation it asks for.
//
// Input: a mode byte, then the message's values, each a length byte (255:
// a 2-byte length follows) and that many bytes, so that the values arrive
// framed as a peer frames them.
//   bits 0-1  the reader: table and cursor information, result cursor,
//             read-ahead entries, record-block parameters
//   bit 2     the static information carries the table password
//   bits 3-4  the bookmark length: as sent, 0, 9, the largest
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/storage/database/remote_table_info.h"
#include "fuzz/cursor_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

struct TReplyTable {
  TFuzzDatabase Db;
  TDIRIDICursor* Cursor = nullptr;
  Integer Inputs = 0;
  TReplyTable() {
    MakeItemsTable(*Db.Database, "items", 12);
    Cursor = NewCursor(*Db.Database, "items", true);
    Cursor->OpenCursor(false, false);
  }
};

TReplyTable& Table() {
  static TReplyTable* Instance = new TReplyTable;
  return *Instance;
}

// The values of Data as one received reply.
std::unique_ptr<TDIRIDIIncomingMessage> Received(const uint8_t* Data, size_t Size) {
  TDIRIDIOutgoingMessage Out;
  Out.BeginPack();
  size_t At = 0;
  while (At < Size) {
    size_t Length = Data[At++];
    if (Length == 255) {
      if (At + 2 > Size) break;
      Length = Data[At] | (static_cast<size_t>(Data[At + 1]) << 8);
      At += 2;
    }
    Length = std::min(Length, Size - At);
    Out.Pack(Data + At, static_cast<Integer>(Length));
    At += Length;
  }
  Out.EndPack(TDIRIDIMessageCoding{});
  auto In = std::make_unique<TDIRIDIIncomingMessage>();
  std::copy_n(Out.Data(), Out.TotalSize(), In->PrepareReceive(Out.TotalSize()));
  In->BeginUnpack(Out.TotalSize(), TDIRIDIMessageCoding{});
  return In;
}

void TableInfo(TDIRIDIIncomingMessage& In, Byte Mode, Integer BookmarkSize) {
  Try([&] {
    TDIRIDIRemoteTableInfo Info;
    UnpackStaticTableInfo(In, (Mode & 4) != 0, Info);
  });
  Try([&] {
    TDIRIDIVariableTableInfo Info;
    UnpackVariableTableInfo(In, Info);
  });
  Try([&] {
    TDIRIDICursorInfo Info;
    UnpackCursorInfo(In, BookmarkSize, Info);
  });
}

void ResultCursor(TDIRIDIDatabaseManager& Database, TDIRIDIIncomingMessage& In) {
  auto* Result = new TDIRIDICursor(&Database, true);
  Try([&] {
    Result->UnpackResultSetInfo(In);
    Result->UnpackResultSetFields(In);
    Result->UnpackResultSetCursorInfo(In);
  });
  delete Result;
}

void ReadAhead(TDIRIDIDatabaseManager& Database, TDIRIDIIncomingMessage& In, Integer BookmarkSize) {
  auto* Reader = new TDIRIDICursor(&Database, true);
  std::vector<Byte> Record(Table().Cursor->RecordSize());
  Try([&] {
    Reader->CopyReplyLocally(In);
    for (int Entry = 0; Entry < 16 && Reader->LocalRemainingReplySize() > 0; ++Entry) {
      Word Result = 0;
      Reader->LocalUnpack(&Result, sizeof Result);
      Reader->LocalUnpackCursorInfo(BookmarkSize);
      if (Result == 0) {
        Reader->LocalUnpack(Record.data(), static_cast<Integer>(Record.size()));
      } else {
        Reader->LocalSkipUnpack();
      }
    }
  });
  delete Reader;
}

void BlockParams(TDIRIDIIncomingMessage& In) {
  TReplyTable& T = Table();
  TDIRIDICursor& Cursor = *T.Cursor;
  TDIRIDIBlockParamRecord Params(Cursor);
  bool Unpacked = false;
  Try([&] {
    Params.Unpack(In);
    Unpacked = true;
  });
  if (!Unpacked) return;
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Byte> Bookmark(Cursor.BookmarkSize() + 1u);
  Try([&] {
    Cursor.InitRecord(Record.data());
    Integer Added = 0;
    Cursor.AddRecordBlock(Added, Params, Record.data(), Bookmark.data());
  });
  Try([&] {
    Cursor.SetIndexPos(0);
    Cursor.SetToFirst();
    if (Cursor.GetNextRecord(Record.data()) != 0) return;
    Cursor.GetBookmark(Bookmark.data());
    Integer Updated = 0;
    Cursor.UpdateRecordBlock(Updated, Params, Record.data(), Bookmark.data());
  });
  Try([&] { Cursor.FreeAllBlobs(true, false); });
  // The table stays small.
  if (++T.Inputs % 64 == 0) Try([&] { Cursor.EmptyTable(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1u << 18)) return 0;
  TReplyTable& T = Table();
  const Byte Mode = Data[0];
  const Integer BookmarkSizes[] = {-1, 0, 9, BookmarkBufferSize};
  const Integer BookmarkSize = BookmarkSizes[(Mode >> 3) & 3];
  std::unique_ptr<TDIRIDIIncomingMessage> In = Received(Data + 1, Size - 1);
  switch (Mode & 3) {
    case 0: TableInfo(*In, Mode, BookmarkSize); break;
    case 1: ResultCursor(*T.Db.Database, *In); break;
    case 2: ReadAhead(*T.Db.Database, *In, BookmarkSize); break;
    default: BlockParams(*In); break;
  }
  return 0;
}
