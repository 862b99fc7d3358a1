// Custom-function declarations: TDIRIDIFunctions, a collection of
// TDIRIDIFunction (name, result type, typed parameters), which SQL text and
// filter expressions may call and whose values the engine's custom-function
// event computes.
//
// The engine instance owns one collection (Functions); every change of it
// (a function or parameter made, a name, result or parameter type set, an
// assignment) first requires an inactive engine, else EDIRIDIError "Cannot
// perform this operation when the engine is active" and nothing changes.
// A collection without owner takes changes at any time.
//
// Functions of one name share the first one's name and result type: the
// later ones read and write it (their FunctionRef, found on first use and
// forgotten whenever the collection changes).
//
// BuildEngineRecords turns the declarations into the engine's 260-byte
// function records when the engine starts (the types by the platform to
// engine mapping). A result type without engine type fails with "No
// function result type for function '%s'", a parameter type without one
// with "Function parameter data type missing for function '%s'", and a
// function with more than 64 parameters, or more functions than the
// engine's table holds, are refused before any record is written.
//
// Not thread-safe: changed during setup only.
#pragma once

#include <vector>

#include "engine/foundation/expr/function_definition.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/field_types.h"

namespace diridi {

class TDIRIDIEngineInstance;
class TDIRIDIFunctions;
class TDIRIDIFunction;

class TDIRIDIFunctionParam : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);

 private:
  TFieldType FDataType = ftUnknown;
};

class TDIRIDIFunctionParams : public TCollection {
 public:
  explicit TDIRIDIFunctionParams(TDIRIDIFunction* Owner) : FOwner(Owner) {}
  TDIRIDIFunction* Owner() const { return FOwner; }
  TDIRIDIFunctionParam* CreateFunctionParam(TFieldType DataType);
  TDIRIDIFunctionParam* Items(Integer Index) const {
    return static_cast<TDIRIDIFunctionParam*>(Item(Index));
  }
  // Same count and pairwise the same data type.
  bool IsEqual(const TDIRIDIFunctionParams& Value) const;
  void Assign(const TDIRIDIFunctionParams& Source);
  // Refuses a change while the owning engine is active.
  void CheckChange() const;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDIRIDIFunction* FOwner;
};

class TDIRIDIFunction : public TCollectionItem {
 public:
  explicit TDIRIDIFunction(TCollection* Collection);
  ~TDIRIDIFunction() override;

  WideString Name() const;
  void SetName(const WideString& Value);
  TFieldType ResultType() const;
  void SetResultType(TFieldType Value);
  TDIRIDIFunctionParams& Params() { return *FFunctionParams; }
  const TDIRIDIFunctionParams& Params() const { return *FFunctionParams; }
  void SetParams(const TDIRIDIFunctionParams& Value);
  void Assign(const TDIRIDIFunction& Source);
  WideString DisplayName() const override { return Name(); }
  // The collection's change check (nothing without a collection).
  void CheckChange() const;

 private:
  friend class TDIRIDIFunctions;
  TDIRIDIFunction* FunctionRef() const;

  mutable TDIRIDIFunction* FFunctionRef = nullptr;
  WideString FName;
  TFieldType FResultType = ftUnknown;
  TDIRIDIFunctionParams* FFunctionParams;
};

class TDIRIDIFunctions : public TCollection {
 public:
  // Owner: the engine instance whose activity locks the declarations, or
  // nullptr.
  explicit TDIRIDIFunctions(TDIRIDIEngineInstance* Owner = nullptr) : FOwner(Owner) {}

  TDIRIDIFunction* CreateFunction(TFieldType ResultType, const WideString& FunctionName);
  TDIRIDIFunction* Items(Integer Index) const { return static_cast<TDIRIDIFunction*>(Item(Index)); }
  TDIRIDIFunction* FindFunction(const WideString& Value) const;
  // Raises EDIRIDIError "Function '%s' not found".
  TDIRIDIFunction* FunctionByName(const WideString& Value) const;
  bool IsEqual(const TDIRIDIFunctions& Value) const;
  void Assign(const TDIRIDIFunctions& Source);
  void AssignTo(TDIRIDIFunctions& Dest) const { Dest.Assign(*this); }
  // Raises when the owning engine is active.
  void CheckChange() const;
  // Empties the collection without the check (the instance's defaults).
  void ClearUnchecked();

  // Appends one record per function (see the header comment).
  void BuildEngineRecords(std::vector<TDIRIDIFunctionDefinition>& Records, Integer MaxCount) const;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDIRIDIEngineInstance* FOwner;
};

}  // namespace diridi
