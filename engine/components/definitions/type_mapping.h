// The two-way mapping between the platform's field types and the engine's
// data types, with the platform's default sizes and size rules.
//
// Platform to engine: the engine type and subtype a definition, parameter
// or function declaration of a TFieldType is handed to the engine with
// (type 0 when the engine has none). Engine to platform: the TFieldType of
// an engine type and subtype (ftUnknown when none), and the platform size
// of an engine field.
//
// Pure functions; any thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "platform/dataset/field_types.h"

namespace diridi {

struct TEngineTypeCode {
  Byte DataType = 0;
  Byte SubType = 0;
  bool operator==(const TEngineTypeCode&) const = default;
};

TEngineTypeCode FieldTypeToEngine(TFieldType Type);
TFieldType EngineToFieldType(Byte DataType, Byte SubType);
// The platform Size of an engine field: its length for strings, bytes and
// var-bytes, its decimals for BCD, else 0.
Integer EngineFieldSize(Byte DataType, Word Length, Byte Decimals);
// The size a definition takes when its type changes: 20 for strings, 4 for
// BCD, 16 for bytes, 10 for arrays, 38 for GUIDs, else 0.
Integer DefaultFieldSize(TFieldType Type);
// False when Size does not suit Type: 1..512 for strings, GUIDs and bytes,
// 0..32 for BCD, 0 for every other type.
bool ValidFieldSize(TFieldType Type, Integer Size);
// Raises EDIRIDIError "Invalid field size" when Size does not suit Type.
void CheckFieldSize(TFieldType Type, Integer Size);

}  // namespace diridi
