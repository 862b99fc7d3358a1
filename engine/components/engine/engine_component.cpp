/*
 * Counts the living engine components and ties the shared engine instance to that count: a
 * constructor makes the instance if none is found, and the destructor that brings the count to
 * zero frees the one made here. The text conversions pass to free functions, turning wide strings
 * into 8-bit text and back, while activation and word lists go to the instance. Activation asked
 * for during loading is held until Loaded. InitializeComponents and FinalizeComponents bracket the
 * life of the global component.
 */
#include "engine/components/engine/engine_component.h"

#include "engine/components/session/session.h"
#include "engine/foundation/text/sql_text.h"
#include "engine/foundation/values/value_text.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

Integer gEngineComponentCount = 0;
// Set only when a constructor here made the instance. One that already existed is not recorded, so
// the last destructor then deletes a null pointer, which does nothing.
TDIRIDIEngineInstance* gOwnedInstance = nullptr;
TDIRIDIEngine* gEngine = nullptr;

}  // namespace

TDIRIDIEngine::TDIRIDIEngine(TComponent* AOwner) : TComponent(AOwner) {
  if (FindEngineInstance() == nullptr) gOwnedInstance = new TDIRIDIEngineInstance();
  ++gEngineComponentCount;
  AnnounceToOwner();
}

TDIRIDIEngine::~TDIRIDIEngine() {
  Destroying(true);
  if (gEngine == this) gEngine = nullptr;
  if (--gEngineComponentCount > 0) return;
  TDIRIDIEngineInstance* Instance = gOwnedInstance;
  gOwnedInstance = nullptr;
  delete Instance;
}

void TDIRIDIEngine::SetActive(bool Value) {
  if (Loading()) {
    // Settings streamed after Active can still reach the instance before the engine starts,
    // because the value waits here.
    FStreamedActive = Value;
    Instance().SetActive(false);
    return;
  }
  Instance().SetActive(Value);
}

void TDIRIDIEngine::Loaded() {
  // The base call comes first: while Loading() is true, SetActive would only store the value
  // again.
  TComponent::Loaded();
  SetActive(FStreamedActive);
}

TDIRIDIEngineManager& TDIRIDIEngine::ActiveManager() const {
  TDIRIDIEngineInstance& I = Instance();
  if (!I.Active()) DatabaseError("Cannot perform this operation when the engine is not active");
  return I.Handle();
}

// ---- Text forms ----

WideString TDIRIDIEngine::QuotedSQLStr(const WideString& Value) const {
  // The diridi:: prefix is needed here and below, since the plain name would find the member
  // itself.
  return ToWide(diridi::QuotedSQLStr(ToAnsi(Value)));
}
WideString TDIRIDIEngine::DateToAnsiStr(TDateTime Value) const {
  return ToWide(diridi::DateToAnsiStr(Value));
}
// The free function takes the flag first and the value second, the reverse of this method.
WideString TDIRIDIEngine::TimeToAnsiStr(TDateTime Value, bool MilitaryTime) const {
  return ToWide(diridi::TimeToAnsiStr(MilitaryTime, Value));
}
WideString TDIRIDIEngine::DateTimeToAnsiStr(TDateTime Value, bool MilitaryTime) const {
  return ToWide(diridi::DateTimeToAnsiStr(MilitaryTime, Value));
}
TDateTime TDIRIDIEngine::AnsiStrToDate(const WideString& Value) const {
  return diridi::AnsiStrToDate(ToAnsi(Value));
}
TDateTime TDIRIDIEngine::AnsiStrToTime(const WideString& Value) const {
  return diridi::AnsiStrToTime(ToAnsi(Value));
}
TDateTime TDIRIDIEngine::AnsiStrToDateTime(const WideString& Value) const {
  return diridi::AnsiStrToDateTime(ToAnsi(Value));
}
WideString TDIRIDIEngine::BooleanToAnsiStr(bool Value) const {
  return ToWide(diridi::BooleanToAnsiStr(Value));
}
bool TDIRIDIEngine::AnsiStrToBoolean(const WideString& Value) const {
  return diridi::AnsiStrToBoolean(ToAnsi(Value));
}
WideString TDIRIDIEngine::FloatToAnsiStr(double Value) const {
  return ToWide(diridi::FloatToAnsiStr(Value));
}
double TDIRIDIEngine::AnsiStrToFloat(const WideString& Value) const {
  return diridi::AnsiStrToFloat(ToAnsi(Value));
}
WideString TDIRIDIEngine::CurrToAnsiStr(Currency Value) const {
  return ToWide(diridi::CurrToAnsiStr(Value));
}
Currency TDIRIDIEngine::AnsiStrToCurr(const WideString& Value) const {
  return diridi::AnsiStrToCurr(ToAnsi(Value));
}

void TDIRIDIEngine::BuildWordList(const WideString& TableName, const WideString& FieldName,
                                  const AnsiString& WordBuffer, TDIRIDIStringList& WordList,
                                  const WideString& SpaceChars, const WideString& IncludeChars,
                                  bool Occurrences, bool PartialWords) {
  Instance().BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars, IncludeChars,
                           Occurrences, PartialWords);
}

void TDIRIDIEngine::GetDefaultTextIndexParams(TStrings& StopWordsList, WideString& TextSpaceChars,
                                              WideString& TextIncludeChars) {
  Instance().GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
}

// ---- The module's globals ----

TDIRIDIEngine* Engine() { return gEngine; }

void InitializeComponents() {
  if (gEngine != nullptr) return;
  // Assigned before the session is made, so that FinalizeComponents in the catch block can find
  // the component and free it.
  gEngine = new TDIRIDIEngine(nullptr);
  try {
    auto* Default = new TDIRIDISession(nullptr);
    Default->SetSessionName(u"Default");
    SetDefaultSession(Default);
  } catch (...) {
    FinalizeComponents();
    throw;
  }
}

void FinalizeComponents() {
  TDIRIDIEngine* Component = gEngine;
  // Cleared before the delete, so Engine() already returns nullptr while the destructor runs.
  gEngine = nullptr;
  delete Component;
}

}  // namespace diridi
