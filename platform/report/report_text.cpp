/*
 * Converts between UTF-8 bytes and code points by shifting six bits per continuation byte, and
 * scans quoted text for parsers that keep their own position.
 */
#include "platform/report/report_text.h"

namespace diridi {

std::u32string DecodeUtf8(const std::string& S) {
  std::u32string Out;
  for (std::size_t I = 0; I < S.size();) {
    const auto B = static_cast<unsigned char>(S[I]);
    // The lead byte alone decides the length; a stray continuation byte (0x80 to 0xBF) counts as a
    // character of its own.
    const std::size_t Extra = B >= 0xF0 ? 3 : B >= 0xE0 ? 2 : B >= 0xC0 ? 1 : 0;
    if (I + Extra >= S.size()) {
      Out += U'?';
      break;
    }
    // The mask keeps the lead byte's payload: E2 82 AC has Extra 2, mask 0x0F, and gives 2, then
    // 0x82, then 0x20AC.
    char32_t C = Extra == 0 ? B : (B & (0x3F >> Extra));
    for (std::size_t K = 1; K <= Extra; ++K) C = (C << 6) | (static_cast<unsigned char>(S[I + K]) & 0x3F);
    Out += C;
    I += Extra + 1;
  }
  return Out;
}

// On failure Pos stays at the opening quote, but Out keeps what was read so far. 'it''s' appends
// it's.
bool ReadQuotedText(std::string_view Text, std::size_t& Pos, std::string& Out, bool StopAtLineBreak) {
  std::size_t I = Pos + 1;
  for (;;) {
    if (I >= Text.size() || (StopAtLineBreak && Text[I] == '\n')) return false;
    if (Text[I] == '\'') {
      if (I + 1 < Text.size() && Text[I + 1] == '\'') {
        Out += '\'';
        I += 2;
        continue;
      }
      Pos = I + 1;
      return true;
    }
    Out += Text[I++];
  }
}

std::string EncodeUtf8(const std::u32string& S) {
  std::string Out;
  for (char32_t C : S) {
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

}  // namespace diridi
