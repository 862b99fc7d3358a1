// Table maintenance crashed at every point (crash_replay.h): optimise, alter
// (the definitions only, a reindex, a restructure), rename, a copy onto an
// existing table, upgrade and repair, each killed before every call that
// changes a file or a name and in every write, with and without
// ForceBufferFlush, and cut by a power loss after each call with
// ForceBufferFlush. Opened again without repair, the table stands whole,
// as it was or as the operation made it (and as it made it once the call
// returned), every row in every index, and verifies clean; the files under
// its names are those of the one or of the other, and no intent of moves
// is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/crash_scenarios.h"
#include "engine/cursor/testing/older_table_writer.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::kStock;
using testing::TCrashScenario;
using testing::TTestDatabase;

// The files of the database directory Directory that carry one of Tables'
// names: its own, backups, upgrade names and intents of moves.
std::string TableFiles(const AnsiString& Directory, const std::vector<AnsiString>& Tables) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(EnginePathToOSPath(Directory))) {
    const std::string Name = Entry.path().filename().string();
    const std::string Stem = Entry.path().stem().string();
    if (Entry.path().extension() == ".jnl") continue;  // the replay looks at journals itself
    for (const AnsiString& Table : Tables) {
      if (Stem == Table) Names.push_back(Name);
    }
  }
  std::sort(Names.begin(), Names.end());
  std::string Files;
  for (const std::string& Name : Names) Files += " " + Name;
  return Files;
}

// What a maintenance scenario compares: each table's rows, indexes,
// fields, description and verify findings (or the error its open raises,
// or its absence), and the files under the tables' names.
std::string MaintenanceState(const AnsiString& Directory, const std::vector<AnsiString>& Tables) {
  TTestDatabase Db(false, Directory);
  std::string State;
  for (const AnsiString& Table : Tables) {
    // A look for the table finishes what a dead process left of its moves.
    if (!Db.Database().TableExists(Table, false, false)) {
      State += Table + " absent\n  ";
      continue;
    }
    try {
      State += testing::CrashTableState(Db.Database(), Table);
      TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), Table);
      Cursor.OpenCursor(false, false);
      State += " fields:";
      for (Integer Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
        State += " " + Cursor.FieldDefinition(Pos)->FieldName;
      }
      State += "; described as " + Cursor.Description();
      delete &Cursor;
    } catch (const EDIRIDIEngineError& E) {
      State += Table + " refused with " + std::to_string(E.ErrorCode());
    }
    State += "\n  ";
  }
  return State + "files:" + TableFiles(Directory, Tables);
}

// A scenario on a stock table of kCrashRows rows (and whatever Extra adds
// to the directory), whose State reads Tables.
TCrashScenario MaintenanceScenario(const std::string& Name, std::vector<AnsiString> Tables,
                                   std::function<void(TTestDatabase&)> Extra,
                                   std::function<void(TTestDatabase&, const std::function<void()>&)> Change) {
  TCrashScenario Scenario;
  Scenario.Name = Name;
  Scenario.Setup = [Extra](const AnsiString& Directory) {
    TTestDatabase Db(false, Directory);
    testing::MakeCrashTable(Db.Database(), kStock, testing::kCrashRows);
    if (Extra) Extra(Db);
  };
  Scenario.Run = [Change](const AnsiString& Directory, bool Force, const std::function<void()>& Returned) {
    TTestDatabase Db(false, Directory);
    Db.Session().SetForceBufferFlush(Force);
    Change(Db, Returned);
  };
  Scenario.State = [Tables](const AnsiString& Directory) { return MaintenanceState(Directory, Tables); };
  return Scenario;
}

// The stock table's definitions for AlterTable, changed by Change.
void AlterStock(TDIRIDICursor& Cursor, const AnsiString& Description,
                const std::function<void(std::vector<TDIRIDIFieldDefinition>&, Integer&,
                                         std::array<TDIRIDIIndexDefinition, IndexSlotCount>&)>& Change) {
  Cursor.OpenCursor(false, false);
  std::vector<TDIRIDIFieldDefinition> Fields;
  for (Integer Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Fields.push_back(*Cursor.FieldDefinition(Pos));
  Integer IndexCount = Cursor.IndexCount();
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  for (Integer Pos = 0; Pos <= IndexCount; ++Pos) Indexes[Pos] = *Cursor.GetIndexDefinition(static_cast<Byte>(Pos));
  Indexes[TextIndexPos] = *Cursor.GetIndexDefinition(TextIndexPos);
  const Integer Locale = Cursor.LocaleID();
  const Word Major = Cursor.UserMajorVersion();
  const Word Minor = Cursor.UserMinorVersion();
  const Integer PageSize = Cursor.IndexPageSize();
  const Integer BlockSize = Cursor.BlobBlockSize();
  Cursor.CloseCursor(false);
  Change(Fields, IndexCount, Indexes);
  Cursor.AlterTable(Locale, Major, Minor, false, "", Description, PageSize, BlockSize, -1, nullptr, {}, {}, false,
                    false, false, Fields, static_cast<Byte>(IndexCount), Indexes);
}

testing::TOlderTable OlderStock() {
  testing::TOlderTable T;
  T.Version = 3;
  T.Fields = {testing::OlderField("Code", DIRIDI_INTEGER), testing::OlderField("Name", DIRIDI_STRING, 20),
              testing::OlderField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)};
  T.Indexes = {testing::TOlderIndex{"", {1}, true}};
  for (Integer Row = 1; Row <= 4; ++Row) {
    T.Rows.push_back({testing::Int32Value(Row * 10), testing::TextValue("older " + std::to_string(Row), 21),
                      testing::TOlderValue(std::string(static_cast<std::size_t>(Row) * 300, 'o'))});
  }
  return T;
}

std::vector<TCrashScenario> MaintenanceScenarios() {
  std::vector<TCrashScenario> List;
  const auto Exclusive = [](TTestDatabase& Db, const AnsiString& Name) -> TDIRIDICursor& {
    return testing::NewCursor(Db.Database(), Name, true);
  };
  List.push_back(MaintenanceScenario("optimise", {kStock}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
    Cursor->OptimizeTable("ByName", false, false);
    Returned();
  }));
  List.push_back(MaintenanceScenario("alter of the definitions", {kStock}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
    AlterStock(*Cursor, "altered", [](auto&, auto&, auto&) {});
    Returned();
  }));
  List.push_back(MaintenanceScenario("reindex", {kStock}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
    const Word Serial = 3;
    AlterStock(*Cursor, "", [&](auto& Fields, Integer& Count, auto& Indexes) {
      Indexes[++Count] = TDIRIDIIndexDefinition{};
      Indexes[Count].IndexName = "BySerial";
      Indexes[Count].KeyFieldCount = 1;
      Indexes[Count].KeyFields[0] = Fields[Serial - 1].FieldNum;
    });
    Returned();
  }));
  List.push_back(MaintenanceScenario("restructure", {kStock}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
    AlterStock(*Cursor, "", [](auto& Fields, auto&, auto&) {
      TDIRIDIFieldDefinition Extra = testing::TestField("Extra", DIRIDI_INTEGER);
      Extra.FieldNum = static_cast<Word>(Fields.size() + 1);
      Fields.push_back(Extra);
    });
    Returned();
  }));
  List.push_back(MaintenanceScenario("rename", {kStock, "moved"}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
    Cursor->RenameTable("moved");
    Returned();
  }));
  List.push_back(MaintenanceScenario(
      "copy onto an existing table", {kStock, "copy"},
      [](TTestDatabase& Db) {
        // The target as it is: the structure without the rows.
        std::unique_ptr<TDIRIDICursor> Cursor(&testing::NewCursor(Db.Database(), kStock));
        Cursor->OpenCursor(false, false);
        Cursor->CopyTable("", "copy", true, false, false);
        Cursor->CloseCursor(false);
      },
      [](TTestDatabase& Db, const auto& Returned) {
        std::unique_ptr<TDIRIDICursor> Cursor(&testing::NewCursor(Db.Database(), kStock));
        Cursor->OpenCursor(false, false);
        Cursor->CopyTable("", "copy", true, false, true);
        Cursor->CloseCursor(false);
        Returned();
      }));
  List.push_back(MaintenanceScenario("repair", {kStock},
                                     [](TTestDatabase& Db) {
                                       // A changed name that no longer matches its index entries.
                                       testing::ChangeTable(Db, [](TDIRIDITableManager& Table) {
                                         testing::ChangeRecord(Table, 5, [](Byte* Record) { Record[25 + 5 + 2] ^= 0x01; });
                                       });
                                     },
                                     [=](TTestDatabase& Db, const auto& Returned) {
                                       std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, kStock));
                                       Cursor->RepairTable(false, false, false, false, false, false);
                                       Returned();
                                     }));
  TCrashScenario Upgrade = MaintenanceScenario("upgrade", {"parts"}, {}, [=](TTestDatabase& Db, const auto& Returned) {
    std::unique_ptr<TDIRIDICursor> Cursor(&Exclusive(Db, "parts"));
    Cursor->UpgradeTable(false, false);
    Returned();
  });
  Upgrade.Setup = [](const AnsiString& Directory) {
    testing::WriteOlderTable(OlderStock(), EnginePathToOSPath(IncludeTrailingPathDelim(Directory)) + "parts");
  };
  List.push_back(Upgrade);
  return List;
}

class MaintenanceCrashTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MaintenanceCrashTest, KilledAnywhereTheTableIsWholeAndVerifiesCleanWithoutRepair) {
  testing::TCrashOptions Options;
  EXPECT_GT(testing::RunCrashScenario(MaintenanceScenarios()[GetParam()], Options).KillPoints, 0);
}

TEST_P(MaintenanceCrashTest, KilledAnywhereWithForceBufferFlushTheTableIsWhole) {
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  testing::RunCrashScenario(MaintenanceScenarios()[GetParam()], Options);
}

TEST_P(MaintenanceCrashTest, AfterAPowerCutWithForceBufferFlushAReturnedOperationSurvivesWhole) {
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  Options.PowerCuts = true;
  testing::RunCrashScenario(MaintenanceScenarios()[GetParam()], Options);
}

std::string MaintenanceCrashName(const ::testing::TestParamInfo<std::size_t>& Info) {
  std::string Name = MaintenanceScenarios()[Info.param].Name;
  for (char& C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Maintenance, MaintenanceCrashTest,
                         ::testing::Range<std::size_t>(0, MaintenanceScenarios().size()), MaintenanceCrashName);

}  // namespace
}  // namespace diridi
