#include "engine/storage/table/data_header_check.h"

#include <limits>
#include <string>

#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

namespace {

constexpr Byte kWideSubType = DIRIDI_WIDECHAR;
constexpr Word kMaxWideLength = 256;
constexpr Word kMaxLength = 512;

bool StartsIdentifier(char C) {
  const auto B = static_cast<Byte>(C);
  return (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || B == '_' || (B >= 128 && B <= 254);
}

AnsiString TrimmedUpper(const AnsiString& S) {
  std::size_t First = 0;
  std::size_t Last = S.size();
  while (First < Last && static_cast<Byte>(S[First]) <= ' ') ++First;
  while (Last > First && static_cast<Byte>(S[Last - 1]) <= ' ') --Last;
  AnsiString Result = S.substr(First, Last - First);
  SystemUpperCase(Result);
  return Result;
}

bool HasLength(Byte DataType) {
  return DataType == DIRIDI_STRING || DataType == DIRIDI_BYTES || DataType == DIRIDI_VARBYTES;
}

class TExaminer {
 public:
  TExaminer(TDataHeaderCheckMode Mode, const std::function<void(const AnsiString&)>& Log,
            const std::function<void()>& Raise)
      : FMode(Mode), FLog(Log), FRaise(Raise) {}

  // Reports a finding; True when its fix is to be applied.
  bool Finding(const AnsiString& Message, bool Fixable) {
    if (FMode == TDataHeaderCheckMode::Check) FRaise();
    FValid = false;
    if (FMode == TDataHeaderCheckMode::Verify) {
      if (FLog) FLog(Message);
      return false;
    }
    if (FLog) FLog(Message + (Fixable ? ", error fixed" : ", error cannot be fixed"));
    return Fixable;
  }
  bool Valid() const { return FValid; }

 private:
  TDataHeaderCheckMode FMode;
  const std::function<void(const AnsiString&)>& FLog;
  const std::function<void()>& FRaise;
  bool FValid = true;
};

void ExamineName(TExaminer& E, std::vector<TDIRIDIFieldDefinition>& Fields, std::size_t I) {
  TDIRIDIFieldDefinition& F = Fields[I];
  const AnsiString Name = F.FieldName;
  const AnsiString Number = std::to_string(F.FieldNum);
  if (F.FieldName.empty()) {
    if (E.Finding("Invalid field name (blank) for field # " + Number + " in table header", true)) {
      F.FieldName = "Repaired_Fld" + Number;
    }
  }
  if (!F.FieldName.empty() && !StartsIdentifier(F.FieldName[0])) {
    if (E.Finding("Invalid field name (first character) for field " + Name + " in table header", true)) {
      F.FieldName = ("_" + F.FieldName).substr(0, MaxFieldNameLength);
    }
  }
  if (F.FieldName.size() > static_cast<std::size_t>(MaxFieldNameLength)) {
    if (E.Finding("Invalid field name (too long) for field " + Name + " in table header", true)) {
      F.FieldName.resize(MaxFieldNameLength);
    }
  }
  const AnsiString Key = TrimmedUpper(F.FieldName);
  for (std::size_t J = 0; J < I; ++J) {
    if (TrimmedUpper(Fields[J].FieldName) != Key) continue;
    if (E.Finding("Invalid field name (duplicate) for field " + Name + " in table header", true)) {
      // The number alone in front would make a name that fails the first
      // character rule at the next check.
      F.FieldName = ("_" + Number + F.FieldName).substr(0, MaxFieldNameLength);
    }
    break;
  }
}

void ExamineType(TExaminer& E, TDIRIDIFieldDefinition& F, const AnsiString& Name) {
  if (F.DataType == 0 || !IsDataType(F.DataType)) {
    E.Finding("Invalid field data type (Unknown) for field " + Name + " in table header", false);
  }
  const AnsiString LengthMessage =
      "Invalid field length for field " + Name + " in table header (" + std::to_string(F.Length) + ")";
  if (HasLength(F.DataType)) {
    const Word Largest = F.SubType == kWideSubType ? kMaxWideLength : kMaxLength;
    if (F.Length > Largest) {
      if (E.Finding(LengthMessage, true)) F.Length = Largest;
    } else if (F.Length == 0) {
      E.Finding(LengthMessage, false);
    }
  } else if (F.Length != 0) {
    if (E.Finding(LengthMessage, true)) F.Length = 0;
  }
  CalcFieldDataSize(F);

  struct TValueText {
    AnsiString* Text;
    const char* What;
  };
  const TValueText Texts[] = {{&F.Default, "default"}, {&F.Minimum, "minimum"}, {&F.Maximum, "maximum"}};
  for (const TValueText& T : Texts) {
    if (IsValidFieldValueText(*T.Text, F.DataType)) continue;
    if (E.Finding(AnsiString("Invalid ") + T.What + " value for field " + Name + " in table header", true)) {
      T.Text->clear();
    }
  }
  if (F.Decimals != 0 && F.DataType != DIRIDI_BCD) {
    if (E.Finding("Invalid field decimals for field " + Name + " in table header", true)) F.Decimals = 0;
  }
  CalcFieldDataDecimals(F);
}

}  // namespace

TDataHeaderCheckResult ExamineDataHeader(TDIRIDIDataHeader& Header,
                                         std::vector<TDIRIDIFieldDefinition>& Fields,
                                         LargeInt FileSize, TDataHeaderCheckMode Mode,
                                         const std::function<void(const AnsiString&)>& Log,
                                         const std::function<void()>& Raise) {
  TExaminer E(Mode, Log, Raise);
  TDataHeaderCheckResult Result;

  Integer Running = RecordHeaderSize;
  Integer BlobFields = 0;
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    TDIRIDIFieldDefinition& F = Fields[I];
    CalcFieldDataSize(F);
    CalcFieldDataDecimals(F);
    const AnsiString Name = F.FieldName;
    ExamineName(E, Fields, I);
    ExamineType(E, F, Name);
    if (F.Offset != Running) {
      // An offset past 65,535 has no stored form: such a field cannot be
      // placed in any record.
      if (E.Finding("Invalid field offset for field " + Name + " in table header", Running <= 0xFFFF)) {
        F.Offset = static_cast<Word>(Running);
      }
    }
    const auto Position = static_cast<Word>(I + 1);
    if (F.FieldNum != Position) {
      if (E.Finding("Invalid field number for field " + Name + " in table header", true)) F.FieldNum = Position;
    }
    if (F.DataType == DIRIDI_BLOB) ++BlobFields;
    // The sum stays far inside an Integer: at most 1024 fields of 65,536 bytes.
    Running += F.DataSize + 1;
  }

  Result.RecordLength = RoundRecordLength(Running);
  const bool LengthUsable = Result.RecordLength <= MaxRecordLength;
  if (!LengthUsable || Result.RecordLength != Header.RecordLength) {
    if (E.Finding("Invalid physical record length in table header", LengthUsable)) {
      Header.RecordLength = static_cast<Word>(Result.RecordLength);
    }
  }

  if (LengthUsable) {
    const LargeInt HeaderSize = DataHeaderSize + LargeInt{FieldDefinitionSize} * static_cast<LargeInt>(Fields.size());
    LargeInt Records = 0;
    if (FileSize > HeaderSize) {
      const LargeInt Tail = (FileSize - HeaderSize) % Result.RecordLength;
      if (Tail != 0 && E.Finding("Physical records not aligned on even record size boundaries", true)) {
        Result.CutFileTo = FileSize - Tail;
      }
      Records = (FileSize - HeaderSize) / Result.RecordLength;
    }
    const bool CountFits = Records < std::numeric_limits<Integer>::max();
    if (!CountFits || Header.NextEndingRecord != Records + 1) {
      if (E.Finding("Physical record count not correct", CountFits)) {
        Header.NextEndingRecord = static_cast<Integer>(Records + 1);
      }
    }
    if (Header.NextFreeRecord < 0 || Header.NextFreeRecord > Records) {
      if (E.Finding("Invalid next free record pointer", true)) Header.NextFreeRecord = 0;
    }
  }

  if (BlobFields != Header.BlobFieldCount || BlobFields > MaxBlobFieldCount) {
    if (E.Finding("Invalid BLOB field count in table header", BlobFields <= MaxBlobFieldCount)) {
      Header.BlobFieldCount = static_cast<Word>(BlobFields);
    }
  }
  Result.Valid = E.Valid();
  return Result;
}

}  // namespace diridi
