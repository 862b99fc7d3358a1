// Placing search conditions into a data view's SELECT without changing its
// shape. The engine has no sub-select in FROM, so the query cannot simply
// be wrapped: the condition goes into the statement's own top-level WHERE
// (the condition already there kept whole in parentheses), before GROUP BY,
// HAVING, ORDER BY and the trailing options, and a field is named by the
// select-list expression behind its result name.
//
// The statement is read as tokens (names, "quoted names", 'strings',
// numbers, comments, punctuation) with their parenthesis depth; a
// statement that cannot be read so (an open string or comment, unbalanced
// parentheses), has no top-level FROM, or merges several SELECTs (UNION,
// INTERSECT, EXCEPT) raises EReportError.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// The expression that gives the result column Field: the expression of the
// select-list item aliased or named Field (any case); for a list with "*"
// and no such item, the field's name in double quotes (qualified by the
// table of a lone "t.*"). EReportError when the list names no such column.
AnsiString SelectExpressionForField(const AnsiString& SQL, const AnsiString& Field);

// SQL with Condition added to its top-level WHERE (made when it has none).
AnsiString AddWhereCondition(const AnsiString& SQL, const AnsiString& Condition);

}  // namespace diridi
