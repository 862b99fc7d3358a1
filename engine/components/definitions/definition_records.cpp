/*
 * Translates field and index definitions between the component classes and the engine's
 * structures, in both directions. Towards the engine a structure is returned by value, with text
 * converted to ANSI and cut to length; the way back adds a definition to the given collection and
 * returns it. The engine names key fields by number and the components by name, so both index
 * functions need the table's field definitions, which must be filled in first.
 */
#include "engine/components/definitions/definition_records.h"

#include "engine/components/definitions/type_mapping.h"
#include "engine/foundation/values/data_types.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// The limit applies to the converted text, so it counts ANSI bytes and not wide characters.
AnsiString Cut(const WideString& Text, std::size_t Max) {
  AnsiString S = ToAnsi(Text);
  if (S.size() > Max) S.resize(Max);
  return S;
}

// Splits at semicolons, trims spaces and drops empty parts: "Item; Line;" gives Item and Line.
// After a final semicolon Start equals the size, where substr still gives an empty string, so the
// last round adds nothing.
std::vector<WideString> SplitFields(const WideString& List) {
  std::vector<WideString> Names;
  std::size_t Start = 0;
  while (Start <= List.size()) {
    const std::size_t End = List.find(u';', Start);
    WideString Name = List.substr(Start, End == WideString::npos ? WideString::npos : End - Start);
    while (!Name.empty() && Name.front() == u' ') Name.erase(Name.begin());
    while (!Name.empty() && Name.back() == u' ') Name.pop_back();
    if (!Name.empty()) Names.push_back(Name);
    if (End == WideString::npos) break;
    Start = End + 1;
  }
  return Names;
}

// The field number of a key field named Name.
Word KeyFieldNumber(const WideString& Name, const TDIRIDIFieldDefs& Fields) {
  // These two names stand for engine fields with reserved numbers, so they are settled before the
  // list is searched.
  if (SameText(Name, u"RecordID")) return RecordIDFieldNumber;
  if (SameText(Name, u"RecordHash")) return RecordHashFieldNumber;
  const TDIRIDIFieldDef* Def = Fields.Find(Name);
  // A FieldNo of 0 means none was assigned, and the position counted from 1 is used.
  // AddEngineIndexDef applies the same rule in reverse; change both together or key numbers will
  // name the wrong fields.
  const Integer Number = Def->FieldNo() != 0 ? Def->FieldNo() : Def->Index() + 1;
  return static_cast<Word>(Number);
}

}  // namespace

TDIRIDIFieldDefinition FieldDefToEngine(const TDIRIDIFieldDef& Def) {
  TDIRIDIFieldDefinition F;
  F.FieldNum = static_cast<Word>(Def.FieldNo());
  F.FieldName = Cut(Def.Name(), 60);
  const TEngineTypeCode Code = FieldTypeToEngine(Def.DataType());
  F.DataType = Code.DataType;
  F.SubType = Code.SubType;
  // Size has a different meaning by type: a GUID ignores it and gets a fixed length, BCD uses it
  // as the number of decimals, and strings and byte fields use it as the length.
  if (Def.DataType() == ftGuid) {
    F.Length = 38;
  } else if (Def.DataType() == ftBCD) {
    F.Decimals = static_cast<Byte>(Def.Size());
  } else if (Code.DataType == DIRIDI_STRING || Code.DataType == DIRIDI_BYTES ||
             Code.DataType == DIRIDI_VARBYTES) {
    F.Length = static_cast<Word>(Def.Size());
  }
  // Both calls get nothing but F, so type, length and decimals have to be in place before them.
  CalcFieldDataSize(F);
  CalcFieldDataDecimals(F);
  F.Required = Def.Required();
  F.CharCase = Def.CharCase();
  F.Default = Cut(Def.DefaultValue(), MaxValueTextLength);
  F.Minimum = Cut(Def.MinValue(), MaxValueTextLength);
  F.Maximum = Cut(Def.MaxValue(), MaxValueTextLength);
  F.Description = Cut(Def.Description(), MaxValueTextLength);
  F.Compression = Def.Compression();
  return F;
}

TDIRIDIFieldDef* AddEngineFieldDef(TDIRIDIFieldDefs& Defs, const TDIRIDIFieldDefinition& Field) {
  TDIRIDIFieldDef* Def = Defs.AddFieldDef();
  try {
    const TFieldType Type = EngineToFieldType(Field.DataType, Field.SubType);
    Integer Size = EngineFieldSize(Field.DataType, Field.Length, Field.Decimals);
    // A size that does not suit the mapped type is replaced by that type's default and not
    // refused.
    if (!ValidFieldSize(Type, Size)) Size = DefaultFieldSize(Type);
    Def->Setup(ToWide(Field.FieldName), Field.FieldNum, Type, Size, Field.Required,
               ToWide(Field.Default), ToWide(Field.Minimum), ToWide(Field.Maximum),
               ToWide(Field.Description),
               Field.CharCase <= fcUpperCase ? static_cast<TFieldCharCase>(Field.CharCase) : fcNoChange,
               Field.Compression);
  } catch (...) {
    delete Def;
    throw;
  }
  return Def;
}

TDIRIDIIndexDefinition IndexDefToEngine(const TDIRIDIIndexDef& Def, const TDIRIDIFieldDefs& Fields) {
  TDIRIDIIndexDefinition I;
  I.IndexName = Cut(Def.Name(), MaxIndexNameLength);
  I.KeyDescending = Def.Options().Contains(ixDescending);
  I.KeyCaseInsensitive = Def.Options().Contains(ixCaseInsensitive);
  I.KeyUnique = Def.Options().Contains(ixUnique);
  const std::vector<WideString> Names = SplitFields(Def.Fields());
  // Checked before the loop, which writes the key arrays by position, and it also keeps the count
  // within the Byte stored below.
  if (Names.size() > static_cast<std::size_t>(MaxKeyFields)) {
    DatabaseError("Index '%s' has more than 128 fields", {Def.Name()});
  }
  const std::vector<WideString> Descending = SplitFields(Def.DescFields());
  for (std::size_t N = 0; N < Names.size(); ++N) {
    I.KeyFields[N] = KeyFieldNumber(Names[N], Fields);
    // Matched by name, so the order in DescFields does not matter: "Item;Line" with "line"
    // descending marks position 1. A name that is not a key field has no effect.
    for (const WideString& D : Descending) {
      if (SameText(D, Names[N])) I.KeyDescendingFields[N] = true;
    }
  }
  I.KeyFieldCount = static_cast<Byte>(Names.size());
  I.KeyCompressionType = Def.Compression();
  I.NoKeyStatistics = Def.NoKeyStatistics();
  return I;
}

TDIRIDIIndexDef* AddEngineIndexDef(TDIRIDIIndexDefs& Defs, Integer IndexPos,
                                   const TDIRIDIIndexDefinition& Index,
                                   const TDIRIDIFieldDefs& Fields) {
  WideString Names, Descending;
  // The count comes from the engine's structure, so it is capped to stay inside the key arrays.
  const Integer Count = std::min<Integer>(Index.KeyFieldCount, MaxKeyFields);
  for (Integer N = 0; N < Count; ++N) {
    const Word Number = Index.KeyFields[static_cast<std::size_t>(N)];
    WideString Name;
    if (Number == RecordIDFieldNumber) {
      Name = u"RecordID";
    } else if (Number == RecordHashFieldNumber) {
      Name = u"RecordHash";
    } else {
      for (Integer F = 0; F < Fields.Count(); ++F) {
        const TDIRIDIFieldDef* Def = Fields.Items(F);
        const Integer DefNumber = Def->FieldNo() != 0 ? Def->FieldNo() : F + 1;
        if (DefNumber == Number) Name = Def->Name();
      }
      // A number that fits no field is left out, and the definition then lists fewer fields than
      // the engine's key has.
      if (Name.empty()) continue;
    }
    Names += (Names.empty() ? u"" : u";") + Name;
    if (Index.KeyDescendingFields[static_cast<std::size_t>(N)]) {
      Descending += (Descending.empty() ? u"" : u";") + Name;
    }
  }
  TIndexOptions Options;
  // The engine structure carries no primary flag. Position 0 marks the primary index, so callers
  // must pass the real position.
  if (IndexPos == 0) Options.Include(ixPrimary);
  if (Index.KeyDescending) Options.Include(ixDescending);
  if (Index.KeyCaseInsensitive) Options.Include(ixCaseInsensitive);
  if (Index.KeyUnique) Options.Include(ixUnique);
  TDIRIDIIndexDef* Def = Defs.AddIndexDef();
  Def->SetName(ToWide(Index.IndexName));
  Def->SetFields(Names);
  Def->SetDescFields(Descending);
  Def->SetOptions(Options);
  // A compression value beyond the known range becomes icNone, so the cast never yields an
  // undefined option.
  Def->SetCompression(Index.KeyCompressionType <= icFull ? static_cast<TIndexCompression>(Index.KeyCompressionType)
                                                         : icNone);
  Def->SetNoKeyStatistics(Index.NoKeyStatistics);
  return Def;
}

}  // namespace diridi
