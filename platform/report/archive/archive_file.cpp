/*
 * Writes a page model as a little-endian byte stream and reads it back, checking the input as it
 * goes. The stream holds the signature, the version, the page count and the title, then for each
 * page its size, its item count and its items. WriteArchive and ReadArchive handle the fields in
 * the same order, and nothing in the stream names them, so a change to one needs the same change
 * in the other.
 */
#include "platform/report/archive/archive_file.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "platform/report/report_error.h"
#include "platform/report/report_files.h"

namespace diridi {

namespace {

constexpr char kSignature[8] = {'P', 'R', 'A', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
// The fewest bytes a page and an item take.
constexpr std::size_t kMinPage = 8 + 8 + 4;
// A kind byte and four doubles make 33; the 20 of a page are two doubles and an item count. Values
// larger than the real minimum would make Count refuse good archives.
constexpr std::size_t kMinItem = 1 + 4 * 8;
// Coordinates beyond this many points (about 35 metres) are damage.
constexpr double kMaxCoordinate = 100000;

class TArchiveBuilder {
 public:
  std::string Out;
  void U8(Byte B) { Out += static_cast<char>(B); }
  void U16(Word W) {
    Byte B[2];
    PutUInt16LE(B, W);
    Out.append(reinterpret_cast<char*>(B), 2);
  }
  void U32(Cardinal C) {
    Byte B[4];
    PutUInt32LE(B, C);
    Out.append(reinterpret_cast<char*>(B), 4);
  }
  void I32(Integer I) { U32(static_cast<Cardinal>(I)); }
  void F64(double D) {
    Byte B[8];
    PutDoubleLE(B, D);
    Out.append(reinterpret_cast<char*>(B), 8);
  }
  // The length goes first and no terminator follows, so zero bytes inside the text survive.
  void Text(const std::string& S) {
    U32(static_cast<Cardinal>(S.size()));
    Out += S;
  }
  void Bytes(const std::vector<Byte>& B) {
    U32(static_cast<Cardinal>(B.size()));
    Out.append(B.begin(), B.end());
  }
};

// Reads forward through bytes it does not own, which must outlive it. Each read goes through Take,
// which keeps FPos at or below FSize, so Left cannot wrap around.
class TArchiveBytes {
 public:
  TArchiveBytes(const Byte* Bytes, std::size_t Size) : FBytes(Bytes), FSize(Size) {}

  std::size_t Left() const { return FSize - FPos; }
  const Byte* Take(std::size_t N) {
    // Comparing with what is left, rather than adding N to the position, cannot overflow.
    if (N > Left()) Corrupt("it ends too early");
    const Byte* P = FBytes + FPos;
    FPos += N;
    return P;
  }
  Byte U8() { return *Take(1); }
  Word U16() { return GetUInt16LE(Take(2)); }
  Cardinal U32() { return GetUInt32LE(Take(4)); }
  Integer I32() { return GetInt32LE(Take(4)); }
  double F64(double Min, double Max) {
    const double D = GetDoubleLE(Take(8));
    // NaN would pass both comparisons, so it needs the separate test.
    if (!std::isfinite(D) || D < Min || D > Max) Corrupt("a number is out of range");
    return D;
  }
  std::string Text() {
    const Cardinal N = U32();
    // Take checks the length before the string is made, so a damaged length cannot ask for
    // gigabytes.
    const Byte* P = Take(N);
    return std::string(reinterpret_cast<const char*>(P), N);
  }
  std::vector<Byte> Bytes() {
    const Cardinal N = U32();
    const Byte* P = Take(N);
    return std::vector<Byte>(P, P + N);
  }
  Cardinal Count(std::size_t MinEach) {
    const Cardinal N = U32();
    // Stops a damaged count before the loop that trusts it. With 100 bytes left and 33 for each
    // item, 3 passes and 4 is refused. A MinEach of 0 leaves the check to the caller.
    if (MinEach > 0 && N > Left() / MinEach) Corrupt("a count is larger than the file");
    return N;
  }
  template <typename E>
  E Enum(int Limit) {
    const Byte B = U8();
    // Limit is the number of codes, so 0 to Limit - 1 pass; a new enum value needs a higher limit
    // where it is read.
    if (B >= Limit) Corrupt("an unknown code");
    return static_cast<E>(B);
  }
  [[noreturn]] static void Corrupt(const std::string& What) {
    RaiseReportError("The report archive is damaged: " + What);
  }

 private:
  const Byte* FBytes;
  std::size_t FSize;
  std::size_t FPos = 0;
};

}  // namespace

// A model with no title and no pages takes 8 + 2 + 4 + 4 = 18 bytes.
std::string WriteArchive(const TPageModel& Model) {
  TArchiveBuilder W;
  W.Out.append(kSignature, sizeof kSignature);
  W.U16(kArchiveVersion);
  W.U32(static_cast<Cardinal>(Model.Pages.size()));
  W.Text(Model.Title);
  for (const TReportPage& P : Model.Pages) {
    W.F64(P.Width);
    W.F64(P.Height);
    W.U32(static_cast<Cardinal>(P.Items.size()));
    for (const TPageItem& I : P.Items) {
      W.U8(I.Kind);
      W.F64(I.X);
      W.F64(I.Y);
      W.F64(I.Width);
      W.F64(I.Height);
      // The kind decides which fields follow; those of the other kinds are not stored.
      switch (I.Kind) {
        case TPageItem::ikText:
          W.Text(I.Text);
          W.Text(I.FontFamily);
          W.F64(I.FontSize);
          // One bit for each property: bold with word wrap gives 1 + 8 = 9. ReadArchive tests the
          // same bits.
          W.U8(static_cast<Byte>((I.Bold ? 1 : 0) | (I.Italic ? 2 : 0) | (I.Underline ? 4 : 0) | (I.WordWrap ? 8 : 0) |
                                 (I.Save ? 16 : 0) | (I.IsNumber ? 32 : 0)));
          W.U32(static_cast<Cardinal>(I.Color));
          W.U8(I.Alignment);
          W.U8(I.BandKind);
          W.I32(I.BandNumber);
          W.Text(I.ElementName);
          W.I32(I.SaveOrder);
          W.F64(I.Number);
          break;
        case TPageItem::ikLine:
        case TPageItem::ikRectangle:
          W.F64(I.PenWidth);
          W.U32(static_cast<Cardinal>(I.Color));
          W.U8(I.Filled ? 1 : 0);
          W.U32(static_cast<Cardinal>(I.FillColor));
          break;
        case TPageItem::ikPicture: W.Bytes(I.Picture); break;
      }
    }
  }
  // Out is a member, which a plain return would copy.
  return std::move(W.Out);
}

TPageModel ReadArchive(const Byte* Bytes, std::size_t Size) {
  // The size is tested first, so memcmp never reads past a short input.
  if (Size < sizeof kSignature || std::memcmp(Bytes, kSignature, sizeof kSignature) != 0) {
    RaiseReportError("The file is not a report archive");
  }
  TArchiveBytes R(Bytes + sizeof kSignature, Size - sizeof kSignature);
  const Word Version = R.U16();
  if (Version != kArchiveVersion) RaiseReportError("The report archive has version " + std::to_string(Version) + ", which this program cannot read");
  TPageModel Model;
  const Cardinal Pages = R.Count(0);
  Model.Title = R.Text();
  // The page count stands before the title, so it can be checked only now, when the title no
  // longer counts as room for pages.
  if (Pages > R.Left() / kMinPage) TArchiveBytes::Corrupt("a count is larger than the file");
  for (Cardinal P = 0; P < Pages; ++P) {
    TReportPage Page;
    Page.Width = R.F64(1, kMaxCoordinate);
    Page.Height = R.F64(1, kMaxCoordinate);
    const Cardinal Items = R.Count(kMinItem);
    for (Cardinal N = 0; N < Items; ++N) {
      TPageItem I;
      I.Kind = R.Enum<TPageItem::TKind>(4);
      I.X = R.F64(-kMaxCoordinate, kMaxCoordinate);
      I.Y = R.F64(-kMaxCoordinate, kMaxCoordinate);
      I.Width = R.F64(-kMaxCoordinate, kMaxCoordinate);
      I.Height = R.F64(-kMaxCoordinate, kMaxCoordinate);
      switch (I.Kind) {
        case TPageItem::ikText: {
          I.Text = R.Text();
          I.FontFamily = R.Text();
          I.FontSize = R.F64(0.1, 1000);
          const Byte Flags = R.U8();
          I.Bold = Flags & 1;
          I.Italic = Flags & 2;
          I.Underline = Flags & 4;
          I.WordWrap = Flags & 8;
          I.Save = Flags & 16;
          I.IsNumber = Flags & 32;
          // Keeps the low 24 bits: a colour written as -1 comes back as 0xFFFFFF.
          I.Color = static_cast<Integer>(R.U32() & 0xFFFFFF);
          I.Alignment = R.Enum<TReportAlignment>(3);
          I.BandKind = R.Enum<TReportBandKind>(5);
          I.BandNumber = R.I32();
          I.ElementName = R.Text();
          I.SaveOrder = R.I32();
          // Read without the range test of F64, so values that are not finite come back as they
          // were written.
          I.Number = GetDoubleLE(R.Take(8));
          break;
        }
        case TPageItem::ikLine:
        case TPageItem::ikRectangle:
          I.PenWidth = R.F64(0, 1000);
          I.Color = static_cast<Integer>(R.U32() & 0xFFFFFF);
          I.Filled = R.U8() != 0;
          I.FillColor = static_cast<Integer>(R.U32() & 0xFFFFFF);
          break;
        case TPageItem::ikPicture: I.Picture = R.Bytes(); break;
      }
      Page.Items.push_back(std::move(I));
    }
    Model.Pages.push_back(std::move(Page));
  }
  // The counts must account for the whole input; even one byte left over is treated as damage.
  if (R.Left() != 0) TArchiveBytes::Corrupt("data follows the last page");
  return Model;
}

TPageModel ReadArchiveFile(const AnsiString& FileName) {
  const std::vector<Byte> Bytes = ReadReportFile(FileName);
  return ReadArchive(Bytes.data(), Bytes.size());
}

}  // namespace diridi
