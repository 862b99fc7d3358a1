/*
 * Makes a failed step known in three ways, one after the other: a table row, the main window's
 * link and a tray balloon. The row comes first and has its own try block, so a database failure
 * costs only the row.
 */
#include "backoffice/schedules/runner/schedule_error_log.h"

#include "backoffice/common/app_tables.h"
#include "backoffice/data/data_module.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {

using diridi::AnsiString;

void TScheduleErrorLog::LogScheduleError(const AnsiString& Name, const AnsiString& Step,
                                         const AnsiString& Error) const {
  try {
    // Read inside the try block, since asking the server for its time can fail just like the
    // table.
    const diridi::TDateTime When = ServerTime ? ServerTime() : GetServerDateTime();
    auto Log = OpenAppDatabaseTable(u"COErrorLog");
    Log->Append();
    // The texts are cut before they are widened, so the limits count narrow characters; shorter
    // texts pass unchanged.
    Log->FieldByName(u"Schedule Name")->SetAsString(diridi::ToWide(Name.substr(0, kErrorLogNameSize)));
    Log->FieldByName(u"Description")->SetAsString(diridi::ToWide(Step.substr(0, kErrorLogDescriptionSize)));
    Log->FieldByName(u"Error")->SetAsString(diridi::ToWide(Error.substr(0, kErrorLogErrorSize)));
    Log->FieldByName(u"Date Created")->SetAsDateTime(When);
    Log->Post();
    Log->Close();
  } catch (const std::exception&) {
    // The log is out of reach: the link and the balloon below still tell.
  }
  if (ShowErrorLogLink) ShowErrorLogLink();
  if (Tray != nullptr) {
    // The balloon shows the uncut step, without the error's message.
    Tray->ShowBalloon(diridi::ToWide(AnsiString(kReportErrorTitle)), diridi::ToWide(Step), diridi::biError,
                      kReportErrorBalloonMs);
  }
}

}  // namespace backoffice
