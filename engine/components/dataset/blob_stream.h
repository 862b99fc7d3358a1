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
// The stream works on its dataset's record buffer and cursor, which it does
// not own: the dataset cuts it loose (Release) when it closes, when it is
// destroyed, when the buffer goes and when the edit is cancelled. A stream
// cut loose releases the blob it opened and only read (the edit's changes
// are the dataset's to post or drop); every later Read, Write, SetSize, Truncate or Seek from the
// end raises 10030 naming the table, and its destruction touches nothing.
//
// Not thread-safe.
#pragma once

#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/streams.h"

namespace diridi {

class TDIRIDIBaseDataSet;
class TDIRIDICursor;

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
  Integer FieldNo() const { return FFieldNo; }
  // The record buffer the stream works on (none when nothing was opened).
  const Byte* Buffer() const { return FBuffer; }
  // Called by the dataset: the buffer or the cursor is going.
  void Release() noexcept;

 private:
  Integer BlobSize();
  // The cursor to use; raises 10030 once the stream was cut loose.
  TDIRIDICursor& Cursor();

  TField* FField;
  TDIRIDIBaseDataSet* FDataSet;
  TDIRIDICursor* FCursor = nullptr;
  Byte* FBuffer = nullptr;
  Integer FFieldNo;
  bool FOpened = false;
  bool FPhysicalFields = false;
  bool FOpenedHere = false;  // the stream opened the blob itself
  bool FReleased = false;
  bool FModified = false;
  Integer FPosition = 0;
  // For the error of a stream cut loose.
  AnsiString FDatabaseName;
  AnsiString FTableName;
  AnsiString FFieldName;
};

}  // namespace diridi
