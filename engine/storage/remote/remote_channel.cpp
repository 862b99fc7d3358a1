#include "engine/storage/remote/remote_channel.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/socket_wrapper.h"

namespace diridi {

namespace {

constexpr Integer kPrefixSize = 20;  // signature and total size
constexpr Byte kMaxLevel = 9;

Cardinal ElapsedMs(std::chrono::steady_clock::time_point Since) {
  return static_cast<Cardinal>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - Since)
                                   .count());
}

// The milliseconds since Since for an owner that times its messages; 0,
// and no clock reading, for one that does not or when Since was not read
// (the owner began to time them meanwhile).
Cardinal ElapsedMsFor(TDIRIDIRemoteEvents& Events, std::chrono::steady_clock::time_point Since) {
  return Since != std::chrono::steady_clock::time_point{} && Events.TimesMessages() ? ElapsedMs(Since) : 0;
}

Word Percent(Integer Done, Integer Total) {
  return Total <= 0 ? 100 : static_cast<Word>(LargeInt{Done} * 100 / Total);
}

}  // namespace

void TDIRIDIRemoteEvents::ConnectionLost(TDIRIDIRemoteChannel& Channel) {
  if (Channel.Socket() == nullptr) return;
  try {
    Channel.Socket()->Disconnect();
  } catch (...) {
  }
}

TDIRIDIRemoteChannel::TDIRIDIRemoteChannel(TDIRIDIRemoteEvents& Events) : FEvents(Events) {}

void TDIRIDIRemoteChannel::SetSocket(TDIRIDISocketWrapper* Value) {
  FSocket = Value;
  FIncoming = {};
  DropReadAhead();
}

void TDIRIDIRemoteChannel::SetCompression(Byte Value) { FCompression = std::min(Value, kMaxLevel); }

void TDIRIDIRemoteChannel::SetTimeOut(Word Value) {
  FTimeOut = Value;
  FWaitMs = Cardinal{Value} * 1000;
}

void TDIRIDIRemoteChannel::SetWaitForever() { FWaitMs = InfiniteTimeout; }

TDIRIDIMessageCoding TDIRIDIRemoteChannel::OutgoingCoding() const {
  TDIRIDIMessageCoding Coding;
  Coding.Compression = FCompression;
  Coding.AdaptiveCompression = FPeerVersion >= remote_version::AdaptiveCompression;
  Coding.Cipher = FIsEncrypted && !FInitializingConnection ? FCipher : nullptr;
  return Coding;
}

TDIRIDIMessageCoding TDIRIDIRemoteChannel::IncomingCoding() const {
  TDIRIDIMessageCoding Coding = OutgoingCoding();
  Coding.MaxMessageSize = FMaxMessageSize;
  return Coding;
}

void TDIRIDIRemoteChannel::RaiseConnectionLost() {
  GetEngineManager().RaiseError(DIRIDI_REMOTECOMMLOST, FEvents.RemoteLocation());
}

void TDIRIDIRemoteChannel::LostAndRaise() {
  FIncoming = {};
  DropReadAhead();
  FEvents.ConnectionLost(*this);
  RaiseConnectionLost();
}

// ---- Sending ----

void TDIRIDIRemoteChannel::Send(TDIRIDIOutgoingMessage& Message) {
  const bool IsRequest = &Message == &FRequest;
  if (IsRequest) FRequestSentWhole = false;
  // A new exchange starts: whatever was half received belongs to the old one.
  FIncoming = {};
  const Integer Total = Message.TotalSize();
  if (Total < kSmallestMessageSize) throw EDIRIDIError("No finished remote message to send");
  const auto Started = FEvents.TimesMessages() ? TClock::now() : TClock::time_point{};
  Integer Out = 0;
  try {
    FEvents.SendProgress(0, 0);
    Word LastPercent = 0;
    while (FSocket != nullptr && FSocket->Connected() && Out < Total) {
      const Integer Piece = std::min(Total - Out, kMessagePieceSize);
      const Integer Sent = FSocket->SendBuffer(Message.Data() + Out, Piece);
      if (Sent <= 0) break;
      Out += Sent;
      const Word Done = Percent(Out, Total);
      if (Done >= LastPercent + FProgressPercent && Out < Total) {
        FEvents.SendProgress(Out, Done);
        LastPercent = Done;
      }
    }
  } catch (...) {
    Out = -1;
  }
  if (Out != Total) LostAndRaise();
  if (IsRequest) FRequestSentWhole = true;
  FEvents.SendProgress(Total, 100);
  FEvents.MessageSent(Message.Code(), Total, ElapsedMsFor(FEvents, Started));
}

// ---- Receiving ----

TDIRIDIRemoteChannel::TClock::time_point TDIRIDIRemoteChannel::WaitLimit() const {
  TClock::time_point Limit = FHasDeadline ? FDeadline : TClock::time_point::max();
  if (FMessageTimeLimit > 0 && FIncoming.Got > 0) {
    // A second more for each 64 KiB that came: 64 bytes a millisecond.
    const auto Whole = FIncoming.Started + std::chrono::milliseconds(FMessageTimeLimit) +
                       std::chrono::milliseconds(FIncoming.Got / 64);
    Limit = std::min(Limit, Whole);
  }
  return Limit;
}

bool TDIRIDIRemoteChannel::MessageLimitPassed() const {
  return FIncoming.Got > 0 && TClock::now() >= WaitLimit();
}

Integer TDIRIDIRemoteChannel::ReadSocket(Byte* Into, Integer Count) {
  Cardinal Wait = FWaitMs;
  const TClock::time_point Limit = WaitLimit();
  if (Limit != TClock::time_point::max()) {
    const TClock::time_point Now = TClock::now();
    if (Now >= Limit) return TDIRIDISocketWrapper::NoDataWaiting;
    const LargeInt Left = std::chrono::ceil<std::chrono::milliseconds>(Limit - Now).count();
    if (Wait == InfiniteTimeout || Left < LargeInt{Wait}) Wait = static_cast<Cardinal>(Left);
  }
  // One call whether the bytes are here or still to come: the wait is the
  // socket's own, so a message costs no poll before its reads.
  return FSocket->ReceiveWithin(Into, Count, Wait);
}

Integer TDIRIDIRemoteChannel::ReadAhead(Byte* Into, Integer Count) {
  if (FAheadEnd == FAheadStart) {
    // A read as large as the buffer goes straight to its place; it never
    // takes more than the message still owes.
    if (Count >= kReadAheadSize) return ReadSocket(Into, Count);
    // A smaller one asks for all that has arrived: the rest of this message
    // in the same call, and whatever came behind it (a ping behind a
    // request) kept for the next.
    const Integer Read = FillReadAhead();
    if (Read <= 0) return Read;
  }
  const Integer Taken = std::min(Count, FAheadEnd - FAheadStart);
  std::memcpy(Into, FAhead.data() + FAheadStart, static_cast<std::size_t>(Taken));
  FAheadStart += Taken;
  if (FAheadStart == FAheadEnd) FAheadStart = FAheadEnd = 0;
  return Taken;
}

Integer TDIRIDIRemoteChannel::FillReadAhead() {
  if (FAhead.empty()) FAhead.resize(kReadAheadSize);
  const Integer Read = ReadSocket(FAhead.data(), kReadAheadSize);
  FAheadStart = 0;
  FAheadEnd = Read > 0 ? Read : 0;
  return Read;
}

void TDIRIDIRemoteChannel::DropReadAhead() { FAheadStart = FAheadEnd = 0; }

TDIRIDIReceiveResult TDIRIDIRemoteChannel::ReceivePieces() {
  TIncoming& In = FIncoming;
  const auto Take = [this](Byte* Into, Integer Count) { return ReadAhead(Into, Count); };
  while (In.Got < kPrefixSize) {
    if (!FSocket->Connected()) return rrFailed;
    const Integer Read = Take(In.Prefix + In.Got, kPrefixSize - In.Got);
    if (Read == TDIRIDISocketWrapper::NoDataWaiting) return MessageLimitPassed() ? rrFailed : rrTimedOut;
    if (Read <= 0) return rrFailed;
    const bool SignatureDone = In.Got >= 16;
    In.Got += Read;
    if (!SignatureDone && In.Got >= 16 && !IsAcceptedSignature(In.Prefix)) return rrFailed;
  }
  if (In.Total == 0) {
    const Integer Total = GetInt32LE(In.Prefix + message_offset::TotalSize);
    const Integer Max = FMaxMessageSize > 0 ? FMaxMessageSize : GetEngineManager().MaxRemoteMessageSize();
    // Checked before any buffer is sized for it; the buffer then grows
    // with the bytes that arrive, never to a size only announced.
    if (!ValidMessageTotalSize(Total, Max)) return rrFailed;
    std::memcpy(FReply.PrepareReceive(std::min(Total, kMessagePieceSize)), In.Prefix, kPrefixSize);
    In.Total = Total;
  }
  TDIRIDIMessageBuffer& Buffer = FReply.Buffer();
  while (In.Got < In.Total) {
    if (!FSocket->Connected()) return rrFailed;
    const Integer Piece = std::min(In.Total - In.Got, kMessagePieceSize);
    if (Buffer.Size() < In.Got + Piece) {
      // Doubling keeps the copies of a large message linear.
      Buffer.Reserve(std::min<LargeInt>(In.Total, std::max<LargeInt>(In.Got + Piece, 2 * LargeInt{Buffer.Size()})));
    }
    const Integer Read = Take(Buffer.Data() + In.Got, Piece);
    if (Read == TDIRIDISocketWrapper::NoDataWaiting) return MessageLimitPassed() ? rrFailed : rrTimedOut;
    if (Read <= 0) return rrFailed;
    In.Got += Read;
    const Word Done = Percent(In.Got, In.Total);
    if (Done >= In.LastPercent + FProgressPercent && In.Got < In.Total) {
      FEvents.ReceiveProgress(In.Got, Done);
      In.LastPercent = Done;
    }
  }
  return rrReceived;
}

TDIRIDIReceiveResult TDIRIDIRemoteChannel::ReceiveStart() {
  // The first read goes straight into the reply's buffer (never smaller
  // than a piece): a message that comes whole in it is not copied again.
  // The reply's header and position stay until the message is whole.
  FReply.Buffer().Reserve(kReadAheadSize);
  Byte* Into = FReply.Buffer().Data();
  const Integer Read = ReadSocket(Into, kReadAheadSize);
  if (Read == TDIRIDISocketWrapper::NoDataWaiting) return rrTimedOut;
  if (Read <= 0) {
    DropReadAhead();
    return rrFailed;
  }
  FEvents.ReceiveProgress(0, 0);
  TIncoming& In = FIncoming;
  const Integer Total = Read >= kPrefixSize ? GetInt32LE(Into + message_offset::TotalSize) : 0;
  const Integer Max = FMaxMessageSize > 0 ? FMaxMessageSize : GetEngineManager().MaxRemoteMessageSize();
  if (Read < kPrefixSize || !IsAcceptedSignature(Into) || !ValidMessageTotalSize(Total, Max)) {
    // Too short to judge, or a message that fails: the bytes go the
    // piecewise way, which judges them as it always has.
    In.Started = TClock::now();
    if (FAhead.empty()) FAhead.resize(kReadAheadSize);
    std::memcpy(FAhead.data(), Into, static_cast<std::size_t>(Read));
    FAheadStart = 0;
    FAheadEnd = Read;
    return rrReceived;
  }
  std::memcpy(In.Prefix, Into, kPrefixSize);
  FReply.PrepareReceive(std::min(Total, kMessagePieceSize));
  In.Total = Total;
  In.Got = std::min(Read, Total);
  // The message's time limit runs from its first bytes; one that came
  // whole in them needs the clock only for an owner that times messages.
  if (In.Got < Total || FEvents.TimesMessages()) In.Started = TClock::now();
  if (Read > Total) {
    // The start of the next message: kept for the next receive.
    if (FAhead.empty()) FAhead.resize(kReadAheadSize);
    std::memcpy(FAhead.data(), Into + Total, static_cast<std::size_t>(Read - Total));
    FAheadStart = 0;
    FAheadEnd = Read - Total;
  }
  const Word Done = Percent(In.Got, In.Total);
  if (Done >= In.LastPercent + FProgressPercent && In.Got < In.Total) {
    FEvents.ReceiveProgress(In.Got, Done);
    In.LastPercent = Done;
  }
  return rrReceived;
}

TDIRIDIReceiveResult TDIRIDIRemoteChannel::ReceiveMessage() {
  if (FSocket == nullptr) return rrFailed;
  TDIRIDIReceiveResult Result = rrFailed;
  try {
    if (FIncoming.Got == 0) {
      // The wait for a message is its first read (bytes read ahead are its
      // start already): nothing has begun until a byte is here.
      if (!HasReadAhead()) {
        Result = ReceiveStart();
        if (Result == rrTimedOut) return Result;
      } else {
        FIncoming.Started = TClock::now();
        FEvents.ReceiveProgress(0, 0);
        Result = rrReceived;
      }
    } else {
      Result = rrReceived;
    }
    if (Result == rrReceived) Result = ReceivePieces();
  } catch (...) {
    Result = rrFailed;
  }
  if (Result == rrTimedOut) return Result;
  const TIncoming In = FIncoming;
  FIncoming = {};
  if (Result != rrReceived) {
    // What follows a failed message cannot be trusted.
    DropReadAhead();
    return Result;
  }
  FEvents.ReceiveProgress(In.Total, 100);
  // A malformed message raises 15002 from here.
  FReply.BeginUnpack(In.Total, IncomingCoding());
  FEvents.MessageReceived(FReply.Code(), FReply.TotalSize(), ElapsedMsFor(FEvents, In.Started));
  return rrReceived;
}

void TDIRIDIRemoteChannel::AnswerSessionCallback(Word CallbackType) {
  if (CallbackType == ctTablePassword) {
    TDIRIDITablePasswordCallback Callback;
    Callback.Supplied = FEvents.AskForPassword();
    PackCallbackAnswer(FAnswer, Callback);
  } else {
    TDIRIDIProcedureProgressCallback Callback;
    UnpackCallback(FReply, Callback, FPeerVersion);
    FEvents.ProcedureProgress(Callback.Status, Callback.Percent, Callback.Abort);
    PackCallbackAnswer(FAnswer, Callback);
  }
  SendAnswer();
}

void TDIRIDIRemoteChannel::Receive(Word& CallbackType) {
  for (;;) {
    TDIRIDIReceiveResult Result = rrFailed;
    try {
      Result = ReceiveMessage();
    } catch (const EDIRIDIEngineError&) {
      // A malformed message: what follows it cannot be trusted either.
      FEvents.ConnectionLost(*this);
      throw;
    }
    if (Result == rrFailed) LostAndRaise();
    if (Result == rrTimedOut) {
      bool StayConnected = false;
      if (!FEvents.ReceiveTimedOut(StayConnected)) LostAndRaise();
      if (!StayConnected) {
        FIncoming = {};
        FEvents.ConnectionLost(*this);
        throw EDIRIDIAbort();
      }
      continue;
    }
    if (FReply.Code() != DIRIDI_REMOTECALLBACK) return;
    CallbackType = FReply.UnpackWord();
    if (CallbackType != ctTablePassword && CallbackType != ctProcedureProgress) return;
    AnswerSessionCallback(CallbackType);
  }
}

void TDIRIDIRemoteChannel::Receive() {
  Word CallbackType = 0;
  Receive(CallbackType);
}

void TDIRIDIRemoteChannel::SendReceive(Word& CallbackType) {
  try {
    try {
      Send(FRequest);
      Receive(CallbackType);
      return;
    } catch (const EDIRIDIAbort&) {
      throw;
    } catch (...) {
      // The first failure: reconnect and send the same bytes again.
    }
    FEvents.HandleReconnect(*this);
    Send(FRequest);
    Receive(CallbackType);
  } catch (const EDIRIDIAbort&) {
    RaiseConnectionLost();
  }
}

void TDIRIDIRemoteChannel::SendReceive() {
  Word CallbackType = 0;
  SendReceive(CallbackType);
}

TDIRIDIOutgoingMessage& TDIRIDIRemoteChannel::BeginAnswer() {
  FAnswer.SetCode(REQUEST_CALLBACKRESPONSE);
  FAnswer.BeginPack();
  return FAnswer;
}

void TDIRIDIRemoteChannel::SendAnswer() {
  FAnswer.EndPack(OutgoingCoding());
  Send(FAnswer);
}

void TDIRIDIRemoteChannel::CheckForException() {
  if (FReply.Code() != 0) UnpackException();
}

void TDIRIDIRemoteChannel::UnpackException() {
  RaiseErrorReply(FReply, FReply.Code(), FPeerVersion, FEvents.RemoteLocation());
}

void TDIRIDIRemoteChannel::EndExchange() {
  FRequest.Shrink();
  FAnswer.Shrink();
  FReply.Shrink();
}

}  // namespace diridi
