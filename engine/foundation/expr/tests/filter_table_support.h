// A filter text made the way a cursor makes it, against a small table of
// columns: parsed (error 10051, context "filter expression"), verified with
// the table's columns, and optionally prepared. Header only, so that the
// tests of other layers and the benchmarks use the same steps.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/text/ascii_text.h"

namespace diridi::testing {

struct TColumnSpec {
  const char* Name;
  Byte DataType;
  Integer DataSize;
  Byte SubType = 0;
  Byte Decimals = 0;
};

// The columns of a table as a cursor's verifier callback resolves them:
// by name without regard to case; the field number is the 1-based position.
class TColumnTable : public TDIRIDIBaseObject {
 public:
  explicit TColumnTable(std::vector<TColumnSpec> Columns) : FColumns(std::move(Columns)) {}

  // The verifier's field callback; ClientData is the table.
  static bool Resolve(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& Token) {
    const auto& Columns = static_cast<const TColumnTable*>(ClientData)->FColumns;
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      const TColumnSpec& Column = Columns[I];
      if (!SameTextAscii(Token.FieldName, Column.Name)) continue;
      Token.DataType = Column.DataType;
      Token.SubType = Column.SubType;
      Token.SetDataSize(Column.DataSize);
      Token.DataDecimals = Column.Decimals;
      Token.FieldNumber = static_cast<Word>(I + 1);
      return true;
    }
    return false;
  }

  // Sets the verifier up as a cursor sets up its filter verifier.
  void SetUpVerifier(TDIRIDIExprVerifier& Verifier) {
    Verifier.SetErrorCode(DIRIDI_INVALIDFILTER);
    Verifier.SetErrorContext("filter expression");
    Verifier.SetFieldCallback(this, &TColumnTable::Resolve);
  }

  // The filter text parsed and verified.
  TDIRIDIExprTreePtr VerifiedFilter(const std::string& Text) {
    TDIRIDIExprParser Parser;
    Parser.SetErrorCode(DIRIDI_INVALIDFILTER);
    Parser.SetErrorContext("filter expression");
    TDIRIDIExprTreePtr Tree(
        Parser.ParseWholeExpression(Text, TDIRIDIParseOptions{pmAllowExtPredicates}));
    TDIRIDIExprVerifier Verifier;
    SetUpVerifier(Verifier);
    Verifier.VerifyExpression(Tree.get(), true, true);
    return Tree;
  }

  // ... and prepared; FieldCallback reads the columns when field-free parts
  // are folded.
  TDIRIDIExprTreePtr PreparedFilter(const std::string& Text, TDIRIDIFieldCallback FieldCallback,
                                    bool CaseInsensitive = false) {
    TDIRIDIExprTreePtr Tree = VerifiedFilter(Text);
    return TDIRIDIExprTreePtr(
        PrepareFilterExpression(Tree.get(), nullptr, FieldCallback, 0, CaseInsensitive, false));
  }

 private:
  std::vector<TColumnSpec> FColumns;
};

}  // namespace diridi::testing
