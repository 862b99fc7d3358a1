// posserver's command line and its setup sub-commands: help, wrong command
// lines, and users and rights changed whole or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/posserver/tests/posserver_test_support.h"

namespace posserver_setup_test {

using namespace posserver::testing;
using diridi::AnsiString;

// Drives posserver's command line by two routes and checks what each leaves behind. RunHere calls
// RunPosServer inside the test process, for help and wrong command lines; Run starts the program
// as a child process, for commands that change the configuration. Both put the result in Output
// and Errors, which the next run overwrites, so checks must follow their own command. Config()
// reads the configuration file afresh, so logins and rights are judged by what was stored and not
// by the messages alone.
class PosServerSetupTest : public TPosServerFixture {
 protected:
  // The configuration as the last command left it.
  std::unique_ptr<diridi::TDIRIDIServerConfiguration> Config() { return LoadConfiguration(ConfigFile()); }

  // LoadConfiguration needs an engine in the test process. As a member it exists before the test
  // body starts and outlasts every Config() result made there.
  diridi::TDIRIDIScopedEngineManager Engine{true};
};

TEST_F(PosServerSetupTest, HelpGoesToStandardOutput) {
  for (const char* Help : {"--help", "-h"}) {
    ASSERT_EQ(RunHere({Help}), 0) << Help;
    EXPECT_EQ(Errors, "");
    for (const char* Text : {"usage:", "posserver serve CONFIGDIR", "posserver add-database", "posserver add-user",
                             "posserver set-password", "posserver remove-user", "posserver grant",
                             "posserver revoke", "127.0.0.1", "12005", "12006", "maintain", "--config-password",
                             "--log FILE", "--dead-session-expires"}) {
      EXPECT_NE(Output.find(Text), std::string::npos) << Text;
    }
  }
  for (const char* Command : {"serve", "add-database", "add-user", "set-password", "remove-user", "grant", "revoke"}) {
    // CONFIGDIR is missing here, which alone would end in status 2; --help takes precedence and
    // gives 0.
    ASSERT_EQ(RunHere({Command, "--help"}), 0) << Command;
    EXPECT_EQ(Errors, "");
    // rfind with position 0 can match only at the very start, so this is a "starts with" test;
    // find would also accept the text further on.
    EXPECT_EQ(Output.rfind("usage: posserver " + std::string(Command), 0), 0u) << Output;
    // "usage: " is 7 characters long, so remove-user's own help has its name at offset 7. In the
    // help of the other commands it must not occur.
    EXPECT_EQ(Output.find("posserver remove-user"), Command == std::string("remove-user") ? 7u : std::string::npos)
        << Command << ": its own usage alone";
  }
  // Help anywhere among a command's words; the program's own streams.
  ASSERT_EQ(Run({"add-user", ConfigDir(), "--help"}), 0);
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(Output.rfind("usage: posserver add-user", 0), 0u) << Output;
  // The fixture only names this directory and never makes it, so finding it would mean add-user
  // had gone to work despite --help.
  EXPECT_FALSE(std::filesystem::exists(ConfigDir()));
}

TEST_F(PosServerSetupTest, AWrongCommandLineNamesTheArgumentAndChangesNothing) {
  const std::string D = ConfigDir();
  // Said is a fragment looked up anywhere in Errors, so a case may leave out the end of the
  // message.
  struct TCase {
    std::vector<std::string> Args;
    std::string Said;
  };
  // A line that starts with a directory and no command word is taken as serve, hence "serve:" in
  // those messages. Limits are inclusive: an interval from 1 refuses 0, and a maximum of 65535
  // refuses 65536. Database names match whatever their case, so Store and STORE=read count as the
  // same one twice. Rights are split at commas, so "read," holds an empty second right and is
  // refused.
  const std::vector<TCase> Cases{
      {{}, "posserver: missing CONFIGDIR"},
      {{"serve"}, "serve: missing CONFIGDIR"},
      {{D, "extra"}, "serve: unexpected argument \"extra\""},
      {{D, "--main-port", "70000"}, "--main-port wants a number from 0 to 65535, not \"70000\""},
      {{D, "--admin-port"}, "--admin-port needs a value"},
      {{D, "--address", "nowhere"}, "--address wants an IPv4 address, not \"nowhere\""},
      {{D, "--dead-session-interval", "0"}, "--dead-session-interval wants a number from 1 to 65535, not \"0\""},
      {{D, "--dead-lock-grace", "-1"}, "--dead-lock-grace wants a number from 0 to 86400"},
      {{D, "--dead-session-expires", "65536"}, "--dead-session-expires wants a number from 0 to 65535"},
      {{D, "--max-dead-sessions", "many"}, "--max-dead-sessions wants a number from 0 to 65535"},
      {{D, "--log"}, "--log needs a value"},
      {{D, "--config-password", ""}, "--config-password wants a password"},
      {{D, "--fast"}, "serve: unknown option --fast"},
      {{"add-database", D, "Store"}, "add-database: missing DIRECTORY"},
      {{"add-user", D, "Clerk"}, "add-user: missing PASSWORD"},
      {{"add-user", D, "Clerk", "pw", "--max-connections"}, "--max-connections needs a value"},
      {{"add-user", D, "Clerk", "pw", "--max-connections", "0"},
       "--max-connections wants a number from 1 to 65535, not \"0\""},
      {{"add-user", D, "Clerk", "pw", "--database", "Store=read,fly"}, "unknown right \"fly\""},
      {{"add-user", D, "Clerk", "pw", "--database", "=read"}, "--database wants NAME[=RIGHTS]"},
      {{"add-user", D, "Clerk", "pw", "--database", "Store", "--database", "STORE=read"},
       "--database STORE given twice"},
      {{"add-user", D, "Clerk", "pw", "--bogus"}, "add-user: unknown option --bogus"},
      {{"set-password", D, "Admin"}, "set-password: missing PASSWORD"},
      {{"set-password", D, "Admin", "pw", "more"}, "set-password: unexpected argument \"more\""},
      {{"remove-user", D}, "remove-user: missing NAME"},
      {{"grant", D, "Clerk", "Store"}, "grant: missing RIGHTS"},
      {{"grant", D, "Clerk", "Store", "read,"}, "unknown right \"\""},
      {{"revoke", D, "Clerk"}, "revoke: missing DATABASE"},
      {{"revoke", D, "Clerk", "Store", "fly"}, "unknown right \"fly\""},
  };
  for (const TCase& Case : Cases) {
    std::string Shown;
    // Brackets keep an empty argument visible in a failure message, as in [--config-password] [].
    for (const std::string& A : Case.Args) Shown += "[" + A + "] ";
    EXPECT_EQ(RunHere(Case.Args), 2) << Shown;
    EXPECT_EQ(Output, "") << Shown;
    // The message must be the first thing written, with no log line ahead of it.
    EXPECT_EQ(Errors.rfind("posserver", 0), 0u) << Shown << '\n' << Errors;
    EXPECT_NE(Errors.find(Case.Said), std::string::npos) << Shown << '\n' << Errors;
    EXPECT_NE(Errors.find("usage: posserver"), std::string::npos) << Shown;
  }
  // One look after the loop is enough: nothing in it removes the directory, so one made by an
  // earlier case would still be here.
  EXPECT_FALSE(std::filesystem::exists(D));
  // The program's own exit status and streams.
  EXPECT_EQ(Run({"add-user", D, "Clerk"}), 2);
  EXPECT_EQ(Output, "");
  // Through the real process the message must come first and the command's own usage on the very
  // next line.
  EXPECT_EQ(Errors.rfind("posserver add-user: missing PASSWORD\nusage: posserver add-user", 0), 0u) << Errors;
  EXPECT_FALSE(std::filesystem::exists(D));
}

TEST_F(PosServerSetupTest, AddUserDoesAllItWasAskedOrNothing) {
  ASSERT_EQ(Run({"add-database", ConfigDir(), "Store", Scratch.File("store"), "Shop data"}), 0) << Errors;
  EXPECT_EQ(Output, "database Store added, its tables in " + Scratch.File("store") + "\n");
  // Added without the last argument that Store was given, which is therefore optional.
  ASSERT_EQ(Run({"add-database", ConfigDir(), "Office", Scratch.File("office")}), 0) << Errors;

  // A database that does not exist, named last: no user, no rights.
  EXPECT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--database", "Store=read", "--database", "Ghost"}), 1);
  EXPECT_NE(Errors.find("Ghost"), std::string::npos) << Errors;
  // Store=read was valid and stood before Ghost, so a command that worked through its options one
  // by one would have left the user and that right behind. Status 1 marks a well-formed command
  // that was refused, against 2 for a wrong command line.
  EXPECT_FALSE(Config()->LoginUser("Clerk", "pw"));
  EXPECT_EQ(RightsOf(*Config(), "Store", "Clerk"), -1);

  // The same again, mended, is done whole.
  ASSERT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--max-connections", "3", "--database", "Store=read,insert",
                 "--database", "Office"}),
            0)
      << Errors;
  EXPECT_EQ(Output,
            "user Clerk added, at most 3 connections\n"
            "rights of Clerk on Store: read, insert\n"
            "rights of Clerk on Office: all\n");
  EXPECT_EQ(Errors, "") << "no log lines";
  auto After = Config();
  EXPECT_TRUE(After->LoginUser("Clerk", "pw"));
  // read is 0x001 and insert 0x002, together 0x003. Office was named without "=RIGHTS" and so gets
  // all of them, 0x7FF.
  EXPECT_EQ(RightsOf(*After, "Store", "Clerk"), 0x003);
  EXPECT_EQ(RightsOf(*After, "Office", "Clerk"), 0x7FF);

  // A user that exists is left as it is.
  EXPECT_EQ(Run({"add-user", ConfigDir(), "clerk", "other", "--database", "Store=delete"}), 1);
  // "clerk" is recognised as the existing Clerk. The refusal covers the whole command: the old
  // password still logs in, and the rights stay 0x003 with no delete added.
  EXPECT_NE(Errors.find("already exists"), std::string::npos) << Errors;
  EXPECT_TRUE(Config()->LoginUser("Clerk", "pw"));
  EXPECT_EQ(RightsOf(*Config(), "Store", "Clerk"), 0x003);

  ASSERT_EQ(Run({"add-user", ConfigDir(), "Boss", "B0ss-pw", "--admin"}), 0) << Errors;
  // 100 is the limit given when --max-connections is left out.
  EXPECT_EQ(Output, "user Boss added as an administrator, at most 100 connections\n");
}

TEST_F(PosServerSetupTest, RightsAreGrantedAndRevokedAndUsersChangedAndRemoved) {
  ASSERT_EQ(Run({"add-database", ConfigDir(), "Store", Scratch.File("store")}), 0) << Errors;
  ASSERT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--database", "Store=read"}), 0) << Errors;

  ASSERT_EQ(Run({"grant", ConfigDir(), "Clerk", "Store", "insert,update"}), 0) << Errors;
  EXPECT_EQ(Output, "rights of Clerk on Store: read, insert, update\n");
  // grant adds to what is there: 0x001 for read, with 0x002 and 0x004 for insert and update, makes
  // 0x007.
  EXPECT_EQ(RightsOf(*Config(), "Store", "Clerk"), 0x007);
  // A pattern of user names is granted as the server takes it.
  ASSERT_EQ(Run({"grant", ConfigDir(), "*", "Store", "read"}), 0) << Errors;
  // The pattern has an entry of its own under the literal name "*", apart from Clerk's.
  EXPECT_EQ(RightsOf(*Config(), "Store", "*"), 0x001);
  // Unknown users and databases are named.
  EXPECT_EQ(Run({"grant", ConfigDir(), "Nobody", "Store", "read"}), 1);
  EXPECT_NE(Errors.find("Nobody"), std::string::npos) << Errors;
  EXPECT_EQ(Run({"grant", ConfigDir(), "Clerk", "Ghost", "read"}), 1);
  EXPECT_NE(Errors.find("Ghost"), std::string::npos) << Errors;

  ASSERT_EQ(Run({"revoke", ConfigDir(), "Clerk", "Store", "read,update"}), 0) << Errors;
  // Taking read and update from 0x007 leaves 0x002, insert.
  EXPECT_EQ(Output, "rights of Clerk on Store: insert\n");
  ASSERT_EQ(Run({"revoke", ConfigDir(), "Clerk", "Store", "insert"}), 0) << Errors;
  EXPECT_EQ(Output, "rights of Clerk on Store: none\n");
  // Revoking the last right by name keeps the entry with value 0. Only revoke without a list of
  // rights removes it, after which RightsOf gives -1 and a further revoke finds nothing and fails
  // with 1.
  EXPECT_EQ(RightsOf(*Config(), "Store", "Clerk"), 0);
  ASSERT_EQ(Run({"revoke", ConfigDir(), "Clerk", "Store"}), 0) << Errors;
  EXPECT_EQ(Output, "rights of Clerk on Store removed\n");
  EXPECT_EQ(RightsOf(*Config(), "Store", "Clerk"), -1);
  EXPECT_EQ(Run({"revoke", ConfigDir(), "Clerk", "Store"}), 1);

  // A password that looks like an option, after "--".
  ASSERT_EQ(Run({"set-password", ConfigDir(), "clerk", "--", "--help"}), 0) << Errors;
  EXPECT_TRUE(Config()->LoginUser("Clerk", "--help"));
  ASSERT_EQ(Run({"set-password", ConfigDir(), "clerk", "new-pw"}), 0) << Errors;
  // The name is echoed as typed, while the login below finds the user as Clerk.
  EXPECT_EQ(Output, "password of clerk set\n");
  EXPECT_TRUE(Config()->LoginUser("Clerk", "new-pw"));
  EXPECT_EQ(Run({"set-password", ConfigDir(), "Nobody", "pw"}), 1);
  EXPECT_EQ(Run({"set-password", ConfigDir(), "Clerk", ""}), 1);
  // An empty password is refused by the command itself with status 1, unlike an empty
  // --config-password, which is a wrong command line.
  EXPECT_NE(Errors.find("empty"), std::string::npos) << Errors;

  // A user removed takes its own rights along; a pattern's stay.
  ASSERT_EQ(Run({"grant", ConfigDir(), "Clerk", "Store", "read"}), 0) << Errors;
  // The grant just before is needed because the earlier revoke removed Clerk's entry; without it
  // there would be no rights line to expect.
  ASSERT_EQ(Run({"remove-user", ConfigDir(), "Clerk"}), 0) << Errors;
  EXPECT_EQ(Output, "rights of Clerk on Store removed\nuser Clerk removed\n");
  auto After = Config();
  EXPECT_FALSE(After->LoginUser("Clerk", "new-pw"));
  EXPECT_EQ(RightsOf(*After, "Store", "Clerk"), -1);
  EXPECT_EQ(RightsOf(*After, "Store", "*"), 0x001);
  EXPECT_EQ(Run({"remove-user", ConfigDir(), "Clerk"}), 1);
  // Errors holds only what the failed second remove-user wrote.
  EXPECT_EQ(Errors.find("information:"), std::string::npos) << "no log lines: " << Errors;
}

}  // namespace posserver_setup_test
