// An auto-named session and the datasets of its owner: tables and queries
// take the session's name as its databases do, whether they were there
// before auto-naming began or came later, and open through it. Local, and
// through the test server with DIRIDI_DATASET_SESSION=remote.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/query/query.h"
#include "engine/components/testing/dataset_test_support.h"

namespace diridi {
namespace {

using testing::DataSetFixture;

class AutoSessionTest : public DataSetFixture {
 protected:
  // "Items" made; the database of the fixture's default session gone, so
  // that only the owner's session knows the database the datasets name.
  AutoSessionTest() {
    MakeItems();
    Db.reset();
    Form->SetName(u"Form1");
  }
  ~AutoSessionTest() override { Form.reset(); }

  // The owner's session, set up as the default one (local, or remote at
  // the test server), with the database "FormShop" over the test data.
  TDIRIDISession& MakeAutoSession() {
    auto* S = new TDIRIDISession(Form.get());
    S->SetName(u"Sess");
    auto* FormDb = new TDIRIDIDatabase(Form.get());
    FormDb->SetDatabaseName(u"FormShop");
    if (Remote) {
      TDIRIDISession& Default = *Session();
      S->SetSessionType(stRemote);
      S->SetRemoteAddress(Default.RemoteAddress());
      S->SetRemotePort(Default.RemotePort());
      S->SetRemoteUser(Default.RemoteUser());
      S->SetRemotePassword(Default.RemotePassword());
      FormDb->SetRemoteDatabase(u"Shop");
    } else {
      FormDb->SetDirectory(Dir.Path());
    }
    S->SetAutoSessionName(true);
    return *S;
  }
  TDIRIDITable& FormTable() {
    auto* T = new TDIRIDITable(Form.get());
    T->SetDatabaseName(u"FormShop");
    T->SetTableName(u"Items");
    return *T;
  }
  TDIRIDIQuery& FormQuery() {
    auto* Q = new TDIRIDIQuery(Form.get());
    Q->SetDatabaseName(u"FormShop");
    Q->SetSQL(u"SELECT * FROM Items WHERE ID > 2");
    return *Q;
  }

  std::unique_ptr<TComponent> Form = std::make_unique<TComponent>(nullptr);
};

TEST_F(AutoSessionTest, DataSetsOfTheOwnerTakeTheNameAndOpenThroughIt) {
  TDIRIDITable& Before = FormTable();
  TDIRIDIQuery& QueryBefore = FormQuery();
  TDIRIDISession& S = MakeAutoSession();
  TDIRIDITable& After = FormTable();
  TDIRIDIQuery& QueryAfter = FormQuery();
  ASSERT_EQ(S.SessionName(), u"Sess_1");
  for (TDIRIDIDBDataSet* D : std::vector<TDIRIDIDBDataSet*>{&Before, &QueryBefore, &After, &QueryAfter}) {
    EXPECT_EQ(D->SessionName(), u"Sess_1") << D;
  }
  Before.Open();
  EXPECT_EQ(Before.DBSession(), &S);
  EXPECT_EQ(Ids(Before), (std::vector<Integer>{1, 2, 3, 4, 5}));
  After.Open();
  EXPECT_EQ(Ids(After).size(), 5u);
  QueryBefore.Open();
  EXPECT_EQ(Ids(QueryBefore), (std::vector<Integer>{3, 4, 5}));
  QueryAfter.Open();
  EXPECT_EQ(QueryAfter.DBSession(), &S);
  EXPECT_EQ(Ids(QueryAfter).size(), 3u);

  // Renaming the session's component renames it for every dataset too.
  Before.Close();
  QueryBefore.Close();
  After.Close();
  QueryAfter.Close();
  S.Close();
  S.SetName(u"Renamed");
  EXPECT_EQ(Before.SessionName(), u"Renamed_1");
  EXPECT_EQ(QueryAfter.SessionName(), u"Renamed_1");
  QueryAfter.Open();
  EXPECT_EQ(Ids(QueryAfter).size(), 3u);
}

}  // namespace
}  // namespace diridi
