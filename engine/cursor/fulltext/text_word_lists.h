// The word lists of the full-text index and of TEXTSEARCH and TEXTOCCURS.
//
// A word list is a sorted locale string list of the distinct words of a
// text, compared by the table's locale (so "Data" and "DATA" are one
// word). The words are those of the engine's word builder (the engine
// hooks' BuildWordList) over the table's space and include characters.
// A field's value first passes the application's text filter hook with
// the table and field names; a search text does not, and keeps "*" as a
// word character so that "data*" asks for a prefix.
//
// Stop words are the table's: never indexed, never searched for (except as
// the callers say).
//
// The settings refer to the cursor's stop-word list, which must outlive
// them. One thread at a time, as the cursor.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/locale_string_list.h"
#include "engine/foundation/text/char_classes.h"

namespace diridi {

// A table's full-text settings, as its cursor holds them.
struct TDIRIDITextIndexSettings {
  // Given to the application's hooks.
  AnsiString TableName;
  Integer LocaleID = 0;
  // nullptr: no stop words.
  const TDIRIDILocaleStringList* StopWords = nullptr;
  TDIRIDICharSet SpaceChars;
  TDIRIDICharSet IncludeChars;
};

// List := the words of a field's Text after the text filter hook; with
// Occurrences each word's object value is its count (at most 65,535).
void BuildValueWordList(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                        std::string_view Text, bool Occurrences, TDIRIDILocaleStringList& List);

// List := the words of a search text, "*" kept in words, no text filter.
void BuildSearchWordList(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                         std::string_view Text, TDIRIDILocaleStringList& List);

bool IsStopWord(const TDIRIDITextIndexSettings& Settings, const AnsiString& Word);

}  // namespace diridi
