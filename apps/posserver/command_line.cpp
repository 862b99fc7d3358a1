/*
 * Parses a sub-command's arguments against a table of specs and hands them out by name.
 * FindCommand picks the spec, and the TCommandLine constructor sorts the arguments into FWords and
 * FOptions, checking only names, counts and repeats. The values themselves are checked later, when
 * Number, Size, Address or Password is called, so a bad value goes unnoticed until its getter
 * runs. Errors from both stages leave through Fail, which throws TUsageError with the command's
 * name. The parsed object refers to its spec instead of copying it, which works because the table
 * lives until the program ends.
 */
#include "apps/posserver/command_line.h"

#include <arpa/inet.h>

#include <cctype>
#include <limits>

namespace posserver {

namespace {

// Plain text that nothing compares with the parser: the accepted option names come from the table
// in Commands(), and the defaults from whoever calls the getters. A renamed option or changed
// default has to be edited here as well.
const char* const kServeUsage =
    R"(posserver serve CONFIGDIR [OPTION]...
       posserver CONFIGDIR [OPTION]...
  Runs the server with its configuration in CONFIGDIR until SIGTERM or
  SIGINT, which stop it cleanly. Once both ports listen it prints
  "main port P" and "admin port P" on standard output; its log goes to
  standard error.
  The first command on a new CONFIGDIR makes the directory (mode 0700) and
  its configuration file "drsrvr.scf" (mode 0600), which then holds the
  administrator "Admin" with the default password "DBAdmin", every client
  address allowed, and no database. The server refuses to run while an
  administrator has the default password (or none): set-password sets it.
  A running server holds its configuration: a second server, or a setup
  command, on the same CONFIGDIR fails until it ends.
  --main-port P            the clients' port (12005; 0: a free port)
  --admin-port P           the administration port (12006; 0: a free port)
  --address A              the IPv4 address both ports listen on (127.0.0.1;
                           0.0.0.0 listens on every address of the machine)
  --name N                 the server's name (POSServer)
  --encryption-password W  the password of encrypted connections (the
                           engine's default)
  --encrypted-only         refuse connections that are not encrypted
  --config-password W      the password the configuration file is
                           enciphered with (the engine's default); give the
                           same one to every command on CONFIGDIR
  --log FILE               append the log to FILE too (made with mode 0600)
  --data-cache SIZE        bytes of records, index pages and blob blocks
  --index-cache SIZE       each session keeps of each open table (32K, 64K,
  --blob-cache SIZE        32K; at least 8K, 32K, 8K); SIZE is a number of
                           bytes, or one followed by K, M or G
  --dead-session-expires S seconds a session whose client went away is kept
                           for the client to resume it (43200; 0: no limit)
  --max-dead-sessions N    such sessions kept at most (64)
  --dead-session-interval S
                           seconds between two sweeps of them (30)
                           The last three are kept in the configuration.
  --dead-lock-grace S      seconds a gone client's session keeps a
                           transaction or a lock that another session waits
                           for (30); then it is rolled back and let go
)";

const char* const kAddDatabaseUsage =
    R"(posserver add-database CONFIGDIR NAME DIRECTORY [DESCRIPTION]
                 [--config-password W]
  Adds the database NAME, whose tables are in DIRECTORY (made when it does
  not exist).
)";

// The parser stores each --database value whole, so "DATABASE=RIGHTS" reaches the caller of
// Values() unsplit.
const char* const kAddUserUsage =
    R"(posserver add-user CONFIGDIR NAME PASSWORD [--admin]
                 [--max-connections N] [--database DATABASE[=RIGHTS]]...
                 [--config-password W]
  Adds the user NAME with PASSWORD (not empty; for an administrator not the
  default one), connected at most N times at once (100), with RIGHTS (all
  when not given) on each DATABASE. --admin makes an administrator, who has
  every right on every database and may use the administration port. All
  of it is done, or nothing.
  RIGHTS: all, or a comma list of read, insert, update, delete, create,
  alter, drop, rename, maintain, backup, restore.
)";

const char* const kSetPasswordUsage =
    R"(posserver set-password CONFIGDIR NAME PASSWORD [--config-password W]
  Gives the user NAME the password PASSWORD (not empty; for an administrator
  not the default one).
)";

const char* const kRemoveUserUsage =
    R"(posserver remove-user CONFIGDIR NAME [--config-password W]
  Removes the user NAME and the rights given to that name; rights given to
  a pattern of names stay.
)";

const char* const kGrantUsage =
    R"(posserver grant CONFIGDIR USER DATABASE RIGHTS [--config-password W]
  Adds RIGHTS to those of USER on DATABASE. USER is a user's name or a
  pattern of names (* any characters, ? one). Of the names and patterns
  given rights on a database, the first in alphabetical order (where "*"
  comes before letters) that matches a user decides that user's rights.
)";

// Word("RIGHTS") gives empty text when the word is left out. Has() cannot tell, as it looks only
// at options.
const char* const kRevokeUsage =
    R"(posserver revoke CONFIGDIR USER DATABASE [RIGHTS] [--config-password W]
  Takes RIGHTS away from USER on DATABASE; what is left stays USER's, even
  none. Without RIGHTS, USER's entry on DATABASE goes, and a pattern that
  matches USER may then decide its rights there.
)";

// This command has its own option list: --address and --config-password, which serve takes, are
// refused here as unknown options.
const char* const kStandInUsage =
    R"(posserver stand-in CONFIGDIR [OPTION]...
  Runs the stand-in for the store's point-of-sale server until SIGTERM or
  SIGINT. The first start on a new CONFIGDIR configures it: the databases
  "POS Data", "POS Sample" and "POS System Data" in the store's folders
  under c:\Pellmore (that is, under $PELLMORE_ROOT/c/Pellmore) and
  "Install" in CONFIGDIR, each with its sample data; the users "POS User"
  and "SUser"; the remote procedures "GetDateTime", "ServerID", "RegApp",
  "SetupDB" and "UnRegApp"; and the sample report templates (".rtm") in
  c:\Pellmore\Report Import. Later starts keep what is there. Both ports
  listen on 127.0.0.1, and discovery requests are answered on
  127.255.255.255. Once all three listen it prints "main port P", "admin
  port P" and "discovery port P" on standard output.
  --main-port P            the clients' port (22007; 0: a free port)
  --admin-port P           the administration port (22008; 0: a free port)
  --discovery-port P       the port of discovery requests
                           ($PELLMORE_DISCOVERY_REQUEST_PORT, else 22009; 0:
                           a free port); replies go to the requester's
                           $PELLMORE_DISCOVERY_REPLY_PORT, else 22010
  --name N                 the name discovery replies and "ServerID" give
                           (this computer's name, at most 15 characters)
  --start-time T           the server's clock starts at the local time T
                           ("YYYY-MM-DD HH:MM[:SS]") and runs on from there
  --admin-password W       the administrator's password when it still has
                           the default one (a random one otherwise, written
                           to CONFIGDIR/admin-password); never the default
                           password itself
  --log FILE               append the log to FILE too
)";

// With no words in its spec, any argument here that is not an option or an option's value is
// refused as unexpected. Only --option and --row may be repeated; a second --port, for example,
// fails as given twice.
const char* const kSeedUsage =
    R"(posserver seed [--port P] [--address A] [--database D] [--user U]
                 [--password W] [--option KEY=VALUE]... [--store-code CODE]
                 [--row TABLE;FIELD=VALUE;...]...
  Writes into a running stand-in (at A, 127.0.0.1, port P, 22007), through
  a remote session of U ("POS User") with W (the stand-in's password), in
  the database D ("POS Data"): each program option KEY, the store code of
  the "Company" row, and each row (";" inside a name or value written as
  "\;"; numbers with ".", dates YYYY-MM-DD[ HH:MM[:SS]], Booleans T or F,
  an empty value left empty). It prints a line for each.
)";

// ProgramUsage adds this once after all the commands; a single command's Usage text does not
// contain it.
const char* const kCommonUsage =
    R"(Setup commands change the configuration of a server that is not running
(a running server is administered through its administration port); they
print what they did. RIGHTS are named as under add-user. Words after "--"
are never options (a password that begins with "-", for one).
Exit status: 0 on success, 1 on a failure (told on standard error), 2 on a
wrong command line.
)";

const std::vector<TCommandSpec>& Commands() {
  // Built on the first call and kept until the program ends, so pointers from FindCommand and the
  // reference in TCommandLine stay valid. Each entry follows the field order of TCommandSpec:
  // Name, Required, Optional, Flags, Valued, Repeated, Usage. An option in Repeated must be in
  // Valued too, as --database of add-user is, because the parser recognises options only through
  // Flags and Valued.
  static const std::vector<TCommandSpec> List{
      {"serve",
       {"CONFIGDIR"},
       {},
       {"--encrypted-only"},
       {"--main-port", "--admin-port", "--address", "--name", "--encryption-password", "--config-password", "--log",
        "--data-cache", "--index-cache", "--blob-cache", "--dead-session-expires", "--max-dead-sessions",
        "--dead-session-interval", "--dead-lock-grace"},
       {},
       kServeUsage},
      {"add-database", {"CONFIGDIR", "NAME", "DIRECTORY"}, {"DESCRIPTION"}, {}, {"--config-password"}, {},
       kAddDatabaseUsage},
      {"add-user",
       {"CONFIGDIR", "NAME", "PASSWORD"},
       {},
       {"--admin"},
       {"--max-connections", "--database", "--config-password"},
       {"--database"},
       kAddUserUsage},
      {"set-password", {"CONFIGDIR", "NAME", "PASSWORD"}, {}, {}, {"--config-password"}, {}, kSetPasswordUsage},
      {"remove-user", {"CONFIGDIR", "NAME"}, {}, {}, {"--config-password"}, {}, kRemoveUserUsage},
      {"grant", {"CONFIGDIR", "USER", "DATABASE", "RIGHTS"}, {}, {}, {"--config-password"}, {}, kGrantUsage},
      {"revoke", {"CONFIGDIR", "USER", "DATABASE"}, {"RIGHTS"}, {}, {"--config-password"}, {}, kRevokeUsage},
      {"stand-in",
       {"CONFIGDIR"},
       {},
       {},
       {"--main-port", "--admin-port", "--discovery-port", "--name", "--start-time", "--admin-password", "--log"},
       {},
       kStandInUsage},
      {"seed",
       {},
       {},
       {},
       {"--port", "--address", "--database", "--user", "--password", "--option", "--store-code", "--row"},
       {"--option", "--row"},
       kSeedUsage},
  };
  return List;
}

bool Contains(const std::vector<std::string>& List, const std::string& Item) {
  for (const std::string& Entry : List) {
    // Only the exact spelling matches: neither "--Main-Port" nor the shortened "--main" stands for
    // "--main-port".
    if (Entry == Item) return true;
  }
  return false;
}

// The whole number Text begins with; Used is how many characters it took
// (0 when Text begins with none).
long long LeadingNumber(const std::string& Text, std::size_t& Used) {
  try {
    // Reads decimal digits after optional blanks and a sign, and stops at the first other
    // character: "12x" gives 12 with Used 2. It throws when there is no number or when the number
    // does not fit a long long.
    return std::stoll(Text, &Used);
  } catch (...) {
    // Callers must test Used and not the result, since -1 is also what the text "-1" gives.
    Used = 0;
    return -1;
  }
}

// Word and Values return references, so their "nothing there" results need objects that outlive
// the call; a local or temporary would leave the reference dangling.
const std::string kNone;
const std::vector<std::string> kNoValues;

}  // namespace

const TCommandSpec* FindCommand(const std::string& Name) {
  for (const TCommandSpec& Spec : Commands()) {
    if (Spec.Name == Name) return &Spec;
  }
  // A null result means the name is unknown, so callers must test it before they build a
  // TCommandLine.
  return nullptr;
}

std::string ProgramUsage() {
  std::string Text;
  for (const TCommandSpec& Spec : Commands()) Text += std::string("usage: ") + Spec.Usage + "\n";
  return Text + kCommonUsage;
}

TCommandLine::TCommandLine(const TCommandSpec& Spec, const std::vector<std::string>& Args, std::size_t From)
    : FSpec(Spec) {
  // Help is looked for before anything is parsed, so "add-user --help" works although its words
  // are missing. The search stops at "--", after which "--help" is an ordinary word.
  for (std::size_t I = From; I < Args.size() && Args[I] != "--"; ++I) {
    if (Args[I] == "--help" || Args[I] == "-h") {
      FHelp = true;
      // FWords and FOptions are still empty here, so a caller must check WantsHelp() before it
      // relies on any word, even a required one.
      return;
    }
  }
  std::size_t Words = 0;
  bool OptionsEnded = false;
  for (std::size_t I = From; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    // Only the first "--" is dropped; a later one is kept as a word.
    if (Arg == "--" && !OptionsEnded) {
      OptionsEnded = true;
      continue;
    }
    // An argument with a single dash, such as "-x", is not taken for an option and counts as a
    // word.
    if (!OptionsEnded && Arg.size() > 2 && Arg.compare(0, 2, "--") == 0) {
      if (Contains(Spec.Flags, Arg)) {
        // The empty entry is what makes Has() true for a flag. Giving a flag twice is accepted and
        // has no further effect.
        FOptions[Arg].push_back({});
      } else if (Contains(Spec.Valued, Arg)) {
        // The next argument is taken as the value whatever it looks like: "--log --name" makes
        // "--name" the log file. Only the end of the arguments counts as a missing value.
        if (I + 1 == Args.size()) Fail(Arg + " needs a value");
        std::vector<std::string>& Values = FOptions[Arg];
        // The list already holds a value only if the option came earlier, so this catches the
        // second use of an option that may not be repeated.
        if (!Values.empty() && !Contains(Spec.Repeated, Arg)) Fail(Arg + " given twice");
        Values.push_back(Args[++I]);
      } else {
        // The form "--name=N" ends here too, since the whole argument is compared with the option
        // names.
        Fail("unknown option " + Arg);
      }
      continue;
    }
    // Words are named by position, first through Required and then through Optional. For
    // add-database, words 0 to 2 are CONFIGDIR, NAME and DIRECTORY, word 3 is Optional[3 - 3],
    // DESCRIPTION, and a fifth word is refused.
    if (Words < Spec.Required.size()) {
      FWords[Spec.Required[Words]] = Arg;
    } else if (Words < Spec.Required.size() + Spec.Optional.size()) {
      FWords[Spec.Optional[Words - Spec.Required.size()]] = Arg;
    } else {
      Fail("unexpected argument \"" + Arg + "\"");
    }
    ++Words;
  }
  // Words is also the index of the first required word not given: "add-user DIR bob" leaves it at
  // 2, so the message names Required[2], PASSWORD.
  if (Words < Spec.Required.size()) Fail("missing " + Spec.Required[Words]);
}

const std::string& TCommandLine::Word(const std::string& Name) const {
  const auto It = FWords.find(Name);
  // The reference points into this object or to kNone, so it must not be kept longer than the
  // TCommandLine.
  return It == FWords.end() ? kNone : It->second;
}

std::string TCommandLine::Value(const std::string& Option, const std::string& Default) const {
  const auto It = FOptions.find(Option);
  // back() needs a list that is not empty. That holds because the constructor adds a value to each
  // list it creates, or throws and leaves no object.
  return It == FOptions.end() ? Default : It->second.back();
}

const std::vector<std::string>& TCommandLine::Values(const std::string& Option) const {
  const auto It = FOptions.find(Option);
  return It == FOptions.end() ? kNoValues : It->second;
}

int TCommandLine::Number(const std::string& Option, int Least, int Most, int Default) const {
  if (!Has(Option)) return Default;
  const std::string Text = Value(Option);
  std::size_t Used = 0;
  long long Result = LeadingNumber(Text, Used);
  // Used must reach the end of the text, which turns away "80x" (2 of 3 characters). Both limits
  // are ints, so a number between them survives the cast unchanged.
  if (Used > 0 && Used == Text.size() && Result >= Least && Result <= Most) return static_cast<int>(Result);
  Fail(Option + " wants a number from " + std::to_string(Least) + " to " + std::to_string(Most) + ", not \"" +
       Text + "\"");
}

int TCommandLine::Size(const std::string& Option, int Least) const {
  // The 0 is returned without comparing it with Least, so a caller can tell "not given" from a
  // size as long as Least is above 0.
  if (!Has(Option)) return 0;
  constexpr long long Most = std::numeric_limits<int>::max();
  const std::string Text = Value(Option);
  std::size_t Used = 0;
  long long Result = LeadingNumber(Text, Used);
  // Exactly one character after the digits is treated as a unit; "64KB" leaves two and fails the
  // check below.
  if (Used > 0 && Used + 1 == Text.size()) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    const char Unit = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[Used])));
    const int Shift = Unit == 'K' ? 10 : Unit == 'M' ? 20 : Unit == 'G' ? 30 : -1;
    // The limit is shifted down before the number is shifted up, so an oversized value is caught
    // without overflow. "64K" gives 64 << 10 = 65536; for "2G" the limit is Most >> 30 = 1, so it
    // becomes -1. An unknown unit or a negative number also becomes -1, which the range check
    // refuses as long as Least is not negative.
    Result = Shift < 0 || Result < 0 || Result > (Most >> Shift) ? -1 : Result << Shift;
    // Counts the unit as read, so that sizes with and without one pass through the same check.
    Used = Text.size();
  }
  if (Used > 0 && Used == Text.size() && Result >= Least && Result <= Most) return static_cast<int>(Result);
  Fail(Option + " wants a size from " + std::to_string(Least) + " bytes to 2G-1, not \"" + Text + "\"");
}

std::string TCommandLine::Address(const std::string& Option, const std::string& Default) const {
  if (!Has(Option)) return Default;
  const std::string Text = Value(Option);
  in_addr Parsed{};
  // inet_pton accepts only the dotted form with four numbers, so "localhost" fails. Parsed is not
  // used further: the caller gets the text, and Default is returned unchecked.
  if (inet_pton(AF_INET, Text.c_str(), &Parsed) != 1) {
    Fail(Option + " wants an IPv4 address, not \"" + Text + "\"");
  }
  return Text;
}

std::string TCommandLine::Password(const std::string& Option, const std::string& Default) const {
  if (!Has(Option)) return Default;
  // Leaving the option out and giving it an empty value are kept apart: the first yields Default,
  // the second is an error.
  if (Value(Option).empty()) Fail(Option + " wants a password, not an empty text");
  return Value(Option);
}

// The name is passed separately as well as in the text, so the catcher can look up the matching
// usage with FindCommand.
void TCommandLine::Fail(const std::string& Text) const { throw TUsageError(FSpec.Name, FSpec.Name + ": " + Text); }

}  // namespace posserver
