/*
 * Carries out the setup commands on a configuration that no server is using. RunSetupCommand picks
 * a function by command name, checks the words that need parsing, starts an engine with a quiet
 * log and lets the function change users, databases and rights through it. The functions do not
 * print: they add lines to Done, which goes to Out only when the configuration has been saved and
 * the engine is closed. Rights are a bit set throughout, and ParseRights and RightsText turn words
 * into it and back.
 */
#include "apps/posserver/setup_commands.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "apps/posserver/server_engine.h"
#include "apps/posserver/server_log.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/server/config/config_defaults.h"

namespace posserver {

namespace {

using diridi::AnsiString;
using diridi::TDIRIDIEngineManager;

// The place of a name is its bit: read is 1, insert 2, update 4 and so on up to restore, 1024. The
// engine is given these numbers, so the order must stay, and a new name needs kRightCount raised.
const char* const kRightNames[] = {"read", "insert", "update", "delete", "create", "alter",
                                   "drop", "rename", "maintain", "backup", "restore"};
constexpr int kRightCount = 11;
constexpr int kAllRights = (1 << kRightCount) - 1;

// The rights of a RIGHTS word; a usage error naming what is wrong.
int RightsOf(const TCommandLine& Command, const std::string& Text) {
  // The whole text is tried first, and the words singly only to name the wrong one: "read,foo"
  // names foo. For "" or "read," the loop finds no wrong word, so the last line reports an empty
  // right. Fail must not return here.
  int Rights = 0;
  if (ParseRights(Text, Rights)) return Rights;
  std::istringstream Words(Text);
  std::string Word;
  while (std::getline(Words, Word, ',')) {
    if (!ParseRights(Word, Rights)) Command.Fail("unknown right \"" + Word + "\"");
  }
  Command.Fail("unknown right \"\"");
}

// A name with * or ? stands for every user it matches.
bool IsPattern(const std::string& Name) { return Name.find_first_of("*?") != std::string::npos; }

// Also called just for its error: GetServerUser raises one for an unknown user, which RemoveUser
// and Grant rely on.
bool Administrator(TDIRIDIEngineManager& Engine, const std::string& UserName) {
  AnsiString Password, Description;
  bool IsAdministrator = false;
  diridi::Word MaxConnections = 0;
  Engine.GetServerUser(UserName, Password, Description, IsAdministrator, MaxConnections);
  return IsAdministrator;
}

// Never an empty password; never the one everybody knows for an
// administrator.
void CheckPassword(const std::string& Password, bool ForAdministrator) {
  if (Password.empty()) throw std::runtime_error("a password cannot be empty");
  if (ForAdministrator && Password == diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD) {
    throw std::runtime_error("an administrator cannot have the default password: choose another one");
  }
}

// The entry of Pattern (compared without regard to case, as the server
// does) among the user entries of Database: its name as stored, and its
// rights; False when there is none.
bool FindEntry(TDIRIDIEngineManager& Engine, const std::string& Database, const std::string& Pattern,
               AnsiString& Stored, diridi::Integer& Rights) {
  // Without a match Stored and Rights are left as they were, so callers start Rights at 0. Changes
  // to an entry go through Stored, the spelling the server has.
  std::vector<AnsiString> Names;
  Engine.GetServerDatabaseUserNames(Database, Names);
  for (const AnsiString& Name : Names) {
    if (diridi::SameTextAscii(Name, Pattern)) {
      Stored = Name;
      Engine.GetServerDatabaseUser(Database, Name, Rights);
      return true;
    }
  }
  return false;
}

std::string RightsLine(const std::string& User, const std::string& Database, int Rights) {
  return "rights of " + User + " on " + Database + ": " + RightsText(Rights);
}

using TLines = std::vector<std::string>;

void AddDatabase(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& Name = Command.Word("NAME");
  // Made absolute so that the entry does not depend on the directory the command ran in: from
  // /srv/pos, "../data" becomes /srv/data. This step works on the text alone, without following
  // links.
  const std::string Directory = std::filesystem::absolute(Command.Word("DIRECTORY")).lexically_normal().string();
  Engine.AddServerDatabase(Name, Command.Word("DESCRIPTION"), Directory);
  Done.push_back("database " + Name + " added, its tables in " + Directory);
}

struct TGrant {
  std::string Database;
  int Rights;
};

// The --database options of add-user.
std::vector<TGrant> GrantsOf(const TCommandLine& Command) {
  std::vector<TGrant> Grants;
  for (const std::string& Given : Command.Values("--database")) {
    // The first "=" splits name and rights. Without one, substr takes the whole text as the name
    // and all rights stay; "POS=" is an error, as its rights are empty.
    const std::size_t Equals = Given.find('=');
    TGrant Grant{Given.substr(0, Equals), kAllRights};
    if (Grant.Database.empty()) Command.Fail("--database wants NAME[=RIGHTS], not \"" + Given + "\"");
    if (Equals != std::string::npos) Grant.Rights = RightsOf(Command, Given.substr(Equals + 1));
    for (const TGrant& Earlier : Grants) {
      if (diridi::SameTextAscii(Earlier.Database, Grant.Database)) {
        Command.Fail("--database " + Grant.Database + " given twice");
      }
    }
    Grants.push_back(Grant);
  }
  return Grants;
}

void AddUser(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& Name = Command.Word("NAME");
  const std::string& Password = Command.Word("PASSWORD");
  const bool Admin = Command.Has("--admin");
  const int MaxConnections = Command.Number("--max-connections", 1, 65535, 100);
  const std::vector<TGrant> Grants = GrantsOf(Command);

  // Everything that can be checked before a change.
  CheckPassword(Password, Admin);
  for (const TGrant& Grant : Grants) {
    AnsiString Description, Path;
    Engine.GetServerDatabase(Grant.Database, Description, Path);
  }

  // Then the changes, each undone when a later one fails. An entry that a
  // user of this name left behind takes the new rights.
  Engine.AddServerUser(Name, Password, {}, Admin, static_cast<diridi::Word>(MaxConnections));
  // Each undo step is added after its change has succeeded, so the list holds just what has to be
  // taken back.
  std::vector<std::function<void()>> Undo{[&] { Engine.DeleteServerUser(Name); }};
  try {
    for (const TGrant& Grant : Grants) {
      AnsiString Stored;
      diridi::Integer Before = 0;
      if (FindEntry(Engine, Grant.Database, Name, Stored, Before)) {
        Engine.ModifyServerDatabaseUser(Grant.Database, Stored, Grant.Rights);
        Undo.push_back([&Engine, Grant, Stored, Before] { Engine.ModifyServerDatabaseUser(Grant.Database, Stored, Before); });
      } else {
        Engine.AddServerDatabaseUser(Grant.Database, Name, Grant.Rights);
        Undo.push_back([&Engine, Grant, Name] { Engine.DeleteServerDatabaseUser(Grant.Database, Name); });
      }
    }
  } catch (...) {
    // Backwards, so that the rights are taken back before the user they belong to. A step that
    // fails does not keep the others from running, and the error that started the undoing is the
    // one passed on.
    for (auto It = Undo.rbegin(); It != Undo.rend(); ++It) {
      try {
        (*It)();
      } catch (...) {
      }
    }
    throw;
  }
  Done.push_back("user " + Name + " added" + (Admin ? " as an administrator" : "") + ", at most " +
                 std::to_string(MaxConnections) + " connections");
  for (const TGrant& Grant : Grants) Done.push_back(RightsLine(Name, Grant.Database, Grant.Rights));
}

void SetPassword(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& Name = Command.Word("NAME");
  CheckPassword(Command.Word("PASSWORD"), Administrator(Engine, Name));
  Engine.ModifyServerUserPassword(Name, Command.Word("PASSWORD"));
  Done.push_back("password of " + Name + " set");
}

void RemoveUser(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& Name = Command.Word("NAME");
  Administrator(Engine, Name);  // an unknown user is named before anything changes
  // The user's own entries go with it, so that a later user of that name
  // does not find rights it was never given.
  std::vector<AnsiString> Databases;
  Engine.GetServerDatabaseNames(Databases);
  for (const AnsiString& Database : Databases) {
    AnsiString Stored;
    diridi::Integer Rights = 0;
    if (FindEntry(Engine, Database, Name, Stored, Rights)) {
      Engine.DeleteServerDatabaseUser(Database, Stored);
      Done.push_back("rights of " + Name + " on " + Database + " removed");
    }
  }
  std::vector<AnsiString> Procedures;
  Engine.GetServerProcedureNames(Procedures);
  for (const AnsiString& Procedure : Procedures) {
    std::vector<AnsiString> Users;
    Engine.GetServerProcedureUserNames(Procedure, Users);
    for (const AnsiString& User : Users) {
      if (!diridi::SameTextAscii(User, Name)) continue;
      Engine.DeleteServerProcedureUser(Procedure, User);
      Done.push_back("rights of " + Name + " on the procedure " + Procedure + " removed");
    }
  }
  // Last, so that after a failure above the user is still there and the command can be run again.
  Engine.DeleteServerUser(Name);
  Done.push_back("user " + Name + " removed");
}

void Grant(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& User = Command.Word("USER");
  const std::string& Database = Command.Word("DATABASE");
  const int Rights = RightsOf(Command, Command.Word("RIGHTS"));
  if (!IsPattern(User)) Administrator(Engine, User);  // names an unknown user
  AnsiString Description, Path;
  Engine.GetServerDatabase(Database, Description, Path);
  AnsiString Stored;
  diridi::Integer Before = 0;
  if (FindEntry(Engine, Database, User, Stored, Before)) {
    // Rights are added to those there: read and insert (3) with update (4) granted give 7. Without
    // an entry Before stays 0, so the line reported below holds for both cases.
    Engine.ModifyServerDatabaseUser(Database, Stored, Before | Rights);
  } else {
    Engine.AddServerDatabaseUser(Database, User, Rights);
  }
  Done.push_back(RightsLine(User, Database, Before | Rights));
}

void Revoke(const TCommandLine& Command, TDIRIDIEngineManager& Engine, TLines& Done) {
  const std::string& User = Command.Word("USER");
  const std::string& Database = Command.Word("DATABASE");
  // Without a RIGHTS word the whole entry goes; "all" instead keeps the entry with no rights left.
  const bool Some = !Command.Word("RIGHTS").empty();
  const int Rights = Some ? RightsOf(Command, Command.Word("RIGHTS")) : kAllRights;
  AnsiString Description, Path;
  Engine.GetServerDatabase(Database, Description, Path);
  AnsiString Stored;
  diridi::Integer Before = 0;
  // The user itself is not looked up, so entries of patterns or of a user since removed can be
  // revoked as well.
  if (!FindEntry(Engine, Database, User, Stored, Before)) {
    throw std::runtime_error(User + " has no rights of its own on " + Database);
  }
  if (Some) {
    // Revoking insert (2) from 7 leaves 5, read and update.
    Engine.ModifyServerDatabaseUser(Database, Stored, Before & ~Rights);
    Done.push_back(RightsLine(User, Database, Before & ~Rights));
  } else {
    Engine.DeleteServerDatabaseUser(Database, Stored);
    Done.push_back("rights of " + User + " on " + Database + " removed");
  }
}

}  // namespace

bool ParseRights(const std::string& Text, int& Rights) {
  // Rights is reset and then filled word by word, so after False it may hold part of the text's
  // rights and must not be used.
  Rights = 0;
  std::istringstream Words(Text);
  std::string Word;
  // Stays False for an empty text, which also keeps back() below from being called on an empty
  // string.
  bool Any = false;
  while (std::getline(Words, Word, ',')) {
    // Names must match exactly, in lower case and without spaces: "read,update" gives 1 | 4 = 5,
    // while "read, update" is refused.
    bool Known = Word == "all";
    if (Known) Rights |= kAllRights;
    for (int Bit = 0; Bit < kRightCount; ++Bit) {
      if (Word == kRightNames[Bit]) {
        Rights |= 1 << Bit;
        Known = true;
      }
    }
    if (!Known) return false;
    Any = true;
  }
  // A trailing comma leaves an empty name that getline does not return.
  return Any && Text.back() != ',';
}

std::string RightsText(int Rights) {
  // Bits above the eleven known ones are ignored. 5 gives "read, update", whose space ParseRights
  // would not take back.
  if ((Rights & kAllRights) == kAllRights) return "all";
  std::string Text;
  for (int Bit = 0; Bit < kRightCount; ++Bit) {
    if ((Rights & (1 << Bit)) == 0) continue;
    if (!Text.empty()) Text += ", ";
    Text += kRightNames[Bit];
  }
  return Text.empty() ? "none" : Text;
}

int RunSetupCommand(const TCommandLine& Command, std::ostream& Out, std::ostream& Err) {
  using TSetup = void (*)(const TCommandLine&, TDIRIDIEngineManager&, TLines&);
  const std::string& Name = Command.Spec().Name;
  // Any name not listed runs Revoke, so a new command has to be added before that last branch.
  const TSetup Setup = Name == "add-database"   ? AddDatabase
                       : Name == "add-user"     ? AddUser
                       : Name == "set-password" ? SetPassword
                       : Name == "remove-user"  ? RemoveUser
                       : Name == "grant"        ? Grant
                                                : Revoke;
  // The command line is checked whole before the engine starts.
  if (Name == "add-user") {
    // The results are dropped here: the calls are for their usage errors, and the setup function
    // parses again. Limits and default must match those in AddUser.
    Command.Number("--max-connections", 1, 65535, 100);
    GrantsOf(Command);
  }
  if (Name == "grant" || (Name == "revoke" && !Command.Word("RIGHTS").empty())) {
    RightsOf(Command, Command.Word("RIGHTS"));
  }
  const std::string Password = Command.Password("--config-password");
  TServerLog Log(Err, true);
  TLines Done;
  {
    // The block closes the engine before anything is reported; an exception from Setup or
    // CheckSaved skips the lines in Done.
    TServerEngine Server(BaseSettings(Command.Word("CONFIGDIR"), Password), Log, Err);
    Setup(Command, Server.Engine(), Done);
    Server.CheckSaved();
  }
  for (const std::string& Line : Done) Out << Line << '\n';
  Out.flush();
  return 0;
}

}  // namespace posserver
