/*
 * Sets parameter values and finds parameters by name in a linear scan; ParamByName builds on
 * FindParam and turns its nullptr into an error.
 */
#include "platform/dataset/params.h"

#include "platform/dataset/dataset_text.h"

namespace diridi {

void TParam::SetValue(const Variant& Value) {
  FValue = Value;
  FBound = !Value.IsEmpty();
}

// Duplicate names are not refused here; FindParam then returns whichever comes first.
TParam* TParams::CreateParam(TFieldType FldType, const WideString& ParamName) {
  TParam* P = AddParam();
  P->SetName(ParamName);
  P->SetDataType(FldType);
  return P;
}

TParam* TParams::FindParam(const WideString& Value) const {
  for (Integer I = 0; I < Count(); ++I) {
    if (SameText(Items(I)->Name(), Value)) return Items(I);
  }
  return nullptr;
}

TParam* TParams::ParamByName(const WideString& Value) const {
  TParam* P = FindParam(Value);
  if (P == nullptr) DatabaseError("Parameter '%s' not found", {Value});
  return P;
}

}  // namespace diridi
