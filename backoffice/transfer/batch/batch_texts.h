// The texts of a central-office batch: the SQL it runs, the notes it
// writes and the settings summary of the transfer page.
//
// SQL: dates go in as "YYYY-MM-DD" from date values, numbers from
// integers; nothing typed by a user reaches these statements. An earlier
// sent batch overlaps a range when from <= its "Business Day To" and to >=
// its "Business Day From", which also catches a range that contains it.
//
// Notes: a capture collects the lines added while a batch runs; "break" is
// a line of 39 "*", a time note the server time in the display format. The
// lines are appended to the batch's Notes, each ended by CR LF.
//
// Pure functions; the user-interface thread's regional settings for dates.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

using TSQLLines = std::vector<diridi::AnsiString>;

inline constexpr const char* kBreakNote = "break";
inline constexpr const char* kStatusSent = "Sent";
inline constexpr const char* kStatusCancelled = "Cancelled";
inline constexpr const char* kStatusVoid = "Void";

// The lines as one statement.
diridi::AnsiString SQLText(const TSQLLines& Lines);

// "YYYY-MM-DD".
diridi::AnsiString SQLDate(diridi::TDateTime Day);

TSQLLines BatchOverlapSQL(diridi::TDateTime From, diridi::TDateTime To);
TSQLLines MissingDaysSQL(diridi::Integer BatchNumber);
TSQLLines OpenOrdersSQL(diridi::TDateTime From, diridi::TDateTime To);
TSQLLines BatchAlertsSQL(diridi::Integer BatchNumber);
// The four financial queries in order: sales, delivery charges, tax, tips.
std::vector<TSQLLines> FinancialResultsSQL(diridi::TDateTime From, diridi::TDateTime To);
TSQLLines CustomerOrdersSQL(diridi::TDateTime From, diridi::TDateTime To);
// The batch list ordered by OrderBy (a grid column's field).
TSQLLines BatchListSQL(const diridi::AnsiString& OrderBy);

// The notes of one capture.
class TBatchNotes {
 public:
  // Formats the time notes; the display date-time format.
  explicit TBatchNotes(diridi::AnsiString DateTimeFormat = "m/d/yyyy h:nn AM/PM")
      : FDateTimeFormat(std::move(DateTimeFormat)) {}
  void StartCapture() { FLines.clear(); }
  // "break" -> the asterisk line; WithTime -> a time note at Now.
  void Add(const diridi::AnsiString& Text, bool WithTime = false, diridi::TDateTime Now = 0);
  const std::vector<diridi::AnsiString>& Lines() const { return FLines; }
  // The lines, each ended by CR LF, as appended to the batch's Notes.
  diridi::AnsiString NotesText() const;

 private:
  diridi::AnsiString FDateTimeFormat;
  std::vector<diridi::AnsiString> FLines;
};

// The transfer settings that are checked before a batch.
struct TTransferSettings {
  diridi::AnsiString CentralOfficeEmail, StoreEmail, SmtpServer, StoreCode;
  diridi::AnsiString Frequency;
  diridi::TDateTime Time = 0;
};

// The missing-setting lines, each ended by "\n", in their fixed order.
std::vector<diridi::AnsiString> MissingSettingLines(const TTransferSettings& Settings);

// The summary of the transfer page. Next: NextTransferTime; WeekdayName:
// the weekday of Next ("Monday"); TimeText: the transfer time in the short
// time format; NextText: Next in the day-date-time display format.
diridi::AnsiString TransferSettingsSummary(const TTransferSettings& Settings, diridi::TDateTime Next,
                                           const diridi::AnsiString& WeekdayName, const diridi::AnsiString& TimeText,
                                           const diridi::AnsiString& NextText);

}  // namespace backoffice
