// TDIRIDIFilterOptimizer: classifies the nodes of a prepared filter tree by
// how far an index of the table can deliver their records, estimates their
// record counts and costs, and moves the cheapest condition of every AND
// chain to the front.
//
// Results are stored in the nodes themselves: OptimizeLevel (olNone: read
// every record; olPartial: an index narrows the candidates; olFull: the
// index alone gives the records), and with costs OptimizeCount (records)
// and OptimizeCost (bytes: N records cost N x the physical record size, N
// keys N x KeySize plus 30 % on a compressed index, else plus 40 %).
//
// Index choice for a condition on one column: among the primary and the
// secondary indexes whose first key field is the column and which compare
// as the condition does (a String column's case-insensitive condition needs
// a case-insensitive index, a case-sensitive one a case-sensitive index;
// other columns take either), the one with the smallest key wins, the lower
// position on a tie.
//
// A comparison counts as indexable only when its constant can stand in a
// key of the column as it stands: the column's own type (filter preparation
// converts constants so), and for text, shorter than the column. Anything
// else is left to record-by-record evaluation, which is always right.
//
// The host's current index is moved while counting and restored on every
// exit. One thread at a time, as the cursor.
#pragma once

#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/cursor/filters/filter_key_range.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// Level of A AND B: olNone when both are olNone, olFull when both are
// olFull, else olPartial.
TDIRIDIOptimizeLevel EvaluateAndOptimizeLevels(TDIRIDIOptimizeLevel LeftLevel, TDIRIDIOptimizeLevel RightLevel);
// Level of A OR B: olFull when both are olFull, olPartial when both are at
// least olPartial, else olNone.
TDIRIDIOptimizeLevel EvaluateOrOptimizeLevels(TDIRIDIOptimizeLevel LeftLevel, TDIRIDIOptimizeLevel RightLevel);

// The column and case of an operand an index can serve: a field, or (in a
// case-insensitive node) UPPER or LOWER of exactly one field.
struct TDIRIDIIndexableColumn {
  TDIRIDIExprToken* Field = nullptr;  // nullptr: not indexable
  bool CaseInsensitive = false;
};
TDIRIDIIndexableColumn IndexableColumn(const TDIRIDIExprToken& Node, TDIRIDIExprToken* Operand);

// Writes the presence byte and the key bytes of Constant as a key part of
// Field into Key (1 + the field's key size bytes, zeroed first); a NULL
// constant leaves the NULL key. False when the constant cannot stand in
// such a key (another type, text too long for the column).
bool ConstantToFieldKey(const TDIRIDIFieldDefinition& Field, const TDIRIDIExprToken& Constant, Cardinal LocaleID,
                        bool CaseInsensitive, std::vector<Byte>& Key);

// One searched word of a text search: the key of the full-text index and
// the bytes compared (the whole word, or a prefix given as "word*").
struct TDIRIDITextSearchKey {
  std::vector<Byte> Key;
  Integer Length = 0;
};
// The keys of the words of Text in the full-text index for field FieldNum,
// without the table's stop words, upper-cased by the table's locale.
// Answerable is false when the index cannot give the records the
// record-by-record search finds: no word to look up (an empty text, stop
// words only, which every value satisfies), or a prefix that a stop word
// (never indexed) may begin with.
struct TDIRIDITextSearchKeys {
  std::vector<TDIRIDITextSearchKey> Keys;
  bool Answerable = false;
};
TDIRIDITextSearchKeys BuildTextSearchKeys(TDIRIDIFilterHost& Host, Word FieldNum, std::string_view Text);
TDIRIDIFilterKeyRange TextSearchKeyRange(const TDIRIDITextSearchKey& Key);

class TDIRIDIFilterOptimizer {
 public:
  explicit TDIRIDIFilterOptimizer(TDIRIDIFilterHost& Host) : FHost(Host) {}

  // Classifies NextToken and the nodes it depends on; stores level, and
  // with CalculateCosts count and cost, in each. The current index is
  // restored afterwards, also on failure.
  TDIRIDIOptimizeLevel GetExpressionOptimizeLevel(TDIRIDIExprToken* NextToken, bool CalculateCosts);

  // Switches to the best index whose first key field is FieldNum (see
  // above); false, index unchanged, when none qualifies.
  bool ChangeToIndexForFields(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // The index ChangeToIndexForFields would switch to; -1 when none.
  Integer BestIndexForField(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex);

  // Keys of the current index that satisfy "field Operator constant".
  Integer GetOptimizationCount(TDIRIDIExprOperator Operator, const TDIRIDIExprToken& FieldToken,
                               const TDIRIDIExprToken& ConstantToken, Integer PartialLength);
  // The smallest key count over the searched words of a text search on the
  // full-text index (the current index); 0 when every word is a stop word.
  Integer GetTextSearchOptimizationCount(Word FieldNum, const AnsiString& FieldName, const Byte* WordBuffer,
                                         Integer WordBufferSize);

  // Moves the cheapest condition of every AND chain below NextToken to the
  // front; true when anything moved.
  bool RewriteExpression(TDIRIDIExprToken* NextToken, bool UseCosts);
  TDIRIDIExprToken* GetSmallestCost(TDIRIDIExprToken* UpperToken, TDIRIDIExprToken* NextToken, bool UseCosts);
  static TDIRIDIExprToken* CompareCosts(TDIRIDIExprToken* LeftToken, TDIRIDIExprToken* RightToken, bool UseCosts);

  // Cost units on the current index.
  LargeInt RecordCost(LargeInt Count);
  LargeInt KeyCost(LargeInt Count);

 private:
  TDIRIDIOptimizeLevel Classify(TDIRIDIExprToken& Node, bool Costs);
  void ClassifyComparison(TDIRIDIExprToken& Node, bool Costs, Integer PartialLength);
  void ClassifyTextSearch(TDIRIDIExprToken& Node, bool Costs);
  void ClassifyLogic(TDIRIDIExprToken& Node, bool Costs);
  void ClassifyExtended(TDIRIDIExprToken& Node, bool Costs);
  // Switches to an index for the column when every constant fits its key.
  bool ChooseIndex(const TDIRIDIIndexableColumn& Column, const std::vector<const TDIRIDIExprToken*>& Constants);
  // Count, or 0 when the current index keeps no key statistics.
  Integer Statistics(Integer Count);
  void SetFull(TDIRIDIExprToken& Node, bool Costs, Integer Count);

  TDIRIDIFilterHost& FHost;
};

}  // namespace diridi
