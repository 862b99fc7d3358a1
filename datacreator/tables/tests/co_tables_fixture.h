// The fixture of the central-office table tests: a scratch home whose
// PELLMORE_ROOT holds the data directory "c:\Pellmore\Data" (made empty),
// a fresh component layer, the machine's clock fixed at 15 January 2024,
// 10:30:00, and helpers that make old tables and read tables back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datacreator/tables/co_table_definitions.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/testing/scratch.h"

namespace datacreator::testing {

inline diridi::TDateTime FixedMachineTime() { return diridi::EncodeDateTime(2024, 1, 15, 10, 30, 0, 0); }

class COTablesFixture : public ::testing::Test {
 protected:
  COTablesFixture() {
    diridi::SetMachineClockForTests(&FixedMachineTime, nullptr);
    diridi::ResetClockOffset();
    std::filesystem::create_directories(DataDir());
    diridi::InitializeComponents();
  }
  ~COTablesFixture() override {
    diridi::FinalizeComponents();
    diridi::SetMachineClockForTests(nullptr, nullptr);
  }

  static WideString Directory() { return u"c:\\Pellmore\\Data"; }
  static std::string DataDir() { return diridi::EnginePathToOSPath("c:\\Pellmore\\Data"); }
  static std::string BackupDir() { return diridi::EnginePathToOSPath("c:\\Pellmore\\Backup"); }

  // Every file of the data directory with its bytes.
  static std::map<std::string, std::string> DataFiles() {
    std::map<std::string, std::string> Files;
    for (const auto& E : std::filesystem::directory_iterator(DataDir())) {
      if (E.is_regular_file()) Files[E.path().filename().string()] = diridi::FileBytes(E.path().string());
    }
    return Files;
  }

  // Creates Table from its definition less the fields named in Leave out,
  // with Rows rows whose "Schedule Name" (or first string field) is set.
  static void MakeOldTable(const WideString& Table, const std::vector<WideString>& LeaveOut, int Rows) {
    const TCOTableDefinition& Definition = COTableDefinition(Table);
    diridi::TDIRIDITable T(nullptr);
    T.SetDatabaseName(Directory());
    T.SetTableName(Table);
    for (const TCOFieldDefinition& Field : Definition.Fields) {
      bool Skip = false;
      for (const WideString& Name : LeaveOut) Skip = Skip || Name == Field.Name;
      if (!Skip) T.TableFieldDefs().Add(Field.Name, Field.Type, Field.Size);
    }
    T.IndexDefs().Add(u"", kRecordIdField, {diridi::ixPrimary, diridi::ixUnique});
    T.CreateTable();
    T.Open();
    for (int I = 1; I <= Rows; ++I) {
      T.Append();
      T.FieldByName(u"Schedule Name")->SetAsString(u"Schedule " + diridi::Wide(std::to_string(I)));
      T.Post();
    }
    T.Close();
  }

  // The field names of a table in a directory.
  static std::vector<WideString> FieldNames(const WideString& Database, const WideString& Table) {
    diridi::TDIRIDITable T(nullptr);
    T.SetDatabaseName(Database);
    T.SetTableName(Table);
    T.UpdateFieldDefinitions();
    std::vector<WideString> Names;
    for (diridi::Integer I = 0; I < T.TableFieldDefs().Count(); ++I) {
      Names.push_back(T.TableFieldDefs().Items(I)->Name());
    }
    return Names;
  }

  // The values of "Schedule Name", row by row.
  static std::vector<WideString> ScheduleNames(const WideString& Database, const WideString& Table) {
    diridi::TDIRIDITable T(nullptr);
    T.SetDatabaseName(Database);
    T.SetTableName(Table);
    T.Open();
    std::vector<WideString> Names;
    for (T.First(); !T.Eof(); T.Next()) Names.push_back(T.FieldByName(u"Schedule Name")->AsString());
    T.Close();
    return Names;
  }

  diridi::TScratchHome Home{"co-tables"};
};

}  // namespace datacreator::testing
