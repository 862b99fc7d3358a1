/*
 * Matches a list of search words against a list of the words in one value, both built by the
 * table's word rules. TextSearch requires a match for each word that counts and stops at the first
 * failure; TextOccurs adds up the occurrences instead. Both resolve a trailing "*" through
 * PrefixRange, which relies on the value list being sorted.
 */
#include "engine/cursor/fulltext/text_search.h"

#include <algorithm>
#include <limits>

namespace diridi {

namespace {

bool IsPrefixWord(const AnsiString& Word) { return !Word.empty() && Word.back() == '*'; }

// The value words that begin with Prefix, as the index range [First, Last)
// of the sorted list (empty when none does). The empty prefix of a lone "*"
// begins every word.
void PrefixRange(const TDIRIDILocaleStringList& Words, const AnsiString& Prefix, Integer& First,
                 Integer& Last) {
  First = 0;
  Last = Words.Count();
  if (Prefix.empty()) return;
  const auto Length = static_cast<Integer>(Prefix.size());
  Integer Index = 0;
  // The search may land anywhere among the matches, hence the widening both ways. For car, cart,
  // cat, dog and the prefix "ca", a hit at index 1 widens to [0, 3).
  if (!Words.FindPartial(Prefix, Index, Length)) {
    Last = First;
    return;
  }
  // The list is sorted, so the words with the prefix lie together around
  // the one the search met.
  First = Index;
  while (First > 0 && Words.CompareStrings(Words.GetString(First - 1), Prefix, Length) == 0) --First;
  Last = Index + 1;
  while (Last < Words.Count() && Words.CompareStrings(Words.GetString(Last), Prefix, Length) == 0) ++Last;
}

}  // namespace

bool TextSearch(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                std::string_view SearchWords, std::string_view Value) {
  TDIRIDILocaleStringList Search;
  BuildSearchWordList(Settings, FieldName, SearchWords, Search);
  if (Search.Count() == 0) return true;
  TDIRIDILocaleStringList Words;
  BuildValueWordList(Settings, FieldName, Value, false, Words);
  for (Integer I = 0; I < Search.Count(); ++I) {
    const AnsiString& Word = Search.GetString(I);
    if (IsPrefixWord(Word)) {
      Integer First = 0;
      Integer Last = 0;
      PrefixRange(Words, Word.substr(0, Word.size() - 1), First, Last);
      // For a lone "*" the range is the whole list, so this fails only when the value has no
      // words.
      if (First == Last) return false;
    } else if (!IsStopWord(Settings, Word)) {
      Integer Index = 0;
      if (!Words.Find(Word, Index)) return false;
    }
  }
  return true;
}

Integer TextOccurs(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                   std::string_view SearchWords, std::string_view Value) {
  TDIRIDILocaleStringList Search;
  BuildSearchWordList(Settings, FieldName, SearchWords, Search);
  if (Search.Count() == 0) return 0;
  TDIRIDILocaleStringList Words;
  // True here, unlike in TextSearch, because the loops below read an occurrence count from each
  // word's object value.
  BuildValueWordList(Settings, FieldName, Value, true, Words);
  // Summed in the wider type and clamped on return, so that a large total cannot wrap. Search
  // words are added independently: "ca*" and "cat" together count each "cat" twice.
  LargeInt Result = 0;
  for (Integer I = 0; I < Search.Count(); ++I) {
    const AnsiString& Word = Search.GetString(I);
    if (IsPrefixWord(Word)) {
      Integer First = 0;
      Integer Last = 0;
      PrefixRange(Words, Word.substr(0, Word.size() - 1), First, Last);
      for (Integer J = First; J < Last; ++J) Result += Words.GetObjectValue(J);
    } else if (!IsStopWord(Settings, Word)) {
      Integer Index = 0;
      if (Words.Find(Word, Index)) Result += Words.GetObjectValue(Index);
    }
  }
  return static_cast<Integer>(std::min<LargeInt>(Result, std::numeric_limits<Integer>::max()));
}

}  // namespace diridi
