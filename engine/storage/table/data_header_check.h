// The rules a data file's header and field definitions must keep, walked
// once for three purposes: a check that fails at the first finding, a
// verification that only reports, and a repair that reports and fixes.
//
// Rules, in order (each field's DataSize and DataDecimals are first
// recomputed from its type, subtype and length):
//   per field, with a running offset from 25: a name that is not empty,
//   starts an identifier (A-Z, a-z, "_" or a byte 128-254), has at most 60
//   characters and differs from every earlier name (trimmed, without case);
//   a known data type; a length of 1 to 512 (1 to 256 for wide strings)
//   for strings, Bytes and VarBytes, 0 otherwise; Default, Minimum and
//   Maximum texts valid for the type; decimals only on BCD; Offset equal to
//   the running offset; FieldNum equal to the position; then the running
//   offset grows by DataSize + 1;
//   the rounded running offset equal to RecordLength (and at most 65,528);
//   the records after the header a whole number; NextEndingRecord the
//   number of records + 1; NextFreeRecord within them; BlobFieldCount the
//   number of BLOB fields.
//
// Pure apart from the callbacks; any thread.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

enum class TDataHeaderCheckMode {
  Check,   // Raise at the first finding
  Verify,  // Log each finding's message; nothing changes but DataSize
  Repair,  // Log each message with ", error fixed" or ", error cannot be
           // fixed" and apply the fixes to the header and the fields
};

struct TDataHeaderCheckResult {
  bool Valid = true;
  // The record length the definitions call for.
  Integer RecordLength = 0;
  // Repair of a partial last record: the size the file must be cut to;
  // -1 when the file keeps its size.
  LargeInt CutFileTo = -1;
};

// FileSize is the data file's size on disk. Raise must throw.
TDataHeaderCheckResult ExamineDataHeader(TDIRIDIDataHeader& Header,
                                         std::vector<TDIRIDIFieldDefinition>& Fields,
                                         LargeInt FileSize, TDataHeaderCheckMode Mode,
                                         const std::function<void(const AnsiString&)>& Log,
                                         const std::function<void()>& Raise);

}  // namespace diridi
