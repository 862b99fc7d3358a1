// TZipWriter: a new ZIP archive (libzip) with named entries in the order
// they are added, each compressed with deflate (an empty entry too).
//
// The archive and the files added are named by engine paths, mapped by the
// engine's path mapping. An entry name is Windows-1252 text, stored as
// UTF-8 with the archive's UTF-8 flag when it is not plain ASCII. A file is
// read when it is added, so it may be removed before Close.
//
// Nothing is written before Close; an archive not closed (the writer
// destroyed after a failure) leaves no file. An existing file of the same
// name is replaced at Close. Failures raise EZipError with libzip's or the
// system's text. Not thread-safe.
#pragma once

#include <deque>
#include <string>

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"

struct zip;

namespace diridi {

class EZipError : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

class TZipWriter {
 public:
  explicit TZipWriter(const AnsiString& FileName);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  void AddFile(const AnsiString& EntryName, const AnsiString& FileName);
  void AddBytes(const AnsiString& EntryName, std::string Data);
  void Close();

 private:
  AnsiString FFileName;
  zip* FArchive = nullptr;
  std::deque<std::string> FData;  // the entries' bytes, until Close
};

}  // namespace diridi
