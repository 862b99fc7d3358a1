// The nested-loop reader: one table's matching records, and the
// combinations of a table with everything joined to it.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/navigation/physical_read_ahead.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/key_join.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

// ---- One table ----

bool TDIRIDISourceTable::PassesJoinScanTokens() {
  if (FJoinScanTokens == nullptr) return true;
  EvaluateExpression(FJoinScanTokens, nullptr, FQueryManager, &TDIRIDIQueryManager::SourceFieldValueCallback,
                     FQueryManager->EvaluationLocale());
  const Byte* Value = FJoinScanTokens->Value();
  return !FJoinScanTokens->IsNull && (Value[0] != 0 || Value[1] != 0);
}

bool TDIRIDISourceTable::ReadThroughRecord(Integer Number) {
  // Read with the checks for other users' changes, which bring the view
  // up to date: a record that left it since the list was made is passed
  // over.
  TDIRIDICursor& Cursor = *FCursor;
  if (Number < 1 || Number > Cursor.PhysicalRecordsUsed()) return false;
  // A record a key join's batch read with its look-up, while the table
  // stands as it stood then, is taken from there.
  const bool FromBatch = FThroughJoin != nullptr &&
                         FThroughJoin->BatchRecord(Number, FCurRecordBuffer.data(), FCurRecordBuffer.size());
  if (!FromBatch) Cursor.SetCurrentRecord(Number);
  // Without an active filter every record in use is visible (the status
  // is checked by the caller), and the list of them is not made for it.
  if (Cursor.FiltersInEffect() && Cursor.FilterSet().AnyFilterActive()) {
    const TDIRIDISparseBitmap* Visible = Cursor.FilterBitmap();
    if (Visible == nullptr) return false;
    if (!(FThroughJoin != nullptr ? FThroughJoin->Shows(Cursor, *Visible, Number) : Visible->BitSet(Number))) {
      return false;
    }
  }
  if (FromBatch) return true;
  const Byte* Current = Cursor.CurrentRecordBuffer();
  if (Current == nullptr) return false;
  std::memcpy(FCurRecordBuffer.data(), Current, std::min(FCurRecordBuffer.size(), std::size_t{Cursor.RecordSize()}));
  return true;
}

namespace {

// At most this many bytes of records are read ahead.
constexpr std::size_t kMostAheadBytes = std::size_t{4} << 20;

}  // namespace

TDIRIDIKeyJoin* TDIRIDISourceTable::OnlyKeyJoin() const {
  return FJoins.Count() == 1 ? FJoins.Items(0)->FKeyJoin.get() : nullptr;
}

TDIRIDIKeyJoin* TDIRIDISourceTable::AheadJoin() const {
  if (FCursor == nullptr || FCursor->BlobFieldCount() > 0) return nullptr;
  TDIRIDIKeyJoin* Join = OnlyKeyJoin();
  return Join != nullptr && Join->Batchable(*FQueryManager, *this) ? Join : nullptr;
}

bool TDIRIDISourceTable::FillAhead(TDIRIDIKeyJoin& Join) {
  DropAhead(false);
  Join.ClearBatch();
  const std::size_t Size = FCurRecordBuffer.size();
  const auto Most = static_cast<Integer>(
      std::clamp<std::size_t>(kMostAheadBytes / std::max<std::size_t>(Size, 1), 1,
                                 static_cast<std::size_t>(TDIRIDIKeyJoin::BatchLimit())));
  if (FAhead.Records.size() < static_cast<std::size_t>(Most) * Size) {
    FAhead.Records.resize(static_cast<std::size_t>(Most) * Size);
    FAhead.ReadsUpTo.resize(static_cast<std::size_t>(Most));
  }
  Integer Reads = 0;
  while (FAhead.Count < Most) {
    HintPhysicalStepForward(*FCursor);
    const Word Code = FCursor->GetNextRecord(FCurRecordBuffer.data());
    ++Reads;
    FAhead.Reads = Reads;
    if (Code == DIRIDI_EOF) break;
    FCursor->CheckError(Code, {});
    FEndOfTable = false;
    try {
      if (TDIRIDICursor::GetRecordStatus(FCurRecordBuffer.data()) != 0 || !PassesJoinScanTokens()) continue;
      Join.AddToBatch(*FQueryManager);
    } catch (...) {
      if (FAhead.Count == 0) throw;
      // The error belongs to this record: it is raised when the record is
      // read again, after the ones before it have been handed out (a TOP
      // may never get that far).
      std::vector<Byte> Scratch(Size);
      FCursor->GetPriorRecord(Scratch.data());
      FAhead.Reads = Reads - 1;
      break;
    }
    const auto At = static_cast<std::size_t>(FAhead.Count);
    std::memcpy(FAhead.Records.data() + At * Size, FCurRecordBuffer.data(), Size);
    FAhead.ReadsUpTo[At] = Reads;
    ++FAhead.Count;
  }
  if (FAhead.Count == 0) return false;
  Join.ProbeBatch();
  return true;
}

bool TDIRIDISourceTable::TakeAhead() {
  const std::size_t Size = FCurRecordBuffer.size();
  const Integer At = FAhead.Next++;
  std::memcpy(FCurRecordBuffer.data(), FAhead.Records.data() + static_cast<std::size_t>(At) * Size, Size);
  if (TDIRIDIKeyJoin* Join = OnlyKeyJoin()) Join->TakeFromBatch(At);
  FBeginOfTable = false;
  FEndOfTable = false;
  return true;
}

void TDIRIDISourceTable::DropAhead(bool StepBack) {
  if (FAhead.Count == 0) return;
  if (StepBack && FAhead.Next > 0) {
    // The cursor stands as many reads past the current record as were
    // made after it.
    std::vector<Byte> Scratch(FCurRecordBuffer.size());
    for (Integer Step = FAhead.ReadsUpTo[static_cast<std::size_t>(FAhead.Next - 1)]; Step < FAhead.Reads; ++Step) {
      FCursor->GetPriorRecord(Scratch.data());
    }
  }
  FAhead.Count = 0;
  FAhead.Next = 0;
  FAhead.Reads = 0;
  if (TDIRIDIKeyJoin* Join = OnlyKeyJoin()) Join->ClearBatch();
}

bool TDIRIDISourceTable::NextMatching() {
  if (FCurRecordBuffer.empty()) InitializeCurRecordBuffer();
  if (FReadingThrough) {
    const auto Count = static_cast<std::ptrdiff_t>(FThrough.size());
    while (FThroughPos < Count && ++FThroughPos < Count) {
      if (!ReadThroughRecord(FThrough[static_cast<std::size_t>(FThroughPos)])) continue;
      if (TDIRIDICursor::GetRecordStatus(FCurRecordBuffer.data()) == 0 && PassesJoinScanTokens()) {
        FBeginOfTable = false;
        FEndOfTable = false;
        return true;
      }
    }
    FEndOfTable = true;
    return false;
  }
  // A key join looks the keys of a batch of records up at once, in key
  // order; the records come out one by one as the cursor gives them.
  if (FAhead.Next < FAhead.Count) return TakeAhead();
  if (TDIRIDIKeyJoin* Join = AheadJoin()) {
    if (FillAhead(*Join)) return TakeAhead();
    FEndOfTable = true;
    return false;
  }
  for (;;) {
    HintPhysicalStepForward(*FCursor);
    const Word Code = FCursor->GetNextRecord(FCurRecordBuffer.data());
    if (Code == DIRIDI_EOF) {
      FEndOfTable = true;
      return false;
    }
    FCursor->CheckError(Code, {});
    FBeginOfTable = false;
    FEndOfTable = false;
    if (TDIRIDICursor::GetRecordStatus(FCurRecordBuffer.data()) == 0 && PassesJoinScanTokens()) return true;
  }
}

bool TDIRIDISourceTable::PriorMatching() {
  if (FCurRecordBuffer.empty()) InitializeCurRecordBuffer();
  if (FReadingThrough) {
    while (FThroughPos >= 0 && --FThroughPos >= 0) {
      if (!ReadThroughRecord(FThrough[static_cast<std::size_t>(FThroughPos)])) continue;
      if (TDIRIDICursor::GetRecordStatus(FCurRecordBuffer.data()) == 0 && PassesJoinScanTokens()) {
        FBeginOfTable = false;
        FEndOfTable = false;
        return true;
      }
    }
    FBeginOfTable = true;
    FEndOfTable = true;
    return false;
  }
  DropAhead(true);
  for (;;) {
    const Word Code = FCursor->GetPriorRecord(FCurRecordBuffer.data());
    if (Code == DIRIDI_BOF) {
      FBeginOfTable = true;
      // A table without a current record reads as NULLs either way.
      FEndOfTable = true;
      return false;
    }
    FCursor->CheckError(Code, {});
    FBeginOfTable = false;
    FEndOfTable = false;
    if (TDIRIDICursor::GetRecordStatus(FCurRecordBuffer.data()) == 0 && PassesJoinScanTokens()) return true;
  }
}

bool TDIRIDISourceTable::FirstRecord() {
  if (FReadingThrough) {
    FThroughPos = -1;
  } else {
    DropAhead(false);
    FCursor->SetToBegin();
  }
  return NextMatching();
}

bool TDIRIDISourceTable::LastRecord() {
  if (FReadingThrough) {
    FThroughPos = static_cast<std::ptrdiff_t>(FThrough.size());
  } else {
    DropAhead(false);
    FCursor->SetToEnd();
  }
  return PriorMatching();
}

bool TDIRIDISourceTable::NextRecord() { return NextMatching(); }

bool TDIRIDISourceTable::PriorRecord() { return PriorMatching(); }

bool TDIRIDISourceTable::RefreshRecord() { return NextMatching(); }

// ---- Combinations ----

bool TDIRIDISourceTable::IsMaster() const { return FQueryManager->MasterSourceTable() == this; }

bool TDIRIDISourceTable::InitializeJoins(bool StopAtFailure, bool Backwards) {
  bool All = true;
  for (TDIRIDIJoin* Join : FJoins) {
    if (Join->InitializeJoin(Backwards)) continue;
    All = false;
    if (StopAtFailure) return false;
  }
  return All;
}

bool TDIRIDISourceTable::FirstRecordRead(TDIRIDIJoinType JoinType) {
  (void)JoinType;
  const bool HasJoins = !FJoins.Empty();
  if (!FirstRecord()) {
    // The targets are positioned for no row, so that they read as NULLs.
    if (HasJoins && !IsMaster()) InitializeJoins(false, false);
    return false;
  }
  if (!HasJoins) return true;
  for (;;) {
    if (InitializeJoins(false, false)) return true;
    if (!NextRecord()) {
      if (!IsMaster()) InitializeJoins(false, false);
      return false;
    }
  }
}

bool TDIRIDISourceTable::LastRecordRead(TDIRIDIJoinType JoinType) {
  (void)JoinType;
  const bool HasJoins = !FJoins.Empty();
  if (!LastRecord()) {
    if (HasJoins) InitializeJoins(false, true);
    return false;
  }
  if (!HasJoins) return true;
  for (;;) {
    if (InitializeJoins(false, true)) return true;
    if (!PriorRecord()) {
      InitializeJoins(false, true);
      return false;
    }
  }
}

bool TDIRIDISourceTable::RefreshRecordRead() {
  const bool HasJoins = !FJoins.Empty();
  if (!RefreshRecord()) {
    if (HasJoins) InitializeJoins(false, false);
    return false;
  }
  if (!HasJoins) return true;
  for (;;) {
    if (InitializeJoins(true, false)) return true;
    if (!NextRecord()) {
      InitializeJoins(false, false);
      return false;
    }
  }
}

bool TDIRIDISourceTable::NextRecordRead() {
  if (FJoins.Empty()) return NextRecord();
  if (PriorJoinReadNext(FJoins.Count() - 1)) return true;
  for (;;) {
    if (!NextRecord()) return false;
    if (InitializeJoins(true, false)) return true;
  }
}

bool TDIRIDISourceTable::PriorRecordRead() {
  if (FJoins.Empty()) return PriorRecord();
  if (PriorJoinReadPrior(FJoins.Count() - 1)) return true;
  for (;;) {
    if (!PriorRecord()) return false;
    if (InitializeJoins(true, true)) return true;
  }
}

// The join at JoinPos moves on; when its target is done, the joins before
// it move on and this one starts again, filtered anew for the records now
// current (a join placed after another may depend on that one's target).
// Backwards, each target starts again at its last combination, so that the
// combinations come in exactly the reverse order of the forward reads.
bool TDIRIDISourceTable::PriorJoinReadNext(Integer JoinPos) {
  if (JoinPos < 0 || JoinPos >= FJoins.Count()) return false;
  TDIRIDIJoin* Join = FJoins.Items(JoinPos);
  if (Join->FTargetTable->NextRecordRead()) return true;
  if (!PriorJoinReadNext(JoinPos - 1)) return false;
  return Join->InitializeJoin();
}

bool TDIRIDISourceTable::PriorJoinReadPrior(Integer JoinPos) {
  if (JoinPos < 0 || JoinPos >= FJoins.Count()) return false;
  TDIRIDIJoin* Join = FJoins.Items(JoinPos);
  if (Join->FTargetTable->PriorRecordRead()) return true;
  if (!PriorJoinReadPrior(JoinPos - 1)) return false;
  return Join->InitializeJoin(true);
}

}  // namespace diridi
