// The candidate loop of a canned SELECT and the filling of result rows.
//
// TRowProducer walks the join reader's combinations (every source table's
// current record in its buffer), reports progress as the master record
// changes, skips the candidates the scan expressions refuse, and hands each
// remaining candidate to its caller, which fills a result row
// (FillResultRow) and stores, groups or hashes it. Plain rows, grouped rows
// and distinct rows share it (select_execution.cpp, grouping.cpp,
// merging.cpp).
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <type_traits>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIResultField;
class TDIRIDIExprToken;
class TDIRIDICursor;

// What the loop calls for each candidate: a reference to the caller's
// closure, which lives until the loop returns (a std::function would copy
// a closure of many references to the heap at every execution).
class TCandidateCall {
 public:
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, TCandidateCall>)
  TCandidateCall(F&& Call)  // NOLINT: made from the caller's lambda
      : FClosure(static_cast<void*>(&Call)),
        FInvoke([](void* Closure) { return (*static_cast<std::remove_reference_t<F>*>(Closure))(); }) {}
  bool operator()() const { return FInvoke(FClosure); }

 private:
  void* FClosure;
  bool (*FInvoke)(void*);
};

class TRowProducer {
 public:
  explicit TRowProducer(TDIRIDIQueryManager& Query);
  // Hands its buffers back to the query for the next execution.
  ~TRowProducer();
  TRowProducer(const TRowProducer&) = delete;
  TRowProducer& operator=(const TRowProducer&) = delete;

  // Runs the loop; OnCandidate returns False to stop it (the row cap).
  // False when the client aborted through the progress callback.
  bool Run(TCandidateCall OnCandidate);
  // A result row for the current candidate into Record (result record
  // size): plain columns copied, computed ones evaluated, aggregates
  // widened; expressions over aggregates are left blank.
  void FillResultRow(Byte* Record);
  // The same in two steps: Only true, the record initialised and the
  // columns whose result numbers Columns lists; Only false, the others.
  void FillResultColumns(Byte* Record, const std::vector<Word>& Columns, bool Only);
  // Releases the blob buffers this candidate's reads opened.
  void ReleaseCandidateBlobs();

  std::vector<Byte> FRow;
  std::vector<Byte> FOther;
  Integer FCandidates = 0;

 private:
  bool PassesScan();
  void FillColumn(Byte* Record, TDIRIDIResultField& Field, Cardinal Locale);
  void StoreValue(Byte* Record, const TDIRIDIResultField& Field, Byte SourceType, const Byte* Value, Integer Size,
                  bool Blank);

  TDIRIDIQueryManager& FQuery;
  std::vector<Byte> FValue;
};

// The bytes of an evaluated value that a BLOB column stores: a text (a
// string or memo value, which ends in a zero) without its terminator, any
// other value whole.
Integer StoredBlobLength(const TDIRIDIExprToken& Value);

// Where rows are stored in their final order: MaxNumOfRows reached, or TOP
// reached. Elsewhere the cap and TOP cut the finished result.
bool RowLimitReached(const TDIRIDIQueryManager& Query, Integer Count);
// Deletes the rows of the primary index order beyond the first Limit.
void CutRows(TDIRIDIQueryManager& Query, Integer Limit);
// The bookmarks of the result's rows in the order of its active index,
// and the read of one of them (False when it is gone); they stay valid
// while other rows are changed or deleted.
std::vector<std::vector<Byte>> RowBookmarks(TDIRIDICursor& Result);
bool ReadBookmarked(TDIRIDICursor& Result, const std::vector<Byte>& Bookmark, Byte* Record);

// Grouping and aggregates (grouping.cpp); each False when aborted.
bool ProduceSingleGroupedRow(TDIRIDIQueryManager& Query);
bool ProduceGroupedRows(TDIRIDIQueryManager& Query);
// DISTINCT and the set operations (merging.cpp).
bool ProduceDistinctRows(TDIRIDIQueryManager& Query);
void MergeResults(TDIRIDIQueryManager& Query);
// Sets a row's RecordHash to the digest of its values.
void SetRowHash(TDIRIDIQueryManager& Query, Byte* Record);

}  // namespace diridi
