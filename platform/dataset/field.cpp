/*
 * Moves field values between Variants, typed getters and the fixed-size byte images a dataset
 * keeps in its records. A write encodes the Variant into an image and passes it to SetData; a read
 * takes the image in place, or else a copy through GetData, and decodes it. Typed getters try
 * these image paths first and leave nulls and other types to Value. Blobs bypass the images and
 * use the dataset's blob calls. While Validate runs its handler, reads come from the pending
 * buffer instead of the record. Name, size, kind and dataset changes go through CheckInactive of
 * the dataset concerned.
 */
#include "platform/dataset/field.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/streams.h"

namespace diridi {

// Text types take one byte more than Size for the closing zero, so Size 20 gives 21. A type not
// listed, blobs among them, gives 0, which is why the readers and writers below allocate at least
// one byte.
Integer FieldDataSize(TFieldType Type, Integer Size) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return Size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    case ftBytes:
    case ftVarBytes: return Size;
    default: return 0;
  }
}

// The whole image is cleared first, so a short text gets its closing zero and the rest of the
// image is the same on each write: "abc" with Size 5 becomes 61 62 63 00 00 00.
void EncodeFieldValue(TFieldType Type, Integer Size, const Variant& Value, Byte* B) {
  std::memset(B, 0, static_cast<std::size_t>(FieldDataSize(Type, Size)));
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: {
      const AnsiString Text = Value.AsAnsiString();
      // A text longer than Size is cut without an error; the byte at index Size is never copied
      // to, so the zero stays.
      std::memcpy(B, Text.data(), std::min<std::size_t>(Text.size(), static_cast<std::size_t>(Size)));
      break;
    }
    // The cast through SmallInt to Word keeps the bit pattern: -1 is stored as FF FF, and decoding
    // casts back to get the sign.
    case ftSmallint: PutUInt16LE(B, static_cast<Word>(static_cast<SmallInt>(Value.ConvertTo(varSmallint).AsInteger()))); break;
    case ftWord: PutUInt16LE(B, static_cast<Word>(Value.ConvertTo(varWord).AsInteger())); break;
    case ftBoolean: PutUInt16LE(B, Value.AsBoolean() ? 1 : 0); break;
    case ftInteger:
    case ftAutoInc: PutInt32LE(B, Value.AsInteger()); break;
    case ftLargeint: PutUInt64LE(B, static_cast<std::uint64_t>(Value.AsInt64())); break;
    case ftFloat: PutDoubleLE(B, Value.AsDouble()); break;
    // The two money types differ in their image. An amount of 12.5 has Scaled 125000: ftCurrency
    // stores the double 12.5, ftBCD the integer 125000.
    case ftCurrency: PutDoubleLE(B, static_cast<double>(Value.AsCurrency().Scaled) / Currency::Scale); break;
    case ftBCD: PutUInt64LE(B, static_cast<std::uint64_t>(Value.AsCurrency().Scaled)); break;
    case ftDate: PutInt32LE(B, DateTimeToStoredDate(Value.AsDate())); break;
    case ftTime: PutInt32LE(B, DateTimeToStoredTime(Value.AsDate())); break;
    case ftDateTime: PutDoubleLE(B, DateTimeToStoredTimestamp(Value.AsDate())); break;
    case ftBytes:
    case ftVarBytes: {
      const std::vector<Byte> Bytes = Value.AsBytes();
      // The image holds no length. Three bytes in a field of Size 16 read back as 16 bytes, the
      // last 13 of them zero; longer input is cut to Size.
      const std::size_t N = std::min<std::size_t>(Bytes.size(), static_cast<std::size_t>(Size));
      if (N > 0) std::memcpy(B, Bytes.data(), N);
      break;
    }
    default: break;
  }
}

namespace {

// The text of a string image: up to its zero, at most Size characters.
// Apart from the short text's path below, so that the usual read sets up
// none of its buffers.
[[gnu::noinline]] WideString DecodeAnyText(Integer Size, const Byte* B) {
  // The search covers Size + 1 bytes, the whole image. If it finds no zero, the text is taken to
  // fill the field and N falls back to Size.
  const void* End = std::memchr(B, 0, static_cast<std::size_t>(Size + 1));
  const std::size_t N =
      End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - B) : static_cast<std::size_t>(Size);
  // Plain ASCII, the usual text, widens byte for byte, 16 at a time where
  // the processor can; a text with any other byte takes the code page's
  // table.
  constexpr std::size_t Local = 256;
  if (N <= Local) {
    // The 16 spare bytes let the loop work in whole chunks. With N = 20 it runs at 0 and 16, and
    // the second chunk reads bytes 20 to 31 from the zeroed padding, so they are initialised and
    // cannot set a bit in High.
    alignas(16) Byte Bytes[Local + 16];
    alignas(16) char16_t Wide[Local + 16];
    std::memcpy(Bytes, B, N);
    std::memset(Bytes + N, 0, 16);
    unsigned High = 0;
#if defined(__SSE2__)
    const __m128i Zero = _mm_setzero_si128();
    for (std::size_t I = 0; I < N; I += 16) {
      const __m128i Chunk = _mm_load_si128(reinterpret_cast<const __m128i*>(Bytes + I));
      // The mask holds the top bit of each byte, so High stays 0 only if every byte of the text is
      // below 0x80.
      High |= static_cast<unsigned>(_mm_movemask_epi8(Chunk));
      _mm_store_si128(reinterpret_cast<__m128i*>(Wide + I), _mm_unpacklo_epi8(Chunk, Zero));
      _mm_store_si128(reinterpret_cast<__m128i*>(Wide + I + 8), _mm_unpackhi_epi8(Chunk, Zero));
    }
#else
    for (std::size_t I = 0; I < N; ++I) {
      High |= Bytes[I];
      Wide[I] = static_cast<char16_t>(Bytes[I]);
    }
    High &= 0x80;
#endif
    if (High == 0) return WideString(Wide, N);
  }
  return ToWide(std::string_view(reinterpret_cast<const char*>(B), N));
}

// The first N (at most Room) of the Room + 1 characters at Wide: copied
// whole, a fixed size the compiler moves in registers, then cut to N,
// which keeps the room.
template <std::size_t Room>
WideString WidenedText(const char16_t* Wide, std::size_t N) {
  // Callers must guarantee N <= Room, since a larger N is undefined behaviour here, not an error.
  // Both calls in DecodeText do: one tests N <= Short, the other has N as a bit position in a
  // 16-bit mask, at most 15.
  if (N > Room) __builtin_unreachable();
  WideString Result(Wide, Room);
  Result.resize(N);
  return Result;
}

WideString DecodeText(Integer Size, const Byte* B) {
#if defined(__SSE2__)
  // An image of 16 bytes or more whose zero is among the first 16, all
  // ASCII before it: the usual short text, found and widened in registers.
  if (Size >= 15) {
    // The load always reads 16 bytes, whatever the length of the text. Size >= 15 means an image
    // of at least 16 bytes, so it stays inside the image.
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B));
    const unsigned Zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Chunk, Zero)));
    if (Zeros != 0) {
      // The lowest set bit is the first zero byte, and so the length. For "Paris" N is 5 and the
      // mask (1 << 5) - 1 is 31, which keeps bytes after the zero from counting as non-ASCII.
      const unsigned N = static_cast<unsigned>(__builtin_ctz(Zeros));
      const unsigned High = static_cast<unsigned>(_mm_movemask_epi8(Chunk)) & ((1u << N) - 1);
      if (High == 0) {
        alignas(16) char16_t Wide[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(Wide), _mm_unpacklo_epi8(Chunk, Zero));
        _mm_store_si128(reinterpret_cast<__m128i*>(Wide + 8), _mm_unpackhi_epi8(Chunk, Zero));
        // A text that fits in the string itself (7 characters: the
        // standard library keeps 16 bytes in place) stays there; a longer
        // one takes room for 15. Any room up to 15 gives the same text.
        constexpr std::size_t Short = 15 / sizeof(WideString::value_type);
        return N <= Short ? WidenedText<Short>(Wide, N) : WidenedText<15>(Wide, N);
      }
    }
  }
#endif
  return DecodeAnyText(Size, B);
}

bool IsTextImage(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftGuid;
}

// The whole-number types whose image a typed read decodes without a Variant.
bool IsIntegerImage(TFieldType Type) {
  return Type == ftInteger || Type == ftAutoInc || Type == ftSmallint || Type == ftWord;
}

// The image of an IsIntegerImage type, as its Variant would give it.
LargeInt DecodeIntegerImage(TFieldType Type, const Byte* B) {
  // Sign matters here: the bytes FE FF are -2 as a Smallint but 65534 as a Word.
  switch (Type) {
    case ftSmallint: return static_cast<SmallInt>(GetUInt16LE(B));
    case ftWord: return GetUInt16LE(B);
    default: return GetInt32LE(B);
  }
}

}  // namespace

// The inverse of EncodeFieldValue, with the same Type and Size. It has no notion of a missing
// value: callers find that out from GetData first, and Null comes back only for a type without an
// image.
Variant DecodeFieldValue(TFieldType Type, Integer Size, const Byte* B) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return Variant(DecodeText(Size, B));
    case ftSmallint: return Variant::FromSmallInt(static_cast<SmallInt>(GetUInt16LE(B)));
    case ftWord: return Variant::FromWord(GetUInt16LE(B));
    case ftBoolean: return Variant(GetUInt16LE(B) != 0);
    case ftInteger:
    case ftAutoInc: return Variant(GetInt32LE(B));
    case ftLargeint: return Variant(static_cast<LargeInt>(GetUInt64LE(B)));
    case ftFloat: return Variant(GetDoubleLE(B));
    // The image is a double, so it passes through a temporary Variant to come out as a Currency
    // value rather than a floating-point one.
    case ftCurrency: return Variant(Variant(GetDoubleLE(B)).AsCurrency());
    case ftBCD: return Variant(Currency::FromScaled(static_cast<LargeInt>(GetUInt64LE(B))));
    case ftDate: return Variant::FromDate(StoredDateToDateTime(GetInt32LE(B)));
    case ftTime: return Variant::FromDate(StoredTimeToDateTime(GetInt32LE(B)));
    case ftDateTime: return Variant::FromDate(StoredTimestampToDateTime(GetDoubleLE(B)));
    case ftBytes:
    case ftVarBytes: return Variant::FromBytes(std::vector<Byte>(B, B + Size));
    default: return Variant::Null();
  }
}

// ---- TField ----

TField::TField(TComponent* AOwner) : TComponent(AOwner), FDataType(ftUnknown) {}

TField::TField(TComponent* AOwner, TFieldType Type, Integer Size)
    : TComponent(AOwner), FDataType(Type), FSize(Size) {}

// Leaves the dataset's list without the CheckInactive that SetDataSet makes; otherwise the list
// would keep a pointer to a destroyed field.
TField::~TField() {
  Destroying(true);
  if (FDataSet != nullptr) {
    auto& L = FDataSet->FFields.FList;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The lookup dataset is only referred to, not owned, so the pointer is dropped when that
  // component goes away.
  if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    auto& L = FDataSet->FFields.FList;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
  if (Value != nullptr) {
    Value->CheckInactive();
    // A field without a name joins unchecked; its name is tested later, when SetFieldName gives it
    // one.
    if (!FFieldName.empty() && Value->FindField(FFieldName) != nullptr) {
      DatabaseError("Duplicate field name '%s'", {FFieldName});
    }
    Value->FFields.FList.push_back(this);
  }
  FDataSet = Value;
}

void TField::SetFieldName(const WideString& Value) {
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    TField* Other = FDataSet->FindField(Value);
    // Finding the field itself is no clash, so a field can be given the name it already has, or
    // the same name in other case.
    if (Other != nullptr && Other != this) DatabaseError("Duplicate field name '%s'", {Value});
  }
  FFieldName = Value;
}

void TField::SetSize(Integer Value) {
  // For text and byte types Size sets the length of the image, so it must not change under an open
  // dataset's record buffers.
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FSize = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FFieldKind = Value;
}

Integer TField::DataSize() const { return FieldDataSize(FDataType, FSize); }

Integer TField::Index() const { return FDataSet != nullptr ? FDataSet->FFields.IndexOf(this) : -1; }

// Returns whether there is a value and, if Buffer is not null, also writes it there. A null Buffer
// is thus a cheap test for null, as IsNull uses it.
bool TField::GetData(void* Buffer, bool NativeFormat) const {
  if (FDataSet == nullptr) DatabaseError("Field '%s' has no dataset", {DisplayName()});
  if (FInValidate) {
    // The new value, in the record format the dataset writes.
    if (FValidating == nullptr) return false;
    if (Buffer != nullptr) FDataSet->DataConvert(const_cast<TField*>(this), FValidating, Buffer, false);
    return true;
  }
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  if (FDataSet == nullptr) DatabaseError("Field '%s' has no dataset", {DisplayName()});
  FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

void TField::Validate(const void* Buffer) {
  // Without a handler nothing would read the pending value, so the validating state is not entered
  // at all.
  if (!OnValidate) return;
  // Two members are needed because a null Buffer is itself meaningful: FInValidate with
  // FValidating null means the value is being cleared, and GetData then reports no value.
  FValidating = Buffer;
  FInValidate = true;
  try {
    OnValidate(this);
  } catch (...) {
    // A handler may reject the value by throwing. The state must be reset on that path too, or
    // later reads would keep using the caller's buffer after it is gone.
    FInValidate = false;
    FValidating = nullptr;
    throw;
  }
  FInValidate = false;
  FValidating = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

// Value has checked FDataSet before calling this. The pending buffer is not used for blobs, so
// during validation a blob reads as Null; a blob of length 0 reads as Null as well.
Variant TField::BlobValue() const {
  if (FInValidate) return Variant::Null();
  std::vector<Byte> Bytes;
  const Integer N = FDataSet->GetBlobFieldData(FFieldNo, Bytes);
  if (N <= 0) return Variant::Null();
  Bytes.resize(static_cast<std::size_t>(N));
  if (FDataType == ftMemo || FDataType == ftFmtMemo) {
    return Variant(ToWide(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())));
  }
  return Variant::FromBytes(std::move(Bytes));
}

void TField::SetBlobValue(const Variant& Value) {
  std::vector<Byte> Bytes;
  if (!Value.IsClear()) {
    if (Value.IsByteArray()) {
      Bytes = Value.AsBytes();
    } else {
      // The text is converted before the stream is opened, so a character that ToAnsi refuses
      // raises its error before the blob is touched.
      const AnsiString Text = ToAnsi(Value.AsWideString());
      Bytes.assign(Text.begin(), Text.end());
    }
  }
  std::unique_ptr<TStream> Stream = FDataSet->CreateBlobStream(this, bmWrite);
  if (!Bytes.empty()) Stream->WriteBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
}

Variant TField::Value() const {
  if (FDataSet == nullptr) DatabaseError("Field '%s' has no dataset", {DisplayName()});
  if (IsBlob()) return BlobValue();
  // Most values fit the stack buffer; a read allocates only for larger ones.
  const std::size_t Size = static_cast<std::size_t>(std::max(DataSize(), 1));
  alignas(8) Byte Small[256];
  std::vector<Byte> Large;
  Byte* Buffer = Small;
  if (Size > sizeof Small) {
    Large.resize(Size);
    Buffer = Large.data();
  } else {
    std::memset(Small, 0, Size);
  }
  if (!GetData(Buffer)) return Variant::Null();
  return DecodeFieldValue(FDataType, FSize, Buffer);
}

void TField::SetValue(const Variant& Value) {
  if (FDataSet == nullptr) DatabaseError("Field '%s' has no dataset", {DisplayName()});
  if (IsBlob()) {
    SetBlobValue(Value);
    return;
  }
  // Empty text clears a field such as an Integer or a Date, where it cannot be converted, while a
  // text or Guid field stores it as a value of its own.
  if (Value.IsClear() || (Value.IsString() && Value.AsWideString().empty() && !IsStringFieldType(FDataType) &&
                          FDataType != ftGuid)) {
    SetData(nullptr);
    return;
  }
  std::vector<Byte> Buffer(static_cast<std::size_t>(std::max(DataSize(), 1)));
  // Encoding comes before SetData, so a failed conversion leaves the record as it was.
  EncodeFieldValue(FDataType, FSize, Value, Buffer.data());
  SetData(Buffer.data());
}

Variant TField::OldValue() const {
  if (FDataSet == nullptr) DatabaseError("Field '%s' has no dataset", {DisplayName()});
  // The dataset's temporary state redirects the ordinary read in Value to the old record. The
  // result must be taken before the state is restored, and the state is restored on an error too,
  // or the dataset would stay in dsOldValue.
  const TDataSetState Old = FDataSet->SetTempState(dsOldValue);
  try {
    Variant Result = Value();
    FDataSet->RestoreState(Old);
    return Result;
  } catch (...) {
    FDataSet->RestoreState(Old);
    throw;
  }
}

bool TField::IsNull() const {
  // For a blob this fetches the whole content, so it costs as much as reading it; other types only
  // ask GetData.
  if (IsBlob()) return Value().IsNull();
  return !GetData(nullptr);
}

// The typed reads of the common types decode the image straight from the
// record: no Variant is made, and a text is converted once. A null value,
// a blob and every other type go through Value, so that conversions and
// errors stay those of the Variant. The copying and Variant paths stay out
// of line, so that the usual read costs no more than its decoding.
inline const Byte* TField::ShownImage() const {
  const TDataSet* D = FDataSet;
  // During validation the record still holds the old value, so the in-place read is refused and
  // callers go on to CopiedImage, whose GetData gives the pending one.
  if (D == nullptr || FInValidate) return nullptr;
  // A record shown while browsing, and the field's note current: the image
  // is read in place (see TDataSet::ImageStamp).
  if (FDataSetNote.Stamp == D->FShownStamp) {
    if (FDataSetNote.Value < 0) return nullptr;
    // The note's Value is the slot's position in the record buffer: a flag byte, then the image.
    // With Value 40 the flag is byte 40 and the image starts at byte 41. The returned pointer
    // leads into that buffer, so callers decode at once and do not keep it.
    const Byte* Slot = D->FBuffers[static_cast<std::size_t>(D->FActiveRecord)] + FDataSetNote.Value;
    return Slot[0] != 0 ? Slot + 1 : nullptr;
  }
  return FDataSet->GetFieldImage(const_cast<TField*>(this));
}

const Byte* TField::CopiedImage(Byte* Buffer, std::size_t Capacity) const {
  // A null result does not say why: no dataset, no value or too small a buffer. Callers therefore
  // fall back to Value, which raises the error, gives Null or allocates.
  if (FDataSet == nullptr) return nullptr;
  const std::size_t Size = static_cast<std::size_t>(std::max(DataSize(), 1));
  if (Size > Capacity) return nullptr;
  std::memset(Buffer, 0, Size);
  return GetData(Buffer) ? Buffer : nullptr;
}

namespace {
[[gnu::noinline]] WideString TextOfValue(const Variant& V) {
  // A null value becomes empty text here, without asking the Variant to convert it.
  if (V.IsClear()) return {};
  if (V.IsByteArray()) return ToWide(V.AsAnsiString());
  return V.AsWideString();
}
}  // namespace

[[gnu::noinline]] WideString TField::CopiedAsString() const {
  if (IsTextImage(FDataType)) {
    alignas(8) Byte Small[256];
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) return DecodeText(FSize, Image);
  }
  return TextOfValue(Value());
}

namespace {
[[gnu::noinline]] Integer IntegerOfValue(const TField& F) { return F.Value().AsInteger(); }
[[gnu::noinline]] LargeInt LargeIntOfValue(const TField& F) { return F.Value().AsInt64(); }
[[gnu::noinline]] double FloatOfValue(const TField& F) { return F.Value().AsDouble(); }
}  // namespace

// Each typed read first tries the usual case of its type inline: the
// image shown in place, decoded without a stack buffer; everything else
// (other types, a copied image, a Variant) is the out-of-line rest.
WideString TField::AsString() const {
  if (FDataType == ftString) {
    if (const Byte* Image = ShownImage()) return DecodeText(FSize, Image);
  }
  return AsStringRest();
}

[[gnu::noinline]] WideString TField::AsStringRest() const {
  if (IsTextImage(FDataType)) {
    // For ftString this repeats the attempt AsString has just made; it is here for the other text
    // types, which come straight to this method.
    if (const Byte* Image = ShownImage()) return DecodeText(FSize, Image);
  }
  return CopiedAsString();
}

Integer TField::AsInteger() const {
  if (FDataType == ftInteger) {
    if (const Byte* Image = ShownImage()) return GetInt32LE(Image);
  }
  return AsIntegerRest();
}

[[gnu::noinline]] Integer TField::AsIntegerRest() const {
  if (IsIntegerImage(FDataType)) {
    if (const Byte* Image = ShownImage()) return static_cast<Integer>(DecodeIntegerImage(FDataType, Image));
    // Eight bytes are enough, since the whole-number images of this branch take two or four.
    alignas(8) Byte Small[8];
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) {
      return static_cast<Integer>(DecodeIntegerImage(FDataType, Image));
    }
  }
  return IntegerOfValue(*this);
}

LargeInt TField::AsLargeInt() const {
  alignas(8) Byte Small[8];
  if (IsIntegerImage(FDataType)) {
    if (const Byte* Image = ShownImage()) return DecodeIntegerImage(FDataType, Image);
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) return DecodeIntegerImage(FDataType, Image);
  }
  // A Largeint has its own branch because DecodeIntegerImage would read only four of its eight
  // bytes.
  if (FDataType == ftLargeint) {
    if (const Byte* Image = ShownImage()) return static_cast<LargeInt>(GetUInt64LE(Image));
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) return static_cast<LargeInt>(GetUInt64LE(Image));
  }
  return LargeIntOfValue(*this);
}

double TField::AsFloat() const {
  if (FDataType == ftFloat) {
    if (const Byte* Image = ShownImage()) return GetDoubleLE(Image);
  }
  return AsFloatRest();
}

[[gnu::noinline]] double TField::AsFloatRest() const {
  alignas(8) Byte Small[8];
  if (FDataType == ftFloat) {
    if (const Byte* Image = ShownImage()) return GetDoubleLE(Image);
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) return GetDoubleLE(Image);
  }
  if (IsIntegerImage(FDataType)) {
    // A whole number of up to 32 bits fits a double exactly. Largeint, Currency and BCD are left
    // to the Variant's conversion.
    if (const Byte* Image = ShownImage()) return static_cast<double>(DecodeIntegerImage(FDataType, Image));
    if (const Byte* Image = CopiedImage(Small, sizeof Small)) {
      return static_cast<double>(DecodeIntegerImage(FDataType, Image));
    }
  }
  return FloatOfValue(*this);
}
Currency TField::AsCurrency() const { return Value().AsCurrency(); }
bool TField::AsBoolean() const { return Value().AsBoolean(); }
TDateTime TField::AsDateTime() const { return Value().AsDate(); }

// Must list the same types as CreateFieldOfType, so that True here means a field can be made
// there. ftFmtMemo is in neither, although BlobValue can decode it.
bool FieldTypeHasClass(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic: return true;
    default: return false;
  }
}

// The new field has its class's default size, such as 20 for a string or 38 for a Guid, and no
// name or dataset; the caller sets what differs.
std::unique_ptr<TField> CreateFieldOfType(TFieldType Type, TComponent* AOwner) {
  switch (Type) {
    case ftString: return std::make_unique<TStringField>(AOwner);
    case ftFixedChar: return std::make_unique<TFixedCharField>(AOwner);
    case ftWideString: return std::make_unique<TWideStringField>(AOwner);
    case ftGuid: return std::make_unique<TGuidField>(AOwner);
    case ftSmallint: return std::make_unique<TSmallintField>(AOwner);
    case ftWord: return std::make_unique<TWordField>(AOwner);
    case ftInteger: return std::make_unique<TIntegerField>(AOwner);
    case ftAutoInc: return std::make_unique<TAutoIncField>(AOwner);
    case ftLargeint: return std::make_unique<TLargeintField>(AOwner);
    case ftBoolean: return std::make_unique<TBooleanField>(AOwner);
    case ftFloat: return std::make_unique<TFloatField>(AOwner);
    case ftCurrency: return std::make_unique<TCurrencyField>(AOwner);
    case ftBCD: return std::make_unique<TBCDField>(AOwner);
    case ftDate: return std::make_unique<TDateField>(AOwner);
    case ftTime: return std::make_unique<TTimeField>(AOwner);
    case ftDateTime: return std::make_unique<TDateTimeField>(AOwner);
    case ftBytes: return std::make_unique<TBytesField>(AOwner);
    case ftVarBytes: return std::make_unique<TVarBytesField>(AOwner);
    case ftBlob: return std::make_unique<TBlobField>(AOwner);
    case ftMemo: return std::make_unique<TMemoField>(AOwner);
    case ftGraphic: return std::make_unique<TGraphicField>(AOwner);
    default: return nullptr;
  }
}

// ---- TFields ----

TField* TFields::Fields(Integer Index) const {
  // The test for a negative Index must come before the cast, which would turn -1 into a huge
  // position.
  if (Index < 0 || Index >= Count()) DatabaseError("List index out of bounds");
  return FList[static_cast<std::size_t>(Index)];
}

// A linear search that ignores case and returns the first match, so its cost grows with the number
// of fields.
TField* TFields::FindField(const WideString& FieldName) const {
  for (TField* F : FList) {
    if (SameText(F->FieldName(), FieldName)) return F;
  }
  return nullptr;
}

TField* TFields::FieldByName(const WideString& FieldName) const {
  TField* F = FindField(FieldName);
  if (F == nullptr) DatabaseError("Field '%s' not found", {FieldName});
  return F;
}

// A field that was never given a number keeps 0, so asking for 0 returns the first such field
// rather than nullptr.
TField* TFields::FieldByNumber(Integer FieldNo) const {
  for (TField* F : FList) {
    if (F->FieldNo() == FieldNo) return F;
  }
  return nullptr;
}

Integer TFields::IndexOf(const TField* Field) const {
  auto It = std::find(FList.begin(), FList.end(), Field);
  return It == FList.end() ? -1 : static_cast<Integer>(It - FList.begin());
}

}  // namespace diridi
