/*
 * Cuts text into index words and gathers them in a word list, subject to a filter.
 * SplitTextIndexWords scans the bytes once and hands each finished word to a callback.
 * BuildWordList supplies a callback that lets the token filter refuse a word, then stores it with
 * either a count or its offset. Both take their character sets from the caller; the default sets
 * and stop words are handed out by separate hooks.
 */
#include "engine/storage/engine/text_index_words.h"

#include <cstdint>

#include "engine/foundation/containers/locale_string_list.h"
#include "engine/storage/engine/engine_hooks.h"

namespace diridi {

namespace {

// Occurrence counts are kept in 16 bits by the full-text index.
constexpr std::intptr_t kMaxOccurrences = 65535;

}  // namespace

TDIRIDICharSet DefaultTextIndexSpaceChars() {
  TDIRIDICharSet Set;
  // Byte 0 is left out and is no include character either, so a NUL inside a word is dropped and
  // the word goes on.
  for (int C = 1; C <= 32; ++C) Set.set(static_cast<std::size_t>(C));
  for (char C : {'*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\\', '`'}) {
    IncludeChar(Set, C);
  }
  return Set;
}

TDIRIDICharSet DefaultTextIndexIncludeChars() {
  TDIRIDICharSet Set;
  for (int C = 'A'; C <= 'Z'; ++C) Set.set(static_cast<std::size_t>(C));
  for (int C = 'a'; C <= 'z'; ++C) Set.set(static_cast<std::size_t>(C));
  for (int C = '0'; C <= '9'; ++C) Set.set(static_cast<std::size_t>(C));
  IncludeChar(Set, '_');
  for (int C = 128; C <= 254; ++C) Set.set(static_cast<std::size_t>(C));
  return Set;
}

void SplitTextIndexWords(std::string_view Text, const TDIRIDICharSet& SpaceChars,
                         const TDIRIDICharSet& IncludeChars, bool PartialWords,
                         const std::function<void(std::string_view Word, std::size_t Offset)>&
                             OnWord) {
  char Word[kMaxTextIndexWordLength];
  std::size_t Length = 0;
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    // The star is a default space character, so partial words must override the set here: "data*"
    // then stays whole instead of ending at "data".
    const bool KeptStar = PartialWords && C == '*';
    if (!CharInSet(SpaceChars, C) || KeptStar) {
      if (KeptStar || CharInSet(IncludeChars, C)) {
        // Past the limit characters are dropped but the word stays open, so 70 letters in a row
        // give one word of 61 and no second word from the other 9.
        if (Length < kMaxTextIndexWordLength) {
          if (Length == 0) Start = I;
          Word[Length++] = C;
        }
      }
      // Any other character is dropped without ending the word, so "don't"
      // is indexed as "dont".
    } else if (Length > 0) {
      // The view points into the local buffer, which the next word overwrites, so a callback must
      // copy what it wants to keep.
      OnWord(std::string_view(Word, Length), Start);
      Length = 0;
    }
  }
  if (Length > 0) OnWord(std::string_view(Word, Length), Start);
}

void TDIRIDIEngineHooks::BuildWordList(const AnsiString& TableName, const AnsiString& FieldName,
                                       std::string_view WordBuffer,
                                       TDIRIDILocaleStringList& WordList,
                                       const TDIRIDICharSet& SpaceChars,
                                       const TDIRIDICharSet& IncludeChars, bool Occurrences,
                                       bool PartialWords) {
  WordList.Clear();
  SplitTextIndexWords(
      WordBuffer, SpaceChars, IncludeChars, PartialWords,
      [&](std::string_view Word, std::size_t Offset) {
        const AnsiString Token(Word);
        bool Include = true;
        TextIndexTokenFilter(TableName, FieldName, Token, Include);
        if (!Include) return;
        // Taken before the add, because an unchanged count is the only sign of a repeat: with such
        // a list "a b a" ends as a = 2, b = 1.
        const Integer Before = WordList.Count();
        const std::intptr_t Value = Occurrences ? 1 : static_cast<std::intptr_t>(Offset);
        const Integer Index = WordList.AddObjectValue(Token, Value);
        // A sorted list that ignores duplicates hands back the entry it
        // already had: that is another occurrence of the word.
        if (WordList.Count() == Before && Occurrences) {
          const std::intptr_t Count = WordList.GetObjectValue(Index);
          if (Count < kMaxOccurrences) WordList.SetObjectValue(Index, Count + 1);
        }
      });
}

void TDIRIDIEngineHooks::GetDefaultTextIndexParams(TDIRIDILocaleStringList& StopWordsList,
                                                   TDIRIDICharSet& TextSpaceChars,
                                                   TDIRIDICharSet& TextIncludeChars) {
  StopWordsList.SetCapacity(static_cast<Integer>(DefaultStopWords.size()));
  for (const char* StopWord : DefaultStopWords) StopWordsList.Add(StopWord);
  TextSpaceChars = DefaultTextIndexSpaceChars();
  TextIncludeChars = DefaultTextIndexIncludeChars();
}

TDIRIDICharSet TDIRIDIEngineHooks::GetDefaultTextIndexSpaceChars() {
  return DefaultTextIndexSpaceChars();
}

TDIRIDICharSet TDIRIDIEngineHooks::GetDefaultTextIndexIncludeChars() {
  return DefaultTextIndexIncludeChars();
}

}  // namespace diridi
