// Feeds arbitrary input to the SQL parser of a statement and to the
// unpacking of the five statement requests and their replies (which arrive
// from the network): no input may crash them, trip a sanitizer or leak. A
// statement the parser accepts is dumped, so that every walk of its tree
// runs over what the input built; an execute request's parameters are each
// read back as a statement takes them.
//
// Input: a byte choosing the path (low four bits, 0 to 7 parse, else a
// message) and the peer's version (high bits: 4.03, 4.06, 4.09, 4.11, 4.24
// or the engine's own), then the SQL text, or the message's values, each
// given as a length byte and that many bytes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/sql/model/query_dump.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/database/session_manager.h"

using namespace diridi;

namespace {

struct TFuzzDatabase {
  TDIRIDIScopedEngineManager Scope{true};
  TDIRIDISessionManager* Session = nullptr;
  TDIRIDIDatabaseManager* Database = nullptr;
  TFuzzDatabase() {
    Session = Scope->StartSession();
    Database = Session->OpenDatabase("Memory", "", false, false, true);
  }
};

TFuzzDatabase& Fuzz() {
  static TFuzzDatabase* Instance = new TFuzzDatabase;
  return *Instance;
}

constexpr Currency kVersions[] = {Currency::FromScaled(40300), Currency::FromScaled(40600),
                                  Currency::FromScaled(40900), Currency::FromScaled(41100),
                                  Currency::FromScaled(42400), DIRIDI_ENGINE_VERSION};

void Parse(const std::uint8_t* Data, std::size_t Size, Byte Mode) {
  TDIRIDIStatementManager Statement(Fuzz().Database);
  const AnsiString SQL(reinterpret_cast<const char*>(Data), Size);
  try {
    Statement.ParseStatement(SQL, 1 + (Mode & 3), 1 + (Mode & 4));
    (void)DumpQuery(*Statement.DataQuery());
  } catch (const EDIRIDIException&) {
  }
}

// The values as a receiver holds them.
void Receive(const std::uint8_t* Data, std::size_t Size, TDIRIDIIncomingMessage& In) {
  TDIRIDIOutgoingMessage Out;
  Out.BeginPack();
  std::size_t Pos = 0;
  while (Pos < Size) {
    const std::size_t Length = Data[Pos++];
    const std::size_t Take = Length < Size - Pos ? Length : Size - Pos;
    Out.Pack(Data + Pos, static_cast<Integer>(Take));
    Pos += Take;
  }
  Out.EndPack(TDIRIDIMessageCoding{});
  std::copy_n(Out.Data(), Out.TotalSize(), In.PrepareReceive(Out.TotalSize()));
  In.BeginUnpack(Out.TotalSize(), TDIRIDIMessageCoding{});
}

void ReadParameters(const TDIRIDIParameterBlock& Block) {
  const Integer Count = static_cast<Integer>(Block.Definitions.size());
  for (Integer Index = 0; Index < Count; ++Index) {
    TDIRIDIParameterValue Value;
    AnsiString Problem;
    if (GetParameterValue(Block, Index, Value, Problem) && !Value.IsNull && Value.CopyLength > 0) {
      volatile Byte Sum = 0;
      for (Integer I = 0; I < Value.CopyLength; ++I) Sum = static_cast<Byte>(Sum + Value.Bytes[I]);
    }
  }
}

void Unpack(TDIRIDIIncomingMessage& In, Byte Kind, Currency Peer) {
  switch (Kind) {
    case 8: {
      TDIRIDIPrepareRequest Request;
      UnpackPrepareRequest(In, Request, Peer);
      break;
    }
    case 9: {
      TDIRIDIExecuteRequest Request;
      UnpackExecuteRequest(In, Request, Peer);
      ReadParameters(Request.Params);
      break;
    }
    case 10: {
      TDIRIDIPrepareReplyHead Head;
      UnpackPrepareReplyHead(In, Head, Peer);
      AnsiString Name;
      Integer Handle = 0;
      UnpackResultDatabase(In, Name, Handle, Peer);
      (void)UnpackStatementTableName(In, Peer);
      break;
    }
    case 11:
    case 12: {
      TDIRIDIExecuteReplyHead Head;
      UnpackExecuteReplyHead(In, Head, Kind == 12, Peer);
      std::vector<AnsiString> Tables;
      UnpackTransactionTables(In, Tables, Peer);
      break;
    }
    case 13: {
      TDIRIDISaveResultRequest Request;
      UnpackSaveResultRequest(In, Request);
      break;
    }
    case 14: {
      std::vector<AnsiString> Tables;
      UnpackTransactionTables(In, Tables, Peer);
      break;
    }
    default:
      (void)UnpackCreateStatementRequest(In);
      (void)UnpackCreateStatementReply(In);
      (void)UnpackFreeStatementRequest(In);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  const Byte Mode = Data[0];
  const Byte Kind = Mode & 15;
  const Currency Peer = kVersions[(Mode >> 4) % (sizeof kVersions / sizeof kVersions[0])];
  (void)Fuzz();
  if (Kind < 8) {
    Parse(Data + 1, Size - 1, Mode);
    return 0;
  }
  try {
    TDIRIDIIncomingMessage In;
    Receive(Data + 1, Size - 1, In);
    Unpack(In, Kind, Peer);
  } catch (const EDIRIDIException&) {
  }
  return 0;
}
