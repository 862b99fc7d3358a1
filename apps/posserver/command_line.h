// posserver's command line: the sub-commands with their words and options,
// their usage texts, and the checks that name a wrong argument.
//
// A command's words are its positional arguments, in order, and its
// options ("--name" alone, or "--name VALUE"), in any order among them.
// "--help" or "-h" anywhere asks for the command's usage. After "--" every
// argument is a word. Everything wrong
// raises TUsageError with a text that names the argument ("add-user:
// missing PASSWORD", "serve: --main-port wants a number from 0 to 65535,
// not \"x\""); the caller prints it with the command's usage and exits 2.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace posserver {

class TUsageError : public std::runtime_error {
 public:
  // Command: the sub-command whose usage goes with the text ("" for the
  // whole program's).
  TUsageError(const std::string& Command, const std::string& Text)
      : std::runtime_error(Text), FCommand(Command) {}
  const std::string& Command() const { return FCommand; }

 private:
  std::string FCommand;
};

// One sub-command: its words (those in Optional may be left out, at the
// end), its options without and with a value (Repeated ones may be given
// more than once), and its usage text.
struct TCommandSpec {
  std::string Name;
  std::vector<std::string> Required;
  std::vector<std::string> Optional;
  std::vector<std::string> Flags;
  std::vector<std::string> Valued;
  std::vector<std::string> Repeated;
  const char* Usage;
};

// The sub-command called Name; nullptr for none.
const TCommandSpec* FindCommand(const std::string& Name);
// The whole program's usage: every sub-command and what they share.
std::string ProgramUsage();

// One command line parsed against its command's spec.
class TCommandLine {
 public:
  // Parses Args from From on; raises TUsageError (no parse happens once
  // help is asked for).
  TCommandLine(const TCommandSpec& Spec, const std::vector<std::string>& Args, std::size_t From);

  const TCommandSpec& Spec() const { return FSpec; }
  bool WantsHelp() const { return FHelp; }

  // The word called Name; empty when an optional one was left out.
  const std::string& Word(const std::string& Name) const;
  bool Has(const std::string& Option) const { return FOptions.count(Option) > 0; }
  // The (last) value of Option; Default without one.
  std::string Value(const std::string& Option, const std::string& Default = {}) const;
  // Every value of a repeated option, in order.
  const std::vector<std::string>& Values(const std::string& Option) const;

  // Option's value as a whole number from Least to Most; Default without
  // it.
  int Number(const std::string& Option, int Least, int Most, int Default) const;
  // Option's value as a size in bytes (a number, or one followed by K, M
  // or G for binary multiples) from Least to the largest the engine holds;
  // 0 without it.
  int Size(const std::string& Option, int Least) const;
  // Option's value as a dotted IPv4 address; Default without it.
  std::string Address(const std::string& Option, const std::string& Default) const;
  // Option's value, which must not be empty; Default without it.
  std::string Password(const std::string& Option, const std::string& Default = {}) const;

  // Raises TUsageError for this command.
  [[noreturn]] void Fail(const std::string& Text) const;

 private:
  const TCommandSpec& FSpec;
  bool FHelp = false;
  std::map<std::string, std::string> FWords;
  std::map<std::string, std::vector<std::string>> FOptions;
};

}  // namespace posserver
