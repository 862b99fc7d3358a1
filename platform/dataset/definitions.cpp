/*
 * Setters of the field and index definitions, which store the value before they call
 * Changed(false), so that whatever the call reaches sees the new one. None compares first, so an
 * equal value signals too.
 */
#include "platform/dataset/definitions.h"

namespace diridi {

TFieldDef::TFieldDef(TCollection* Collection) : TNamedItem(Collection) {}
TFieldDef::~TFieldDef() = default;

void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  Changed(false);
}

void TFieldDef::SetSize(Integer Value) {
  FSize = Value;
  Changed(false);
}

void TFieldDef::SetPrecision(Integer Value) {
  FPrecision = Value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Changed(false);
}

// Asking creates the collection; HasChildDefs tests for children without creating it.
TFieldDefs& TFieldDef::ChildDefs() {
  if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>();
  return *FChildDefs;
}

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

void TIndexDef::SetFields(const WideString& Value) {
  FFields = Value;
  Changed(false);
}

void TIndexDef::SetDescFields(const WideString& Value) {
  FDescFields = Value;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
  FOptions = Value;
  Changed(false);
}

}  // namespace diridi
