// TDIRIDIFilter: one filter of a table cursor and the bitmap of the records
// that pass it.
//
// A filter is an expression (a filter text prepared into a tree, or a tree
// the SQL engine built) or an application callback. A local cursor's filter
// owns a sparse bitmap with one bit per physical record; the cursor ANDs
// the bitmaps of its active filters (cursor_filters.h). Update builds the
// bitmap from index key ranges for the conditions the optimiser marked
// (filter_optimizer.h) and record by record for the rest; VerifyRecord,
// UpdateRecord and DeleteRecord keep it current as records change. A remote
// cursor's filter keeps the text, tree and callback here and its bitmap on
// the server (RemoteID).
//
// Bitmap building (BuildTokenBitmap), for a node T and an upper operator
// (eoAND: the bitmap already holds the candidates, and T may narrow them):
//   no column         evaluated once: TRUE keeps (eoAND) or sets every
//                     live record, FALSE clears all
//   olNone            judged record by record (filter_scan.h)
//   comparison, IN,   the keys of the column's index in the condition's
//   BETWEEN,          range(s) are collected; <>, NOT IN and NOT BETWEEN
//   TEXTSEARCH        take every key of the index but those, so that NULLs
//                     count as the evaluator counts them
//   AND, OR           bitmap AND and OR of the operands' bitmaps, the right
//                     operand of an AND judged only on the left's results
//   NOT               the operand's bitmap inverted, deleted slots removed
// Every index switch is undone before the routine returns.
//
// Ownership: the filter owns its bitmap and, with FreeTokens, its tree. The
// cursor's filter set owns the filters. One thread at a time.
#pragma once

#include <memory>

#include "engine/cursor/filters/filter_host.h"
#include "engine/cursor/filters/filter_scan.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

class TDIRIDIFilter : public TDIRIDIHandleObject {
 public:
  // A callback filter when NextToken is nil and CallbackFilterFunction is
  // given. Remote: no bitmap is kept here.
  TDIRIDIFilter(TDIRIDIFilterHost& Owner, bool Remote, const AnsiString& Expression, TDIRIDIExprToken* NextToken,
                bool FreeTokens, bool UseExisting, bool CalculateCosts, TDIRIDIBaseObject* ClientFilterData,
                pDIRIDIFilterFunction CallbackFilterFunction);
  ~TDIRIDIFilter() override;
  TDIRIDIFilter(const TDIRIDIFilter&) = delete;
  TDIRIDIFilter& operator=(const TDIRIDIFilter&) = delete;

  bool IsCallbackFilter() const { return FIsCallbackFilter; }
  bool IsActive() const { return FIsActive; }
  TDIRIDIOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
  void SetRemoteOptimizeLevel(TDIRIDIOptimizeLevel Value) { FOptimizeLevel = Value; }
  bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
  const AnsiString& FilterExpr() const { return FFilterExpr; }
  TDIRIDIExprToken* FilterTokens() const { return FFilterTokens; }
  // nullptr for a remote cursor's filter.
  TDIRIDISparseBitmap* FilterBitmap() const { return FFilterBitmap.get(); }
  bool Rewritten() const { return FRewritten; }
  bool Costs() const { return FCosts; }
  TDIRIDIBaseObject* ClientData() const { return FClientData; }
  void SetClientData(TDIRIDIBaseObject* Value) { FClientData = Value; }
  pDIRIDIFilterFunction CallbackFunction() const { return FCallbackFunction; }
  Integer RemoteID() const { return FRemoteID; }
  void SetRemoteID(Integer Value) { FRemoteID = Value; }

  // Asks the optimiser for the level, rewriting AND chains first when it
  // can (then Rewritten is set and the level asked again).
  void SetOptimizeLevel();
  void Activate() { FIsActive = true; }
  void Deactivate() { FIsActive = false; }

  // Rebuilds the bitmap; UpperOperator eoAND when the bitmap already holds
  // the candidates (the range and earlier filters), else eoNOTDEFINED.
  void Update(TDIRIDIExprOperator UpperOperator);

  // Record RecordToVerify (buffer given) tested anew: its bit is set when
  // it passes and cleared when not; the result says which.
  bool VerifyRecord(Integer RecordToVerify, const Byte* RecordBuffer);
  void UpdateRecord(Integer RecordToUpdate, const Byte* RecordBuffer);
  void DeleteRecord(Integer RecordDeleted);

  // Gives every parameter constant of the tree the value of the enclosing
  // query's expression it stands for.
  void ResetFilterExpression(void* RecordBuffer, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                             Cardinal LocaleID);

 private:
  void ResetParamConstants(TDIRIDIExprToken* Token, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                           Cardinal LocaleID);
  void BuildTokenBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token, TDIRIDIExprOperator UpperOperator);
  void BuildConstantBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token, TDIRIDIExprOperator UpperOperator);
  void BuildComparisonBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token, TDIRIDIExprOperator UpperOperator);
  void BuildAndBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token, TDIRIDIExprOperator UpperOperator);
  void BuildOrBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token, TDIRIDIExprOperator UpperOperator);
  void BuildExtendedBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token);
  void BuildNotBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken& Token);
  // The records of "Column Operator Value" (eoEQ .. eoLE) on the current
  // index, into Result (empty, sized); false when Value cannot stand in a
  // key of the column.
  bool CompareBitmap(TDIRIDISparseBitmap& Result, TDIRIDIExprOperator Operator, const TDIRIDIExprToken& Column,
                     const TDIRIDIExprToken& Value, Integer PartialLength);
  bool BetweenBitmap(TDIRIDISparseBitmap& Result, const TDIRIDIExprToken& Column, const TDIRIDIExprToken& Low,
                     const TDIRIDIExprToken& High);
  // False when the full-text index cannot answer the search.
  bool TextSearchBitmap(TDIRIDISparseBitmap& Result, Word FieldNum, std::string_view SearchText);
  // Result := the records for which Token holds, judged one by one.
  void ScanExact(TDIRIDISparseBitmap& Result, TDIRIDIExprToken& Token);
  // Puts a leaf's records into the bitmap being built (Result may be left
  // empty).
  void CombineLeaf(TDIRIDISparseBitmap& Bitmap, TDIRIDISparseBitmap& Result, const TDIRIDIExprToken& Token,
                   TDIRIDIExprOperator UpperOperator);
  // Every record with a key in the current index, less those of Excluded.
  void InvertWithinIndex(TDIRIDISparseBitmap& Excluded);
  void ScanBitmap(TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* Token, TDIRIDIExprOperator UpperOperator);
  void RemoveDeletedBits(TDIRIDISparseBitmap& Bitmap);
  std::unique_ptr<TDIRIDISparseBitmap> NewBitmap(const TDIRIDISparseBitmap& Like) const;

  TDIRIDIFilterHost& FCursor;
  bool FFreeFilterTokens = false;
  AnsiString FFilterExpr;
  TDIRIDIExprToken* FFilterTokens = nullptr;
  TDIRIDIBaseObject* FClientData = nullptr;
  pDIRIDIFilterFunction FCallbackFunction = nullptr;
  std::unique_ptr<TDIRIDISparseBitmap> FFilterBitmap;
  bool FIsActive = false;
  bool FIsCallbackFilter = false;
  TDIRIDIOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps = false;
  Integer FRemoteID = 0;
  bool FRewritten = false;
  bool FCosts = false;
};

}  // namespace diridi
