// TDIRIDIPage: one page of an index file in the file's cache, its keys held
// unpacked in fixed-size entries (index_page_format.h) so that searching,
// inserting and deleting work on plain arrays; packing happens only when the
// page goes to disk and unpacking when it is read.
//
// A page serves one index slot, whose key parameters (KeySize, KeyUnique,
// KeyCompressionType, NoKeyStatistics) it takes when it is initialised;
// slots 128 and 255 give a page without parameters. The buffer holds
// NumberOfKeys entries of KeySize + 10 bytes; a raw data page (type 4)
// holds the whole key area instead (AllocateBuffer).
//
// Key counters are 1-based. A counter outside the page's keys, a page read
// from disk whose keys do not fit its key size or area, and keys that no
// longer fit the area when the page is written raise the index file's
// corrupt-page error (8965).
//
// Owned by the index file's cache, or by its creator for a scratch page;
// used under the table manager's serialisation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/buffer.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {

class TDIRIDIIndexFile;

class TDIRIDIPage final : public TDIRIDIBuffer {
 public:
  explicit TDIRIDIPage(TDIRIDIIndexFile* Owner);

  // Contents, page header and key parameters.
  void Copy(const TDIRIDIBuffer& ToCopy) override;
  // An entry put in by InsertEntry taken out again, or an entry's lower-key
  // count set back.
  void TakeBackEntryChange(const TDIRIDIEntryChange& Change) override;
  // Empty page (no keys, header zero, flags clear) with the key parameters
  // of slot DefinitionPos.
  void Initialize(Integer DefinitionPos) override;
  // Takes the page from IOBlockSize bytes of file data (deciphered in place
  // for an encrypted table) unless the page is in use, dirty or flagged.
  void Read(Byte* ReadBuffer) override;
  // Puts the page header and the packed keys into IOBlockSize bytes
  // (enciphered in place for an encrypted table); the page is then clean.
  void Write(Byte* WriteBuffer) override;
  // An uncompressed page of keys of a plain table that last matched the
  // file (read or written since the file's blocks were last rewritten
  // otherwise) writes its header and its entries from the first one
  // changed since: each entry has its fixed place in the key area, so
  // the ones before stand as the file holds them. Entries dropped from
  // the end are zeroed in the file as a full write zeroes them.
  bool WritesChangedPart() const override;
  bool WriteChangedPart(Byte* WriteBuffer, Integer& HeaderBytes, Integer& From, Integer& To) override;
  void CopyBuffer(const Byte* BufferToCopy) override;

  // ---- Page header ----

  Byte PageType() const { return FHeader.PageType; }
  void SetPageType(Byte Value);
  Integer NumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Resizes the entries (new ones zero); marks the page dirty when changed.
  void SetNumberOfKeys(Integer Value);
  Integer LeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(Integer Value);
  Integer RightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(Integer Value);
  // Bytes of packed keys of a compressed leaf; 0 otherwise.
  Integer CompressedSize() const { return FCompressedSize; }

  const TDIRIDIKeyParams& KeyParams() const { return FParams; }
  Word KeySize() const { return FParams.KeySize; }
  bool KeyUnique() const { return FParams.KeyUnique; }
  Byte KeyCompressionType() const { return FParams.KeyCompressionType; }
  bool NoKeyStatistics() const { return FParams.NoKeyStatistics; }

  // A number no other state of any page of the file had: it moves on with
  // every change of the page's contents (a read from the file, a copy put
  // back and the undo of a change included), taking the file's page change
  // count then. A page whose stamp is still one seen before holds what it
  // held then, and the search of a key over it goes as it went.
  std::uint64_t ChangeStamp() const { return FChangeStamp; }

  // Before the page's entries are written through GetKey: notes the page
  // for the change in progress (the setters here do it themselves). The
  // page is written whole at its next write-back.
  void BeforeChange();

  // ---- Keys ----

  // The key bytes of entry KeyCounter (inline: every step of a search
  // reads entries).
  Byte* GetKey(Integer KeyCounter) { return CheckedEntry(KeyCounter); }
  // Inserts the KeySize bytes of NewBuffer after entry KeyCounter (0: in
  // front) and moves KeyCounter onto the new entry, whose number, count
  // and compression bytes are zero.
  void InsertKey(const Byte* NewBuffer, Integer& KeyCounter);
  // InsertKey, then the new entry's record number or child page and (on
  // interior pages with statistics) its lower-key count set. A change in
  // progress notes it as that entry put in (the undo takes it out again)
  // rather than with a copy of the page, where it can.
  void InsertEntry(const Byte* NewBuffer, Integer& KeyCounter, Integer Number, Integer LowerCount);
  void UpdateKey(const Byte* NewBuffer, Integer KeyCounter);
  // KeyCounter := min(KeyCounter, the new NumberOfKeys).
  void DeleteKey(Integer& KeyCounter);
  // The Count entries Counters names (ascending) taken out in one pass,
  // the others closing up in their order: DeleteKey of each, highest
  // first. Not on a compressed leaf, whose neighbours of each entry change
  // with it (DeleteKey them one by one). A change in progress keeps a copy
  // of the page.
  void DeleteKeys(const Integer* Counters, Integer Count);

  // Record number (leaves) or child page (interior); 0 and ignored on a
  // page without keys.
  Integer GetRecordNumber(Integer KeyCounter) {
    if (FHeader.NumberOfKeys == 0) return 0;
    return GetInt32LE(CheckedEntry(KeyCounter) + EntryNumberOffset(FParams.KeySize));
  }
  void SetRecordNumber(Integer KeyCounter, Integer Value);

  // Leaves: 1. Interior pages: the keys in the subtree below the entry (0
  // on a page without keys). The setters act only on interior pages with
  // statistics and keys.
  Integer GetLowerKeyCount(Integer KeyCounter);
  void SetLowerKeyCount(Integer KeyCounter, Integer Value);
  void IncLowerKeyCount(Integer KeyCounter);
  void DecLowerKeyCount(Integer KeyCounter);
  // The count of entry KeyCounter raised by Delta (lowered when negative).
  void AddToLowerKeyCount(Integer KeyCounter, Integer Delta);
  // Leaves: NumberOfKeys; interior pages: the sum of the lower-key counts;
  // raw pages: 0.
  Integer TotalLowerKeyCount();
  // Keys before entry KeyCounter in the subtree of this page (raw pages: 0).
  Integer GetPageKeyCount(Integer KeyCounter);

  // Keys an uncompressed page of this kind holds.
  Integer MaximumKeys() const;
  // Interior and uncompressed leaves: more keys than MaximumKeys;
  // compressed leaves: CompressedSize beyond the key area.
  bool PageDataOverflowed() const;
  // Sizes the buffer to the whole key area (raw data pages).
  void AllocateBuffer();

  // Compressed leaves: refreshes the duplicate and trailing counts around
  // entry KeyCounter right after it was inserted or updated (Inserted) or
  // right before it is deleted, and keeps CompressedSize current unless
  // NoSizeChange. On other pages CompressedSize becomes 0.
  void AdjustKeyCompression(Integer KeyCounter, bool Inserted, bool NoSizeChange) {
    if (IsCompressedPage(FParams, FHeader.PageType)) return AdjustCompressedKey(KeyCounter, Inserted, NoSizeChange);
    FCompressedSize = 0;
  }
  // CompressedSize from the stored counts of every entry.
  void CalcCompressedSize();

 private:
  Byte* Entry(Integer KeyCounter) {
    return Buffer() + static_cast<size_t>(KeyCounter - 1) * KeyEntrySize(FParams.KeySize);
  }
  // KeyCounter must name an entry (1..NumberOfKeys), else 8965.
  [[gnu::always_inline]] Byte* CheckedEntry(Integer KeyCounter) {
    if (__builtin_expect(KeyCounter < 1 || KeyCounter > FHeader.NumberOfKeys ||
                             FHeader.PageType == DIRIDI_RAW_DATA_PAGE, 0))
      RaiseNoSuchEntry();
    return Entry(KeyCounter);
  }
  // The index file's corrupt-page error (raises).
  [[noreturn, gnu::cold]] void RaiseNoSuchEntry() const;
  bool HasStatistics() const { return IsInteriorPageType(FHeader.PageType) && !FParams.NoKeyStatistics; }
  // Bytes a key takes in the file on an interior page or an uncompressed
  // leaf.
  Integer FixedPackedKeySize() const { return FParams.KeySize + (HasStatistics() ? 8 : 4); }
  Integer PackedSize(Integer KeyCounter);
  // AdjustKeyCompression of a compressed leaf.
  void AdjustCompressedKey(Integer KeyCounter, bool Inserted, bool NoSizeChange);
  // Entry KeyCounter's lower-key count at Counted goes from Old to Value.
  void PutLowerKeyCount(Integer KeyCounter, Byte* Counted, Integer Old, Integer Value);
  // Entries resized to Bytes, their room following what the page holds
  // rather than a full page each.
  void FitEntries(Integer Bytes);
  void RecountEntry(Integer KeyCounter, Integer Before);
  void MarkDirty() { SetIsDirty(true); }
  // Counts a change of the page in the file and stamps the page with it.
  void CountChange();
  // BeforeChange for a change of the entries from KeyCounter on (1-based).
  void NoteChangeFrom(Integer KeyCounter);
  // The file holds this page as it is (after a read or a write).
  void NoteMatchesFile();
  // Checking builds: the packed keys from byte From of the key area Area
  // kept as the file's copy of a page that may write part of itself, the
  // copy's bytes before From staying; and a part write that leaves out
  // entries 1..Count (Size bytes each when packed) stopped when they are
  // not what the file holds.
  void KeepFileArea(const Byte* Area, Integer From);
  void CheckEntriesLeftOut(Integer Count, Integer Size);
  void ForgetFileCopy() { FFileKeys = -1; }

  TDIRIDIIndexFile* const FIndexFile;
  TDIRIDIPageHeader FHeader;
  Integer FCompressedSize = 0;
  TDIRIDIKeyParams FParams;
  std::uint64_t FChangeStamp = 0;
  // What the file holds of the page at FFileEpoch (the file's block write
  // epoch then): FFileKeys entries (-1: unknown), of which those before
  // FFirstChanged (0-based) are still the page's own.
  Integer FFileKeys = -1;
  Integer FFirstChanged = 0;
  std::uint64_t FFileEpoch = 0;
  // The entry InsertEntry last put after the last one of a compressed
  // leaf, noted as an inserted entry, and the page's stamp then: while the
  // stamp stands, the entry's compression counts need no other note.
  Integer FAppendedEntry = 0;
  std::uint64_t FAppendedStamp = 0;
  // Checking builds: the file's key area of a page that may write part of
  // itself (empty otherwise).
  std::vector<Byte> FFileArea;
};

}  // namespace diridi
