/*
 * Keeps records as flat byte buffers and answers the filter host calls from them, so tests can
 * compare the filter code's results with plain counting. Fields are laid out first, then records
 * are appended, and index keys are derived from the buffers on demand. Entries holds the sorted
 * keys of the current index only; changing a record, adding an index or switching the index marks
 * that list stale, and the next count or visit rebuilds it. Counting and visiting share one
 * comparison, so a count of keys is also a position in the list.
 */
#include "engine/cursor/filters/tests/filter_test_table.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/filters/filter_key_range.h"
#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"
#include "engine/cursor/fulltext/text_search.h"
#include "engine/storage/engine/text_index_words.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi::filtertest {
namespace {

// The word fills bytes 3 to 63 of a text key, so the record number can start at 64.
constexpr Integer kTextWordSize = 61;

// memcmp promises only the sign of its result; reducing it to -1, 0 or 1 lets CompareIn negate it
// without overflow.
Integer Sign(int Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

}  // namespace

TFilterTestTable::TFilterTestTable() {
  FTextIndex.IndexName = "Sys Text";
  FTextIndex.KeySize = TextIndexKeySize;
  FTextIndex.KeyUnique = true;
  FStopWords.SetSorted(true);
  FTextSettings.TableName = "customer";
  // The settings point at the member list, so SetStopWords changes that list in place and the text
  // routines see the new words.
  FTextSettings.StopWords = &FStopWords;
  FTextSettings.SpaceChars = DefaultTextIndexSpaceChars();
  FTextSettings.IncludeChars = DefaultTextIndexIncludeChars();
}

TFilterTestTable::~TFilterTestTable() {
  // Only a table that installed its source puts the old one back; otherwise the null in
  // FSavedSources would replace a source set up elsewhere.
  if (FInstalled) InstallExprDataSources(FSavedSources);
}

void TFilterTestTable::SetStopWords(const std::set<std::string>& Words) {
  FStopWords.Clear();
  for (const std::string& Word : Words) FStopWords.Add(Word);
}

void TFilterTestTable::InstallTextSearch() {
  // A second call would save this table's own source as the previous one, and the destructor would
  // then reinstall a pointer into a destroyed table.
  if (FInstalled) return;
  FSavedSources = InstallExprDataSources(&FTextSearch);
  FInstalled = true;
}

std::optional<bool> TFilterTestTable::TTextSearchSource::TextSearch(TDIRIDIBaseObject*, Word FieldNumber,
                                                                   const AnsiString&, std::string_view Words,
                                                                   const Byte* Value, Integer ValueLength) {
  // The name comes from the table's own definition through the 1-based field number; the name
  // passed in is ignored.
  const AnsiString FieldName = FTable.FFields[FieldNumber - 1].FieldName;
  // A negative length is raised to 0, since the cast to size_t would turn it into a huge one.
  return diridi::TextSearch(FTable.FTextSettings, FieldName, Words,
                            std::string_view(reinterpret_cast<const char*>(Value),
                                             static_cast<size_t>(std::max(ValueLength, 0))));
}

// Gives the field the next free place in the record. Records get their buffer size when they are
// appended, so all fields must be added before the first record.
Word TFilterTestTable::AddField(const std::string& Name, Byte DataType, Integer Length) {
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = static_cast<Word>(FFields.size() + 1);
  Field.FieldName = Name;
  Field.DataType = DataType;
  Field.Length = static_cast<Word>(Length);
  switch (DataType) {
    case DIRIDI_STRING:
      // One byte more than the length, for the closing zero.
      Field.DataSize = static_cast<Word>(Length + 1);
      break;
    case DIRIDI_FLOAT:
      Field.DataSize = 8;
      break;
    case DIRIDI_SMALLINT:
    case DIRIDI_BOOLEAN:
      Field.DataSize = 2;
      break;
    default:
      Field.DataSize = 4;
      break;
  }
  Field.Offset = static_cast<Word>(FRecordSize);
  // Each field takes a null flag byte plus its data. With ID at 4, a 20-character NAME starts at 9
  // and the next field at 9 + 1 + 21 = 31.
  FRecordSize += 1 + Field.DataSize;
  FFields.push_back(Field);
  return Field.FieldNum;
}

Integer TFilterTestTable::AddIndex(const std::vector<Word>& Fields, bool Unique, bool CaseInsensitive,
                                   bool Descending, bool NoKeyStatistics, Byte CompressionType) {
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = FIndexes.empty() ? "" : "Index" + std::to_string(FIndexes.size());
  // The first index is the primary one and is unique whatever the caller passes.
  Definition.KeyUnique = Unique || FIndexes.empty();
  Definition.KeyCaseInsensitive = CaseInsensitive;
  Definition.KeyDescending = Descending;
  Definition.NoKeyStatistics = NoKeyStatistics;
  Definition.KeyCompressionType = CompressionType;
  Definition.KeyFieldCount = static_cast<Byte>(Fields.size());
  Integer KeySize = 0;
  for (size_t I = 0; I < Fields.size(); ++I) {
    Definition.KeyFields[I] = Fields[I];
    Definition.KeyDescendingFields[I] = Descending;
    const TDIRIDIFieldDefinition& Field = FFields[Fields[I] - 1];
    KeySize += 1 + GetFieldKeySize(Field.DataType, Field.DataSize);
  }
  // A key that need not be unique ends with the 4-byte record number, which keeps equal values
  // apart. An Integer field alone gives 1 + 4 + 4 = 9 bytes.
  Definition.KeySize = static_cast<Word>(KeySize + (Definition.KeyUnique ? 0 : 4));
  FIndexes.push_back(Definition);
  FEntriesValid = false;
  return static_cast<Integer>(FIndexes.size()) - 1;
}

Integer TFilterTestTable::AppendRecord(const std::vector<TCell>& Cells) {
  // A zeroed buffer means every field is null, so fields without a cell need no further work.
  FRecords.emplace_back(static_cast<size_t>(FRecordSize), 0);
  FDeleted.push_back(false);
  const Integer Number = static_cast<Integer>(FRecords.size());
  // The record number goes into the first four bytes, where RecordNumberOf finds it when only a
  // buffer is at hand.
  std::memcpy(FRecords.back().data(), &Number, 4);
  for (size_t I = 0; I < Cells.size() && I < FFields.size(); ++I) SetCell(Number, static_cast<Word>(I + 1), Cells[I]);
  FEntriesValid = false;
  return Number;
}

void TFilterTestTable::DeleteRecord(Integer RecordNumber) {
  // The record is only marked: its buffer stays readable and later records keep their numbers.
  FDeleted[static_cast<size_t>(RecordNumber - 1)] = true;
  FEntriesValid = false;
}

bool TFilterTestTable::IsDeleted(Integer RecordNumber) const { return FDeleted[static_cast<size_t>(RecordNumber - 1)]; }

const Byte* TFilterTestTable::Buffer(Integer RecordNumber) const {
  return FRecords[static_cast<size_t>(RecordNumber - 1)].data();
}

void TFilterTestTable::SetCell(Integer RecordNumber, Word FieldNum, const TCell& Cell) {
  const TDIRIDIFieldDefinition& Field = FFields[FieldNum - 1];
  Byte* At = FRecords[static_cast<size_t>(RecordNumber - 1)].data() + Field.Offset;
  // Clears the flag and the whole value, so a null leaves no old bytes and a shorter text leaves
  // no tail of the longer one.
  std::memset(At, 0, static_cast<size_t>(Field.DataSize) + 1);
  FEntriesValid = false;
  if (Cell.Null) return;
  At[0] = 1;
  switch (Field.DataType) {
    case DIRIDI_STRING:
      // Longer text is cut so that the last byte stays zero; Cell relies on that zero to find the
      // end.
      std::memcpy(At + 1, Cell.Text.data(), std::min<size_t>(Cell.Text.size(), Field.DataSize - 1u));
      break;
    case DIRIDI_FLOAT: {
      const double Value = Cell.Number;
      // Fields start at odd offsets too, so values are copied bytewise rather than through a typed
      // pointer.
      std::memcpy(At + 1, &Value, 8);
      break;
    }
    case DIRIDI_SMALLINT:
    case DIRIDI_BOOLEAN: {
      const auto Value = static_cast<SmallInt>(Cell.Number);
      std::memcpy(At + 1, &Value, 2);
      break;
    }
    default: {
      const auto Value = static_cast<Integer>(Cell.Number);
      std::memcpy(At + 1, &Value, 4);
      break;
    }
  }
}

TCell TFilterTestTable::Cell(Integer RecordNumber, Word FieldNum) const {
  const TDIRIDIFieldDefinition& Field = FFields[FieldNum - 1];
  const Byte* At = Buffer(RecordNumber) + Field.Offset;
  if (At[0] == 0) return Null();
  switch (Field.DataType) {
    case DIRIDI_STRING:
      // An empty text stored with its flag set comes back as null, because Str turns empty text
      // into a null cell.
      return Str(reinterpret_cast<const char*>(At + 1));
    case DIRIDI_FLOAT: {
      double Value;
      std::memcpy(&Value, At + 1, 8);
      return Num(Value);
    }
    case DIRIDI_SMALLINT:
    case DIRIDI_BOOLEAN: {
      SmallInt Value;
      std::memcpy(&Value, At + 1, 2);
      return Num(Value);
    }
    default: {
      Integer Value;
      std::memcpy(&Value, At + 1, 4);
      return Num(Value);
    }
  }
}

void TFilterTestTable::SetRange(const TDIRIDIKeyBound& Begin, const TDIRIDIKeyBound& End) {
  FRangeInEffect = true;
  FRangeBegin = Begin;
  FRangeEnd = End;
}

Integer TFilterTestTable::RecordCount() {
  // Deleted records are left out here, while PhysicalRecordsUsed still counts them.
  return static_cast<Integer>(std::count(FDeleted.begin(), FDeleted.end(), false));
}

const TDIRIDILocaleCharMap& TFilterTestTable::FilterCharMap() { return AnsiStandardCharMap(); }

const TDIRIDIFieldDefinition* TFilterTestTable::FilterField(Word FieldNum) {
  // Field numbers start at 1, so 0 and numbers past the last field give null. The pointer returned
  // otherwise points into FFields and does not survive a later AddField.
  if (FieldNum < 1 || FieldNum > FFields.size()) return nullptr;
  return &FFields[FieldNum - 1];
}

const TDIRIDIFieldDefinition* TFilterTestTable::FilterFieldByName(const AnsiString& FieldName) {
  for (const TDIRIDIFieldDefinition& Field : FFields) {
    if (AsciiUpperText(Field.FieldName) == AsciiUpperText(FieldName)) return &Field;
  }
  return nullptr;
}

const TDIRIDIIndexDefinition& TFilterTestTable::FilterIndexDefinition(Integer IndexPos) {
  if (IndexPos == TextIndexPos) return FTextIndex;
  // An unknown position gets an empty definition instead of an error.
  if (IndexPos < 0 || IndexPos >= static_cast<Integer>(FIndexes.size())) return FNoIndex;
  return FIndexes[static_cast<size_t>(IndexPos)];
}

void TFilterTestTable::SwitchFilterIndex(Integer IndexPos) {
  // Only the position changes here; the keys are rebuilt when they are next asked for.
  FIndexPos = IndexPos;
  FEntriesValid = false;
}

// Compares the first Length bytes of two keys field by field, because a descending field must
// reverse its own result. A short Length compares a prefix: in a 9-byte key on QTY, 5 covers the
// value alone and 9 the record number as well.
Integer TFilterTestTable::CompareIn(Integer IndexPos, const Byte* Key1, const Byte* Key2, Integer Length) const {
  if (IndexPos == TextIndexPos || IndexPos < 0 || IndexPos >= static_cast<Integer>(FIndexes.size())) {
    return Sign(std::memcmp(Key1, Key2, static_cast<size_t>(Length)));
  }
  const TDIRIDIIndexDefinition& Definition = FIndexes[static_cast<size_t>(IndexPos)];
  Integer Pos = 0;
  for (Integer I = 0; I < Definition.KeyFieldCount && Pos < Length; ++I) {
    const TDIRIDIFieldDefinition& Field = FFields[Definition.KeyFields[static_cast<size_t>(I)] - 1];
    // The last field may be covered only in part, so the compared width is cut to what remains of
    // Length.
    const Integer Used = std::min(1 + GetFieldKeySize(Field.DataType, Field.DataSize), Length - Pos);
    const Integer Result = Sign(std::memcmp(Key1 + Pos, Key2 + Pos, static_cast<size_t>(Used)));
    if (Result != 0) return Definition.KeyDescendingFields[static_cast<size_t>(I)] ? -Result : Result;
    Pos += Used;
  }
  // What follows the fields is the record number, which is compared ascending even in a descending
  // index.
  return Pos < Length ? Sign(std::memcmp(Key1 + Pos, Key2 + Pos, static_cast<size_t>(Length - Pos))) : 0;
}

Integer TFilterTestTable::CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) {
  return CompareIn(FIndexPos, Key1, Key2, Length);
}

void TFilterTestTable::KeyOf(Integer IndexPos, const Byte* Buffer, Integer RecordNumber, Byte* Key) const {
  const TDIRIDIIndexDefinition& Definition = FIndexes[static_cast<size_t>(IndexPos)];
  // Bytes that are not written must be equal in all keys, so that a null field is always the same
  // zero bytes.
  std::memset(Key, 0, Definition.KeySize);
  Integer Pos = 0;
  for (Integer I = 0; I < Definition.KeyFieldCount; ++I) {
    const TDIRIDIFieldDefinition& Field = FFields[Definition.KeyFields[static_cast<size_t>(I)] - 1];
    const Byte* At = Buffer + Field.Offset;
    Key[Pos] = At[0];
    if (At[0] != 0) {
      FieldToKey(Field.DataType, Field.DataSize, At + 1, Key + Pos, 0, Definition.KeyCaseInsensitive);
    }
    // Null fields take their full width too, which keeps later fields at the positions CompareIn
    // expects.
    Pos += 1 + GetFieldKeySize(Field.DataType, Field.DataSize);
  }
  if (!Definition.KeyUnique) IntegerToKey(RecordNumber, Key + Pos);
}

Integer TFilterTestTable::RecordNumberOf(const Byte* Buffer) const {
  Integer Number;
  std::memcpy(&Number, Buffer, 4);
  return Number;
}

void TFilterTestTable::BuildRecordKey(const Byte* RecordBuffer, Byte* Key) {
  // KeyOf looks the position up in FIndexes directly, so the current index must be an ordinary
  // one, not the text index.
  KeyOf(FIndexPos, RecordBuffer, RecordNumberOf(RecordBuffer), Key);
}

std::vector<Byte> TFilterTestTable::RecordKey(Integer IndexPos, Integer RecordNumber) const {
  std::vector<Byte> Key(FIndexes[static_cast<size_t>(IndexPos)].KeySize);
  KeyOf(IndexPos, Buffer(RecordNumber), RecordNumber, Key.data());
  return Key;
}

const std::vector<TFilterTestTable::TEntry>& TFilterTestTable::Entries() {
  // The cached list belongs to the current index position, which is why SwitchFilterIndex clears
  // the flag.
  if (FEntriesValid) return FEntries;
  FEntries.clear();
  for (Integer Number = 1; Number <= PhysicalRecordsUsed(); ++Number) {
    if (IsDeleted(Number)) continue;
    if (FIndexPos == TextIndexPos) {
      // In the text index one record yields an entry for each word of each text field that is not
      // a stop word.
      for (Word FieldNum : FTextFields) {
        TDIRIDILocaleStringList Words;
        BuildValueWordList(FTextSettings, FFields[FieldNum - 1].FieldName, Cell(Number, FieldNum).Text, false, Words);
        for (Integer I = 0; I < Words.Count(); ++I) {
          std::string Word = AsciiUpperText(Words.GetString(I));
          if (Word.size() > kTextWordSize) Word.resize(kTextWordSize);
          // The stop word check uses the word as the list gives it, before upper-casing and
          // cutting.
          if (IsStopWord(Words.GetString(I))) continue;
          TEntry Entry{std::vector<Byte>(TextIndexKeySize, 0), Number};
          // Key layout: a flag at 0, the field number from 1, the word from 3 padded with zeros,
          // and the record number from 64.
          Entry.Key[0] = 1;
          WordToKey(FieldNum, Entry.Key.data() + 1);
          std::memcpy(Entry.Key.data() + 3, Word.data(), Word.size());
          IntegerToKey(Number, Entry.Key.data() + 64);
          FEntries.push_back(std::move(Entry));
        }
      }
    } else if (FIndexPos >= 0 && FIndexPos < static_cast<Integer>(FIndexes.size())) {
      FEntries.push_back(TEntry{RecordKey(FIndexPos, Number), Number});
    }
  }
  const Integer Length = FilterIndexDefinition(FIndexPos).KeySize;
  // Sorting over the full key size includes the record number, so equal values in a non-unique
  // index come in record order.
  std::sort(FEntries.begin(), FEntries.end(), [&](const TEntry& A, const TEntry& B) {
    return CompareIn(FIndexPos, A.Key.data(), B.Key.data(), Length) < 0;
  });
  FEntriesValid = true;
  return FEntries;
}

Integer TFilterTestTable::KeysBefore(const Byte* Key, Word Length, bool AfterEqual) {
  // The skew affects only counts that include the keys at the bound: with 60 real keys and a skew
  // of 2 the answer is 62.
  return CountBefore(Key, Length, AfterEqual) + (AfterEqual ? KeyCountSkew : 0);
}

Integer TFilterTestTable::CountBefore(const Byte* Key, Word Length, bool AfterEqual) {
  const std::vector<TEntry>& All = Entries();
  Integer Count = 0;
  for (const TEntry& Entry : All) {
    // With Length 0 every key counts as equal, so the result is 0 or, with AfterEqual, the whole
    // list. With ten records for each QTY from 0 up, the 5-byte key of 5 has 50 keys before it and
    // 60 with AfterEqual.
    const Integer Result = Length == 0 ? 0 : CompareIn(FIndexPos, Entry.Key.data(), Key, Length);
    if (Result < 0 || (Result == 0 && AfterEqual)) ++Count;
  }
  return Count;
}

void TFilterTestTable::VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIKeyVisitor& Visitor) {
  // Works on a copy, because a visitor that switches the index or changes a record would make
  // Entries rebuild the list during the loop.
  const std::vector<TEntry> All = Entries();
  // Since the list is sorted, the number of keys before the bound is the index of the first key to
  // visit. CountBefore is used so that the skew cannot shift the start.
  for (size_t I = static_cast<size_t>(CountBefore(Key, Length, AfterEqual)); I < All.size(); ++I) {
    if (!Visitor(All[I].Key.data(), All[I].RecordNumber)) return;
  }
}

const Byte* TFilterTestTable::ReadPhysicalRecord(Integer RecordNumber) {
  // Counted before any check, so reads that fail or find no record are included.
  ++RecordReads;
  // erase reports whether the number was listed and removes it, so the failure happens once and
  // the next read goes through.
  if (FFailReads.erase(RecordNumber) != 0) {
    TDIRIDIErrorDetails Details;
    Details.TableName = "customer";
    RaiseEngineError(DIRIDI_KEYORRECDELETED, Details);
  }
  // Deleted records and numbers outside the table give null, which the caller must expect.
  if (RecordNumber < 1 || RecordNumber > PhysicalRecordsUsed() || IsDeleted(RecordNumber)) return nullptr;
  return Buffer(RecordNumber);
}

void TFilterTestTable::ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) {
  const TDIRIDIFieldDefinition& Field = FFields[FieldToken.FieldNumber - 1];
  const Byte* At = RecordBuffer + Field.Offset;
  if (At[0] == 0) {
    SetNullValue(FieldToken);
    // A null string still gets one byte, the room for its closing zero.
    if (Field.DataType == DIRIDI_STRING) FieldToken.SetDataSize(1);
    return;
  }
  FieldToken.IsNull = false;
  if (Field.DataType == DIRIDI_STRING) {
    const size_t Length = strnlen(reinterpret_cast<const char*>(At + 1), Field.DataSize);
    // The token gets the actual length plus the closing zero, not the field's width: "smith" takes
    // 6 bytes. The size is set before Value is written to.
    FieldToken.SetDataSize(static_cast<Integer>(Length) + 1);
    std::memcpy(FieldToken.Value(), At + 1, Length);
    FieldToken.Value()[Length] = 0;
    return;
  }
  FieldToken.SetDataSize(Field.DataSize);
  std::memcpy(FieldToken.Value(), At + 1, Field.DataSize);
}

void TFilterTestTable::ReleaseReadLock() {
  ++ReadLockReleases;
  // Stores how many reads had been made at this release, so a test can check where in the run the
  // locks were given up.
  ReleasedAfterRead.push_back(RecordReads);
}

void TFilterTestTable::BuildFieldWordList(std::string_view Text, std::vector<AnsiString>& Words) {
  TDIRIDILocaleStringList List;
  BuildSearchWordList(FTextSettings, "", Text, List);
  // Words are appended; what the caller's vector already holds stays.
  for (Integer I = 0; I < List.Count(); ++I) Words.push_back(List.GetString(I));
}

// The qualified name reaches the free function; without it the member would be found instead.
bool TFilterTestTable::IsStopWord(const AnsiString& Word) { return diridi::IsStopWord(FTextSettings, Word); }

bool TFilterTestTable::StopWordBeginsWith(const AnsiString& Prefix) {
  const std::string Upper = AsciiUpperText(Prefix);
  for (Integer I = 0; I < FStopWords.Count(); ++I) {
    // rfind from position 0 can match only at the start of the word. An empty prefix therefore
    // matches as soon as there is any stop word.
    if (AsciiUpperText(FStopWords.GetString(I)).rfind(Upper, 0) == 0) return true;
  }
  return false;
}

void TFilterTestTable::GetRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) {
  // The stored bounds are handed out even after ClearRange, which only resets the flag, so
  // RangeInEffect has to be asked first.
  BeginKey = FRangeBegin;
  EndKey = FRangeEnd;
}

}  // namespace diridi::filtertest
