// Feeds arbitrary value areas to the readers of a remote session's replies:
// procedure parameters (counts, field definitions, values, BLOBs), name
// lists, the connection reply, a log record, a session's description. No
// input may crash them, overrun a buffer or reserve memory the message
// cannot back; a bad reply is an engine error (15002).
//
// The first byte chooses the reader; the rest is the value area of a plain
// reply.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/engine/server_log_record.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/session_remote.h"

using namespace diridi;

namespace {

TDIRIDIScopedEngineManager& Engine() {
  static auto* Instance = new TDIRIDIScopedEngineManager;
  return *Instance;
}

void Read(Byte Reader, TDIRIDIIncomingMessage& In) {
  switch (Reader % 4) {
    case 0: {
      TDIRIDIProcedureParams Params;
      UnpackParameters(In, Params);
      // What was accepted must be consistent with itself.
      for (const auto& Definition : Params.Definitions) {
        if (std::size_t{Definition.Offset} + Definition.DataSize + 1 > Params.Record.size()) {
          __builtin_trap();
        }
      }
      break;
    }
    case 1: {
      std::vector<AnsiString> Authorized, Blocked;
      UnpackNameList(In, Authorized);
      UnpackNameList(In, Blocked);
      break;
    }
    case 2: {
      In.UnpackInteger();
      In.UnpackCurrency();
      In.UnpackInteger();
      In.SkipUnpack();
      In.UnpackString();
      break;
    }
    default: {
      Byte Raw[LogRecordSize];
      In.UnpackExact(Raw, LogRecordSize);
      TDIRIDILogRecord Record;
      UnpackLogRecord(Raw, Record);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1 << 20)) return 0;
  Engine();
  const Integer ParamSize = static_cast<Integer>(Size - 1);
  std::vector<Byte> Raw(static_cast<std::size_t>(PaddedMessageSize(ParamSize)), 0);
  TDIRIDIMessageHeader Header;
  Header.Signature = GetEngineManager().SignatureDigest();
  Header.TotalSize = static_cast<Integer>(Raw.size());
  Header.ParamSize = ParamSize;
  WriteMessageHeader(Header, Raw.data());
  std::copy(Data + 1, Data + Size, Raw.begin() + kMessageHeaderSize);
  try {
    TDIRIDIIncomingMessage In;
    In.Load(Raw.data(), static_cast<Integer>(Raw.size()), {});
    Read(Data[0], In);
  } catch (const EDIRIDIEngineError&) {
  } catch (const EDIRIDIException&) {
  }
  return 0;
}
