/*
 * Sends text exports, text imports and stream transfers to the server as single requests. Each
 * function packs the cursor's position first, then its own arguments in a fixed order, exchanges
 * the message and takes over the cursor state from the reply. The order of the Pack and Unpack
 * calls is the wire format, so it can only change together with the server's side.
 */
#include "engine/cursor/transfer/transfer_remote.h"

#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// The cursor's position, from which the server's cursor starts.
TDIRIDIOutgoingMessage& BeginAtPosition(TDIRIDICursorRequest& Request, TDIRIDICursor& Cursor, Word Code) {
  TDIRIDIOutgoingMessage& Message = Request.Begin(Code);
  Message.Pack(Cursor.BookmarkBuffer().data(), Cursor.BookmarkSize());
  Message.PackBoolean(Cursor.IsBOF());
  Message.PackBoolean(Cursor.IsEOF());
  return Message;
}

// Servers below this version get the stream requests without the mode byte and the SendErrors
// flag.
bool ServerTakesMode(const TDIRIDICursor& Cursor) { return Cursor.RemoteEngineVersion() >= StreamModeRemoteVersion; }

}  // namespace

void RemoteTextTransfer(TDIRIDICursor& Cursor, Word RequestCode, const TDIRIDITextTransfer& Transfer) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = BeginAtPosition(Request, Cursor, RequestCode);
  Message.PackString(Transfer.FileName);
  Message.PackByte(static_cast<Byte>(Transfer.Delimiter));
  // The count goes ahead of the definitions and is sent as a Word, so it has to stay within 65535.
  Message.PackWord(static_cast<Word>(Transfer.FieldDefinitions->size()));
  PackFieldDefinitions(Message, *Transfer.FieldDefinitions);
  Message.PackString(Transfer.Formats.DateFormat);
  Message.PackString(Transfer.Formats.TimeFormat);
  Message.PackByte(static_cast<Byte>(Transfer.Formats.DecimalSeparator));
  Message.PackBoolean(Transfer.Headers);
  Message.PackBoolean(Transfer.SendProgress);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

void RemoteSaveToStream(TDIRIDICursor& Cursor, std::vector<Byte>& DestBuffer, Byte Mode, bool SendProgress) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = BeginAtPosition(Request, Cursor, REQUEST_SAVETOSTREAM);
  if (ServerTakesMode(Cursor)) Message.PackByte(Mode);
  Message.PackBoolean(SendProgress);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const Integer Size = Reply.UnpackInteger();
  // The announced size is checked against what is left of the reply before the bytes are unpacked,
  // and the unpacked length must then match it exactly.
  if (Size < 0 || Size > Reply.RemainingSize()) RaiseMalformedMessage();
  std::vector<Byte> Stream = Reply.UnpackBytes();
  if (Stream.size() != static_cast<std::size_t>(Size)) RaiseMalformedMessage();
  Request.UnpackCursorInfo();
  // Assigned last, so a failed exchange or a malformed reply leaves the caller's buffer as it was.
  DestBuffer = std::move(Stream);
}

void RemoteLoadFromStream(TDIRIDICursor& Cursor, const Byte* SourceBuffer, Integer SourceBufferSize, Byte Mode,
                          bool SendProgress, bool SendErrors) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = BeginAtPosition(Request, Cursor, REQUEST_LOADFROMSTREAM);
  Message.PackInteger(SourceBufferSize);
  Message.Pack(SourceBuffer, SourceBufferSize);
  const bool TakesMode = ServerTakesMode(Cursor);
  // The mode goes before SendProgress and SendErrors after it; both depend on the same version
  // test, so an older server finds SendProgress directly behind the stream's bytes.
  if (TakesMode) Message.PackByte(Mode);
  Message.PackBoolean(SendProgress);
  if (TakesMode) Message.PackBoolean(SendErrors);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

}  // namespace diridi
