// The remote paths of a cursor's filters. The client keeps each filter's
// text, tree and callback; the server builds and keeps the bitmap, knows
// the filter by the handle it answered the add with, and judges a callback
// filter's records by calling back (callback type 1, answered by the
// filter the request under way names: cursor_request.h).
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// The flags that end both add requests; older servers read a zero byte
// between the two.
void PackAddFlags(TDIRIDIOutgoingMessage& Message, Currency ServerVersion, bool UseExisting, bool CalculateCosts) {
  Message.PackBoolean(UseExisting);
  if (ServerVersion < remote_version::AddFilterWithoutPad) Message.PackByte(0);
  Message.PackBoolean(CalculateCosts);
}

}  // namespace

void TDIRIDICursor::RemoteAddFilter(TDIRIDIFilter& Filter, bool FreeTokens, bool UseExisting, bool CalculateCosts) {
  const Currency Version = RemoteEngineVersion();
  TDIRIDICursorRequest Request(*this);
  if (Filter.IsCallbackFilter()) {
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_ADDCALLBACKFILTER);
    PackAddFlags(Message, Version, UseExisting, CalculateCosts);
    Request.Exchange();
    Filter.SetRemoteID(Request.Reply().UnpackInteger());
    return;
  }
  std::vector<Byte> Packed;
  const Integer Size = PackExpressionForPeer(Filter.FilterTokens(), Packed, UsesOldTokenNumbering(Version));
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_ADDEXPRFILTER);
  Message.PackInteger(Size);
  Message.Pack(Packed.data(), Size);
  Message.PackBoolean(FreeTokens);
  PackAddFlags(Message, Version, UseExisting, CalculateCosts);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  Filter.SetRemoteID(Reply.UnpackInteger());
  const Byte Level = Reply.UnpackByte();
  if (Level > static_cast<Byte>(olFull)) RaiseMalformedMessage();
  Filter.SetRemoteOptimizeLevel(static_cast<TDIRIDIOptimizeLevel>(Level));
}

void TDIRIDICursor::RemoteFilterRequest(Word Code, Integer FilterRemoteID) {
  TDIRIDICursorRequest Request(*this);
  // The server's cursor is put where this one is before the filters
  // change its view.
  Request.BeginAtPosition(Code).PackInteger(FilterRemoteID);
  if (Code == REQUEST_ACTIVATEFILTER) Request.SetPendingFilter(FilterRemoteID);
  Request.Exchange();
  if (Code == REQUEST_ACTIVATEFILTER) {
    FFilterExecutionTime =
        RemoteEngineVersion() >= remote_version::FilterExecutionTime ? Request.Reply().UnpackDouble() : 0;
  }
  Request.UnpackCursorInfo();
}

}  // namespace diridi
