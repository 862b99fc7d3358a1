// A scripted server for a remote cursor's tests: it opens the database
// "Store" as 12, makes cursors numbered from 31, answers the first cursor
// open with the static information of a small table ("ID" Integer, "Name"
// String 20, an automatic primary index and the secondary index "ByName"),
// and answers everything else as each test scripts it (default: an empty
// reply).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/remote/tests/session_test_support.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"

namespace diridi::testing {

inline constexpr Integer kPeerDatabaseID = 12;
inline constexpr Integer kFirstCursorID = 31;

// A request the peer saw, with its bytes as they arrived.
struct TSeenCursorRequest {
  Word Code = 0;
  TValueList Values;
  std::vector<Byte> Raw;
};

// The table the peer describes.
struct TPeerTable {
  std::vector<TDIRIDIFieldDefinition> Fields;
  TDIRIDIDataHeader Data;
  TDIRIDIIndexHeader Index;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  bool MarkedReadOnly = false;

  TPeerTable() {
    TDIRIDIFieldDefinition Id;
    Id.FieldNum = 1;
    Id.FieldName = "ID";
    Id.DataType = DIRIDI_INTEGER;
    TDIRIDIFieldDefinition Name;
    Name.FieldNum = 2;
    Name.FieldName = "Name";
    Name.DataType = DIRIDI_STRING;
    Name.Length = 20;
    Fields = {Id, Name};
    Word Offset = RecordHeaderSize;
    for (auto& F : Fields) {
      CalcFieldDataSize(F);
      F.Offset = Offset;
      Offset = static_cast<Word>(Offset + 1 + F.DataSize);
    }
    Data.FieldCount = 2;
    Data.RecordLength = static_cast<Word>(RoundRecordLength(Offset));
    Data.IndexPageSize = 4096;
    Data.BlobBlockSize = 512;
    Data.NextEndingRecord = 1;
    Data.Description = "kept on the server";
    Index.IndexCount = 1;
    Index.NextEndingPage = 1;
    Indexes[0] = AutoPrimaryIndexDefinition();
    Indexes[1].IndexName = "ByName";
    Indexes[1].KeyFieldCount = 1;
    Indexes[1].KeyFields[0] = 2;
    Indexes[1].KeySize = 26;
    Indexes[TextIndexPos] = EmptyTextIndexDefinition();
  }

  void PackStaticInfo(TDIRIDIOutgoingMessage& M, bool WithPassword) const {
    M.PackBoolean(false);
    M.PackBoolean(MarkedReadOnly);
    std::array<Byte, DataHeaderSize> Header{};
    PackDataHeader(Data, Header.data());
    M.Pack(Header.data(), DataHeaderSize);
    if (WithPassword) M.PackString("table pw");
    for (const auto& F : Fields) {
      std::array<Byte, FieldDefinitionSize> Slot{};
      PackFieldDefinition(F, Slot.data(), TFieldDefinitionForm::Whole);
      M.Pack(Slot.data(), FieldDefinitionSize);
    }
    std::array<Byte, IndexHeaderSize> IndexBytes{};
    WriteIndexHeader(Index, IndexBytes.data());
    M.Pack(IndexBytes.data(), IndexHeaderSize);
    std::array<Byte, IndexDefinitionSize> Slot{};
    for (Integer I = 0; I <= Index.IndexCount; ++I) {
      WriteIndexDefinition(Indexes[static_cast<std::size_t>(I)], Slot.data());
      M.Pack(Slot.data(), IndexDefinitionSize);
    }
    WriteIndexDefinition(Indexes[TextIndexPos], Slot.data());
    M.Pack(Slot.data(), IndexDefinitionSize);
    std::array<Byte, BlobHeaderSize> Blob{};
    M.Pack(Blob.data(), BlobHeaderSize);
  }
};

// A cursor information block as the peer sends it.
struct TPeerCursorInfo {
  Integer SequenceNumber = 7;
  Integer RecordNumber = 12;
  Integer RecordCount = 30;
  Integer BookmarkSize = 5;
  Byte BookmarkByte = 0xAB;
  bool IsBOF = false;
  bool IsEOF = true;
};

inline void PackCursorInfo(TDIRIDIOutgoingMessage& M, const TPeerCursorInfo& Info) {
  M.PackInteger(Info.SequenceNumber);
  M.PackInteger(Info.RecordNumber);
  M.PackInteger(Info.RecordCount);
  M.PackInteger(40);
  M.PackInteger(99);
  M.PackDateTime(45000.5);
  M.PackInteger(35);
  std::vector<Byte> Bookmark(static_cast<std::size_t>(Info.BookmarkSize), Info.BookmarkByte);
  M.Pack(Bookmark.data(), Info.BookmarkSize);
  M.PackBoolean(Info.IsBOF);
  M.PackBoolean(Info.IsEOF);
}

// The cursor information the peer sends by default: position 7 of 30
// visible records, record 12, 40 records in the file of which 35 live, EOF.
inline void PackCursorInfo(TDIRIDIOutgoingMessage& M, Integer BookmarkSize, Byte BookmarkByte = 0xAB) {
  TPeerCursorInfo Info;
  Info.BookmarkSize = BookmarkSize;
  Info.BookmarkByte = BookmarkByte;
  PackCursorInfo(M, Info);
}

using TPeerHandler = std::function<void(TPeerConnection& C)>;

class TCursorPeer {
 public:
  explicit TCursorPeer(TPeerIdentity Identity = {})
      : FPeer([this, Identity](TPeerConnection& C) {
          if (!AcceptSession(C, Identity)) return;
          while (C.NextRequest()) {
            const Word Code = C.RequestCode();
            TSeenCursorRequest Seen{Code, RequestValues(C.Request()), C.RawRequest()};
            Log.Add(Seen);
            if (auto Found = Handlers.find(Code); Found != Handlers.end()) {
              Found->second(C);
            } else {
              Default(C, Code, Identity);
            }
          }
        }) {}

  Integer Port() { return FPeer.Port(); }

  // The requests of one code, in order (the client's calls return after
  // the peer logged their request).
  std::vector<TSeenCursorRequest> Seen(Word Code) {
    std::vector<TSeenCursorRequest> Found;
    for (auto& Each : Log.Items()) {
      if (Each.Code == Code) Found.push_back(Each);
    }
    return Found;
  }

  TPeerTable Table;
  // Set before the client sends the requests they answer.
  std::map<Word, TPeerHandler> Handlers;
  TPeerLog<TSeenCursorRequest> Log;

 private:
  void Default(TPeerConnection& C, Word Code, const TPeerIdentity& Identity) {
    TDIRIDIOutgoingMessage& Reply = C.BeginReply();
    if (Code == REQUEST_OPENDATADIR) {
      Reply.PackInteger(kPeerDatabaseID);
      Reply.PackBoolean(false);
    } else if (Code == REQUEST_CREATECURSOR) {
      Reply.PackInteger(FNextCursorID++);
    } else if (Code == REQUEST_TABLEEXISTS) {
      Reply.PackBoolean(false);
    } else if (Code == REQUEST_OPENCURSOR) {
      // As the server mirrors the client's session, it knows that only the
      // first open of the table in the client needs its information.
      if (FOpens++ == 0) Table.PackStaticInfo(Reply, Identity.Version >= remote_version::OpenCursorTablePassword);
      PackCursorInfo(Reply, 5);
      Reply.PackByte(0);
    }
    C.SendReply();
  }

  std::atomic<Integer> FNextCursorID{kFirstCursorID};
  std::atomic<Integer> FOpens{0};
  TLoopbackPeer FPeer;
};

// A remote session logged in at a peer, with its database "Store" open.
class CursorRemoteTest : public RemoteSessionTest {
 protected:
  TDIRIDIDatabaseManager& Open(TCursorPeer& Peer) {
    ConnectAndLogin(Peer.Port());
    return *Session->OpenDatabase("Store", "", false, false, true);
  }
};

}  // namespace diridi::testing
