// TDIRIDIIndexDefinitions: the index header and the 32 index slots of a
// table as the index file holds them in memory, with the operations that
// define, change and remove indexes and the checks and repair of the whole.
//
// Slots: 0 the primary index (always unique; without a user-defined one the
// automatic index on RecordID), 1..IndexCount the secondary indexes in
// order, IndexCount + 1..30 zero, 31 the full-text index "Sys Text". A
// page's key parameters come from its slot (KeyParams).
//
// Errors are raised through the engine manager with the table and database
// names the caller passes in TDIRIDITableErrorNames. Field facts come from
// the caller's TDIRIDIKeyFieldLookup (the data file's field definitions);
// the built-in fields RecordID (0xFFFF) and RecordHash (0xFFFE) are known
// here.
//
// Positions outside 0..31 (the cursor's 128 "none" and 255 "physical
// order") have no slot: they read as an empty definition and root 0, and
// the setters ignore them.
//
// One table manager uses it at a time; no locks.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {

// The names that errors of a table's files carry.
struct TDIRIDITableErrorNames {
  AnsiString TableName;
  AnsiString DatabaseName;
};

// The table field numbered FieldNum, or nullptr when the table has none.
// Never asked for 0xFFFF or 0xFFFE.
using TDIRIDIKeyFieldLookup = std::function<const TDIRIDIFieldDefinition*(Word FieldNum)>;

// Receives the lines of a header verification or repair.
using TDIRIDIRepairLog = std::function<void(const AnsiString& Line)>;

inline constexpr Integer MinIndexPageSize = 1024;
inline constexpr Integer MaxIndexPageSize = 16384;

// 1024..16384 and a multiple of 8, as table creation makes them.
constexpr bool IsValidIndexPageSize(Integer IndexPageSize) {
  return IndexPageSize >= MinIndexPageSize && IndexPageSize <= MaxIndexPageSize && IndexPageSize % 8 == 0;
}

// The largest key (without a non-unique index's 4 ID bytes) that leaves
// room for three keys in a page.
constexpr Integer MaxKeyDataSizeForPage(Integer IndexPageSize) {
  const Integer ThreeKeys = (IndexPageSize - IndexPageHeaderSize) / 3;
  return ThreeKeys < MaxKeyDataSize ? ThreeKeys : MaxKeyDataSize;
}

// The automatic primary index: unnamed, unique, RecordID only, KeySize 5.
TDIRIDIIndexDefinition AutoPrimaryIndexDefinition();
// The full-text definition of a table without text-indexed fields.
TDIRIDIIndexDefinition EmptyTextIndexDefinition();

// A key field's definition, the built-in fields included; nullptr for an
// unknown one.
const TDIRIDIFieldDefinition* LookupKeyField(const TDIRIDIKeyFieldLookup& Lookup, Word FieldNum);

// The key size of the first KeyFieldCount key fields without the 4 ID bytes
// of a non-unique index: the sum of (field key size + 1). False when a
// field is unknown.
bool CalcKeyDataSize(const TDIRIDIIndexDefinition& Definition, const TDIRIDIKeyFieldLookup& Lookup,
                     Integer& KeyDataSize);

class TDIRIDIIndexDefinitions {
 public:
  // ---- Whole state ----

  // Everything zero (a closed file).
  void Reset();
  // A fresh file: zero, VersionNum 6, FileSignature, NextEndingPage 1,
  // header dirty.
  void InitializeNew(const TMD5Digest& FileSignature);
  // An emptied file: VersionNum 6, UpdateStamp 0, NextEndingPage 1, no free
  // pages, every root and data root 0, header dirty; definitions stay.
  void ClearPages();

  TDIRIDIIndexHeader& Header() { return FHeader; }
  const TDIRIDIIndexHeader& Header() const { return FHeader; }
  bool HeaderDirty() const { return FHeader.IsDirty; }
  void SetHeaderDirty(bool Value) { FHeader.IsDirty = Value; }
  bool DefinitionsDirty() const { return FDefinitionsDirty; }
  void SetDefinitionsDirty(bool Value) { FDefinitionsDirty = Value; }

  // ---- Header fields ----

  Byte IndexCount() const { return FHeader.IndexCount; }
  // A changed value marks the header dirty.
  void SetIndexCount(Byte Value);
  // True exactly when slot 0's first key field is RecordID.
  bool AutoPrimaryIndex() const { return FSlots[0].KeyFields[0] == RecordIDFieldNumber; }

  Integer GetRootPageNumber(Integer IndexPos) const;
  void SetRootPageNumber(Integer IndexPos, Integer Value);
  Integer GetDataRootPageNumber(Integer IndexPos) const;
  void SetDataRootPageNumber(Integer IndexPos, Integer Value);
  // The free-chain head, else NextEndingPage.
  Integer GetNextFreePageNumber() const;
  void SetNextFreePageNumber(Integer Value);

  // ---- Definitions ----

  const TDIRIDIIndexDefinition& GetIndexDefinition(Integer IndexPos) const;
  // Slot IndexPos's key parameters; none (all 0) outside 0..31.
  TDIRIDIKeyParams KeyParams(Integer IndexPos) const;

  // 9993 (a user-defined primary index exists), 9487 (more than 128 key
  // fields), 12292 (a BLOB key field).
  void AddPrimaryIndex(const TDIRIDITableErrorNames& Names, const TDIRIDIIndexDefinition& NewIndexDefinition,
                       const TDIRIDIKeyFieldLookup& Lookup);
  // 9487 (30 indexes already, or more than 128 key fields), 10010 (no
  // name), 10022 (not an identifier), 10027 (the name exists), 12292.
  void AddSecondaryIndex(const TDIRIDITableErrorNames& Names, const TDIRIDIIndexDefinition& NewIndexDefinition,
                         const TDIRIDIKeyFieldLookup& Lookup);
  // Stores a whole definition (name, key size and flags, key fields) in
  // slot IndexPos; its root becomes 0.
  void SetIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition);
  // Only the name and the key fields with their directions.
  void UpdateIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition);
  // With AdjustIndexDefinitions a secondary index's slot, root and data root
  // are removed and the later ones move down; otherwise the slot's root is
  // cleared and a user-defined primary index becomes the automatic one.
  // The caller frees the index's pages.
  void DeleteIndex(Integer IndexPos, bool AdjustIndexDefinitions);
  // True when a slot 0..IndexCount has this name (case-insensitive): the
  // primary index answers to the empty name.
  bool IndexExists(const AnsiString& NewName) const;

  // ---- The definition area (24,576 bytes) ----

  // Slots 0..IndexCount and 31 at their places, the rest zero.
  void WriteDefinitionArea(Byte* Area) const;
  // Takes slots 0..IndexCount and 31 (the others become zero) and clears
  // the definitions' dirty flag. IndexCount must have been checked.
  void ReadDefinitionArea(const Byte* Area);

  // ---- Checks ----

  // The first checks of an open: the version (12035 for an older version
  // the engine knows, else 12036) and the signature (the current or the
  // default one, else 12036).
  void CheckVersion(const TDIRIDITableErrorNames& Names) const;
  // Every size and count that would let a corrupt file or message steer an
  // allocation or a division, against the limits of table creation (8961):
  // the page size, IndexCount, NextEndingPage, and the key size,
  // compression and key field count of each stored slot.
  void CheckLimits(const TDIRIDITableErrorNames& Names, Integer IndexPageSize) const;
  // The header rules in depth (free chain, names, key fields, key sizes,
  // roots, the full-text definition); the first broken rule raises 8961.
  void CheckHeader(const TDIRIDITableErrorNames& Names, const TDIRIDIKeyFieldLookup& Lookup,
                   Integer IndexPageSize) const;
  // The same rules; each finding is written to Log and makes the result
  // False. Unless VerifyOnly, each is fixed (", error fixed" on its line),
  // indexes that cannot be kept are deleted, VersionNum becomes 6 and header
  // and definitions are marked dirty.
  bool RepairHeader(const TDIRIDIRepairLog& Log, bool VerifyOnly, const TDIRIDIKeyFieldLookup& Lookup,
                    Integer IndexPageSize);

  // ---- Saving for a change ----

  // Saved := this whole state. Every change of the definitions takes a
  // stamp unique in the process, so that equal stamps mean equal
  // definitions: the 32 definitions are copied only when their stamps
  // differ, and a change that leaves them alone copies only the header.
  void SaveTo(TDIRIDIIndexDefinitions& Saved) const;
  // This := Saved, in the same way.
  void RestoreFrom(const TDIRIDIIndexDefinitions& Saved);

 private:
  class TExamination;

  // Before the definitions change: they take a new stamp.
  void DefinitionsChanging();

  TDIRIDIIndexHeader FHeader;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> FSlots{};
  bool FDefinitionsDirty = false;
  // 0 for definitions never changed (all empty).
  std::uint64_t FSlotsStamp = 0;
};

}  // namespace diridi
