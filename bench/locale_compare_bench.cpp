// Locale string comparison: byte order (locale 0) against a real locale,
// case-sensitive and case-insensitive, on short and long texts, plus the
// per-character comparison that LIKE uses.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/patterns.h"

namespace {

using diridi::Cardinal;

constexpr Cardinal kEnUS = 0x0409;

// Length must be at least 1, because back() on an empty string is undefined. Texts made with the
// same Length differ only in their final byte.
std::string MakeText(size_t Length, char Last) {
  std::string S;
  S.reserve(Length);
  // One pass adds 21 bytes, so length 12 takes one pass and is cut to "Caf\xE9 Pellmor", whose r
  // then becomes Last.
  const char* Word = "Caf\xE9 Pellmore r\xE9sum\xE9 ";
  while (S.size() < Length) S += Word;
  S.resize(Length);
  S.back() = Last;
  return S;
}

// Args: locale, case-insensitive (0/1), text length.
void BM_CompareLocaleStr(benchmark::State& State) {
  const Cardinal Locale = static_cast<Cardinal>(State.range(0));
  const bool CaseInsensitive = State.range(1) != 0;
  const size_t Length = static_cast<size_t>(State.range(2));
  const std::string A = MakeText(Length, 'a');
  const std::string B = MakeText(Length, 'b');
  for (auto _ : State) {
    benchmark::DoNotOptimize(diridi::CompareLocaleStr(Locale, A, B, CaseInsensitive));
  }
  // Counts Length once per comparison, though two texts of that length are compared.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Length));
}
// The product gives eight runs: two locales, two case modes, two lengths.
BENCHMARK(BM_CompareLocaleStr)
    ->ArgNames({"locale", "ci", "len"})
    ->ArgsProduct({{0, kEnUS}, {0, 1}, {12, 1000}});

void BM_CompareLocaleChars(benchmark::State& State) {
  const Cardinal Locale = static_cast<Cardinal>(State.range(0));
  // Unsigned, so that ++C wraps from 255 to 0 and the loop keeps cycling through the byte values.
  // Flipping bit 0x20 pairs 'A' (0x41) with 'a' (0x61).
  unsigned char C = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        diridi::CompareLocaleChars(Locale, static_cast<char>(C), static_cast<char>(C ^ 0x20)));
    ++C;
  }
}
BENCHMARK(BM_CompareLocaleChars)->ArgName("locale")->Arg(0)->Arg(kEnUS);

void BM_StrMatchesLike(benchmark::State& State) {
  const Cardinal Locale = static_cast<Cardinal>(State.range(0));
  // The final z meets the pattern's last character, while the text has \xE9 where the pattern has
  // a plain e.
  const std::string Text = MakeText(200, 'z');
  for (auto _ : State) {
    benchmark::DoNotOptimize(diridi::StrMatchesLike(Locale, Text.c_str(), "%resume%z", 0));
  }
}
BENCHMARK(BM_StrMatchesLike)->ArgName("locale")->Arg(0)->Arg(kEnUS);

}  // namespace
