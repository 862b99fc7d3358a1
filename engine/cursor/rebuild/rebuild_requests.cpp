/*
 * Each function sends one rebuild request for a remote cursor: it begins a message under the
 * request's code, packs the arguments in the order the server expects and exchanges it for the
 * reply. The request object is local and tied to the cursor, so nothing of it outlives the call.
 */
#include "engine/cursor/rebuild/rebuild_requests.h"

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/cursor/remote/definition_packing.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

void SendOptimizeTable(TDIRIDICursor& Cursor, const AnsiString& OptimizeIndexName, bool SuppressBackups,
                       bool SendProgress) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_OPTIMIZETABLE);
  Message.PackString(Cursor.TableName());
  Message.PackString(OptimizeIndexName);
  Message.PackBoolean(SuppressBackups);
  Message.PackBoolean(SendProgress);
  Request.Exchange();
}

void SendCopyTable(TDIRIDICursor& Cursor, const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                   bool CopyIndexes, bool SendProgress, bool CopyData) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_COPYTABLE);
  Message.PackString(NewDatabaseName);
  Message.PackString(NewTableName);
  Message.PackBoolean(CopyIndexes);
  Message.PackBoolean(SendProgress);
  // The flag goes last, so leaving it out for an older server shifts no other value.
  if (Cursor.RemoteEngineVersion() >= remote_version::CopyTableData) Message.PackBoolean(CopyData);
  Request.Exchange();
  // Reads from the reply, so it has to come after the exchange.
  Request.UnpackCursorInfo();
}

void SendAlterTable(TDIRIDICursor& Cursor, const TDIRIDIRebuildStructure& S, const std::vector<AnsiString>* StopWords,
                    const TDIRIDICharSet& SpaceChars, const TDIRIDICharSet& IncludeChars, bool SuppressBackups,
                    bool SendProgress, bool SendDataLost) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_ALTERTABLE);
  Message.PackString(Cursor.TableName());
  // S goes out in two parts: its properties here, its fields and indexes at the end, after the
  // flags.
  PackTableProperties(Message, S);
  PackTextIndexParams(Message, StopWords, SpaceChars, IncludeChars);
  Message.PackBoolean(SuppressBackups);
  Message.PackBoolean(SendProgress);
  Message.PackBoolean(SendDataLost);
  PackTableStructure(Message, S);
  Request.Exchange();
}

}  // namespace diridi
