/*
 * Keeps one process-wide map from plug-in names to factories and opens data views through it.
 * Names are upper-cased when registered, removed and looked up, so "Sql" and "SQL" are one entry,
 * and a single mutex guards each access to the map.
 */
#include "platform/report/data/data_plugins.h"

#include <map>
#include <mutex>

#include "engine/foundation/text/ascii_text.h"
#include "platform/dataset/dataset.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

struct TPluginRegistry {
  std::mutex Lock;
  std::map<std::string, TDataPluginFactory> Factories;  // by upper-case name
};

TPluginRegistry& Plugins() {
  static TPluginRegistry R;
  return R;
}

}  // namespace

void RegisterDataPlugin(const AnsiString& Name, TDataPluginFactory Factory) {
  TPluginRegistry& R = Plugins();
  std::lock_guard<std::mutex> Guard(R.Lock);
  // Registering a name again replaces its earlier factory.
  R.Factories[AsciiUpperText(Name)] = std::move(Factory);
}

void UnregisterDataPlugin(const AnsiString& Name) {
  TPluginRegistry& R = Plugins();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Factories.erase(AsciiUpperText(Name));
}

std::unique_ptr<TDataSet> OpenDataView(const AnsiString& PluginName, const TDataViewRequest& Request) {
  // The factory is copied under the lock and called after its release: it may then use the
  // registry itself without deadlock, and unregistering it meanwhile leaves this copy alive.
  TDataPluginFactory Factory;
  {
    TPluginRegistry& R = Plugins();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.Factories.find(AsciiUpperText(PluginName));
    if (It != R.Factories.end()) Factory = It->second;
  }
  if (!Factory) {
    RaiseReportError("Data view " + Request.PipelineName + ": no data plug-in named '" + PluginName + "' is registered");
  }
  return Factory(Request);
}

}  // namespace diridi
