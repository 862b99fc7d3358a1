// The report-language function "GetReportPassValue": report templates call
// it to learn the search values the schedule runner applied, which the data
// module keeps (TDataModuleMain::SetReportPassValue).
//
//   function GetReportPassValue(sFieldName : string) : string;
//
// The name is a data pipeline's name, a blank and a field's name; a name
// never stored gives the empty text (as it does before the data module
// exists). RegisterGetReportPassValue adds the function to the report
// layer's registry (report_functions.h), UnregisterGetReportPassValue takes
// it away: the main window does both, at its start and its end.
//
// The user-interface thread (it reads the data module).
#pragma once

#include "platform/report/language/report_functions.h"

namespace backoffice {

// The point-of-sale programs' own report functions, listed together.
class TdcProductionStorage : public diridi::TReportSystemFunction {
 public:
  diridi::AnsiString Category() override { return "Special Functions"; }
};

class TdcGetReportParamFunction : public TdcProductionStorage {
 public:
  diridi::AnsiString GetSignature() override { return "function GetReportPassValue(sFieldName : string) : string;"; }
  bool IsFunction() override { return true; }
  bool HasParams() override { return true; }
  // Params[0] the name, Params[1] the result.
  void ExecuteFunction(std::vector<diridi::Variant>& Params) override;
};

inline constexpr const char* kGetReportPassValueName = "GetReportPassValue";

void RegisterGetReportPassValue();
void UnregisterGetReportPassValue();

}  // namespace backoffice
