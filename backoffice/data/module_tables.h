// The data module's tables as its operations use them: made on the remote
// session's databases, closed when the operation ends. Internal to
// backoffice/data.
#pragma once

#include <memory>

#include "engine/components/table/table.h"

namespace backoffice {

inline constexpr const char16_t* kRemoteSessionName = u"RemoteSession";

// Closes a table when the operation ends, however it ends; an edit left
// open by a failure is cancelled first.
class TTableCloser {
 public:
  explicit TTableCloser(diridi::TDIRIDITable& Table) : FTable(Table) {}
  ~TTableCloser() {
    try {
      if (FTable.State() == diridi::dsEdit || FTable.State() == diridi::dsInsert) FTable.Cancel();
      FTable.Close();
    } catch (...) {
      // Closing after a failure: the failure is what the caller hears of.
    }
  }
  TTableCloser(const TTableCloser&) = delete;
  TTableCloser& operator=(const TTableCloser&) = delete;

 private:
  diridi::TDIRIDITable& FTable;
};

inline std::unique_ptr<diridi::TDIRIDITable> MakeTable(const char16_t* Database, const char16_t* Table, const char16_t* Index) {
  auto T = std::make_unique<diridi::TDIRIDITable>(nullptr);
  T->SetSessionName(kRemoteSessionName);
  T->SetDatabaseName(Database);
  T->SetTableName(Table);
  if (Index != nullptr) T->SetIndexName(Index);
  return T;
}

}  // namespace backoffice
