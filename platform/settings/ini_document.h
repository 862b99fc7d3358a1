// The text of an INI file in memory, and the locked reading and replacing of
// such a file.
//
// TIniDocument keeps the lines of the text in order: sections ("[name]")
// with their "key=value" lines, and comments, blank lines and lines without
// "=" as they stand, so that a rewrite keeps them. Section names and keys
// are compared without regard to ASCII case, as Windows does; the first
// spelling written is kept. Keys and values are held trimmed of blanks.
//
// ReadTextFile reads a file whole. UpdateTextFile reads, changes and
// replaces a file while holding an exclusive lock on its directory, so that
// two writers (two processes) never lose each other's change; the new text
// goes to a temporary file that is renamed over the old one, so a reader
// never sees half a file and needs no lock.
//
// Not thread-safe: a document belongs to its user.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace diridi {

class TIniDocument {
 public:
  void Parse(std::string_view Text);
  std::string Text() const;

  bool SectionExists(std::string_view Section) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view Section) const;
  // The value, or nullptr when the section or the key is missing.
  const std::string* Find(std::string_view Section, std::string_view Key) const;
  // Writes the value, adding the section and the key when missing.
  void Write(std::string_view Section, std::string_view Key, std::string_view Value);
  // Adds the section when missing.
  void AddSection(std::string_view Section);
  bool DeleteKey(std::string_view Section, std::string_view Key);
  bool EraseSection(std::string_view Section);

 private:
  struct TLine {
    std::string Key;
    std::string Value;  // the whole line when Raw
    bool Raw = false;
  };
  struct TSection {
    std::string Name;
    bool Nameless = false;  // the lines before the first header
    std::vector<TLine> Lines;
  };
  TSection* FindSection(std::string_view Section);
  const TSection* FindSection(std::string_view Section) const;
  std::vector<TSection> FSections;
};

// False when the file does not exist; raises EDIRIDIError for another
// failure.
bool ReadTextFile(const std::string& OSPath, std::string& Text);

// Change gets the file's text ("" when there is none) and answers whether to
// write it back. Raises EDIRIDIError with the system's text when the file
// cannot be written.
void UpdateTextFile(const std::string& OSPath, const std::function<bool(std::string& Text)>& Change);

}  // namespace diridi
