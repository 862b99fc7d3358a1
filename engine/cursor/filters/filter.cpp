/*
 * Turns one filter, an expression tree or a callback, into a bitmap with one bit per record, and
 * adjusts single bits when records change. Update descends the tree: a node marked olNone is
 * evaluated record by record, while AND, OR and NOT nodes are split until a leaf can be answered
 * by a key range of an index. The operator handed down says what the incoming bitmap means: under
 * eoAND it holds candidates, unless the node is full and starts empty; otherwise it is built from
 * nothing. Leaves switch the cursor's index, and the methods that collect keys work on whatever
 * index is current, so the switch has to come first.
 */
#include "engine/cursor/filters/filter.h"

#include <vector>

#include "engine/cursor/filters/filter_key_range.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

// Relies on the comparison operators standing together in the enum from eoEQ to eoLE; an operator
// inserted between them would be taken for a comparison.
bool IsComparison(TDIRIDIExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

// A node an index delivers whole: the bitmap it is built into starts empty.
bool FullWithColumns(const TDIRIDIExprToken* Token) {
  // The field test matters: a true constant under eoAND leaves its bitmap as it came, so it must
  // be given the candidates. Started empty, it would lose every record.
  return Token != nullptr && Token->OptimizeLevel == olFull && ExpressionHasFields(Token);
}

}  // namespace

// A tree wins over a callback when both are passed. A remote filter gets no bitmap, and Update,
// VerifyRecord and DeleteRecord test for that null pointer before they work.
TDIRIDIFilter::TDIRIDIFilter(TDIRIDIFilterHost& Owner, bool Remote, const AnsiString& Expression,
                             TDIRIDIExprToken* NextToken, bool FreeTokens, bool UseExisting, bool CalculateCosts,
                             TDIRIDIBaseObject* ClientFilterData, pDIRIDIFilterFunction CallbackFilterFunction)
    : FCursor(Owner) {
  if (NextToken == nullptr && CallbackFilterFunction != nullptr) {
    FIsCallbackFilter = true;
    FCallbackFunction = CallbackFilterFunction;
    FClientData = ClientFilterData;
  } else {
    // With FreeTokens the destructor frees the tree; without it the tree belongs to the caller and
    // must stay alive as long as the filter uses it.
    FFreeFilterTokens = FreeTokens;
    FFilterExpr = Expression;
    FFilterTokens = NextToken;
    FCosts = CalculateCosts;
  }
  FUseExistingBitmaps = UseExisting;
  if (!Remote) {
    FFilterBitmap = std::make_unique<TDIRIDISparseBitmap>();
    FFilterBitmap->KeepSmallSetsAsLists();
  }
}

TDIRIDIFilter::~TDIRIDIFilter() {
  if (FFreeFilterTokens) FreeExpression(FFilterTokens);
  FIsActive = false;
  FOptimizeLevel = olNone;
}

// Neither a callback nor a missing tree offers anything to look up in an index, so both end as
// olNone without asking the optimiser.
void TDIRIDIFilter::SetOptimizeLevel() {
  if (FIsCallbackFilter || FFilterTokens == nullptr) {
    FOptimizeLevel = olNone;
    return;
  }
  TDIRIDIFilterOptimizer Optimizer(FCursor);
  FOptimizeLevel = Optimizer.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
  if (Optimizer.RewriteExpression(FFilterTokens, FCosts)) {
    FRewritten = true;
    // The level found first describes the tree before the rewrite, so it is worked out again on
    // the changed one.
    FOptimizeLevel = Optimizer.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
  }
}

// Takes over only the size of Like, not its bits. The equal bit count lets the result be combined
// with Like or swapped into its place.
std::unique_ptr<TDIRIDISparseBitmap> TDIRIDIFilter::NewBitmap(const TDIRIDISparseBitmap& Like) const {
  auto Bitmap = std::make_unique<TDIRIDISparseBitmap>();
  Bitmap->KeepSmallSetsAsLists();
  Bitmap->SetBitCount(Like.BitCount());
  return Bitmap;
}

// Rebuilds the filter's bitmap. Its bit count must be set beforehand, because BuildTokenBitmap
// does nothing on a bitmap of size 0. With eoAND the bits already present are the records to
// judge; with other operators a tree filter drops them and starts anew.
void TDIRIDIFilter::Update(TDIRIDIExprOperator UpperOperator) {
  if (FFilterBitmap == nullptr) return;
  TDIRIDISparseBitmap& Bitmap = *FFilterBitmap;
  if (FIsCallbackFilter) {
    FOptimizeLevel = olNone;
    ScanRecordsByBitmap(FCursor, Bitmap, nullptr, FCallbackFunction, FClientData, UpperOperator);
    return;
  }
  if (UpperOperator == eoAND) {
    // The tree is built in a separate bitmap because a full node returns all its records, not just
    // the candidates. With {2, 5, 9} on entry and an index result of {5, 7}, the final AND leaves
    // {5}.
    auto Candidates = NewBitmap(Bitmap);
    if (!FullWithColumns(FFilterTokens)) Candidates->Assign(Bitmap);
    BuildTokenBitmap(*Candidates, FFilterTokens, eoAND);
    Bitmap.AndBits(*Candidates);
    return;
  }
  Bitmap.ClearBits();
  BuildTokenBitmap(Bitmap, FFilterTokens, UpperOperator);
}

void TDIRIDIFilter::ScanBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token,
                               TDIRIDIExprOperator UpperOperator) {
  ScanRecordsByBitmap(FCursor, Bitmap, Token, nullptr, nullptr, UpperOperator);
}

void TDIRIDIFilter::RemoveDeletedBits(TDIRIDISparseBitmap& Bitmap) { ClearDeletedRecordBits(FCursor, Bitmap); }

// Constants are handled first, as they need neither a scan nor an index, and olNone comes next, so
// the switch sees only nodes for which the optimiser found some use of an index. Under eoAND the
// result may hold records outside the candidates; the caller that started the eoAND build removes
// them with its own AND.
void TDIRIDIFilter::BuildTokenBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token,
                                     TDIRIDIExprOperator UpperOperator) {
  if (Token == nullptr || Bitmap.BitCount() == 0) return;
  if (!ExpressionHasFields(Token)) {
    BuildConstantBitmap(Bitmap, Token, UpperOperator);
    return;
  }
  if (Token->OptimizeLevel == olNone) {
    ScanBitmap(Bitmap, Token, UpperOperator);
    return;
  }
  switch (Token->TokenType) {
    case etBINARY:
      if (Token->TokenOperator == eoAND) {
        BuildAndBitmap(Bitmap, *Token, UpperOperator);
      } else if (Token->TokenOperator == eoOR) {
        BuildOrBitmap(Bitmap, *Token, UpperOperator);
      } else if (IsComparison(Token->TokenOperator)) {
        BuildComparisonBitmap(Bitmap, *Token, UpperOperator);
      }
      break;
    case etCOMPARE:
      BuildComparisonBitmap(Bitmap, *Token, UpperOperator);
      break;
    case etEXTBINARY:
      BuildExtendedBitmap(Bitmap, *Token);
      break;
    case etUNARY:
      if (Token->TokenOperator == eoNOT) BuildNotBitmap(Bitmap, *Token);
      break;
    default:
      break;
  }
}

void TDIRIDIFilter::BuildConstantBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token,
                                        TDIRIDIExprOperator UpperOperator) {
  // No record buffer is needed, since the expression reads no field.
  EvaluateFilterExpression(FCursor, Token, nullptr);
  // NULL counts as not true, so the constant lets no record through.
  if (Token->IsNull || !TokenIsTrue(*Token)) {
    Bitmap.ClearBits();
    return;
  }
  // A true condition narrows nothing: the candidates already are the answer.
  if (UpperOperator == eoAND) return;
  // SetBits also marks the numbers of deleted records, which have to be taken out again.
  Bitmap.SetBits();
  RemoveDeletedBits(Bitmap);
}

// Builds the leaf's records in a bitmap of its own, by text index, by column index or, when
// neither can answer, by a scan, and then lets CombineLeaf join them to the incoming one. Restorer
// is created before any switch so that the cursor gets its index back on leaving.
void TDIRIDIFilter::BuildComparisonBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token,
                                          TDIRIDIExprOperator UpperOperator) {
  auto Result = NewBitmap(Bitmap);
  TDIRIDIIndexRestorer Restorer(FCursor);
  TDIRIDIExprToken* Left = Token.LeftExpToken;
  bool Built = false;
  if (TDIRIDIExprVerifier::IsTextSearchToken(Left)) {
    const TDIRIDIExprToken* Words = Left->GetArgumentExpToken(0);
    const TDIRIDIExprToken* Column = Left->GetArgumentExpToken(1);
    FCursor.SwitchFilterIndex(TextIndexPos);
    Built = TextSearchBitmap(*Result, Column->FieldNumber, TokenText(*Words));
  } else {
    const TDIRIDIIndexableColumn Column = IndexableColumn(Token, Left);
    TDIRIDIFilterOptimizer Optimizer(FCursor);
    const Integer PartialLength = Token.TokenType == etCOMPARE ? Token.PartialLength : 0;
    // The order of the conditions counts: CompareBitmap reads the cursor's current index, so
    // ChangeToIndexForFields must have succeeded before it runs.
    Built = Column.Field != nullptr && Token.RightExpToken != nullptr &&
            Optimizer.ChangeToIndexForFields(Column.Field->FieldNumber, Column.CaseInsensitive, false) &&
            CompareBitmap(*Result, Token.TokenOperator, *Column.Field, *Token.RightExpToken, PartialLength);
  }
  if (!Built) ScanExact(*Result, Token);
  CombineLeaf(Bitmap, *Result, Token, UpperOperator);
}

// Clears first because an index attempt that failed midway, such as an IN list with an unusable
// later member, can leave bits behind. With eoNOTDEFINED the scan is not asked to narrow
// candidates.
void TDIRIDIFilter::ScanExact(TDIRIDISparseBitmap& Result, TDIRIDIExprToken& Token) {
  Result.ClearBits();
  ScanBitmap(Result, &Token, eoNOTDEFINED);
}

// With candidates {1, 4, 6} and leaf records {4, 8}, a partial leaf under eoAND yields {4}. A full
// leaf was given an empty bitmap instead and yields {4, 8}, which the caller's AND later cuts
// down.
void TDIRIDIFilter::CombineLeaf(TDIRIDISparseBitmap& Bitmap, TDIRIDISparseBitmap& Result,
                                const TDIRIDIExprToken& Token, TDIRIDIExprOperator UpperOperator) {
  // Only a partial node is handed candidates to narrow; a full one starts
  // from nothing.
  if (Token.OptimizeLevel != olFull && UpperOperator == eoAND) {
    Bitmap.AndBits(Result);
  } else if (Bitmap.Empty() && Result.BitCount() == Bitmap.BitCount() &&
             Result.RootNode()->Level() == Bitmap.RootNode()->Level()) {
    // Nothing to add to: the leaf's records become the bitmap as they are.
    Bitmap.Swap(Result);
  } else {
    Bitmap.OrBits(Result);
  }
}

// Builds the left side first and offers its result to the right side as candidates, so a right
// side that must be scanned has fewer records to judge.
void TDIRIDIFilter::BuildAndBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token,
                                   TDIRIDIExprOperator UpperOperator) {
  auto Left = NewBitmap(Bitmap);
  if (UpperOperator == eoAND && !FullWithColumns(Token.LeftExpToken)) Left->Assign(Bitmap);
  BuildTokenBitmap(*Left, Token.LeftExpToken, UpperOperator);
  if (ExpressionHasFields(Token.RightExpToken)) {
    auto Right = NewBitmap(Bitmap);
    if (!FullWithColumns(Token.RightExpToken)) Right->Assign(*Left);
    BuildTokenBitmap(*Right, Token.RightExpToken, eoAND);
    // Needed for a full right side, which started empty and knows nothing of the left. Left {1, 3,
    // 5} and right {3, 4, 5} give {3, 5}.
    Left->AndBits(*Right);
  } else {
    // A constant right side works directly on the left result: true keeps it, false or NULL
    // empties it, and no second bitmap is needed.
    BuildTokenBitmap(*Left, Token.RightExpToken, eoAND);
  }
  // Left was made like Bitmap: its tree is taken, not copied.
  Bitmap.Swap(*Left);
}

// Only the left side can use the candidates. With candidates {1, 2}, left {2} and right {2, 7} the
// result is {2, 7}, and the AND made by the caller further up reduces it to {2}.
void TDIRIDIFilter::BuildOrBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token,
                                  TDIRIDIExprOperator UpperOperator) {
  auto Left = NewBitmap(Bitmap);
  if (UpperOperator == eoAND && !FullWithColumns(Token.LeftExpToken)) Left->Assign(Bitmap);
  BuildTokenBitmap(*Left, Token.LeftExpToken, UpperOperator);
  auto Right = NewBitmap(Bitmap);
  // The right side starts empty and runs under eoOR; narrowing it to the left result would lose
  // the records that only the right side finds.
  BuildTokenBitmap(*Right, Token.RightExpToken, eoOR);
  Left->OrBits(*Right);
  Bitmap.Swap(*Left);
}

void TDIRIDIFilter::BuildNotBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token) {
  // The operand's records are found among all records, not the candidates.
  Bitmap.ClearBits();
  // eoNOTDEFINED keeps the operand from treating the bitmap as candidates, which would make the
  // inversion below wrong.
  BuildTokenBitmap(Bitmap, Token.LeftExpToken, eoNOTDEFINED);
  Bitmap.NotBits();
  // The inversion also sets the bits of deleted records. Of records 1 to 5 with 4 deleted, an
  // operand holding for {1, 2} inverts to {3, 4, 5}, and {3, 5} remains.
  RemoveDeletedBits(Bitmap);
}

// Answers IN and BETWEEN, and their negations, from the index of the column in argument 0. The
// positive form is collected first and inverted afterwards if needed; other operators leave the
// bitmap untouched.
void TDIRIDIFilter::BuildExtendedBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token) {
  const TDIRIDIExprOperator Operator = Token.TokenOperator;
  const bool In = Operator == eoIN || Operator == eoNOTIN;
  const bool Between = Operator == eoBETWEEN || Operator == eoNOTBETWEEN;
  if (!In && !Between) return;
  TDIRIDIIndexRestorer Restorer(FCursor);
  const TDIRIDIIndexableColumn Column = IndexableColumn(Token, Token.GetArgumentExpToken(0));
  TDIRIDIFilterOptimizer Optimizer(FCursor);
  auto Result = NewBitmap(Bitmap);
  if (Column.Field == nullptr ||
      !Optimizer.ChangeToIndexForFields(Column.Field->FieldNumber, Column.CaseInsensitive, false)) {
    ScanExact(*Result, Token);
    Bitmap.OrBits(*Result);
    return;
  }
  bool Built = true;
  if (In) {
    auto Member = NewBitmap(Bitmap);
    // Members start at argument 1, as argument 0 is the column. Each is looked up as an equality
    // and added to Result, so IN (3, 7) makes two lookups; the first value that cannot become a
    // key ends the loop and leads to the scan below.
    for (Integer I = 1; I < Token.ArgumentCount() && Built; ++I) {
      Member->ClearBits();
      Built = CompareBitmap(*Member, eoEQ, *Column.Field, *Token.GetArgumentExpToken(I), 0);
      Result->OrBits(*Member);
    }
  } else {
    // The three arguments are the column, the low and the high value; any other count is left to
    // the scan.
    Built = Token.ArgumentCount() == 3 &&
            BetweenBitmap(*Result, *Column.Field, *Token.GetArgumentExpToken(1), *Token.GetArgumentExpToken(2));
  }
  // The scan evaluates the whole token, negation included, so its result must not be inverted as
  // well. Only a bitmap built from the index holds the positive form.
  if (!Built) {
    // A parameter changed into a value no key of the column can hold.
    ScanExact(*Result, Token);
  } else if (Operator == eoNOTIN || Operator == eoNOTBETWEEN) {
    // They hold for every other record, NULLs included.
    InvertWithinIndex(*Result);
  }
  Bitmap.OrBits(*Result);
}

// Keeps the records that have a key in the current index but are not in Excluded. With keys for
// records 1, 2, 3 and 5 and Excluded {2}, the result is {1, 3, 5}; record 4 has no key and the AND
// drops it. The index must still be the one Excluded was built from.
void TDIRIDIFilter::InvertWithinIndex(TDIRIDISparseBitmap& Excluded) {
  auto All = NewBitmap(Excluded);
  CollectKeysInRange(FCursor, TDIRIDIFilterKeyRange{}, *All);
  Excluded.NotBits();
  Excluded.AndBits(*All);
}

// Converts the constant to a key of the current index and collects the matching range into Result.
// Returns false, with Result untouched, when the field is unknown or the constant cannot be made a
// key; the caller then scans.
bool TDIRIDIFilter::CompareBitmap(TDIRIDISparseBitmap& Result, TDIRIDIExprOperator Operator,
                                  const TDIRIDIExprToken& Column, const TDIRIDIExprToken& Value,
                                  Integer PartialLength) {
  const TDIRIDIFieldDefinition* Field = FCursor.FilterField(Column.FieldNumber);
  const Integer IndexPos = FCursor.CurrentIndexPos();
  std::vector<Byte> Key;
  if (Field == nullptr ||
      !ConstantToFieldKey(*Field, Value, FCursor.FilterLocaleID(),
                          FCursor.FilterIndexDefinition(IndexPos).KeyCaseInsensitive, Key)) {
    return false;
  }
  const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(FCursor, IndexPos);
  const Integer KeyDataSize = static_cast<Integer>(Key.size()) - 1;
  // Unequal is not one contiguous key range, so the equal keys are collected and the rest of the
  // index is taken.
  if (Operator == eoNE) {
    CollectKeysInRange(FCursor, BuildKeyRange(Layout, eoEQ, Field->DataType, Value.IsNull, Key.data(),
                                              PartialLength, KeyDataSize),
                       Result);
    InvertWithinIndex(Result);
    return true;
  }
  CollectKeysInRange(FCursor, BuildKeyRange(Layout, Operator, Field->DataType, Value.IsNull, Key.data(),
                                            PartialLength, KeyDataSize),
                     Result);
  return true;
}

// Works like CompareBitmap, but both ends must convert to keys; if either fails nothing is
// collected and the caller scans.
bool TDIRIDIFilter::BetweenBitmap(TDIRIDISparseBitmap& Result, const TDIRIDIExprToken& Column,
                                  const TDIRIDIExprToken& Low, const TDIRIDIExprToken& High) {
  const TDIRIDIFieldDefinition* Field = FCursor.FilterField(Column.FieldNumber);
  const Integer IndexPos = FCursor.CurrentIndexPos();
  const bool CaseInsensitive = FCursor.FilterIndexDefinition(IndexPos).KeyCaseInsensitive;
  std::vector<Byte> LowKey;
  std::vector<Byte> HighKey;
  if (Field == nullptr ||
      !ConstantToFieldKey(*Field, Low, FCursor.FilterLocaleID(), CaseInsensitive, LowKey) ||
      !ConstantToFieldKey(*Field, High, FCursor.FilterLocaleID(), CaseInsensitive, HighKey)) {
    return false;
  }
  const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(FCursor, IndexPos);
  CollectKeysInRange(FCursor,
                     BuildBetweenRange(Layout, Field->DataType, Low.IsNull, LowKey.data(), High.IsNull,
                                       HighKey.data(), static_cast<Integer>(LowKey.size()) - 1),
                     Result);
  return true;
}

// Needs the text index to be current. A record must occur under every key, so the keys' bitmaps
// are ANDed: {1, 4} and {4, 6} leave {4}. If the text is answerable but gives no keys, Result
// stays as it came and true is returned.
bool TDIRIDIFilter::TextSearchBitmap(TDIRIDISparseBitmap& Result, Word FieldNum, std::string_view SearchText) {
  const TDIRIDITextSearchKeys Keys = BuildTextSearchKeys(FCursor, FieldNum, SearchText);
  if (!Keys.Answerable) return false;
  bool First = true;
  auto Word = NewBitmap(Result);
  for (const TDIRIDITextSearchKey& Key : Keys.Keys) {
    Word->ClearBits();
    CollectKeysInRange(FCursor, TextSearchKeyRange(Key), *Word);
    if (First) {
      // The first key's records are assigned, since ANDing them into the still empty Result would
      // leave nothing.
      Result.Assign(*Word);
      First = false;
    } else {
      Result.AndBits(*Word);
    }
  }
  return true;
}

// Judges one record from its buffer and answers whether it passes. Without a bitmap the answer is
// true, so such a filter never rejects a record here.
bool TDIRIDIFilter::VerifyRecord(Integer RecordToVerify, const Byte* RecordBuffer) {
  if (FFilterBitmap == nullptr) return true;
  // A record just added can lie beyond the size the bitmap had when it was built, so the size is
  // brought up to date before its bit is touched.
  FFilterBitmap->SetBitCount(FCursor.PhysicalRecordsUsed());
  // Record numbers begin at 1. With a smaller number no bit is set here, but the buffer is
  // evaluated all the same.
  if (RecordToVerify >= 1) FFilterBitmap->SetBit(RecordToVerify);
  return EvaluateFilterRecord(FCursor, RecordBuffer, RecordToVerify, FCallbackFunction, FClientData,
                              FIsCallbackFilter ? nullptr : FFilterTokens, *FFilterBitmap);
}

void TDIRIDIFilter::UpdateRecord(Integer RecordToUpdate, const Byte* RecordBuffer) {
  // The answer is dropped; the call is made for its effect on the bitmap.
  VerifyRecord(RecordToUpdate, RecordBuffer);
}

void TDIRIDIFilter::DeleteRecord(Integer RecordDeleted) {
  if (FFilterBitmap != nullptr && RecordDeleted >= 1) FFilterBitmap->ClearBit(RecordDeleted);
}

// Changes only constants in the tree. The bitmap still reflects the old values until Update runs
// again.
void TDIRIDIFilter::ResetFilterExpression(void* RecordBuffer, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                                          Cardinal LocaleID) {
  (void)RecordBuffer;
  ResetParamConstants(FFilterTokens, ClientData, FieldCallback, LocaleID);
}

// Descends to the constants that are linked to a parameter and replaces their values in place, so
// the shape of the tree and the pointers into it stay valid.
void TDIRIDIFilter::ResetParamConstants(TDIRIDIExprToken* Token, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                                        Cardinal LocaleID) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case etUNARY:
      ResetParamConstants(Token->LeftExpToken, ClientData, FieldCallback, LocaleID);
      break;
    case etBINARY:
      ResetParamConstants(Token->LeftExpToken, ClientData, FieldCallback, LocaleID);
      ResetParamConstants(Token->RightExpToken, ClientData, FieldCallback, LocaleID);
      break;
    case etEXTBINARY:
    case etFUNC:
      for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
        ResetParamConstants(Token->GetArgumentExpToken(I), ClientData, FieldCallback, LocaleID);
      }
      break;
    case etCONST:
      if (Token->ParamExpToken != nullptr && Token->ParamExpToken->TokenType == etCONST &&
          (Token->ParamExpToken->DataType == DIRIDI_STRING || Token->ParamExpToken->DataType == Token->DataType)) {
        // A parameter of the constant's own type (or text) is taken as it
        // stands, as evaluating it would: no conversion, no new token.
        Token->ParamExpToken->InvalidValue = false;
        Token->CopyValue(*Token->ParamExpToken);
      } else if (Token->ParamExpToken != nullptr) {
        TDIRIDIExprTreePtr Value(EvaluateConstExpression(Token, Token->ParamExpToken, nullptr, ClientData,
                                                         FieldCallback, LocaleID));
        // Value is freed at the end of this block, hence the copy. When the evaluation returns
        // nothing, the constant keeps its former value.
        if (Value != nullptr) Token->CopyValue(*Value);
      }
      break;
    default:
      break;
  }
}

}  // namespace diridi
