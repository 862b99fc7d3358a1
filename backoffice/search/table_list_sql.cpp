/*
 * Builds the SELECT, WHERE and ORDER BY lines of a table list as strings and runs no query itself.
 * Typed text first goes through FindValueText; FindFilterLines then makes one condition for a
 * chosen column, while SearchTextLines makes alternatives over the text columns. ScalarValueSQL
 * turns non-text values into literals, and a value it cannot read yields no condition. The
 * functions share no state, so the caller passes HasWhere to say that the query already has a
 * WHERE.
 */
#include "backoffice/search/table_list_sql.h"

#include <charconv>
#include <cstdint>

#include "backoffice/common/app_common.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// Name goes between the quotes unchanged, so it must be a column or table name without a double
// quote of its own.
AnsiString Quoted(const AnsiString& Name) { return "\"" + Name + "\""; }

const TListFieldDef* FindDef(const AnsiString& Name, const std::vector<TListFieldDef>& Defs) {
  for (const auto& D : Defs) {
    if (diridi::SameTextAscii(D.Name, Name)) return &D;
  }
  return nullptr;
}

// The whole text as an optional "-" and digits, within 64 bits.
std::optional<std::int64_t> WholeNumber(const AnsiString& Text) {
  if (Text.empty()) return std::nullopt;
  std::size_t Start = Text[0] == '-' ? 1 : 0;
  if (Start == Text.size()) return std::nullopt;
  for (std::size_t I = Start; I < Text.size(); ++I) {
    if (Text[I] < '0' || Text[I] > '9') return std::nullopt;
  }
  std::int64_t Value = 0;
  // The loop has let only digits through, so a failure here means overflow: "9223372036854775808"
  // is one above the largest 64-bit value and gives nullopt, while "007" gives 7.
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

// The value of a non-text find as SQL, or nullopt when it adds nothing.
// Unsupported: the type cannot be searched at all.
std::optional<AnsiString> ScalarValueSQL(TListFieldType Type, const AnsiString& Value, bool& Unsupported) {
  Unsupported = false;
  switch (Type) {
    case lftBoolean:
      // FindValueText has upper-cased Value, so a typed "true" arrives as "TRUE"; "YES" adds no
      // condition.
      if (Value == "TRUE" || Value == "FALSE") return Value;
      return std::nullopt;
    case lftInteger:
    case lftFloat:
    case lftCurrency:
    case lftBCD:
    case lftAutoInc:
      // Float and currency columns also take whole numbers only: "12" is written as 12, "12.5"
      // gives nullopt.
      if (auto N = WholeNumber(Value)) return std::to_string(*N);
      return std::nullopt;
    case lftDate:
    case lftTime:
    case lftDateTime: {
      diridi::TDateTime Moment = 0;
      if (!diridi::TryStrToDateTime(Value, Moment)) return std::nullopt;
      // Seconds are written as 00 whatever was typed, so the time 14:35:20 becomes 14:35:00.
      const char* Pattern = Type == lftDate ? "yyyy-mm-dd" : Type == lftTime ? "hh:nn:00" : "yyyy-mm-dd hh:nn:00";
      return "'" + diridi::FormatDateTime(Pattern, Moment) + "'";
    }
    default:
      // Memo, blob, graphic and unknown columns land here. Text columns would too, but
      // FindFilterLines handles them before calling this function.
      Unsupported = true;
      return std::nullopt;
  }
}

// For "Last Name": a value whose first blank comes after at least two
// characters is cut there; the part after it is searched in "First Name".
AnsiString CutLastName(AnsiString& Value) {
  const auto Blank = Value.find(' ');
  if (Blank == AnsiString::npos || Blank < 2) return {};
  // The first name is copied out before resize cuts the text it is read from. "SMITH JOHN" leaves
  // "SMITH" and returns "JOHN"; "A SMITH", with its blank at index 1, stays whole.
  AnsiString FirstName(diridi::TrimBlanks(std::string_view(Value).substr(Blank + 1)));
  Value.resize(Blank);
  return FirstName;
}

AnsiString FirstNamePart(const AnsiString& FirstName) {
  return " AND (UPPER(\"First Name\") LIKE '%" + FirstName + "%')";
}

// Splits Text at its first blank when that is not its first character:
// the trimmed parts before and after. No split: Word empty, Rest whole.
void SplitWord(const AnsiString& Text, AnsiString& Word, AnsiString& Rest) {
  const auto Blank = Text.find(' ');
  if (Blank == AnsiString::npos || Blank == 0) {
    Word.clear();
    Rest = Text;
    return;
  }
  Word = AnsiString(diridi::TrimBlanks(std::string_view(Text).substr(0, Blank)));
  Rest = AnsiString(diridi::TrimBlanks(std::string_view(Text).substr(Blank + 1)));
}

// Memo columns do not count as text: a find on one sets CannotSearch, and the free-text search
// passes over it.
bool IsTextType(TListFieldType Type) { return Type == lftString; }

}  // namespace

// Names are compared exactly, case included, so "dtstring" gives lftUnknown. lftCurrency, lftBCD,
// lftAutoInc and lftTime do not come from here, though ScalarValueSQL handles them.
TListFieldType ListFieldTypeOf(const AnsiString& DataType) {
  if (DataType == "dtString") return lftString;
  if (DataType == "dtInteger" || DataType == "dtLongint") return lftInteger;
  if (DataType == "dtBoolean") return lftBoolean;
  if (DataType == "dtDouble") return lftFloat;
  if (DataType == "dtDate") return lftDate;
  if (DataType == "dtDateTime") return lftDateTime;
  if (DataType == "dtMemo") return lftMemo;
  if (DataType == "dtBLOB") return lftBlob;
  if (DataType == "dtGraphic") return lftGraphic;
  return lftUnknown;
}

std::vector<AnsiString> BaseSQLLines(const std::vector<AnsiString>& Columns, const AnsiString& TableName) {
  AnsiString Select = "SELECT ";
  if (Columns.empty()) {
    Select += "*";
  } else {
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      if (I > 0) Select += ", ";
      Select += Quoted(Columns[I]);
    }
  }
  return {Select, "FROM " + Quoted(TableName)};
}

void CompleteSelectLines(std::vector<AnsiString>& Lines, const std::vector<AnsiString>& Columns) {
  std::size_t From = 0;
  while (From < Lines.size() && Lines[From].rfind("FROM ", 0) != 0) ++From;
  if (From == 0 || From == Lines.size()) return;
  // Names are compared without regard to case, as the engine does.
  std::string Before;
  for (std::size_t I = 0; I < From; ++I) Before += diridi::AsciiUpperText(Lines[I]) + "\n";
  if (Before.rfind("SELECT *", 0) == 0) return;
  for (const AnsiString& Name : Columns) {
    // The quotes are part of the search, so "Code" is not taken as present just because "Zip Code"
    // is.
    const std::string Upper = diridi::AsciiUpperText(Quoted(Name));
    if (Before.find(Upper) != std::string::npos) continue;
    Lines[From - 1] += ", " + Quoted(Name);
    // Recording the added name keeps a column listed twice in Columns from being appended twice.
    Before += Upper;
  }
}

AnsiString ListDateTimeFormat(const AnsiString& TableName) {
  const auto& Formats = diridi::RegionalSettings().Formats;
  if (diridi::SameTextAscii(TableName, "Order")) return Formats.ShortDateFormat + " " + Formats.ShortTimeFormat;
  return Formats.ShortDateFormat;
}

// The column side is upper-cased in SQL, so a Value with lower-case letters in it would match
// nothing.
AnsiString TextContainsCondition(const AnsiString& FieldName, const AnsiString& Value) {
  return " UPPER(" + Quoted(FieldName) + " ) " + " LIKE " + "'%" + Value + "%'";
}

AnsiString FindValueText(const AnsiString& FindText) {
  AnsiString Value = FindText;
  diridi::SystemUpperCase(Value);
  return DoubleApostrophes(Value);
}

TFindFilter FindFilterLines(const AnsiString& FindText, const AnsiString& FindField,
                            const std::vector<TListFieldDef>& FieldDefs, bool HasWhere, bool ShowInactive,
                            const AnsiString& InactiveFilter) {
  TFindFilter Result;
  const bool UseInactive = !ShowInactive && !InactiveFilter.empty();
  if (FindText.empty() || FindField.empty()) {
    if (UseInactive) Result.Lines.push_back("Where " + InactiveFilter);
    return Result;
  }
  AnsiString Value = FindValueText(FindText);
  const AnsiString Prefix = HasWhere ? "AND (" : "WHERE (";
  const TListFieldDef* Def = FindDef(FindField, FieldDefs);
  if (Def != nullptr) {
    if (IsTextType(Def->Type)) {
      AnsiString FirstName;
      // The cut must come before the line is built, because it shortens Value: "smith john"
      // searches "Last Name" for SMITH and "First Name" for JOHN.
      if (Def->Name == "Last Name") FirstName = CutLastName(Value);
      AnsiString Line = Prefix + TextContainsCondition(Def->Name, Value) + ")";
      if (!FirstName.empty()) Line += FirstNamePart(FirstName);
      Result.Lines.push_back(Line);
      Result.Added = true;
    } else {
      bool Unsupported = false;
      if (auto SQLValue = ScalarValueSQL(Def->Type, Value, Unsupported)) {
        Result.Lines.push_back(Prefix + Quoted(Def->Name) + " " + " = " + *SQLValue + ")");
        Result.Added = true;
      }
      // This reports the column's type, not the value: "abc" on an integer column leaves both
      // Added and CannotSearch false.
      Result.CannotSearch = Unsupported;
    }
  }
  if (UseInactive) {
    // Once a find condition is in place the query has its WHERE, so the filter joins with AND
    // whatever HasWhere says.
    if (Result.Added) {
      Result.Lines.push_back(" AND " + InactiveFilter);
    } else {
      // No find condition: the inactive rows stay hidden on their own.
      Result.Lines.push_back((HasWhere ? " AND " : "Where ") + InactiveFilter);
    }
  }
  return Result;
}

TFindFilter SearchTextLines(const AnsiString& SearchText, const std::vector<TListFieldDef>& FieldDefs,
                            bool HasWhere, bool ShowInactive, const AnsiString& InactiveFilter) {
  TFindFilter Result;
  if (SearchText.empty()) return Result;
  AnsiString Value = FindValueText(SearchText);
  AnsiString FirstWord, Remainder, SecondWord, Rest;
  SplitWord(Value, FirstWord, Remainder);
  // "RED CAR WASH" gives "RED", "CAR" and "WASH"; "RED CAR" gives "RED", an empty SecondWord and
  // "CAR"; a single word leaves FirstWord empty.
  SplitWord(Remainder, SecondWord, Rest);
  bool Where = HasWhere;
  // Where is captured by reference, so once the first line sets it, the following lines start with
  // OR instead of WHERE.
  auto Prefix = [&Where] { return Where ? AnsiString("OR (") : AnsiString("WHERE (("); };
  for (const auto& Def : FieldDefs) {
    if (!IsTextType(Def.Type)) continue;
    // With several words, a description matches when it contains FirstWord, SecondWord and Rest in
    // any order. The line for the whole text still follows as a further alternative.
    if (Def.Name == "Description" && !FirstWord.empty() && !Rest.empty()) {
      AnsiString Line = Prefix() + TextContainsCondition(Def.Name, Rest) + ")" + " AND (" +
                        TextContainsCondition(Def.Name, FirstWord) + ")";
      if (!SecondWord.empty()) Line += " AND (" + TextContainsCondition(Def.Name, SecondWord) + ")";
      Result.Lines.push_back(Line);
      Where = true;
    }
    AnsiString FirstName;
    if (Def.Name == "Last Name") FirstName = CutLastName(Value);
    AnsiString Line = Prefix() + TextContainsCondition(Def.Name, Value) + ")";
    // AND binds tighter than OR, so the first name narrows only this column's alternative.
    if (!FirstName.empty()) Line += FirstNamePart(FirstName);
    Result.Lines.push_back(Line);
    Where = true;
  }
  if (Result.Lines.empty()) return Result;
  Result.Added = true;
  // Closes the group opened by "WHERE ((", so that the inactive filter below applies to all the
  // alternatives and not just the last.
  Result.Lines.push_back(")");
  if (!ShowInactive && !InactiveFilter.empty()) Result.Lines.push_back("AND " + InactiveFilter);
  return Result;
}

AnsiString OrderByLine(const AnsiString& SortField, bool Ascending) {
  return "ORDER BY " + Quoted(SortField) + (Ascending ? "" : " DESC") + " NOCASE";
}

std::optional<AnsiString> TableColumn(const AnsiString& Name, const std::vector<TListFieldDef>& Columns) {
  if (Name.empty()) return std::nullopt;
  if (const auto* Def = FindDef(Name, Columns)) return Def->Name;
  return std::nullopt;
}

AnsiString ColumnOrKey(const AnsiString& Wanted, const std::vector<TListFieldDef>& Columns,
                       const AnsiString& NameField, const AnsiString& KeyField) {
  // Empty names and names the table lacks are passed over: with columns Code and City, Wanted
  // "Town" and NameField "City" give "City". KeyField as the last resort is returned unverified.
  for (const AnsiString* Candidate : {&Wanted, &NameField, &KeyField}) {
    if (auto Column = TableColumn(*Candidate, Columns)) return *Column;
  }
  return KeyField;
}

std::optional<TPopupSearchList> PopupSearchListFor(const AnsiString& LookupTableName) {
  AnsiString Name = LookupTableName;
  const auto Dot = Name.rfind('.');
  if (Dot != AnsiString::npos) Name.resize(Dot);
  diridi::SystemLowerCase(Name);
  // kLists and kNames run in parallel, so a new table needs an entry at the same index in both, in
  // lower case in kNames. "Staff.dat" is reduced to "staff" and gives the first entry.
  static const TPopupSearchList kLists[] = {
      {0, "Search Staff List", "Code", "Last Name", "Staff"},
      {1, "Search Billing Code List", "Code", "Description", "BillingCode"},
      {2, "Search Product List", "Code", "Description", "Product"},
      {3, "Search Customer List", "Code", "Name", "Customer"},
      {3, "Search Zip Code List", "Code", "City", "PostalCode"},
      {3, "Search Order List", "Number", "Customer Name", "Order"},
  };
  static const char* const kNames[] = {"staff", "billingcode", "product", "customer", "postalcode", "order"};
  for (std::size_t I = 0; I < std::size(kNames); ++I) {
    if (Name == kNames[I]) return kLists[I];
  }
  return std::nullopt;
}

// The name keeps its case here, unlike in PopupSearchListFor, so the message shows it as the
// caller wrote it.
AnsiString NotSupportedTableMessage(const AnsiString& LookupTableName) {
  AnsiString Name = LookupTableName;
  const auto Dot = Name.rfind('.');
  if (Dot != AnsiString::npos) Name.resize(Dot);
  return "Table \"" + Name + "\"" + kNotSupportedTableText;
}

}  // namespace backoffice
