// A table or a query of the application database ("AppDatabase" of the
// data module's session "RemoteSession"), made for a form and owned by it.
// Opening raises the engine's error when the table cannot be opened or the
// statement fails.
#pragma once

#include <memory>
#include <string>

#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"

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

// A query over SQL (Windows-1252 text), opened.
inline std::unique_ptr<diridi::TDIRIDIQuery> OpenAppQuery(const diridi::AnsiString& SQL) {
  auto Q = std::make_unique<diridi::TDIRIDIQuery>(nullptr);
  Q->SetSessionName(u"RemoteSession");
  Q->SetDatabaseName(u"AppDatabase");
  Q->SetSQL(diridi::ToWide(SQL));
  Q->Open();
  return Q;
}

// Runs a statement that returns no rows.
inline void ExecAppSQL(const diridi::AnsiString& SQL) {
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"AppDatabase");
  Q.SetSQL(diridi::ToWide(SQL));
  Q.ExecSQL();
}

}  // namespace backoffice
