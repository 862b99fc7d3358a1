// TDIRIDICursorFilters: the filters of one table cursor and the bitmaps
// they make together.
//
// The cursor owns one of these and runs its filter operations through it:
// adding (a filter text parsed, verified and prepared; a ready tree; or a
// callback), finding, dropping, activating, deactivating and resetting
// filters, and keeping, for navigation, the combined filter bitmap (the
// range bitmap ANDed with every active filter's), the filtered record
// count and, when few records pass, the sorted list of their keys.
//
// Order of the filters: one that uses existing bitmaps is judged only on
// the records the range and the earlier active filters let through, so it
// goes to the end; an independent one goes before the first dependent one.
//
// Record changes made through the cursor are passed in (RecordPassesFilters,
// UpdateFilterRecord, UpdateFilterKey, DeleteFilterRecord, DeleteFilterKey)
// so that the bitmaps and the key list stay current without a rebuild.
//
// Errors: 9482 for a 65th filter, 10050 for an unknown handle, 10051 for a
// filter text that does not parse or verify, is not Boolean, or has text
// left after a complete expression, and for a filter with neither text,
// tree nor callback. A failed add leaves no filter behind.
//
// Ownership: owns its filters, their bitmaps and the combined bitmaps. One
// thread at a time, as the cursor.
#pragma once

#include <memory>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_host.h"
#include "engine/cursor/filters/filter_keys.h"
#include "engine/cursor/remote/callback_filter_list.h"
#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"

namespace diridi {

class TDIRIDICursorFilters : public TDIRIDIBaseObject, public TDIRIDICallbackFilterList {
 public:
  // The filters one cursor may hold.
  static constexpr Integer MaxFilters = 64;

  // Keys: the list the set keeps the filtered records' keys in (a
  // cursor's own FFilterKeys); nullptr: a list of the set's own.
  explicit TDIRIDICursorFilters(TDIRIDIFilterHost& Host, TDIRIDIFilterKeyList* Keys = nullptr);
  ~TDIRIDICursorFilters() override;
  TDIRIDICursorFilters(const TDIRIDICursorFilters&) = delete;
  TDIRIDICursorFilters& operator=(const TDIRIDICursorFilters&) = delete;

  // ---- Filter operations ----
  // FilterExpr (may be nullptr) is parsed; else NextToken is taken as it
  // stands; else FilterCallBack makes a callback filter. Returns the new,
  // inactive filter's handle in FilterHandle.
  void AddFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr, TDIRIDIExprToken* NextToken, bool FreeTokens,
                 pDIRIDIFilterFunction FilterCallBack, bool UseExisting, bool CalculateCosts, bool CaseInsensitive,
                 bool NoPartialMatch, Integer& FilterHandle);
  // The steps of AddFilter for a cursor whose filters are judged by its
  // server: the filter object made (text prepared; Remote: no bitmap), and
  // a made filter taken into the set once the server knows it.
  std::unique_ptr<TDIRIDIFilter> NewFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr,
                                           TDIRIDIExprToken* NextToken, bool FreeTokens,
                                           pDIRIDIFilterFunction FilterCallBack, bool UseExisting,
                                           bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
                                           bool Remote);
  Integer RegisterFilter(std::unique_ptr<TDIRIDIFilter> Filter);
  // The flag switched (handle 0: every filter) and FiltersInEffect
  // recomputed, no bitmap touched; the filter switched, nullptr for all.
  TDIRIDIFilter* SwitchFilter(Integer FilterHandle, bool Active);
  // The filter removed and freed (handle 0: every filter), FiltersInEffect
  // recomputed; the removed filter's RemoteID (0 for all).
  Integer RemoveFilters(Integer FilterHandle);
  TDIRIDIFilter* FindFilter(Integer FilterHandle);
  // Handle 0: every filter.
  void DropFilter(Integer FilterHandle);
  void ActivateFilter(Integer FilterHandle);
  void DeactivateFilter(Integer FilterHandle);
  void ResetFilter(Integer FilterHandle, void* RecordBuffer, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                   Cardinal LocaleID);
  void ActivateAllFilters();
  void DeactivateAllFilters();
  void DropAllFilters();
  void UpdateFiltersInEffect();
  void UpdateFilterBitmap(TDIRIDIFilter& Filter);
  // Builds again every active filter after Filter whose bitmap was built
  // on those before it.
  void UpdateBitmapsBuiltOn(const TDIRIDIFilter& Filter);
  void InsertFilter(TDIRIDIFilter* Filter, bool UseExisting);

  // ---- Bitmaps ----
  void RebuildRangeBitmap();
  void RebuildFilterBitmaps();
  void CombineFilterBitmaps();
  void BuildFilterKeys();

  // ---- Record changes ----
  // RecordBuffer nullptr: the record is deleted.
  bool RecordPassesFilters(Integer RecordNumber, const Byte* RecordBuffer);
  void UpdateFilterRecord(Integer RecordNumber, const Byte* RecordBuffer);
  void UpdateFilterKey(Integer RecordNumber, const Byte* NewBuffer, const Byte* OldBuffer);
  void DeleteFilterRecord(Integer RecordNumber);
  void DeleteFilterKey(const Byte* RecordBuffer);

  // ---- State ----
  const std::vector<TDIRIDIFilter*>& Filters() const { return FFilters; }
  bool FiltersInEffect() const { return FFiltersInEffect; }
  bool AnyFilterActive() const;
  // In physical order with no active filter nor range every record passes:
  // the combined bitmap is then made only when something reads or changes
  // it (the cursor, which lists the records in use itself, does not).
  bool AllRecordsPass() const { return FAllRecords; }
  const TDIRIDISparseBitmap& FilterBitmap() const;
  const TDIRIDISparseBitmap& RangeBitmap() const { return FRangeBitmap; }
  Integer FilteredRecordCount() const { return FFilteredRecordCount; }
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  const TDIRIDIFilterKeyList& FilterKeys() const { return FFilterKeys; }
  // The levels of all filters ANDed; olNone without filters.
  TDIRIDIOptimizeLevel FilterOptimizeLevel() const;
  // A new client object for every callback filter.
  void SetCallbackClientData(TDIRIDIBaseObject* ClientData);

  // ---- The callback filters, as the server's record callbacks reach them ----
  Integer CallbackFilterCount() const override;
  TDIRIDICallbackFilterEntry CallbackFilterAt(Integer Index) const override;

  // The parser and verifier set up for filter texts (errors 10051 with the
  // table's names, context "filter expression").
  TDIRIDIExprToken* ParseFilterExpression(const AnsiString& Text);
  void VerifyFilterExpression(TDIRIDIExprToken* Tree);
  static void NormalizeFilterComparisons(TDIRIDIExprToken* Tree);

 private:
  static bool ResolveFilterField(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken);
  [[noreturn]] void RaiseFilterError(Word ErrorCode, const AnsiString& Message = {}, Integer Line = 0,
                                     Integer Column = 0) const;
  void RemoveFilter(TDIRIDIFilter* Filter);
  // A reset's bitmap of "column = constant" where the column is the whole
  // key of a unique index: its record (one at most) is found by one search
  // of that index instead of a walk of the key range; the bitmap, and the
  // keys the walk would have handed over, are those the walk makes. False
  // when the filter is of another kind (UpdateFilterBitmap then builds it).
  // KeySearchIndex checks the filter and puts its key in FSoughtKey,
  // answering the index to search (-1: none); ResetByKeySearch searches it.
  Integer KeySearchIndex(TDIRIDIFilter& Filter);
  bool ResetByKeySearch(TDIRIDIFilter& Filter, Integer IndexPos);
  // Finds the records whose key in index IndexPos starts with the Length
  // bytes sought and makes Filter's bitmap of those among the first
  // Records; false where the search cannot be made.
  bool MarkEqualKeys(TDIRIDIFilter& Filter, Integer IndexPos, Word Length, Integer Records);
  // The same search for the set's only filter, on the whole key of the
  // cursor's own index: the combined bitmap and the key list are made from
  // the records found, as FinishFilterChange would make them from the
  // filter's bitmap and the keys the search met. False, nothing changed,
  // when the view is of another kind.
  bool ResetViewByKeySearch(TDIRIDIFilter& Filter, Integer IndexPos);
  // The unique index whose whole key is field FieldNum, that the filter's
  // optimiser would take for the column; -1 when there is none.
  Integer UniqueKeyIndexOf(Word FieldNum);
  // The common tail of every change: combined bitmap, key list, position.
  void FinishFilterChange();
  bool RangeTest(Integer RecordNumber, const Byte* RecordBuffer);
  void SetCombinedBit(Integer RecordNumber, bool Passes);
  // A zeroed buffer of KeySize bytes for one key at a time.
  Byte* KeyBuffer(Integer KeySize);
  // Starts keeping the keys the filters' index walks meet, for the key
  // list of the current index.
  void StartWalkedKeys();
  void StopWalkedKeys();

  TDIRIDIFilterHost& FHost;
  TDIRIDIHandleObjects FFilterHandles{MaxFilters, false};
  // Evaluation order; the handle table owns the filters.
  std::vector<TDIRIDIFilter*> FFilters;
  bool FFiltersInEffect = false;
  // Makes the bitmap of every record that AllRecordsPass stands for.
  void MakeAllRecordsBitmap() const;

  mutable TDIRIDISparseBitmap FFilterBitmap;
  mutable bool FAllRecords = false;
  Integer FAllRecordsCount = 0;
  TDIRIDISparseBitmap FRangeBitmap;
  Integer FFilteredRecordCount = 0;
  double FFilterExecutionTime = 0;
  TDIRIDIFilterKeyList FOwnFilterKeys;
  TDIRIDIFilterKeyList& FFilterKeys;
  std::vector<Byte> FKeyBuffer;
  // The key ResetByKeySearch seeks and the records it found.
  std::vector<Byte> FSoughtKey;
  std::vector<Integer> FFound;
  TDIRIDIWalkedKeys FWalkedKeys;
  // The filter whose bitmap, combined bitmap and key list the last
  // operation of the set rebuilt by a reset, until any other operation:
  // activating it again at once finds them current.
  const TDIRIDIFilter* FJustReset = nullptr;
  // The cursor's state it was rebuilt for: index, range, records.
  struct TResetState {
    Integer IndexPos = 0;
    bool Range = false;
    Integer RecordsUsed = 0;
    Integer RecordCount = 0;
    bool operator==(const TResetState&) const = default;
  };
  TResetState ResetState() const;
  TResetState FJustResetState;
  TDIRIDIExprParser FFilterExpressionParser;
  TDIRIDIExprVerifier FFilterExpressionVerifier;
};

}  // namespace diridi
