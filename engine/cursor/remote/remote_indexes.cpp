// The remote paths of adding and deleting indexes. The server builds or
// drops the index in its own files (sending progress and data-lost
// callbacks during a build when asked, answered through this cursor's
// hooks); this cursor then brings its copy of the index definitions in
// line, so that choosing an index by name finds what the server holds,
// and takes the position the reply gives.
#include <array>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

void TDIRIDICursor::RemoteAddIndex(bool Primary, const TDIRIDIIndexDefinition& NewIndexDefinition,
                                   bool SendProgress, bool SendDataLost) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message =
      Request.BeginAtPosition(Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX);
  std::array<Byte, IndexDefinitionSize> Slot{};
  WriteIndexDefinition(NewIndexDefinition, Slot.data());
  Message.Pack(Slot.data(), IndexDefinitionSize);
  Message.PackBoolean(SendProgress);
  if (RemoteEngineVersion() >= remote_version::AddIndexDataLost) Message.PackBoolean(SendDataLost);
  Request.Exchange();
  if (Primary) {
    FTableManager->AddPrimaryIndex(NewIndexDefinition);
  } else {
    FTableManager->AddSecondaryIndex(NewIndexDefinition);
  }
  // The server's cursor is back on its index with the range gone; a new
  // primary index changes the key, and so the bookmark, of position 0.
  ClearRange();
  SelectIndexPos(FIndexPos == NoIndexPos ? Byte{0} : FIndexPos);
  UpdateFiltersInEffect();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::RemoteDeleteIndex(const AnsiString& DeleteIndexName, Byte CurIndexPos) {
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_DELETEINDEX).PackString(DeleteIndexName);
  Request.Exchange();
  ClearRange();
  RemoveIndexAt(CurIndexPos, true, true);
  // The reply's bookmark is a key of the primary index.
  SelectIndexPos(0);
  UpdateFiltersInEffect();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::RemoteDeleteAllIndexes() {
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_DELETEALLINDEXES);
  Request.Exchange();
  ClearRange();
  for (Integer Pos = FTableManager->IndexCount(); Pos >= 0; --Pos) RemoveIndexAt(static_cast<Byte>(Pos), true, true);
  SelectIndexPos(0);
  UpdateFiltersInEffect();
  Request.UnpackCursorInfo();
}

}  // namespace diridi
