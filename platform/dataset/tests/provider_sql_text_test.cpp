/*
 * Checks which table name is read from the text of an SQL statement, and how TProviderSupport
 * behaves when nothing overrides it. An empty name stands for a statement with no single table to
 * name. The defaults report no SQL support and no update done, and they throw when asked to
 * execute.
 */
#include <gtest/gtest.h>

#include "platform/dataset/provider.h"

namespace diridi {
namespace {

TEST(ProviderSQLTextTest, TableNameOfAStatement) {
  // Names inside quoted text, comments and subqueries must not count. Quotes and brackets around a
  // name are taken off, and a join or a list of tables gives no name.
  const std::vector<std::pair<std::u16string, std::u16string>> Cases{
      {u"SELECT * FROM Items", u"Items"},
      {u"select Name from Items where ID = 1", u"Items"},
      {u"SELECT * FROM Items I ORDER BY I.Name", u"Items"},
      {u"SELECT * FROM Items AS I WHERE I.ID > 2", u"Items"},
      {u"SELECT * FROM \"Order Lines\" WHERE X = 'FROM Other'", u"Order Lines"},
      {u"SELECT * FROM [Order Lines];", u"Order Lines"},
      {u"SELECT (SELECT MAX(ID) FROM Other) AS M FROM Items", u"Items"},
      {u"SELECT * -- FROM Commented\n FROM Items", u"Items"},
      {u"SELECT * FROM Items, Lines", u""},
      {u"SELECT * FROM Items JOIN Lines ON Lines.Item = Items.ID", u""},
      {u"SELECT * FROM Items I INNER JOIN Lines L ON L.Item = I.ID", u""},
      {u"INSERT INTO Items (ID) VALUES (1)", u"Items"},
      {u"UPDATE Items SET Name = 'x'", u"Items"},
      {u"DELETE FROM Items WHERE ID = 1", u"Items"},
      {u"SELECT 1", u""},
      {u"CREATE TABLE Items (ID INTEGER)", u""},
      {u"", u""},
      {u"SELECT * FROM", u""},
      {u"SELECT * FROM WHERE", u""},
  };
  for (const auto& [SQL, Table] : Cases) {
    EXPECT_EQ(GetTableNameFromSQL(SQL), Table) << std::string(SQL.begin(), SQL.end());
  }
}

TEST(ProviderSQLTextTest, DefaultsOfTheInterface) {
  TProviderSupport Support;
  EXPECT_FALSE(Support.PSIsSQLSupported());
  EXPECT_FALSE(Support.PSUpdateRecord(ukModify, nullptr));
  EXPECT_THROW(Support.PSExecute(), EDIRIDIError);
  EXPECT_THROW(Support.PSExecuteStatement(u"SELECT 1", nullptr, nullptr), EDIRIDIError);
  // The code of the previous error, 77, is carried over as PreviousError of the new one; without a
  // previous error it is 0.
  EUpdateError Prev("before", "1", 77, 0, nullptr);
  std::unique_ptr<EUpdateError> E = Support.PSGetUpdateException(std::runtime_error("broken"), &Prev);
  EXPECT_STREQ(E->what(), "broken");
  EXPECT_EQ(E->ErrorCode(), 0);
  EXPECT_EQ(E->PreviousError(), 77);
  EXPECT_EQ(Support.PSGetUpdateException(std::runtime_error("x"), nullptr)->PreviousError(), 0);
}

}  // namespace
}  // namespace diridi
