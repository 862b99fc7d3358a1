// The full-text parameter stream over a chain of page data areas.
#include "engine/cursor/properties/text_index_params.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

// Small enough that a handful of words crosses a page boundary.
constexpr Integer Area = 64;

// A chain of page areas that grows as the writer asks.
struct TChain {
  std::vector<std::vector<Byte>> Pages;
  // Index of the page handed out next, shared by the writing and the reading callback.
  std::size_t Next = 0;

  TDIRIDIWritePageFunc Writer() {
    return [this] {
      // New pages are filled with 0xEE, so any byte the stream writer fails to zero would show.
      if (Next == Pages.size()) Pages.emplace_back(Area, 0xEE);
      return Pages[Next++].data();
    };
  }
  TDIRIDIReadPageFunc Reader() {
    // Starts again at the first page, so Reader is called after writing has finished. The
    // callbacks hold this, and the chain has to outlive them.
    Next = 0;
    return [this]() -> const Byte* { return Next < Pages.size() ? Pages[Next++].data() : nullptr; };
  }
};

TDIRIDITextIndexParams Sample(std::vector<AnsiString> Words) {
  TDIRIDITextIndexParams P;
  P.StopWords = std::move(Words);
  // Characters 0 and 255 are the two ends of the set: bit 0 of byte 0 and bit 7 of byte 31.
  P.SpaceChars.set(' ').set('\t').set(0).set(255);
  P.IncludeChars.set('_').set(0xE9);
  return P;
}

TDIRIDITextIndexParams RoundTrip(const TDIRIDITextIndexParams& In, TChain& Chain) {
  WriteTextParamsStream(In, Area, Chain.Writer());
  TDIRIDITextIndexParams Out;
  EXPECT_TRUE(ReadTextParamsStream(Out, Area, Chain.Reader()));
  return Out;
}

TEST(TextIndexParamsTest, RoundTripsOverSeveralPages) {
  std::vector<AnsiString> Words;
  for (int I = 0; I < 40; ++I) Words.push_back("word" + std::to_string(I * 37));
  // An empty word is a length of 0 with no bytes after it, and must come back as a word.
  Words.push_back("");
  TChain Chain;
  const TDIRIDITextIndexParams Out = RoundTrip(Sample(Words), Chain);
  EXPECT_GT(Chain.Pages.size(), 5u);
  EXPECT_EQ(Out.StopWords, Words);
  EXPECT_EQ(Out.SpaceChars, Sample({}).SpaceChars);
  EXPECT_EQ(Out.IncludeChars, Sample({}).IncludeChars);
}

TEST(TextIndexParamsTest, AWordThatExactlyFillsAPageEndsIt) {
  // Count (4), length (4), then a word of the 56 bytes left: the page is full.
  const AnsiString Filling(Area - 8, 'f');
  TChain Chain;
  const TDIRIDITextIndexParams Out = RoundTrip(Sample({Filling, "next"}), Chain);
  ASSERT_GE(Chain.Pages.size(), 2u);
  EXPECT_EQ(GetInt32LE(&Chain.Pages[0][4]), Area - 8);
  EXPECT_EQ(Chain.Pages[0][Area - 1], 'f');
  EXPECT_EQ(GetInt32LE(&Chain.Pages[1][0]), 4) << "the next length starts the next page";
  EXPECT_EQ(Out.StopWords, (std::vector<AnsiString>{Filling, "next"}));
}

TEST(TextIndexParamsTest, ARunThatDoesNotFitMovesWholeToTheNextPage) {
  const AnsiString Long(Area - 7, 'x');  // one byte more than the rest of page 1
  TChain Chain;
  RoundTrip(Sample({Long}), Chain);
  EXPECT_EQ(GetInt32LE(&Chain.Pages[0][4]), Area - 7);
  // Zero and not the 0xEE of a new page: the writer cleared the whole area before filling it.
  EXPECT_EQ(Chain.Pages[0][8], 0) << "the rest of the page is left empty";
  EXPECT_EQ(Chain.Pages[1][0], 'x');
}

TEST(TextIndexParamsTest, WordsLongerThanAPageAreCut) {
  TChain Chain;
  // The word of 74 bytes is cut to 64. Its length stays on the first page, and the cut word fills
  // the second page completely.
  const TDIRIDITextIndexParams Out = RoundTrip(Sample({AnsiString(Area + 10, 'L')}), Chain);
  EXPECT_EQ(Out.StopWords, (std::vector<AnsiString>{AnsiString(Area, 'L')}));
}

TEST(TextIndexParamsTest, CorruptStreamsAreRefused) {
  struct TCase {
    const char* What;
    std::function<void(std::vector<std::vector<Byte>>&)> Damage;
  };
  // The undamaged stream takes two pages: count and words end at offset 22, the space set at 58,
  // the include set's length at 62, and its 32 bytes move to page 2. Dropping the last page
  // therefore loses the include set. With the count of 1000000 the reader takes the sets for words
  // until the pages run out.
  const std::vector<TCase> Cases = {
      {"negative count", [](auto& P) { PutInt32LE(&P[0][0], -1); }},
      {"word length past the area", [](auto& P) { PutInt32LE(&P[0][4], Area + 1); }},
      {"negative word length", [](auto& P) { PutInt32LE(&P[0][4], -3); }},
      {"chain ends early", [](auto& P) { P.pop_back(); }},
      {"count beyond the chain", [](auto& P) { PutInt32LE(&P[0][0], 1000000); }},
  };
  for (const TCase& C : Cases) {
    TChain Chain;
    WriteTextParamsStream(Sample({"a", "bb", "ccc"}), Area, Chain.Writer());
    C.Damage(Chain.Pages);
    TDIRIDITextIndexParams Out;
    EXPECT_FALSE(ReadTextParamsStream(Out, Area, Chain.Reader())) << C.What;
  }
  // A set whose length is not 32.
  TChain Chain;
  WriteTextParamsStream(Sample({}), Area, Chain.Writer());
  // With no stop words the space set's length follows the count directly, at offset 4. 31 would
  // pass as a word length, so only the check for the exact set size refuses it.
  PutInt32LE(&Chain.Pages[0][4], 31);
  TDIRIDITextIndexParams Out;
  EXPECT_FALSE(ReadTextParamsStream(Out, Area, Chain.Reader()));
}

}  // namespace
}  // namespace diridi
