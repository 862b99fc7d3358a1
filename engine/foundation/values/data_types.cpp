#include "engine/foundation/values/data_types.h"

#include <algorithm>
#include <string>

namespace diridi {

bool IsDataType(Byte DataType) {
  switch (DataType) {
    case DIRIDI_STRING:
    case DIRIDI_DATE:
    case DIRIDI_BLOB:
    case DIRIDI_BOOLEAN:
    case DIRIDI_SMALLINT:
    case DIRIDI_INTEGER:
    case DIRIDI_FLOAT:
    case DIRIDI_BCD:
    case DIRIDI_BYTES:
    case DIRIDI_TIME:
    case DIRIDI_TIMESTAMP:
    case DIRIDI_WORD:
    case DIRIDI_VARBYTES:
    case DIRIDI_LARGEINT:
      return true;
    default:
      return false;
  }
}

const char* DataTypeName(Byte DataType, Byte SubType) {
  switch (DataType) {
    case DIRIDI_STRING:
      if (SubType == DIRIDI_FIXEDCHAR) return "FixedChar";
      if (SubType == DIRIDI_GUID) return "GUID";
      return "String";
    case DIRIDI_DATE:
      return "Date";
    case DIRIDI_BLOB:
      if (SubType == DIRIDI_MEMO) return "Memo";
      if (SubType == DIRIDI_GRAPHIC) return "Graphic";
      return "BLOB";
    case DIRIDI_BOOLEAN:
      return "Boolean";
    case DIRIDI_SMALLINT:
      return "SmallInt";
    case DIRIDI_INTEGER:
      return SubType == DIRIDI_AUTOINC ? "AutoInc" : "Integer";
    case DIRIDI_FLOAT:
      return SubType == DIRIDI_MONEY ? "Currency" : "Float";
    case DIRIDI_BCD:
      return "BCD";
    case DIRIDI_BYTES:
      return "Bytes";
    case DIRIDI_TIME:
      return "Time";
    case DIRIDI_TIMESTAMP:
      return "Timestamp";
    case DIRIDI_WORD:
      return "Word";
    case DIRIDI_VARBYTES:
      return "VarBytes";
    case DIRIDI_LARGEINT:
      return "LargeInt";
    default:
      return "Unknown";
  }
}

bool IsIntegerType(Byte DataType) {
  return DataType == DIRIDI_SMALLINT || DataType == DIRIDI_INTEGER || DataType == DIRIDI_WORD ||
         DataType == DIRIDI_LARGEINT;
}

bool IsNumericType(Byte DataType) {
  return IsIntegerType(DataType) || DataType == DIRIDI_FLOAT || DataType == DIRIDI_BCD;
}

bool IsDateTimeType(Byte DataType) {
  return DataType == DIRIDI_DATE || DataType == DIRIDI_TIME || DataType == DIRIDI_TIMESTAMP;
}

bool IsFixedBinaryType(Byte DataType) {
  return IsIntegerType(DataType) || DataType == DIRIDI_FLOAT || IsDateTimeType(DataType);
}

Integer CalcDataSize(Byte DataType, Byte SubType, Word Length) {
  switch (DataType) {
    case DIRIDI_STRING:
      return SubType == DIRIDI_WIDECHAR ? 2 * Integer{Length} + 1 : Integer{Length} + 1;
    case DIRIDI_DATE:
    case DIRIDI_INTEGER:
    case DIRIDI_TIME:
      return 4;
    case DIRIDI_BLOB:
    case DIRIDI_FLOAT:
    case DIRIDI_TIMESTAMP:
    case DIRIDI_LARGEINT:
      return 8;
    case DIRIDI_BOOLEAN:
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      return 2;
    case DIRIDI_BCD:
      return 34;
    default:
      return Length;
  }
}

Integer GetMaxDataSize(Byte DataType, Byte SubType) {
  switch (DataType) {
    case DIRIDI_STRING:
      return SubType == DIRIDI_GUID ? 39 : MaxVariableDataSize;
    case DIRIDI_BLOB:
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      return MaxVariableDataSize;
    default:
      // The fixed-size types need their DataSize, which no length changes.
      return IsDataType(DataType) ? CalcDataSize(DataType, SubType, 0) : 0;
  }
}

Integer GetValueBufferSize(Byte DataType, Byte SubType, Integer DataSize) {
  return std::max(GetMaxDataSize(DataType, SubType), DataSize);
}

AnsiString SQLDataTypeName(Byte DataType, Byte SubType, Word DataSize, Byte Decimals) {
  const std::string declared = std::to_string(DataSize > 0 ? DataSize - 1 : 0);
  switch (DataType) {
    case DIRIDI_STRING:
      switch (SubType) {
        case DIRIDI_FIXEDCHAR:
          return "CHAR(" + declared + ")";
        case DIRIDI_WIDECHAR:
          // Two bytes a character: the text must give the length the field
          // was declared with, or a statement made from it doubles the field.
          return "WIDECHAR(" + std::to_string(DataSize > 0 ? (DataSize - 1) / 2 : 0) + ")";
        case DIRIDI_GUID:
          return "GUID";
        default:
          return "VARCHAR(" + declared + ")";
      }
    case DIRIDI_DATE:
      return "DATE";
    case DIRIDI_BLOB:
      if (SubType == DIRIDI_MEMO) return "MEMO";
      if (SubType == DIRIDI_GRAPHIC) return "GRAPHIC";
      return "BLOB";
    case DIRIDI_BOOLEAN:
      return "BOOLEAN";
    case DIRIDI_SMALLINT:
      return "SMALLINT";
    case DIRIDI_INTEGER:
      return SubType == DIRIDI_AUTOINC ? "AUTOINC" : "INTEGER";
    case DIRIDI_FLOAT:
      return SubType == DIRIDI_MONEY ? "MONEY" : "FLOAT";
    case DIRIDI_BCD:
      return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case DIRIDI_BYTES:
      return "BYTES(" + std::to_string(DataSize) + ")";
    case DIRIDI_TIME:
      return "TIME";
    case DIRIDI_TIMESTAMP:
      return "TIMESTAMP";
    case DIRIDI_WORD:
      return "WORD";
    case DIRIDI_VARBYTES:
      return "VARBYTES(" + std::to_string(DataSize) + ")";
    case DIRIDI_LARGEINT:
      return "LARGEINT";
    default:
      return AnsiString();
  }
}

}  // namespace diridi
