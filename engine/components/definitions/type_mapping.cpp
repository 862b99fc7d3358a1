/*
 * Two switch tables translate between platform field types and engine type/subtype pairs, and a
 * few small functions settle what size goes with a type. A definition goes to the engine through
 * the first table and an engine field comes back through the second. The trip is lossy, because
 * several platform types share one engine code. Nothing is kept between calls.
 */
#include "engine/components/definitions/type_mapping.h"

#include "engine/foundation/values/data_types.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

// Platform types that share a pair cannot be told apart afterwards: ftWideString becomes
// DIRIDI_STRING with subtype 0 and is read back as ftString, and ftOraClob is read back as plain
// ftBlob.
TEngineTypeCode FieldTypeToEngine(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftWideString: return {DIRIDI_STRING, 0};
    case ftFixedChar: return {DIRIDI_STRING, DIRIDI_FIXEDCHAR};
    case ftGuid: return {DIRIDI_STRING, DIRIDI_GUID};
    case ftSmallint: return {DIRIDI_SMALLINT, 0};
    case ftInteger: return {DIRIDI_INTEGER, 0};
    case ftAutoInc: return {DIRIDI_INTEGER, DIRIDI_AUTOINC};
    case ftWord: return {DIRIDI_WORD, 0};
    case ftBoolean: return {DIRIDI_BOOLEAN, 0};
    case ftFloat: return {DIRIDI_FLOAT, 0};
    case ftCurrency: return {DIRIDI_FLOAT, DIRIDI_MONEY};
    case ftBCD: return {DIRIDI_BCD, 0};
    case ftDate: return {DIRIDI_DATE, 0};
    case ftTime: return {DIRIDI_TIME, 0};
    case ftDateTime: return {DIRIDI_TIMESTAMP, 0};
    case ftBytes: return {DIRIDI_BYTES, 0};
    case ftVarBytes: return {DIRIDI_VARBYTES, 0};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return {DIRIDI_BLOB, 0};
    case ftMemo:
    case ftFmtMemo: return {DIRIDI_BLOB, DIRIDI_MEMO};
    case ftGraphic: return {DIRIDI_BLOB, DIRIDI_GRAPHIC};
    case ftLargeint: return {DIRIDI_LARGEINT, 0};
    case ftCursor: return {17, 0};
    case ftADT: return {20, 0};
    case ftArray: return {21, 0};
    case ftReference: return {22, 0};
    case ftDataSet: return {23, 0};
    default: return {0, 0};
  }
}

// The subtype matters only for strings, blobs, integers and floats. An unlisted subtype falls back
// to the general member of its family, so a blob of subtype 0 is ftBlob.
TFieldType EngineToFieldType(Byte DataType, Byte SubType) {
  switch (DataType) {
    case DIRIDI_STRING:
      if (SubType == DIRIDI_FIXEDCHAR) return ftFixedChar;
      if (SubType == DIRIDI_GUID) return ftGuid;
      return ftString;
    case DIRIDI_DATE: return ftDate;
    case DIRIDI_BLOB:
      if (SubType == 22 || SubType == 24 || SubType == 33) return ftMemo;
      if (SubType == 26) return ftGraphic;
      return ftBlob;
    case DIRIDI_BOOLEAN: return ftBoolean;
    case DIRIDI_SMALLINT: return ftSmallint;
    case DIRIDI_INTEGER: return SubType == DIRIDI_AUTOINC ? ftAutoInc : ftInteger;
    case DIRIDI_FLOAT: return SubType == DIRIDI_MONEY ? ftCurrency : ftFloat;
    case DIRIDI_BCD: return ftBCD;
    case DIRIDI_BYTES: return ftBytes;
    case DIRIDI_TIME: return ftTime;
    case DIRIDI_TIMESTAMP: return ftDateTime;
    case DIRIDI_WORD: return ftWord;
    // This code reads as a plain ftInteger whatever its subtype; the auto-increment test above is
    // not applied to it.
    case 13: return ftInteger;
    case DIRIDI_VARBYTES: return ftVarBytes;
    case 18:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

Integer EngineFieldSize(Byte DataType, Word Length, Byte Decimals) {
  if (DataType == DIRIDI_STRING || DataType == DIRIDI_BYTES || DataType == DIRIDI_VARBYTES) {
    return Length;
  }
  // For BCD the platform size is the number of decimals, so Length is ignored.
  if (DataType == DIRIDI_BCD) return Decimals;
  return 0;
}

Integer DefaultFieldSize(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return 20;
    case ftBCD: return 4;
    case ftBytes:
    case ftVarBytes: return 16;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
  }
}

// Both bounds are inclusive: a string of 512 passes, while 0 and 513 fail. BCD accepts 0 because
// it counts decimals. A type without a size must say 0, so ftInteger with size 4 is refused.
bool ValidFieldSize(TFieldType Type, Integer Size) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes: return Size >= 1 && Size <= 512;
    case ftBCD: return Size >= 0 && Size <= 32;
    default: return Size == 0;
  }
}

void CheckFieldSize(TFieldType Type, Integer Size) {
  if (!ValidFieldSize(Type, Size)) DatabaseError("Invalid field size");
}

}  // namespace diridi
