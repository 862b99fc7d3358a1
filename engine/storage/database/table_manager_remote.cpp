// What a remote table manager knows of its table: the values the server
// sends, taken into the table files' in-memory headers and definitions
// (no file is opened).
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/remote_versions.h"

namespace diridi {

void TDIRIDITableManager::UnpackStaticTableInfo(TDIRIDIIncomingMessage& Reply) {
  const bool WithPassword =
      FDatabaseManager->SessionManager()->RemoteEngineVersion() >= remote_version::OpenCursorTablePassword;
  // Everything is read and checked first, so that a bad reply leaves the
  // table as it was.
  TDIRIDIRemoteTableInfo Info;
  diridi::UnpackStaticTableInfo(Reply, WithPassword, Info);
  FDataFile.UnpackStaticTableInfo(Info.DataHeaderBytes.data(), Info.FieldBytes.data(),
                                  static_cast<Integer>(Info.FieldBytes.size()));
  FIndexFile.UnpackStaticTableInfo(Info.IndexHeaderBytes.data(), Info.IndexBytes.data(),
                                   static_cast<Integer>(Info.IndexBytes.size()));
  FBlobFile.SetHeader(Info.BlobHeader);
  FReadOnly = Info.ReadOnly;
  FMarkedReadOnly = Info.MarkedReadOnly;
  if (FMarkedReadOnly) FReadOnly = true;
  if (WithPassword && !Info.Password.empty()) {
    FDataPassword.Initialize(Info.Password);
  } else {
    FDataPassword.Clear();
  }
}

void TDIRIDITableManager::UnpackVariableTableInfo(TDIRIDIIncomingMessage& Reply) {
  TDIRIDIVariableTableInfo Info;
  diridi::UnpackVariableTableInfo(Reply, Info);
  ApplyVariableTableInfo(Info);
}

void TDIRIDITableManager::ApplyVariableTableInfo(const TDIRIDIVariableTableInfo& Info) {
  FDataFile.UnpackVariableTableInfo(Info.PhysicalRecordsUsed, Info.LastAutoIncID, Info.LastUpdated,
                                    Info.RecordCount);
}

}  // namespace diridi
