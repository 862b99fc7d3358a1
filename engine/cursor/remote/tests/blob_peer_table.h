// The scripted server's table with a BLOB field "Memo" (field 3) after
// "ID" and "Name", and the pieces of record buffers and replies that the
// blob and post tests build.
#pragma once

#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/values/data_types.h"

namespace diridi::testing {

inline constexpr Word kMemoField = 3;

inline void AddMemoField(TPeerTable& Table) {
  TDIRIDIFieldDefinition Memo;
  Memo.FieldNum = kMemoField;
  Memo.FieldName = "Memo";
  Memo.DataType = DIRIDI_BLOB;
  Table.Fields.push_back(Memo);
  Word Offset = RecordHeaderSize;
  for (auto& F : Table.Fields) {
    CalcFieldDataSize(F);
    F.Offset = Offset;
    Offset = static_cast<Word>(Offset + 1 + F.DataSize);
  }
  Table.Data.FieldCount = static_cast<Word>(Table.Fields.size());
  Table.Data.BlobFieldCount = 1;
  Table.Data.RecordLength = static_cast<Word>(RoundRecordLength(Offset));
}

inline const TDIRIDIFieldDefinition& MemoDefinition(TDIRIDICursor& Cursor) {
  return *Cursor.FieldDefinition(kMemoField);
}

// A record buffer of the cursor's size whose Memo names BlockNumber.
inline std::vector<Byte> MemoRecord(TDIRIDICursor& Cursor, Integer BlockNumber, Integer Signature = 0) {
  std::vector<Byte> Record(Cursor.RecordSize(), 0);
  Record[MemoDefinition(Cursor).Offset] = 1;
  PutBlobFieldValue(Record.data(), MemoDefinition(Cursor), BlockNumber);
  PutBlobFieldSignature(Record.data(), MemoDefinition(Cursor), Signature);
  return Record;
}

// The blobs open in the cursor.
inline Integer OpenBlobCount(TDIRIDICursor& Cursor) {
  Integer Count = 0;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (Cursor.BlobBuffers()->NextObject(Handle, Object)) ++Count;
  return Count;
}

inline std::vector<Byte> TextBytes(const std::string& Text) { return std::vector<Byte>(Text.begin(), Text.end()); }

// The server's answer to 640: the record it received, its Memo naming the
// server's blob ServerHandle, then the size and the contents.
inline std::vector<Byte> SentRecord(TCursorPeer& Peer, Word Code) { return Peer.Seen(Code).back().Values.at(2); }

inline TPeerHandler OpenBlobAnswer(TCursorPeer& Peer, Integer ServerHandle, std::vector<Byte> Contents) {
  TPeerTable Table;
  AddMemoField(Table);
  const TDIRIDIFieldDefinition Memo = Table.Fields.back();
  return [&Peer, ServerHandle, Contents, Memo](TPeerConnection& C) {
    std::vector<Byte> Record = SentRecord(Peer, REQUEST_OPENBLOB);
    PutBlobFieldValue(Record.data(), Memo, -ServerHandle);
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    M.Pack(Record.data(), static_cast<Integer>(Record.size()));
    M.PackInteger(static_cast<Integer>(Contents.size()));
    if (!Contents.empty()) M.Pack(Contents.data(), static_cast<Integer>(Contents.size()));
    C.SendReply();
  };
}

}  // namespace diridi::testing
