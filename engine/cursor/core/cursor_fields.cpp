// Field mappings (a cursor whose visible fields differ from the physical
// ones) and the computation of their expression fields.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_expression_value.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/create/table_definition_checks.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDICursor::SetFieldMapping(const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions) {
  if (FieldDefinitions.size() > static_cast<std::size_t>(MaxFieldCount)) RaiseCursorError(DIRIDI_FLDLIMIT);
  std::vector<TDIRIDIFieldDefinition> Checked = FieldDefinitions;
  CheckFieldDefinitions(ErrorNames(), Checked, false, true);
  FreeFieldDefinitions();
  FHasExpressionFields = false;
  FFieldCount = static_cast<Word>(Checked.size());
  for (std::size_t I = 0; I < Checked.size(); ++I) {
    auto Copy = std::make_unique<TDIRIDIFieldDefinition>(Checked[I]);
    if (Copy->ExpressionField) {
      Copy->Offset = FRecordSize;
      FRecordSize = static_cast<Word>(FRecordSize + Copy->DataSize + 1);
      FHasExpressionFields = true;
    }
    FFieldDefinitions[I + 1] = std::move(Copy);
  }
}

void TDIRIDICursor::SetDefaultFieldMapping() {
  FHasExpressionFields = false;
  for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
    TDIRIDIFieldDefinition* Definition = FFieldDefinitions[static_cast<std::size_t>(Pos)].get();
    if (Definition == nullptr) continue;
    if (Definition->ExpressionField) {
      Definition->Offset = FRecordSize;
      FRecordSize = static_cast<Word>(FRecordSize + Definition->DataSize + 1);
      FHasExpressionFields = true;
    }
    SetFieldOrigin(*Definition);
    // A live result over a table shows the table's own fields: each stored
    // field is its own origin, as a result naming its columns gives it
    // (the copy of a cached update and a field's edits find it by number).
    if (FResultSet && FSourceTable && !Definition->ExpressionField) {
      Definition->FieldOrigin = (FTableName + "." + Definition->FieldName).substr(0, MaxValueTextLength);
      Definition->OriginFieldNum = Definition->FieldNum;
      Definition->FieldDatabaseOrigin = FDatabaseManager->Name().substr(0, MaxValueTextLength);
    }
  }
}

namespace {

// Loads the field a token names from the record buffer. The tokens name the
// table's own fields (the physical record the buffer holds), whatever the
// mapping shows: a computed column may read a column the result leaves out.
void GetExpressionFieldValue(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken) {
  auto& Cursor = *static_cast<TDIRIDICursor*>(OwnerArgument);
  const auto* Record = static_cast<const Byte*>(RecordArgument);
  const TDIRIDIFieldDefinition* Field = Cursor.GetPhysicalFieldDefinition(FieldToken.FieldNumber);
  if (Field == nullptr) Cursor.RaiseCursorError(DIRIDI_OUTOFRANGE, FieldToken.FieldName);
  if (Field->DataType == DIRIDI_BLOB) {
    ReadBlobExpressionValue(Cursor, *Field, FieldToken.FieldNumber, Record, true, FieldToken);
    return;
  }
  const bool Present = Record[Field->Offset] != 0;
  FieldToken.IsNull = !Present;
  if (Field->DataType == DIRIDI_STRING) {
    const auto* Text = reinterpret_cast<const char*>(Record + Field->Offset + 1);
    const std::size_t Length = Present ? strnlen(Text, Field->DataSize) : 0;
    FieldToken.SetDataSize(static_cast<Integer>(Length + 1));
    std::memcpy(FieldToken.Value(), Text, Length);
    FieldToken.Value()[Length] = 0;
    return;
  }
  FieldToken.SetDataSize(Field->DataSize);
  std::memcpy(FieldToken.Value(), Record + Field->Offset + 1, Field->DataSize);
}

// The evaluated value as a field value: the result's bytes, cut to the
// field (a text keeps its ending zero).
std::vector<Byte> ExpressionValue(const TDIRIDIFieldDefinition& Field, const TDIRIDIExprToken& Result) {
  std::vector<Byte> Value(static_cast<std::size_t>(Field.DataSize) + 1, 0);
  const Integer Size = std::min<Integer>(Result.DataSize(), Field.DataSize);
  std::memcpy(Value.data(), Result.Value(), static_cast<std::size_t>(std::max<Integer>(Size, 0)));
  if (Field.DataType == DIRIDI_STRING && Field.DataSize > 0) Value[Field.DataSize - 1u] = 0;
  return Value;
}

}  // namespace

void TDIRIDICursor::CalculateExpressionFields(Byte* RecordBuffer) {
  if (!FHasExpressionFields || FCalculatingFields) return;
  FCalculatingFields = true;
  try {
    for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
      const TDIRIDIFieldDefinition* Field = FFieldDefinitions[static_cast<std::size_t>(Pos)].get();
      if (Field == nullptr || !Field->ExpressionField || Field->ExpressionTree == nullptr) continue;
      // A computed column that cannot be worked out (its arithmetic fails)
      // fails the read as the result's execution error.
      WithEngineErrors(
          [&] {
            EvaluateExpression(Field->ExpressionTree, RecordBuffer, this, &GetExpressionFieldValue,
                               static_cast<Cardinal>(FLocaleID));
          },
          [&](const std::string& Message) {
            GetEngineManager().RaiseError(DIRIDI_SQLEXEC, {}, {}, ProperDatabaseName(), ProperTableName(),
                                          Field->FieldName, {}, Message);
          });
      // Written as any field value is, so texts are trimmed and cased and
      // Booleans are 0 or 1 here too.
      const TDIRIDIExprToken& Result = *Field->ExpressionTree;
      if (Result.IsNull) {
        WriteField(*Field, RecordBuffer, nullptr, true, false);
      } else {
        WriteField(*Field, RecordBuffer, ExpressionValue(*Field, Result).data(), true, false);
      }
    }
  } catch (...) {
    FCalculatingFields = false;
    throw;
  }
  FCalculatingFields = false;
}

}  // namespace diridi
