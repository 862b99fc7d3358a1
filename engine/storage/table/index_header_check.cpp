// The checks and the repair of an index file's header and definitions
// (TDIRIDIIndexDefinitions, index_definitions.h). Checking and repairing
// walk the same rules in one examination: a check raises at the first
// finding, a repair logs every finding and fixes it on a copy of the slots.

#include <algorithm>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/table_file_signature.h"

namespace diridi {

namespace {

// Callers rely on this not returning: the checks below have no path on after a refusal, so
// RaiseError must throw.
[[noreturn]] void RaiseHeaderError(Word Code, const TDIRIDITableErrorNames& Names) {
  GetEngineManager().RaiseError(Code, {}, {}, Names.DatabaseName, Names.TableName);
}

// Field numbers print as signed 16-bit values, so a damaged 65535 appears in a message as -1.
AnsiString FieldNumText(Word FieldNum) { return IntToStrA(static_cast<SmallInt>(FieldNum)); }

bool IsTextIndexField(const TDIRIDIFieldDefinition& Field) {
  return Field.DataType == DIRIDI_STRING || (Field.DataType == DIRIDI_BLOB && Field.SubType == DIRIDI_MEMO);
}

}  // namespace

// Works on its own copy of the slots while the header is read from the source, so neither a check
// nor a verify-only run alters the definitions. RepairHeader takes the copy over once the run has
// ended.
class TDIRIDIIndexDefinitions::TExamination {
 public:
  // Check mode when Log is null (the first finding raises 8961 with Names);
  // else repair mode, fixing when Fix.
  TExamination(const TDIRIDIIndexDefinitions& Source, const TDIRIDITableErrorNames* Names,
               const TDIRIDIRepairLog* Log, bool Fix, const TDIRIDIKeyFieldLookup& Lookup, Integer IndexPageSize)
      : FSource(Source), FNames(Names), FLog(Log), FFix(Fix), FLookup(Lookup), FIndexPageSize(IndexPageSize),
        FSlots(Source.FSlots) {}

  // Returns true only when nothing was found. In check mode a finding leaves by the raise, so
  // false comes from repair mode alone.
  bool Run() {
    const TDIRIDIIndexHeader& Header = FSource.FHeader;
    if (!ValidPage(Header.NextFreePage)) Finding("Invalid free index page pointer");
    // The count comes from the file; capping it keeps the positions walked, here and in NameTaken,
    // within the secondary slots.
    const Integer Count = std::min<Integer>(Header.IndexCount, MaxSecondaryIndexes);
    for (Integer Pos = 0; Pos <= Count; ++Pos) ExamineIndex(Pos);
    ExamineTextIndex();
    return FValid;
  }

  const std::array<TDIRIDIIndexDefinition, IndexSlotCount>& Slots() const { return FSlots; }

 private:
  // FNames is read only when there is no log, which is why RepairHeader can pass null for it. The
  // suffix is added only when fixing, so a verify-only run logs the bare message.
  void Finding(const AnsiString& Message, const char* FixedSuffix = ", error fixed") {
    if (!FLog) RaiseHeaderError(DIRIDI_HEADERCORRUPT, *FNames);
    FValid = false;
    (*FLog)(FFix ? Message + FixedSuffix : Message);
  }

  // With NextEndingPage at 10, pages 0 to 9 pass while 10 and -1 fail. Page 0 is accepted as a
  // pointer value.
  bool ValidPage(Integer Page) const { return Page >= 0 && Page <= FSource.FHeader.NextEndingPage - 1; }

  // Compares against the working copy, so names already fixed at earlier positions count as they
  // now stand. The primary index at position 0 is left out, as it has no name.
  bool NameTaken(Integer Pos, const AnsiString& Name) const {
    const AnsiString Trimmed(TrimBlanks(Name));
    const Integer Count = std::min<Integer>(FSource.FHeader.IndexCount, MaxSecondaryIndexes);
    for (Integer Other = 1; Other <= Count; ++Other) {
      if (Other != Pos && CompareTextA(AnsiString(TrimBlanks(FSlots[Other].IndexName)), Trimmed) == 0) return true;
    }
    return false;
  }

  void ExamineName(Integer Pos, TDIRIDIIndexDefinition& Slot) {
    const AnsiString Name = Slot.IndexName;
    // The empty test has to come first, since Name[0] is read right after it.
    if (Name.empty() || !IsIdentStartChar(Name[0])) {
      Finding("Invalid index name for index " + Name);
      // An empty name becomes "_". The cut also covers a name that was at full length before the
      // prefix, or too long as well as badly started, which the branch below does not see.
      if (FFix) Slot.IndexName = ("_" + Name).substr(0, MaxIndexNameLength);
    } else if (Name.size() > static_cast<size_t>(MaxIndexNameLength)) {
      Finding("Invalid index name (too long) for index " + Name);
      if (FFix) Slot.IndexName = Name.substr(0, MaxIndexNameLength);
    }
    // Tests the name as fixed above. With two indexes named A, fixing renames the first to _A, so
    // the second no longer clashes; a verify-only run changes nothing and reports both.
    if (NameTaken(Pos, Slot.IndexName)) {
      Finding("Duplicate index name for index " + Slot.IndexName);
      if (FFix) Slot.IndexName = ("_" + Slot.IndexName).substr(0, MaxIndexNameLength);
    }
  }

  // Walks the key field list: an entry after a 0, an unknown field, or one
  // that Refusal finds fault with (its message, empty when none) is a
  // finding and is dropped from the list (on Slot when fixing). Returns the
  // kept entries.
  template <typename TRefusal>
  std::vector<Word> ExamineKeyFields(TDIRIDIIndexDefinition& Slot, TRefusal Refusal, const char* DroppedSuffix) {
    std::vector<Word> Kept;
    std::vector<bool> KeptDescending;
    bool Ended = false;
    for (Integer I = 0; I < MaxKeyFields; ++I) {
      const Word FieldNum = Slot.KeyFields[I];
      // The walk goes on past the 0 so that stray entries behind it are found: for 3, 0, 5 it
      // keeps 3 and reports 5.
      if (FieldNum == 0) {
        Ended = true;
        continue;
      }
      const TDIRIDIFieldDefinition* Field = Ended ? nullptr : LookupKeyField(FLookup, FieldNum);
      const AnsiString Fault = Field ? Refusal(FieldNum, *Field, Slot) : InvalidFieldNumber(FieldNum, Slot);
      if (!Fault.empty()) {
        Finding(Fault, DroppedSuffix);
        continue;
      }
      Kept.push_back(FieldNum);
      // Kept in step with Kept, so that a field moving forward takes its own descending flag with
      // it.
      KeptDescending.push_back(Slot.KeyDescendingFields[I]);
    }
    if (FFix) {
      // Both lists are cleared before the kept entries go back, so no old entry stays behind the
      // shorter list. Fields 3, 9, 5 with 9 unknown become 3, 5 and then zeros.
      Slot.KeyFields.fill(0);
      Slot.KeyDescendingFields.fill(false);
      std::copy(Kept.begin(), Kept.end(), Slot.KeyFields.begin());
      std::copy(KeptDescending.begin(), KeptDescending.end(), Slot.KeyDescendingFields.begin());
    }
    return Kept;
  }

  static AnsiString InvalidFieldNumber(Word FieldNum, const TDIRIDIIndexDefinition& Slot) {
    return "Invalid field number " + FieldNumText(FieldNum) + " in index " + Slot.IndexName;
  }

  // Entries is the number of fields kept, not the number stored. A count of 3 with one field
  // dropped is therefore a finding of its own, and becomes 2 when fixing.
  void ExamineFieldCount(TDIRIDIIndexDefinition& Slot, size_t Entries) {
    if (Slot.KeyFieldCount == Entries) return;
    Finding("Invalid key field count of " + IntToStrA(Slot.KeyFieldCount) + " for index " + Slot.IndexName);
    if (FFix) Slot.KeyFieldCount = static_cast<Byte>(Entries);
  }

  void ExamineRoots(Integer Pos, const TDIRIDIIndexDefinition& Slot) {
    if (!ValidPage(FSource.FHeader.RootPages[Pos])) Finding("Invalid root page pointer for index " + Slot.IndexName);
    if (!ValidPage(FSource.FHeader.DataRootPages[Pos]))
      Finding("Invalid data root page pointer for index " + Slot.IndexName);
  }

  // The remove flag is the repair's own mark, never stored set: a slot
  // that has it set on disk keeps its index. The ordinary open, which
  // never reads the flag, lets it pass.
  void ExamineRemoveFlag(TDIRIDIIndexDefinition& Slot, const AnsiString& Name) {
    if (!Slot.RemoveIndex || !FLog) return;
    Finding("Invalid remove flag for index " + Name);
    if (FFix) Slot.RemoveIndex = false;
  }

  void ExamineIndex(Integer Pos) {
    TDIRIDIIndexDefinition& Slot = FSlots[Pos];
    // Must run before the key size test, which may set the flag again as this run's own mark for
    // removal.
    ExamineRemoveFlag(Slot, Pos == 0 ? AnsiString("primary index") : Slot.IndexName);
    if (Pos == 0) {
      if (!Slot.IndexName.empty() || !Slot.KeyUnique || Slot.KeyFields[0] == 0) {
        Finding("Invalid primary index definition");
        if (FFix) {
          Slot.IndexName.clear();
          Slot.KeyUnique = true;
          // The whole slot is replaced only when it has no first key field. Otherwise the stored
          // key fields stay and go through the same walk as those of other indexes.
          if (Slot.KeyFields[0] == 0) Slot = AutoPrimaryIndexDefinition();
        }
      }
    } else {
      ExamineName(Pos, Slot);
    }
    const std::vector<Word> Kept = ExamineKeyFields(
        Slot,
        [](Word FieldNum, const TDIRIDIFieldDefinition& Field, const TDIRIDIIndexDefinition& Of) {
          return Field.DataType == DIRIDI_BLOB ? InvalidFieldNumber(FieldNum, Of) : AnsiString();
        },
        ", error fixed and field removed from index");
    // The size is worked out on a scratch copy holding the kept fields and their number: in a
    // verify-only run Slot still lists the dropped ones, and its own count is examined only
    // further down.
    TDIRIDIIndexDefinition Counted = Slot;
    Counted.KeyFieldCount = static_cast<Byte>(Kept.size());
    std::copy(Kept.begin(), Kept.end(), Counted.KeyFields.begin());
    Integer DataSize = 0;
    CalcKeyDataSize(Counted, FLookup, DataSize);
    if (DataSize < 1 || DataSize > MaxKeyDataSizeForPage(FIndexPageSize)) {
      Finding("Invalid key size of " + IntToStrA(DataSize) + " for index " + Slot.IndexName,
              ", error fixed and index removed");
      // Only marks the index. The deletion waits for RepairHeader, so positions stay put while the
      // examination is still walking them.
      if (FFix) Slot.RemoveIndex = true;
    } else {
      // A key that is not unique takes 4 bytes more than its data: 20 bytes of data give a KeySize
      // of 24, or 20 when unique. CheckLimits does the same sum backwards.
      const Integer KeySize = DataSize + (Slot.KeyUnique ? 0 : 4);
      if (Slot.KeySize != KeySize) {
        Finding("Invalid key size of " + IntToStrA(Slot.KeySize) + " for index " + Slot.IndexName);
        if (FFix) Slot.KeySize = static_cast<Word>(KeySize);
      }
    }
    ExamineFieldCount(Slot, Kept.size());
    ExamineRoots(Pos, Slot);
  }

  void ExamineTextIndex() {
    TDIRIDIIndexDefinition& Slot = FSlots[TextIndexPos];
    ExamineRemoveFlag(Slot, TextIndexName);
    // These four settings are fixed for the text index, so one wrong value gives a single finding
    // and all four are written back. Its key size is a constant, not derived from the fields, and
    // an empty field list is no finding.
    if (CompareTextA(Slot.IndexName, TextIndexName) != 0 || Slot.KeySize != TextIndexKeySize ||
        Slot.KeyCompressionType != DIRIDI_COMPRESS_FULL || !Slot.NoKeyStatistics) {
      Finding(AnsiString("Invalid index definition for index ") + TextIndexName);
      if (FFix) {
        Slot.IndexName = TextIndexName;
        Slot.KeySize = TextIndexKeySize;
        Slot.KeyCompressionType = DIRIDI_COMPRESS_FULL;
        Slot.NoKeyStatistics = true;
      }
    }
    const std::vector<Word> Kept = ExamineKeyFields(
        Slot,
        [](Word, const TDIRIDIFieldDefinition& Field, const TDIRIDIIndexDefinition&) {
          if (IsTextIndexField(Field)) return AnsiString();
          return "Invalid field type " +
                 SQLDataTypeName(Field.DataType, Field.SubType, Field.DataSize, Field.Decimals) +
                 " in index " + TextIndexName;
        },
        ", error fixed");
    ExamineFieldCount(Slot, Kept.size());
    ExamineRoots(TextIndexPos, Slot);
  }

  // This and FLookup are references: the definitions and the lookup must outlive the examination.
  const TDIRIDIIndexDefinitions& FSource;
  const TDIRIDITableErrorNames* FNames;
  const TDIRIDIRepairLog* FLog;
  bool FFix;
  const TDIRIDIKeyFieldLookup& FLookup;
  Integer FIndexPageSize;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> FSlots;
  // Stays false after a finding even when that finding was fixed.
  bool FValid = true;
};

void TDIRIDIIndexDefinitions::CheckVersion(const TDIRIDITableErrorNames& Names) const {
  // A result of 0 means the version and signature are accepted; any other value is itself the
  // error code to raise.
  const Word Refused = TableFileSignatureError(FHeader.VersionNum, FHeader.FileSignature);
  if (Refused != 0) RaiseHeaderError(Refused, Names);
}

// Needs no field lookup: it tests the stored numbers against fixed bounds only, and does not
// compare key sizes with the fields they are made of.
void TDIRIDIIndexDefinitions::CheckLimits(const TDIRIDITableErrorNames& Names, Integer IndexPageSize) const {
  // The index count and page size are settled first because the slot loop below depends on both.
  // At least one page must exist, or ValidPage could accept no pointer at all.
  if (FHeader.IndexCount > MaxSecondaryIndexes || !IsValidIndexPageSize(IndexPageSize) ||
      FHeader.NextEndingPage < 1)
    RaiseHeaderError(DIRIDI_HEADERCORRUPT, Names);
  for (Integer Pos = 0; Pos < IndexSlotCount; ++Pos) {
    if (!IsStoredIndexSlot(Pos, FHeader.IndexCount)) continue;
    const TDIRIDIIndexDefinition& Slot = FSlots[Pos];
    // The subtraction is signed, so a damaged KeySize of 3 on an index that is not unique gives -1
    // and is refused as below 1.
    const Integer DataSize = Slot.KeySize - (Slot.KeyUnique ? 0 : 4);
    if (Slot.KeyFieldCount > MaxKeyFields || Slot.KeyCompressionType > DIRIDI_COMPRESS_FULL || DataSize < 1 ||
        DataSize > MaxKeyDataSizeForPage(IndexPageSize))
      RaiseHeaderError(DIRIDI_HEADERCORRUPT, Names);
  }
}

void TDIRIDIIndexDefinitions::CheckHeader(const TDIRIDITableErrorNames& Names, const TDIRIDIKeyFieldLookup& Lookup,
                                          Integer IndexPageSize) const {
  // The result can be dropped: without a log the first finding raises, so coming back means that
  // nothing was found.
  TExamination(*this, &Names, nullptr, false, Lookup, IndexPageSize).Run();
}

// The result tells whether the header was sound before the repair, so it is false even when every
// finding has been fixed.
bool TDIRIDIIndexDefinitions::RepairHeader(const TDIRIDIRepairLog& Log, bool VerifyOnly,
                                           const TDIRIDIKeyFieldLookup& Lookup, Integer IndexPageSize) {
  TExamination Examination(*this, nullptr, &Log, !VerifyOnly, Lookup, IndexPageSize);
  const bool Valid = Examination.Run();
  if (VerifyOnly) return Valid;
  DefinitionsChanging();
  // The examination holds its own slots, so nothing done to FSlots since the run affects what is
  // taken over here.
  FSlots = Examination.Slots();
  // Only the slots examined carry a removal, each logged with its index's
  // name; a flag in a slot that holds no index means nothing.
  for (Integer Pos = IndexSlotCount - 1; Pos >= 0; --Pos) {
    // The slots are visited from the highest down, so that closing the gap left by a removed one
    // would not shift a slot still to be visited.
    if (!FSlots[Pos].RemoveIndex) continue;
    if (IsStoredIndexSlot(Pos, std::min<Integer>(FHeader.IndexCount, MaxSecondaryIndexes))) {
      DeleteIndex(Pos, true);
    } else {
      FSlots[Pos].RemoveIndex = false;
    }
  }
  FSlots[0].RemoveIndex = false;  // a removed primary index is the automatic one now
  // The version is set and both dirty marks are raised even when there was no finding, so a repair
  // that is not verify-only leaves the header and definitions due for writing.
  FHeader.VersionNum = TableFileVersion;
  FHeader.IsDirty = true;
  FDefinitionsDirty = true;
  return Valid;
}

}  // namespace diridi
