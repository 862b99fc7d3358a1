// TDIRIDIRecord: one record of a table's data file in the data file's cache
// (or free-standing, as a cursor's record buffer).
//
// The image is RecordLength bytes; the first 25 form the record header:
//
//   offset width field                        meaning
//     0     1   Status                        0 used, 1 free, 3 used and written
//                                             by a cursor collecting cached updates
//     1     4   NextFreeNumber/OriginalNumber free: next record of the free chain
//                                             (0 = end); used: the number it was
//                                             created under
//     5     4   ID                            record ID, unique in the table
//     9    16   Hash                          MD5 digest of the record's contents
//    25   ...   fields                        per stored field: a null indicator
//                                             at its Offset, then DataSize bytes
//
// On disk the image is enciphered as one buffer when the table is
// encrypted; in the cache it is always plain.
//
// Setting Status, NextFreeNumber, ID or Hash marks the record changed;
// setting OriginalNumber does not. A record shorter than its header (a data
// file without fields) reads 0 and ignores sets. Used under the data file's
// serialisation.
#pragma once

#include "engine/foundation/crypto/md5.h"
#include "engine/storage/table/buffer.h"

namespace diridi {

class TDIRIDIDataFile;

inline constexpr Byte RecordStatusUsed = 0;
inline constexpr Byte RecordStatusFree = 1;
inline constexpr Byte RecordStatusCachedUpdate = 3;

class TDIRIDIRecord : public TDIRIDIBuffer {
 public:
  explicit TDIRIDIRecord(TDIRIDIDataFile* Owner);

  // Deciphers the IOBlockSize bytes of ReadBuffer in place when the table
  // is encrypted, then loads them as the base does.
  void Read(Byte* ReadBuffer) override;
  // The image into WriteBuffer, enciphered there when the table is
  // encrypted; the record is then clean.
  void Write(Byte* WriteBuffer) override;

  // Before the record's bytes are written through Buffer(): notes it for
  // the change in progress (the setters here do it themselves).
  void BeforeChange();

  Byte Status() const;
  void SetStatus(Byte Value);
  // 0 unless the record is free.
  Integer NextFreeNumber() const;
  void SetNextFreeNumber(Integer Value);
  Integer OriginalNumber() const;
  void SetOriginalNumber(Integer Value);
  Integer ID() const;
  void SetID(Integer Value);
  TMD5Digest Hash() const;
  void SetHash(const TMD5Digest& Value);

 private:
  bool HasHeader() const;

  TDIRIDIDataFile* const FDataFile;
};

}  // namespace diridi
