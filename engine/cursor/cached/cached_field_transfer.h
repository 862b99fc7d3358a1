// TDIRIDICachedFieldTransfer: the values of one table's records carried
// into another table's record buffers, field by field, matched by name.
//
// The fields carried are the source's stored fields that are not hidden
// (the fields a cached-updates copy has); each must exist in the target
// with the same type and size (9985 naming it otherwise). A BLOB field's
// contents are read from the source's blob and become the target field's
// blob: a new one when the target record is new, else the target record's
// own blob rewritten. The target's other fields keep what its buffer holds.
//
// Blobs opened in the target record stay open until the record is posted
// (which writes and frees them) or cancelled (CancelAllBlobs).
//
// Both cursors must be open and outlive the object; one thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;

class TDIRIDICachedFieldTransfer {
 public:
  TDIRIDICachedFieldTransfer(TDIRIDICursor& Source, TDIRIDICursor& Target);

  // SourceRecord: a record of Source's table (its blobs are only read).
  void Copy(Byte* SourceRecord, Byte* TargetRecord, bool NewRecord);

 private:
  struct TPair {
    Word SourcePos = 0;
    Word TargetPos = 0;
    bool Blob = false;
    Word DataSize = 0;
  };

  TDIRIDICursor& FSource;
  TDIRIDICursor& FTarget;
  std::vector<TPair> FPairs;
};

}  // namespace diridi
