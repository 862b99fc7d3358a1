/*
 * Maps a field type's ordinal to its name through one fixed table, with "Unknown" for ordinals
 * past its end.
 */
#include "platform/dataset/field_types.h"

namespace diridi {

namespace {

// Indexed by ordinal, so the names must keep the enumeration's order; a list cut short would leave
// null pointers at its end.
constexpr const char* kNames[FieldTypeCount] = {
    "Unknown",   "String",   "Smallint", "Integer",     "Word",       "Boolean",   "Float",
    "Currency",  "BCD",      "Date",     "Time",        "DateTime",   "Bytes",     "VarBytes",
    "AutoInc",   "Blob",     "Memo",     "Graphic",     "FmtMemo",    "ParadoxOle", "DBaseOle",
    "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint",   "ADT",       "Array",
    "Reference", "DataSet",  "OraBlob",  "OraClob",     "Variant",    "Interface", "IDispatch",
    "Guid",      "TimeStamp", "FMTBcd"};

}  // namespace

const char* FieldTypeName(TFieldType Type) {
  return Type < FieldTypeCount ? kNames[Type] : "Unknown";
}

}  // namespace diridi
