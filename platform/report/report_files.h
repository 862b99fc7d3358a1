// Files of the report layer. Every file name the layer takes is an engine
// path ("C:\Pellmore\Norvale\Archives\12.raf"), mapped to the system's path
// by the engine's one path mapping.
//
// WriteReportFile writes the whole contents beside the target (a hidden
// temporary name in the same directory) and renames it over the target
// only when every byte is written and flushed, so a reader never sees a
// half-written output and a failed write leaves the old file as it was.
// Failures raise EReportError with the system's reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

std::vector<Byte> ReadReportFile(const AnsiString& FileName);
void WriteReportFile(const AnsiString& FileName, std::string_view Contents);
bool ReportFileExists(const AnsiString& FileName);

}  // namespace diridi
