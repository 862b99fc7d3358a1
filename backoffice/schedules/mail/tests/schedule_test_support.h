// What the report-mail and schedule-runner tests share: the central-office
// tables laid out as the data creator makes them, in the stand-in's "POS
// Data"; the error log read back; and what schedule_outputs.h holds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/schedules/mail/tests/schedule_outputs.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/testing/scratch.h"

namespace backoffice::testing {

// The main window's working folders (under the scratch home's root).
inline constexpr const char* kScheduleTempDir = "c:\\Pellmore\\Norvale\\Temp";
inline constexpr const char* kScheduleArchiveDir = "c:\\Pellmore\\Norvale\\Archives";

// The rows of "COErrorLog": "Schedule Name|Description|Error".
inline std::vector<std::string> ErrorLogRows() {
  diridi::TDIRIDITable T(nullptr);
  OpenAppTable(T, u"COErrorLog", u"By Number");
  std::vector<std::string> Rows;
  for (T.First(); !T.Eof(); T.Next()) {
    Rows.push_back(diridi::MessageText(T.FieldByName(u"Schedule Name")->AsString()) + "|" +
                   diridi::MessageText(T.FieldByName(u"Description")->AsString()) + "|" +
                   diridi::MessageText(T.FieldByName(u"Error")->AsString()));
  }
  return Rows;
}

}  // namespace backoffice::testing
