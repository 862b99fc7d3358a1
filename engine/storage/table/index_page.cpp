#include "engine/storage/table/index_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/index_file.h"

namespace diridi {

namespace {

constexpr Integer kMaxKeysInPage = std::numeric_limits<Word>::max();

// Debug and sanitizer builds keep the key area as the file holds it and
// stop a write-back of the changed entries when an entry it leaves out
// differs from the file's: that entry was changed without BeforeChange,
// and the file would never get the change.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckPartWrites = true;
#else
constexpr bool kCheckPartWrites = false;
#endif

}  // namespace

TDIRIDIPage::TDIRIDIPage(TDIRIDIIndexFile* Owner) : TDIRIDIBuffer(Owner, TStartEmpty{}), FIndexFile(Owner) {}

void TDIRIDIPage::CountChange() {
  FIndexFile->CountPageChange();
  FChangeStamp = FIndexFile->PageChanges();
}

void TDIRIDIPage::Copy(const TDIRIDIBuffer& ToCopy) {
  const auto* Other = dynamic_cast<const TDIRIDIPage*>(&ToCopy);
  // Every byte up to the other page's size is copied below.
  if (Other) ResizeForOverwrite(Other->Size());
  CountChange();
  TDIRIDIBuffer::Copy(ToCopy);
  if (!Other) return;
  FHeader = Other->FHeader;
  FCompressedSize = Other->FCompressedSize;
  FParams = Other->FParams;
  ForgetFileCopy();
}

void TDIRIDIPage::CopyBuffer(const Byte* BufferToCopy) {
  CountChange();
  ForgetFileCopy();
  TDIRIDIBuffer::CopyBuffer(BufferToCopy);
}

void TDIRIDIPage::Initialize(Integer DefinitionPos) {
  TDIRIDIBuffer::Initialize(DefinitionPos);
  CountChange();
  Resize(0);
  FHeader = {};
  FCompressedSize = 0;
  FParams = FIndexFile->KeyParams(DefinitionPos);
  ForgetFileCopy();
}

void TDIRIDIPage::Read(Byte* ReadBuffer) {
  if (UseCount() > 0 || IsDirty() || ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  const Integer PageSize = FIndexFile->IOBlockSize();
  CountChange();
  if (FIndexFile->Encrypted()) FIndexFile->DecipherBytes(ReadBuffer, PageSize);
  const TDIRIDIPageHeader Header = ReadPageHeader(ReadBuffer);
  const Byte* Area = ReadBuffer + IndexPageHeaderSize;
  const Integer AreaSize = PageSize - IndexPageHeaderSize;
  Integer Packed = 0;
  bool Sound = true;
  // Both ways write every byte of the new size (the unpacking clears each
  // entry before it fills it).
  if (Header.PageType == DIRIDI_RAW_DATA_PAGE) {
    ResizeForOverwrite(AreaSize);
    std::memcpy(Buffer(), Area, static_cast<size_t>(AreaSize));
  } else if (KeyCountFits(FParams, Header.PageType, Header.NumberOfKeys, AreaSize)) {
    ResizeForOverwrite(Header.NumberOfKeys * KeyEntrySize(FParams.KeySize));
    Sound = UnpackKeys(FParams, Header.PageType, Header.NumberOfKeys, Area, AreaSize, Buffer(), Packed);
  } else {
    Sound = false;
  }
  if (!Sound) {
    // Nothing of a page that does not fit its index is kept.
    Resize(0);
    FHeader = {};
    FCompressedSize = 0;
    FIndexFile->RaiseCorruptError();
  }
  FHeader = Header;
  // The packed size is what the keys took, whatever the header said.
  FCompressedSize = IsCompressedPage(FParams, Header.PageType) ? Packed : 0;
  SetIsDirty(false);
  NoteMatchesFile();
  KeepFileArea(Area, 0);
}

void TDIRIDIPage::Write(Byte* WriteBuffer) {
  const Integer PageSize = FIndexFile->IOBlockSize();
  Byte* Area = WriteBuffer + IndexPageHeaderSize;
  const Integer AreaSize = PageSize - IndexPageHeaderSize;
  if (FHeader.PageType == DIRIDI_RAW_DATA_PAGE) {
    const Integer Count = std::min(Size(), AreaSize);
    if (Count > 0) std::memcpy(Area, Buffer(), static_cast<size_t>(Count));
    std::memset(Area + Count, 0, static_cast<size_t>(AreaSize - Count));
  } else {
    const Integer Used = PackKeys(FParams, FHeader.PageType, Buffer(), FHeader.NumberOfKeys, Area, AreaSize);
    if (Used < 0) FIndexFile->RaiseCorruptError();
    FCompressedSize = IsCompressedPage(FParams, FHeader.PageType) ? Used : 0;
  }
  TDIRIDIPageHeader Header = FHeader;
  Header.CompressedSize = static_cast<Word>(FCompressedSize);
  WritePageHeader(Header, WriteBuffer);
  if (FIndexFile->Encrypted()) FIndexFile->EncipherBytes(WriteBuffer, PageSize);
  SetWriteFlag(false);
  SetIsDirty(false);
  NoteMatchesFile();
  KeepFileArea(Area, 0);
}

void TDIRIDIPage::NoteMatchesFile() {
  FFileKeys = FHeader.NumberOfKeys;
  FFirstChanged = FFileKeys;
  FFileEpoch = FIndexFile->BlockWriteEpoch();
}

void TDIRIDIPage::KeepFileArea(const Byte* Area, Integer From) {
  if constexpr (!kCheckPartWrites) return;
  const Integer Size = PackedKeySize(FParams, FHeader.PageType, 0, 0);
  const LargeInt Bytes = LargeInt{FFileKeys} * Size;
  if (!WritesChangedPart() || Size <= 0 || Bytes > FIndexFile->IOBlockSize() - IndexPageHeaderSize) {
    FFileArea.clear();
    return;
  }
  FFileArea.resize(static_cast<size_t>(Bytes));
  if (Bytes > From) std::memcpy(FFileArea.data() + From, Area + From, static_cast<size_t>(Bytes - From));
}

void TDIRIDIPage::CheckEntriesLeftOut(Integer Count, Integer Size) {
  if constexpr (!kCheckPartWrites) return;
  const size_t Bytes = static_cast<size_t>(Count) * static_cast<size_t>(Size);
  if (Count <= 0 || FFileArea.size() != static_cast<size_t>(FFileKeys) * static_cast<size_t>(Size)) return;
  std::vector<Byte> Packed(Bytes);
  const bool Same = Bytes <= FFileArea.size() &&
                    PackKeys(FParams, FHeader.PageType, Buffer(), Count, Packed.data(), static_cast<Integer>(Bytes)) >= 0 &&
                    std::equal(Packed.begin(), Packed.end(), FFileArea.begin());
  if (Same) return;
  std::fprintf(stderr, "index page %d of %s: an entry left out of its write-back was changed without BeforeChange\n",
               Number(), FIndexFile->ProperFileName().c_str());
  std::abort();
}

bool TDIRIDIPage::WritesChangedPart() const {
  return FFileKeys >= 0 && FFileEpoch == FIndexFile->BlockWriteEpoch() &&
         (IsLeafPageType(FHeader.PageType) || IsInteriorPageType(FHeader.PageType)) &&
         !IsCompressedPage(FParams, FHeader.PageType) && !FIndexFile->Encrypted();
}

bool TDIRIDIPage::WriteChangedPart(Byte* WriteBuffer, Integer& HeaderBytes, Integer& From, Integer& To) {
  if (!WritesChangedPart()) return false;
  // Every key of such a page takes the same bytes.
  const Integer Size = FixedPackedKeySize();
  const Integer Keys = FHeader.NumberOfKeys;
  // Both counts come from a 16-bit field and a key is at most a few KiB:
  // their products stay well within an Integer.
  const Integer End = std::max(Keys, FFileKeys);
  // Keys past the area: the whole write reports it.
  if (End * Size > FIndexFile->IOBlockSize() - IndexPageHeaderSize) return false;
  Integer First = std::min(FFirstChanged, std::min(Keys, FFileKeys));
  // A few entries after the header go with it in one write.
  if (First * Size <= 64) First = 0;
  CheckEntriesLeftOut(First, Size);
  Byte* Area = WriteBuffer + IndexPageHeaderSize;
  // The entries from First on, then zeros over those the file still holds
  // past the last one.
  PackFixedSizeKeys(FParams.KeySize, Size, Buffer() + static_cast<size_t>(First) * KeyEntrySize(FParams.KeySize),
                    Keys - First, Area + static_cast<size_t>(First) * Size);
  if (End > Keys) std::memset(Area + static_cast<size_t>(Keys) * Size, 0, static_cast<size_t>(End - Keys) * Size);
  FCompressedSize = 0;
  TDIRIDIPageHeader Header = FHeader;
  Header.CompressedSize = 0;
  WritePageHeader(Header, WriteBuffer);
  HeaderBytes = IndexPageHeaderSize;
  From = IndexPageHeaderSize + First * Size;
  To = IndexPageHeaderSize + End * Size;
  SetWriteFlag(false);
  SetIsDirty(false);
  NoteMatchesFile();
  KeepFileArea(Area, First * Size);
  return true;
}

void TDIRIDIPage::SetPageType(Byte Value) {
  if (FHeader.PageType == Value) return;
  BeforeChange();
  FHeader.PageType = Value;
  MarkDirty();
}

void TDIRIDIPage::SetNumberOfKeys(Integer Value) {
  Value = std::clamp(Value, 0, kMaxKeysInPage);
  if (FHeader.NumberOfKeys == Value) return;
  NoteChangeFrom(std::min<Integer>(FHeader.NumberOfKeys, Value) + 1);
  FHeader.NumberOfKeys = static_cast<Word>(Value);
  if (FHeader.PageType != DIRIDI_RAW_DATA_PAGE) FitEntries(Value * KeyEntrySize(FParams.KeySize));
  MarkDirty();
}

void TDIRIDIPage::FitEntries(Integer Bytes) {
  const Integer Room = BufferSize();
  const Integer EntrySize = KeyEntrySize(FParams.KeySize);
  if (Bytes > Room) {
    // Uncompressed keys outgrowing their room take a full page's worth at
    // once (with the one key over it, which splits the page): a page
    // filling key by key moves its entries once. Packed keys vary in size:
    // a quarter to spare, so that such a page reallocates a few times only.
    Integer Wanted = std::max(Bytes + Bytes / 4, Bytes + 4 * EntrySize);
    if (!IsCompressedPage(FParams, FHeader.PageType)) Wanted = std::max(Bytes, (MaximumKeys() + 1) * EntrySize);
    Reserve(Wanted);
  } else if (!BytesInline() && Bytes < Size() && Bytes < Room - Room / 3 && Room > 8 * EntrySize) {
    // A page whose keys outgrew its slot and are left with well under
    // their room on the heap (a split, deletes) gives the rest back,
    // keeping an eighth to spare (back into the slot when they fit it):
    // most pages of a large index are never changed again.
    const Integer Kept = std::min(Size(), Bytes);
    const std::vector<Byte> Scratch(Buffer(), Buffer() + Kept);
    SetSize(0);
    Reserve(std::max(Bytes + Bytes / 8, 4 * EntrySize));
    Resize(Bytes);
    if (Kept > 0) std::memcpy(Buffer(), Scratch.data(), static_cast<size_t>(Kept));
    return;
  }
  Resize(Bytes);
}

void TDIRIDIPage::SetLeftNumber(Integer Value) {
  if (FHeader.LeftNumber == Value) return;
  NoteChangeFrom(FHeader.NumberOfKeys + 1);
  FHeader.LeftNumber = Value;
  MarkDirty();
}

void TDIRIDIPage::SetRightNumber(Integer Value) {
  if (FHeader.RightNumber == Value) return;
  NoteChangeFrom(FHeader.NumberOfKeys + 1);
  FHeader.RightNumber = Value;
  MarkDirty();
}

void TDIRIDIPage::BeforeChange() {
  CountChange();
  FIndexFile->NoteBlockChange(this);
  ForgetFileCopy();
}

void TDIRIDIPage::NoteChangeFrom(Integer KeyCounter) {
  CountChange();
  FIndexFile->NoteBlockChange(this);
  FFirstChanged = std::min(FFirstChanged, std::max<Integer>(KeyCounter - 1, 0));
}

void TDIRIDIPage::RaiseNoSuchEntry() const { FIndexFile->RaiseCorruptError(); }

void TDIRIDIPage::InsertKey(const Byte* NewBuffer, Integer& KeyCounter) { InsertEntry(NewBuffer, KeyCounter, 0, 0); }

void TDIRIDIPage::InsertEntry(const Byte* NewBuffer, Integer& KeyCounter, Integer Number, Integer LowerCount) {
  const Integer Count = FHeader.NumberOfKeys;
  if (KeyCounter < 0 || KeyCounter > Count || Count >= kMaxKeysInPage || FHeader.PageType == DIRIDI_RAW_DATA_PAGE)
    FIndexFile->RaiseCorruptError();
  const bool Compressed = IsCompressedPage(FParams, FHeader.PageType);
  // A compressed leaf's neighbours change with the entry: the page takes
  // a copy. An entry after the last one changes none (its compression
  // follows the entry before it), and is taken back as on other pages.
  const bool Appended = KeyCounter == Count;
  if (Compressed && !Appended) {
    NoteChangeFrom(KeyCounter + 1);
  } else {
    CountChange();
    FIndexFile->NoteEntryChange(this, {TDIRIDIEntryChange::Inserted, KeyCounter + 1, 0});
    FFirstChanged = std::min(FFirstChanged, KeyCounter);
  }
  FHeader.NumberOfKeys = static_cast<Word>(Count + 1);
  const Integer EntrySize = KeyEntrySize(FParams.KeySize);
  const Integer Bytes = (Count + 1) * EntrySize;
  // Every byte up to the new size is written below: within the room the
  // entries grow without zeroing first.
  if (Bytes > BufferSize() || Bytes < Size()) {
    FitEntries(Bytes);
  } else {
    ResizeForOverwrite(Bytes);
  }
  MarkDirty();
  Byte* At = Entry(KeyCounter + 1);
  // Keys appended in order go after the last entry: nothing moves.
  if (KeyCounter < Count) std::memmove(At + EntrySize, At, static_cast<size_t>(Count - KeyCounter) * EntrySize);
  std::memcpy(At, NewBuffer, FParams.KeySize);
  std::memset(At + FParams.KeySize, 0, static_cast<size_t>(IndexKeyEntryExtra));
  ++KeyCounter;
  PutInt32LE(At + EntryNumberOffset(FParams.KeySize), Number);
  if (HasStatistics()) PutInt32LE(At + EntryLowerCountOffset(FParams.KeySize), LowerCount);
  // The compression counts of the new last entry that follow need no other
  // note: the entry's note takes them back with it.
  FAppendedEntry = Compressed && Appended ? KeyCounter : 0;
  FAppendedStamp = FChangeStamp;
}

void TDIRIDIPage::TakeBackEntryChange(const TDIRIDIEntryChange& Change) {
  const Integer Count = FHeader.NumberOfKeys;
  const Integer EntrySize = KeyEntrySize(FParams.KeySize);
  if (Change.Kind == TDIRIDIEntryChange::Removed) {
    // The entry goes back where it was, the entries after it moving up.
    if (Change.Entry < 1 || Change.Entry > Count + 1 || Count >= kMaxKeysInPage || Change.Bytes == nullptr ||
        Change.Size != EntrySize || FHeader.PageType == DIRIDI_RAW_DATA_PAGE)
      FIndexFile->RaiseCorruptError();
    CountChange();
    FFirstChanged = std::min(FFirstChanged, Change.Entry - 1);
    FHeader.NumberOfKeys = static_cast<Word>(Count + 1);
    FitEntries((Count + 1) * EntrySize);
    Byte* Into = Entry(Change.Entry);
    std::memmove(Into + EntrySize, Into, static_cast<size_t>(Count + 1 - Change.Entry) * EntrySize);
    std::memcpy(Into, Change.Bytes, static_cast<size_t>(EntrySize));
    return;
  }
  if (Change.Entry < 1 || Change.Entry > Count || FHeader.PageType == DIRIDI_RAW_DATA_PAGE)
    FIndexFile->RaiseCorruptError();
  CountChange();
  FFirstChanged = std::min(FFirstChanged, Change.Entry - 1);
  Byte* At = Entry(Change.Entry);
  if (Change.Kind == TDIRIDIEntryChange::CountSet) {
    PutInt32LE(At + EntryLowerCountOffset(FParams.KeySize), Change.Value);
    return;
  }
  if (Change.Kind == TDIRIDIEntryChange::KeySet) {
    if (Change.Bytes == nullptr || Change.Size != FParams.KeySize) FIndexFile->RaiseCorruptError();
    std::memcpy(At, Change.Bytes, static_cast<size_t>(Change.Size));
    return;
  }
  if (Change.Kind != TDIRIDIEntryChange::Inserted) FIndexFile->RaiseCorruptError();
  // Only the last entry of a compressed leaf is noted this way.
  const bool Compressed = IsCompressedPage(FParams, FHeader.PageType);
  if (Compressed && Change.Entry != Count) FIndexFile->RaiseCorruptError();
  std::memmove(At, At + EntrySize, static_cast<size_t>(Count - Change.Entry) * EntrySize);
  FHeader.NumberOfKeys = static_cast<Word>(Count - 1);
  FitEntries((Count - 1) * EntrySize);
  // The entries left are those the page had, with their counts: the size
  // is theirs (the entry's own may not have been counted yet when a copy
  // is taken back).
  if (Compressed) CalcCompressedSize();
}

void TDIRIDIPage::UpdateKey(const Byte* NewBuffer, Integer KeyCounter) {
  Byte* At = CheckedEntry(KeyCounter);
  if (IsCompressedPage(FParams, FHeader.PageType)) {
    NoteChangeFrom(KeyCounter);
  } else {
    // A change in progress keeps the old key rather than a copy of the
    // page, where it can.
    CountChange();
    FIndexFile->NoteEntryChange(this, {TDIRIDIEntryChange::KeySet, KeyCounter, 0, At, FParams.KeySize});
    FFirstChanged = std::min(FFirstChanged, KeyCounter - 1);
  }
  std::memcpy(At, NewBuffer, FParams.KeySize);
  MarkDirty();
}

void TDIRIDIPage::DeleteKey(Integer& KeyCounter) {
  Byte* At = CheckedEntry(KeyCounter);
  const Integer Count = FHeader.NumberOfKeys;
  const Integer EntrySize = KeyEntrySize(FParams.KeySize);
  if (IsCompressedPage(FParams, FHeader.PageType)) {
    // A compressed leaf's neighbours change with the entry: the page takes
    // a copy.
    NoteChangeFrom(KeyCounter);
    std::memmove(At, At + EntrySize, static_cast<size_t>(Count - KeyCounter) * EntrySize);
    SetNumberOfKeys(Count - 1);
  } else {
    // A change in progress keeps the entry rather than a copy of the page,
    // where it can.
    CountChange();
    FIndexFile->NoteEntryChange(this, {TDIRIDIEntryChange::Removed, KeyCounter, 0, At, EntrySize});
    FFirstChanged = std::min(FFirstChanged, KeyCounter - 1);
    std::memmove(At, At + EntrySize, static_cast<size_t>(Count - KeyCounter) * EntrySize);
    FHeader.NumberOfKeys = static_cast<Word>(Count - 1);
    FitEntries((Count - 1) * EntrySize);
    MarkDirty();
  }
  KeyCounter = std::min(KeyCounter, Count - 1);
}

void TDIRIDIPage::DeleteKeys(const Integer* Counters, Integer Count) {
  if (Count <= 0) return;
  const Integer Keys = FHeader.NumberOfKeys;
  if (FHeader.PageType == DIRIDI_RAW_DATA_PAGE || IsCompressedPage(FParams, FHeader.PageType))
    FIndexFile->RaiseCorruptError();
  for (Integer I = 0, Before = 0; I < Count; Before = Counters[I++]) {
    if (Counters[I] <= Before || Counters[I] > Keys) RaiseNoSuchEntry();
  }
  NoteChangeFrom(Counters[0]);
  const auto EntrySize = static_cast<size_t>(KeyEntrySize(FParams.KeySize));
  Byte* Entries = Buffer();
  // Entries are 0-based below: the kept ones after each removed entry
  // move down to where the kept ones so far end.
  auto Into = static_cast<size_t>(Counters[0] - 1);
  for (Integer I = 0; I < Count; ++I) {
    const auto From = static_cast<size_t>(Counters[I]);
    const auto To = static_cast<size_t>(I + 1 < Count ? Counters[I + 1] - 1 : Keys);
    if (To > From) std::memmove(Entries + Into * EntrySize, Entries + From * EntrySize, (To - From) * EntrySize);
    Into += To - From;
  }
  FHeader.NumberOfKeys = static_cast<Word>(Keys - Count);
  FitEntries((Keys - Count) * KeyEntrySize(FParams.KeySize));
  MarkDirty();
}

void TDIRIDIPage::SetRecordNumber(Integer KeyCounter, Integer Value) {
  if (FHeader.NumberOfKeys == 0) return;
  Byte* At = CheckedEntry(KeyCounter);
  NoteChangeFrom(KeyCounter);
  PutInt32LE(At + EntryNumberOffset(FParams.KeySize), Value);
  MarkDirty();
}

Integer TDIRIDIPage::GetLowerKeyCount(Integer KeyCounter) {
  if (IsLeafPageType(FHeader.PageType)) return 1;
  if (FHeader.NumberOfKeys == 0) return 0;
  return GetInt32LE(CheckedEntry(KeyCounter) + EntryLowerCountOffset(FParams.KeySize));
}

void TDIRIDIPage::SetLowerKeyCount(Integer KeyCounter, Integer Value) {
  if (!HasStatistics() || FHeader.NumberOfKeys == 0) return;
  Byte* Counted = CheckedEntry(KeyCounter) + EntryLowerCountOffset(FParams.KeySize);
  PutLowerKeyCount(KeyCounter, Counted, GetInt32LE(Counted), Value);
}

void TDIRIDIPage::AddToLowerKeyCount(Integer KeyCounter, Integer Delta) {
  if (!HasStatistics() || FHeader.NumberOfKeys == 0) return;
  Byte* Counted = CheckedEntry(KeyCounter) + EntryLowerCountOffset(FParams.KeySize);
  const Integer Old = GetInt32LE(Counted);
  // A damaged count at the end of the range wraps rather than overflows.
  const auto Sum = static_cast<Integer>(static_cast<Cardinal>(Old) + static_cast<Cardinal>(Delta));
  PutLowerKeyCount(KeyCounter, Counted, Old, Sum);
}

void TDIRIDIPage::PutLowerKeyCount(Integer KeyCounter, Byte* Counted, Integer Old, Integer Value) {
  CountChange();
  FIndexFile->NoteEntryChange(this, {TDIRIDIEntryChange::CountSet, KeyCounter, Old});
  FFirstChanged = std::min(FFirstChanged, std::max<Integer>(KeyCounter - 1, 0));
  PutInt32LE(Counted, Value);
  MarkDirty();
}

void TDIRIDIPage::IncLowerKeyCount(Integer KeyCounter) { AddToLowerKeyCount(KeyCounter, 1); }

void TDIRIDIPage::DecLowerKeyCount(Integer KeyCounter) { AddToLowerKeyCount(KeyCounter, -1); }

Integer TDIRIDIPage::TotalLowerKeyCount() { return GetPageKeyCount(FHeader.NumberOfKeys + 1); }

Integer TDIRIDIPage::GetPageKeyCount(Integer KeyCounter) {
  // A raw page's NumberOfKeys counts no entries.
  if (FHeader.PageType == DIRIDI_RAW_DATA_PAGE) return 0;
  const Integer Before = std::clamp(KeyCounter - 1, 0, static_cast<Integer>(FHeader.NumberOfKeys));
  if (IsLeafPageType(FHeader.PageType)) return Before;
  // Counts come from the file: a sum past the Integer range is no count.
  LargeInt Sum = 0;
  for (Integer K = 1; K <= Before; ++K) Sum += GetInt32LE(Entry(K) + EntryLowerCountOffset(FParams.KeySize));
  return static_cast<Integer>(std::clamp<LargeInt>(Sum, 0, std::numeric_limits<Integer>::max()));
}

Integer TDIRIDIPage::MaximumKeys() const {
  return FIndexFile->BufferSize() / (FParams.KeySize + (HasStatistics() ? 8 : 4));
}

bool TDIRIDIPage::PageDataOverflowed() const {
  if (IsCompressedPage(FParams, FHeader.PageType)) return FCompressedSize > FIndexFile->BufferSize();
  // More keys than MaximumKeys, without its division.
  return Integer{FHeader.NumberOfKeys} * FixedPackedKeySize() > FIndexFile->BufferSize();
}

void TDIRIDIPage::AllocateBuffer() {
  BeforeChange();
  SetSize(FIndexFile->BufferSize());
}

Integer TDIRIDIPage::PackedSize(Integer KeyCounter) {
  const Byte* At = Entry(KeyCounter);
  return PackedKeySize(FParams, FHeader.PageType, At[EntryDuplicateOffset(FParams.KeySize)],
                       At[EntryTrailingOffset(FParams.KeySize)]);
}

// The counts of entry KeyCounter as the successor of entry Before (none:
// the page's first key).
void TDIRIDIPage::RecountEntry(Integer KeyCounter, Integer Before) {
  Byte* At = Entry(KeyCounter);
  const Byte* Previous = Before >= 1 ? Entry(Before) : nullptr;
  const Byte D = CalcDuplicateCount(FParams, Previous, At);
  At[EntryDuplicateOffset(FParams.KeySize)] = D;
  At[EntryTrailingOffset(FParams.KeySize)] = CalcTrailingCount(FParams, At, D);
}

void TDIRIDIPage::AdjustCompressedKey(Integer KeyCounter, bool Inserted, bool NoSizeChange) {
  CheckedEntry(KeyCounter);
  Integer Size = FCompressedSize;
  const bool HasNext = KeyCounter < FHeader.NumberOfKeys;
  if (Inserted && !HasNext && FAppendedEntry == KeyCounter && FAppendedStamp == FChangeStamp) {
    // Right after InsertEntry put it last: its note covers these counts.
    CountChange();
    ForgetFileCopy();
  } else {
    BeforeChange();
  }
  FAppendedEntry = 0;
  if (Inserted) {
    RecountEntry(KeyCounter, KeyCounter - 1);
    Size += PackedSize(KeyCounter);
    if (HasNext) {
      Size -= PackedSize(KeyCounter + 1);
      RecountEntry(KeyCounter + 1, KeyCounter);
      Size += PackedSize(KeyCounter + 1);
    }
  } else {
    Size -= PackedSize(KeyCounter);
    if (HasNext) {
      // The next entry is about to follow the one before KeyCounter.
      Size -= PackedSize(KeyCounter + 1);
      RecountEntry(KeyCounter + 1, KeyCounter - 1);
      Size += PackedSize(KeyCounter + 1);
    }
  }
  if (!NoSizeChange) FCompressedSize = Size;
  MarkDirty();
}

void TDIRIDIPage::CalcCompressedSize() {
  FCompressedSize = 0;
  if (!IsCompressedPage(FParams, FHeader.PageType)) return;
  for (Integer K = 1; K <= FHeader.NumberOfKeys; ++K) FCompressedSize += PackedSize(K);
}

}  // namespace diridi
