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
//   a BLOB field's compression level at most 9;
//   the records after the header a whole number; NextEndingRecord the
//   number of records + 1; NextFreeRecord within them; BlobFieldCount the
//   number of BLOB fields.
//
// Where the definitions and the stored layout (the offsets and the record
// length the records were written with) disagree, the layout the records
// have is chosen before any field is looked at: the stored one, in which a
// string or bytes field whose length does not fill its room takes the
// length that does; or the one the definitions call for, taken only where
// it keeps the record length or the file's size and record count bear its
// record length out. The findings, and a repair's fixes, follow the chosen
// layout, so that a repair never moves the records' bytes; without one
// every layout finding is one that cannot be fixed.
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
  // A finding has no fix that keeps the records as they were written: a
  // repair applies nothing and refuses.
  bool Unfixable = false;
  // The record length the records are read with: that of the layout the
  // examination found the records to have (see ExamineDataHeader), or,
  // without one, the stored length when it can be one.
  Integer RecordLength = 0;
  // Repair of a partial last record: the size the file must be cut to;
  // -1 when the file keeps its size.
  LargeInt CutFileTo = -1;
  // Per field position (from 0): the definition, as it stands after the
  // examination, can be used to read the field from a record of
  // RecordLength bytes (a known type, where the records hold the field).
  std::vector<bool> SoundFields;
};

// FileSize is the data file's size on disk. Raise must throw.
TDataHeaderCheckResult ExamineDataHeader(TDIRIDIDataHeader& Header,
                                         std::vector<TDIRIDIFieldDefinition>& Fields,
                                         LargeInt FileSize, TDataHeaderCheckMode Mode,
                                         const std::function<void(const AnsiString&)>& Log,
                                         const std::function<void()>& Raise);

}  // namespace diridi
