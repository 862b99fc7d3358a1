// The report archive (".raf"): a report's page model as it was generated,
// kept to be shown, printed or exported again later without its data.
//
// Layout (little-endian; a text is a UInt32 length and its UTF-8 bytes):
//
//   offset  size  content
//   0       8     signature "PRAF" 0D 0A 1A 0A
//   8       2     version (1)
//   10      4     page count (UInt32)
//   14      ...   title (text), then the pages
//
//   page    width, height (doubles, points), item count (UInt32), items
//   item    kind (byte: 0 text, 1 line, 2 rectangle, 3 picture),
//           x, y, width, height (doubles), then by kind:
//     text       text, font family (text), font size (double), flags
//                (byte: 1 bold, 2 italic, 4 underline, 8 word wrap, 16
//                save, 32 number), colour (UInt32), alignment (byte), band
//                kind (byte), band number (Int32), element name (text),
//                save order (Int32), number (double)
//     line, rectangle  pen width (double), colour (UInt32), filled (byte),
//                fill colour (UInt32)
//     picture    JPEG bytes (UInt32 length and bytes)
//
// Every count and length is checked against the bytes that remain, and
// every number against its range, so a damaged archive fails with
// EReportError; a reader never trusts a count to size an allocation.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/layout/page_model.h"

namespace diridi {

inline constexpr Word kArchiveVersion = 1;

std::string WriteArchive(const TPageModel& Model);
TPageModel ReadArchive(const Byte* Bytes, std::size_t Size);

// The archive file named by an engine path.
TPageModel ReadArchiveFile(const AnsiString& FileName);

}  // namespace diridi
