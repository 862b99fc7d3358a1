// The engine's data plug-in: runs a data view's SQL as a query in the named
// database of the report's session (the session "Default" when the report
// names none) and hands the open result to the report. Registered under
// the name that templates written for this engine carry ("daDIRIDI").
#pragma once

namespace diridi {

inline constexpr const char* kEngineDataPluginName = "daDIRIDI";

void RegisterEngineDataPlugin();
void UnregisterEngineDataPlugin();

}  // namespace diridi
