// The SQL lines of the table list (TformChildList): the column dictionary's
// type names, the base SELECT and FROM lines, the find filter of the find
// bar, the free-text search over the text columns and the ORDER BY line,
// plus the choice of list a search popup opens for a lookup table.
//
// Every value the user typed goes into the SQL only in a form that cannot
// leave its place: text upper-cased with apostrophes doubled between "'%"
// and "%'"; a Boolean only as TRUE or FALSE; a number only when the whole
// text is an optional "-" and digits, written from its parsed value; a date
// only when it reads as one, written as "yyyy-mm-dd". Anything else adds no
// condition. Column names come from the dictionary, never from the user; a
// sort or layout column read from the registry is kept only when it names a
// column of the table (ColumnOrKey).
//
// Pure functions over their arguments; the date reading uses the regional
// settings, so they belong to the user-interface thread.
#pragma once

#include <optional>
#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

// Field types of the column dictionary "DataField" ("Data Type").
enum TListFieldType {
  lftUnknown,
  lftString,
  lftInteger,
  lftBoolean,
  lftFloat,
  lftCurrency,
  lftBCD,
  lftAutoInc,
  lftDate,
  lftTime,
  lftDateTime,
  lftMemo,
  lftBlob,
  lftGraphic
};

// "dtString" text, "dtInteger"/"dtLongint" integer, "dtBoolean",
// "dtDouble" floating point, "dtDate", "dtDateTime", "dtMemo", "dtBLOB",
// "dtGraphic"; any other text unknown.
TListFieldType ListFieldTypeOf(const diridi::AnsiString& DataType);

struct TListFieldDef {
  diridi::AnsiString Name;
  TListFieldType Type = lftUnknown;
  bool Required = false;
};

inline constexpr const char* kCannotSearchOnFieldText = "Cannot search on field: ";
inline constexpr const char* kNotSupportedTableText = " is not supported.";

// "SELECT "a", "b"" and "FROM "Table""; "SELECT *" without columns.
std::vector<diridi::AnsiString> BaseSQLLines(const std::vector<diridi::AnsiString>& Columns,
                                             const diridi::AnsiString& TableName);

// Appends to the SELECT line (the line before "FROM ") every column of
// Columns that the lines before "FROM " do not name yet, as ", "name"".
// "SELECT *" names them all already.
void CompleteSelectLines(std::vector<diridi::AnsiString>& Lines, const std::vector<diridi::AnsiString>& Columns);

// The display format of a date-time column of the list of TableName: the
// regional short date, followed by the short time in the list of "Order".
diridi::AnsiString ListDateTimeFormat(const diridi::AnsiString& TableName);

// The condition that a text column contains Value (already upper-cased
// and doubled): ` UPPER("F" )  LIKE '%V%'`.
diridi::AnsiString TextContainsCondition(const diridi::AnsiString& FieldName, const diridi::AnsiString& Value);

// The find text as it goes into SQL: upper-cased, apostrophes doubled.
diridi::AnsiString FindValueText(const diridi::AnsiString& FindText);

struct TFindFilter {
  // The lines to add after the base lines.
  std::vector<diridi::AnsiString> Lines;
  // Whether a find condition was added (else the caller clears the box).
  bool Added = false;
  // A type that cannot be searched: the caller shows the warning
  // kCannotSearchOnFieldText + the field.
  bool CannotSearch = false;
};

// The find bar's filter. HasWhere: a line of the query already holds
// "WHERE ". InactiveFilter: applied while the show-inactive box is
// unchecked (ShowInactive false) and the filter is not empty.
TFindFilter FindFilterLines(const diridi::AnsiString& FindText, const diridi::AnsiString& FindField,
                            const std::vector<TListFieldDef>& FieldDefs, bool HasWhere, bool ShowInactive,
                            const diridi::AnsiString& InactiveFilter);

// The free-text search over the text columns, in column order. Added
// false: nothing was added (the caller clears the search box).
TFindFilter SearchTextLines(const diridi::AnsiString& SearchText, const std::vector<TListFieldDef>& FieldDefs,
                            bool HasWhere, bool ShowInactive, const diridi::AnsiString& InactiveFilter);

// `ORDER BY "Field" DESC NOCASE` (without " DESC" when ascending).
diridi::AnsiString OrderByLine(const diridi::AnsiString& SortField, bool Ascending);

// Name when it is one of Columns (without regard to case, answered as the
// column spells it), else nullopt.
std::optional<diridi::AnsiString> TableColumn(const diridi::AnsiString& Name,
                                              const std::vector<TListFieldDef>& Columns);
// The sort column to use: Wanted when it names a column, else Fallback
// (the name column, then the key column, the first that names a column),
// else the key column as given.
diridi::AnsiString ColumnOrKey(const diridi::AnsiString& Wanted, const std::vector<TListFieldDef>& Columns,
                               const diridi::AnsiString& NameField, const diridi::AnsiString& KeyField);

// The list a search popup opens for a lookup table.
struct TPopupSearchList {
  diridi::Integer EntryID = -1;
  diridi::AnsiString Caption;
  diridi::AnsiString KeyField;
  diridi::AnsiString NameField;
  diridi::AnsiString TableName;
};

// By the table's name without extension, in lower case; nullopt for a
// table with no list (the error text is NotSupportedTableMessage).
std::optional<TPopupSearchList> PopupSearchListFor(const diridi::AnsiString& LookupTableName);
// "Table "Invoice" is not supported."
diridi::AnsiString NotSupportedTableMessage(const diridi::AnsiString& LookupTableName);

}  // namespace backoffice
