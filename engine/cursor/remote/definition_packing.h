// How table creation (470) and alteration (480) requests carry a table's
// properties, full-text parameters and definitions.
//
//   properties       LocaleID (4), UserMajorVersion (2), UserMinorVersion
//                    (2), Encrypted (1), Password (string), Description
//                    (string), IndexPageSize (4), BlobBlockSize (4),
//                    LastAutoIncID (4)
//   text parameters  the stop words (an Integer count, -1 for none, then
//                    each word as a string), then the space and the include
//                    characters, each as the string of the set's members
//                    in code order
//   structure        FieldCount (2), the field definitions (768 bytes
//                    each), IndexCount (1), the index definitions of slots
//                    0..IndexCount (768 bytes each), the full-text one
#pragma once

#include <array>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

// The set's members in code order.
AnsiString CharSetText(const TDIRIDICharSet& Set);

void PackTextIndexParams(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>* StopWords,
                         const TDIRIDICharSet& SpaceChars, const TDIRIDICharSet& IncludeChars);
void PackTableProperties(TDIRIDIOutgoingMessage& Message, const TDIRIDITableDefinition& Definition);
void PackTableStructure(TDIRIDIOutgoingMessage& Message, const TDIRIDITableDefinition& Definition);

}  // namespace diridi
