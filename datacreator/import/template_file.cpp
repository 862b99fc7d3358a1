/*
 * Reads the fixed-offset header of a report-template file and converts the object stream behind it
 * for storage. ReadTemplateHeader has to accept the bytes first, since ConvertTemplate takes its
 * body pointer and size unchecked. The conversion goes from binary to text, renames the drivers,
 * looks for SQL markers and goes back to binary. The text helpers fold the case of ASCII letters
 * only, and no state is kept between calls.
 */
#include "datacreator/import/template_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "platform/format/date_time_text.h"
#include "platform/report/template/object_stream.h"

namespace datacreator {

using namespace diridi;

namespace {

// The text of a length byte at Offset followed by an area of Area bytes;
// the file is known to hold the whole area.
AnsiString ReadText(const Byte* Bytes, std::size_t Offset, std::size_t Area) {
  // A length byte of 200 before an area of 30 yields 30 characters; unclamped, it would read on
  // into the following fields.
  const std::size_t Length = std::min<std::size_t>(Bytes[Offset], Area);
  return AnsiString(reinterpret_cast<const char*>(Bytes + Offset + 1), Length);
}

template <typename T>
T ReadLittleEndian(const Byte* Bytes, std::size_t Offset) {
  static_assert(std::endian::native == std::endian::little);
  T Value;
  // Copied rather than cast, because offsets such as 125 and 401 are not aligned for their types.
  // The assertion above makes byte swapping unnecessary.
  std::memcpy(&Value, Bytes + Offset, sizeof Value);
  return Value;
}

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// At must not exceed Text.size(), or the unsigned subtraction wraps.
bool SameAt(std::string_view Text, std::size_t At, std::string_view What) {
  if (Text.size() - At < What.size()) return false;
  for (std::size_t I = 0; I < What.size(); ++I) {
    if (Lower(Text[At + I]) != Lower(What[I])) return false;
  }
  return true;
}

// The sum stands on the left of the comparison so that a Text shorter than What ends the loop at
// once instead of wrapping below zero.
bool ContainsText(std::string_view Text, std::string_view What) {
  for (std::size_t At = 0; At + What.size() <= Text.size(); ++At) {
    if (SameAt(Text, At, What)) return true;
  }
  return false;
}

// Text put in is not scanned again, so To may contain From. From must not be empty, or At would
// never advance.
AnsiString ReplaceText(std::string_view Text, std::string_view From, std::string_view To) {
  AnsiString Result;
  std::size_t At = 0;
  while (At < Text.size()) {
    if (SameAt(Text, At, From)) {
      Result += To;
      At += From.size();
    } else {
      Result += Text[At++];
    }
  }
  return Result;
}

// The opening parenthesis keeps a field merely called Month from counting. "SQL_" has none and
// matches wherever it occurs.
constexpr std::string_view kSqlMarkers[] = {
    "CONVERT(",    "TIMESTAMPDIFF(", "TIMESTAMPADD(", "CURRDATE(",   "CURRENT_DATE(", "CURRENT_TIME(",
    "CURRENT_TIMESTAMP(", "CURTIME(", "NOW(",         "MONTH(",      "HOUR(",         "MINUTE(",
    "SECOND(",     "WEEK(",          "YEAR(",         "DAYOFWEEK(",  "DAYOFYEAR(",    "MONTHNAME(",
    "DAYOFMONTH(", "DAYNAME(",       "QUARTER(",      "SQL_",        "IIF("};
static_assert(std::size(kSqlMarkers) == 23);

}  // namespace

TReportTemplateHeader ReadTemplateHeader(const Byte* Bytes, std::size_t Size) {
  // The last field read ends at 409 + 8 = 417, so this one check covers every read below.
  if (Size < kTemplateBodyOffset) {
    throw EDIRIDIError("it holds " + std::to_string(Size) + " bytes, fewer than the " +
                       std::to_string(kTemplateBodyOffset) + " of a report template file");
  }
  TReportTemplateHeader H;
  H.FolderName = ReadText(Bytes, 1, 50);
  H.Author = ReadText(Bytes, 52, 30);
  H.Version = ReadText(Bytes, 83, 10);
  H.Category = ReadText(Bytes, 94, 30);
  H.FactoryReport = ReadLittleEndian<std::int32_t>(Bytes, 125);
  H.Description = ReadText(Bytes, 129, 250);
  H.Password = ReadText(Bytes, 380, 15);
  H.DateCreated = ReadLittleEndian<double>(Bytes, 401);
  H.DateModified = ReadLittleEndian<double>(Bytes, 409);
  // The dates are the only contents checked; the other fields are taken as they come.
  if (!IsValidDateTime(H.DateCreated) || !IsValidDateTime(H.DateModified)) {
    throw EDIRIDIError("its header holds no valid dates");
  }
  return H;
}

Integer ItemTypeOfFile(std::string_view FileName) {
  // Searching for the slash too keeps a dot in a folder name from counting: "a.dtm/report" stops
  // at the slash and gives 1.
  const std::size_t Dot = FileName.find_last_of("./");
  if (Dot == std::string_view::npos || FileName[Dot] != '.') return 1;
  const std::string_view Extension = FileName.substr(Dot);
  // SameAt compares only a prefix, so the length check is what keeps ".dtmx" from matching.
  if (Extension.size() == 4 && SameAt(Extension, 0, ".dtm")) return 3;
  if (Extension.size() == 4 && SameAt(Extension, 0, ".ctm")) return 2;
  return 1;
}

bool HasSqlMarker(std::string_view Text) {
  for (const std::string_view Marker : kSqlMarkers) {
    if (ContainsText(Text, Marker)) return true;
  }
  return false;
}

AnsiString RenameDrivers(std::string_view Text) {
  return ReplaceText(ReplaceText(Text, "daADS", "daDIRIDI"), "dtAdvantage", "dtDIRIDI");
}

std::vector<Byte> ConvertTemplate(const Byte* Body, std::size_t Size, bool& Marked) {
  // Renaming changes lengths ("daADS" has 5 characters, "daDIRIDI" 8), so it is done on the text
  // form and the binary form is written anew.
  const AnsiString Text = RenameDrivers(ObjectBinaryToText(std::vector<Byte>(Body, Body + Size)));
  Marked = HasSqlMarker(Text);
  std::vector<Byte> Template = ObjectTextToBinary(Text);
  Template.push_back(0);  // the null marker after the root object
  return Template;
}

}  // namespace datacreator
