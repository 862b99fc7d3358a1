// Loading a report template from where programs keep it: a blob field of a
// table row found by the template's name, a file, or memory.
//
// Where the stream begins: a stored template may sit behind a header. The
// loader looks for the stream's signature at the offset it is given; when
// no stream begins there, at the first byte; failing that, at the offset
// held in the first four bytes (an Int32 greater than 0). Every offset is
// checked against the size of the data, and a stream that is found but
// damaged fails the load with EReportError, as does data holding none.
//
// File names are engine paths ("X:\dir\file.rtm"), mapped through the
// engine's path mapping.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/template/report_template.h"

namespace diridi {

class TDataSet;

// The offset in Bytes at which the template stream begins (see above).
std::size_t FindTemplateStream(const Byte* Bytes, std::size_t Size, std::size_t Offset);

TReportTemplate LoadTemplateFromMemory(const Byte* Bytes, std::size_t Size, std::size_t Offset = 0);
TReportTemplate LoadTemplateFromFile(const AnsiString& FileName, std::size_t Offset = 0);

// The row of Table whose NameField equals Name (without regard to case),
// scanning from the first row; its TemplateField holds the stream.
TReportTemplate LoadTemplateFromDatabase(TDataSet& Table, const AnsiString& Name, std::size_t Offset = 0,
                                         const AnsiString& NameField = "Name",
                                         const AnsiString& TemplateField = "Template");

}  // namespace diridi
