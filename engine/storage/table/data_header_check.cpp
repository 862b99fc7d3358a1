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
    if (!Fixable) FUnfixable = true;
    if (FMode == TDataHeaderCheckMode::Verify) {
      if (FLog) FLog(Message);
      return false;
    }
    if (FLog) FLog(Message + (Fixable ? ", error fixed" : ", error cannot be fixed"));
    return Fixable;
  }
  bool Valid() const { return FValid; }
  bool Unfixable() const { return FUnfixable; }

 private:
  TDataHeaderCheckMode FMode;
  const std::function<void(const AnsiString&)>& FLog;
  const std::function<void()>& FRaise;
  bool FValid = true;
  bool FUnfixable = false;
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

constexpr Byte kMaxBlobCompression = 9;

bool KnownType(const TDIRIDIFieldDefinition& F) { return F.DataType != 0 && IsDataType(F.DataType); }

Word LargestLength(const TDIRIDIFieldDefinition& F) {
  return F.SubType == kWideSubType ? kMaxWideLength : kMaxLength;
}

// Bytes a field of that length takes in a record: its null indicator and
// its value.
Integer SlotSize(const TDIRIDIFieldDefinition& F, Word Length) {
  return CalcDataSize(F.DataType, F.SubType, HasLength(F.DataType) ? Length : 0) + 1;
}

// The layout the records are taken to have: where each field sits, the
// length that gives each field its room, and the record length.
struct TLayout {
  bool Usable = false;
  // Changes it makes to the stored definitions and header.
  Integer Changes = 0;
  std::vector<Integer> Offsets;
  std::vector<Word> Lengths;
  Integer RecordLength = 0;
};

// The stored layout: the offsets and the record length as the header
// holds them, which the records were written with. A field whose declared
// length does not fill its room takes the length that does (the largest
// that ends within the record's last 8 bytes for the last field); a field
// of a fixed size must fill its room exactly, and one of an unknown type
// takes the room it has.
TLayout StoredLayout(const TDIRIDIDataHeader& Header, const std::vector<TDIRIDIFieldDefinition>& Fields) {
  TLayout L;
  const Integer Length = Header.RecordLength;
  const std::size_t Count = Fields.size();
  if (Count == 0 || Length % 8 != 0 || Length > MaxRecordLength || Fields[0].Offset != RecordHeaderSize) return L;
  for (std::size_t I = 0; I < Count; ++I) {
    if (Fields[I].Offset >= Length) return L;
    if (I + 1 < Count && Fields[I + 1].Offset <= Fields[I].Offset) return L;
  }
  for (std::size_t I = 0; I < Count; ++I) {
    const TDIRIDIFieldDefinition& F = Fields[I];
    const bool Last = I + 1 == Count;
    const Integer Offset = F.Offset;
    const auto Fits = [&](Integer Slot) {
      return Last ? RoundRecordLength(Offset + Slot) == Length : Offset + Slot == Fields[I + 1].Offset;
    };
    L.Offsets.push_back(Offset);
    L.Lengths.push_back(HasLength(F.DataType) ? F.Length : 0);
    if (!KnownType(F)) continue;
    if (!HasLength(F.DataType)) {
      if (!Fits(SlotSize(F, 0))) return L;
      continue;
    }
    if (F.Length >= 1 && F.Length <= LargestLength(F) && Fits(SlotSize(F, F.Length))) continue;
    Word Found = 0;
    for (Integer Candidate = LargestLength(F); Candidate >= 1 && Found == 0; --Candidate) {
      if (Fits(SlotSize(F, static_cast<Word>(Candidate)))) Found = static_cast<Word>(Candidate);
    }
    if (Found == 0) return L;
    L.Lengths.back() = Found;
    ++L.Changes;
  }
  L.RecordLength = Length;
  L.Usable = true;
  return L;
}

// The layout the definitions call for: each field after the one before,
// lengths too large cut to the largest allowed. Offsets are filled even
// when the layout is not usable, for the findings to name.
TLayout DefinitionsLayout(const TDIRIDIDataHeader& Header, const std::vector<TDIRIDIFieldDefinition>& Fields) {
  TLayout L;
  bool Usable = true;
  Integer Running = RecordHeaderSize;
  for (const TDIRIDIFieldDefinition& F : Fields) {
    Word Length = HasLength(F.DataType) ? F.Length : 0;
    if (HasLength(F.DataType) && Length > LargestLength(F)) {
      Length = LargestLength(F);
      ++L.Changes;
    }
    if (!KnownType(F) || (HasLength(F.DataType) && Length == 0) || Running > 0xFFFF) Usable = false;
    if (Running != F.Offset) ++L.Changes;
    L.Offsets.push_back(Running);
    L.Lengths.push_back(Length);
    // The sum stays far inside an Integer: at most 1024 fields of 65,536 bytes.
    Running += KnownType(F) ? SlotSize(F, Length) : F.Length + 1;
  }
  L.RecordLength = RoundRecordLength(Running);
  if (L.RecordLength > MaxRecordLength) Usable = false;
  if (L.RecordLength != Header.RecordLength) ++L.Changes;
  L.Usable = Usable;
  return L;
}

// The file agrees with a record length: its records fill it exactly, as
// many as the header counts.
bool FileAgrees(const TDIRIDIDataHeader& Header, LargeInt RecordArea, Integer RecordLength) {
  if (RecordArea <= 0) return true;
  return RecordLength > 0 && RecordArea % RecordLength == 0 &&
         RecordArea / RecordLength == LargeInt{Header.NextEndingRecord} - 1;
}

// Which layout the records are read and repaired under. The records are
// never given a layout they were not written with: the definitions' layout
// is taken only where it keeps the record length, where the file has no
// records, or where the file and the header's record count bear out its
// record length. Of two usable layouts the one the file bears out wins,
// then the one with fewer changes, then the stored one. Nullptr when
// neither is usable.
const TLayout* ChooseLayout(const TDIRIDIDataHeader& Header, LargeInt RecordArea, const TLayout& Stored,
                            const TLayout& Definitions) {
  const bool DefinitionsUsable =
      Definitions.Usable && (Definitions.RecordLength == Header.RecordLength || RecordArea <= 0 ||
                             FileAgrees(Header, RecordArea, Definitions.RecordLength));
  if (!Stored.Usable) return DefinitionsUsable ? &Definitions : nullptr;
  if (!DefinitionsUsable) return &Stored;
  const bool StoredAgrees = FileAgrees(Header, RecordArea, Stored.RecordLength);
  const bool DefinitionsAgree = FileAgrees(Header, RecordArea, Definitions.RecordLength);
  if (StoredAgrees != DefinitionsAgree) return StoredAgrees ? &Stored : &Definitions;
  return Definitions.Changes < Stored.Changes ? &Definitions : &Stored;
}

void ExamineLength(TExaminer& E, TDIRIDIFieldDefinition& F, const AnsiString& Name, const TLayout* Layout,
                   std::size_t I) {
  const AnsiString LengthMessage =
      "Invalid field length for field " + Name + " in table header (" + std::to_string(F.Length) + ")";
  if (!HasLength(F.DataType)) {
    // A fixed size does not depend on the length: the fix moves nothing.
    if (F.Length != 0 && E.Finding(LengthMessage, true)) F.Length = 0;
  } else if (Layout != nullptr) {
    const Word Length = Layout->Lengths[I];
    if (Length != F.Length && E.Finding(LengthMessage, true)) F.Length = Length;
  } else if (F.Length == 0 || F.Length > LargestLength(F)) {
    E.Finding(LengthMessage, false);
  }
  CalcFieldDataSize(F);
}

void ExamineValues(TExaminer& E, TDIRIDIFieldDefinition& F, const AnsiString& Name) {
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
  // The level the contents were stored with cannot be told from the
  // header: a level outside 0-9 is reported, never guessed.
  if (F.DataType == DIRIDI_BLOB && F.Compression > kMaxBlobCompression) {
    E.Finding("Invalid compression level for field " + Name + " in table header", false);
  }
}

}  // namespace

TDataHeaderCheckResult ExamineDataHeader(TDIRIDIDataHeader& Header,
                                         std::vector<TDIRIDIFieldDefinition>& Fields,
                                         LargeInt FileSize, TDataHeaderCheckMode Mode,
                                         const std::function<void(const AnsiString&)>& Log,
                                         const std::function<void()>& Raise) {
  TExaminer E(Mode, Log, Raise);
  TDataHeaderCheckResult Result;

  const LargeInt HeaderSize = DataHeaderSize + LargeInt{FieldDefinitionSize} * static_cast<LargeInt>(Fields.size());
  const LargeInt RecordArea = FileSize - HeaderSize;
  const TLayout Stored = StoredLayout(Header, Fields);
  const TLayout Definitions = DefinitionsLayout(Header, Fields);
  const TLayout* Layout = ChooseLayout(Header, RecordArea, Stored, Definitions);
  const std::vector<Integer>& Offsets = Layout != nullptr ? Layout->Offsets : Definitions.Offsets;

  Integer BlobFields = 0;
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    TDIRIDIFieldDefinition& F = Fields[I];
    CalcFieldDataSize(F);
    CalcFieldDataDecimals(F);
    const AnsiString Name = F.FieldName;
    ExamineName(E, Fields, I);
    if (!KnownType(F)) E.Finding("Invalid field data type (Unknown) for field " + Name + " in table header", false);
    ExamineLength(E, F, Name, Layout, I);
    ExamineValues(E, F, Name);
    const Integer Offset = Offsets[I];
    if (F.Offset != Offset) {
      // Without a layout the records bear out, or past 65,535 bytes, no
      // offset can be given.
      if (E.Finding("Invalid field offset for field " + Name + " in table header",
                    Layout != nullptr && Offset <= 0xFFFF)) {
        F.Offset = static_cast<Word>(Offset);
      }
    }
    const auto Position = static_cast<Word>(I + 1);
    if (F.FieldNum != Position) {
      if (E.Finding("Invalid field number for field " + Name + " in table header", true)) F.FieldNum = Position;
    }
    if (F.DataType == DIRIDI_BLOB) ++BlobFields;
  }

  if (Layout != nullptr) {
    Result.RecordLength = Layout->RecordLength;
    if (Layout->RecordLength != Header.RecordLength &&
        E.Finding("Invalid physical record length in table header", true)) {
      Header.RecordLength = static_cast<Word>(Layout->RecordLength);
    }
  } else {
    if (Definitions.RecordLength > MaxRecordLength || Definitions.RecordLength != Header.RecordLength) {
      E.Finding("Invalid physical record length in table header", false);
    }
    // The records are read with the length they were stored with, when
    // that can be a record length at all.
    const bool StoredUsable = Header.RecordLength % 8 == 0 && Header.RecordLength > RecordHeaderSize &&
                              Header.RecordLength <= MaxRecordLength;
    Result.RecordLength = StoredUsable ? Header.RecordLength : Definitions.RecordLength;
  }

  const bool LengthUsable = Result.RecordLength > 0 && Result.RecordLength <= MaxRecordLength;
  if (LengthUsable) {
    LargeInt Records = 0;
    if (RecordArea > 0) {
      const LargeInt Tail = RecordArea % Result.RecordLength;
      if (Tail != 0 && E.Finding("Physical records not aligned on even record size boundaries", Layout != nullptr)) {
        Result.CutFileTo = FileSize - Tail;
      }
      Records = RecordArea / Result.RecordLength;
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

  // A field is read through its definition only where the definition, as
  // it now stands, has a known type and puts the field where the chosen
  // layout has it, inside the record.
  Result.SoundFields.assign(Fields.size(), false);
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    const TDIRIDIFieldDefinition& F = Fields[I];
    const bool Inside = LargeInt{F.Offset} + F.DataSize + 1 <= Result.RecordLength;
    bool Sound = KnownType(F) && F.Offset >= RecordHeaderSize && Inside && LengthUsable &&
                 F.Compression <= (F.DataType == DIRIDI_BLOB ? kMaxBlobCompression : 255);
    if (Layout != nullptr) {
      Sound = Sound && F.Offset == Layout->Offsets[I] &&
              (!HasLength(F.DataType) || F.Length == Layout->Lengths[I]);
    } else {
      // Without a layout to go by, only a field that both the definitions
      // and the stored offsets place alike is read.
      const Integer End = F.Offset + F.DataSize + 1;
      const bool Fills = I + 1 < Fields.size() ? Fields[I + 1].Offset == End
                                               : RoundRecordLength(End) == Result.RecordLength;
      Sound = Sound && F.Offset == Definitions.Offsets[I] && Fills;
    }
    Result.SoundFields[I] = Sound;
  }
  Result.Valid = E.Valid();
  Result.Unfixable = E.Unfixable();
  return Result;
}

}  // namespace diridi
