// Text at the boundary between the components and the engine.
//
// Component strings are 16-bit (WideString); the engine works on
// Windows-1252 text. ToAnsi converts at every call into the engine and
// refuses a character the code page lacks with a conversion error
// (EDIRIDIConvertError), so that no name or value silently becomes "?".
// ToWide converts back and never fails.
//
// DatabaseError raises the platform's database error (EDIRIDIError) with a
// message whose "%s" marks are filled in order from the arguments (each a
// 16-bit text shown in Windows-1252, a character the code page lacks
// shown as "?").
//
// Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// Raises EDIRIDIConvertError "Character U+%04X has no Windows-1252 form"
// for a character the code page lacks.
AnsiString ToAnsi(std::u16string_view Text);
WideString ToWide(std::string_view Text);
// The ASCII text as a WideString (for literals and numbers).
WideString Wide(std::string_view Ascii);
// The text for messages: Windows-1252 with "?" for what it lacks.
AnsiString MessageText(std::u16string_view Text);

// True when the texts are equal without regard to case (full Unicode case
// folding).
bool SameText(std::u16string_view A, std::u16string_view B);
// -1, 0 or 1 comparing without regard to case.
int CompareText(std::u16string_view A, std::u16string_view B);
WideString UpperCase(std::u16string_view Text);

// The message with each "%s" replaced by the next argument.
AnsiString FormatText(std::string_view Format, std::initializer_list<std::u16string_view> Args);
// Raises EDIRIDIError with FormatText(Format, Args).
[[noreturn]] void DatabaseError(std::string_view Format,
                                std::initializer_list<std::u16string_view> Args = {});

}  // namespace diridi
