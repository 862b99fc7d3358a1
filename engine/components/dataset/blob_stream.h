// TDIRIDIBlobStream: the stream over one blob field of an engine dataset's
// current record buffer, as CreateBlobStream gives it.
//
// Reads and writes go to the cursor's blob buffer of the field in that
// record buffer. The blob is opened when the stream is made, unless the
// field was already written in the current edit (the stream then works on
// the changed content the cursor holds). bmWrite empties the blob at once.
// Freeing a modified stream marks the field modified and sends a
// field-change notice; an unmodified one releases the blob.
//
// Not thread-safe.
#pragma once

#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/streams.h"

namespace diridi {

class TDIRIDIBaseDataSet;

class TDIRIDIBlobStream : public TStream {
 public:
  // Raises "Field '%s' cannot be modified" or "Dataset is not in edit or
  // insert mode" for a write it may not make.
  TDIRIDIBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TDIRIDIBlobStream() override;

  Integer Read(void* Buffer, Integer Count) override;
  Integer Write(const void* Buffer, Integer Count) override;
  LargeInt Seek(LargeInt Offset, TSeekOrigin Origin) override;
  void SetSize(LargeInt Value) override;
  void Truncate();
  bool Opened() const { return FOpened; }
  bool Modified() const { return FModified; }

 private:
  Integer BlobSize();

  TField* FField;
  TDIRIDIBaseDataSet* FDataSet;
  Byte* FBuffer = nullptr;
  Integer FFieldNo;
  bool FOpened = false;
  bool FModified = false;
  Integer FPosition = 0;
};

}  // namespace diridi
