// Parsing helpers for the expression tests: a filter-style parser, the
// error it raises, and a compact text of a tree's structure.
#pragma once

#include <optional>
#include <string>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree.h"

namespace diridi::exprtest {

inline const TDIRIDIParseOptions kFilterOptions{pmAllowExtPredicates};
inline const TDIRIDIParseOptions kAllOptions{pmAllowAggregates,    pmAllowAllFields,
                                             pmAllowExtPredicates, pmAllowParameters,
                                             pmAllowSubSelects,    pmAllowTableQualifier};

// A parser set up as a cursor sets up its filter parser.
void SetUpFilterParser(TDIRIDIExprParser& Parser);

// What a parse error carried.
struct TParseError {
  Word Code = 0;
  std::string Message;
  Integer Line = 0;
  Integer Column = 0;
};

// Runs Parse, which must raise an engine error; returns what it carried
// (Code 0 when nothing was raised).
template <typename TParse>
TParseError CatchParseError(TParse Parse) {
  TParseError Error;
  try {
    Parse();
  } catch (const EDIRIDICodedError& E) {
    Error.Code = E.ErrorCode();
    Error.Message = E.Details().Message;
    Error.Line = E.Details().Line;
    Error.Column = E.Details().Column;
  }
  return Error;
}

// Parses the whole text as a filter (error code 10051).
TDIRIDIExprTreePtr ParseFilter(const std::string& Text,
                               TDIRIDIParseOptions Options = kFilterOptions);
TParseError FilterError(const std::string& Text, TDIRIDIParseOptions Options = kFilterOptions);

// The structure of a tree: binary and unary nodes as "(literal operands)",
// extended and function nodes as "literal[arguments]", fields by name
// (qualified "alias.name"), constants by literal, NULL constants "NULL".
std::string Dump(const TDIRIDIExprToken* Root);

}  // namespace diridi::exprtest
