/*
 * Keeps the declarations of custom functions and turns them into engine records. Setters and
 * assignments first climb a chain of CheckChange calls, from parameter list to function to
 * function collection, which raises while its engine is active, so a refused change leaves the
 * data as it was. A function reads its name and result type through a cached reference to the
 * first function of that name, and a change of the collection drops these references.
 * BuildEngineRecords reads through the same getters and appends all records or none.
 */
#include "engine/components/engine/functions.h"

#include "engine/components/definitions/type_mapping.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/storage/engine/custom_functions.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

// ---- Parameters ----

void TDIRIDIFunctionParam::SetDataType(TFieldType Value) {
  if (auto* Params = static_cast<TDIRIDIFunctionParams*>(Collection())) Params->CheckChange();
  FDataType = Value;
  Changed(false);
}

TDIRIDIFunctionParam* TDIRIDIFunctionParams::CreateFunctionParam(TFieldType DataType) {
  // Checked before AddItem: if SetDataType alone checked, a refusal would leave a new parameter
  // without a type in the list.
  CheckChange();
  TDIRIDIFunctionParam* P = AddItem<TDIRIDIFunctionParam>();
  P->SetDataType(DataType);
  return P;
}

bool TDIRIDIFunctionParams::IsEqual(const TDIRIDIFunctionParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (Integer I = 0; I < Count(); ++I) {
    if (Items(I)->DataType() != Value.Items(I)->DataType()) return false;
  }
  return true;
}

void TDIRIDIFunctionParams::Assign(const TDIRIDIFunctionParams& Source) {
  // Without this test, Clear below would empty the source as well.
  if (&Source == this) return;
  CheckChange();
  BeginUpdate();
  try {
    Clear();
    for (Integer I = 0; I < Source.Count(); ++I) {
      AddItem<TDIRIDIFunctionParam>()->SetDataType(Source.Items(I)->DataType());
    }
  } catch (...) {
    // The failure path ends the update too, so BeginUpdate is never left open.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TDIRIDIFunctionParams::CheckChange() const {
  if (FOwner != nullptr) FOwner->CheckChange();
}

void TDIRIDIFunctionParams::Update(TCollectionItem* Item) {}

// ---- Functions ----

TDIRIDIFunction::TDIRIDIFunction(TCollection* Collection)
    : TCollectionItem(Collection), FFunctionParams(new TDIRIDIFunctionParams(this)) {}

TDIRIDIFunction::~TDIRIDIFunction() { delete FFunctionParams; }

// Looks up the first function whose stored name matches without regard to case and caches it;
// without a collection the function stands for itself. With "Total" (integer) declared before
// "total" (float), the second one's Name gives "Total" and its ResultType gives integer, though
// its own fields keep what they were given.
TDIRIDIFunction* TDIRIDIFunction::FunctionRef() const {
  if (FFunctionRef == nullptr) {
    auto* Functions = static_cast<TDIRIDIFunctions*>(Collection());
    TDIRIDIFunction* First = Functions != nullptr ? Functions->FindFunction(FName) : nullptr;
    FFunctionRef = First != nullptr ? First : const_cast<TDIRIDIFunction*>(this);
  }
  return FFunctionRef;
}

void TDIRIDIFunction::CheckChange() const {
  if (auto* Functions = static_cast<const TDIRIDIFunctions*>(Collection())) Functions->CheckChange();
}

WideString TDIRIDIFunction::Name() const { return FunctionRef()->FName; }

void TDIRIDIFunction::SetName(const WideString& Value) {
  CheckChange();
  FunctionRef()->FName = Value;
  Changed(true);
}

TFieldType TDIRIDIFunction::ResultType() const { return FunctionRef()->FResultType; }

void TDIRIDIFunction::SetResultType(TFieldType Value) {
  CheckChange();
  FunctionRef()->FResultType = Value;
  Changed(false);
}

void TDIRIDIFunction::SetParams(const TDIRIDIFunctionParams& Value) {
  CheckChange();
  FFunctionParams->Assign(Value);
}

void TDIRIDIFunction::Assign(const TDIRIDIFunction& Source) {
  if (&Source == this) return;
  CheckChange();
  SetResultType(Source.ResultType());
  SetName(Source.Name());
  SetParams(Source.Params());
}

// ---- The collection ----

TDIRIDIFunction* TDIRIDIFunctions::CreateFunction(TFieldType ResultType,
                                                  const WideString& FunctionName) {
  CheckChange();
  TDIRIDIFunction* F = AddItem<TDIRIDIFunction>();
  // Written straight to the fields, because the setters go through FunctionRef and could store the
  // values in an earlier function instead.
  F->FName = FunctionName;
  F->FResultType = ResultType;
  Changed();
  return F;
}

TDIRIDIFunction* TDIRIDIFunctions::FindFunction(const WideString& Value) const {
  for (Integer I = 0; I < Count(); ++I) {
    if (SameText(Items(I)->FName, Value)) return Items(I);
  }
  return nullptr;
}

TDIRIDIFunction* TDIRIDIFunctions::FunctionByName(const WideString& Value) const {
  TDIRIDIFunction* F = FindFunction(Value);
  if (F == nullptr) DatabaseError("Function '%s' not found", {Value});
  return F;
}

// Compares position by position what the getters return, so the same functions in another order
// are unequal.
bool TDIRIDIFunctions::IsEqual(const TDIRIDIFunctions& Value) const {
  if (Count() != Value.Count()) return false;
  for (Integer I = 0; I < Count(); ++I) {
    if (Items(I)->Name() != Value.Items(I)->Name() ||
        Items(I)->ResultType() != Value.Items(I)->ResultType()) {
      return false;
    }
  }
  return true;
}

void TDIRIDIFunctions::Assign(const TDIRIDIFunctions& Source) {
  if (&Source == this) return;
  CheckChange();
  BeginUpdate();
  try {
    Clear();
    for (Integer I = 0; I < Source.Count(); ++I) {
      const TDIRIDIFunction* From = Source.Items(I);
      TDIRIDIFunction* F = AddItem<TDIRIDIFunction>();
      // Copies the stored fields, not the shared values of the getters, so a later function of a
      // repeated name keeps its own name and result type in the copy.
      F->FName = From->FName;
      F->FResultType = From->FResultType;
      F->FFunctionParams->Assign(From->Params());
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TDIRIDIFunctions::CheckChange() const {
  if (FOwner != nullptr && FOwner->Handle().Initialized()) {
    DatabaseError("Cannot perform this operation when the engine is active");
  }
}

void TDIRIDIFunctions::ClearUnchecked() { Clear(); }

void TDIRIDIFunctions::Update(TCollectionItem* Item) {
  // The cached pointers refer to items of this collection and depend on their names and order, so
  // one changed item can make any of them stale; all are dropped, whichever item changed.
  for (Integer I = 0; I < Count(); ++I) Items(I)->FFunctionRef = nullptr;
}

void TDIRIDIFunctions::BuildEngineRecords(std::vector<TDIRIDIFunctionDefinition>& Records,
                                          Integer MaxCount) const {
  if (Count() > MaxCount) {
    DatabaseError(FormatText("Too many custom functions (%s); the engine holds at most %s",
                             {Wide(std::to_string(Count())), Wide(std::to_string(MaxCount))}));
  }
  // Collected locally first: an error in a later function leaves Records untouched.
  std::vector<TDIRIDIFunctionDefinition> Built;
  for (Integer I = 0; I < Count(); ++I) {
    const TDIRIDIFunction* F = Items(I);
    const WideString Name = F->Name();
    const TEngineTypeCode Result = FieldTypeToEngine(F->ResultType());
    // Data type 0 is the mapping's answer for a field type without an engine type.
    if (Result.DataType == 0) DatabaseError("No function result type for function '%s'", {Name});
    if (F->Params().Count() > static_cast<Integer>(kFunctionMaxParams)) {
      DatabaseError(FormatText("Function '%s' has %s parameters; a function takes at most 64",
                               {Name, Wide(std::to_string(F->Params().Count()))}));
    }
    // The length limit applies to the converted name, the form that goes into the record.
    const AnsiString EngineName = ToAnsi(Name);
    if (EngineName.size() > kFunctionNameMaxLength) {
      DatabaseError("Function name '%s' is longer than 128 characters", {Name});
    }
    TDIRIDIFunctionDefinition D;
    D.SetName(EngineName);
    D.ResultType = Result.DataType;
    D.ResultSubType = Result.SubType;
    for (Integer P = 0; P < F->Params().Count(); ++P) {
      const TEngineTypeCode Type = FieldTypeToEngine(F->Params().Items(P)->DataType());
      if (Type.DataType == 0) {
        DatabaseError("Function parameter data type missing for function '%s'", {Name});
      }
      // Parameters count from 1 in the record and from 0 in the collection.
      D.SetParam(P + 1, Type.DataType, Type.SubType);
    }
    Built.push_back(D);
  }
  Records.insert(Records.end(), Built.begin(), Built.end());
}

}  // namespace diridi
