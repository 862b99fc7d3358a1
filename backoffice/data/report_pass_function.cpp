/*
 * Connects report templates to the data module by looking up the name in the first parameter and
 * leaving the answer in the second.
 */
#include "backoffice/data/report_pass_function.h"

#include "backoffice/data/data_module.h"

namespace backoffice {

void TdcGetReportParamFunction::ExecuteFunction(std::vector<diridi::Variant>& Params) {
  // Makes room for the result, since Params[1] is written even when fewer values came in.
  if (Params.size() < 2) Params.resize(2);
  const diridi::AnsiString Name = Params[0].IsClear() ? diridi::AnsiString() : Params[0].AsAnsiString();
  Params[1] = diridi::Variant(DataModuleMain != nullptr ? DataModuleMain->GetReportPassValue(Name) : diridi::AnsiString());
}

void RegisterGetReportPassValue() {
  diridi::RegisterReportFunction(kGetReportPassValueName, [] { return std::make_unique<TdcGetReportParamFunction>(); });
}

void UnregisterGetReportPassValue() { diridi::UnregisterReportFunction(kGetReportPassValueName); }

}  // namespace backoffice
