// The report language of calculated texts: an expression of literals
// (12, 1.5, 'text' with '' for a quote, True, False), fields (Amount,
// Orders.Amount, "Date Created", Orders."Date Created"), the operators
// + - * / (+ joins texts), comparisons = <> < <= > >=, parentheses, unary
// minus, and calls of functions registered by name (report_functions.h).
//
// Arithmetic on a null gives null, joining texts takes it as an empty
// text, and a comparison with a null is False.
// Errors (text that does not parse, an unknown field or function, a wrong
// number of arguments, division by zero, a value of no use to an
// operator) raise EReportError naming the expression.
//
// A parsed expression is immutable and may be evaluated many times.
#pragma once

#include <functional>
#include <memory>

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

// Gives a field's value: Pipeline is empty when the expression names the
// field alone. Raises EReportError for a field it does not know.
using TReportFieldResolver = std::function<Variant(const AnsiString& Pipeline, const AnsiString& Field)>;

class TReportExpression {
 public:
  struct TNode;

  explicit TReportExpression(const AnsiString& Text);
  ~TReportExpression();
  TReportExpression(TReportExpression&&) noexcept;
  TReportExpression& operator=(TReportExpression&&) noexcept;

  const AnsiString& Text() const { return FText; }
  Variant Evaluate(const TReportFieldResolver& Fields) const;

 private:
  AnsiString FText;
  std::unique_ptr<TNode> FRoot;
};

}  // namespace diridi
