/*
 * Judges how far the host's indexes can answer a filter expression, node by node, and reorders its
 * AND conditions so that the cheapest come first. A condition on a column picks an index, makes it
 * the host's current one and, when costs are wanted, counts the keys in its range. The counting
 * and cost routines read that current index, so it must be chosen before they run. Level, count
 * and cost stay in the nodes, where AND and OR combine those of their sides and where rewriting
 * reads them, so classification has to come first.
 */
#include "engine/cursor/filters/filter_optimizer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer kTextKeyHeaderSize = 3;
constexpr Integer kTextKeyWordSize = 61;

bool IsComparison(TDIRIDIExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

bool IsConstant(const TDIRIDIExprToken* Token) { return Token != nullptr && Token->TokenType == etCONST; }

}  // namespace

// One side that an index can narrow is enough for an AND, because its candidates include every
// record that passes both; the rest is checked on the records. So olFull with olNone gives
// olPartial.
TDIRIDIOptimizeLevel EvaluateAndOptimizeLevels(TDIRIDIOptimizeLevel LeftLevel, TDIRIDIOptimizeLevel RightLevel) {
  if (LeftLevel == olNone && RightLevel == olNone) return olNone;
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  return olPartial;
}

// Under an OR a side without an index could let in any record, so it spoils the other: olFull with
// olNone gives olNone, while olFull with olPartial gives olPartial.
TDIRIDIOptimizeLevel EvaluateOrOptimizeLevels(TDIRIDIOptimizeLevel LeftLevel, TDIRIDIOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
  return olNone;
}

// A null Field in the result means the operand is no use for an index. A bare column asks for a
// case-insensitive index just in an etCOMPARE node marked CaseInsensitive; in other nodes so
// marked that takes a case function around the column.
TDIRIDIIndexableColumn IndexableColumn(const TDIRIDIExprToken& Node, TDIRIDIExprToken* Operand) {
  TDIRIDIIndexableColumn Column;
  if (Operand == nullptr) return Column;
  if (Operand->TokenType == etFIELD) {
    Column.Field = Operand;
    Column.CaseInsensitive = Node.TokenType == etCOMPARE && Node.CaseInsensitive;
  } else if (Node.CaseInsensitive && TDIRIDIExprVerifier::IsCaseFunctionOfField(Operand)) {
    Column.Field = Operand->GetArgumentExpToken(0);
    Column.CaseInsensitive = true;
  }
  if (Column.Field != nullptr && Column.Field->TokenType != etFIELD) Column.Field = nullptr;
  return Column;
}

bool ConstantToFieldKey(const TDIRIDIFieldDefinition& Field, const TDIRIDIExprToken& Constant, Cardinal LocaleID,
                        bool CaseInsensitive, std::vector<Byte>& Key) {
  const Integer KeySize = GetFieldKeySize(Field.DataType, Field.DataSize);
  Key.assign(static_cast<size_t>(KeySize) + 1, 0);
  // Tested before the types, so a NULL of another type is accepted too; the key stays all zeros,
  // presence byte included.
  if (Constant.IsNull) return true;
  if (Constant.DataType != Field.DataType || Field.DataType == DIRIDI_BLOB) return false;
  if (Field.DataType != DIRIDI_STRING && Constant.DataSize() >= Field.DataSize &&
      FieldToKeyReadsWithin(Field.DataType, Field.DataSize)) {
    // The constant's own bytes are read as the field's.
    Key[0] = 1;
    FieldToKey(Field.DataType, Field.DataSize, Constant.Value(), Key.data(), LocaleID, CaseInsensitive);
    return true;
  }
  std::vector<Byte> Stored(Field.DataSize, 0);
  if (Field.DataType == DIRIDI_STRING) {
    // Text that does not fit is refused, not cut: a field of 21 bytes takes up to 20 characters. A
    // cut constant would match keys that the full one does not equal.
    const std::string_view Text = TokenText(Constant);
    // The stored text keeps its terminating zero within the field.
    if (static_cast<Integer>(Text.size()) >= Field.DataSize) return false;
    std::memcpy(Stored.data(), Text.data(), Text.size());
  } else {
    if (Constant.DataSize() < Field.DataSize) return false;
    std::memcpy(Stored.data(), Constant.Value(), Field.DataSize);
  }
  Key[0] = 1;
  FieldToKey(Field.DataType, Field.DataSize, Stored.data(), Key.data(), LocaleID, CaseInsensitive);
  return true;
}

TDIRIDITextSearchKeys BuildTextSearchKeys(TDIRIDIFilterHost& Host, Word FieldNum, std::string_view Text) {
  std::vector<AnsiString> Words;
  Host.BuildFieldWordList(Text, Words);
  TDIRIDITextSearchKeys Result;
  Result.Answerable = true;
  for (AnsiString Word : Words) {
    const bool Prefix = !Word.empty() && Word.back() == '*';
    if (Prefix) {
      Word.pop_back();
      // Stop words are in the values but not in the index.
      if (Word.empty() || Host.StopWordBeginsWith(Word)) Result.Answerable = false;
    } else if (Word.empty() || Host.IsStopWord(Word)) {
      // A whole stop word is passed over, as the index has no key for it; a text of nothing but
      // stop words ends with no keys and is not answerable.
      continue;
    }
    LocaleUpperCase(Host.FilterLocaleID(), Word);
    if (static_cast<Integer>(Word.size()) > kTextKeyWordSize) Word.resize(kTextKeyWordSize);
    TDIRIDITextSearchKey SearchKey;
    SearchKey.Key.assign(TextIndexKeySize, 0);
    SearchKey.Key[0] = 1;
    WordToKey(FieldNum, SearchKey.Key.data() + 1);
    std::memcpy(SearchKey.Key.data() + kTextKeyHeaderSize, Word.data(), Word.size());
    // A whole word is compared with its zero padding, so CAT takes 3 + 61 = 64 bytes and does not
    // match CATS; CAT* compares 3 + 3 = 6 bytes and does.
    SearchKey.Length = kTextKeyHeaderSize + (Prefix ? static_cast<Integer>(Word.size()) : kTextKeyWordSize);
    Result.Keys.push_back(std::move(SearchKey));
  }
  if (Result.Keys.empty()) Result.Answerable = false;
  return Result;
}

TDIRIDIFilterKeyRange TextSearchKeyRange(const TDIRIDITextSearchKey& Key) {
  TDIRIDIFilterKeyRange Range;
  Range.Low.Key = Key.Key;
  Range.Low.Length = static_cast<Word>(Key.Length);
  Range.High = Range.Low;
  return Range;
}

// ---- Counts and costs ----

LargeInt TDIRIDIFilterOptimizer::RecordCost(LargeInt Count) { return Count * FHost.PhysicalRecordSize(); }

// Estimates the bytes read as the keys plus 30 percent on a compressed index or 40 percent
// otherwise: 100 keys of 20 bytes cost 2600 or 2800. The current index supplies the key size.
LargeInt TDIRIDIFilterOptimizer::KeyCost(LargeInt Count) {
  const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(FHost.CurrentIndexPos());
  const LargeInt Bytes = Count * Definition.KeySize;
  return Bytes + Bytes * (Definition.KeyCompressionType != 0 ? 3 : 4) / 10;
}

Integer TDIRIDIFilterOptimizer::Statistics(Integer Count) {
  return FHost.FilterIndexDefinition(FHost.CurrentIndexPos()).NoKeyStatistics ? 0 : Count;
}

bool TDIRIDIFilterOptimizer::ChangeToIndexForFields(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  const Integer Best = BestIndexForField(FieldNum, IsCaseInsensitive, AnyIndex);
  if (Best < 0) return false;
  if (FHost.CurrentIndexPos() != Best) FHost.SwitchFilterIndex(Best);
  return true;
}

// Takes the index with the shortest key among those whose first field matches; on a tie the lower
// position stays. Key sizes 24, 12 and 12 at positions 1, 2 and 3 give position 2.
Integer TDIRIDIFilterOptimizer::BestIndexForField(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  const TDIRIDIFieldDefinition* Field = FHost.FilterField(FieldNum);
  const bool IsString = Field != nullptr && Field->DataType == DIRIDI_STRING;
  Integer Best = -1;
  Integer BestSize = 0;
  const Integer Count = FHost.FilterIndexCount();
  for (Integer IndexPos = 0; IndexPos <= Count; ++IndexPos) {
    const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(IndexPos);
    if (Definition.KeyFieldCount == 0 || Definition.KeyFields[0] != FieldNum) continue;
    if (!AnyIndex && Definition.KeyCaseInsensitive != IsCaseInsensitive && IsString) continue;
    if (Best < 0 || Definition.KeySize < BestSize) {
      Best = IndexPos;
      BestSize = Definition.KeySize;
    }
  }
  return Best;
}

// Counts on the host's current index, whose first key field must already be FieldToken's column.
// The constant's key follows that index's case rule, as it is compared with the keys stored there.
Integer TDIRIDIFilterOptimizer::GetOptimizationCount(TDIRIDIExprOperator Operator, const TDIRIDIExprToken& FieldToken,
                                                     const TDIRIDIExprToken& ConstantToken, Integer PartialLength) {
  const TDIRIDIFieldDefinition* Field = FHost.FilterField(FieldToken.FieldNumber);
  if (Field == nullptr) return 0;
  const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(FHost.CurrentIndexPos());
  std::vector<Byte> Key;
  if (!ConstantToFieldKey(*Field, ConstantToken, FHost.FilterLocaleID(), Definition.KeyCaseInsensitive, Key)) {
    return FHost.PhysicalRecordsUsed();
  }
  const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(FHost, FHost.CurrentIndexPos());
  const Integer KeyDataSize = static_cast<Integer>(Key.size()) - 1;
  // Inequality is everything but the equal keys, NULLs included, as the
  // evaluator sees it.
  const TDIRIDIExprOperator RangeOperator = Operator == eoNE ? eoEQ : Operator;
  const Integer Count = CountKeysInRange(
      FHost, BuildKeyRange(Layout, RangeOperator, Field->DataType, ConstantToken.IsNull, Key.data(), PartialLength,
                           KeyDataSize));
  // With 1000 records and 30 equal keys, <> counts 970; the floor keeps the estimate from going
  // negative.
  if (Operator == eoNE) return std::max(0, FHost.PhysicalRecordsUsed() - Count);
  return Count;
}

Integer TDIRIDIFilterOptimizer::GetTextSearchOptimizationCount(Word FieldNum, const AnsiString&,
                                                               const Byte* WordBuffer, Integer WordBufferSize) {
  const std::string_view Text(reinterpret_cast<const char*>(WordBuffer),
                              static_cast<size_t>(std::max(WordBufferSize, 0)));
  // Tells the first count from a real 0: words with 40, 7 and 120 keys give 7, and a text without
  // usable words gives 0.
  bool Searched = false;
  Integer Smallest = 0;
  for (const TDIRIDITextSearchKey& Key : BuildTextSearchKeys(FHost, FieldNum, Text.substr(0, Text.find('\0'))).Keys) {
    const Integer Count = CountKeysInRange(FHost, TextSearchKeyRange(Key));
    Smallest = Searched ? std::min(Smallest, Count) : Count;
    Searched = true;
  }
  return Smallest;
}

// ---- Classification ----

TDIRIDIOptimizeLevel TDIRIDIFilterOptimizer::GetExpressionOptimizeLevel(TDIRIDIExprToken* NextToken,
                                                                        bool CalculateCosts) {
  if (NextToken == nullptr) return olNone;
  // Classifying switches the host's current index, even without costs, so the restorer spans the
  // whole walk.
  TDIRIDIIndexRestorer Restorer(FHost);
  return Classify(*NextToken, CalculateCosts);
}

void TDIRIDIFilterOptimizer::SetFull(TDIRIDIExprToken& Node, bool Costs, Integer Count) {
  Node.OptimizeLevel = olFull;
  if (!Costs) return;
  Node.OptimizeCount = Statistics(Count);
  Node.OptimizeCost = KeyCost(Node.OptimizeCount);
}

bool TDIRIDIFilterOptimizer::ChooseIndex(const TDIRIDIIndexableColumn& Column,
                                         const std::vector<const TDIRIDIExprToken*>& Constants) {
  if (Column.Field == nullptr) return false;
  const TDIRIDIFieldDefinition* Field = FHost.FilterField(Column.Field->FieldNumber);
  if (Field == nullptr) return false;
  std::vector<Byte> Key;
  // All constants are tried before the index is switched, so a refusal leaves the current one
  // alone. The key itself is thrown away, and case has no part in whether it can be made, hence
  // the plain false.
  for (const TDIRIDIExprToken* Constant : Constants) {
    if (!IsConstant(Constant)) return false;
    if (!ConstantToFieldKey(*Field, *Constant, FHost.FilterLocaleID(), false, Key)) return false;
  }
  return ChangeToIndexForFields(Column.Field->FieldNumber, Column.CaseInsensitive, false);
}

TDIRIDIOptimizeLevel TDIRIDIFilterOptimizer::Classify(TDIRIDIExprToken& Node, bool Costs) {
  const Integer Records = FHost.PhysicalRecordsUsed();
  if (!ExpressionHasFields(&Node)) {
    Node.OptimizeLevel = olFull;
    if (Costs) {
      Node.OptimizeCount = Records;
      Node.OptimizeCost = RecordCost(Records);
    }
    return olFull;
  }
  // Starts from the worst case, no index and all records read, so that the helpers below can
  // simply return when a condition does not suit an index.
  Node.OptimizeLevel = olNone;
  if (Costs) {
    Node.OptimizeCount = Records;
    Node.OptimizeCost = RecordCost(Records);
  }
  switch (Node.TokenType) {
    case etUNARY:
      if (Node.TokenOperator == eoNOT && Node.LeftExpToken != nullptr) {
        TDIRIDIExprToken& Operand = *Node.LeftExpToken;
        // NOT is partial at best, even over a full operand, and adds the reading of the operand's
        // candidates: 10 of them at 200 bytes a record add 2000.
        if (Classify(Operand, Costs) != olNone) {
          Node.OptimizeLevel = olPartial;
          if (Costs) {
            Node.OptimizeCount = Operand.OptimizeCount;
            Node.OptimizeCost = Operand.OptimizeCost + RecordCost(Operand.OptimizeCount);
          }
        }
      }
      break;
    case etBINARY:
      if (Node.TokenOperator == eoAND || Node.TokenOperator == eoOR) {
        ClassifyLogic(Node, Costs);
      } else if (IsComparison(Node.TokenOperator)) {
        if (TDIRIDIExprVerifier::IsTextSearchToken(Node.LeftExpToken)) {
          ClassifyTextSearch(Node, Costs);
        } else {
          ClassifyComparison(Node, Costs, 0);
        }
      }
      break;
    case etCOMPARE:
      ClassifyComparison(Node, Costs, Node.PartialLength);
      break;
    case etEXTBINARY:
      ClassifyExtended(Node, Costs);
      break;
    default:
      break;
  }
  return Node.OptimizeLevel;
}

void TDIRIDIFilterOptimizer::ClassifyComparison(TDIRIDIExprToken& Node, bool Costs, Integer PartialLength) {
  const TDIRIDIIndexableColumn Column = IndexableColumn(Node, Node.LeftExpToken);
  if (!ChooseIndex(Column, {Node.RightExpToken})) return;
  const Integer Count =
      Costs ? GetOptimizationCount(Node.TokenOperator, *Column.Field, *Node.RightExpToken, PartialLength) : 0;
  if (Node.TokenType == etCOMPARE && Node.TokenOperator == eoNE && PartialLength != 0) {
    Node.OptimizeLevel = olPartial;
    if (Costs) {
      Node.OptimizeCount = Statistics(Count);
      Node.OptimizeCost = KeyCost(Node.OptimizeCount) + RecordCost(Node.OptimizeCount);
    }
    return;
  }
  SetFull(Node, Costs, Count);
}

// TEXTSEARCH(words IN column) compared with TRUE (or <> FALSE) is answered
// by the full-text index; any other comparison of it is evaluated.
void TDIRIDIFilterOptimizer::ClassifyTextSearch(TDIRIDIExprToken& Node, bool Costs) {
  TDIRIDIExprToken& Search = *Node.LeftExpToken;
  const TDIRIDIExprToken* Right = Node.RightExpToken;
  const TDIRIDIExprToken* Words = Search.GetArgumentExpToken(0);
  const TDIRIDIExprToken* Column = Search.GetArgumentExpToken(1);
  if (!IsConstant(Right) || Right->IsNull || !IsConstant(Words) || Words->IsNull || Column == nullptr ||
      Column->TokenType != etFIELD || !FHost.IsTextIndexField(Column->FieldNumber)) {
    return;
  }
  const bool WantsTrue = Node.TokenOperator == eoEQ ? TokenIsTrue(*Right)
                         : Node.TokenOperator == eoNE ? !TokenIsTrue(*Right)
                                                      : false;
  if (!WantsTrue || (Node.TokenOperator != eoEQ && Node.TokenOperator != eoNE)) return;
  if (!BuildTextSearchKeys(FHost, Column->FieldNumber, TokenText(*Words)).Answerable) return;
  Node.OptimizeLevel = olFull;
  if (!Costs) return;
  // Counting and KeyCost use the current index, and nothing before this line has made it the
  // full-text one.
  FHost.SwitchFilterIndex(TextIndexPos);
  const Integer Count = GetTextSearchOptimizationCount(Column->FieldNumber, Column->FieldName, Words->Value(),
                                                       std::max(Words->DataSize() - 1, 0));
  Node.OptimizeCount = Statistics(Count);
  Node.OptimizeCost = KeyCost(Node.OptimizeCount);
}

void TDIRIDIFilterOptimizer::ClassifyLogic(TDIRIDIExprToken& Node, bool Costs) {
  if (Node.LeftExpToken == nullptr || Node.RightExpToken == nullptr) return;
  TDIRIDIExprToken& Left = *Node.LeftExpToken;
  TDIRIDIExprToken& Right = *Node.RightExpToken;
  Classify(Left, Costs);
  Classify(Right, Costs);
  if (Node.TokenOperator == eoOR) {
    Node.OptimizeLevel = EvaluateOrOptimizeLevels(Left.OptimizeLevel, Right.OptimizeLevel);
    if (Costs && Node.OptimizeLevel != olNone) {
      Node.OptimizeCount = Left.OptimizeCount + Right.OptimizeCount;
      Node.OptimizeCost = Left.OptimizeCost + Right.OptimizeCost;
    }
    return;
  }
  if (!Costs) {
    Node.OptimizeLevel = EvaluateAndOptimizeLevels(Left.OptimizeLevel, Right.OptimizeLevel);
    return;
  }
  if (Left.OptimizeCost == Right.OptimizeCost) {
    Node.OptimizeCount = std::min(Left.OptimizeCount, Right.OptimizeCount);
    Node.OptimizeCost = Left.OptimizeCost;
  } else {
    TDIRIDIExprToken& Cheaper = Left.OptimizeCost < Right.OptimizeCost ? Left : Right;
    TDIRIDIExprToken& Dearer = &Cheaper == &Left ? Right : Left;
    // Reading the cheaper side's candidates beats the dearer side's index.
    if (RecordCost(Cheaper.OptimizeCount) < Dearer.OptimizeCost) {
      // With 10 candidates of 200 bytes, an index costing 5000 on the other side loses to reading
      // 2000 bytes of records, so that side gives up its index and takes over count 10 and cost
      // 2000.
      Dearer.OptimizeLevel = olNone;
      Dearer.OptimizeCount = Cheaper.OptimizeCount;
      Dearer.OptimizeCost = RecordCost(Cheaper.OptimizeCount);
    }
    Node.OptimizeCount = std::min(Left.OptimizeCount, Right.OptimizeCount);
    Node.OptimizeCost = Left.OptimizeCost + Right.OptimizeCost;
  }
  // Combined last because the step above may have taken one side down to olNone, which leaves an
  // otherwise full AND partial.
  Node.OptimizeLevel = EvaluateAndOptimizeLevels(Left.OptimizeLevel, Right.OptimizeLevel);
}

void TDIRIDIFilterOptimizer::ClassifyExtended(TDIRIDIExprToken& Node, bool Costs) {
  const TDIRIDIExprOperator Operator = Node.TokenOperator;
  const Integer Arguments = Node.ArgumentCount();
  std::vector<const TDIRIDIExprToken*> Constants;
  for (Integer I = 1; I < Arguments; ++I) Constants.push_back(Node.GetArgumentExpToken(I));
  const TDIRIDIIndexableColumn Column = IndexableColumn(Node, Node.GetArgumentExpToken(0));
  if (Operator == eoIN || Operator == eoNOTIN) {
    if (Arguments < 2 || !ChooseIndex(Column, Constants)) return;
    LargeInt Count = 0;
    if (Costs) {
      for (const TDIRIDIExprToken* Item : Constants) {
        // Items are counted one by one, so IN (5, 5) counts the keys of 5 twice. The sum is kept
        // in a LargeInt and capped to Integer's highest value afterwards.
        Count += GetOptimizationCount(Operator == eoIN ? eoEQ : eoNE, *Column.Field, *Item, 0);
      }
    }
    SetFull(Node, Costs, static_cast<Integer>(std::min<LargeInt>(Count, 0x7FFFFFFF)));
  } else if (Operator == eoBETWEEN || Operator == eoNOTBETWEEN) {
    if (Arguments != 3 || !ChooseIndex(Column, Constants)) return;
    Integer Count = 0;
    if (Costs) {
      // Two one-sided counts stand in for the range: 900 keys from the low constant up and 200 up
      // to the high one give 200, which is not below the number in between.
      Count = std::min(GetOptimizationCount(eoGE, *Column.Field, *Constants[0], 0),
                       GetOptimizationCount(eoLE, *Column.Field, *Constants[1], 0));
    }
    SetFull(Node, Costs, Count);
  }
}

// ---- AND rewriting ----

TDIRIDIExprToken* TDIRIDIFilterOptimizer::CompareCosts(TDIRIDIExprToken* LeftToken, TDIRIDIExprToken* RightToken,
                                                       bool UseCosts) {
  const TDIRIDIExprToken& L = *LeftToken;
  const TDIRIDIExprToken& R = *RightToken;
  if (UseCosts && L.OptimizeCost != R.OptimizeCost) {
    // A cheaper right side wins unless it has no index while the left one has: at cost 300 with
    // olNone it loses to 500 with olFull.
    if (L.OptimizeCost > R.OptimizeCost && (R.OptimizeLevel != olNone || L.OptimizeLevel == olNone)) {
      return RightToken;
    }
    return LeftToken;
  }
  // With equal costs, or none asked for, the better level decides, and a tie stays with the left
  // so that the order is not changed for nothing.
  if ((L.OptimizeLevel == olNone && R.OptimizeLevel != olNone) ||
      (L.OptimizeLevel == olPartial && R.OptimizeLevel == olFull)) {
    return RightToken;
  }
  return LeftToken;
}

// Finds the cheapest condition in a tree of ANDs. Anything else, an OR included, counts as one
// condition and is moved whole. The Level written on the way down tells RewriteExpression how deep
// the winner lies.
TDIRIDIExprToken* TDIRIDIFilterOptimizer::GetSmallestCost(TDIRIDIExprToken* UpperToken, TDIRIDIExprToken* NextToken,
                                                          bool UseCosts) {
  NextToken->UpperExpToken = UpperToken;
  if (NextToken->TokenType != etBINARY || NextToken->TokenOperator != eoAND || NextToken->LeftExpToken == nullptr ||
      NextToken->RightExpToken == nullptr) {
    return NextToken;
  }
  NextToken->LeftExpToken->Level = NextToken->Level + 1;
  NextToken->RightExpToken->Level = NextToken->Level + 1;
  TDIRIDIExprToken* Left = GetSmallestCost(NextToken, NextToken->LeftExpToken, UseCosts);
  TDIRIDIExprToken* Right = GetSmallestCost(NextToken, NextToken->RightExpToken, UseCosts);
  return CompareCosts(Left, Right, UseCosts);
}

// Brings the cheapest condition of the AND tree to its left side, then does the same within both
// sides. With UseCosts the nodes must have been classified with costs. Levels are counted from the
// node at hand, so they are set again on each call.
bool TDIRIDIFilterOptimizer::RewriteExpression(TDIRIDIExprToken* NextToken, bool UseCosts) {
  if (NextToken == nullptr) return false;
  NextToken->Level = 1;
  if (NextToken->TokenType != etBINARY || NextToken->TokenOperator != eoAND || NextToken->LeftExpToken == nullptr ||
      NextToken->RightExpToken == nullptr) {
    return false;
  }
  NextToken->LeftExpToken->Level = 2;
  NextToken->RightExpToken->Level = 2;
  TDIRIDIExprToken* Left = GetSmallestCost(NextToken, NextToken->LeftExpToken, UseCosts);
  TDIRIDIExprToken* Right = GetSmallestCost(NextToken, NextToken->RightExpToken, UseCosts);
  bool Rewritten = false;
  if (CompareCosts(Left, Right, UseCosts) == Left) {
    // In (A AND B) AND C with B the cheapest, B at level 3 trades places with C at level 2, giving
    // (A AND C) AND B, and the swap then makes B AND (A AND C).
    if (Left->Level > Right->Level) {
      ExchangeExpressionTokens(Left, Right);
      SwapOperands(*NextToken);
      Rewritten = true;
    }
  } else {
    // In A AND (B AND C) with C the cheapest, the exchange alone puts C on the left: C AND (B AND
    // A). In (A AND B) AND C it is already near the top, so swapping the operands is enough.
    if (Right->Level > Left->Level) {
      ExchangeExpressionTokens(Left, Right);
    } else {
      SwapOperands(*NextToken);
    }
    Rewritten = true;
  }
  // Both calls are made before the results are joined, as || would skip them once something was
  // rewritten.
  const bool LeftRewritten = RewriteExpression(NextToken->LeftExpToken, UseCosts);
  const bool RightRewritten = RewriteExpression(NextToken->RightExpToken, UseCosts);
  return Rewritten || LeftRewritten || RightRewritten;
}

}  // namespace diridi
