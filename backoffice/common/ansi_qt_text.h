// The program's 8-bit (Windows-1252) texts in Qt's widgets and back.
// QToAnsi raises EDIRIDIConvertError for a character the code page lacks,
// so that no typed character silently becomes "?". Pure; any thread.
#pragma once

#include <QString>

#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

inline QString AnsiToQ(const diridi::AnsiString& Text) { return diridi::ToQString(diridi::ToWide(Text)); }
inline diridi::AnsiString QToAnsi(const QString& Text) { return diridi::ToAnsi(diridi::FromQString(Text)); }

}  // namespace backoffice
