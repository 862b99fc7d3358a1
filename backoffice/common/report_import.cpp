/*
 * Counts the ReportItem rows before and after the importer has run and shows the difference as a
 * message. The importer's exit code is not looked at, so the message rests on the two counts
 * alone.
 */
#include "backoffice/common/report_import.h"

#include "backoffice/common/execute_and_wait.h"
#include "engine/components/session/database.h"
#include "engine/components/table/table.h"
#include "engine/foundation/values/number_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

AnsiString ImportedReportsMessage(Integer Before, Integer After) {
  if (After == Before) return "No reports were imported from the Auto Import folder.";
  return diridi::IntToStrA(After - Before) + " report(s) were successfully imported";
}

void ImportReports(diridi::TDIRIDIDatabase& SystemDatabase, const AnsiString& ProgramFolder) {
  diridi::TDIRIDITable Items(nullptr);
  Items.SetSessionName(SystemDatabase.SessionName());
  Items.SetDatabaseName(SystemDatabase.DatabaseName());
  Items.SetTableName(u"ReportItem");
  Items.Open();
  const Integer Before = Items.RecordCount();
  // Closed while the importer runs and opened again afterwards, so that the second count comes
  // from a fresh opening.
  Items.Close();
  ExecuteAndWait(ProgramFolder + "Tessaport.exe", {});
  Items.Open();
  const Integer After = Items.RecordCount();
  Items.Close();
  diridi::ShowMessage(diridi::ToWide(ImportedReportsMessage(Before, After)));
}

}  // namespace backoffice
