// Test helpers for the record routines: a table made of a plain list of
// field definitions laid out as table creation lays them out, and the
// engine error a call raises with its message.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/record_rules.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::testing {

using Bytes = std::vector<Byte>;

// A field with its DataSize computed from type, subtype and length.
TDIRIDIFieldDefinition MakeField(const AnsiString& Name, Byte DataType, Word Length = 0, Byte SubType = 0);

// Fields at offsets from 25 in order (each a presence byte and DataSize
// bytes), numbered 1..n; the record length rounded up to a multiple of 8.
class TListRecordTable : public TDIRIDIRecordTable {
 public:
  explicit TListRecordTable(std::vector<TDIRIDIFieldDefinition> Fields, Cardinal LocaleID = 0);

  Word PhysicalFieldCount() const override { return static_cast<Word>(FFields.size()); }
  const TDIRIDIFieldDefinition& PhysicalFieldByPos(Word FieldIndex) const override {
    return FFields.at(FieldIndex - 1u);
  }
  Integer PhysicalRecordSize() const override { return FRecordSize; }
  Cardinal RecordLocaleID() const override { return FRules.LocaleID; }
  bool IsResultSet() const override { return FResultSet; }
  void PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* Value) override;
  [[noreturn]] void RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const override;

  TDIRIDIFieldDefinition& Field(Word FieldIndex) { return FFields.at(FieldIndex - 1u); }
  Bytes NewRecord() const { return Bytes(static_cast<std::size_t>(FRecordSize), 0); }
  TDIRIDIFieldWriteRules& Rules() { return FRules; }
  void SetResultSet(bool Value) { FResultSet = Value; }

  // Field values in and out: a text for String, else the value's bytes.
  void PutText(Bytes& Record, Word FieldIndex, const std::string& Text);
  void PutNull(Bytes& Record, Word FieldIndex);
  template <typename T>
  void PutValue(Bytes& Record, Word FieldIndex, T Value) {
    Bytes Buffer(sizeof(T));
    std::memcpy(Buffer.data(), &Value, sizeof(T));
    PutRecordField(Field(FieldIndex), Record.data(), Buffer.data());
  }
  std::string GetText(const Bytes& Record, Word FieldIndex, bool* IsBlank = nullptr) const;
  template <typename T>
  T GetValue(const Bytes& Record, Word FieldIndex, bool* IsBlank = nullptr) const {
    Bytes Buffer(FFields.at(FieldIndex - 1u).DataSize + 8u, 0);
    bool Blank = true;
    ReadFieldData(FFields.at(FieldIndex - 1u), Record.data(), Blank, Buffer.data());
    if (IsBlank != nullptr) *IsBlank = Blank;
    T Value;
    std::memcpy(&Value, Buffer.data(), sizeof(T));
    return Value;
  }

 private:
  TDIRIDIScopedEngineManager FManager;
  std::vector<TDIRIDIFieldDefinition> FFields;
  Integer FRecordSize = 0;
  TDIRIDIFieldWriteRules FRules;
  bool FResultSet = false;
};

// The engine error a call raised: code 0 and an empty message when none.
struct TRaisedError {
  Word Code = 0;
  std::string Message;
  std::string FieldName;
};
TRaisedError RaisedError(const std::function<void()>& Call);

}  // namespace diridi::testing
