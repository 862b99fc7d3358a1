// RepairTable: the checks every table operation of this kind makes, then
// the run on a local table (table_repair.h) or request 490 on a remote one.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

bool TDIRIDICursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                bool ForceIndexRebuild, bool RecoverDeletedRecords) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!VerifyOnly) CheckNotReadOnly();
  TDIRIDIRepairOptions Options;
  Options.VerifyOnly = VerifyOnly;
  Options.FixBlobSignatures = FixBlobSignatures;
  Options.SendProgress = SendProgress;
  Options.SendLog = SendLog;
  Options.ForceIndexRebuild = ForceIndexRebuild;
  Options.RecoverDeletedRecords = RecoverDeletedRecords;
  if (IsRemote()) return TDIRIDITableRepair::ExecuteRemote(*this, Options);
  TDIRIDITableRepair Run(*this, Options);
  return Run.Execute();
}

bool TDIRIDITableRepair::ExecuteRemote(TDIRIDICursor& Cursor, const TDIRIDIRepairOptions& Options) {
  // The request has no room for the flag: sent without it, the server
  // would run a repair that silently leaves the deleted records deleted.
  if (Options.RecoverDeletedRecords) {
    GetEngineManager().RaiseError(DIRIDI_REMOTEINVREQUEST, {}, {}, Cursor.ProperDatabaseName(),
                                  Cursor.ProperTableName(), {}, {},
                                  "Deleted records can only be recovered on a local table");
  }
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_REPAIRTABLE);
  Message.PackString(Cursor.TableName());
  Message.PackBoolean(Options.VerifyOnly);
  Message.PackBoolean(Options.FixBlobSignatures);
  Message.PackBoolean(Options.SendProgress);
  Message.PackBoolean(Options.SendLog);
  Message.PackBoolean(Options.ForceIndexRebuild);
  Request.Exchange();
  return Request.Reply().UnpackBoolean();
}

}  // namespace diridi
