/*
 * Compares two table structures, with the costliest kind of change first, and turns the field
 * numbers held in index keys into field positions. ChooseAlterStrategy stops at the first
 * difference that settles the answer, so its index checks run only on structures whose fields
 * already match pair by pair. Index comparisons look key fields up by number in the field list
 * that belongs to each side. Renumbering overwrites the numbers those comparisons match on, so a
 * structure has to be compared before it is renumbered.
 */
#include "engine/cursor/rebuild/alter_definitions.h"

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// Callers test for these two numbers before a lookup: in IndexDefinitionChanged a failed lookup
// raises an error, though a pseudo field is a legal key field.
bool IsPseudoFieldNumber(Word FieldNum) { return FieldNum == RecordIDFieldNumber || FieldNum == RecordHashFieldNumber; }

// The result points into Fields, so it holds only while that vector is neither changed nor
// destroyed.
const TDIRIDIFieldDefinition* FieldByNumber(const std::vector<TDIRIDIFieldDefinition>& Fields, Word FieldNum) {
  const Integer Pos = FieldPosByNumber(Fields, FieldNum);
  return Pos == 0 ? nullptr : &Fields[static_cast<std::size_t>(Pos - 1)];
}

bool SameText(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

}  // namespace

Integer FieldPosByNumber(const std::vector<TDIRIDIFieldDefinition>& Fields, Word FieldNum) {
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    if (Fields[I].FieldNum == FieldNum) return static_cast<Integer>(I + 1);
  }
  return 0;
}

bool FieldDefinitionChanged(const TDIRIDIFieldDefinition& Old, const TDIRIDIFieldDefinition& New) {
  if (Old.FieldNum != New.FieldNum || Old.DataType != New.DataType || Old.DataSize != New.DataSize ||
      Old.DataDecimals != New.DataDecimals || Old.Required != New.Required || Old.CharCase != New.CharCase ||
      Old.Compression != New.Compression) {
    return true;
  }
  // The data types are equal by now, so New is an integer too. The test is one-way: going from
  // AutoInc back to a plain Integer does not count as a change here.
  if (Old.DataType == DIRIDI_INTEGER && Old.SubType == 0 && New.SubType == DIRIDI_AUTOINC) return true;
  return !SameText(Old.Default, New.Default) || !SameText(Old.Minimum, New.Minimum) ||
         !SameText(Old.Maximum, New.Maximum);
}

bool IndexDefinitionChanged(const TDIRIDITableErrorNames& Names, const TDIRIDIIndexDefinition& Current,
                            const TDIRIDIIndexDefinition& New, const std::vector<TDIRIDIFieldDefinition>& OldFields,
                            const std::vector<TDIRIDIFieldDefinition>& NewFields) {
  if (Current.KeySize != New.KeySize || Current.KeyFieldCount != New.KeyFieldCount ||
      Current.KeyCaseInsensitive != New.KeyCaseInsensitive || Current.KeyUnique != New.KeyUnique ||
      Current.KeyCompressionType != New.KeyCompressionType || Current.NoKeyStatistics != New.NoKeyStatistics) {
    return true;
  }
  bool Changed = false;
  // A 0 ends the key field list early; a full list has no terminator, hence the size test first.
  for (std::size_t I = 0; I < New.KeyFields.size() && New.KeyFields[I] != 0; ++I) {
    const Word Number = New.KeyFields[I];
    const TDIRIDIFieldDefinition* NewField = IsPseudoFieldNumber(Number) ? nullptr : FieldByNumber(NewFields, Number);
    if (!IsPseudoFieldNumber(Number) && NewField == nullptr) {
      GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, Names.DatabaseName, Names.TableName,
                                    std::to_string(Number));
    }
    // Once a change is found the loop still runs on, so that the remaining key fields are checked
    // against NewFields.
    if (Changed) continue;
    if (Number != Current.KeyFields[I] || New.KeyDescendingFields[I] != Current.KeyDescendingFields[I]) {
      Changed = true;
      continue;
    }
    if (IsPseudoFieldNumber(Number)) continue;
    const TDIRIDIFieldDefinition* OldField = FieldByNumber(OldFields, Current.KeyFields[I]);
    // NewField is dereferenced without a test, which relies on RaiseError above not returning.
    Changed = OldField == nullptr || FieldDefinitionChanged(*OldField, *NewField);
  }
  return Changed;
}

bool TextIndexChanged(const TDIRIDITableErrorNames& Names, const TDIRIDIRebuildStructure& Old,
                      const TDIRIDIRebuildStructure& New) {
  if (Old.SpaceChars != New.SpaceChars || Old.IncludeChars != New.IncludeChars) return true;
  // Equal sizes are needed before the loop indexes both lists by I.
  if (Old.StopWords.size() != New.StopWords.size()) return true;
  for (std::size_t I = 0; I < New.StopWords.size(); ++I) {
    if (CompareLocaleStr(static_cast<Cardinal>(New.LocaleID), Old.StopWords[I], New.StopWords[I], true) != 0) {
      return true;
    }
  }
  return IndexDefinitionChanged(Names, Old.Indexes[TextIndexPos], New.Indexes[TextIndexPos], Old.Fields, New.Fields);
}

TDIRIDIAlterStrategy ChooseAlterStrategy(const TDIRIDITableErrorNames& Names, const TDIRIDIRebuildStructure& Old,
                                         const TDIRIDIRebuildStructure& New) {
  // The field counts must match here, because the loop below reads Old.Fields at each position of
  // New.Fields.
  if (Old.Encrypted != New.Encrypted || Old.Password != New.Password || Old.IndexPageSize != New.IndexPageSize ||
      Old.BlobBlockSize != New.BlobBlockSize || Old.LocaleID != New.LocaleID ||
      Old.Fields.size() != New.Fields.size()) {
    return TDIRIDIAlterStrategy::Restructure;
  }
  for (std::size_t I = 0; I < New.Fields.size(); ++I) {
    // Fields are paired by position and their numbers compared, so swapping fields 1 and 2 already
    // calls for a restructure.
    if (FieldDefinitionChanged(Old.Fields[I], New.Fields[I])) return TDIRIDIAlterStrategy::Restructure;
  }
  if (Old.IndexCount != New.IndexCount || TextIndexChanged(Names, Old, New)) return TDIRIDIAlterStrategy::Reindex;
  // Slot 0 lies outside IndexCount, so a count of 2 compares slots 0, 1 and 2.
  for (Integer Pos = 0; Pos <= New.IndexCount; ++Pos) {
    const auto Slot = static_cast<std::size_t>(Pos);
    if (IndexDefinitionChanged(Names, Old.Indexes[Slot], New.Indexes[Slot], Old.Fields, New.Fields)) {
      return TDIRIDIAlterStrategy::Reindex;
    }
  }
  return TDIRIDIAlterStrategy::Definitions;
}

void MapKeyFieldsToPositions(TDIRIDIIndexDefinition& Index, const std::vector<TDIRIDIFieldDefinition>& Fields) {
  for (std::size_t I = 0; I < Index.KeyFields.size() && Index.KeyFields[I] != 0; ++I) {
    const Word Number = Index.KeyFields[I];
    if (IsPseudoFieldNumber(Number)) continue;
    const Integer Pos = FieldPosByNumber(Fields, Number);
    // With fields numbered 3, 7, 5, a key on 7, 5 becomes 2, 3. A number that no field has stays
    // as it is.
    if (Pos != 0) Index.KeyFields[I] = static_cast<Word>(Pos);
  }
}

// Keys are mapped first, while the fields still carry their old numbers. With fields 3, 7, 5, a
// key on 5 becomes 3; had the fields been renumbered to 1, 2, 3 beforehand, 5 would no longer be
// found.
void RenumberFieldsToPositions(TDIRIDIRebuildStructure& Structure) {
  for (Integer Pos = 0; Pos <= Structure.IndexCount; ++Pos) {
    MapKeyFieldsToPositions(Structure.Indexes[static_cast<std::size_t>(Pos)], Structure.Fields);
  }
  MapKeyFieldsToPositions(Structure.Indexes[TextIndexPos], Structure.Fields);
  for (std::size_t Pos = 0; Pos < Structure.Fields.size(); ++Pos) {
    Structure.Fields[Pos].FieldNum = static_cast<Word>(Pos + 1);
  }
}

}  // namespace diridi
