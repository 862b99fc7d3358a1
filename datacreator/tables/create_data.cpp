/*
 * Walks the table definitions in order and takes one of three ways with each: a missing table is
 * created, an existing one with upgrade specs is upgraded, and any other is left untouched. One
 * TCOTablesRun serves the whole walk, so its two flags carry over from table to table. FBackupMade
 * spares later conversions a second backup; FComplete, once false, stays false and becomes the
 * result. An upgrade goes check, backup, ALTER TABLE, in that order, because the backup must hold
 * the table as it was.
 */
#include "datacreator/tables/create_data.h"

#include "datacreator/tables/backup_data.h"
#include "datacreator/tables/convert_data.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace datacreator {

using namespace diridi;

namespace {

// One run of CreateCOTables: a backup is made before the first conversion,
// and tried again before the next one as long as none could be made.
class TCOTablesRun {
 public:
  TCOTablesRun(QWidget* Owner, const WideString& DataName, const WideString& Directory, const TCreatorLog& Log)
      : FOwner(Owner), FDataName(DataName), FDirectory(Directory), FLog(Log) {}

  void Build(const TCOTableDefinition& Definition);
  bool Complete() const { return FComplete; }

 private:
  void Create(const TCOTableDefinition& Definition);
  void Upgrade(const TCOTableDefinition& Definition);
  // True once a backup of the run was made.
  bool Backup(const WideString& Table);
  void Log(const WideString& Line) const {
    if (FLog) FLog(Line);
  }

  QWidget* FOwner;
  WideString FDataName;
  WideString FDirectory;
  // Held by reference, so the caller's function must outlive the run; a defaulted one does, as it
  // lives until the CreateCOTables call ends.
  const TCreatorLog& FLog;
  bool FBackupMade = false;
  bool FComplete = true;
};

void TCOTablesRun::Build(const TCOTableDefinition& Definition) {
  TDIRIDITable Table(nullptr);
  Table.SetDatabaseName(FDirectory);
  Table.SetTableName(Definition.Name);
  Table.SetExclusive(true);
  if (!Table.Exists()) {
    Create(Definition);
  } else if (!Definition.UpgradeSpecs.empty()) {
    Upgrade(Definition);
  }
}

void TCOTablesRun::Create(const TCOTableDefinition& Definition) {
  TDIRIDITable Table(nullptr);
  Table.SetDatabaseName(FDirectory);
  Table.SetTableName(Definition.Name);
  Table.SetExclusive(true);
  CreateCOTable(Table, Definition);
}

void TCOTablesRun::Upgrade(const TCOTableDefinition& Definition) {
  TStringList Specs;
  for (const char16_t* Spec : Definition.UpgradeSpecs) Specs.Add(Spec);
  // NeedsConvert shrinks Specs in place, so ConvertTable below gets only the clauses still to do.
  if (!NeedsConvert(FOwner, FDirectory, Definition.Name, Specs)) return;
  if (!Backup(Definition.Name)) {
    FComplete = false;
    Log(WideString(u"Table ") + Definition.Name + u" was not converted: the backup of " + FDirectory +
        u" could not be made.");
    return;
  }
  ConvertTable(FOwner, FDirectory, Definition.Name, Specs);
}

bool TCOTablesRun::Backup(const WideString& Table) {
  if (FBackupMade) return true;
  try {
    FBackupMade = RunBackupData(FOwner, FDataName, FDirectory);
  } catch (const std::exception& E) {
    // The exception stops here, so the walk goes on to the remaining tables; FBackupMade stays
    // false and the next conversion tries again.
    Log(u"The backup before converting " + Table + u" failed: " + ToWide(E.what()));
  }
  return FBackupMade;
}

}  // namespace

void CreateCOTable(TDIRIDITable& Table, const TCOTableDefinition& Definition) {
  for (const TCOFieldDefinition& Field : Definition.Fields) {
    Table.TableFieldDefs().Add(Field.Name, Field.Type, Field.Size);
  }
  // The primary index has no name and goes in first, ahead of the indexes of the definition.
  Table.IndexDefs().Add(u"", kRecordIdField, {ixPrimary, ixUnique});
  for (const TCOIndexDefinition& Index : Definition.Indexes) {
    TIndexOptions Options;
    if (Index.Unique) Options = {ixUnique};
    Table.IndexDefs().Add(Index.Name, Index.Fields, Options);
  }
  Table.CreateTable(0, 1, 0, false, {}, {}, 4096, 512, 0);
}

bool CreateCOTables(QWidget* Owner, const WideString& DataName, const WideString& Directory,
                    const TCreatorLog& Log) {
  TCOTablesRun Run(Owner, DataName, Directory, Log);
  for (const TCOTableDefinition& Definition : COTableDefinitions()) Run.Build(Definition);
  return Run.Complete();
}

}  // namespace datacreator
