// The session fixture of the dataset tests: a database "Shop" over a
// scratch directory in the default session, a way to make the test table
// ("Items": ID Integer primary, Name String(20), Amount BCD(2), Qty
// SmallInt, Notes Memo, with a secondary index "ByName") and an event
// recorder for call order. With DIRIDI_DATASET_SESSION=remote the same
// fixture works through a real server (dataset_remote_session.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/session/database.h"
#include "engine/components/table/table.h"
#include "engine/components/testing/components_test_support.h"
#include "engine/components/testing/dataset_remote_session.h"
#include "engine/components/testing/items_table.h"
#include "platform/dataset/tests/dataset_event_recorder.h"

namespace diridi::testing {

class DataSetFixture : public ComponentsTest {
 protected:
  DataSetFixture() : DataSetFixture(DataSetSessionIsRemote()) {}
  // A fixture that is remote (its server on MainPort, 0 for one the system
  // chooses) whatever the environment says, or local.
  explicit DataSetFixture(bool IsRemote, Integer MainPort = 0) : Db(std::make_unique<TDIRIDIDatabase>(nullptr)) {
    Db->SetDatabaseName(u"Shop");
    if (IsRemote) {
      Remote = std::make_unique<TDataSetRemoteSession>(Dir.OSPath(), MainPort);
      Db->SetRemoteDatabase(u"Shop");
    } else {
      Db->SetDirectory(Dir.Path());
    }
  }
  ~DataSetFixture() override {
    Tables.clear();
    Db.reset();
    Remote.reset();
  }

  TDIRIDITable& NewTable(const WideString& Name = u"Items") {
    Tables.push_back(std::make_unique<TDIRIDITable>(nullptr));
    TDIRIDITable& T = *Tables.back();
    T.SetDatabaseName(u"Shop");
    T.SetTableName(Name);
    return T;
  }

  // Creates "Items" and fills it with Rows of (ID, Name, Amount).
  void MakeItems(const std::vector<std::tuple<Integer, std::u16string, double>>& Rows = DefaultRows()) {
    TDIRIDITable& T = NewTable();
    DefineItems(T);
    T.CreateTable();
    T.Open();
    for (const auto& [Id, Name, Amount] : Rows) {
      T.Append();
      T.FieldByName(u"ID")->SetAsInteger(Id);
      T.FieldByName(u"Name")->SetAsString(Name);
      T.FieldByName(u"Amount")->SetAsFloat(Amount);
      T.Post();
    }
    T.Close();
    Tables.pop_back();
  }

  static std::vector<std::tuple<Integer, std::u16string, double>> DefaultRows() {
    return {{1, u"Apple", 1.25}, {2, u"Bread", 2.5}, {3, u"Cheese", 7.75}, {4, u"Dates", 3}, {5, u"Eggs", 2.1}};
  }

  // Records the dataset's events by name.
  void Record(TDataSet& D) {
    RecordDataSetEvents(D, Log);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> R;
    R.swap(Log);
    return R;
  }
  static std::vector<Integer> Ids(TDataSet& D) {
    std::vector<Integer> R;
    D.First();
    while (!D.Eof()) {
      R.push_back(D.FieldByName(u"ID")->AsInteger());
      D.Next();
    }
    return R;
  }

  using L = std::vector<std::string>;
  TEngineDir Dir;
  std::unique_ptr<TDataSetRemoteSession> Remote;
  std::unique_ptr<TDIRIDIDatabase> Db;
  std::vector<std::unique_ptr<TDIRIDITable>> Tables;
  std::vector<std::string> Log;
};

}  // namespace diridi::testing
