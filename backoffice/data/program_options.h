// How program options are stored: every value of the point-of-sale table
// "ProgramOptions" ("Property" the key, "Value" the text) is text, shared
// with the point-of-sale programs, so these encodings are fixed:
//
//   | type     | written as                          | read as                                          |
//   | String   | the text                            | the text; a missing row ""                       |
//   | Boolean  | "T" or "F"                          | true exactly when the upper-cased text is "T";   |
//   |          |                                     | a missing row the caller's default               |
//   | Integer  | decimal digits                      | missing or empty 0; other text a conversion error|
//   | Currency | the general float form (FloatToStr: | missing or empty 0; other text a conversion error|
//   |          | 15 digits, the locale's separator)  |                                                  |
//   | DateTime | the day number in the same form     | missing, empty, unreadable or outside the valid  |
//   |          |                                     | dates (years 1 to 9999) 0                        |
//
// The functions below are the text side; the data module (data_module.h)
// finds and writes the rows. Conversion errors are EDIRIDIConvertError.
// They read the program's regional settings (the decimal separator), so
// they belong to the user-interface thread.
#pragma once

#include <optional>

#include "engine/foundation/base_types.h"

namespace backoffice {

// Option keys the main program reads or writes.
inline constexpr const char* kOptionCentralOfficeEmail = "CO Central Office Email";
inline constexpr const char* kOptionEmailFromDefault = "CO Email From Default";
inline constexpr const char* kOptionEmailLoginName = "CO Email Login Name";
inline constexpr const char* kOptionEmailPassword = "CO Email Password";
inline constexpr const char* kOptionSmtpServer = "CO SMTP Server";
inline constexpr const char* kOptionSmtpPortType = "CO SMTP Port Type";
inline constexpr const char* kOptionSmtpPort = "CO SMTP Port";
inline constexpr const char* kOptionEmailSubjectDefault = "CO Email Subject Default";
inline constexpr const char* kOptionEmailReplyToDefault = "CO Email Reply To Default";
inline constexpr const char* kOptionAutorunInTray = "CO Autorun In Tray";
inline constexpr const char* kOptionStartupDelay = "CO Startup Delay";
inline constexpr const char* kOptionTransferFrequency = "CO Transfer Frequency";
inline constexpr const char* kOptionTransferTime = "CO Transfer Time";
inline constexpr const char* kOptionTransferCutoffDay = "CO Transfer Cutoff Day";
inline constexpr const char* kOptionNextDataTransfer = "CO Next Data Transfer";
inline constexpr const char* kOptionShowImproperShutdownMessage = "Show Improper Shutdown Message";
inline constexpr const char* kOptionUseBusinessDay = "Use Business Day";
inline constexpr const char* kOptionCurrentBusinessDay = "Current Business Day";
inline constexpr const char* kOptionAutoCloseByTime = "Auto Close by Time";
inline constexpr const char* kOptionScheduleTimeToClose = "Schedule Time to Close";
inline constexpr const char* kOptionUseCardServer = "Use Card Server";

// A stored text (nullopt: no row) read as each type.
bool OptionBoolean(const std::optional<diridi::AnsiString>& Stored, bool Default);
diridi::Integer OptionInteger(const std::optional<diridi::AnsiString>& Stored);
diridi::Currency OptionCurrency(const std::optional<diridi::AnsiString>& Stored);
diridi::TDateTime OptionDateTime(const std::optional<diridi::AnsiString>& Stored);

// A value as the text stored.
diridi::AnsiString OptionText(bool Value);
diridi::AnsiString OptionText(diridi::Integer Value);
diridi::AnsiString OptionText(diridi::Currency Value);
diridi::AnsiString OptionDateTimeText(diridi::TDateTime Value);

}  // namespace backoffice
