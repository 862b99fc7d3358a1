// Search criteria: what a search field that does not show all values asks
// of its pipeline, as an SQL condition for a data view or as a test of a
// value for a pipeline over a dataset the program gave.
//
// The value text is read by the field's data type only here: between and
// list values split at ","; dates in the user's short date format (a range
// may be joined by "," or ", "); numbers with "." or the user's decimal
// separator; Booleans as True/False, T/F, Yes/No or 1/0. Texts go into the
// SQL as literals with their quotes doubled, so a value never changes the
// statement's shape; a value that does not read as its type, a between
// without two ends or "like" on a field that is not text raises
// EReportError naming the search field.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"
#include "platform/report/template/report_template.h"

namespace diridi {

// The SQL condition of Field over the select-list expression Expression.
AnsiString SearchConditionSQL(const TReportSearchField& Field, const AnsiString& Expression);

// Whether Value, a value of Field's column, meets its criterion.
bool SearchValueMatches(const TReportSearchField& Field, const Variant& Value);

// The value text split at "," (between and list operators).
std::vector<AnsiString> SplitSearchValues(const AnsiString& Value);

// "Search field Orders.Amount: " (the prefix of a criterion's errors).
AnsiString SearchFieldCaption(const TReportSearchField& Field);

}  // namespace diridi
