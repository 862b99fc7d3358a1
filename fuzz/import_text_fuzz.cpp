// Imports arbitrary delimited text into a table of every common field type
// through the cursor, as ImportTable reads a file: chunked reading, the
// import parser's tokens (quoted and not), the header line, and each
// value converted in the caller's date, time and decimal formats. Text the
// engine cannot take must end in an engine error (11309 with its line and
// column, or the value's own error); nothing may crash, trip a sanitizer
// or hang. What was imported is then read back and the table emptied.
//
// Input: a mode byte, then the text (written to a file of the process's
// scratch directory).
//   bits 0-1  the delimiter: ',' ';' tab '|'
//   bit 2     the first line names the columns
//   bit 3     decimal comma
//   bits 4-5  the date format: yyyy-mm-dd, m/d/yyyy, dd.mm.yyyy, yy/mm/dd
//   bit 6     every field, else a few in another order
//   bit 7     12-hour times with am/pm, else hh:nn:ss
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/os/path_mapping.h"
#include "fuzz/cursor_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

struct TImportTable {
  TFuzzDatabase Db;
  TDIRIDICursor* Cursor = nullptr;
  std::string OSName = ScratchDir() + "/in.txt";
  AnsiString Name = OSPathToEnginePath(OSName);

  TImportTable() {
    using testing::TestField;
    TDIRIDIFieldDefinition Cost = TestField("Cost", DIRIDI_BCD, 0);
    Cost.Decimals = 2;
    CalcFieldDataSize(Cost);
    CalcFieldDataDecimals(Cost);
    {
      testing::TTestTable Made(
          *Db.Database, "parts",
          {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 12), TestField("Price", DIRIDI_FLOAT),
           Cost, TestField("Made", DIRIDI_DATE), TestField("At", DIRIDI_TIME), TestField("Stamp", DIRIDI_TIMESTAMP),
           TestField("Ok", DIRIDI_BOOLEAN), TestField("Small", DIRIDI_SMALLINT), TestField("Big", DIRIDI_LARGEINT),
           TestField("Count", DIRIDI_WORD), TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO),
           TestField("Raw", DIRIDI_BYTES, 6), TestField("Var", DIRIDI_VARBYTES, 6)},
          {testing::TTestIndex{"ByName", {"Name"}}, testing::TTestIndex{"ByID", {"ID"}, true}},
          testing::TTestTableOptions{0, 1024, {"Notes"}});
    }
    Cursor = NewCursor(*Db.Database, "parts", true);
    Cursor->OpenCursor(false, false);
  }
};

TImportTable& Table() {
  static TImportTable* Instance = new TImportTable;
  return *Instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1u << 18)) return 0;
  TImportTable& T = Table();
  TDIRIDICursor& Cursor = *T.Cursor;
  const Byte Mode = Data[0];
  std::FILE* File = std::fopen(T.OSName.c_str(), "wb");
  if (File == nullptr) return 0;
  if (Size > 1) std::fwrite(Data + 1, 1, Size - 1, File);
  std::fclose(File);

  static const char kDelimiters[] = {',', ';', '\t', '|'};
  static const char* const kDates[] = {"yyyy-mm-dd", "m/d/yyyy", "dd.mm.yyyy", "yy/mm/dd"};
  std::vector<TDIRIDIFieldDefinition> Fields;
  if ((Mode & 64) != 0) {
    for (Word F = 1; F <= Cursor.FieldCount(); ++F) Fields.push_back(*Cursor.FieldDefinition(F));
  } else {
    for (Word F : {Word{7}, Word{2}, Word{4}, Word{12}, Word{1}}) Fields.push_back(*Cursor.FieldDefinition(F));
  }
  Try([&] {
    Cursor.ImportTable(T.Name, kDelimiters[Mode & 3], Fields, kDates[(Mode >> 4) & 3],
                       (Mode & 128) != 0 ? "h:nn:ss ampm" : "hh:nn:ss", (Mode & 8) != 0 ? ',' : '.', (Mode & 4) != 0,
                       false);
  });
  Try([&] { Cursor.FreeAllBlobs(true, false); });
  Try([&] {
    Cursor.SetIndexPos(1);
    Walk(Cursor, 64, true);
  });
  Try([&] { Cursor.EmptyTable(); });
  return 0;
}
