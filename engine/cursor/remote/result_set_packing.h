// The server's side of what a remote cursor reads from an open reply or
// from a statement's reply: the values are packed from a local cursor in
// exactly the form the client's readers take them (UnpackResultSetInfo,
// OpenCursor without a request, UnpackCursorInfo, UnpackResultSetFields;
// the layouts are described in storage/database/remote_table_info.h).
//
// Pure functions over an open local cursor and a message being packed; one
// thread, as the cursor.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class TDIRIDICursor;

// The cursor's identity as a client knows it: RemoteID (the server's
// handle of the cursor), table name, Exclusive, Temporary, ResultSet,
// SourceTable.
void PackCursorIdentity(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Integer RemoteID);
// ReadOnly, MarkedReadOnly, the data header, the table password (peers
// 4.16 and later), the field definitions, the index header, index slots 0
// to IndexCount and slot 31, the blob header.
void PackStaticTableInfo(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Currency PeerVersion);
// Logical and physical record number, visible record count, the table's
// changing information, the bookmark, BOF and EOF.
void PackCursorInfo(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor);
// The fields the cursor shows (count, then each definition, a computed
// one followed by its packed expression).
void PackResultSetFields(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Currency PeerVersion);

}  // namespace diridi
