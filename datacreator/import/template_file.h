// The ".rtm" report-template file as it reaches a store, and what the
// import does to the template inside it.
//
// File layout (numbers little-endian; a text is a length byte followed by
// its area of character bytes, Windows-1252, the bytes past the length
// ignored):
//
//   offset  size  content
//   0       1     not interpreted
//   1       51    folder name (area of 50)
//   52      31    author (30)
//   83      11    version (10)
//   94      31    category (30)
//   125     4     factory-report number, Int32 (0: not a factory report)
//   129     251   description (250)
//   380     16    report password (15)
//   396     5     not interpreted
//   401     8     date created: a double, days since 30 December 1899
//   409     8     date modified, the same form
//   417     rest  the template: an object stream in its binary form
//
// The 416 bytes from offset 1 are the header. A length byte above its
// area's size counts as the size. A file shorter than 417 bytes, or one
// whose dates are no date-time, is no template file.
//
// Pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"

namespace datacreator {

using diridi::AnsiString;
using diridi::Byte;
using diridi::Integer;
using diridi::TDateTime;
using diridi::WideString;

inline constexpr std::size_t kTemplateHeaderOffset = 1;
inline constexpr std::size_t kTemplateHeaderSize = 416;
inline constexpr std::size_t kTemplateBodyOffset = kTemplateHeaderOffset + kTemplateHeaderSize;

struct TReportTemplateHeader {
  AnsiString FolderName;
  AnsiString Author;
  AnsiString Version;
  AnsiString Category;
  Integer FactoryReport = 0;
  AnsiString Description;
  AnsiString Password;
  TDateTime DateCreated = 0;
  TDateTime DateModified = 0;
};

// Raises EDIRIDIError saying what is wrong when Bytes are no template file.
TReportTemplateHeader ReadTemplateHeader(const Byte* Bytes, std::size_t Size);

// "Item Type" of a file by its extension, in any case: ".dtm" 3, ".ctm" 2,
// anything else 1.
Integer ItemTypeOfFile(std::string_view FileName);

// True when the template's text form holds one of the other SQL dialect's
// functions (compared without regard to case).
bool HasSqlMarker(std::string_view Text);
// The other driver's names switched to this engine's, every occurrence,
// without regard to case: "daADS" to "daDIRIDI", then "dtAdvantage" to
// "dtDIRIDI".
AnsiString RenameDrivers(std::string_view Text);

// The template to store from the file's body: its text form with the
// drivers renamed, back in the binary form, followed by one null marker.
// Marked is set when the text holds an SQL marker. Raises the report
// layer's error for a body that is no object stream.
std::vector<Byte> ConvertTemplate(const Byte* Body, std::size_t Size, bool& Marked);

}  // namespace datacreator
