// Central-office tables a dialog test needs in the stand-in's "POS Data",
// made through the data module's session as the data creator lays them out
// (the stand-in's sample data has none). Each call drops the table first,
// so a test starts from an empty one.
#pragma once

#include <string>

#include "datacreator/tables/co_table_definitions.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"

namespace backoffice::testing {

// Runs one statement that returns no rows on the database the dialogs use. The session is found by
// name, so the data module that provides it has to be there first.
inline void RunAppSQL(const std::u16string& SQL) {
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"AppDatabase");
  Q.SetSQL(SQL);
  Q.ExecSQL();
}

// The quotes make the name count as an identifier exactly as given. A failed drop is passed over,
// because on first use there is no table of that name.
inline void DropAppTable(const std::u16string& Table) {
  try {
    RunAppSQL(u"DROP TABLE \"" + Table + u"\"");
  } catch (const std::exception&) {  // none yet
  }
}

// An empty central-office table Name, made from the data creator's own
// definition of it.
inline void MakeCOTable(const std::u16string& Name) {
  DropAppTable(Name);
  diridi::TDIRIDITable T(nullptr);
  T.SetSessionName(u"RemoteSession");
  T.SetDatabaseName(u"AppDatabase");
  T.SetTableName(Name);
  // T says where the table goes and under which name; its layout comes from the definition looked
  // up by that same name.
  datacreator::CreateCOTable(T, datacreator::COTableDefinition(Name));
}

// Every central-office table, empty.
inline void MakeCentralOfficeTables() {
  // Follows the data creator's list, so a table added there is made here without a change.
  for (const datacreator::TCOTableDefinition& Definition : datacreator::COTableDefinitions()) {
    MakeCOTable(Definition.Name);
  }
}

// "Number" is AUTOINC, so a test can insert rows without giving it. Names with a blank, such as
// "Schedule Name", need the double quotes in the SQL.
inline void MakeErrorLogTable() {
  DropAppTable(u"COErrorLog");
  RunAppSQL(
      u"CREATE TABLE COErrorLog (\"Number\" AUTOINC, \"Schedule Name\" VARCHAR(60), \"Description\" VARCHAR(50), "
      u"\"Error\" VARCHAR(100), \"Date Created\" TIMESTAMP)");
  RunAppSQL(u"CREATE UNIQUE INDEX \"By Number\" ON COErrorLog (\"Number\")");
  // Not unique, so several errors can share a description.
  RunAppSQL(u"CREATE INDEX \"By Description\" ON COErrorLog (\"Description\")");
}

// The indexes are made after the table, which they need to exist. Each of the two business-day
// columns has an index of its own, and neither is unique, so batches may share a day.
inline void MakeExportBatchTable() {
  DropAppTable(u"COExportBatch");
  RunAppSQL(
      u"CREATE TABLE COExportBatch (\"Number\" AUTOINC, \"Business Day From\" DATE, \"Business Day To\" DATE, "
      u"\"Last Sent\" TIMESTAMP, \"Export Data\" MEMO, \"Status\" VARCHAR(10), \"Notes\" MEMO, "
      u"\"User Code\" VARCHAR(10), \"Date Created\" TIMESTAMP)");
  RunAppSQL(u"CREATE UNIQUE INDEX \"By Number\" ON COExportBatch (\"Number\")");
  RunAppSQL(u"CREATE INDEX \"By Business Day To\" ON COExportBatch (\"Business Day To\")");
  RunAppSQL(u"CREATE INDEX \"By Business Day From\" ON COExportBatch (\"Business Day From\")");
}

// "Batch Number" is a plain INTEGER under a non-unique index: several messages can carry one batch
// number, and the table does not check that such a batch exists.
inline void MakeAlertMessageTable() {
  DropAppTable(u"COAlertMessage");
  RunAppSQL(
      u"CREATE TABLE COAlertMessage (\"Number\" AUTOINC, \"Batch Number\" INTEGER, \"Type\" VARCHAR(30), "
      u"\"Description\" VARCHAR(200), \"Date Created\" DATE, \"User Code\" VARCHAR(10))");
  RunAppSQL(u"CREATE UNIQUE INDEX \"By Number\" ON COAlertMessage (\"Number\")");
  RunAppSQL(u"CREATE INDEX \"By Batch Number\" ON COAlertMessage (\"Batch Number\")");
}

// The index on "Folder ID" is not declared unique, unlike the "By Number" indexes above. "Parent
// ID" is a plain INTEGER, so a test can insert a folder whose parent is missing.
inline void MakeFolderTable() {
  DropAppTable(u"COFolder");
  RunAppSQL(
      u"CREATE TABLE COFolder (\"Folder ID\" AUTOINC, \"User\" VARCHAR(35), \"Name\" VARCHAR(60), "
      u"\"Parent ID\" INTEGER)");
  RunAppSQL(u"CREATE INDEX \"Folder ID\" ON COFolder (\"Folder ID\")");
}

// Here "Number" has no index; the ones made cover folder, date and the two names, and all allow
// repeated values. "Report" is a BLOB and so takes raw bytes.
inline void MakeSentReportTable() {
  DropAppTable(u"COSentReport");
  RunAppSQL(
      u"CREATE TABLE COSentReport (\"Number\" AUTOINC, \"Schedule Number\" INTEGER, \"Schedule Name\" "
      u"VARCHAR(60), \"Report\" BLOB, \"Folder\" INTEGER, \"Report Number\" INTEGER, \"Report Name\" "
      u"VARCHAR(60), \"Date Created\" TIMESTAMP)");
  RunAppSQL(u"CREATE INDEX \"Folder\" ON COSentReport (\"Folder\")");
  RunAppSQL(u"CREATE INDEX \"Date Created\" ON COSentReport (\"Date Created\")");
  RunAppSQL(u"CREATE INDEX \"Schedule Name\" ON COSentReport (\"Schedule Name\")");
  RunAppSQL(u"CREATE INDEX \"Report Name\" ON COSentReport (\"Report Name\")");
}

}  // namespace backoffice::testing
