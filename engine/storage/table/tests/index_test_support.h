// Test helpers for the index file and its definitions: the engine error a
// call raises, and a table's fields as the index code looks them up.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi::testing {

// The engine error code a call raises, 0 when it raises none.
inline Word RaisedCode(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

// Fields numbered from 1 in the order given.
class TTestFields {
 public:
  TTestFields& Add(const AnsiString& Name, Byte DataType, Word Length = 0, Byte SubType = 0) {
    TDIRIDIFieldDefinition Field;
    Field.FieldNum = static_cast<Word>(FFields.size() + 1);
    Field.FieldName = Name;
    Field.DataType = DataType;
    Field.SubType = SubType;
    Field.Length = Length;
    CalcFieldDataSize(Field);
    FFields.push_back(Field);
    return *this;
  }

  TDIRIDIKeyFieldLookup Lookup() const {
    return [this](Word FieldNum) -> const TDIRIDIFieldDefinition* {
      if (FieldNum < 1 || FieldNum > FFields.size()) return nullptr;
      return &FFields[FieldNum - 1];
    };
  }

 private:
  std::vector<TDIRIDIFieldDefinition> FFields;
};

// A definition over the given fields, its key size computed as the table
// creator does.
inline TDIRIDIIndexDefinition IndexOn(const TTestFields& Fields, const AnsiString& Name,
                                      std::vector<Word> KeyFields, bool Unique = true,
                                      Byte Compression = 0) {
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = Name;
  Definition.KeyUnique = Unique;
  Definition.KeyCompressionType = Compression;
  Definition.KeyFieldCount = static_cast<Byte>(KeyFields.size());
  for (size_t I = 0; I < KeyFields.size(); ++I) Definition.KeyFields[I] = KeyFields[I];
  Integer DataSize = 0;
  CalcKeyDataSize(Definition, Fields.Lookup(), DataSize);
  Definition.KeySize = static_cast<Word>(DataSize + (Unique ? 0 : 4));
  return Definition;
}

}  // namespace diridi::testing
