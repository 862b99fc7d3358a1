// Record-by-record judging of filter conditions over a record bitmap.
//
// Conditions no index serves are evaluated on records read in physical
// order. A scan of an expression over every record builds its result a
// bitmap node at a time, from runs of records the host reads at once where
// it can (see TDIRIDIFilterHost::ReadPhysicalRun); a callback's scan over
// every record sets all bits first and clears those of records that fail;
// a scan with the upper operator eoAND reads only the records whose bits
// are set (the candidates of earlier conditions). A
// deleted slot loses its bit unjudged, and so does a record that changed
// or vanished while it was judged (error 8708); any other error leaves the
// scan.
//
// Long scans let writers in: unless the session uses strict change
// detection, the read lock is released after every N records, N = max(1,
// bits / MaxReadLockCount); a MaxReadLockCount of 0 keeps the lock for the
// whole scan.
//
// One thread at a time, as the cursor.
#pragma once

#include "engine/cursor/filters/filter_host.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// An application's record filter: true when the record passes.
using pDIRIDIFilterFunction = bool (*)(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject* Cursor, Integer RecordSize,
                                       const Byte* RecordBuffer, Integer RecordNum);

// The evaluator's field callback over a host (OwnerArgument) and a record
// buffer (RecordArgument).
void GetFilterFieldValue(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken);

// Evaluates a condition for RecordBuffer (nullptr: a condition without
// columns). A value it cannot compute (a damaged stored value, a text over
// the size cap, a float overflow) fails the filter with 10051, as its
// check would; engine errors pass unchanged.
// The error of a filter whose evaluation failed (an arithmetic overflow,
// a value a function cannot take), placed at Root.
[[noreturn]] void RaiseFilterEvaluationError(TDIRIDIFilterHost& Host, const std::string& Message,
                                             const TDIRIDIExprToken& Root);
void EvaluateFilterExpression(TDIRIDIFilterHost& Host, TDIRIDIExprToken* ExpToken, const Byte* RecordBuffer);

// Judges one record by the callback (when given) or the expression; a
// failing record loses its bit in Bitmap.
bool EvaluateFilterRecord(TDIRIDIFilterHost& Host, const Byte* RecordBuffer, Integer RecordNumber,
                          pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                          TDIRIDIExprToken* ExpToken, TDIRIDISparseBitmap& Bitmap);

// Judges records in physical order as described above; the current index
// is switched to physical order and back.
void ScanRecordsByBitmap(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap, TDIRIDIExprToken* ExpToken,
                         pDIRIDIFilterFunction FilterCallback, TDIRIDIBaseObject* ClientData,
                         TDIRIDIExprOperator UpperOperator);

// Clears the bits of deleted records among those set.
void ClearDeletedRecordBits(TDIRIDIFilterHost& Host, TDIRIDISparseBitmap& Bitmap);

// Records between read-lock releases for a scan of Bits records; 0: never.
Integer ReadLockPeriod(Integer Bits, Word MaxReadLockCount);

}  // namespace diridi
