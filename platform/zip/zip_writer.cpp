/*
 * Collects entries on a libzip handle and produces the file in Close. AddFile loads a whole file
 * into memory and hands it to AddBytes, which registers every entry. libzip reads the bytes only
 * while closing, so FData must hold them until then. FArchive doubles as the open flag: once Close
 * has run, successfully or not, it is null, so AddBytes throws, another Close does nothing and the
 * destructor has nothing to discard.
 */
#include "platform/zip/zip_writer.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

std::string ErrorText(int Code) {
  zip_error_t E;
  zip_error_init_with_code(&E, Code);
  // The text belongs to E, so it is copied before zip_error_fini releases it.
  std::string Text = zip_error_strerror(&E);
  zip_error_fini(&E);
  return Text;
}

}  // namespace

TZipWriter::TZipWriter(const AnsiString& FileName) : FFileName(FileName) {
  int Code = 0;
  FArchive = zip_open(EnginePathToOSPath(FileName).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Code);
  if (FArchive == nullptr) throw EZipError("Cannot create " + FileName + ": " + ErrorText(Code));
}

TZipWriter::~TZipWriter() {
  // zip_discard drops the pending entries without writing them.
  if (FArchive != nullptr) zip_discard(FArchive);
}

void TZipWriter::AddFile(const AnsiString& EntryName, const AnsiString& FileName) {
  std::ifstream In(EnginePathToOSPath(FileName), std::ios::binary);
  if (!In) throw EZipError("Cannot open " + FileName + ": " + std::strerror(errno));
  std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw EZipError("Cannot read " + FileName + ": " + std::strerror(errno));
  AddBytes(EntryName, std::move(Data));
}

void TZipWriter::AddBytes(const AnsiString& EntryName, std::string Data) {
  if (FArchive == nullptr) throw EZipError("The archive " + FFileName + " is closed");
  // libzip is given a pointer, not a copy. A deque leaves its existing strings in place when it
  // grows; a vector could move them and leave earlier pointers dangling, above all for short
  // strings stored inside the object.
  FData.push_back(std::move(Data));
  const std::string& Bytes = FData.back();
  zip_source_t* Source = zip_source_buffer(FArchive, Bytes.data(), Bytes.size(), 0);
  if (Source == nullptr) throw EZipError("Cannot add " + EntryName + ": " + zip_strerror(FArchive));
  const zip_int64_t Index = zip_file_add(FArchive, Win1252ToUtf8(EntryName).c_str(), Source, ZIP_FL_ENC_UTF_8);
  if (Index < 0) {
    // The archive owns the source only after a successful add; until then it must be freed here.
    zip_source_free(Source);
    throw EZipError("Cannot add " + EntryName + ": " + zip_strerror(FArchive));
  }
  if (zip_set_file_compression(FArchive, static_cast<zip_uint64_t>(Index), ZIP_CM_DEFLATE, 0) != 0) {
    throw EZipError("Cannot add " + EntryName + ": " + zip_strerror(FArchive));
  }
}

void TZipWriter::Close() {
  if (FArchive == nullptr) return;
  if (zip_get_num_entries(FArchive, 0) == 0) {
    // libzip writes no file for an archive without entries; an empty
    // archive is its end record alone.
    zip_discard(FArchive);
    FArchive = nullptr;
    std::ofstream Out(EnginePathToOSPath(FFileName), std::ios::binary | std::ios::trunc);
    // Four signature bytes and 18 zeros make the 22-byte end record, with zero entries and no
    // comment.
    Out << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    if (!Out.flush()) throw EZipError("Cannot write " + FFileName + ": " + std::strerror(errno));
    return;
  }
  if (zip_close(FArchive) != 0) {
    // A failed zip_close leaves the handle open, and discarding it frees the error text, so the
    // text is copied first.
    const std::string Text = zip_strerror(FArchive);
    zip_discard(FArchive);
    FArchive = nullptr;
    throw EZipError("Cannot write " + FFileName + ": " + Text);
  }
  FArchive = nullptr;
  FData.clear();
}

}  // namespace diridi
