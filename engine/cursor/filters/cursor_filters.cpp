/*
 * Keeps the set of filters over one table and works out which records pass them. A filter comes in
 * as text, a ready tree or a callback, is registered under a handle, and gets a bitmap of passing
 * record numbers once it is active. A change switches flags, rebuilds the filter bitmaps it
 * affects, ANDs them with the range bitmap into the combined one, lists the index keys of the
 * passing records if they are few, and then tells the host. Single-record edits patch the same
 * bitmaps and key list instead of rebuilding them. FJustReset remembers a filter that was just
 * rebuilt, so that activating it again costs nothing; the methods that change filters, bitmaps or
 * keys clear it.
 */
#include "engine/cursor/filters/cursor_filters.h"

#include <algorithm>
#include <utility>

#include "engine/cursor/filters/filter_key_range.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/filters/filter_scan.h"
#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

// The table's read lock for one whole filter operation.
class TFilterReadLock {
 public:
  explicit TFilterReadLock(TDIRIDIFilterHost& Host) : FHost(Host) { FHost.LockFilterRead(); }
  // Released by the destructor, so an exception raised while records are evaluated does not leave
  // the lock held.
  ~TFilterReadLock() { FHost.UnlockFilterRead(); }
  TFilterReadLock(const TFilterReadLock&) = delete;
  TFilterReadLock& operator=(const TFilterReadLock&) = delete;

 private:
  TDIRIDIFilterHost& FHost;
};

// Keeps the walked keys from the start of a filter change to the end of its
// key list, however it ends.
template <typename TStop>
class TWalkedKeysScope {
 public:
  // Stop runs only from the destructor, so it is not called if Start throws.
  template <typename TStart>
  TWalkedKeysScope(TStart Start, TStop Stop) : FStop(Stop) {
    Start();
  }
  ~TWalkedKeysScope() { FStop(); }
  TWalkedKeysScope(const TWalkedKeysScope&) = delete;
  TWalkedKeysScope& operator=(const TWalkedKeysScope&) = delete;

 private:
  TStop FStop;
};

// Relies on the comparison operators being declared in one unbroken run from eoEQ to eoLE; an
// operator placed between them would count as a comparison too.
bool IsComparison(TDIRIDIExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

}  // namespace

// The key list is either the caller's, which must then outlive this object, or the set's own. A
// cursor hands in its list so that it can read the keys directly.
TDIRIDICursorFilters::TDIRIDICursorFilters(TDIRIDIFilterHost& Host, TDIRIDIFilterKeyList* Keys)
    : FHost(Host), FFilterKeys(Keys != nullptr ? *Keys : FOwnFilterKeys), FFilterExpressionParser(this) {
  FFilterKeys.Clear();
  // Few passing records cost a list of their numbers, not a node each.
  FFilterBitmap.KeepSmallSetsAsLists();
  FRangeBitmap.KeepSmallSetsAsLists();
}

TDIRIDICursorFilters::~TDIRIDICursorFilters() {
  // FFilters holds plain pointers; the filter objects themselves are left to the handle list to
  // free.
  FFilters.clear();
  FFilterHandles.FreeObjects();
}

void TDIRIDICursorFilters::RaiseFilterError(Word ErrorCode, const AnsiString& Message, Integer Line,
                                            Integer Column) const {
  // Callers count on this call not returning: FindFilter would otherwise hand out a null filter,
  // and NewFilter ends on it without a result.
  TDIRIDIErrorDetails Details;
  Details.DatabaseName = FHost.FilterDatabaseName();
  Details.TableName = FHost.FilterTableName();
  Details.Message = Message;
  Details.Line = Line;
  Details.Column = Column;
  RaiseEngineError(ErrorCode, Details);
}

// ---- Filter texts ----

TDIRIDIExprToken* TDIRIDICursorFilters::ParseFilterExpression(const AnsiString& Text) {
  // One parser serves every filter text, so the error details are set again before each parse.
  FFilterExpressionParser.SetErrorCode(DIRIDI_INVALIDFILTER);
  FFilterExpressionParser.SetErrorDBName(FHost.FilterDatabaseName());
  FFilterExpressionParser.SetErrorTableName(FHost.FilterTableName());
  FFilterExpressionParser.SetErrorContext("filter expression");
  // Text after a complete expression is refused, never silently ignored.
  return FFilterExpressionParser.ParseWholeExpression(Text, TDIRIDIParseOptions{pmAllowExtPredicates});
}

bool TDIRIDICursorFilters::ResolveFilterField(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken) {
  // ClientData is the set itself, registered by VerifyFilterExpression; the cast is unchecked, so
  // no other object may be passed. An unknown column, or one with field number 0, gives false and
  // leaves the token untouched.
  auto& Filters = *static_cast<TDIRIDICursorFilters*>(ClientData);
  const TDIRIDIFieldDefinition* Field = Filters.FHost.FilterFieldByName(FieldToken.FieldName);
  if (Field == nullptr || Field->FieldNum == 0) return false;
  FieldToken.FieldNumber = Field->FieldNum;
  FieldToken.DataType = Field->DataType;
  FieldToken.SubType = Field->SubType;
  FieldToken.SetDataSize(Field->DataSize);
  FieldToken.DataDecimals = Field->DataDecimals;
  FieldToken.SourceAlias.clear();
  return true;
}

void TDIRIDICursorFilters::VerifyFilterExpression(TDIRIDIExprToken* Tree) {
  FFilterExpressionVerifier.SetErrorCode(DIRIDI_INVALIDFILTER);
  FFilterExpressionVerifier.SetErrorDBName(FHost.FilterDatabaseName());
  FFilterExpressionVerifier.SetErrorTableName(FHost.FilterTableName());
  FFilterExpressionVerifier.SetErrorContext("filter expression");
  FFilterExpressionVerifier.SetFieldCallback(this, ResolveFilterField);
  FFilterExpressionVerifier.VerifyExpression(Tree, true, true);
  // A filter must answer yes or no for a record, so an expression that is valid but yields, say, a
  // number is refused at the position of its top token.
  if (Tree->DataType != DIRIDI_BOOLEAN) {
    RaiseFilterError(DIRIDI_INVALIDFILTER, "filter expression must be a boolean expression", Tree->Line,
                     Tree->Column);
  }
}

void TDIRIDICursorFilters::NormalizeFilterComparisons(TDIRIDIExprToken* Tree) {
  // Puts the column on the left, where KeySearchIndex looks for it: in "10 < F" only the right
  // side has a field, so the comparison is reversed. Only the topmost operator below any unary
  // ones is examined; comparisons deeper in the tree are not visited here.
  TDIRIDIExprToken* Token = Tree;
  while (Token != nullptr && Token->TokenType == etUNARY) Token = Token->LeftExpToken;
  if (Token == nullptr || Token->TokenType != etBINARY || !IsComparison(Token->TokenOperator)) return;
  if (ExpressionHasFields(Token->RightExpToken) && !ExpressionHasFields(Token->LeftExpToken)) {
    ReverseCompareExpression(*Token);
  }
}

// ---- Filter operations ----

void TDIRIDICursorFilters::AddFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr,
                                     TDIRIDIExprToken* NextToken, bool FreeTokens, pDIRIDIFilterFunction FilterCallBack,
                                     bool UseExisting, bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
                                     Integer& FilterHandle) {
  // Adding a filter builds no bitmap; that waits for ActivateFilter.
  std::unique_ptr<TDIRIDIFilter> Filter = NewFilter(ClientData, FilterExpr, NextToken, FreeTokens, FilterCallBack,
                                                    UseExisting, CalculateCosts, CaseInsensitive, NoPartialMatch, false);
  {
    TFilterReadLock Lock(FHost);
    // The level has to be known before the filter is used: UpdateFilterBitmap and KeySearchIndex
    // both choose their path by it.
    Filter->SetOptimizeLevel();
  }
  FilterHandle = RegisterFilter(std::move(Filter));
}

std::unique_ptr<TDIRIDIFilter> TDIRIDICursorFilters::NewFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr,
                                                               TDIRIDIExprToken* NextToken, bool FreeTokens,
                                                               pDIRIDIFilterFunction FilterCallBack, bool UseExisting,
                                                               bool CalculateCosts, bool CaseInsensitive,
                                                               bool NoPartialMatch, bool Remote) {
  // Counts the filters already registered, so the limit is reported before any text is parsed.
  if (static_cast<Integer>(FFilters.size()) >= MaxFilters) RaiseFilterError(DIRIDI_INTERNALLIMIT);
  // The sources are tried in a fixed order: text first, then a ready tree, then a callback. When
  // several are given the first one wins, and when none is given the call raises an error.
  if (FilterExpr != nullptr) {
    TDIRIDIExprTreePtr Parsed(ParseFilterExpression(FilterExpr));
    // Verification comes before the other steps because it fills in field numbers and data types
    // from the table's definitions.
    VerifyFilterExpression(Parsed.get());
    NormalizeFilterComparisons(Parsed.get());
    TDIRIDIExprTreePtr Prepared;
    try {
      Prepared.reset(PrepareFilterExpression(Parsed.get(), &FHost, GetFilterFieldValue, FHost.FilterLocaleID(),
                                             CaseInsensitive, NoPartialMatch));
    } catch (const EDIRIDIFloatError& E) {
      // The constant parts are worked out here rather than for each
      // record: their arithmetic fails with the error the scan gives.
      RaiseFilterEvaluationError(FHost, E.Message(), *Parsed);
    }
    auto Filter = std::make_unique<TDIRIDIFilter>(FHost, Remote, FilterExpr, Prepared.get(), true, UseExisting,
                                                  CalculateCosts, nullptr, nullptr);
    // Ownership is given up only once the filter exists. Had its constructor thrown, Prepared
    // would still free the tree.
    Prepared.release();
    return Filter;
  }
  // A ready tree is not parsed, verified, normalised or prepared here, so the caller must supply
  // it fit for use. FreeTokens is handed on to the filter along with it.
  if (NextToken != nullptr) {
    return std::make_unique<TDIRIDIFilter>(FHost, Remote, AnsiString(), NextToken, FreeTokens, UseExisting,
                                           CalculateCosts, nullptr, nullptr);
  }
  if (FilterCallBack != nullptr) {
    return std::make_unique<TDIRIDIFilter>(FHost, Remote, AnsiString(), nullptr, false, UseExisting, false,
                                           ClientData, FilterCallBack);
  }
  RaiseFilterError(DIRIDI_INVALIDFILTER, "invalid filter specified");
}

Integer TDIRIDICursorFilters::RegisterFilter(std::unique_ptr<TDIRIDIFilter> Filter) {
  FJustReset = nullptr;
  // The filter is added to the handle list before the pointer is released, so it still has an
  // owner if adding fails.
  FFilterHandles.AddObject(Filter.get(), false);
  TDIRIDIFilter* Added = Filter.release();
  InsertFilter(Added, Added->UseExistingBitmaps());
  return Added->Handle();
}

void TDIRIDICursorFilters::InsertFilter(TDIRIDIFilter* Filter, bool UseExisting) {
  // Filters that use existing bitmaps stay behind those that do not, because they start from the
  // bitmaps of the filters before them. With A plain and B and C using existing bitmaps, the list
  // A, B, C becomes A, D, B, C when a plain D is added, while another of their kind goes to the
  // end.
  if (UseExisting) {
    FFilters.push_back(Filter);
    return;
  }
  auto Position = FFilters.begin();
  while (Position != FFilters.end() && !(*Position)->UseExistingBitmaps()) ++Position;
  FFilters.insert(Position, Filter);
}

TDIRIDIFilter* TDIRIDICursorFilters::FindFilter(Integer FilterHandle) {
  // An unknown handle raises an error, so callers need no null check. The meaning of 0 as "all
  // filters" is handled by the callers that offer it, not here.
  auto* Filter = static_cast<TDIRIDIFilter*>(FFilterHandles.FindObject(FilterHandle));
  if (Filter == nullptr) RaiseFilterError(DIRIDI_NOSUCHFILTER);
  return Filter;
}

void TDIRIDICursorFilters::RemoveFilter(TDIRIDIFilter* Filter) {
  // Both lists must forget the pointer before the object is deleted.
  std::erase(FFilters, Filter);
  FFilterHandles.RemoveObject(Filter, false);
  delete Filter;
}

void TDIRIDICursorFilters::FinishFilterChange() {
  // The order matters: the key list is built from the combined bitmap and its count, and the host
  // reads all of them when told of the change. The callers hold the read lock throughout.
  CombineFilterBitmaps();
  BuildFilterKeys();
  FHost.FilterSetChanged();
}

Integer TDIRIDICursorFilters::RemoveFilters(Integer FilterHandle) {
  FJustReset = nullptr;
  Integer RemoteID = 0;
  // Handle 0 removes every filter and leaves the returned remote ID at 0.
  if (FilterHandle == 0) {
    while (!FFilters.empty()) RemoveFilter(FFilters.back());
  } else {
    TDIRIDIFilter* Filter = FindFilter(FilterHandle);
    // Read now, because RemoveFilter deletes the object.
    RemoteID = Filter->RemoteID();
    RemoveFilter(Filter);
  }
  UpdateFiltersInEffect();
  return RemoteID;
}

TDIRIDIFilter* TDIRIDICursorFilters::SwitchFilter(Integer FilterHandle, bool Active) {
  FJustReset = nullptr;
  // An unknown handle raises here, before any flag has been switched. Handle 0 selects all filters
  // and makes the method return nullptr.
  TDIRIDIFilter* Filter = FilterHandle == 0 ? nullptr : FindFilter(FilterHandle);
  for (TDIRIDIFilter* Each : FFilters) {
    if (Filter != nullptr && Each != Filter) continue;
    if (Active) {
      Each->Activate();
    } else {
      Each->Deactivate();
    }
  }
  UpdateFiltersInEffect();
  return Filter;
}

void TDIRIDICursorFilters::DropFilter(Integer FilterHandle) {
  FJustReset = nullptr;
  // Raises for an unknown handle before the lock is taken. It also updates FFiltersInEffect, which
  // decides whether FinishFilterChange combines bitmaps at all.
  RemoveFilters(FilterHandle);
  TFilterReadLock Lock(FHost);
  FinishFilterChange();
}

void TDIRIDICursorFilters::ActivateFilter(Integer FilterHandle) {
  // Taken and cleared in one step, so the shortcut serves one activation per reset. The stored
  // pointer is compared with the filter found by handle before it is dereferenced.
  const TDIRIDIFilter* Reset = std::exchange(FJustReset, nullptr);
  if (Reset != nullptr && FilterHandle != 0 && FindFilter(FilterHandle) == Reset && Reset->IsActive() &&
      ResetState() == FJustResetState) {
    // A reset has just rebuilt this active filter and everything after it
    // (a join resets its filter and activates it for every outer record):
    // only the cursor's view is brought up to date.
    FHost.FilterSetChanged();
    return;
  }
  // Must come before the bitmap work, since UpdateFilterBitmap skips a filter that is not active.
  TDIRIDIFilter* Filter = SwitchFilter(FilterHandle, true);
  TFilterReadLock Lock(FHost);
  // Declared after the lock, so it ends before the lock is released, and kept until the method
  // returns because BuildFilterKeys takes the collected keys.
  TWalkedKeysScope Walked([this] { StartWalkedKeys(); }, [this] { StopWalkedKeys(); });
  const Cardinal Start = TickCount();
  if (Filter != nullptr) {
    UpdateFilterBitmap(*Filter);
  } else {
    RebuildFilterBitmaps();
  }
  const Cardinal Elapsed = TickCountDiff(Start, TickCount());
  // The tick difference is divided by 1000, so 250 is stored as 0.25. Combining the bitmaps and
  // building the key list come later and are not counted.
  FFilterExecutionTime = Elapsed > 0 ? Elapsed / 1000.0 : 0;
  FinishFilterChange();
}

void TDIRIDICursorFilters::DeactivateFilter(Integer FilterHandle) {
  FJustReset = nullptr;
  SwitchFilter(FilterHandle, false);
  TFilterReadLock Lock(FHost);
  FinishFilterChange();
}

void TDIRIDICursorFilters::ResetFilter(Integer FilterHandle, void* RecordBuffer, void* ClientData,
                                       TDIRIDIFieldCallback FieldCallback, Cardinal LocaleID) {
  FJustReset = nullptr;
  TDIRIDIFilter* Filter = FindFilter(FilterHandle);
  {
    TFilterReadLock Lock(FHost);
    // The new values have to be in the expression first, because KeySearchIndex turns its constant
    // into the key to search for.
    Filter->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
    const Integer IndexPos = KeySearchIndex(*Filter);
    // Three ways are tried, cheapest first: answer the whole view by one key search, answer only
    // this filter's bitmap by that search, or evaluate the filter in full. Both searches use the
    // key that KeySearchIndex left in FSoughtKey.
    if (IndexPos < 0 || !ResetViewByKeySearch(*Filter, IndexPos)) {
      TWalkedKeysScope Walked([this] { StartWalkedKeys(); }, [this] { StopWalkedKeys(); });
      if (IndexPos < 0 || !ResetByKeySearch(*Filter, IndexPos)) UpdateFilterBitmap(*Filter);
      UpdateBitmapsBuiltOn(*Filter);
      FinishFilterChange();
    }
  }
  // Only a local filter that was rebuilt here counts as current.
  if (Filter->IsActive() && Filter->FilterBitmap() != nullptr && FHost.PhysicalRecordsUsed() > 0) {
    // Set last, because the methods called above clear it.
    FJustReset = Filter;
    FJustResetState = ResetState();
  }
}

Integer TDIRIDICursorFilters::UniqueKeyIndexOf(Word FieldNum) {
  // The index the optimiser chooses for the column.
  const Integer Best = TDIRIDIFilterOptimizer(FHost).BestIndexForField(FieldNum, false, true);
  if (Best < 0) return -1;
  const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(Best);
  // Only an ascending unique index on this single column will do. If the chosen index is not one,
  // no other is tried and -1 sends the reset to full evaluation.
  if (!Definition.KeyUnique || Definition.KeyFieldCount != 1 || Definition.KeyDescending ||
      Definition.KeyDescendingFields[0]) {
    return -1;
  }
  return Best;
}

Integer TDIRIDICursorFilters::KeySearchIndex(TDIRIDIFilter& Filter) {
  TDIRIDIExprToken* Token = Filter.FilterTokens();
  // Accepts only an active "column = constant" filter that its index answers completely. A range
  // rules it out because the key searches mark matching records without narrowing them by the
  // range bitmap.
  if (!Filter.IsActive() || Filter.IsCallbackFilter() || Filter.FilterBitmap() == nullptr ||
      FHost.PhysicalRecordsUsed() == 0 || Token == nullptr || Filter.OptimizeLevel() != olFull ||
      FHost.RangeInEffect()) {
    return -1;
  }
  if (Token->TokenType != etBINARY || Token->TokenOperator != eoEQ || Token->OptimizeLevel != olFull) return -1;
  const TDIRIDIExprToken* Column = Token->LeftExpToken;
  const TDIRIDIExprToken* Value = Token->RightExpToken;
  if (Column == nullptr || Column->TokenType != etFIELD || Value == nullptr || Value->TokenType != etCONST ||
      Value->IsNull) {
    return -1;
  }
  // Types whose equal values have one key, the same in every index.
  const TDIRIDIFieldDefinition* Field = FHost.FilterField(Column->FieldNumber);
  if (Field == nullptr || !IsFixedBinaryType(Field->DataType)) return -1;
  const Integer IndexPos = UniqueKeyIndexOf(Column->FieldNumber);
  if (IndexPos < 0) return -1;
  const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(IndexPos);
  // A value no key of the column can hold is judged record by record.
  if (!ConstantToFieldKey(*Field, *Value, FHost.FilterLocaleID(), Definition.KeyCaseInsensitive, FSoughtKey)) {
    return -1;
  }
  // A key shorter than the index key is allowed: ResetByKeySearch searches with the shorter
  // length, while ResetViewByKeySearch insists on the full one.
  if (FSoughtKey.empty() || FSoughtKey.size() > static_cast<std::size_t>(std::max<Integer>(Definition.KeySize, 0))) {
    return -1;
  }
  return IndexPos;
}

bool TDIRIDICursorFilters::ResetViewByKeySearch(TDIRIDIFilter& Filter, Integer IndexPos) {
  const Integer Records = FHost.PhysicalRecordsUsed();
  const Integer KeySize = FHost.FilterIndexDefinition(IndexPos).KeySize;
  // With a single filter the combined bitmap equals that filter's bitmap, and with a full key of
  // the current index the found records already give the key list. Failing any condition returns
  // false before anything has been changed.
  if (FFilters.size() != 1 || FFilters.front() != &Filter || !FFiltersInEffect || Records == 0 ||
      IndexPos != FHost.CurrentIndexPos() || FSoughtKey.size() != static_cast<std::size_t>(KeySize)) {
    return false;
  }
  if (!MarkEqualKeys(Filter, IndexPos, static_cast<Word>(KeySize), Records)) return false;
  FJustReset = nullptr;
  const TDIRIDISparseBitmap& Bitmap = *Filter.FilterBitmap();
  // The combined bitmap (the only filter's) and the key list (the key
  // sought, for each record found, while they are few enough to list), as
  // FinishFilterChange makes them of the table as the search left it.
  const Integer Now = FHost.PhysicalRecordsUsed();
  // The bitmap is filled directly below; were the flag still set, MakeAllRecordsBitmap would later
  // overwrite it with every record.
  FAllRecords = false;
  FFilterBitmap.SetBitCount(Now);
  FFilterKeys.Clear();
  if (Now == 0 || FHost.RecordCount() == 0) {
    FFilterBitmap.ClearBits();
    FFilteredRecordCount = 0;
  } else {
    FFilterBitmap.Assign(Bitmap);
    FFilterBitmap.SetBitCount(Now);
    FFilteredRecordCount = FFilterBitmap.TotalBitsSet();
    // The same test as in BuildFilterKeys, so both ways of resetting list keys under the same
    // condition.
    if (FFilteredRecordCount > 0 && static_cast<LargeInt>(FFilteredRecordCount) * 100 <=
                                        static_cast<LargeInt>(FHost.FilterIndexThreshhold()) * Now) {
      FFilterKeys.Start(FHost, IndexPos, KeySize);
      // Every entry has the same key, so the list is not sorted afterwards.
      for (const Integer Number : FFound) {
        if (Number <= Now) FFilterKeys.Append(FSoughtKey.data(), Number);
      }
    }
  }
  FHost.FilterSetChanged();
  return true;
}

bool TDIRIDICursorFilters::MarkEqualKeys(TDIRIDIFilter& Filter, Integer IndexPos, Word Length, Integer Records) {
  // On false the filter's bitmap is still as it was and the caller can fall back. On true FFound
  // stays filled, and the callers take their key entries from it.
  if (!FHost.FindEqualKeys(IndexPos, FSoughtKey.data(), Length, FFound)) return false;
  // Records beyond the count the reset began with are left out, as the walk leaves them.
  std::erase_if(FFound, [Records](Integer Number) { return Number < 1 || Number > Records; });
  TDIRIDISparseBitmap& Bitmap = *Filter.FilterBitmap();
  Bitmap.ClearBits();
  Bitmap.SetBitCount(Records);
  for (const Integer Number : FFound) Bitmap.SetBit(Number);
  return true;
}

bool TDIRIDICursorFilters::ResetByKeySearch(TDIRIDIFilter& Filter, Integer IndexPos) {
  const Integer Records = FHost.PhysicalRecordsUsed();
  const TDIRIDIIndexDefinition& Definition = FHost.FilterIndexDefinition(IndexPos);
  const auto Length = static_cast<Word>(FSoughtKey.size());
  if (!MarkEqualKeys(Filter, IndexPos, Length, Records)) return false;
  FFilterBitmap.SetBitCount(Records);
  // The whole key of the cursor's own index: the keys a walk of it meets.
  TDIRIDIWalkedKeys* Walked = FHost.WalkedKeys();
  // Reporting the found keys as walked ones lets BuildFilterKeys use them instead of reading the
  // records. A shorter key is not a complete index key and could not be listed.
  if (Walked != nullptr && IndexPos == FHost.CurrentIndexPos() && Length == Definition.KeySize &&
      Walked->BeginWalk()) {
    for (const Integer Number : FFound) Walked->Note(FSoughtKey.data(), Number);
  }
  return true;
}

TDIRIDICursorFilters::TResetState TDIRIDICursorFilters::ResetState() const {
  // If any of these four values has changed since a reset, its bitmaps can no longer be taken as
  // current. Record edits that leave all four alike clear FJustReset in the record methods below.
  return TResetState{FHost.CurrentIndexPos(), FHost.RangeInEffect(), FHost.PhysicalRecordsUsed(),
                     FHost.RecordCount()};
}

void TDIRIDICursorFilters::ActivateAllFilters() { ActivateFilter(0); }
void TDIRIDICursorFilters::DeactivateAllFilters() { DeactivateFilter(0); }
void TDIRIDICursorFilters::DropAllFilters() { DropFilter(0); }

void TDIRIDICursorFilters::UpdateFiltersInEffect() {
  // Physical order counts as filtered even with no active filter.
  bool Active = FHost.CurrentIndexPos() == PhysicalOrderIndexPos;
  for (const TDIRIDIFilter* Filter : FFilters) Active = Active || Filter->IsActive();
  FFiltersInEffect = Active;
}

bool TDIRIDICursorFilters::AnyFilterActive() const {
  // Unlike FFiltersInEffect, this is false in physical order when no filter is switched on.
  return std::any_of(FFilters.begin(), FFilters.end(), [](const TDIRIDIFilter* Filter) { return Filter->IsActive(); });
}

TDIRIDIOptimizeLevel TDIRIDICursorFilters::FilterOptimizeLevel() const {
  if (FFilters.empty()) return olNone;
  TDIRIDIOptimizeLevel Level = FFilters.front()->OptimizeLevel();
  for (size_t I = 1; I < FFilters.size(); ++I) {
    // The levels are merged as those of an AND, which is how the filters themselves are combined.
    // Inactive filters are included.
    Level = EvaluateAndOptimizeLevels(Level, FFilters[I]->OptimizeLevel());
  }
  return Level;
}

void TDIRIDICursorFilters::SetCallbackClientData(TDIRIDIBaseObject* ClientData) {
  for (TDIRIDIFilter* Filter : FFilters) {
    if (Filter->IsCallbackFilter()) Filter->SetClientData(ClientData);
  }
}

// Counts every filter, callback or not, to match CallbackFilterAt, whose index runs over the same
// list from 0.
Integer TDIRIDICursorFilters::CallbackFilterCount() const { return static_cast<Integer>(FFilters.size()); }

TDIRIDICallbackFilterEntry TDIRIDICursorFilters::CallbackFilterAt(Integer Index) const {
  // An index outside the list, negative ones included, makes at() throw.
  const TDIRIDIFilter& Filter = *FFilters.at(static_cast<std::size_t>(Index));
  TDIRIDICallbackFilterEntry Entry;
  Entry.RemoteID = Filter.RemoteID();
  Entry.Active = Filter.IsActive();
  Entry.Function = Filter.CallbackFunction();
  Entry.ClientData = Filter.ClientData();
  return Entry;
}

// ---- Bitmaps ----

void TDIRIDICursorFilters::UpdateFilterBitmap(TDIRIDIFilter& Filter) {
  // Builds the bitmap from a starting set that is already known to bound the answer. With a range
  // of records 2, 5, 9 and an earlier filter passing 5, 9, 12, it starts as 5, 9 and Update is
  // told to AND its result with that. With nothing known it starts empty and Update gets
  // eoNOTDEFINED.
  FJustReset = nullptr;
  const Integer Records = FHost.PhysicalRecordsUsed();
  if (!Filter.IsActive() || Records == 0 || Filter.FilterBitmap() == nullptr) return;
  FFilterBitmap.SetBitCount(Records);
  TDIRIDISparseBitmap& Bitmap = *Filter.FilterBitmap();
  TDIRIDIExprOperator UpperOperator = eoNOTDEFINED;
  const bool Range = FHost.RangeInEffect();
  if (Range) {
    RebuildRangeBitmap();
    Bitmap.Assign(FRangeBitmap);
    UpperOperator = eoAND;
  } else {
    Bitmap.ClearBits();
    Bitmap.SetBitCount(Records);
  }
  // A filter that its indexes answer completely gains nothing from the earlier bitmaps, so they
  // are skipped.
  if (Filter.OptimizeLevel() != olFull && Filter.UseExistingBitmaps()) {
    // After a range the bitmap already holds the range's records, so the first earlier filter must
    // be ANDed into it and not assigned over it.
    bool First = !Range;
    for (TDIRIDIFilter* Earlier : FFilters) {
      // Only filters before this one count; a later one may itself have been built on this one's
      // bitmap.
      if (Earlier == &Filter) break;
      if (!Earlier->IsActive() || Earlier->FilterBitmap() == nullptr) continue;
      if (First) {
        Bitmap.Assign(*Earlier->FilterBitmap());
        First = false;
      } else {
        Bitmap.AndBits(*Earlier->FilterBitmap());
      }
      UpperOperator = eoAND;
    }
  }
  Bitmap.SetBitCount(Records);
  Filter.Update(UpperOperator);
}

void TDIRIDICursorFilters::UpdateBitmapsBuiltOn(const TDIRIDIFilter& Filter) {
  // A later filter that is not answered by its indexes alone was evaluated
  // only over the records the filters before it let through, so it holds
  // the old bitmap of the one changed: it is built again, in order.
  auto Later = std::find(FFilters.begin(), FFilters.end(), &Filter);
  if (Later == FFilters.end()) return;
  for (++Later; Later != FFilters.end(); ++Later) {
    TDIRIDIFilter& Dependent = **Later;
    if (Dependent.IsActive() && Dependent.UseExistingBitmaps() && Dependent.OptimizeLevel() != olFull) {
      UpdateFilterBitmap(Dependent);
    }
  }
}

void TDIRIDICursorFilters::RebuildRangeBitmap() {
  FJustReset = nullptr;
  // Without a range the old bits stay in place, which is why the users of FRangeBitmap check
  // RangeInEffect first.
  if (!FHost.RangeInEffect()) return;
  FRangeBitmap.ClearBits();
  FRangeBitmap.SetBitCount(FHost.PhysicalRecordsUsed());
  TDIRIDIFilterKeyRange Range;
  FHost.GetRangeKeys(Range.Low, Range.High);
  CollectKeysInRange(FHost, Range, FRangeBitmap);
}

void TDIRIDICursorFilters::RebuildFilterBitmaps() {
  FJustReset = nullptr;
  if (!FFiltersInEffect || FHost.PhysicalRecordsUsed() == 0) return;
  FFilterBitmap.SetBitCount(FHost.PhysicalRecordsUsed());
  RebuildRangeBitmap();
  // Going front to back means that a filter using existing bitmaps finds those before it already
  // rebuilt.
  for (TDIRIDIFilter* Filter : FFilters) UpdateFilterBitmap(*Filter);
}

const TDIRIDISparseBitmap& TDIRIDICursorFilters::FilterBitmap() const {
  // The bits for "every record" are set only when someone reads them, even through this const
  // method.
  MakeAllRecordsBitmap();
  return FFilterBitmap;
}

void TDIRIDICursorFilters::MakeAllRecordsBitmap() const {
  if (!FAllRecords) return;
  FAllRecords = false;
  const Integer Count = FFilterBitmap.BitCount();
  // The bit count may have changed since the flag was set, so the recorded count is used for the
  // fill and the present one is put back. With 100 recorded and 120 now, records 1 to 100 are set
  // and 101 to 120 stay clear.
  FFilterBitmap.SetBitCount(FAllRecordsCount);
  FFilterBitmap.SetBits();
  FFilterBitmap.SetBitCount(Count);
}

void TDIRIDICursorFilters::CombineFilterBitmaps() {
  FJustReset = nullptr;
  // With no filter in effect the previous bitmap and count are left as they are.
  if (!FFiltersInEffect) return;
  FAllRecords = false;
  const Integer Records = FHost.PhysicalRecordsUsed();
  FFilterBitmap.SetBitCount(Records);
  if (Records == 0 || FHost.RecordCount() == 0) {
    FFilterBitmap.ClearBits();
    FFilteredRecordCount = 0;
    return;
  }
  const bool Range = FHost.RangeInEffect();
  bool First = true;
  if (Range) {
    FFilterBitmap.Assign(FRangeBitmap);
    FFilterBitmap.SetBitCount(Records);
    First = false;
  }
  for (const TDIRIDIFilter* Filter : FFilters) {
    if (!Filter->IsActive() || Filter->FilterBitmap() == nullptr) continue;
    // The first set is assigned because the bitmap still holds the last result; the others are
    // ANDed. Filters passing 1, 3, 4 and 3, 4, 7 give 3, 4 and a count of 2.
    if (First) {
      FFilterBitmap.Assign(*Filter->FilterBitmap());
      FFilterBitmap.SetBitCount(Records);
      First = false;
    } else {
      FFilterBitmap.AndBits(*Filter->FilterBitmap());
    }
  }
  if (First) {
    // Every record, 1 .. Records, made when first wanted.
    FFilterBitmap.ClearBits();
    FAllRecords = true;
    // Kept apart from the bitmap's own bit count, which other methods may change before the bits
    // are made.
    FAllRecordsCount = Records;
    FFilteredRecordCount = FFilters.empty() ? FHost.RecordCount() : Records;
    return;
  }
  FFilteredRecordCount = FFilterBitmap.TotalBitsSet();
  if (Range) FFilteredRecordCount = std::min(FFilteredRecordCount, FHost.RecordCount());
}

void TDIRIDICursorFilters::BuildFilterKeys() {
  FJustReset = nullptr;
  // Cleared first, so each early return below leaves the list empty.
  FFilterKeys.Clear();
  const Integer Records = FHost.PhysicalRecordsUsed();
  const Integer IndexPos = FHost.CurrentIndexPos();
  if (!FFiltersInEffect || Records == 0 || FHost.RecordCount() == 0 || IndexPos == PhysicalOrderIndexPos ||
      FHost.RangeInEffect() || FFilteredRecordCount <= 0) {
    return;
  }
  // Too many passing records are not worth listing. With a threshold of 10 and 5000 records, 500
  // passing give 50000 against 50000 and are listed, while 501 give 50100 and are not. The wider
  // type keeps the products from overflowing.
  if (static_cast<LargeInt>(FFilteredRecordCount) * 100 >
      static_cast<LargeInt>(FHost.FilterIndexThreshhold()) * Records) {
    return;
  }
  const Integer KeySize = FHost.FilterIndexDefinition(IndexPos).KeySize;
  Byte* Key = KeyBuffer(KeySize);
  FFilterKeys.Start(FHost, IndexPos, KeySize);
  FFilterKeys.Reserve(FFilteredRecordCount);
  // The keys the filters' index walks met, when they are those of every
  // passing record.
  FHost.SetWalkedKeys(nullptr);
  // Fill and the loop below read the actual bits, which do not exist yet while FAllRecords is set.
  MakeAllRecordsBitmap();
  if (FWalkedKeys.Fill(FFilterBitmap, FFilteredRecordCount, FFilterKeys)) return;
  // Started afresh, so nothing that an unsuccessful Fill may have added is kept.
  FFilterKeys.Start(FHost, IndexPos, KeySize);
  Integer Number = 0;
  // Starts from 0, before the first record number: for bits 4 and 9 it yields 4, then 9, then
  // ends.
  while (FFilterBitmap.NextBitSet(Number)) {
    const Byte* Buffer = FHost.ReadPhysicalRecord(Number);
    // A record that cannot be supplied is left out, so the list can hold fewer entries than
    // FFilteredRecordCount.
    if (Buffer == nullptr) continue;
    FHost.BuildRecordKey(Buffer, Key);
    FFilterKeys.Append(Key, Number);
  }
  // The records were read in number order, which says nothing of key order.
  FFilterKeys.Sort();
}

void TDIRIDICursorFilters::StartWalkedKeys() {
  const Integer IndexPos = FHost.CurrentIndexPos();
  const Integer Records = FHost.PhysicalRecordsUsed();
  // BuildFilterKeys makes no list in these cases, so there is nothing to collect for.
  if (IndexPos == PhysicalOrderIndexPos || Records <= 0 || FHost.RangeInEffect()) return;
  // No more than a key list may hold.
  const auto Limit = static_cast<LargeInt>(FHost.FilterIndexThreshhold()) * Records / 100;
  // Rounding down agrees with the test in BuildFilterKeys: a threshold of 10 over 55 records gives
  // 5, and 5 passes that test while 6 does not. The minimum also keeps the value within Integer.
  FWalkedKeys.Start(FHost, IndexPos, static_cast<Integer>(std::min<LargeInt>(Limit, Records)));
  if (FWalkedKeys.Active()) FHost.SetWalkedKeys(&FWalkedKeys);
}

void TDIRIDICursorFilters::StopWalkedKeys() {
  // The host lets go of the pointer before the collection is stopped.
  FHost.SetWalkedKeys(nullptr);
  FWalkedKeys.Stop();
}

// ---- Record changes ----

Byte* TDIRIDICursorFilters::KeyBuffer(Integer KeySize) {
  // One scratch buffer shared by the key-building methods: it grows but does not shrink, and its
  // first KeySize bytes are zeroed on each call. The pointer holds only until the next call, so
  // two keys cannot be kept in it at once.
  const auto Size = static_cast<std::size_t>(std::max<Integer>(KeySize, 0));
  if (FKeyBuffer.size() < Size) FKeyBuffer.resize(Size);
  std::fill_n(FKeyBuffer.begin(), Size, Byte{0});
  return FKeyBuffer.data();
}

bool TDIRIDICursorFilters::RangeTest(Integer RecordNumber, const Byte* RecordBuffer) {
  if (!FHost.RangeInEffect()) return true;
  TDIRIDIFilterKeyRange Range;
  FHost.GetRangeKeys(Range.Low, Range.High);
  Byte* Key = KeyBuffer(FHost.FilterIndexDefinition(FHost.CurrentIndexPos()).KeySize);
  FHost.BuildRecordKey(RecordBuffer, Key);
  const bool Inside = KeyInRange(FHost, Range, Key);
  // Grows the bitmap for a newly added record, for example from 100 to 101, and does not shrink it
  // when a lower number is tested.
  FRangeBitmap.SetBitCount(std::max(FRangeBitmap.BitCount(), RecordNumber));
  if (Inside) {
    FRangeBitmap.SetBit(RecordNumber);
  } else {
    FRangeBitmap.ClearBit(RecordNumber);
  }
  return Inside;
}

void TDIRIDICursorFilters::SetCombinedBit(Integer RecordNumber, bool Passes) {
  if (RecordNumber < 1) return;
  // Must come first: with the bits still unmade, Was would read false for a passing record, and a
  // bit cleared now would be set again when they were made.
  MakeAllRecordsBitmap();
  FFilterBitmap.SetBitCount(std::max(FFilterBitmap.BitCount(), RecordNumber));
  const bool Was = FFilterBitmap.BitSet(RecordNumber);
  // The count moves only when the bit really changes, so repeating a call for the same record does
  // not count it twice.
  if (Passes == Was) return;
  if (Passes) {
    FFilterBitmap.SetBit(RecordNumber);
    ++FFilteredRecordCount;
  } else {
    FFilterBitmap.ClearBit(RecordNumber);
    --FFilteredRecordCount;
  }
}

bool TDIRIDICursorFilters::RecordPassesFilters(Integer RecordNumber, const Byte* RecordBuffer) {
  FJustReset = nullptr;
  if (FHost.RecordCount() == 0 && RecordBuffer == nullptr) return false;
  // Physical order is filtered like every other order.
  if (RecordBuffer == nullptr) {
    // A null buffer means there is no record to test, so its bits are cleared everywhere and it
    // does not pass.
    DeleteFilterRecord(RecordNumber);
    return false;
  }
  // Here the range alone decides, and the combined bitmap is not touched.
  if (!FFiltersInEffect) return RangeTest(RecordNumber, RecordBuffer);
  bool Passes = RangeTest(RecordNumber, RecordBuffer);
  for (TDIRIDIFilter* Filter : FFilters) {
    // VerifyRecord stands before "&& Passes" so that each active filter sees the record even after
    // an earlier one refused it; swapping the two would skip it.
    if (Filter->IsActive()) Passes = Filter->VerifyRecord(RecordNumber, RecordBuffer) && Passes;
  }
  SetCombinedBit(RecordNumber, Passes);
  return Passes;
}

void TDIRIDICursorFilters::UpdateFilterRecord(Integer RecordNumber, const Byte* RecordBuffer) {
  FJustReset = nullptr;
  bool Passes = RangeTest(RecordNumber, RecordBuffer);
  for (TDIRIDIFilter* Filter : FFilters) {
    if (Filter->IsActive()) Passes = Filter->VerifyRecord(RecordNumber, RecordBuffer) && Passes;
  }
  // With no filter in effect, only the range bitmap is kept up to date.
  if (FFiltersInEffect) SetCombinedBit(RecordNumber, Passes);
}

void TDIRIDICursorFilters::UpdateFilterKey(Integer RecordNumber, const Byte* NewBuffer, const Byte* OldBuffer) {
  FJustReset = nullptr;
  // Without a built list there is nothing to maintain.
  if (!FFilterKeys.Built()) return;
  MakeAllRecordsBitmap();
  Byte* Key = KeyBuffer(FHost.FilterIndexDefinition(FFilterKeys.IndexPos()).KeySize);
  // The old key goes out before the new one is made, as both use the same buffer. A null OldBuffer
  // only inserts, and a null NewBuffer only removes.
  if (OldBuffer != nullptr) {
    FHost.BuildRecordKey(OldBuffer, Key);
    FFilterKeys.Remove(Key);
  }
  // Reads the combined bit, so UpdateFilterRecord has to have judged the new contents already. If
  // record 7 no longer passes, its old key is removed and no new one is added.
  if (NewBuffer != nullptr && FFilterBitmap.BitSet(RecordNumber)) {
    FHost.BuildRecordKey(NewBuffer, Key);
    FFilterKeys.Insert(Key, RecordNumber);
  }
}

void TDIRIDICursorFilters::DeleteFilterRecord(Integer RecordNumber) {
  FJustReset = nullptr;
  if (RecordNumber < 1) return;
  FRangeBitmap.ClearBit(RecordNumber);
  for (TDIRIDIFilter* Filter : FFilters) {
    // An inactive filter keeps its old bit, since activating it builds its bitmap from scratch.
    if (Filter->IsActive()) Filter->DeleteRecord(RecordNumber);
  }
  // Also lowers the filtered count, but only if the record was passing.
  SetCombinedBit(RecordNumber, false);
}

void TDIRIDICursorFilters::DeleteFilterKey(const Byte* RecordBuffer) {
  FJustReset = nullptr;
  // The key is found by the record's contents and not its number, so the buffer must still hold
  // the record as it was listed.
  if (!FFilterKeys.Built() || RecordBuffer == nullptr) return;
  Byte* Key = KeyBuffer(FHost.FilterIndexDefinition(FFilterKeys.IndexPos()).KeySize);
  FHost.BuildRecordKey(RecordBuffer, Key);
  FFilterKeys.Remove(Key);
}

}  // namespace diridi
