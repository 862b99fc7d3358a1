// The dataset's filters (expression and callback), FindFirst to FindLast,
// Locate and Lookup.
#include <cstring>

#include "engine/components/dataset/dataset.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

// A client that is null or not a TFilterClient accepts the record, so a failed cast never hides
// rows.
bool TDIRIDIDataSet::FilterCallback(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject*, Integer,
                                    const Byte* RecordBuffer, Integer) {
  auto* Client = dynamic_cast<TFilterClient*>(ClientData);
  return Client == nullptr || Client->Owner->RecordFilter(RecordBuffer);
}

// Runs the OnFilterRecord handler on a record the cursor is testing. In dsFilter state the fields
// read from FFilterBuffer, which points at the cursor's own record for the length of the call. The
// old buffer and state are put back afterwards, because LocateRecord uses the same pair.
bool TDIRIDIDataSet::RecordFilter(const Byte* RecordBuffer) {
  bool Accept = true;
  const TDataSetState Old = SetTempState(dsFilter);
  TRecordBuffer SavedBuffer = FFilterBuffer;
  FFilterBuffer = const_cast<Byte*>(RecordBuffer);
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, Accept);
  } catch (...) {
    // The handler may have set Accept to false before it threw, so it is set again: a record whose
    // test failed counts as a match.
    Accept = true;
    InternalHandleException();
  }
  FFilterBuffer = SavedBuffer;
  RestoreState(Old);
  return Accept;
}

// Empty text gives 0, which SetFilterHandle takes as "no filter". A new filter is only registered
// here; SetFilterHandle activates it.
Integer TDIRIDIDataSet::CreateExprFilter(const WideString& Text, TFilterOptions Options) {
  if (Text.empty()) return 0;
  Integer Handle = 0;
  const AnsiString Expr = ToAnsi(Text);
  FHandle->AddFilter(nullptr, Expr.c_str(), nullptr, true, nullptr, false, true,
                     Options.Contains(foCaseInsensitive), Options.Contains(foNoPartialCompare), Handle);
  return Handle;
}

// The client object is made once and reused by later callback filters; FilterCallback finds the
// dataset through its Owner.
Integer TDIRIDIDataSet::CreateFuncFilter() {
  if (!FFilterClient) FFilterClient = std::make_unique<TFilterClient>(this);
  Integer Handle = 0;
  FHandle->AddFilter(FFilterClient.get(), nullptr, nullptr, false, &FilterCallback, false, true, false, false,
                     Handle);
  return Handle;
}

// Swaps one filter for another, dropping the old handle first. The new filter is activated only
// while filtering is in effect, so callers set Filtered or FInternalFiltered beforehand. The new
// handle is created as the argument of the call: if that throws, the old filter is still in place.
void TDIRIDIDataSet::SetFilterHandle(Integer& Filter, Integer Value) {
  if (Filtered() || FInternalFiltered) {
    CursorPosChanged();
    if (Filter != 0) FHandle->DropFilter(Filter, false);
    Filter = Value;
    if (Filter != 0) FHandle->ActivateFilter(Filter);
  } else {
    if (Filter != 0) FHandle->DropFilter(Filter, false);
    Filter = Value;
  }
}

void TDIRIDIDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  SetFilterHandle(FExprFilter, CreateExprFilter(Filter(), FilterOptions()));
  FFilterExecutionTime += FHandle->FilterExecutionTime();
  if (OnFilterRecord()) {
    SetFilterHandle(FFuncFilter, CreateFuncFilter());
    FFilterExecutionTime += FHandle->FilterExecutionTime();
  }
}

// The handles are kept here; the next SetFilterHandle on each drops it before storing a new one.
void TDIRIDIDataSet::DeactivateFilters() {
  if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
  if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
}

void TDIRIDIDataSet::DropFilterHandles() {
  if (FHandle != nullptr) {
    if (FFuncFilter != 0) FHandle->DropFilter(FFuncFilter, false);
    if (FExprFilter != 0) FHandle->DropFilter(FExprFilter, false);
  }
  // Zeroed even when there is no cursor, so that a handle of a closed cursor is never passed to
  // the next one.
  FFuncFilter = 0;
  FExprFilter = 0;
}

void TDIRIDIDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    StoreFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Filtered() != Value) {
    // Stored before ActivateFilters, since SetFilterHandle reads Filtered() to decide whether to
    // activate.
    StoreFiltered(Value);
    if (Value) {
      ActivateFilters();
    } else {
      DeactivateFilters();
    }
    CursorPosChanged();
  }
  // Also reached when the value did not change: setting Filtered again on an open dataset still
  // moves to the first record.
  First();
}

void TDIRIDIDataSet::SetFilterText(const WideString& Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (Value != Filter()) {
      // Built from Value because the stored text is still the old one. If the new expression
      // throws, StoreFilterText is not reached, and the old text and filter stay together.
      SetFilterHandle(FExprFilter, CreateExprFilter(Value, FilterOptions()));
      FFilterExecutionTime = FHandle->FilterExecutionTime();
    }
  }
  StoreFilterText(Value);
  if (Active() && Filtered()) First();
}

void TDIRIDIDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (!(Value == FilterOptions())) {
      // The options are handed over when the filter is created, so a change of options needs a new
      // filter from the same text.
      SetFilterHandle(FExprFilter, CreateExprFilter(Filter(), Value));
      FFilterExecutionTime = FHandle->FilterExecutionTime();
    }
  }
  StoreFilterOptions(Value);
  if (Active() && Filtered()) First();
}

void TDIRIDIDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    // Stored before the filter is activated, because RecordFilter looks up the handler on each
    // call. An empty Value gives handle 0, which removes the callback filter and leaves the
    // expression filter alone.
    StoreOnFilterRecord(Value);
    SetFilterHandle(FFuncFilter, Value ? CreateFuncFilter() : 0);
    FFilterExecutionTime = FHandle->FilterExecutionTime();
    First();
  } else {
    StoreOnFilterRecord(Value);
  }
}

// Moves to a record that passes the filters, even when Filtered is off: the filters are then
// activated for this search alone, under FInternalFiltered. Restart with GoForward finds the first
// match, GoForward alone the next one; without GoForward the search runs backwards, from the end
// if Restart is set.
bool TDIRIDIDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // A search without Restart goes on from the active record, so the cursor has to be put there
  // before it moves.
  UpdateCursorPos();
  CursorPosChanged();
  const bool Temporary = !Filtered();
  if (Temporary) {
    FInternalFiltered = true;
    try {
      ActivateFilters();
    } catch (...) {
      FInternalFiltered = false;
      throw;
    }
  }
  // Run on both the normal and the failing path. If the dataset was filtered already, there is
  // nothing to undo.
  auto Done = [&] {
    if (Temporary) {
      DeactivateFilters();
      FInternalFiltered = false;
    }
  };
  try {
    Word Code;
    if (GoForward) {
      if (Restart) FHandle->SetToBegin();
      Code = FHandle->GetNextRecord(nullptr);
    } else {
      if (Restart) FHandle->SetToEnd();
      Code = FHandle->GetPriorRecord(nullptr);
    }
    // With a nonzero code, Found stays false and the record buffers are not resynchronised.
    if (Code == 0) {
      try {
        Resync(TResyncMode{rmExact, rmCenter});
        SetFound(true);
      } catch (const EDIRIDIEngineError& E) {
        // A match that is no longer current counts as not found; other engine errors go on to the
        // caller.
        if (E.ErrorCode() != DIRIDI_NOCURRREC) throw;
      }
    }
  } catch (...) {
    Done();
    throw;
  }
  Done();
  if (Found()) DoAfterScroll();
  return Found();
}

// ---- Locate and Lookup ----

bool TDIRIDIDataSet::LocateRecord(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> List = GetFieldList(KeyFields);
  if (List.empty()) DatabaseError("No fields specified for locate");
  if (List.size() > MaxKeyFields) DatabaseError("Too many fields for locate");
  const TDataSetState Old = SetTempState(dsFilter);
  TRecordBuffer SavedBuffer = FFilterBuffer;
  // FTempBuffer serves twice: the field objects write the search values into it, and the cursor's
  // Locate gets it again as its last argument. Lookup then reads the result from there.
  FFilterBuffer = FTempBuffer.data();
  const bool Partial = Options.Contains(loPartialKey);
  auto Restore = [&] {
    FHandle->SetSuppressFieldTrimming(false);
    FFilterBuffer = SavedBuffer;
    RestoreState(Old);
  };
  bool Result = false;
  try {
    FHandle->ClearRecord(FFilterBuffer);
    FHandle->SetSuppressFieldTrimming(Partial);
    TDIRIDIKeyFields Numbers{};
    Word PartialLength = 0;
    for (std::size_t I = 0; I < List.size(); ++I) {
      TField* F = List[I];
      // Fields without a value get an empty Variant. With three fields and an array of two values
      // the third is empty; with a single value that is no array, only the first field gets it.
      const Variant Value = KeyValues.IsArray() ? (I < KeyValues.Items().size() ? KeyValues.Items()[I] : Variant())
                                                : (I == 0 ? KeyValues : Variant());
      if (F->IsBlob()) DatabaseError("Blob field '%s' not allowed in locate or lookup", {F->DisplayName()});
      if (Value.IsClear()) {
        F->Clear();
      } else if (F->DataType() == ftLargeint) {
        F->SetAsLargeInt(Value.AsInt64());
      } else if (IsStringFieldType(F->DataType())) {
        F->SetAsString(ToWide(Value.AsAnsiString()));
      } else {
        F->SetValue(Value);
      }
      // Only the last field can match partially, and only if it is ftString. The length is taken
      // from the field after the assignment, in ANSI bytes: "Smi" gives 3. It stays 0 in the other
      // cases.
      if (Partial && I + 1 == List.size() && F->DataType() == ftString) {
        PartialLength = static_cast<Word>(ToAnsi(F->AsString()).size());
      }
      const Word Number = FHandle->GetPhysicalFieldNumber(ToAnsi(F->FieldName()));
      if (Number == 0) DatabaseError("Field '%s' not found", {F->FieldName()});
      // The list is filled from slot 1, so two fields take slots 1 and 2 and slot 0 stays 0.
      Numbers[I + 1] = Number;
    }
    Result = FHandle->Locate(static_cast<Word>(List.size()), Numbers, FFilterBuffer,
                             Options.Contains(loCaseInsensitive), PartialLength, FFilterBuffer);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return Result;
}

// LocateRecord only positions the cursor; Resync then brings the dataset's buffers to that record.
// If the record is gone by then, the answer is false and no after-scroll event is raised.
bool TDIRIDIDataSet::Locate(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  DoBeforeScroll();
  bool Result = LocateRecord(KeyFields, KeyValues, Options);
  if (Result) {
    try {
      Resync(TResyncMode{rmExact, rmCenter});
    } catch (const EDIRIDIEngineError& E) {
      if (E.ErrorCode() != DIRIDI_NOCURRREC) throw;
      Result = false;
    }
  }
  if (Result) DoAfterScroll();
  return Result;
}

// Reads fields of a matching record without a Resync, so the dataset's active record stays as it
// is. No match or no result field gives Null, one field its plain value, and several an array in
// the order of ResultFields.
Variant TDIRIDIDataSet::Lookup(const WideString& KeyFields, const Variant& KeyValues,
                               const WideString& ResultFields) {
  Variant Result = Variant::Null();
  if (!LocateRecord(KeyFields, KeyValues, {})) return Result;
  const TDataSetState Old = SetTempState(dsCalcFields);
  try {
    CalculateFields(FTempBuffer.data());
    const std::vector<TField*> List = GetFieldList(ResultFields);
    if (List.size() == 1) {
      Result = List[0]->Value();
    } else if (!List.empty()) {
      std::vector<Variant> Values;
      for (TField* F : List) Values.push_back(F->Value());
      Result = Variant::FromArray(std::move(Values));
    }
  } catch (...) {
    RestoreState(Old);
    throw;
  }
  RestoreState(Old);
  return Result;
}

}  // namespace diridi
