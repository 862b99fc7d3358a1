// Evaluates arbitrary filter text over a small sound table: the text is
// parsed, verified, prepared and optimised as a cursor filter, activated,
// and the filtered view walked in physical order and through an index, so
// that the evaluator runs every function and operator the text calls on
// every record. Text the engine refuses, and values a function cannot
// take, must end in an engine error; nothing may crash, trip a sanitizer,
// hang or allocate what the text asks for without bound.
//
// The table is "items" of cursor_fuzz_support.h (40 records).
//
// Input: a mode byte, then the text.
//   bit 0 clear  each byte below 0x80 stands for a word of the filter
//                language (a function name and its opening parenthesis, a
//                field, an operator, a literal, a comma or a parenthesis);
//                a byte from 0x80 on is the character it masks to 7 bits,
//                so that literals and names can still be spelt
//   bit 0 set    the text as it stands
//   bit 1        case-insensitive comparisons; bit 2: no partial matches
//   bit 3        the filter is judged with the existing bitmaps; bit 4: costs
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/cursor_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

const char* const kWords[] = {
    "ID", "Name", "Qty", "Price", "Made", "Ok", "Notes", "Picture", "RecordID",
    " = ", " <> ", " < ", " <= ", " > ", " >= ", " AND ", " OR ", " NOT ", " LIKE ", " IN ", " IS NULL", " IS NOT NULL",
    " BETWEEN ", " + ", " - ", " * ", " / ", " || ", "(", ")", ", ", " ", "'", "'a'", "'Bolt'", "'%'", "''",
    "0", "1", "-1", "2.5", "1E300", "2147483647", "NULL", "TRUE", "FALSE", "DATE '2024-03-05'",
    "TIME '13:04:05'", "TIMESTAMP '2024-03-05 13:04:05'", "UPPER(", "LOWER(", "LEFT(", "RIGHT(", "REPEAT(",
    "CONCAT(", "LENGTH(", "SUBSTRING(", " FROM ", " FOR ", "REPLACE(", " WITH ", "POS(", " IN ", "OCCURS(",
    "CAST(", " AS ", "VARCHAR(10)", "INTEGER", "FLOAT", "DATE", "BLOB", "TRIM(", "BOTH ", "LEADING ",
    "TRAILING ", "LTRIM(", "RTRIM(", "EXTRACT(", "YEAR", "MONTH", "DAY", "HOUR", "YEARSFROMMSECS(",
    "DAYSFROMMSECS(", "ABS(", "ROUND(", "TRUNC(", " TO ", "MOD(", "POWER(", "ACOS(", "ASIN(", "ATAN(",
    "CEILING(", "COS(", "COT(", "DEGREES(", "EXP(", "FLOOR(", "LOG(", "RADIANS(", "SIGN(", "SIN(", "SQRT(",
    "TAN(", "PI()", "RAND(", "IF(", " THEN ", " ELSE ", "IFNULL(", "NULLIF(", "COALESCE(", "CASE ",
    " WHEN ", " END", "TEXTSEARCH(", "TEXTOCCURS(", "LASTAUTOINC('items')", "CURRENT_DATE", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_GUID", "MSECSFROMMSECS(", "ESCAPE ",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string FilterText(const uint8_t* Data, size_t Size, bool Raw) {
  if (Raw) return std::string(reinterpret_cast<const char*>(Data), Size);
  std::string Text;
  for (size_t I = 0; I < Size; ++I) {
    if (Data[I] >= 0x80) {
      Text += static_cast<char>(Data[I] & 0x7F);
    } else {
      Text += kWords[Data[I] % kWordCount];
    }
  }
  return Text;
}

struct TFilterTable {
  TFuzzDatabase Db;
  TDIRIDICursor* Cursor = nullptr;
  TFilterTable() {
    MakeItemsTable(*Db.Database, "items", 40);
    Cursor = NewCursor(*Db.Database, "items", false);
    Cursor->OpenCursor(false, false);
  }
};

TFilterTable& Table() {
  static TFilterTable* Instance = new TFilterTable;
  return *Instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  TDIRIDICursor& Cursor = *Table().Cursor;
  const Byte Mode = Data[0];
  const std::string Text = FilterText(Data + 1, Size - 1, (Mode & 1) != 0);
  Integer Handle = 0;
  Try([&] {
    Cursor.AddFilter(nullptr, Text.c_str(), nullptr, false, nullptr, (Mode & 8) != 0, (Mode & 16) != 0,
                     (Mode & 2) != 0, (Mode & 4) != 0, Handle);
  });
  if (Handle != 0) {
    Try([&] {
      Cursor.ActivateFilter(Handle);
      Cursor.SetIndexPos(PhysicalIndexPos);
      Walk(Cursor, 48, false);
      Cursor.SetIndexPos(1);
      Walk(Cursor, 48, false);
    });
    Try([&] { Cursor.DropFilter(Handle, false); });
  }
  Try([&] { Cursor.SetIndexPos(0); });
  return 0;
}
