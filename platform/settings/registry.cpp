/*
 * Keeps a tree of keys with typed values in an INI file and hands the values of the Run key to the
 * autostart functions. An object holds just the open path and two flags; the data is loaded again
 * for each call. Values are read through StoredValue and written through PutValue, both using text
 * with a type tag in front, which the typed methods add or check. Edits of the file pass through
 * ChangeStore, which parses, changes and writes back in one update. A key must be open, and not
 * read-only, before a value can be written or deleted.
 */
#include "platform/settings/registry.h"

#include <cctype>
#include <cerrno>
#include <functional>
#include <cstring>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/number_text.h"
#include "platform/settings/autostart.h"
#include "platform/settings/ini_document.h"
#include "platform/settings/user_directories.h"

namespace diridi {

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

[[noreturn]] void RaiseGet(const AnsiString& Name) {
  throw ERegistryException("Failed to get data for '" + Name + "'");
}
[[noreturn]] void RaiseType(const AnsiString& Name) {
  throw ERegistryException("Invalid data type for '" + Name + "'");
}
[[noreturn]] void RaiseSet(const AnsiString& Name, const std::string& Why = "") {
  throw ERegistryException("Failed to set data for '" + Name + "'" + (Why.empty() ? "" : ": " + Why));
}

// "\xHH" for the bytes of Escapes, for a leading Lead byte and for blanks
// at either end; "\" itself always.
std::string Escape(std::string_view S, std::string_view Escapes, std::string_view Lead) {
  static const char* kHex = "0123456789ABCDEF";
  std::string Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    // Blanks inside the text stay readable; just the first and last character are escaped, so " a
    // b " becomes "\x20a b\x20".
    const bool AtEnd = (I == 0 || I + 1 == S.size()) && (C == ' ' || C == '\t');
    // The backslash is escaped without exception so that Unescape can tell it from an escape: a
    // literal "\x41" is stored as "\x5Cx41" and comes back unchanged. Bytes from 0x80 up pass
    // through, which keeps UTF-8 text legible in the file.
    if (C == '\\' || C < 0x20 || Escapes.find(static_cast<char>(C)) != std::string_view::npos || AtEnd ||
        (I == 0 && Lead.find(static_cast<char>(C)) != std::string_view::npos)) {
      Out += "\\x";
      Out += kHex[C >> 4];
      Out += kHex[C & 15];
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

std::string Unescape(std::string_view S) {
  std::string Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    // A backslash that does not start a full "\x" plus two hex digits is copied as it stands, so a
    // line edited by hand still reads.
    if (S[I] == '\\' && I + 3 < S.size() && S[I + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(S[I + 2])) &&
        std::isxdigit(static_cast<unsigned char>(S[I + 3]))) {
      Out += static_cast<char>(std::stoi(std::string(S.substr(I + 2, 2)), nullptr, 16));
      // With the loop's own step this passes the four characters of the escape.
      I += 3;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// A value name as its key in the store, and back.
std::string StoreName(const AnsiString& Name) {
  // A value really named "@" gets its lead byte escaped to "\x40" below, so it cannot collide with
  // the default value.
  if (Name.empty()) return "@";
  return Escape(Win1252ToUtf8(Name), "=", "[;#@");
}
// The test for "@" comes before unescaping; afterwards "\x40" would look like the default value
// too.
AnsiString NameOfStore(const std::string& Key) { return Key == "@" ? AnsiString() : Utf8ToWin1252(Unescape(Key)); }

// Path separators are escaped as well, so "Software\Norvale" becomes the section
// "Software\x5CNorvale".
std::string StoreSection(const AnsiString& Path) { return Escape(Win1252ToUtf8(Path), "[]", ""); }
AnsiString PathOfStore(const std::string& Section) { return Utf8ToWin1252(Unescape(Section)); }

// A key path with its parts separated by one "\" and no "\" at either end.
AnsiString Normalized(std::string_view Path) {
  AnsiString Out;
  std::size_t Pos = 0;
  while (Pos <= Path.size()) {
    std::size_t End = Path.find('\\', Pos);
    if (End == std::string_view::npos) End = Path.size();
    // Empty parts are skipped, which removes leading, trailing and doubled separators: "\a\\b\"
    // gives "a\b".
    if (End > Pos) {
      if (!Out.empty()) Out += '\\';
      Out.append(Path.substr(Pos, End - Pos));
    }
    Pos = End + 1;
  }
  return Out;
}

bool IsRunPath(const AnsiString& Path) { return SameTextAscii(Path, kRunKey); }

// True when Path is Key or below it.
bool IsAtOrBelow(const AnsiString& Path, const AnsiString& Key) {
  // The empty path is the root, and every key lies below it.
  if (Key.empty()) return true;
  // The character after the prefix must be a separator, or "Software\Pell" would count as a parent
  // of "Software\Pellmore".
  return Path.size() >= Key.size() && SameTextAscii(std::string_view(Path).substr(0, Key.size()), Key) &&
         (Path.size() == Key.size() || Path[Key.size()] == '\\');
}

TIniDocument LoadStore() {
  TIniDocument Doc;
  std::string Text;
  if (ReadTextFile(TRegistry::StoreFileName(), Text)) Doc.Parse(Text);
  return Doc;
}

// Changes the store; false from Change leaves the file as it is.
void ChangeStore(const std::function<bool(TIniDocument&)>& Change) {
  const std::string File = TRegistry::StoreFileName();
  if (!ForceDirectories(File.substr(0, File.rfind('/')))) {
    throw EDIRIDIError("Cannot create the folder of " + File + ": " + std::strerror(errno));
  }
  // The text is parsed inside the callback, so the change is applied to what UpdateTextFile hands
  // over and not to an earlier copy.
  UpdateTextFile(File, [&](std::string& Text) {
    TIniDocument Doc;
    Doc.Parse(Text);
    if (!Change(Doc)) return false;
    Text = Doc.Text();
    return true;
  });
}

bool KeyPathExists(const TIniDocument& Doc, const AnsiString& Path) {
  // The root, the Run key and the parents of the Run key, such as "Software\Microsoft", exist
  // without any section in the file.
  if (Path.empty() || IsRunPath(Path) || IsAtOrBelow(AnsiString(kRunKey), Path)) return true;
  for (const std::string& Section : Doc.Sections()) {
    if (IsAtOrBelow(PathOfStore(Section), Path)) return true;
  }
  return false;
}

}  // namespace

TRegistry::TRegistry() = default;

std::string TRegistry::StoreFileName() { return UserConfigDirectory() + "/pellmore/registry.ini"; }

// With "Software\Pellmore" open, "Setup" gives "Software\Pellmore\Setup", "\Setup" gives "Setup",
// and an empty Key gives the open path itself.
AnsiString TRegistry::Resolve(const AnsiString& Key) const {
  if (!Key.empty() && Key.front() == '\\') return Normalized(Key);
  const AnsiString Relative = Normalized(Key);
  if (FCurrentPath.empty()) return Relative;
  return Relative.empty() ? FCurrentPath : FCurrentPath + "\\" + Relative;
}

bool TRegistry::IsRunKey() const { return FKeyOpen && IsRunPath(FCurrentPath); }

bool TRegistry::OpenKey(const AnsiString& Key, bool CanCreate) {
  const AnsiString Path = Resolve(Key);
  if (!KeyPathExists(LoadStore(), Path)) {
    // CreateKey resolves Key again, which gives the same Path because FCurrentPath has not changed
    // yet. The state is set after this point, so a failed open leaves the previously open key
    // open.
    if (!CanCreate || !CreateKey(Key)) return false;
  }
  FCurrentPath = Path;
  FKeyOpen = true;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const AnsiString& Key) {
  const AnsiString Path = Resolve(Key);
  if (!KeyPathExists(LoadStore(), Path)) return false;
  FCurrentPath = Path;
  FKeyOpen = true;
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FCurrentPath.clear();
  FKeyOpen = false;
  FReadOnly = false;
}

bool TRegistry::KeyExists(const AnsiString& Key) const { return KeyPathExists(LoadStore(), Resolve(Key)); }

bool TRegistry::CreateKey(const AnsiString& Key) {
  const AnsiString Path = Resolve(Key);
  if (Path.empty()) return true;
  try {
    ChangeStore([&](TIniDocument& Doc) {
      // Checked again inside the update, since another program may have added the key after the
      // caller looked; returning false then leaves the file alone.
      if (KeyPathExists(Doc, Path)) return false;
      Doc.AddSection(StoreSection(Path));
      return true;
    });
  } catch (const EDIRIDIError& E) {
    throw ERegistryException("Failed to create key " + Path + ": " + E.Message());
  }
  return true;
}

bool TRegistry::DeleteKey(const AnsiString& Key) {
  const AnsiString Path = Resolve(Key);
  // Besides the root and the Run key, this refuses every parent of the Run key, so "\Software"
  // cannot be deleted as a whole.
  if (Path.empty() || IsAtOrBelow(AnsiString(kRunKey), Path)) return false;
  bool Existed = false;
  ChangeStore([&](TIniDocument& Doc) {
    for (const std::string& Section : Doc.Sections()) {
      // EraseSection stands on the left of "||" so that it still runs once Existed is true; the
      // other way round, just the first match would go.
      if (IsAtOrBelow(PathOfStore(Section), Path)) Existed = Doc.EraseSection(Section) || Existed;
    }
    return Existed;
  });
  // The open key may have been the deleted one or below it, and its path must not stay in use.
  if (Existed && FKeyOpen && IsAtOrBelow(FCurrentPath, Path)) CloseKey();
  return Existed;
}

std::vector<AnsiString> TRegistry::GetKeyNames() const {
  std::vector<AnsiString> Names;
  auto Add = [&](const AnsiString& Path) {
    if (Path.size() <= FCurrentPath.size() || !IsAtOrBelow(Path, FCurrentPath)) return;
    const std::size_t Start = FCurrentPath.empty() ? 0 : FCurrentPath.size() + 1;
    // Takes just the next path part. With "Software\Pellmore" open, Start is 18, and
    // "Software\Pellmore\ListWindows\Search Staff List" yields the 11 characters "ListWindows".
    // Without a further separator the length is huge and substr stops at the end of the text.
    const AnsiString Child = Path.substr(Start, Path.find('\\', Start) - Start);
    for (const AnsiString& N : Names) {
      if (SameTextAscii(N, Child)) return;
    }
    Names.push_back(Child);
  };
  for (const std::string& Section : LoadStore().Sections()) Add(PathOfStore(Section));
  // The Run key has no need of a section, so it is added by hand for its parents to list it.
  Add(AnsiString(kRunKey));
  return Names;
}

bool TRegistry::StoredValue(const AnsiString& Name, std::string& Stored) const {
  if (!FKeyOpen || FCurrentPath.empty()) return false;
  if (IsRunKey()) {
    AnsiString Value;
    if (!ReadAutostartValue(Name, Value)) return false;
    // Autostart values carry no type, so the string tag is put in front and callers handle one
    // format.
    Stored = "S:" + Value;
    return true;
  }
  const TIniDocument Doc = LoadStore();
  const std::string* V = Doc.Find(StoreSection(FCurrentPath), StoreName(Name));
  if (V == nullptr) return false;
  // Unescaping comes first because the escapes stand for UTF-8 bytes; PutValue applies the two
  // steps in the opposite order.
  Stored = Utf8ToWin1252(Unescape(*V));
  return true;
}

void TRegistry::PutValue(const AnsiString& Name, const std::string& Stored) {
  if (!FKeyOpen || FCurrentPath.empty() || FReadOnly) RaiseSet(Name);
  try {
    if (IsRunKey()) {
      if (Stored.compare(0, 2, "S:") != 0) RaiseSet(Name, "the key holds strings only");
      WriteAutostartValue(Name, Stored.substr(2));
      return;
    }
    ChangeStore([&](TIniDocument& Doc) {
      // The tag is escaped along with the text, so " padded " is stored as "S: padded\x20": its
      // first blank is no longer at the start. As the tag is part of the value, a write can also
      // change the type.
      Doc.Write(StoreSection(FCurrentPath), StoreName(Name), Escape(Win1252ToUtf8(Stored), "", ""));
      return true;
    });
  } catch (const ERegistryException&) {
    // RaiseSet above throws this class from inside the try; the next handler would wrap its
    // message a second time.
    throw;
  } catch (const EDIRIDIError& E) {
    RaiseSet(Name, E.Message());
  }
}

bool TRegistry::ValueExists(const AnsiString& Name) const {
  std::string Stored;
  return StoredValue(Name, Stored);
}

TRegDataType TRegistry::GetDataType(const AnsiString& Name) const {
  std::string Stored;
  // A missing value and text without a tag both give rdUnknown.
  if (!StoredValue(Name, Stored) || Stored.size() < 2 || Stored[1] != ':') return rdUnknown;
  switch (Stored[0]) {
    case 'S': return rdString;
    case 'I': return rdInteger;
    case 'F': return rdFloat;
    default: return rdUnknown;
  }
}

bool TRegistry::DeleteValue(const AnsiString& Name) {
  if (!FKeyOpen || FCurrentPath.empty() || FReadOnly) return false;
  if (IsRunKey()) return DeleteAutostartValue(Name);
  bool Existed = false;
  ChangeStore([&](TIniDocument& Doc) {
    Existed = Doc.DeleteKey(StoreSection(FCurrentPath), StoreName(Name));
    return Existed;
  });
  return Existed;
}

std::vector<AnsiString> TRegistry::GetValueNames() const {
  if (!FKeyOpen || FCurrentPath.empty()) return {};
  if (IsRunKey()) return AutostartValueNames();
  std::vector<AnsiString> Names;
  for (const std::string& Key : LoadStore().Keys(StoreSection(FCurrentPath))) Names.push_back(NameOfStore(Key));
  return Names;
}

AnsiString TRegistry::ReadString(const AnsiString& Name) const {
  std::string Stored;
  if (!StoredValue(Name, Stored)) return "";
  if (Stored.compare(0, 2, "S:") != 0) RaiseType(Name);
  return Stored.substr(2);
}

void TRegistry::WriteString(const AnsiString& Name, const AnsiString& Value) { PutValue(Name, "S:" + Value); }

Integer TRegistry::ReadInteger(const AnsiString& Name) const {
  std::string Stored;
  if (!StoredValue(Name, Stored)) RaiseGet(Name);
  Integer Value = 0;
  // A wrong tag and a number that does not parse, such as "I:abc", give the same type error.
  if (Stored.compare(0, 2, "I:") != 0 || !TryStrToInt(std::string_view(Stored).substr(2), Value)) RaiseType(Name);
  return Value;
}

void TRegistry::WriteInteger(const AnsiString& Name, Integer Value) { PutValue(Name, "I:" + IntToStrA(Value)); }

bool TRegistry::ReadBool(const AnsiString& Name) const { return ReadInteger(Name) != 0; }

void TRegistry::WriteBool(const AnsiString& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

double TRegistry::ReadFloat(const AnsiString& Name) const {
  std::string Stored;
  if (!StoredValue(Name, Stored)) RaiseGet(Name);
  double Value = 0;
  // The decimal point is passed explicitly here and in WriteFloat, so both sides agree on the
  // text.
  if (Stored.compare(0, 2, "F:") != 0 || !TryStrToFloat(std::string_view(Stored).substr(2), '.', Value)) {
    RaiseType(Name);
  }
  return Value;
}

void TRegistry::WriteFloat(const AnsiString& Name, double Value) { PutValue(Name, "F:" + FloatToStrDec('.', Value)); }

}  // namespace diridi
