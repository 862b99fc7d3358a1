// Data plug-ins: the named providers that open a data view of a template
// (its SQL in a database of the report's session) as a dataset. The
// engine's own plug-in lives in platform/report/engine; a program may
// register others.
//
// The registry may be changed and read from any thread.
#pragma once

#include <functional>
#include <memory>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDataSet;

struct TDataViewRequest {
  AnsiString PipelineName;
  AnsiString SessionName;   // the report's session
  AnsiString DatabaseName;  // the data view's database
  AnsiString SQL;           // with the search conditions in place
};

// Returns the open dataset of the request; raises on failure.
using TDataPluginFactory = std::function<std::unique_ptr<TDataSet>(const TDataViewRequest& Request)>;

void RegisterDataPlugin(const AnsiString& Name, TDataPluginFactory Factory);
void UnregisterDataPlugin(const AnsiString& Name);
// The open dataset of the plug-in named Name; EReportError when no plug-in
// of that name is registered.
std::unique_ptr<TDataSet> OpenDataView(const AnsiString& PluginName, const TDataViewRequest& Request);

}  // namespace diridi
