/*
 * Converts the field definitions, value texts and record images of an older table into the current
 * form. The TDIRIDIUpgradedFields constructor turns each older definition into a current one,
 * gives it a new offset and fixes the new record length; UpgradeRecord then walks the older and
 * new lists side by side to convert one record at a time. Below version 5 the constructor parses
 * value texts with the thread's format settings, so a TDIRIDIOlderLocaleScope has to be alive
 * while it runs.
 */
#include "engine/cursor/upgrade/field_upgrade.h"

#include <algorithm>
#include <cctype>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_header.h"

namespace diridi {
namespace {

// UpgradeRecord copies only the 9-byte older header, so bytes 9 to 24 of a new record leave it as
// zeros.
constexpr Integer kFirstFieldOffset = 25;
constexpr std::size_t kMaxFieldName = 60;
constexpr Integer kAutoIncBytes = 4;
constexpr Integer kOlderBlobBytes = 5;       // presence byte and offset
constexpr Integer kSignedOlderBlobBytes = 9;  // and the signature
constexpr Integer kOlderBcdBytes = 9;        // presence byte and scaled value

bool IsAutoInc(const TDIRIDIFieldDefinition& F) { return F.DataType == DIRIDI_INTEGER && F.SubType == DIRIDI_AUTOINC; }

AnsiString Upper(const AnsiString& Text) {
  AnsiString Result = Text;
  for (char& C : Result) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Result;
}

// How many bytes the field takes in the older record.
Integer OlderBytes(const TDIRIDIFieldDefinition& F, Byte Version) {
  // Tested first because the older auto-increment field has no presence byte: it takes 4 bytes,
  // not DataSize + 1.
  if (IsAutoInc(F)) return kAutoIncBytes;
  if (F.DataType == DIRIDI_BLOB && Version < 5) return Version == 4 ? kSignedOlderBlobBytes : kOlderBlobBytes;
  if (F.DataType == DIRIDI_BCD && Version < 5) return kOlderBcdBytes;
  return F.DataSize + 1;
}

template <typename TRead, typename TWrite>
AnsiString Rewritten(const AnsiString& Text, TRead Read, TWrite Write) {
  try {
    return Write(Read(Text));
  } catch (const std::exception&) {
    // A text the older engine would not have taken either: kept, so that
    // nothing the user wrote is lost.
    return Text;
  }
}

}  // namespace

AnsiString UpgradeValueText(Byte DataType, const AnsiString& Text) {
  if (Text.empty()) return Text;
  // Only the keyword comparison uses the trimmed upper-case form; the parsers get the text as it
  // was written.
  const AnsiString Keyword = Upper(AnsiString(TrimBlanks(Text)));
  switch (DataType) {
    case DIRIDI_DATE:
      if (Keyword == "DATE") return "CURRENT_DATE";
      return Rewritten(Text, [](const AnsiString& T) { return StrToDateA(T); }, [](TDateTime V) { return DateToAnsiStr(V); });
    case DIRIDI_TIME:
      if (Keyword == "TIME") return "CURRENT_TIME";
      return Rewritten(Text, [](const AnsiString& T) { return StrToTimeA(T); },
                       [](TDateTime V) { return TimeToAnsiStr(true, V); });
    case DIRIDI_TIMESTAMP:
      if (Keyword == "NOW") return "CURRENT_TIMESTAMP";
      if (Keyword == "DATE") return "CURRENT_DATE";
      if (Keyword == "TIME") return "CURRENT_TIME";
      // A timestamp text may hold a date, a time or both, so the date alone is tried first. What
      // is left counts as a time alone if it has no date separator, such as "10:30", and otherwise
      // as both.
      if (IsValidDateStr(Text)) {
        return Rewritten(Text, [](const AnsiString& T) { return StrToDateA(T); },
                         [](TDateTime V) { return DateToAnsiStr(V); });
      }
      if (Text.find(CurrentFormatSettings().DateSeparator) == AnsiString::npos) {
        return Rewritten(Text, [](const AnsiString& T) { return StrToTimeA(T); },
                         [](TDateTime V) { return TimeToAnsiStr(true, V); });
      }
      return Rewritten(Text, [](const AnsiString& T) { return StrToDateTimeA(T); },
                       [](TDateTime V) { return DateTimeToAnsiStr(true, V); });
    case DIRIDI_FLOAT:
    case DIRIDI_BCD: {
      AnsiString Result = Text;
      // With ',' as the table locale's separator "3,5" becomes "3.5"; where it is '.' already,
      // nothing changes.
      std::replace(Result.begin(), Result.end(), CurrentFormatSettings().DecimalSeparator, '.');
      return Result;
    }
    default:
      return Text;
  }
}

TDIRIDIOlderLocaleScope::TDIRIDIOlderLocaleScope(Integer LocaleID) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // The lock is taken before the settings are saved and is held until the destructor, so a scope
  // should cover no more than the conversion itself.
  Engine.LockLocaleSettings();
  Engine.GetLocaleSettings(FSaved);
  TDIRIDILocaleSettings Settings;
  TDIRIDIEngineManager::GetDefaultLocaleSettings(LocaleID, Settings);
  Engine.SetLocaleSettings(Settings);
}

TDIRIDIOlderLocaleScope::~TDIRIDIOlderLocaleScope() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // Undone in reverse order: the saved settings go back while the lock is still held.
  Engine.SetLocaleSettings(FSaved);
  Engine.UnlockLocaleSettings();
}

TDIRIDIUpgradedFields::TDIRIDIUpgradedFields(const std::vector<TOlderFieldDefinition>& Older, Byte Version,
                                             Integer OlderBlockSize, Integer OlderRecordLength,
                                             const std::function<void(const AnsiString&)>& Log,
                                             const std::function<void()>& RaiseCorrupt)
    : FOlder(Older), FVersion(Version), FOlderBlockSize(OlderBlockSize) {
  // Each field takes a presence byte plus its data: a first field with DataSize 20 lies at 25 and
  // the next one at 46.
  Integer Offset = kFirstFieldOffset;
  for (const TOlderFieldDefinition& O : Older) {
    TDIRIDIFieldDefinition F;
    F.FieldNum = O.FieldNum;
    F.FieldName = O.FieldName.substr(0, kMaxFieldName);
    const AnsiString Reserved = Upper(F.FieldName);
    if (Reserved == "RECORDID" || Reserved == "RECORDHASH") {
      const AnsiString NewName = ("_" + F.FieldName).substr(0, kMaxFieldName);
      Log("Field name '" + F.FieldName + "' is a reserved field name and has been changed to '" + NewName + "'");
      F.FieldName = NewName;
    }
    F.Description = O.Description;
    F.DataType = O.DataType;
    F.SubType = O.SubType;
    if (F.DataType == DIRIDI_BLOB && F.SubType != 0 && F.SubType != DIRIDI_MEMO && F.SubType != DIRIDI_GRAPHIC) {
      F.SubType = 0;
    }
    F.Length = O.Length;
    F.Decimals = O.Decimals;
    F.Required = O.Required;
    F.CharCase = O.CharCase;
    F.Minimum = O.Minimum;
    F.Maximum = O.Maximum;
    F.Default = O.Default;
    if (Version < 5) {
      F.Minimum = UpgradeValueText(F.DataType, F.Minimum);
      F.Maximum = UpgradeValueText(F.DataType, F.Maximum);
      F.Default = UpgradeValueText(F.DataType, F.Default);
    }
    // Has to come before the range check, since OlderBytes reads DataSize for the plain types.
    CalcFieldDataSize(F);
    CalcFieldDataDecimals(F);
    // A field must start behind the older record header and end within the record: with DataSize
    // 20 at offset 9 it needs 21 bytes, so the older record must be at least 30 long.
    if (F.DataSize == 0 || O.Offset < OlderRecordHeaderSize ||
        O.Offset + OlderBytes(F, Version) > OlderRecordLength) {
      // The callback has to throw; if it returned, the field would be added and UpgradeRecord
      // would read outside the older image.
      RaiseCorrupt();
    }
    F.Offset = static_cast<Word>(Offset);
    Offset += F.DataSize + 1;
    if (F.DataType == DIRIDI_BLOB) ++FBlobFieldCount;
    FFields.push_back(F);
  }
  FRecordLength = RoundRecordLength(Offset);
}

void TDIRIDIUpgradedFields::UpgradeRecord(const Byte* Older, Integer Slot, Byte* Into) const {
  std::fill_n(Into, FRecordLength, Byte{0});
  std::copy_n(Older, OlderRecordHeaderSize, Into);
  Integer BlobOrdinal = 0;
  for (std::size_t I = 0; I < FFields.size(); ++I) {
    const TDIRIDIFieldDefinition& F = FFields[I];
    // The constructor adds one new definition for each older one, so the same index names the same
    // field in both lists.
    const Byte* From = Older + FOlder[I].Offset;
    Byte* To = Into + F.Offset;
    if (IsAutoInc(F)) {
      // The older form could not mark this value as missing, so the new field is present whatever
      // the number is.
      To[0] = 1;
      std::copy_n(From, kAutoIncBytes, To + 1);
    } else if (F.DataType == DIRIDI_BLOB && FVersion < 5) {
      // Counted for each BLOB field, even one whose value is absent, so that a signature depends
      // on the field's place alone.
      ++BlobOrdinal;
      To[0] = From[0];
      PutInt32LE(To + 1, OlderBlobLinkToBlock(GetInt32LE(From + 1), FVersion, FOlderBlockSize));
      // With 3 BLOB fields, the second one in slot 2 gets (2 - 1) x 3 + 2 = 5. BuildNewTable
      // derives the table's last signature from the same numbering.
      PutInt32LE(To + 5, FVersion == 4 ? GetInt32LE(From + 5) : (Slot - 1) * FBlobFieldCount + BlobOrdinal);
    } else if (F.DataType == DIRIDI_BCD && FVersion < 5) {
      To[0] = From[0];
      CurrencyToBcd(F.Decimals, To + 1, Currency::FromScaled(static_cast<LargeInt>(GetUInt64LE(From + 1))));
    } else {
      std::copy_n(From, F.DataSize + 1, To);
    }
  }
}

}  // namespace diridi
