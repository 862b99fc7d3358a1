// What the reply of a remote SQL statement tells of its result cursor: the
// server's cursor with its table and flags, the fields the result shows
// (computed ones with their expressions) and the cursor information with
// the index the server's cursor is on.
#include <array>
#include <memory>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

// A fresh definition holding only what a result set's field may carry,
// each text cut to its limit; the expression slot starts empty.
TDIRIDIFieldDefinition ResultSetField(const TDIRIDIFieldDefinition& Received) {
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = Received.FieldNum;
  Field.FieldName = Received.FieldName.substr(0, MaxFieldNameLength);
  Field.Description = Received.Description.substr(0, MaxDescriptionLength);
  Field.DataType = Received.DataType;
  Field.SubType = Received.SubType;
  Field.Length = Received.Length;
  Field.Decimals = Received.Decimals;
  Field.DataSize = Received.DataSize;
  Field.DataDecimals = Received.DataDecimals;
  Field.Offset = Received.Offset;
  Field.Required = Received.Required;
  Field.CharCase = Received.CharCase;
  Field.Minimum = Received.Minimum.substr(0, MaxValueTextLength);
  Field.Maximum = Received.Maximum.substr(0, MaxValueTextLength);
  Field.Default = Received.Default.substr(0, MaxValueTextLength);
  Field.Compression = Received.Compression;
  Field.ExpressionField = Received.ExpressionField;
  Field.Hidden = Received.Hidden;
  Field.FieldOrigin = Received.FieldOrigin.substr(0, MaxValueTextLength);
  Field.OriginFieldNum = Received.OriginFieldNum;
  Field.FieldPos = Received.FieldPos;
  Field.FieldDatabaseOrigin = Received.FieldDatabaseOrigin.substr(0, MaxValueTextLength);
  return Field;
}

}  // namespace

void TDIRIDICursor::UnpackResultSetInfo(TDIRIDIIncomingMessage& Reply) {
  const Integer ID = Reply.UnpackInteger();
  const AnsiString Name = Reply.UnpackString();
  const bool IsExclusive = Reply.UnpackBoolean();
  const bool IsTemporary = Reply.UnpackBoolean();
  const bool IsResultSet = Reply.UnpackBoolean();
  const bool IsSourceTable = Reply.UnpackBoolean();
  SetTableName(Name);
  FRemoteID = ID;
  FExclusive = IsExclusive;
  FTemporary = IsTemporary;
  FResultSet = IsResultSet;
  FSourceTable = IsSourceTable;
}

void TDIRIDICursor::UnpackResultSetCursorInfo(TDIRIDIIncomingMessage& Reply) {
  // The bookmark's length is the index's, which comes after it.
  TDIRIDICursorInfo Info;
  diridi::UnpackCursorInfo(Reply, -1, Info);
  const Byte ReceivedIndexPos = Reply.UnpackByte();
  SelectReceivedIndexPos(ReceivedIndexPos);
  if (static_cast<Integer>(Info.Bookmark.size()) != RemoteBookmarkSize()) RaiseMalformedMessage();
  ApplyCursorInfo(Info);
  if (FTableManager != nullptr) FTableManager->ApplyVariableTableInfo(Info.Table);
}

void TDIRIDICursor::UnpackResultSetFields(TDIRIDIIncomingMessage& Reply) {
  const Word Count = Reply.UnpackWord();
  if (Count > MaxFieldCount) RaiseMalformedMessage();
  const bool FromOldPeer = UsesOldTokenNumbering(RemoteEngineVersion());
  std::vector<TDIRIDIFieldDefinition> Fields;
  Fields.reserve(Count);
  std::vector<TDIRIDIExprTreePtr> Trees;
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (Word Index = 0; Index < Count; ++Index) {
    Reply.UnpackExact(Slot.data(), FieldDefinitionSize);
    TDIRIDIFieldDefinition Received;
    UnpackFieldDefinition(Slot.data(), Received, TFieldDefinitionForm::Whole);
    TDIRIDIFieldDefinition Field = ResultSetField(Received);
    if (Field.ExpressionField) {
      const Integer Size = Reply.UnpackInteger();
      const std::vector<Byte> Packed = Reply.UnpackBytes();
      if (Size < 0 || static_cast<std::size_t>(Size) != Packed.size()) RaiseMalformedMessage();
      TDIRIDIExprToken* Root = nullptr;
      UnpackExpression(Packed.data(), Size, Root, FromOldPeer);
      Trees.emplace_back(Root);
      Field.ExpressionTree = Root;
    }
    Fields.push_back(std::move(Field));
  }
  SetFieldMapping(Fields);
  // The definitions point into these trees until they are freed.
  FResultSetExpressions = std::move(Trees);
}

}  // namespace diridi
