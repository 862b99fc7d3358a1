// Feeds arbitrary bytes to the reader of remote messages as a client meets
// them: decoding (sizes, compression byte, inflation, deciphering), then the
// values of an error reply, of a callback of any type, or of an ordinary
// reply; and, through a live channel, the receive loop with its checks of
// signature and size and its answers to session callbacks. No input may
// crash it, overrun a buffer or allocate beyond the largest message.
//
// The first byte chooses the mode:
//   bit 0  fix the total size at offset 16 to the padded length given, so
//          that most inputs get past the size check
//   bit 1  decipher with the default session cipher
//   bit 2  a small largest message (4,096 bytes) instead of 1 MiB
//   bits 3-4  the peer's version: 4.08, 4.18, 4.39 or 4.45
//   bit 5  through a channel over a socket pair instead of from memory
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/socket_wrapper.h"

using namespace diridi;

namespace {

struct TFuzzEngine {
  TDIRIDIScopedEngineManager Scope;
  TDIRIDICryptoContext Cipher;
  TFuzzEngine() {
    TMD5Digest Key;
    MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
    Scope->CryptoInit(Key.data(), 16, Cipher);
  }
};

TFuzzEngine& Engine() {
  static TFuzzEngine* Instance = new TFuzzEngine;
  return *Instance;
}

constexpr Currency kVersions[] = {Currency::FromScaled(40800), Currency::FromScaled(41800),
                                  Currency::FromScaled(43900), Currency::FromScaled(44500)};

template <typename T>
void ReadCallback(TDIRIDIIncomingMessage& In, Currency Peer, Integer RecordSize) {
  T Callback;
  UnpackCallback(In, Callback, Peer, RecordSize);
}

// Reads the values of a decoded message the way a client does.
void ReadValues(TDIRIDIIncomingMessage& In, Currency Peer, Word CallbackType) {
  if (In.Code() == DIRIDI_REMOTECALLBACK) {
    const Integer RecordSize = CallbackType % 3 == 0 ? 0 : 8;
    switch (CallbackType) {
      case ctTablePassword: ReadCallback<TDIRIDITablePasswordCallback>(In, Peer, RecordSize); break;
      case ctFilterRecord: ReadCallback<TDIRIDIFilterRecordCallback>(In, Peer, RecordSize); break;
      case ctProgress: ReadCallback<TDIRIDIProgressCallback>(In, Peer, RecordSize); break;
      case ctProgressAbort: ReadCallback<TDIRIDIProgressAbortCallback>(In, Peer, RecordSize); break;
      case ctSteppedProgress: ReadCallback<TDIRIDISteppedProgressCallback>(In, Peer, RecordSize); break;
      case ctLogMessage: ReadCallback<TDIRIDILogMessageCallback>(In, Peer, RecordSize); break;
      case ctDataLost: ReadCallback<TDIRIDIDataLostCallback>(In, Peer, RecordSize); break;
      case ctProcedureProgress: ReadCallback<TDIRIDIProcedureProgressCallback>(In, Peer, RecordSize); break;
      default: ReadCallback<TDIRIDICachedUpdateErrorCallback>(In, Peer, RecordSize); break;
    }
    return;
  }
  if (In.Code() != 0) {
    RaiseErrorReply(In, In.Code(), Peer, "fuzz");
  }
  // An ordinary reply: values of every kind until the message ends.
  for (int I = 0; In.RemainingSize() > 0; ++I) {
    switch (I % 4) {
      case 0: In.UnpackString(); break;
      case 1: In.UnpackInteger(); break;
      case 2: {
        Byte Target[16];
        In.Unpack(Target, sizeof Target);
        break;
      }
      default: In.SkipUnpack(); break;
    }
  }
}

void FromMemory(const std::vector<Byte>& Raw, const TDIRIDIMessageCoding& Coding, Currency Peer) {
  TDIRIDIIncomingMessage In;
  try {
    In.Load(Raw.data(), static_cast<Integer>(Raw.size()), Coding);
    const Word Type = In.Code() == DIRIDI_REMOTECALLBACK ? In.UnpackWord() : 0;
    ReadValues(In, Peer, Type);
  } catch (const EDIRIDIEngineError&) {
  }
}

class TFuzzEvents : public TDIRIDIRemoteEvents {
 public:
  bool AskForPassword() override { return true; }
};

void ThroughChannel(const std::vector<Byte>& Raw, const TDIRIDIMessageCoding& Coding, Currency Peer) {
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return;
  // The peer's bytes wait in the socket; the end is closed for writing so
  // that the channel meets the end of the stream.
  std::size_t Out = 0;
  while (Out < Raw.size()) {
    const ssize_t N = ::send(Pair[1], Raw.data() + Out, Raw.size() - Out, MSG_NOSIGNAL);
    if (N <= 0) break;
    Out += static_cast<std::size_t>(N);
  }
  ::shutdown(Pair[1], SHUT_WR);
  {
    TDIRIDISocketWrapper Socket(Pair[0]);
    TFuzzEvents Events;
    TDIRIDIRemoteChannel Channel(Events);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(0);
    Channel.SetPeerVersion(Peer);
    Channel.SetMaxMessageSize(Coding.MaxMessageSize);
    if (Coding.Cipher != nullptr) {
      Channel.SetIsEncrypted(true);
      Channel.SetCipher(Coding.Cipher);
    }
    try {
      for (int Exchange = 0; Exchange < 4; ++Exchange) {
        Word Type = 0;
        Channel.Receive(Type);
        ReadValues(Channel.Reply(), Peer, Type);
      }
    } catch (const EDIRIDIException&) {
    }
  }
  ::close(Pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzEngine& Fuzz = Engine();
  if (Size < 1 || Size > (1u << 20)) return 0;
  const Byte Mode = Data[0];
  std::vector<Byte> Raw(Data + 1, Data + Size);
  if ((Mode & 1) != 0 && Raw.size() >= 20) {
    Raw.resize(std::max<std::size_t>(32, (Raw.size() + 7) / 8 * 8));
    PutInt32LE(Raw.data() + 16, static_cast<Integer>(Raw.size()));
  }
  TDIRIDIMessageCoding Coding;
  Coding.Cipher = (Mode & 2) != 0 ? &Fuzz.Cipher : nullptr;
  Coding.MaxMessageSize = (Mode & 4) != 0 ? 4096 : (1 << 20);
  const Currency Peer = kVersions[(Mode >> 3) & 3];
  if ((Mode & 32) != 0) {
    ThroughChannel(Raw, Coding, Peer);
  } else {
    FromMemory(Raw, Coding, Peer);
  }
  return 0;
}
