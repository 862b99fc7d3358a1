// The remote requests of the table rebuilds: the server runs the local
// operation and sends the progress and data-lost callbacks asked for,
// which the cursor's receive loop hands to the cursor's hooks.
//
//   480 AlterTable     table name, the new properties, the full-text
//                      parameters, SuppressBackups, send-progress and
//                      send-data-lost flags, the fields, the indexes of
//                      slots 0..IndexCount and the full-text one; no reply
//                      values
//   540 OptimizeTable  table name, index name, SuppressBackups,
//                      SendProgress; no reply values
//   550 CopyTable      database name, table name, CopyIndexes,
//                      SendProgress, and CopyData for servers from 4.35 on;
//                      the reply ends in the cursor information
#pragma once

#include <vector>

#include "engine/cursor/rebuild/rebuild_support.h"

namespace diridi {

class TDIRIDICursor;

void SendOptimizeTable(TDIRIDICursor& Cursor, const AnsiString& OptimizeIndexName, bool SuppressBackups,
                       bool SendProgress);
void SendCopyTable(TDIRIDICursor& Cursor, const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                   bool CopyIndexes, bool SendProgress, bool CopyData);
// Structure: the properties (sizes rounded) and the definitions as given;
// its own stop words and sets are not sent: StopWords (nullptr: none
// given) and the two sets as the caller passed them are.
void SendAlterTable(TDIRIDICursor& Cursor, const TDIRIDIRebuildStructure& Structure,
                    const std::vector<AnsiString>* StopWords, const TDIRIDICharSet& SpaceChars,
                    const TDIRIDICharSet& IncludeChars, bool SuppressBackups, bool SendProgress, bool SendDataLost);

}  // namespace diridi
