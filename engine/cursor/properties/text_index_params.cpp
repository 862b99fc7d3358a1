/*
 * Turns full-text parameters into a byte stream over page areas and back. The writer and the
 * reader each keep a current page and a position in it, and ask their callback for another page
 * only when the next run does not fit. Both apply the same page-break test to the same sequence of
 * runs, which is why no page boundary is recorded in the stream. A change to the order, size or
 * splitting of runs on one side has to be made on the other as well.
 */
#include "engine/cursor/properties/text_index_params.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

constexpr Integer LengthBytes = 4;

std::array<Byte, TextParamsSetSize> SetBytes(const TDIRIDICharSet& Set) {
  std::array<Byte, TextParamsSetSize> Bytes{};
  // Character 233, for example, goes to byte 29, bit 1. The 32 bytes hold exactly 256 characters.
  for (std::size_t Ch = 0; Ch < Set.size(); ++Ch) {
    if (Set.test(Ch)) Bytes[Ch / 8] = static_cast<Byte>(Bytes[Ch / 8] | (1u << (Ch % 8)));
  }
  return Bytes;
}

// Reads 32 bytes without a check of its own; TakeSet has verified the length before calling.
TDIRIDICharSet BytesSet(const Byte* Bytes) {
  TDIRIDICharSet Set;
  for (std::size_t Ch = 0; Ch < Set.size(); ++Ch) {
    if (Bytes[Ch / 8] & (1u << (Ch % 8))) Set.set(Ch);
  }
  return Set;
}

class TStreamWriter {
 public:
  TStreamWriter(Integer AreaSize, const TDIRIDIWritePageFunc& NextPage)
      : FAreaSize(AreaSize), FNextPage(NextPage) {}

  void Put(const Byte* Data, Integer Count) {
    // Count must not exceed the area size, since a fresh page is not tested again. A run that
    // exactly fills the page stays on it, and an empty run on a full page asks for no new one.
    if (FPage == nullptr || Count > FAreaSize - FPos) {
      FPage = FNextPage();
      std::memset(FPage, 0, static_cast<std::size_t>(FAreaSize));
      FPos = 0;
    }
    if (Count > 0) std::memcpy(FPage + FPos, Data, static_cast<std::size_t>(Count));
    FPos += Count;
  }
  void PutInteger(Integer Value) {
    Byte Bytes[LengthBytes];
    PutInt32LE(Bytes, Value);
    Put(Bytes, LengthBytes);
  }

 private:
  const Integer FAreaSize;
  // Held by reference: the callback has to outlive the writer, as it does within one call of
  // WriteTextParamsStream.
  const TDIRIDIWritePageFunc& FNextPage;
  Byte* FPage = nullptr;
  Integer FPos = 0;
};

class TStreamReader {
 public:
  TStreamReader(Integer AreaSize, const TDIRIDIReadPageFunc& NextPage)
      : FAreaSize(AreaSize), FNextPage(NextPage) {}

  // The Count bytes of the next run, or nullptr when the chain ends first.
  const Byte* Take(Integer Count) {
    // Has to match the test in TStreamWriter::Put, or the reader would look for a run on the wrong
    // page.
    if (FPage == nullptr || Count > FAreaSize - FPos) {
      FPage = FNextPage();
      FPos = 0;
      if (FPage == nullptr) return nullptr;
    }
    // Points into the page itself, so callers copy the bytes before taking the next run.
    const Byte* Run = FPage + FPos;
    FPos += Count;
    return Run;
  }
  bool TakeInteger(Integer& Value) {
    const Byte* Bytes = Take(LengthBytes);
    if (Bytes == nullptr) return false;
    Value = GetInt32LE(Bytes);
    return true;
  }
  // The upper limit keeps Take inside the area: a longer run would pass the end even of a fresh
  // page.
  bool TakeLength(Integer& Length) { return TakeInteger(Length) && Length >= 0 && Length <= FAreaSize; }
  bool TakeSet(TDIRIDICharSet& Set) {
    Integer Length = 0;
    if (!TakeLength(Length) || Length != TextParamsSetSize) return false;
    const Byte* Bytes = Take(Length);
    if (Bytes == nullptr) return false;
    Set = BytesSet(Bytes);
    return true;
  }

 private:
  const Integer FAreaSize;
  const TDIRIDIReadPageFunc& FNextPage;
  const Byte* FPage = nullptr;
  Integer FPos = 0;
};

}  // namespace

void WriteTextParamsStream(const TDIRIDITextIndexParams& Params, Integer AreaSize,
                           const TDIRIDIWritePageFunc& NextPage) {
  TStreamWriter Writer(AreaSize, NextPage);
  Writer.PutInteger(static_cast<Integer>(Params.StopWords.size()));
  for (const AnsiString& Word : Params.StopWords) {
    // A longer word could not fit on any page, so it is cut before its length is written and the
    // two agree.
    const Integer Length = std::min<Integer>(static_cast<Integer>(Word.size()), AreaSize);
    Writer.PutInteger(Length);
    Writer.Put(reinterpret_cast<const Byte*>(Word.data()), Length);
  }
  for (const TDIRIDICharSet* Set : {&Params.SpaceChars, &Params.IncludeChars}) {
    Writer.PutInteger(TextParamsSetSize);
    Writer.Put(SetBytes(*Set).data(), TextParamsSetSize);
  }
}

bool ReadTextParamsStream(TDIRIDITextIndexParams& Params, Integer AreaSize,
                          const TDIRIDIReadPageFunc& NextPage) {
  // Clears earlier contents; after a failure Params may hold the words read so far.
  Params = {};
  TStreamReader Reader(AreaSize, NextPage);
  Integer Count = 0;
  if (!Reader.TakeInteger(Count) || Count < 0) return false;
  // Each word has its own length on a page: a corrupt count runs out of
  // chain long before it could exhaust memory.
  for (Integer I = 0; I < Count; ++I) {
    Integer Length = 0;
    if (!Reader.TakeLength(Length)) return false;
    const Byte* Word = Reader.Take(Length);
    if (Word == nullptr) return false;
    Params.StopWords.emplace_back(reinterpret_cast<const char*>(Word), static_cast<std::size_t>(Length));
  }
  // The && keeps the order in which the sets were written, space before include, and stops at the
  // first failure.
  return Reader.TakeSet(Params.SpaceChars) && Reader.TakeSet(Params.IncludeChars);
}

}  // namespace diridi
