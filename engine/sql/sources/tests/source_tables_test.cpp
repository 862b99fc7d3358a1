// Source tables over real tables: naming and opening, the join list, the
// nested-loop reader against a plain nested loop (forwards and backwards),
// the join filter with its plan entries, the reduction of join conditions
// and the referenced tables of expressions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_dump.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/key_join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

TTestIndex IndexOn(const AnsiString& Name, const AnsiString& Field) {
  TTestIndex Index;
  Index.Name = Name;
  Index.Fields = {Field};
  return Index;
}

// Three tables: a (k, v), b (k, w) with an index on k, c (w, n) without
// an index.
class SourceTablesTest : public ::testing::Test {
 protected:
  SourceTablesTest() {
    A = std::make_unique<TTestTable>(Db.Database(), "a",
                                     std::vector<TDIRIDIFieldDefinition>{TestField("k", DIRIDI_INTEGER),
                                                                         TestField("v", DIRIDI_STRING, 10)});
    B = std::make_unique<TTestTable>(Db.Database(), "b",
                                     std::vector<TDIRIDIFieldDefinition>{TestField("k", DIRIDI_INTEGER),
                                                                         TestField("w", DIRIDI_STRING, 10)},
                                     std::vector<TTestIndex>{IndexOn("ByK", "k")});
    C = std::make_unique<TTestTable>(Db.Database(), "c",
                                     std::vector<TDIRIDIFieldDefinition>{TestField("w", DIRIDI_STRING, 10),
                                                                         TestField("n", DIRIDI_INTEGER)});
    for (auto [K, V] : std::vector<std::pair<int, const char*>>{{1, "a1"}, {2, "a2"}, {3, "a3"}, {4, "a4"}}) {
      A->InsertRow({{"k", LargeInt{K}}, {"v", AnsiString(V)}});
    }
    for (auto [K, W] : std::vector<std::pair<int, const char*>>{{1, "b1"}, {1, "b2"}, {2, "b3"}, {5, "b4"}}) {
      B->InsertRow({{"k", LargeInt{K}}, {"w", AnsiString(W)}});
    }
    for (auto [W, N] : std::vector<std::pair<const char*, int>>{{"b1", 10}, {"b3", 30}, {"b3", 31}, {"zz", 99}}) {
      C->InsertRow({{"w", AnsiString(W)}, {"n", LargeInt{N}}});
    }
  }
  ~SourceTablesTest() override {
    delete Statement;
    A.reset();
    B.reset();
    C.reset();
  }

  // Parses SQL and opens its source tables.
  TDIRIDIQueryManager& Parse(const AnsiString& SQL) {
    Statement->ParseStatement(SQL, 1, 1);
    TDIRIDIQueryManager& Query = *Statement->DataQuery();
    for (TDIRIDISourceTable* Table : Query.FSourceTables) {
      Table->Open(nullptr, false);
      Table->InitializeCurRecordBuffer();
    }
    return Query;
  }
  TDIRIDISourceTable& Table(const AnsiString& Alias) {
    TDIRIDISourceTable* Found = Statement->DataQuery()->FindSourceTable(Alias);
    EXPECT_NE(Found, nullptr) << Alias;
    return *Found;
  }
  // The JOIN clauses become joins from the given sources, their conditions
  // verified; join orders follow the sources.
  void MakeJoins(const std::vector<AnsiString>& Sources) {
    TDIRIDIQueryManager& Query = *Statement->DataQuery();
    TDIRIDIExprVerifier& Verifier = *Statement->ExpressionVerifier();
    Verifier.SetFieldCallback(&Query, &TDIRIDIQueryManager::SourceFieldBindCallback);
    for (Integer I = 0; I < Query.FJoinExpressions.Count(); ++I) {
      TDIRIDIJoinExpression& Clause = *Query.FJoinExpressions.Items(I);
      Verifier.VerifyExpression(Clause.FJoinTokens, true, false);
      TDIRIDIExprToken* Tokens = Clause.FJoinTokens;
      Clause.FJoinTokens = nullptr;
      Table(Sources.at(static_cast<std::size_t>(I))).AddJoin(Clause.FJoinType, Tokens, Clause.FTargetTable);
    }
    Query.MasterSourceTable()->FJoinOrder = 1;
    Query.MasterSourceTable()->BumpJoinOrders();
  }
  // A column's value in its table's current record: NULL at the end.
  std::string Value(const AnsiString& Alias, const AnsiString& Field) {
    TDIRIDISourceTable& T = Table(Alias);
    if (T.FEndOfTable) return "NULL";
    TDIRIDIExprToken Token;
    Token.TokenType = etFIELD;
    Token.FieldName = Field;
    Token.SourceAlias = Alias;
    if (!TDIRIDIQueryManager::SourceFieldBindCallback(Statement->DataQuery(), Token)) return "?";
    TDIRIDIQueryManager::SourceFieldValueCallback(Statement->DataQuery(), nullptr, Token);
    if (Token.IsNull) return "NULL";
    if (Token.DataType == DIRIDI_STRING) return reinterpret_cast<const char*>(Token.Value());
    return std::to_string(GetInt32LE(Token.Value()));
  }
  // Every combination the reader delivers, each the values of Columns
  // ("alias.field").
  std::vector<std::string> ReadAll(const std::vector<std::pair<AnsiString, AnsiString>>& Columns, bool Backwards) {
    TDIRIDISourceTable& Master = *Statement->DataQuery()->MasterSourceTable();
    std::vector<std::string> Rows;
    bool Found = Backwards ? Master.LastRecordRead(jtNone) : Master.FirstRecordRead(jtNone);
    while (Found) {
      std::string Row;
      for (const auto& [Alias, Field] : Columns) Row += (Row.empty() ? "" : " ") + Value(Alias, Field);
      Rows.push_back(Row);
      if (Rows.size() > 1000) break;
      Found = Backwards ? Master.PriorRecordRead() : Master.NextRecordRead();
    }
    return Rows;
  }

  TTestDatabase Db{false};
  std::unique_ptr<TTestTable> A;
  std::unique_ptr<TTestTable> B;
  std::unique_ptr<TTestTable> C;
  TDIRIDIStatementManager* Statement = new TDIRIDIStatementManager(&Db.Database());
};

// The rows of a plain nested loop over the tables' data.
struct TRowA {
  int K;
  std::string V;
};
struct TRowB {
  int K;
  std::string W;
};
struct TRowC {
  std::string W;
  int N;
};
const std::vector<TRowA> kA = {{1, "a1"}, {2, "a2"}, {3, "a3"}, {4, "a4"}};
const std::vector<TRowB> kB = {{1, "b1"}, {1, "b2"}, {2, "b3"}, {5, "b4"}};
const std::vector<TRowC> kC = {{"b1", 10}, {"b3", 30}, {"b3", 31}, {"zz", 99}};

std::vector<std::string> Reversed(std::vector<std::string> Rows) {
  std::reverse(Rows.begin(), Rows.end());
  return Rows;
}

// ---- Naming ----

TEST_F(SourceTablesTest, NamesGiveTheirTableDatabaseAndCorrelationName) {
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  const AnsiString Directory = Db.Database().Directory();
  struct TCase {
    AnsiString Name;
    AnsiString Table;
    AnsiString Database;
  };
  const TCase Cases[] = {
      {"items", "items", Directory},
      {"items.dat", "items", Directory},
      {"items.txt", "items.txt", Directory},
      {"c:\\data\\stock.dat", "stock", "c:\\data"},
      {"c:/data/stock", "stock", "c:\\data"},
      {"\\\\server\\share\\dir\\\\t", "t", "\\\\server\\share\\dir"},
      {"Memory\\temp", "temp", "Memory"},
      {"\\memory\\temp.dat", "temp", "Memory"},
  };
  for (const TCase& Case : Cases) {
    TDIRIDISourceTable Table(&Query);
    Table.SetTableName(Case.Name);
    EXPECT_EQ(Table.TableName(), Case.Table) << Case.Name;
    EXPECT_EQ(Table.DatabaseName(), Case.Database) << Case.Name;
    EXPECT_EQ(Table.AliasName(), RemoveFileExt(Case.Table)) << Case.Name;
  }
  // A correlation name stays when the name changes.
  TDIRIDISourceTable Table(&Query);
  Table.SetAliasName("x");
  Table.SetTableName("items");
  EXPECT_EQ(Table.AliasName(), "x");
}

TEST_F(SourceTablesTest, AStatementOfTheMemoryDatabaseNamesItsTablesThere) {
  TDIRIDIDatabaseManager* Memory = Db.Session().OpenDatabase("Memory", "", false, false, false);
  auto* InMemory = new TDIRIDIStatementManager(Memory);
  InMemory->ParseStatement("SELECT * FROM items", 1, 1);
  EXPECT_EQ(InMemory->DataQuery()->MasterSourceTable()->DatabaseName(), "Memory");
  delete InMemory;
  Db.Session().CloseDatabase(Memory, false);
}

TEST_F(SourceTablesTest, InAServerSessionPathsNameDatabases) {
  Db.Engine().SetIsServer(true);
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  TDIRIDISourceTable Plain(&Query);
  Plain.SetTableName("items");
  EXPECT_EQ(Plain.DatabaseName(), Db.Database().Name());
  TDIRIDISourceTable Named(&Query);
  Named.SetTableName("\\Sales\\items.dat");
  EXPECT_EQ(Named.DatabaseName(), "Sales");
  EXPECT_EQ(Named.TableName(), "items");
  Db.Engine().SetIsServer(false);
}

// ---- Opening ----

TEST_F(SourceTablesTest, OpeningMakesAReadOnlySourceCursor) {
  // A table in use cannot be opened exclusively: nothing stays open.
  Statement->ParseStatement("SELECT * FROM a EXCLUSIVE", 1, 1);
  TDIRIDISourceTable& Exclusive = *Statement->DataQuery()->MasterSourceTable();
  EXPECT_TRUE(Exclusive.FExclusive);
  const Integer Cursors = Db.Database().CursorCount();
  EXPECT_EQ(testing::EngineErrorOf([&] { Exclusive.Open(nullptr, false); }), DIRIDI_OSEACCES);
  EXPECT_FALSE(Exclusive.IsOpen());
  EXPECT_EQ(Db.Database().CursorCount(), Cursors);

  TDIRIDIQueryManager& Query = Parse("SELECT * FROM a x, b");
  TDIRIDISourceTable& X = Table("x");
  ASSERT_TRUE(X.IsOpen());
  EXPECT_TRUE(X.FCursor->ReadOnly());
  EXPECT_FALSE(X.FCursor->Exclusive());
  EXPECT_TRUE(X.FCursor->SourceTable());
  TDIRIDISourceTable Live(&Query);
  Live.SetTableName("b");
  Live.Open(nullptr, true);
  EXPECT_FALSE(Live.FCursor->ReadOnly());
  EXPECT_EQ(X.FRecordSize, X.FCursor->RecordSize());
  EXPECT_EQ(X.FindField("v"), 2);
  EXPECT_EQ(X.FindField("nothing"), 0);
  Word Number = 0;
  EXPECT_EQ(Table("b").FindFirstFieldName(Number), "k");
  EXPECT_EQ(Number, 1);
  // Both tables use the statement's database.
  EXPECT_EQ(X.FDatabaseManager, &Db.Database());
  EXPECT_EQ(Query.FindSourceTableAndField("", "w", Number), &Table("b"));
  EXPECT_EQ(Number, 2);
  EXPECT_EQ(Query.FindSourceTableAndField("x", "*", Number), &X);
  EXPECT_EQ(Query.FindSourceTableAndField("", "*", Number), &X);
  EXPECT_EQ(Query.FindSourceTableAndField("x", "w", Number), nullptr);
}

TEST_F(SourceTablesTest, AMissingTableLeavesNothingOpen) {
  Statement->ParseStatement("SELECT * FROM nothere", 1, 1);
  const Word UseCount = Db.Database().UseCount();
  const Integer Cursors = Db.Database().CursorCount();
  TDIRIDISourceTable& Missing = *Statement->DataQuery()->MasterSourceTable();
  EXPECT_EQ(testing::EngineErrorOf([&] { Missing.Open(nullptr, false); }), DIRIDI_OSENOENT);
  EXPECT_FALSE(Missing.IsOpen());
  EXPECT_EQ(Db.Database().UseCount(), UseCount);
  EXPECT_EQ(Db.Database().CursorCount(), Cursors);
}

struct TRightsLog {
  std::vector<std::string> Calls;
  bool Refuse = false;
  // The server's path of the database: the test's own directory, so that
  // no lock file is made in the current directory.
  AnsiString Path;
};

TEST_F(SourceTablesTest, InAServerSessionTheReadRightIsDemandedFirst) {
  TRightsLog Log;
  Log.Path = Db.Directory();
  TDIRIDISessionManager& Session = Db.Session();
  Session.SetGetPathCallback(&Log, [](void* D, const AnsiString& Name, AnsiString& Path) {
    static_cast<TRightsLog*>(D)->Calls.push_back("path " + Name);
    Path = static_cast<TRightsLog*>(D)->Path;
  });
  Session.SetGetRightsCallback(&Log, [](void* D, const AnsiString& Name, Integer& Rights) {
    static_cast<TRightsLog*>(D)->Calls.push_back("rights " + Name);
    Rights = 1;
  });
  Session.SetCheckRightsCallback(&Log, [](void* D, TDIRIDIDatabaseManager* Database, Byte Right) {
    auto& L = *static_cast<TRightsLog*>(D);
    L.Calls.push_back("check " + std::to_string(Right) + " " + std::to_string(Database->ServerRights()));
    if (L.Refuse) GetEngineManager().RaiseError(DIRIDI_NOTSUFFTABLERIGHTS);
  });
  Db.Engine().SetIsServer(true);
  Statement->ParseStatement("SELECT * FROM a", 1, 1);
  TDIRIDISourceTable& Master = *Statement->DataQuery()->MasterSourceTable();
  Log.Refuse = true;
  EXPECT_EQ(testing::EngineErrorOf([&] { Master.Open(nullptr, false); }), DIRIDI_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(Master.IsOpen());
  const std::string Name = Master.DatabaseName();
  EXPECT_EQ(Name, Db.Database().Name());
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"path " + Name, "rights " + Name, "check 0 1"}));
  Db.Engine().SetIsServer(false);
}

// ---- Join list ----

TEST_F(SourceTablesTest, JoinsToOneTargetMergeAndOrdersFollowTheJoins) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON b.w = c.w");
  TDIRIDISourceTable& TA = Table("a");
  TDIRIDISourceTable& TB = Table("b");
  TDIRIDISourceTable& TC = Table("c");
  TA.AddJoin(jtNone, nullptr, &TB);
  ASSERT_EQ(TA.FJoins.Count(), 1);
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  // A cartesian join takes a condition and its type.
  TDIRIDIExprToken* Condition = Query.FJoinExpressions.Items(0)->FJoinTokens;
  Query.FJoinExpressions.Items(0)->FJoinTokens = nullptr;
  TA.AddJoin(jtInner, Condition, &TB);
  ASSERT_EQ(TA.FJoins.Count(), 1);
  EXPECT_EQ(TA.FJoins.Items(0)->FJoinType, jtInner);
  EXPECT_EQ(TA.GetJoin(jtInner, &TB), TA.FJoins.Items(0));
  EXPECT_TRUE(TA.IsJoinedTo(jtInner, &TB));
  EXPECT_FALSE(TA.IsJoinedTo(jtLeftOuter, &TB));
  // Another of the same type is ANDed onto it.
  TDIRIDIExprToken* Second = CopyExpression(Condition);
  TA.AddJoin(jtInner, Second, &TB);
  ASSERT_EQ(TA.FJoins.Count(), 1);
  EXPECT_EQ(DumpExpression(TA.FJoins.Items(0)->JoinTokens()), "((a.k = b.k) AND (a.k = b.k))");
  // Of another type it is a join of its own.
  TA.AddJoin(jtLeftOuter, CopyExpression(Condition), &TB);
  EXPECT_EQ(TA.FJoins.Count(), 2);
  TA.FJoins.Delete(1);
  TDIRIDIExprToken* ToC = Query.FJoinExpressions.Items(1)->FJoinTokens;
  Query.FJoinExpressions.Items(1)->FJoinTokens = nullptr;
  TB.AddJoin(jtLeftOuter, ToC, &TC);
  TA.FJoinOrder = 1;
  TA.BumpJoinOrders();
  EXPECT_EQ(TB.FJoinOrder, 2);
  EXPECT_EQ(TC.FJoinOrder, 3);
  EXPECT_EQ(Query.GetJoinTreeRoot(&TC), &TA);
  EXPECT_EQ(Query.FindJoinSource(jtLeftOuter, &TC), &TB);
  // The join to c depends upon b; the join to b upon a.
  EXPECT_TRUE(TB.FJoins.Items(0)->DependsUpon(&TB));
  EXPECT_FALSE(TB.FJoins.Items(0)->DependsUpon(&TA));
  EXPECT_TRUE(TA.FJoins.Items(0)->DependsUpon(&TA));
  // Through the target's joins, the join to b depends upon b too.
  EXPECT_TRUE(TA.FJoins.Items(0)->DependsUpon(&TB));
  EXPECT_EQ(TA.GetJoinPosition(TB.FJoins.Items(0)), 1);
  // Mirrored, every comparison has its sides exchanged.
  TB.FJoins.Items(0)->FlipJoinTokens();
  EXPECT_EQ(DumpExpression(TB.FJoins.Items(0)->JoinTokens()), "(c.w = b.w)");
}

// ---- Reading ----

TEST_F(SourceTablesTest, AnInnerJoinReadsAsANestedLoop) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k");
  MakeJoins({"a"});
  std::vector<std::string> Expected;
  for (const TRowA& RA : kA) {
    for (const TRowB& RB : kB) {
      if (RA.K == RB.K) Expected.push_back(RA.V + " " + RB.W);
    }
  }
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}}, false), Expected);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}}, true), Reversed(Expected));
}

TEST_F(SourceTablesTest, ALeftOuterJoinDeliversSourcesWithoutAMatchOnce) {
  Parse("SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k");
  MakeJoins({"a"});
  std::vector<std::string> Expected;
  for (const TRowA& RA : kA) {
    bool Matched = false;
    for (const TRowB& RB : kB) {
      if (RA.K != RB.K) continue;
      Matched = true;
      Expected.push_back(RA.V + " " + RB.W);
    }
    if (!Matched) Expected.push_back(RA.V + " NULL");
  }
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}}, false), Expected);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}}, true), Reversed(Expected));
}

TEST_F(SourceTablesTest, ACartesianJoinReadsTheWholeTargetForEachRecord) {
  Parse("SELECT * FROM a, c");
  Table("a").AddJoin(jtNone, nullptr, &Table("c"));
  std::vector<std::string> Expected;
  for (const TRowA& RA : kA) {
    for (const TRowC& RC : kC) Expected.push_back(RA.V + " " + std::to_string(RC.N));
  }
  EXPECT_EQ(ReadAll({{"a", "v"}, {"c", "n"}}, false), Expected);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"c", "n"}}, true), Reversed(Expected));
}

TEST_F(SourceTablesTest, ThreeTablesReadAsANestedLoop) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k LEFT OUTER JOIN c ON b.w = c.w");
  MakeJoins({"a", "b"});
  std::vector<std::string> Expected;
  for (const TRowA& RA : kA) {
    for (const TRowB& RB : kB) {
      if (RA.K != RB.K) continue;
      bool Matched = false;
      for (const TRowC& RC : kC) {
        if (RB.W != RC.W) continue;
        Matched = true;
        Expected.push_back(RA.V + " " + RB.W + " " + std::to_string(RC.N));
      }
      if (!Matched) Expected.push_back(RA.V + " " + RB.W + " NULL");
    }
  }
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}, {"c", "n"}}, false), Expected);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}, {"c", "n"}}, true), Reversed(Expected));
}

// Two joins of one table: the second restarts, filtered anew, each time
// the first moves on.
TEST_F(SourceTablesTest, TwoJoinsOfOneTableReadAsANestedLoop) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON a.k * 10 < c.n");
  MakeJoins({"a", "a"});
  std::vector<std::string> Expected;
  for (const TRowA& RA : kA) {
    for (const TRowB& RB : kB) {
      if (RA.K != RB.K) continue;
      for (const TRowC& RC : kC) {
        if (RC.N > RA.K * 10) Expected.push_back(RA.V + " " + RB.W + " " + std::to_string(RC.N));
      }
    }
  }
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}, {"c", "n"}}, false), Expected);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"b", "w"}, {"c", "n"}}, true), Reversed(Expected));
}

TEST_F(SourceTablesTest, JoinScanTokensSkipTheTargetsRecordsThatFailThem) {
  Parse("SELECT * FROM a LEFT OUTER JOIN c ON c.w = a.v");
  // Keep only the join's target condition as scan tokens.
  Statement->ExpressionVerifier()->SetFieldCallback(Statement->DataQuery(),
                                                    &TDIRIDIQueryManager::SourceFieldBindCallback);
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  TDIRIDIExprToken* Condition = Query.FJoinExpressions.Items(0)->FJoinTokens;
  Query.FJoinExpressions.Items(0)->FJoinTokens = nullptr;
  Statement->ExpressionVerifier()->VerifyExpression(Condition, true, false);
  Table("c").AddJoinScanTokens(Condition);
  Table("a").AddJoin(jtLeftOuter, nullptr, &Table("c"));
  // No c.w equals an a.v: every a record once, with c at its end.
  EXPECT_EQ(ReadAll({{"a", "v"}, {"c", "n"}}, false),
            (std::vector<std::string>{"a1 NULL", "a2 NULL", "a3 NULL", "a4 NULL"}));
}

// ---- The join filter ----

TEST_F(SourceTablesTest, TheJoinFilterMakesTheSourceSideConstantsAndWritesItsPlan) {
  // The filter itself, which the index look-ups would otherwise replace
  // after the first record.
  TDIRIDIKeyJoin::SetEnabled(false);
  struct TRestore {
    ~TRestore() { TDIRIDIKeyJoin::SetEnabled(true); }
  } Restore;
  Parse("SELECT * FROM a JOIN b ON a.k = b.k JOINOPTIMIZECOSTS");
  MakeJoins({"a"});
  Statement->SetGeneratePlan(true);
  TDIRIDISourceTable& TA = Table("a");
  TDIRIDIJoin& Join = *TA.FJoins.Items(0);
  ASSERT_TRUE(TA.FirstRecord());
  EXPECT_TRUE(Join.InitializeJoin());
  ASSERT_NE(Join.FJoinFilterHandle, 0);
  EXPECT_EQ(Join.FJoinOptimizeLevel, olFull);
  TDIRIDIFilter* Filter = Table("b").FCursor->FindFilter(Join.FJoinFilterHandle);
  // b.k against the value of a.k in a's current record, mirrored onto b.
  const TDIRIDIExprToken* Tree = Filter->FilterTokens();
  ASSERT_EQ(Tree->TokenType, etBINARY);
  EXPECT_EQ(Tree->LeftExpToken->FieldName, "k");
  EXPECT_EQ(Tree->RightExpToken->TokenType, etCONST);
  EXPECT_EQ(GetInt32LE(Tree->RightExpToken->Value()), 1);
  EXPECT_NE(Tree->RightExpToken->ParamExpToken, nullptr);
  const std::vector<AnsiString>& Plan = Statement->Plan();
  ASSERT_EQ(Plan.size(), 6u);
  EXPECT_EQ(Plan[0], "The expression:");
  EXPECT_EQ(Plan[1], "");
  EXPECT_EQ(Plan[2], "a.k = b.k");
  EXPECT_EQ(Plan[4].find("is OPTIMIZED and is estimated to cost "), 0u) << Plan[4];
  EXPECT_NE(Plan[4].find(" bytes per candidate row"), AnsiString::npos);
  EXPECT_EQ(Plan[5], "");
  // The next source record resets the same filter: no new plan entries.
  ASSERT_TRUE(TA.NextRecord());
  EXPECT_TRUE(Join.InitializeJoin());
  EXPECT_EQ(GetInt32LE(Filter->FilterTokens()->RightExpToken->Value()), 2);
  EXPECT_EQ(Statement->Plan().size(), 6u);
  EXPECT_EQ(Value("b", "w"), "b3");
  // Dropped, the filter leaves the target's cursor.
  Join.DropJoinFilter();
  EXPECT_EQ(Join.FJoinFilterHandle, 0);
  EXPECT_EQ(testing::EngineErrorOf([&] { Table("b").FCursor->FindFilter(1); }), DIRIDI_NOSUCHFILTER);
}

// The same join through index look-ups: the filter is made once for its
// plan, then each source record's value is looked up in b's index.
TEST_F(SourceTablesTest, AnIndexedEqualityIsLookedUpForEachSourceRecord) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k JOINOPTIMIZECOSTS");
  MakeJoins({"a"});
  Statement->SetGeneratePlan(true);
  TDIRIDISourceTable& TA = Table("a");
  TDIRIDIJoin& Join = *TA.FJoins.Items(0);
  ASSERT_TRUE(TA.FirstRecord());
  EXPECT_TRUE(Join.InitializeJoin());
  ASSERT_NE(Join.FKeyJoin, nullptr);
  EXPECT_EQ(Statement->Plan().size(), 6u);
  ASSERT_TRUE(TA.NextRecord());
  EXPECT_TRUE(Join.InitializeJoin());
  EXPECT_EQ(Statement->Plan().size(), 6u);
  EXPECT_EQ(Value("b", "w"), "b3");
  Join.DropJoinFilter();
  EXPECT_EQ(Join.FKeyJoin, nullptr);
  EXPECT_EQ(Join.FJoinFilterHandle, 0);
}

// Once the look-ups serve the join, the source's records are read ahead
// and their matches with them: reading back steps the source's cursor back
// to the record current, and what was read ahead before another user
// changed the target is read again.
TEST_F(SourceTablesTest, RecordsReadAheadForTheLookUpsStepBackAndSeeOtherUsersChanges) {
  A->InsertRow({{"k", LargeInt{5}}, {"v", AnsiString("a5")}});
  // Every read takes in other users' changes first.
  Db.Session().SetStrictChangeDetection(true);
  Parse("SELECT * FROM a JOIN b ON a.k = b.k");
  MakeJoins({"a"});
  TDIRIDISourceTable& Master = Table("a");
  const auto Row = [&] { return Value("a", "v") + " " + Value("b", "w"); };
  ASSERT_TRUE(Master.FirstRecordRead(jtNone));
  EXPECT_EQ(Row(), "a1 b1");
  ASSERT_TRUE(Master.NextRecordRead());
  EXPECT_EQ(Row(), "a1 b2");
  // a2 to a5 are read ahead now, b3 and b4 with them.
  ASSERT_TRUE(Master.NextRecordRead());
  EXPECT_EQ(Row(), "a2 b3");
  ASSERT_TRUE(Master.PriorRecordRead());
  EXPECT_EQ(Row(), "a1 b2");
  ASSERT_TRUE(Master.PriorRecordRead());
  EXPECT_EQ(Row(), "a1 b1");
  EXPECT_FALSE(Master.PriorRecordRead());
  ASSERT_TRUE(Master.FirstRecordRead(jtNone));
  ASSERT_TRUE(Master.NextRecordRead());
  ASSERT_TRUE(Master.NextRecordRead());
  EXPECT_EQ(Row(), "a2 b3");
  // a4 found no b and a5 found b4 when they were read ahead; another user
  // adds a b for a4 and renames b4.
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  testing::RunStatement(Other, "INSERT INTO b VALUES (4, 'b5')");
  testing::RunStatement(Other, "UPDATE b SET w = 'b4x' WHERE k = 5");
  ASSERT_TRUE(Master.NextRecordRead());
  EXPECT_EQ(Row(), "a4 b5");
  ASSERT_TRUE(Master.NextRecordRead());
  EXPECT_EQ(Row(), "a5 b4x");
  EXPECT_FALSE(Master.NextRecordRead());
}

// A source record whose own condition fails to evaluate while records
// are read ahead raises its error only when it is reached: the records
// before it come first.
TEST_F(SourceTablesTest, ARecordReadAheadThatFailsRaisesItsErrorWhenReached) {
  A->InsertRow({{"k", LargeInt{5}}, {"v", AnsiString("a5")}});
  Parse("SELECT * FROM a JOIN b ON a.k = b.k LEFT OUTER JOIN c ON a.k * 4.0E307 > 0");
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  TDIRIDIExprVerifier& Verifier = *Statement->ExpressionVerifier();
  Verifier.SetFieldCallback(&Query, &TDIRIDIQueryManager::SourceFieldBindCallback);
  std::vector<TDIRIDIExprToken*> Conditions;
  for (Integer I = 0; I < 2; ++I) {
    TDIRIDIJoinExpression& Clause = *Query.FJoinExpressions.Items(I);
    Verifier.VerifyExpression(Clause.FJoinTokens, true, false);
    Conditions.push_back(std::exchange(Clause.FJoinTokens, nullptr));
  }
  // a.k * 4.0E307 overflows a Float from a5 on.
  Table("a").AddJoin(jtInner, Conditions[0], &Table("b"));
  Table("a").AddJoinScanTokens(Conditions[1]);
  Query.MasterSourceTable()->FJoinOrder = 1;
  Query.MasterSourceTable()->BumpJoinOrders();
  TDIRIDISourceTable& Master = Table("a");
  std::vector<std::string> Rows;
  EXPECT_THROW(
      {
        for (bool Found = Master.FirstRecordRead(jtNone); Found; Found = Master.NextRecordRead()) {
          Rows.push_back(Value("a", "v") + " " + Value("b", "w"));
        }
      },
      EDIRIDIFloatError);
  EXPECT_EQ(Rows, (std::vector<std::string>{"a1 b1", "a1 b2", "a2 b3"}));
}

TEST_F(SourceTablesTest, PlanEntriesNameNotAndUnoptimisedConditions) {
  Parse("SELECT * FROM a JOIN c ON NOT (a.v <> c.w)");
  MakeJoins({"a"});
  Statement->SetGeneratePlan(true);
  Table("c").AddJoinScanTokens(nullptr);
  ASSERT_TRUE(Table("a").FirstRecord());
  Table("a").FJoins.Items(0)->InitializeJoin();
  const std::vector<AnsiString>& Plan = Statement->Plan();
  ASSERT_EQ(Plan.size(), 8u);
  EXPECT_EQ(Plan[0],
            "NOTE: Using a NOT operator will force an optimized condition to be partially-\r\n"
            "optimized due to the need for an additional record scan to remove deleted\r\nrecords");
  EXPECT_EQ(Plan[4], "NOT a.v <> c.w");
  EXPECT_EQ(Plan[6], "is UN-OPTIMIZED");
}

TEST_F(SourceTablesTest, ScanTokensAreInThePlanOncePerJoin) {
  Parse("SELECT * FROM a JOIN c ON c.n > 20");
  Statement->ExpressionVerifier()->SetFieldCallback(Statement->DataQuery(),
                                                    &TDIRIDIQueryManager::SourceFieldBindCallback);
  TDIRIDIQueryManager& Query = *Statement->DataQuery();
  TDIRIDIExprToken* Condition = Query.FJoinExpressions.Items(0)->FJoinTokens;
  Query.FJoinExpressions.Items(0)->FJoinTokens = nullptr;
  Statement->ExpressionVerifier()->VerifyExpression(Condition, true, false);
  Table("c").AddJoinScanTokens(Condition);
  Table("a").AddJoin(jtInner, nullptr, &Table("c"));
  Statement->SetGeneratePlan(true);
  EXPECT_EQ(ReadAll({{"a", "v"}, {"c", "n"}}, false).size(), 12u);
  EXPECT_EQ(Statement->Plan(),
            (std::vector<AnsiString>{"The expression:", "", "c.n > 20", "", "is UN-OPTIMIZED", ""}));
}

// ---- Reduction ----

TEST_F(SourceTablesTest, ReductionPlacesEachPartOfAJoinCondition) {
  struct TCase {
    const char* Join;   // the JOIN clause after FROM a
    const char* Kept;   // the condition left in the join
    const char* Where;  // what went to WHERE
    const char* Scan;   // what went to the target's scan tokens
  };
  const TCase Cases[] = {
      // A condition on the target alone of an inner join goes to WHERE...
      {"JOIN b ON a.k = b.k AND b.w = 'b1'", "(a.k = b.k)", "(b.w = 'b1')", "<none>"},
      // So does an OR on the target alone.
      {"JOIN b ON a.k = b.k AND (b.w = 'b1' OR b.k = 2)", "(a.k = b.k)", "((b.w = 'b1') OR (b.k = 2))", "<none>"},
      // An OR of several tables beside a join condition is tested per record.
      {"JOIN b ON a.k = b.k AND (b.w = 'b1' OR a.v = 'x')", "(a.k = b.k)", "<none>",
       "((b.w = 'b1') OR (a.v = 'x'))"},
      // A condition of a left outer join that no index helps is tested per
      // record, so that non-matching targets still give NULL rows.
      {"LEFT JOIN c ON c.n > 20", "<none>", "<none>", "(c.n > 20)"},
      // One an index helps stays in the filter.
      {"LEFT JOIN b ON b.k = 2", "(b.k = 2)", "<none>", "<none>"},
      // Columns go to the left.
      {"JOIN b ON 2 = b.k", "<none>", "(b.k = 2)", "<none>"},
      // A comparison over several tables on one side goes to the scan.
      {"JOIN b ON a.k + b.k = 3", "<none>", "<none>", "((a.k + b.k) = 3)"},
      {"JOIN b ON a.k = b.k + a.k", "<none>", "<none>", "(a.k = (b.k + a.k))"},
      // An OR over several tables goes to the scan.
      {"JOIN b ON a.k = b.k OR b.w = 'b1'", "<none>", "<none>", "((a.k = b.k) OR (b.w = 'b1'))"},
      // An AND without a cross-table comparison goes whole.
      {"JOIN b ON b.k = 1 AND b.w = 'b1'", "<none>", "((b.k = 1) AND (b.w = 'b1'))", "<none>"},
      // Extended predicates follow rule R.
      {"JOIN b ON a.k = b.k AND b.w LIKE 'b%'", "(a.k = b.k)", "(b.w LIKE 'b%')", "<none>"},
      {"JOIN b ON a.k = b.k AND b.w IN (a.v, 'x')", "(a.k = b.k)", "<none>", "(b.w IN (a.v, 'x'))"},
      {"LEFT JOIN b ON a.k = b.k AND b.w LIKE 'b%'", "((a.k = b.k) AND (b.w LIKE 'b%'))", "<none>", "<none>"},
      // NOT follows rule R.
      {"JOIN b ON a.k = b.k AND NOT (b.k = 1)", "(a.k = b.k)", "(NOT (b.k = 1))", "<none>"},
      // A cross-table comparison stays.
      {"LEFT JOIN b ON a.k = b.k", "(a.k = b.k)", "<none>", "<none>"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Join);
    Parse(AnsiString("SELECT * FROM a ") + Case.Join);
    MakeJoins({"a"});
    TDIRIDIJoin& Join = *Table("a").FJoins.Items(0);
    Join.ReduceJoinExpression();
    TDIRIDIQueryManager& Query = *Statement->DataQuery();
    EXPECT_EQ(DumpExpression(Join.JoinTokens()), Case.Kept);
    EXPECT_EQ(DumpExpression(Query.FWhereExpressionTokens), Case.Where);
    EXPECT_EQ(Query.FHasWhereExpression, std::string(Case.Where) != "<none>");
    EXPECT_EQ(DumpExpression(Join.FTargetTable->FJoinScanTokens), Case.Scan);
  }
}

TEST_F(SourceTablesTest, ReduceJoinsWalksEveryJoinWithACondition) {
  Parse("SELECT * FROM a JOIN b ON a.k = b.k AND b.k = 1");
  MakeJoins({"a"});
  Table("a").AddJoin(jtNone, nullptr, &Table("b"));
  Table("a").ReduceJoins();
  EXPECT_EQ(DumpExpression(Statement->DataQuery()->FWhereExpressionTokens), "(b.k = 1)");
}

// ---- Referenced tables ----

TEST_F(SourceTablesTest, ReferencedTablesOfExpressions) {
  struct TCase {
    const char* Condition;
    const char* Tables;
    bool Several;
  };
  const TCase Cases[] = {
      {"a.k = 1", "a", false},
      {"1 = 2", "", false},
      {"a.k = b.k", "a;b", false},
      {"a.k + b.k = 1", "a;b", true},
      {"a.k = b.k AND b.w = 'x'", "a;b", true},
      {"a.k = 1 OR a.v = 'x'", "a", false},
      {"NOT (a.k = b.k)", "a;b", false},
      {"a.v LIKE b.w", "a;b", true},
      {"UPPER(B.w) = 'X'", "b", false},
      {"a.k IN (SELECT k FROM c)", "a", true},
      {"a.k BETWEEN 1 AND 2", "a", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Condition);
    Parse(AnsiString("SELECT * FROM a, b, c WHERE ") + Case.Condition);
    AnsiString Tables;
    EXPECT_EQ(GetReferencedTables(*Statement->DataQuery(), Statement->DataQuery()->FWhereExpressionTokens, Tables),
              Case.Several);
    EXPECT_EQ(Tables, Case.Tables);
  }
  AnsiString Merged;
  EXPECT_FALSE(MergeReferencedTables("", "a", Merged));
  EXPECT_EQ(Merged, "a");
  EXPECT_FALSE(MergeReferencedTables("A", "a", Merged));
  EXPECT_TRUE(MergeReferencedTables("b", "a", Merged));
  EXPECT_EQ(Merged, "a;b");
  EXPECT_TRUE(MergeReferencedTables("a;b", "b", Merged));
  EXPECT_EQ(Merged, "a;b");
  EXPECT_TRUE(MergeReferencedTables("a;c", "b;a", Merged));
  EXPECT_EQ(Merged, "a;b;c");
}

TEST_F(SourceTablesTest, CrossTableComparisons) {
  struct TCase {
    const char* Condition;
    bool Cross;
  };
  const TCase Cases[] = {
      {"a.k = b.k", true},
      {"a.k = a.k", false},
      {"a.k = 1", false},
      {"a.k = 1 AND (NOT (b.k <> a.k))", true},
      {"a.v LIKE b.w", true},
      {"a.v LIKE 'x%'", false},
      {"a.k IN (1, b.k)", true},
      {"a.k BETWEEN a.k AND 2", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Condition);
    Parse(AnsiString("SELECT * FROM a, b WHERE ") + Case.Condition);
    EXPECT_EQ(HasCrossTableComparison(*Statement->DataQuery(), Statement->DataQuery()->FWhereExpressionTokens),
              Case.Cross);
  }
}

}  // namespace
}  // namespace diridi
