// A table of the application database ("AppDatabase" of the data module's
// session "RemoteSession"), made for a form and owned by it. Open raises
// the engine's error when the table cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "engine/components/table/table.h"

namespace backoffice {

inline std::unique_ptr<diridi::TDIRIDITable> OpenAppDatabaseTable(const std::u16string& Table,
                                                                  const std::u16string& Index = {},
                                                                  bool ReadOnly = false) {
  auto T = std::make_unique<diridi::TDIRIDITable>(nullptr);
  T->SetSessionName(u"RemoteSession");
  T->SetDatabaseName(u"AppDatabase");
  T->SetTableName(Table);
  if (!Index.empty()) T->SetIndexName(Index);
  if (ReadOnly) T->SetReadOnly(true);
  T->Open();
  return T;
}

}  // namespace backoffice
