#include "engine/cursor/filters/filter_scan.h"

#include <algorithm>
#include <string>

#include "engine/cursor/filters/filter_compiled.h"
#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

// Releases the read lock every Period records.
class TReadLockPacer {
 public:
  TReadLockPacer(TDIRIDIFilterHost& Host, Integer Bits)
      : FHost(Host), FPeriod(Host.StrictChangeDetection() ? 0 : ReadLockPeriod(Bits, Host.MaxReadLockCount())) {}
  void Step() {
    if (FPeriod == 0 || ++FCount < FPeriod) return;
    FCount = 0;
    FHost.ReleaseReadLock();
  }
  // Records that may be judged before the next release, at most Limit.
  Integer Room(Integer Limit) const { return FPeriod == 0 ? Limit : std::min(Limit, FPeriod - FCount); }
  // Count records judged (at most Room's answer).
  void Advance(Integer Count) {
    for (Integer I = 0; I < Count; ++I) Step();
  }

 private:
  TDIRIDIFilterHost& FHost;
  const Integer FPeriod;
  Integer FCount = 0;
};

bool RecordChangedMeanwhile(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode() == DIRIDI_KEYORRECDELETED;
  } catch (const EDIRIDICodedError& E) {
    return E.ErrorCode() == DIRIDI_KEYORRECDELETED;
  } catch (...) {
    return false;
  }
}

// Reads and judges record Number; false when its bit went.
struct TJudgement {
  TDIRIDIFilterHost& Host;
  TDIRIDISparseBitmap& Bitmap;
  Integer Number;
  TDIRIDIExprToken* ExpToken;
  pDIRIDIFilterFunction FilterCallback;
  TDIRIDIBaseObject* ClientData;
  const TDIRIDICompiledCondition& Compiled;

  static void Judge(void* Context, const Byte* Buffer) {
    auto& J = *static_cast<TJudgement*>(Context);
    if (Buffer == nullptr) {
      J.Bitmap.ClearBit(J.Number);
    } else if (J.Compiled.Compiled()) {
      if (!J.Compiled.Passes(Buffer)) J.Bitmap.ClearBit(J.Number);
    } else {
      EvaluateFilterRecord(J.Host, Buffer, J.Number, J.FilterCallback, J.ClientData, J.ExpToken, J.Bitmap);
    }
  }
};

void JudgeRecord(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap, Integer Number, TDIRIDIExprToken* ExpToken,
                 pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                 const TDIRIDICompiledCondition& Compiled) {
  try {
    TJudgement Judgement{Host, Bitmap, Number, ExpToken, FilterCallback, ClientData, Compiled};
    if (FilterCallback != nullptr) {
      // The application's callback gets a numbered copy it may keep
      // looking at until the next record.
      TJudgement::Judge(&Judgement, Host.ReadPhysicalRecord(Number));
    } else {
      // An expression only reads the record: it is judged in place.
      Host.VisitPhysicalRecord(Number, &TJudgement::Judge, &Judgement);
    }
  } catch (...) {
    if (!RecordChangedMeanwhile(std::current_exception())) throw;
    Bitmap.ClearBit(Number);
  }
}

// Records fetched and judged together: the cache look-ups of a batch
// overlap instead of each waiting for memory in turn.
constexpr Integer kRecordBatch = 16;

// Gives back the records a host holds.
struct THeldRecords {
  TDIRIDIFilterHost& Host;
  ~THeldRecords() { Host.ReleasePhysicalRecords(); }
};

// Judges the records Numbers[0..Count) in order: those the host holds at
// once on its own buffers, the rest one by one.
void JudgeRecords(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap, const Integer* Numbers, Integer Count,
                  TDIRIDIExprToken* ExpToken, pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                  const TDIRIDICompiledCondition& Compiled) {
  Integer Held = 0;
  if (FilterCallback == nullptr && Count > 1) {
    const Byte* Buffers[kRecordBatch];
    Held = Host.HoldPhysicalRecords(Numbers, Count, Buffers);
    THeldRecords Release{Host};
    if (Compiled.Compiled()) {
      // Plain tests on the bytes: nothing here raises.
      for (Integer I = 0; I < Held; ++I) {
        if (Buffers[I] == nullptr || !Compiled.Passes(Buffers[I])) Bitmap.ClearBit(Numbers[I]);
      }
    } else {
      for (Integer I = 0; I < Held; ++I) {
        try {
          if (Buffers[I] == nullptr) {
            Bitmap.ClearBit(Numbers[I]);
          } else {
            EvaluateFilterRecord(Host, Buffers[I], Numbers[I], nullptr, nullptr, ExpToken, Bitmap);
          }
        } catch (...) {
          if (!RecordChangedMeanwhile(std::current_exception())) throw;
          Bitmap.ClearBit(Numbers[I]);
        }
      }
    }
  }
  for (Integer I = Held; I < Count; ++I) {
    JudgeRecord(Host, Bitmap, Numbers[I], ExpToken, FilterCallback, ClientData, Compiled);
  }
}

// Records read and judged as one run: the numbers of one bitmap node.
constexpr Integer kRunRecords = TDIRIDISparseBitmapNode::BitsPerNode;

// Whether the record in Buffer (nullptr: a deleted slot) passes; a record
// that changed meanwhile does not.
bool RecordPasses(TDIRIDIFilterHost& Host, const Byte* Buffer, TDIRIDIExprToken* ExpToken,
                  const TDIRIDICompiledCondition& Compiled) {
  if (Buffer == nullptr) return false;
  if (Compiled.Compiled()) return Compiled.Passes(Buffer);
  if (ExpToken == nullptr) return false;
  try {
    EvaluateFilterExpression(Host, ExpToken, Buffer);
  } catch (...) {
    if (!RecordChangedMeanwhile(std::current_exception())) throw;
    return false;
  }
  return !ExpToken->IsNull && TokenIsTrue(*ExpToken);
}

// A scan of every record by an expression, whose result is built whole:
// runs of records read at once where the host can (each run the numbers
// of one bitmap node, its passing records set as the node's words), the
// rest judged as a candidate scan judges them.
void ScanEveryRecord(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* ExpToken,
                     const TDIRIDICompiledCondition& Compiled, TReadLockPacer& Pacer) {
  const Integer Bits = Bitmap.BitCount();
  Bitmap.ClearBits();
  const Byte* Buffers[kRunRecords];
  Integer Numbers[kRecordBatch];
  Integer Number = 0;  // the records up to Number are judged
  while (Number < Bits) {
    // A run stays inside one node and never spans a release of the lock.
    const Integer NodeFirst = Number / kRunRecords * kRunRecords + 1;
    const Integer NodeLast = static_cast<Integer>(std::min<LargeInt>(LargeInt{NodeFirst} + kRunRecords - 1, Bits));
    const Integer Wanted = Pacer.Room(NodeLast - Number);
    const Integer Read = Host.ReadPhysicalRun(Number + 1, Wanted, Buffers);
    if (Read > 0) {
      Cardinal Words[TDIRIDISparseBitmap::LeafWords] = {};
      for (Integer I = 0; I < Read; ++I) {
        if (!RecordPasses(Host, Buffers[I], ExpToken, Compiled)) continue;
        const Integer Bit = Number + I + 1 - NodeFirst;
        Words[Bit >> 5] |= Cardinal(1) << (Bit & 31);
      }
      Bitmap.OrLeafBits(NodeFirst, Words);
      Number += Read;
      Pacer.Advance(Read);
      continue;
    }
    // Record by record: the batch's bits are set, then those of records
    // that fail are cleared.
    const Integer Count = std::min(Wanted, kRecordBatch);
    for (Integer I = 0; I < Count; ++I) Numbers[I] = Number + 1 + I;
    Bitmap.SetSortedBits(Numbers, Count);
    JudgeRecords(Host, Bitmap, Numbers, Count, ExpToken, nullptr, nullptr, Compiled);
    Number += Count;
    Pacer.Advance(Count);
  }
}

}  // namespace

void RaiseFilterEvaluationError(TDIRIDIFilterHost& Host, const std::string& Message, const TDIRIDIExprToken& Root) {
  TDIRIDIErrorDetails Details;
  Details.DatabaseName = Host.FilterDatabaseName();
  Details.TableName = Host.FilterTableName();
  Details.Message = Message;
  Details.Line = Root.Line;
  Details.Column = Root.Column;
  RaiseEngineError(DIRIDI_INVALIDFILTER, Details);
}

Integer ReadLockPeriod(Integer Bits, Word MaxReadLockCount) {
  if (MaxReadLockCount == 0) return 0;
  return std::max(1, Bits / static_cast<Integer>(MaxReadLockCount));
}

void GetFilterFieldValue(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken) {
  auto& Host = *static_cast<TDIRIDIFilterHost*>(OwnerArgument);
  if (FieldToken.DataSource == nullptr) FieldToken.DataSource = Host.FilterCursor();
  Host.ReadFilterField(static_cast<const Byte*>(RecordArgument), FieldToken);
}

void EvaluateFilterExpression(TDIRIDIFilterHost& Host, TDIRIDIExprToken* ExpToken, const Byte* RecordBuffer) {
  WithEngineErrors(
      [&] {
        EvaluateExpression(ExpToken, const_cast<Byte*>(RecordBuffer), &Host, GetFilterFieldValue,
                           Host.FilterLocaleID());
      },
      [&](const std::string& Message) { RaiseFilterEvaluationError(Host, Message, *ExpToken); });
}

bool EvaluateFilterRecord(TDIRIDIFilterHost& Host, const Byte* RecordBuffer, Integer RecordNumber,
                          pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                          TDIRIDIExprToken* ExpToken, TDIRIDISparseBitmap& Bitmap) {
  bool Passed = false;
  if (FilterCallback != nullptr) {
    Passed = FilterCallback(ClientData, Host.FilterCursor(), Host.RecordSize(), RecordBuffer, RecordNumber);
  } else if (ExpToken != nullptr) {
    EvaluateFilterExpression(Host, ExpToken, RecordBuffer);
    Passed = !ExpToken->IsNull && TokenIsTrue(*ExpToken);
  }
  if (!Passed) Bitmap.ClearBit(RecordNumber);
  return Passed;
}

void ScanRecordsByBitmap(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* ExpToken,
                         pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                         TDIRIDIExprOperator UpperOperator) {
  TDIRIDIIndexRestorer Physical(Host, PhysicalOrderIndexPos);
  const Integer Bits = Bitmap.BitCount();
  TReadLockPacer Pacer(Host, Bits);
  const bool Candidates = UpperOperator == eoAND;
  // A condition of the commonest shape is judged on the record's bytes.
  TDIRIDICompiledCondition Compiled;
  if (FilterCallback == nullptr) Compiled.Compile(Host, ExpToken);
  if (!Candidates && FilterCallback == nullptr) {
    ScanEveryRecord(Host, Bitmap, ExpToken, Compiled, Pacer);
    return;
  }
  if (!Candidates) Bitmap.SetBits();
  // The next record to judge: the next set bit among candidates, else the
  // next number.
  Integer Number = 0;
  Integer Numbers[kRecordBatch];
  for (;;) {
    // A batch never spans a release of the read lock.
    const Integer Room = Pacer.Room(kRecordBatch);
    Integer Count = 0;
    while (Count < Room) {
      if (Candidates) {
        if (!Bitmap.NextBitSet(Number)) break;
      } else if (Number >= Bits) {
        break;
      } else {
        ++Number;
      }
      Numbers[Count++] = Number;
    }
    if (Count == 0) return;
    if (!Candidates && Number < Bits) {
      // The next batch starts loading while this one is judged.
      Integer Ahead[kRecordBatch];
      const Integer AheadCount = std::min(kRecordBatch, Bits - Number);
      for (Integer I = 0; I < AheadCount; ++I) Ahead[I] = Number + 1 + I;
      Host.PrefetchPhysicalRecords(Ahead, AheadCount);
    }
    JudgeRecords(Host, Bitmap, Numbers, Count, ExpToken, FilterCallback, ClientData, Compiled);
    for (Integer I = 0; I < Count; ++I) Pacer.Step();
  }
}

void ClearDeletedRecordBits(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap) {
  TDIRIDIIndexRestorer Physical(Host, PhysicalOrderIndexPos);
  TReadLockPacer Pacer(Host, Bitmap.BitCount());
  Integer Number = 0;
  while (Bitmap.NextBitSet(Number)) {
    try {
      if (Host.ReadPhysicalRecord(Number) == nullptr) Bitmap.ClearBit(Number);
    } catch (...) {
      if (!RecordChangedMeanwhile(std::current_exception())) throw;
      Bitmap.ClearBit(Number);
    }
    Pacer.Step();
  }
}

}  // namespace diridi
