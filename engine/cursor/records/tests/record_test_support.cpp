/*
 * Lays out a plain list of fields as a record for tests, and turns a raised engine error into a
 * value that a test can compare. The constructor fixes the offsets and the record size that later
 * calls rely on. The put methods write through PutRecordField under FRules, while GetText reads
 * back through ReadFieldData.
 */
#include "engine/cursor/records/tests/record_test_support.h"

#include <cstring>

#include "engine/storage/engine/engine_error.h"
#include "engine/storage/table/tests/test_fields.h"

namespace diridi::testing {

TDIRIDIFieldDefinition MakeField(const AnsiString& Name, Byte DataType, Word Length, Byte SubType) {
  return MakeField(0, Name, DataType, SubType, Length);
}

TListRecordTable::TListRecordTable(std::vector<TDIRIDIFieldDefinition> Fields, Cardinal LocaleID)
    : FFields(std::move(Fields)) {
  FRules.LocaleID = LocaleID;
  Integer Offset = 25;
  Word Number = 1;
  for (TDIRIDIFieldDefinition& Field : FFields) {
    Field.FieldNum = Number++;
    Field.Offset = static_cast<Word>(Offset);
    Offset += 1 + Field.DataSize;
  }
  // Fields of DataSize 4 and 11 get offsets 25 and 30 and end at 42, which gives a record of 48
  // bytes.
  FRecordSize = (Offset + 7) / 8 * 8;
}

void TListRecordTable::PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer,
                                      const void* Value) {
  WriteFieldData(Definition, RecordBuffer, false, false, Value, FRules);
}

void TListRecordTable::RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const {
  GetEngineManager().RaiseError(ErrorCode, {}, {}, "Shop", "Orders", FieldName);
}

void TListRecordTable::PutText(Bytes& Record, Word FieldIndex, const std::string& Text) {
  PutRecordField(Field(FieldIndex), Record.data(), Text.c_str());
}

void TListRecordTable::PutNull(Bytes& Record, Word FieldIndex) {
  PutRecordField(Field(FieldIndex), Record.data(), nullptr);
}

std::string TListRecordTable::GetText(const Bytes& Record, Word FieldIndex, bool* IsBlank) const {
  // Field numbers start at 1: an index of 0 wraps to a huge unsigned value, which at() rejects by
  // throwing.
  const TDIRIDIFieldDefinition& Definition = FFields.at(FieldIndex - 1u);
  // One zeroed byte beyond DataSize, because the string built below reads up to a terminator.
  Bytes Buffer(Definition.DataSize + 1u, 0);
  bool Blank = true;
  ReadFieldData(Definition, Record.data(), Blank, Buffer.data());
  if (IsBlank != nullptr) *IsBlank = Blank;
  return std::string(reinterpret_cast<const char*>(Buffer.data()));
}

TRaisedError RaisedError(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    // Only engine errors become a result; an exception of another type passes through to the test.
    return {E.ErrorCode(), E.what(), E.ErrorFieldName()};
  }
  return {};
}

}  // namespace diridi::testing
