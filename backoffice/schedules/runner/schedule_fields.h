#pragma once

// Reads of a schedule row's fields that take a null as 0, false or an
// empty text, for the runner and the editor alike.

#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"

namespace backoffice {

inline diridi::AnsiString FieldTextOrEmpty(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FieldByName(Name);
  return Field->IsNull() ? diridi::AnsiString() : diridi::ToAnsi(Field->AsString());
}

inline diridi::Integer FieldInteger(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FieldByName(Name);
  return Field->IsNull() ? 0 : Field->AsInteger();
}

inline bool FieldBoolean(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FieldByName(Name);
  return !Field->IsNull() && Field->AsBoolean();
}

inline diridi::TDateTime FieldDateTime(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FieldByName(Name);
  return Field->IsNull() ? 0 : Field->AsDateTime();
}

}  // namespace backoffice
