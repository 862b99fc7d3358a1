// Feeds arbitrary text to the readers of the report layer's texts: the
// template's text form, the report language and the placement of search
// conditions into SQL. No input may crash them, trip a sanitizer or leak.
// A text form that reads must give a binary form that reads back to the
// same text.
//
// Input: a byte choosing the reader (0 template text, 1 expression, 2 SQL),
// then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/report/data/sql_condition_placement.h"
#include "platform/report/language/report_expression.h"
#include "platform/report/report_error.h"
#include "platform/report/template/report_template.h"

using namespace diridi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::string Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  try {
    switch (Data[0] % 3) {
      case 0: {
        const TStreamObject Root = ReadObjectText(Text);
        const std::vector<Byte> Binary = WriteObjectStream(Root);
        const AnsiString Written = WriteObjectText(Root);
        if (WriteObjectText(ReadObjectStream(Binary.data(), Binary.size())) != Written) std::abort();
        TReportTemplate::FromObject(Root);
        break;
      }
      case 1: {
        const TReportExpression E(Text);
        E.Evaluate([](const AnsiString& Pipeline, const AnsiString& Field) -> Variant {
          if (Field.empty() || Field[0] < 'M') return Variant(Integer{7});
          return Variant(AnsiString("text"));
        });
        break;
      }
      default:
        AddWhereCondition(Text, "c = 1");
        SelectExpressionForField(Text, "a");
        break;
    }
  } catch (const EReportError&) {
  }
  return 0;
}
