/*
 * Fills a caller's list with the words of a field value or a search text, and looks single words
 * up among the stop words. Both builders reset the list through PrepareList and leave the
 * splitting to the engine manager; neither consults the stop words itself, so that check is the
 * caller's.
 */
#include "engine/cursor/fulltext/text_word_lists.h"

#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

void PrepareList(const TDIRIDITextIndexSettings& Settings, TDIRIDILocaleStringList& List) {
  // Emptied first, so the new order and locale meet no words of an earlier text.
  List.Clear();
  List.SetDuplicates(dupIgnore);
  List.SetSorted(true);
  List.SetLocaleID(Settings.LocaleID);
}

}  // namespace

void BuildValueWordList(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                        std::string_view Text, bool Occurrences, TDIRIDILocaleStringList& List) {
  PrepareList(Settings, List);
  TDIRIDIEngineManager& Manager = GetEngineManager();
  // Must live until BuildWordList returns, as ToIndex may be a view into it.
  AnsiString Filtered;
  const std::string_view ToIndex = Manager.TextIndexFilter(Settings.TableName, FieldName, Text, Filtered);
  Manager.BuildWordList(Settings.TableName, FieldName, ToIndex, List, Settings.SpaceChars,
                        Settings.IncludeChars, Occurrences, false);
}

void BuildSearchWordList(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                         std::string_view Text, TDIRIDILocaleStringList& List) {
  PrepareList(Settings, List);
  GetEngineManager().BuildWordList(Settings.TableName, FieldName, Text, List, Settings.SpaceChars,
                                   Settings.IncludeChars, false, true);
}

bool IsStopWord(const TDIRIDITextIndexSettings& Settings, const AnsiString& Word) {
  const TDIRIDILocaleStringList* StopWords = Settings.StopWords;
  if (StopWords == nullptr || StopWords->Count() == 0) return false;
  // Find relies on sorted order, so an unsorted list goes through IndexOf.
  if (!StopWords->Sorted()) return StopWords->IndexOf(Word) >= 0;
  Integer Index = 0;
  return StopWords->Find(Word, Index);
}

}  // namespace diridi
