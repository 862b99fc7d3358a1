/*
 * Turns a data view request into an open, read-only query that the caller owns, and adds or
 * removes that opener under one name.
 */
#include "platform/report/engine/engine_data_plugin.h"

#include <memory>

#include "engine/components/query/query.h"
#include "platform/dataset/dataset_text.h"
#include "platform/report/data/data_plugins.h"

namespace diridi {

namespace {

std::unique_ptr<TDataSet> OpenEngineQuery(const TDataViewRequest& Request) {
  auto Query = std::make_unique<TDIRIDIQuery>(nullptr);
  // An empty session name is not set, so the query keeps the session it starts with.
  if (!Request.SessionName.empty()) Query->SetSessionName(ToWide(Request.SessionName));
  Query->SetDatabaseName(ToWide(Request.DatabaseName));
  Query->SetSQL(ToWide(Request.SQL));
  Query->SetReadOnly(true);
  Query->Open();
  return Query;
}

}  // namespace

void RegisterEngineDataPlugin() { RegisterDataPlugin(kEngineDataPluginName, OpenEngineQuery); }

void UnregisterEngineDataPlugin() { UnregisterDataPlugin(kEngineDataPluginName); }

}  // namespace diridi
