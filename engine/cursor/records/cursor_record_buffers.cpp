// The record buffers of a cursor: blank records with their defaults, the
// checks before a write, the auto-increment and RecordID counters and the
// record hash, over the record rules (record_rules.h).
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/record_rules.h"
#include "engine/foundation/values/small_values.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

namespace {

// The cursor's stored fields as the record rules walk them; values go in
// through PutPhysicalField, so expression fields follow.
class TCursorRecordTable final : public TDIRIDIRecordTable {
 public:
  explicit TCursorRecordTable(TDIRIDICursor& Cursor) : FCursor(Cursor) {}
  Word PhysicalFieldCount() const override { return static_cast<Word>(FCursor.PhysicalFieldCount()); }
  const TDIRIDIFieldDefinition& PhysicalFieldByPos(Word FieldIndex) const override {
    return *FCursor.GetPhysicalFieldDefinitionByPos(FieldIndex);
  }
  Integer PhysicalRecordSize() const override { return FCursor.PhysicalRecordSize(); }
  Cardinal RecordLocaleID() const override { return static_cast<Cardinal>(FCursor.LocaleID()); }
  bool IsResultSet() const override { return FCursor.ResultSet(); }
  void PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* Value) override {
    FCursor.PutPhysicalField(Definition.FieldNum, RecordBuffer, Value, false);
  }
  [[noreturn]] void RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const override {
    FCursor.RaiseCursorError(ErrorCode, FieldName);
  }

 private:
  TDIRIDICursor& FCursor;
};

// One stored field's rules checked in full, apart from the usual check
// that passes a required field on its presence byte.
[[gnu::noinline]] void CheckFieldRules(TDIRIDICursor& Cursor, const TDIRIDIFieldDefinition& Field,
                                       const Byte* RecordBuffer) {
  TCursorRecordTable Table(Cursor);
  CheckFieldValidity(Table, Field, RecordBuffer);
}

}  // namespace

void TDIRIDICursor::ClearRecord(Byte* RecordBuffer) const { std::memset(RecordBuffer, 0, FRecordSize); }

void TDIRIDICursor::InitRecord(Byte* RecordBuffer) {
  CheckOpen();
  ClearRecord(RecordBuffer);
  if (!FHasDefaultValues) return;
  TCursorRecordTable Table(*this);
  WriteDefaultValues(Table, RecordBuffer);
}

void TDIRIDICursor::CheckRecordValidity(const Byte* RecordBuffer) {
  CheckOpen();
  // A structure being altered reads another table's definitions; else the
  // cursor's own copies tell which stored fields have rules, and only
  // those are looked up.
  if (FCheckedFieldsKnown && !FAlteringStructure && FFieldCount == PhysicalFieldCount()) [[likely]] {
    for (const Word Pos : FCheckedFields) {
      const TDIRIDIFieldDefinition& Field = *GetPhysicalFieldDefinitionByPos(Pos);
      // A required field without limits that holds a value passes on its
      // presence byte alone.
      if (Field.Required && Field.Minimum.empty() && Field.Maximum.empty() && !IsPseudoField(Field) &&
          RecordBuffer[Field.Offset] != 0) [[likely]] {
        continue;
      }
      CheckFieldRules(*this, Field, RecordBuffer);
    }
    return;
  }
  TCursorRecordTable Table(*this);
  if (FAlteringStructure || FFieldCount != PhysicalFieldCount()) {
    ::diridi::CheckRecordValidity(Table, RecordBuffer);
    return;
  }
  for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
    const TDIRIDIFieldDefinition* Own = FFieldDefinitions[Pos].get();
    if (Own != nullptr && !Own->Required && Own->Minimum.empty() && Own->Maximum.empty()) continue;
    CheckFieldValidity(Table, *GetPhysicalFieldDefinitionByPos(Pos), RecordBuffer);
  }
}

void TDIRIDICursor::SetAutoIncFields(Byte* RecordBuffer, bool Increment) {
  if (!FHasAutoIncFields) return;
  TCursorRecordTable Table(*this);
  if (!Increment) {
    FillAutoIncFields(Table, RecordBuffer, LastAutoIncID());
    return;
  }
  const Integer Last = AdvanceAutoIncPast(Table, RecordBuffer, LastAutoIncID());
  // Within the insert's write lock: the insert writes the header.
  FTableManager->SetLastAutoIncID(Last);
  SessionManager()->SetSessionLastAutoInc(Last);
}

void TDIRIDICursor::SetRecordID(Byte* RecordBuffer, bool Increment) {
  if (!Increment) {
    if (!FSuppressRecordIDs) PutRecordID(RecordBuffer, IncIDWrap(LastRecordID()));
    return;
  }
  // Within the insert's write lock: the insert writes the header.
  FTableManager->SetLastRecordID(AdvanceCounterPast(LastRecordID(), GetRecordID(RecordBuffer)));
}

TMD5Digest TDIRIDICursor::CalcRecordHash(const Byte* RecordBuffer) {
  // The bytes are hashed as they are when no stored field counts as zero:
  // the cursor's own copies told when they were made (a structure being
  // altered reads another table's definitions).
  if (FHashesRecordAsIs && !FResultSet && !FAlteringStructure && FFieldCount == PhysicalFieldCount()) {
    return ::diridi::CalcPlainRecordHash(RecordBuffer, PhysicalRecordSize());
  }
  TCursorRecordTable Table(*this);
  if (FHashRecord != nullptr && FHashRecord->Size() >= PhysicalRecordSize()) {
    return ::diridi::CalcRecordHash(Table, RecordBuffer, FHashRecord->Buffer());
  }
  std::vector<Byte> Work(static_cast<std::size_t>(PhysicalRecordSize()), 0);
  return ::diridi::CalcRecordHash(Table, RecordBuffer, Work.data());
}

}  // namespace diridi
