/*
 * Turns a condition tree into a flat vector of nodes and later judges record bytes by walking that
 * vector from node 0. Compile is all or nothing: Add recurses through the tree, and a -1 from any
 * depth makes Compile drop whatever was already appended. Field types and offsets are checked and
 * copied into the nodes while compiling, so Judge repeats none of those checks and needs a
 * successful Compile for the same record layout first.
 */
#include "engine/cursor/filters/filter_compiled.h"

#include <cmath>

#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

// Nodes of a compiled condition, at most: a longer one is left to the
// evaluator.
constexpr std::size_t kMaxCompiledNodes = 64;

// Relies on the six comparison operators standing together in the enumeration, from eoEQ to eoLE.
bool IsCompiledComparison(TDIRIDIExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

bool IsCompiledFieldType(Byte DataType) { return IsIntegerType(DataType) || DataType == DIRIDI_FLOAT; }

template <typename T>
bool CompiledTestHolds(TDIRIDIExprOperator Operator, T A, T B) {
  switch (Operator) {
    case eoEQ:
      return A == B;
    case eoNE:
      return A != B;
    case eoGT:
      return A > B;
    case eoLT:
      return A < B;
    case eoGE:
      return A >= B;
    case eoLE:
      return A <= B;
    default:
      return false;
  }
}

}  // namespace

bool TDIRIDICompiledCondition::Compile(TDIRIDIFilterHost& Host, const TDIRIDIExprToken* ExpToken) {
  FNodes.clear();
  if (ExpToken == nullptr || Add(Host, ExpToken) < 0) FNodes.clear();
  return Compiled();
}

// Appends Token's nodes (the node itself first); its index, or -1 when it
// does not compile.
Integer TDIRIDICompiledCondition::Add(TDIRIDIFilterHost& Host, const TDIRIDIExprToken* Token) {
  // An AND or OR counts towards the limit as well as each comparison.
  if (Token == nullptr || FNodes.size() >= kMaxCompiledNodes) return -1;
  if (Token->TokenType != etBINARY && Token->TokenType != etCOMPARE) return -1;
  // The evaluator answers with a Boolean; anything typed otherwise is read
  // another way.
  if (Token->DataType != DIRIDI_BOOLEAN) return -1;
  const TDIRIDIExprOperator Operator = Token->TokenOperator;
  const TDIRIDIExprToken* Left = Token->LeftExpToken;
  const TDIRIDIExprToken* Right = Token->RightExpToken;
  if (Left == nullptr || Right == nullptr) return -1;

  // Nodes lie in prefix order. For (A = 1 OR B = 2) AND C = 3 the AND is node 0, the OR 1 and the
  // tests 2, 3 and 4; Right is 4 in the AND and 3 in the OR. The parent is reached again by index
  // because appending its operands may move the vector's storage.
  if (Operator == eoAND || Operator == eoOR) {
    const auto Index = static_cast<Integer>(FNodes.size());
    FNodes.push_back(TNode{Operator == eoAND ? kAnd : kOr});
    if (Add(Host, Left) < 0) return -1;
    const Integer RightIndex = Add(Host, Right);
    if (RightIndex < 0) return -1;
    FNodes[static_cast<std::size_t>(Index)].Right = RightIndex;
    return Index;
  }
  if (!IsCompiledComparison(Operator)) return -1;

  TDIRIDIExprOperator Test = Operator;
  const TDIRIDIExprToken* Field = Left;
  const TDIRIDIExprToken* Constant = Right;
  // Judge expects the field on the left, so 5 < F is stored as F > 5. With two constants the swap
  // still leaves a constant as Field, which is refused below.
  if (Field->TokenType == etCONST) {
    std::swap(Field, Constant);
    Test = MirroredComparison(Operator);
  }
  if (Field->TokenType != etFIELD || Constant->TokenType != etCONST || Constant->IsNull) return -1;
  if (!IsCompiledFieldType(Constant->DataType)) return -1;
  const TDIRIDIFieldDefinition* Definition = Host.FilterField(Field->FieldNumber);
  if (Definition == nullptr || Definition->FieldNum != Field->FieldNumber) return -1;
  if (Field->FieldNumber >= RecordHashFieldNumber) return -1;  // RecordID, RecordHash: no presence byte
  if (!IsCompiledFieldType(Definition->DataType) || Definition->DataType != Field->DataType) return -1;
  // Judge reads as many bytes as the type implies, so a field stored in another size cannot be
  // compiled.
  if (Definition->DataSize != FixedValueSize(Definition->DataType)) return -1;
  // The presence byte and the value must both fit: offset 10 with a 4-byte value needs a record of
  // at least 15 bytes.
  if (Integer{Definition->Offset} + 1 + Definition->DataSize > Host.RecordSize()) return -1;

  TNode Node;
  Node.Operator = Test;
  Node.FieldType = Definition->DataType;
  Node.Offset = Definition->Offset;
  // One float side is enough to choose the real test, so an integer field holding 2 fails >= 2.5
  // instead of meeting a truncated 2.
  if (IsIntegerType(Definition->DataType) && IsIntegerType(Constant->DataType)) {
    Node.Kind = kIntTest;
    Node.IntValue = ReadIntegerValue(Constant->DataType, Constant->Value());
  } else {
    Node.Kind = kRealTest;
    Node.RealValue = IsIntegerType(Constant->DataType)
                         ? static_cast<long double>(ReadIntegerValue(Constant->DataType, Constant->Value()))
                         : static_cast<long double>(GetFloatValue(Constant->Value()));
  }
  FNodes.push_back(Node);
  return static_cast<Integer>(FNodes.size()) - 1;
}

bool TDIRIDICompiledCondition::Judge(Integer Index, const Byte* Record) const {
  const TNode& Node = FNodes[static_cast<std::size_t>(Index)];
  switch (Node.Kind) {
    case kAnd:
      // The left operand was appended straight after its parent, hence Index + 1. The right one is
      // judged only when the left has not settled the answer.
      return Judge(Index + 1, Record) && Judge(Node.Right, Record);
    case kOr:
      return Judge(Index + 1, Record) || Judge(Node.Right, Record);
    case kIntTest:
    case kRealTest:
      break;
  }
  const Byte* Field = Record + Node.Offset;
  // A NULL field is unequal to every value and in no order with any.
  if (Field[0] == 0) return Node.Operator == eoNE;
  if (Node.Kind == kIntTest) return CompiledTestHolds(Node.Operator, ReadIntegerValue(Node.FieldType, Field + 1), Node.IntValue);
  // An integer field gets here when its constant is a float.
  const long double Value = Node.FieldType == DIRIDI_FLOAT
                                ? static_cast<long double>(GetFloatValue(Field + 1))
                                : static_cast<long double>(ReadIntegerValue(Node.FieldType, Field + 1));
  // A NaN on either side is unordered: it passes only "<>".
  if (std::isnan(Value) || std::isnan(Node.RealValue)) return Node.Operator == eoNE;
  return CompiledTestHolds(Node.Operator, Value, Node.RealValue);
}

}  // namespace diridi
