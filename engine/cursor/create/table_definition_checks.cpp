/*
 * Checks a table definition and fills in the values derived from it, raising a numbered engine
 * error at the first rule broken. CheckedTableDefinition takes the fields and index slots by
 * value, rounds the page and block sizes, passes its copies through the property, field and index
 * checks, and moves the results into the definition it returns. The field checks must run before
 * the index checks, because key sizes are computed from the DataSize they set. CheckKeyIndex,
 * CompleteTextIndex and GetMaxPageSize share WalkKeyFields and pass it their own visitors, so a
 * gap or an unknown field in a key list fails the same way in all three.
 */
#include "engine/cursor/create/table_definition_checks.h"

#include <algorithm>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/index_page_format.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer MaxStringLength = 512;
// Applies when SubType is DIRIDI_WIDECHAR, whichever of the length types the field has.
constexpr Integer MaxWideStringLength = 256;
// Compression 0 is accepted for any type, 1 to 9 for a BLOB alone.
constexpr Byte MaxBlobCompression = 9;
// Key bytes of the two pseudo-fields, each with its presence byte.
constexpr Integer RecordIDKeyBytes = 5;
constexpr Integer RecordHashKeyBytes = 17;
// The RecordID that makes a non-unique index's keys unique.
constexpr Integer NonUniqueKeySuffix = 4;

// The checks rely on this never coming back: after a failed test they go straight on as if the
// rule held. Errors that concern the table as a whole leave FieldName and IndexName empty.
[[noreturn]] void RaiseTableError(Word Code, const TDIRIDITableErrorNames& Names,
                                  const AnsiString& FieldName = {},
                                  const AnsiString& IndexName = {}) {
  GetEngineManager().RaiseError(Code, {}, {}, Names.DatabaseName, Names.TableName, FieldName,
                                IndexName);
}

// Trimming comes before the cut, so leading blanks use up none of the length. With a limit of 60,
// a name of 61 letters between blanks becomes its first 60 letters.
AnsiString TrimmedName(const AnsiString& Name) {
  return AnsiString(TrimBlanks(Name)).substr(0, MaxFieldNameLength);
}

// The types whose Length comes from the caller and is range-checked. CheckFieldDefinitions resets
// Length to 0 for the others.
bool IsLengthType(Byte DataType) {
  return DataType == DIRIDI_STRING || DataType == DIRIDI_BYTES || DataType == DIRIDI_VARBYTES;
}

// The Default, Minimum and Maximum texts of the types that hold raw bytes
// are taken as they are.
bool ValueTextsFit(const TDIRIDIFieldDefinition& Field) {
  // The test is on DataType alone, so a memo's texts are not parsed either.
  if (Field.DataType == DIRIDI_BLOB || Field.DataType == DIRIDI_BYTES ||
      Field.DataType == DIRIDI_VARBYTES)
    return true;
  return IsValidFieldValueText(Field.Default, Field.DataType) &&
         IsValidFieldValueText(Field.Minimum, Field.DataType) &&
         IsValidFieldValueText(Field.Maximum, Field.DataType);
}

// Expects the name at Pos to be trimmed and cut already, as CheckFieldDefinitions does just before
// the call. Names after Pos are still raw, so the others are trimmed for the comparison. A
// duplicate is reported at the earlier of the two positions, because that one is checked first
// against the whole list.
void CheckFieldName(const TDIRIDITableErrorNames& Names,
                    const std::vector<TDIRIDIFieldDefinition>& Fields, std::size_t Pos) {
  const AnsiString& Name = Fields[Pos].FieldName;
  // The empty test stands first so that Name[0] is read only from a name that has a character.
  // RecordID and RecordHash are reserved for the pseudo-fields that keys refer to by number.
  bool Bad = Name.empty() || SameTextAscii(Name, "RecordID") || SameTextAscii(Name, "RecordHash") ||
             !IsIdentStartChar(Name[0]);
  for (std::size_t Other = 0; !Bad && Other < Fields.size(); ++Other) {
    // Comparing the cut form makes two long names duplicates when they differ only past
    // MaxFieldNameLength.
    if (Other != Pos && CompareTextA(TrimmedName(Fields[Other].FieldName), Name) == 0) Bad = true;
  }
  if (Bad) RaiseTableError(DIRIDI_INVALIDFIELDNAME, Names, Name);
}

void CheckFieldType(const TDIRIDITableErrorNames& Names,
                    const std::vector<TDIRIDIFieldDefinition>& Fields, std::size_t Pos) {
  const TDIRIDIFieldDefinition& Field = Fields[Pos];
  bool Bad = !IsDataType(Field.DataType);
  // Pseudo-field numbers may repeat. Other numbers must be unique, since KeyFieldBytes takes the
  // first field whose number matches and would never reach a second.
  if (Field.FieldNum != RecordIDFieldNumber && Field.FieldNum != RecordHashFieldNumber) {
    for (std::size_t Other = 0; !Bad && Other < Fields.size(); ++Other) {
      if (Other != Pos && Fields[Other].FieldNum == Field.FieldNum) Bad = true;
    }
  }
  if (!Bad && IsLengthType(Field.DataType)) {
    // A Length of 257 therefore passes for a narrow String and fails for a wide one.
    const Integer Longest = Field.SubType == DIRIDI_WIDECHAR ? MaxWideStringLength : MaxStringLength;
    Bad = Field.Length < 1 || Field.Length > Longest;
  }
  if (Bad) RaiseTableError(DIRIDI_INVALIDFLDTYPE, Names, Field.FieldName);
}

// Key bytes of one key field (with its presence byte); false when the field
// is not one of Fields.
bool KeyFieldBytes(const std::vector<TDIRIDIFieldDefinition>& Fields, Word FieldNum,
                   Integer& Bytes, const TDIRIDIFieldDefinition** Field) {
  *Field = nullptr;
  // The pseudo-fields are answered before the search and leave *Field null, as they have no
  // definition. A visitor must test the pointer before it reads through it.
  if (FieldNum == RecordIDFieldNumber) {
    Bytes = RecordIDKeyBytes;
    return true;
  }
  if (FieldNum == RecordHashFieldNumber) {
    Bytes = RecordHashKeyBytes;
    return true;
  }
  for (const TDIRIDIFieldDefinition& Candidate : Fields) {
    if (Candidate.FieldNum == FieldNum) {
      *Field = &Candidate;
      // Needs DataSize to be set by CalcFieldDataSize. A String of 20 characters gives 21 + 1 = 22
      // bytes. A BCD field has a DataSize of 34, but its key part takes 8 + 1 = 9.
      Bytes = GetFieldKeySize(Candidate.DataType, Candidate.DataSize) + 1;
      return true;
    }
  }
  return false;
}

AnsiString IndexErrorName(const TDIRIDIIndexDefinition& Index) {
  return Index.IndexName.empty() ? AnsiString(PrimaryIndexErrorName) : Index.IndexName;
}

// Walks the key field list: a 0 ends it. Raises 10023 for a field after the
// end or one Fields lacks; calls Visit for each field. Answers the count.
template <typename TVisit>
Integer WalkKeyFields(const TDIRIDITableErrorNames& Names,
                      const std::vector<TDIRIDIFieldDefinition>& Fields,
                      const TDIRIDIIndexDefinition& Index, TVisit&& Visit) {
  Integer Count = 0;
  bool Ended = false;
  for (Integer I = 0; I < MaxKeyFields; ++I) {
    const Word FieldNum = Index.KeyFields[I];
    // The loop runs on after the first 0 so that a number behind a gap is found. {1, 0, 0, 0}
    // counts one field, while {1, 0, 2} raises the error for field 2.
    if (FieldNum == 0) {
      Ended = true;
      continue;
    }
    Integer Bytes = 0;
    const TDIRIDIFieldDefinition* Field = nullptr;
    // Ended is tested first, so a number behind the end is refused even when the field exists. The
    // error carries the number as text in place of a field name.
    if (Ended || !KeyFieldBytes(Fields, FieldNum, Bytes, &Field))
      RaiseTableError(DIRIDI_INVALIDIDXDESC, Names, std::to_string(FieldNum), IndexErrorName(Index));
    Visit(Field, Bytes);
    ++Count;
  }
  return Count;
}

// Completes a primary definition: unnamed and unique; without key fields
// the RecordID index.
void CompletePrimaryIndex(TDIRIDIIndexDefinition& Primary) {
  // One non-zero slot is enough to keep the caller's key. A list such as {0, 1} is kept here and
  // then refused by WalkKeyFields.
  if (std::all_of(Primary.KeyFields.begin(), Primary.KeyFields.end(), [](Word F) { return F == 0; })) {
    // The whole slot is replaced, so a name or flag the caller set on it is lost.
    Primary = AutoPrimaryIndexDefinition();
    return;
  }
  Primary.IndexName.clear();
  // Must be set before CheckKeyIndex runs, or the RecordID suffix would be added to the primary
  // key's size.
  Primary.KeyUnique = true;
}

void CheckSecondaryName(const TDIRIDITableErrorNames& Names, TDIRIDIIndexDefinitionSlots& Indexes,
                        Integer Pos) {
  TDIRIDIIndexDefinition& Index = Indexes[static_cast<std::size_t>(Pos)];
  Index.IndexName = AnsiString(TrimBlanks(Index.IndexName)).substr(0, MaxIndexNameLength);
  if (Index.IndexName.empty() || !IsIdentStartChar(Index.IndexName[0]))
    RaiseTableError(DIRIDI_INVALIDINDEXNAME, Names, {}, Index.IndexName);
  // Lower slots already hold trimmed names, so they compare directly, and a duplicate is reported
  // at the later slot. Slot 0 is left out because the primary index has no name.
  for (Integer Other = 1; Other < Pos; ++Other) {
    if (CompareTextA(Indexes[static_cast<std::size_t>(Other)].IndexName, Index.IndexName) == 0)
      RaiseTableError(DIRIDI_INDEXEXISTS, Names, {}, Index.IndexName);
  }
}

}  // namespace

void CheckKeyIndex(const TDIRIDITableErrorNames& Names,
                   const std::vector<TDIRIDIFieldDefinition>& Fields, TDIRIDIIndexDefinition& Index,
                   Integer IndexPageSize) {
  Integer KeySize = 0;
  const Integer Count = WalkKeyFields(Names, Fields, Index,
                                      [&](const TDIRIDIFieldDefinition* Field, Integer Bytes) {
                                        if (Field && Field->DataType == DIRIDI_BLOB)
                                          RaiseTableError(DIRIDI_SEARCHCOLREQD, Names,
                                                          Field->FieldName, IndexErrorName(Index));
                                        KeySize += Bytes;
                                      });
  // The suffix is part of every stored key, so it counts against the limits.
  if (Count > 0 && !Index.KeyUnique) KeySize += NonUniqueKeySuffix;
  // Three keys must fit the page's key area. For a 1024-byte page that is (1024 - 13) / 3 = 337
  // bytes, so a unique String key of 335 characters passes and one of 336 fails. Count has its own
  // test because an empty key has size 0 and would pass both limits.
  if (Count == 0 || KeySize > MaxKeyDataSize ||
      KeySize > (IndexPageSize - IndexPageHeaderSize) / 3)
    RaiseTableError(DIRIDI_INVALIDKEY, Names, {}, IndexErrorName(Index));
  // Stored only after the limits hold, so the casts lose nothing and a refused definition keeps
  // its old count and size.
  Index.KeyFieldCount = static_cast<Byte>(Count);
  Index.KeySize = static_cast<Word>(KeySize);
}

namespace {

void CompleteTextIndex(const TDIRIDITableErrorNames& Names,
                       const std::vector<TDIRIDIFieldDefinition>& Fields,
                       TDIRIDIIndexDefinition& Text) {
  // Starts from the fixed definition and takes over just the key field list and its count. The
  // caller's name and key size are dropped, and the size does not grow with the fields. No key
  // fields at all is accepted.
  TDIRIDIIndexDefinition Result = EmptyTextIndexDefinition();
  const Integer Count = WalkKeyFields(Names, Fields, Text,
                                      [&](const TDIRIDIFieldDefinition* Field, Integer) {
                                        // A pseudo-field arrives with a null Field and is refused
                                        // here, as is a BLOB of any subtype but memo.
                                        const bool Textual =
                                            Field && (Field->DataType == DIRIDI_STRING ||
                                                      (Field->DataType == DIRIDI_BLOB &&
                                                       Field->SubType == DIRIDI_MEMO));
                                        if (!Textual)
                                          RaiseTableError(DIRIDI_SEARCHCOLREQD, Names,
                                                          Field ? Field->FieldName : AnsiString(),
                                                          TextIndexName);
                                      });
  Result.KeyFields = Text.KeyFields;
  Result.KeyFieldCount = static_cast<Byte>(Count);
  Text = Result;
}

}  // namespace

void CheckTableProperties(const TDIRIDITableErrorNames& Names, bool NewEncrypted,
                          const AnsiString& NewPassword, Integer NewLocaleID, Integer FieldCount,
                          Integer NewIndexPageSize, Integer IndexCount, Integer NewBlobBlockSize) {
  // Without encryption the password is not looked at, so an empty one passes.
  if (NewEncrypted) {
    const std::string_view Password = TrimBlanks(NewPassword);
    if (Password.empty() || static_cast<Integer>(Password.size()) > MaxTablePasswordLength)
      RaiseTableError(DIRIDI_INVALIDPASSWORD, Names);
  }
  // Locale 0 passes without asking the engine manager.
  if (NewLocaleID != 0 && !GetEngineManager().IsValidLocale(NewLocaleID))
    RaiseTableError(DIRIDI_CANNOTLOADLDDRV, Names);
  if (FieldCount < 1 || FieldCount > MaxFieldCount) RaiseTableError(DIRIDI_FLDLIMIT, Names);
  if (NewIndexPageSize < MinIndexPageSize || NewIndexPageSize > MaxIndexPageSize)
    RaiseTableError(DIRIDI_INDEXLIMIT, Names);
  if (IndexCount < 0 || IndexCount > MaxSecondaryIndexes) RaiseTableError(DIRIDI_INDEXLIMIT, Names);
  // The size arrives rounded: 60 has become 64 and passes, 56 stays 56 and fails.
  if (NewBlobBlockSize < MinBlobBlockSize || NewBlobBlockSize > MaxBlobBlockSize)
    RaiseTableError(DIRIDI_BLOBLIMIT, Names);
}

void CheckFieldDefinitions(const TDIRIDITableErrorNames& Names,
                           std::vector<TDIRIDIFieldDefinition>& Fields, bool AssignOffsets,
                           bool AllowExpressionFields) {
  Word Offset = FirstFieldOffset;
  // Fields are finished one by one, so when an error is raised the earlier ones are already
  // completed and the later ones untouched.
  for (std::size_t Pos = 0; Pos < Fields.size(); ++Pos) {
    TDIRIDIFieldDefinition& Field = Fields[Pos];
    Field.FieldName = TrimmedName(Field.FieldName);
    CheckFieldName(Names, Fields, Pos);
    CheckFieldType(Names, Fields, Pos);
    // A stray Length is dropped rather than refused: an Integer given 40 ends with 0.
    if (!IsLengthType(Field.DataType)) Field.Length = 0;
    if (!ValueTextsFit(Field)) RaiseTableError(DIRIDI_INVALIDVCHKSTRUCT, Names, Field.FieldName);
    const bool CompressionFits =
        Field.Compression == 0 ||
        (Field.DataType == DIRIDI_BLOB && Field.Compression <= MaxBlobCompression);
    if (!CompressionFits || (Field.ExpressionField && !AllowExpressionFields))
      RaiseTableError(DIRIDI_INVALIDFLDTYPE, Names, Field.FieldName);
    if (Field.DataType != DIRIDI_BCD) Field.Decimals = 0;
    CalcFieldDataSize(Field);
    CalcFieldDataDecimals(Field);
    // A String of 20 characters at offset 25 puts the next field at 25 + 21 + 1 = 47, and an
    // Integer there puts the one after it at 47 + 4 + 1 = 52.
    if (AssignOffsets && !Field.ExpressionField) {
      Field.Offset = Offset;
      // The record length limit of the data file catches a sum past 65,534;
      // the offset itself must not wrap meanwhile.
      const Integer Next = Integer{Offset} + Field.DataSize + 1;
      Offset = static_cast<Word>(std::min<Integer>(Next, 0xFFFF));
    }
  }
}

void CheckIndexDefinitions(const TDIRIDITableErrorNames& Names,
                           const std::vector<TDIRIDIFieldDefinition>& Fields,
                           TDIRIDIIndexDefinitionSlots& Indexes, Integer IndexCount,
                           Integer IndexPageSize) {
  CompletePrimaryIndex(Indexes[0]);
  CheckKeyIndex(Names, Fields, Indexes[0], IndexPageSize);
  // The second condition keeps a large IndexCount from treating the full-text slot as a secondary
  // index.
  for (Integer Pos = 1; Pos <= IndexCount && Pos < TextIndexPos; ++Pos) {
    // Runs before the key check so that key errors carry the trimmed name.
    CheckSecondaryName(Names, Indexes, Pos);
    CheckKeyIndex(Names, Fields, Indexes[static_cast<std::size_t>(Pos)], IndexPageSize);
  }
  CompleteTextIndex(Names, Fields, Indexes[TextIndexPos]);
}

Integer GetMaxPageSize(const std::vector<TDIRIDIFieldDefinition>& Fields,
                       const TDIRIDIIndexDefinitionSlots& Indexes, Integer IndexCount) {
  // Works on a copy and derives DataSize itself, so the caller may pass fields that have not been
  // through CheckFieldDefinitions.
  std::vector<TDIRIDIFieldDefinition> Sized(Fields);
  for (TDIRIDIFieldDefinition& Field : Sized) CalcFieldDataSize(Field);
  // Completed as a copy too, so an empty primary slot counts as the 5-byte RecordID key while the
  // caller's slots stay unchanged.
  TDIRIDIIndexDefinition Primary = Indexes[0];
  CompletePrimaryIndex(Primary);
  const TDIRIDITableErrorNames NoNames;
  Integer Largest = 0;
  for (Integer Pos = 0; Pos <= IndexCount && Pos < TextIndexPos; ++Pos) {
    const TDIRIDIIndexDefinition& Index = Pos == 0 ? Primary : Indexes[static_cast<std::size_t>(Pos)];
    Integer KeySize = 0;
    WalkKeyFields(NoNames, Sized, Index,
                  [&](const TDIRIDIFieldDefinition*, Integer Bytes) { KeySize += Bytes; });
    if (!Index.KeyUnique) KeySize += NonUniqueKeySuffix;
    Largest = std::max(Largest, KeySize);
  }
  // A non-unique String key of 250 characters has 252 + 4 = 256 bytes and stays at 4096; one more
  // character moves it to 8192. Keys past 512 bytes get 16384 with no upper test, as the key
  // limits belong to CheckKeyIndex.
  if (Largest <= 256) return 4096;
  if (Largest <= 512) return 8192;
  return 16384;
}

TDIRIDITableDefinition CheckedTableDefinition(const TDIRIDITableErrorNames& Names, Integer NewLocaleID,
                                              Word NewUserMajorVersion, Word NewUserMinorVersion,
                                              bool NewEncrypted, const AnsiString& NewPassword,
                                              const AnsiString& NewDescription, Integer NewIndexPageSize,
                                              Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                                              std::vector<TDIRIDIFieldDefinition> Fields, Byte IndexCount,
                                              TDIRIDIIndexDefinitionSlots Indexes) {
  TDIRIDITableDefinition Definition;
  // Rounded before the checks, so the sizes tested are the very ones the definition keeps.
  Definition.IndexPageSize = RoundUpToEight(NewIndexPageSize);
  Definition.BlobBlockSize = RoundUpToEight(NewBlobBlockSize);
  CheckTableProperties(Names, NewEncrypted, NewPassword, NewLocaleID, static_cast<Integer>(Fields.size()),
                       Definition.IndexPageSize, IndexCount, Definition.BlobBlockSize);
  CheckFieldDefinitions(Names, Fields, true, false);
  CheckIndexDefinitions(Names, Fields, Indexes, IndexCount, Definition.IndexPageSize);
  Definition.LocaleID = NewLocaleID;
  Definition.UserMajorVersion = NewUserMajorVersion;
  Definition.UserMinorVersion = NewUserMinorVersion;
  Definition.Encrypted = NewEncrypted;
  Definition.Password = NewPassword;
  Definition.Description = NewDescription;
  Definition.LastAutoIncID = NewLastAutoIncID;
  // Moved only now, because the index checks above still read the fields.
  Definition.Fields = std::move(Fields);
  Definition.IndexCount = IndexCount;
  Definition.Indexes = Indexes;
  return Definition;
}

}  // namespace diridi
