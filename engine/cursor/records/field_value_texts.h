// The value texts of a field definition at work: the stored value of a
// Default text, and a stored value compared with a Minimum or Maximum text.
//
// Texts are the engine's locale-independent value texts (value_text.h); a
// text that does not read raises that reader's conversion error. Defaults
// know these keywords, in any letter case, only for the types listed:
//
//   type       keyword             stored value
//   String     CURRENT_GUID        a new random GUID, "{...}" (38 characters)
//   Date       CURRENT_DATE        today's day number
//   Time       CURRENT_TIME        the time of day in milliseconds
//   Timestamp  CURRENT_TIMESTAMP   now
//              CURRENT_DATE        today at 00:00:00.000
//              CURRENT_TIME        the time of day on 30 December 1899
//
// A limit text may use the same date and time keywords (table creation
// accepts them there), read at the moment of the check.
//
// The clock is CurrentDateTime (date_time.h); GUIDs come from the kernel's
// secure random source. Otherwise pure; any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

// The value bytes that the field's Default text stands for (a String as a
// null-terminated text, any other type its DataSize bytes). False, Value
// untouched, when the field takes no default: an empty text, a BLOB, Bytes
// or VarBytes field, or a type without a text form.
bool ComputeDefaultValue(const TDIRIDIFieldDefinition& Definition, std::vector<Byte>& Value);

// The sign of the field's stored Value against LimitText: -1 below, 0
// equal, 1 above. Strings compare through the table's locale with case, as
// null-terminated texts of at most DataSize bytes; Booleans put False below
// True; BCD values compare as Currency with the limit rounded to one.
// Types without an order (BLOB, Bytes, VarBytes) give 0: no limit applies.
Integer CheckFieldLimit(const TDIRIDIFieldDefinition& Definition, const Byte* Value,
                        const AnsiString& LimitText, Cardinal LocaleID);

}  // namespace diridi
