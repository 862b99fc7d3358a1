// Cutting one statement from an SQL script, as the query component runs a
// script statement by statement.
//
// A script is 16-bit text; statements end at a ";" outside quotes,
// brackets and comments. A parameter is ":" followed by a name (an
// identifier, a double-quoted name with doubled quotes inside, or a name in
// square brackets) and optionally "::" and a type name; in the statement
// text it becomes "?". Whitespace and comments are kept; those after the
// ";" belong to the statement before it. Positions are 1-based: the
// character index where the next statement begins, and its line and column
// (a line feed, or a carriage return with or without a line feed, starts a
// new line).
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/field_types.h"

namespace diridi {

struct TSQLScriptPosition {
  Integer Pos = 1;
  Integer Line = 1;
  Integer Column = 1;
};

struct TSQLScriptParam {
  WideString Name;
  TFieldType DataType = ftUnknown;
};

struct TSQLStatementCut {
  WideString Text;
  Integer StartLine = 1;
  Integer StartColumn = 1;
  std::vector<TSQLScriptParam> Params;
};

// Cuts the statement that begins at Position and moves Position past it.
TSQLStatementCut CutSQLStatement(const WideString& Script, TSQLScriptPosition& Position);

// The field type of a parameter's type name (case-insensitive), ftUnknown
// for a name not listed.
TFieldType SQLParamTypeName(const WideString& Name);

}  // namespace diridi
