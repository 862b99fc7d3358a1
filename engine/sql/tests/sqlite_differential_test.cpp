// The parser beside SQLite 3 on the dialect both read: every SELECT of
// tests/differential/accepted.sql is accepted by both (SQLite prepares it on
// the schema of schema.sql), every one of refused.sql is refused by both.
// The parser alone is asked here; nothing is prepared or run in this
// engine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

std::filesystem::path CorpusDirectory() {
  return std::filesystem::path(DIRIDI_SQL_SOURCE_DIR) / "tests" / "differential";
}

// The non-empty lines that are not "--" comments; a line that starts with
// blanks continues the statement before it.
std::vector<std::string> ReadStatements(const std::string& Name) {
  std::ifstream In(CorpusDirectory() / Name);
  std::vector<std::string> Statements;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.empty() || Line.rfind("--", 0) == 0) continue;
    if (Line[0] == ' ' && !Statements.empty()) {
      Statements.back() += "\n" + Line;
    } else {
      Statements.push_back(Line);
    }
  }
  return Statements;
}

class SqliteDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &FSqlite), SQLITE_OK);
    std::ifstream In(CorpusDirectory() / "schema.sql");
    const std::string Schema((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sqlite3_exec(FSqlite, Schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(FSqlite); }
  ~SqliteDifferentialTest() override { delete FStatement; }

  bool SqliteAccepts(const std::string& SQL, std::string& Error) {
    sqlite3_stmt* Prepared = nullptr;
    const char* Tail = nullptr;
    const int Result = sqlite3_prepare_v2(FSqlite, SQL.c_str(), -1, &Prepared, &Tail);
    if (Result != SQLITE_OK) Error = sqlite3_errmsg(FSqlite);
    sqlite3_finalize(Prepared);
    // Text after the statement (other than a ";") counts as a refusal.
    while (Result == SQLITE_OK && Tail != nullptr && *Tail != '\0') {
      if (*Tail != ' ' && *Tail != '\n' && *Tail != ';') return false;
      ++Tail;
    }
    return Result == SQLITE_OK && Prepared != nullptr;
  }

  bool ParserAccepts(const std::string& SQL, std::string& Error) {
    try {
      FStatement->ParseStatement(SQL, 1, 1);
      return true;
    } catch (const EDIRIDIEngineError& E) {
      Error = E.what();
      return false;
    }
  }

  sqlite3* FSqlite = nullptr;
  TTestDatabase FDb{true};
  TDIRIDIStatementManager* FStatement = new TDIRIDIStatementManager(&FDb.Database());
};

TEST_F(SqliteDifferentialTest, SharedSelectsAreAcceptedByBoth) {
  const std::vector<std::string> Statements = ReadStatements("accepted.sql");
  ASSERT_GT(Statements.size(), 50u);
  for (const std::string& SQL : Statements) {
    std::string Error;
    EXPECT_TRUE(SqliteAccepts(SQL, Error)) << "SQLite refuses: " << SQL << "\n" << Error;
    EXPECT_TRUE(ParserAccepts(SQL, Error)) << "the parser refuses: " << SQL << "\n" << Error;
  }
}

TEST_F(SqliteDifferentialTest, MalformedSelectsAreRefusedByBoth) {
  const std::vector<std::string> Statements = ReadStatements("refused.sql");
  ASSERT_GT(Statements.size(), 30u);
  for (const std::string& SQL : Statements) {
    std::string Error;
    EXPECT_FALSE(SqliteAccepts(SQL, Error)) << "SQLite accepts: " << SQL;
    EXPECT_FALSE(ParserAccepts(SQL, Error)) << "the parser accepts: " << SQL;
  }
}

}  // namespace
}  // namespace diridi
