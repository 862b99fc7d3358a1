// UTF-8 as the page model holds it, read into code points and written back.
// A sequence cut short at the end reads as "?"; nothing else is checked, so
// any bytes read without failing.
#pragma once

#include <string>
#include <string_view>

namespace diridi {

std::u32string DecodeUtf8(const std::string& Text);

// A text in single quotes with '' for a quote, starting at Text[Pos] (the
// opening quote), appended to Out; Pos moves past the closing quote. False
// when the text ends, or (StopAtLineBreak) a line ends, before it closes.
bool ReadQuotedText(std::string_view Text, std::size_t& Pos, std::string& Out, bool StopAtLineBreak);
std::string EncodeUtf8(const std::u32string& Text);

}  // namespace diridi
