// Finding a field definition among a cursor's own definitions (positions
// 1 .. count, the definitions the cursor owns) by number, position or
// name, and the error of a field that is not there.
//
// The error is 9985 (DIRIDI_OUTOFRANGE, "Invalid field number or name '%s'
// specified for the table '%s'") naming what was asked for: the number,
// the position or the name, so a caller can tell which lookup failed.
//
// Pure functions; any thread that may use the definitions.
#pragma once

#include <memory>
#include <span>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

// Positions 1 .. n at 0 .. n - 1; empty slots are passed over.
using TDIRIDIFieldList = std::span<const std::unique_ptr<TDIRIDIFieldDefinition>>;

// The first definition numbered FieldNum, or nullptr.
TDIRIDIFieldDefinition* FindFieldByNumber(TDIRIDIFieldList Fields, Word FieldNum);
// The definition at 1-based FieldIndex, or nullptr outside 1 .. size.
TDIRIDIFieldDefinition* FindFieldByPos(TDIRIDIFieldList Fields, Integer FieldIndex);
// The first definition whose name equals NameOfField without regard to
// case (the table's locale), or nullptr.
TDIRIDIFieldDefinition* FindFieldByName(TDIRIDIFieldList Fields,
                                        const AnsiString& NameOfField, Cardinal LocaleID);

// 9985 naming Field (a number or position as its decimal text, or a name).
[[noreturn]] void RaiseFieldOutOfRange(const TDIRIDITableErrorNames& Names, const AnsiString& Field);

}  // namespace diridi
