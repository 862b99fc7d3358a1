// Splitting text into the words of a full-text index, and the engine's
// default word characters.
//
// A text is split at its space characters; within a word only include
// characters are kept (others are dropped without ending the word), and a
// word keeps at most 61 characters. With partial words on, "*" is kept as
// part of a word (a search pattern such as "data*"); without it, "*" is a
// space character like the other symbols. Stop words are not removed here:
// the full-text index skips them itself.
//
// The engine hooks (BuildWordList) run every word through the application's
// token filter and collect them in a word list. Everything here is a pure
// function: any thread may call it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"

namespace diridi {

inline constexpr std::size_t kMaxTextIndexWordLength = 61;

// Bytes 1..32 and * + , - . / : ; < = > \ and the backquote.
TDIRIDICharSet DefaultTextIndexSpaceChars();
// "A".."Z", "a".."z", "_", "0".."9" and the bytes 128..254.
TDIRIDICharSet DefaultTextIndexIncludeChars();

// Calls OnWord for every word of Text in order, with the word and the
// 0-based offset in Text of its first kept character.
void SplitTextIndexWords(std::string_view Text, const TDIRIDICharSet& SpaceChars,
                         const TDIRIDICharSet& IncludeChars, bool PartialWords,
                         const std::function<void(std::string_view Word, std::size_t Offset)>&
                             OnWord);

}  // namespace diridi
