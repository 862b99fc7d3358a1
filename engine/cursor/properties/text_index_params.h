// The full-text index parameters of a table (stop words, space characters,
// include characters) and the byte stream in which the index file keeps
// them, spread over the data areas of a chain of index pages.
//
// Stream:
//
//   item                                   bytes
//   stop-word count                        4 (Integer)
//   per stop word: length L, the word      4 + L   (L at most the data area)
//   length of the space set (32), the set  4 + 32
//   length of the include set (32), set    4 + 32
//
// Integers are little-endian; a set's 32 bytes hold character n at bit
// n mod 8 of byte n div 8. No length and no byte run is ever split: one that
// does not fit in the rest of a page's data area starts at offset 0 of the
// next page of the chain.
//
// The stream code sees a chain only through a callback that hands out the
// next page's data area, so it knows nothing of page numbers and caches.
// Pure; any thread.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"

namespace diridi {

struct TDIRIDITextIndexParams {
  std::vector<AnsiString> StopWords;
  TDIRIDICharSet SpaceChars;
  TDIRIDICharSet IncludeChars;
};

inline constexpr Integer TextParamsSetSize = 32;

// The data area of the next page of the chain, AreaSize bytes (the first
// call gives the first page).
using TDIRIDIWritePageFunc = std::function<Byte*()>;
// The same for reading; nullptr when the chain has no further page.
using TDIRIDIReadPageFunc = std::function<const Byte*()>;

// Writes the stream; stop words longer than AreaSize are cut to it. The
// part of each page's area the stream does not fill is zeroed.
void WriteTextParamsStream(const TDIRIDITextIndexParams& Params, Integer AreaSize,
                           const TDIRIDIWritePageFunc& NextPage);

// Reads the stream. False when it is not well formed: a negative count, a
// length outside 0..AreaSize, a set length other than 32, or a chain that
// ends before the stream does.
bool ReadTextParamsStream(TDIRIDITextIndexParams& Params, Integer AreaSize,
                          const TDIRIDIReadPageFunc& NextPage);

}  // namespace diridi
