#include "engine/storage/engine/zlib_compression.h"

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

// Walks an input and an output buffer of any size through a zlib stream,
// piece by piece.
struct TPiecewise {
  TPiecewise(z_stream& AStream, const void* In, std::size_t InBytes)
      : Stream(AStream), Next(static_cast<const Byte*>(In)), InLeft(InBytes) {}

  // One call of Step (deflate or inflate) on the next pieces of the input
  // and of Out after the Done bytes made so far; Step is told whether its
  // input piece is the rest of the input. Moves on by what was used and made.
  template <typename TStep>
  int Run(std::vector<Byte>& Out, TStep Step) {
    Stream.next_in = const_cast<Byte*>(Next);
    Stream.avail_in = Piece(InLeft);
    Stream.next_out = Out.data() + Done;
    Stream.avail_out = Piece(Out.size() - Done);
    const uInt InGiven = Stream.avail_in;
    const uInt OutGiven = Stream.avail_out;
    const int Result = Step(&Stream, InLeft == InGiven);
    const std::size_t Consumed = InGiven - Stream.avail_in;
    Next += Consumed;
    InLeft -= Consumed;
    Done += OutGiven - Stream.avail_out;
    return Result;
  }

  z_stream& Stream;
  const Byte* Next;
  std::size_t InLeft;
  std::size_t Done = 0;
};

// A thread's zlib stream, kept from one call to the next. Making a stream
// allocates some 256 KiB (window, hash chains, pending output) that the
// allocator gives back to the system when the stream ends, so a server
// thread compressing every reply paid page faults and TLB shoot-downs for
// each one; a reset stream works exactly as a new one does. zlib keeps the
// stream's address: a thread-local object never moves.
class TKeptStream {
 public:
  using TStreamCall = int (*)(z_streamp);
  TKeptStream(TStreamCall Reset, TStreamCall Finish) : FReset(Reset), FFinish(Finish) {}
  ~TKeptStream() { End(); }

  // The stream, ready for a new input; Kind tells streams Init makes
  // differently apart (the deflate level). nullptr when zlib fails.
  template <typename TInit>
  z_stream* Begin(int Kind, TInit Init) {
    if (FKind == Kind && FReset(&FStream) == Z_OK) return &FStream;
    End();
    if (Init(&FStream) != Z_OK) return nullptr;
    FKind = Kind;
    return &FStream;
  }
  // Drops the stream after a failure; the next call makes a new one.
  void End() {
    if (FKind >= 0) FFinish(&FStream);
    FStream = z_stream{};
    FKind = -1;
  }

 private:
  TStreamCall FReset;
  TStreamCall FFinish;
  z_stream FStream{};
  int FKind = -1;
};

thread_local TKeptStream tDeflater(deflateReset, deflateEnd);
thread_local TKeptStream tInflater(inflateReset, inflateEnd);

}  // namespace

bool ZlibCompress(const void* In, std::size_t InBytes, int Level, std::vector<Byte>& Out) {
  Out.clear();
  if (Level < 0 || Level > 9) return false;
  if (In == nullptr && InBytes > 0) return false;
  z_stream* Stream = tDeflater.Begin(Level, [Level](z_streamp S) { return deflateInit(S, Level); });
  if (Stream == nullptr) return false;
  TPiecewise Pass(*Stream, In, InBytes);
  // deflateBound is enough room for one pass; the loop still grows the
  // buffer should the library ever ask for more.
  Out.resize(static_cast<std::size_t>(deflateBound(&Pass.Stream, static_cast<uLong>(InBytes))) + 16);
  while (true) {
    const int Result = Pass.Run(
        Out, [](z_stream* Stream, bool Last) { return deflate(Stream, Last ? Z_FINISH : Z_NO_FLUSH); });
    if (Result == Z_STREAM_END) break;
    if (Result != Z_OK && Result != Z_BUF_ERROR) {
      tDeflater.End();
      Out.clear();
      return false;
    }
    if (Pass.Done == Out.size()) Out.resize(Out.size() + 256);
  }
  Out.resize(Pass.Done);
  return true;
}

TZlibInflateResult ZlibDecompress(const void* In, std::size_t InBytes, std::vector<Byte>& Out,
                                  std::size_t MaxOutBytes) {
  Out.clear();
  if (In == nullptr && InBytes > 0) return TZlibInflateResult::Corrupt;
  z_stream* Stream = tInflater.Begin(0, [](z_streamp S) { return inflateInit(S); });
  if (Stream == nullptr) return TZlibInflateResult::Corrupt;
  TPiecewise Pass(*Stream, In, InBytes);
  // The buffer may go one byte past the maximum: producing that byte is how
  // a stream that is too large shows itself.
  const std::size_t Limit = MaxOutBytes == SIZE_MAX ? SIZE_MAX : MaxOutBytes + 1;
  TZlibInflateResult Outcome = TZlibInflateResult::Ok;
  while (true) {
    if (Pass.Done == Out.size()) {
      if (Out.size() >= Limit) {
        Outcome = TZlibInflateResult::TooLarge;
        break;
      }
      Out.resize(std::min(Limit, Out.size() + kInflateStep));
    }
    const int Result = Pass.Run(Out, [](z_stream* Stream, bool) { return inflate(Stream, Z_NO_FLUSH); });
    if (Result == Z_STREAM_END) break;
    if (Result == Z_OK) continue;
    if (Result == Z_BUF_ERROR && Pass.Stream.avail_out == 0) continue;  // needs more room
    // Z_BUF_ERROR with room left means the input ran out before the end of
    // the stream; anything else is damage.
    Outcome = TZlibInflateResult::Corrupt;
    break;
  }
  if (Outcome == TZlibInflateResult::Ok && Pass.Done > MaxOutBytes) {
    Outcome = TZlibInflateResult::TooLarge;
  }
  if (Outcome != TZlibInflateResult::Ok) {
    Out.clear();
    return Outcome;
  }
  Out.resize(Pass.Done);
  return TZlibInflateResult::Ok;
}

}  // namespace diridi
