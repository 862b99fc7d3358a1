/*
 * Gives typed access to an INI file without caching: each read loads and parses the file anew, so
 * it sees what others have written since. The typed reads rest on ReadString, and that on Lookup.
 * Every write and delete ends in Change, which checks the names, then edits the text under the
 * lock of UpdateTextFile. Failed writes reach the caller as EIniFileException, whereas errors
 * while reading pass through as ReadTextFile raised them.
 */
#include "platform/settings/ini_file.h"

#include <cstdlib>

#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/values/number_text.h"
#include "platform/settings/ini_document.h"

namespace diridi {

namespace {

bool HasLineBreak(const AnsiString& S) { return S.find_first_of("\r\n") != AnsiString::npos; }

TIniDocument LoadDocument(const std::string& Path) {
  TIniDocument Doc;
  std::string Text;
  // A missing file gives an empty document, so reads fall back to their defaults.
  if (ReadTextFile(Path, Text)) Doc.Parse(Text);
  return Doc;
}

}  // namespace

TIniFile::TIniFile(const AnsiString& FileName) : FFileName(FileName), FPath(EnginePathToOSPath(FileName)) {}

bool TIniFile::Lookup(const AnsiString& Section, const AnsiString& Ident, AnsiString& Value) const {
  const TIniDocument Doc = LoadDocument(FPath);
  const std::string* V = Doc.Find(Section, Ident);
  if (V == nullptr) return false;
  // Copied out because V points into Doc, which ends with this call.
  Value = *V;
  return true;
}

AnsiString TIniFile::ReadString(const AnsiString& Section, const AnsiString& Ident, const AnsiString& Default) const {
  AnsiString V;
  if (!Lookup(Section, Ident, V)) return Default;
  // Strips one pair of equal quotes, so a value can keep blanks at its ends. A lone quote or an
  // unequal pair stays as it is.
  if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front()) {
    V = V.substr(1, V.size() - 2);
  }
  return V;
}

void TIniFile::WriteString(const AnsiString& Section, const AnsiString& Ident, const AnsiString& Value) {
  Change(Section, Ident, &Value, false);
}

Integer TIniFile::ReadInteger(const AnsiString& Section, const AnsiString& Ident, Integer Default) const {
  const AnsiString V = ReadString(Section, Ident, "");
  Integer Result = 0;
  if (V.size() > 2 && V[0] == '0' && (V[1] == 'x' || V[1] == 'X')) {
    char* End = nullptr;
    const unsigned long Hex = std::strtoul(V.c_str() + 2, &End, 16);
    // Trailing characters or more than 32 bits give the default: "0x1G" and "0x100000000" both do.
    // 0xFFFFFFFF passes and wraps to -1 in a 32-bit Integer.
    if (*End != '\0' || Hex > 0xFFFFFFFFul) return Default;
    return static_cast<Integer>(static_cast<Cardinal>(Hex));
  }
  return TryStrToInt(V, Result) ? Result : Default;
}

void TIniFile::WriteInteger(const AnsiString& Section, const AnsiString& Ident, Integer Value) {
  WriteString(Section, Ident, IntToStrA(Value));
}

bool TIniFile::ReadBool(const AnsiString& Section, const AnsiString& Ident, bool Default) const {
  // Any number but 0 counts as true, and text that is not a number gives Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const AnsiString& Section, const AnsiString& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TIniFile::ReadFloat(const AnsiString& Section, const AnsiString& Ident, double Default) const {
  double Result = 0;
  // The decimal sign is fixed to "." for reading and writing, so a file means the same under every
  // locale.
  return TryStrToFloatDec(ReadString(Section, Ident, ""), '.', Result) ? Result : Default;
}

void TIniFile::WriteFloat(const AnsiString& Section, const AnsiString& Ident, double Value) {
  WriteString(Section, Ident, FloatToStrDec('.', Value));
}

bool TIniFile::SectionExists(const AnsiString& Section) const { return LoadDocument(FPath).SectionExists(Section); }

bool TIniFile::ValueExists(const AnsiString& Section, const AnsiString& Ident) const {
  AnsiString V;
  return Lookup(Section, Ident, V);
}

std::vector<AnsiString> TIniFile::ReadSection(const AnsiString& Section) const {
  return LoadDocument(FPath).Keys(Section);
}

std::vector<AnsiString> TIniFile::ReadSections() const { return LoadDocument(FPath).Sections(); }

void TIniFile::DeleteKey(const AnsiString& Section, const AnsiString& Ident) { Change(Section, Ident, nullptr, false); }

void TIniFile::EraseSection(const AnsiString& Section) { Change(Section, "", nullptr, true); }

// A null Value deletes the key; WholeSection erases the section and ignores Ident and Value.
void TIniFile::Change(const AnsiString& Section, const AnsiString& Ident, const AnsiString* Value, bool WholeSection) {
  const auto Refuse = [this](const char* Why) {
    throw EIniFileException("Unable to write to " + FFileName + ": " + Why);
  };
  // These checks keep out names that Parse would read back differently: section "a]b" would return
  // as "a", and key "a=b" as key "a". They run before the file is touched, so a refused call
  // changes nothing.
  if (HasLineBreak(Section) || Section.find(']') != AnsiString::npos) Refuse("the section name is not valid");
  if (!WholeSection && (Ident.empty() || HasLineBreak(Ident) || Ident.find('=') != AnsiString::npos ||
                        Ident.front() == '[' || Ident.front() == ';')) {
    Refuse("the key is not valid");
  }
  if (Value != nullptr && HasLineBreak(*Value)) Refuse("the value holds a line break");
  try {
    UpdateTextFile(FPath, [&](std::string& Text) {
      TIniDocument Doc;
      Doc.Parse(Text);
      // Stays true for a write. A delete that finds nothing sets it to false, and UpdateTextFile
      // then leaves the file alone.
      bool Changed = true;
      if (WholeSection) {
        Changed = Doc.EraseSection(Section);
      } else if (Value == nullptr) {
        Changed = Doc.DeleteKey(Section, Ident);
      } else {
        Doc.Write(Section, Ident, *Value);
      }
      if (Changed) Text = Doc.Text();
      return Changed;
    });
  } catch (const EIniFileException&) {
    // Passed on as it is, so that the message does not get its prefix twice.
    throw;
  } catch (const EDIRIDIError& E) {
    throw EIniFileException("Unable to write to " + FFileName + ": " + E.Message());
  }
}

}  // namespace diridi
