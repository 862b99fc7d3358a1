#include "engine/storage/zlib_compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace diridi {

namespace {

constexpr std::size_t kInflateStep = 65536;
// zlib counts in uInt; feed it in pieces that always fit.
constexpr std::size_t kMaxPiece = UINT_MAX;

uInt Piece(std::size_t N) { return static_cast<uInt>(std::min(N, kMaxPiece)); }

}  // namespace

bool ZlibCompress(const void* In, std::size_t InBytes, int Level, std::vector<Byte>& Out) {
  Out.clear();
  if (Level < 0 || Level > 9) return false;
  if (In == nullptr && InBytes > 0) return false;
  z_stream Stream{};
  if (deflateInit(&Stream, Level) != Z_OK) return false;
  // deflateBound is enough room for one pass; the loop still grows the
  // buffer should the library ever ask for more.
  Out.resize(static_cast<std::size_t>(deflateBound(&Stream, static_cast<uLong>(InBytes))) + 16);
  const Byte* Next = static_cast<const Byte*>(In);
  std::size_t InLeft = InBytes;
  std::size_t Done = 0;
  int Result = Z_OK;
  while (true) {
    Stream.next_in = const_cast<Byte*>(Next);
    Stream.avail_in = Piece(InLeft);
    Stream.next_out = Out.data() + Done;
    Stream.avail_out = Piece(Out.size() - Done);
    const uInt InGiven = Stream.avail_in;
    const uInt OutGiven = Stream.avail_out;
    const bool Last = InLeft == InGiven;
    Result = deflate(&Stream, Last ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t Consumed = InGiven - Stream.avail_in;
    Next += Consumed;
    InLeft -= Consumed;
    Done += OutGiven - Stream.avail_out;
    if (Result == Z_STREAM_END) break;
    if (Result != Z_OK && Result != Z_BUF_ERROR) {
      deflateEnd(&Stream);
      Out.clear();
      return false;
    }
    if (Done == Out.size()) Out.resize(Out.size() + 256);
  }
  deflateEnd(&Stream);
  Out.resize(Done);
  return true;
}

TZlibInflateResult ZlibDecompress(const void* In, std::size_t InBytes, std::vector<Byte>& Out,
                                  std::size_t MaxOutBytes) {
  Out.clear();
  if (In == nullptr && InBytes > 0) return TZlibInflateResult::Corrupt;
  z_stream Stream{};
  if (inflateInit(&Stream) != Z_OK) return TZlibInflateResult::Corrupt;
  const Byte* Next = static_cast<const Byte*>(In);
  std::size_t InLeft = InBytes;
  std::size_t Done = 0;
  // The buffer may go one byte past the maximum: producing that byte is how
  // a stream that is too large shows itself.
  const std::size_t Limit = MaxOutBytes == SIZE_MAX ? SIZE_MAX : MaxOutBytes + 1;
  TZlibInflateResult Outcome = TZlibInflateResult::Ok;
  while (true) {
    if (Done == Out.size()) {
      if (Out.size() >= Limit) {
        Outcome = TZlibInflateResult::TooLarge;
        break;
      }
      Out.resize(std::min(Limit, Out.size() + kInflateStep));
    }
    Stream.next_in = const_cast<Byte*>(Next);
    Stream.avail_in = Piece(InLeft);
    Stream.next_out = Out.data() + Done;
    Stream.avail_out = Piece(Out.size() - Done);
    const uInt InGiven = Stream.avail_in;
    const uInt OutGiven = Stream.avail_out;
    const int Result = inflate(&Stream, Z_NO_FLUSH);
    const std::size_t Consumed = InGiven - Stream.avail_in;
    const std::size_t Produced = OutGiven - Stream.avail_out;
    Next += Consumed;
    InLeft -= Consumed;
    Done += Produced;
    if (Result == Z_STREAM_END) break;
    if (Result == Z_OK) continue;
    if (Result == Z_BUF_ERROR && Stream.avail_out == 0) continue;  // needs more room
    // Z_BUF_ERROR with room left means the input ran out before the end of
    // the stream; anything else is damage.
    Outcome = TZlibInflateResult::Corrupt;
    break;
  }
  inflateEnd(&Stream);
  if (Outcome == TZlibInflateResult::Ok && Done > MaxOutBytes) {
    Outcome = TZlibInflateResult::TooLarge;
  }
  if (Outcome != TZlibInflateResult::Ok) {
    Out.clear();
    return Outcome;
  }
  Out.resize(Done);
  return TZlibInflateResult::Ok;
}

}  // namespace diridi
