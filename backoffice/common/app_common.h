// Small text helpers of the main program and the dark colour scheme of its
// big message box.
//
// DigitsOnly(s, n) removes every character that is not a digit from the
// first n characters of s (from all of s when n <= 0 or n is not below the
// length) and keeps the rest as it is: DigitsOnly("12-45a7", 5) is
// "1245a7". DoubleApostrophes doubles every apostrophe, for a text put
// between apostrophes in SQL.
//
// ApplyColorScheme colours a form and its widgets by the integer property
// "Tag" each carries (kTagProperty): the form, Tag 1 dark grey and Tag 2
// light grey; a panel (QFrame) Tag 1 dark grey with white text, Tag 2 light
// grey; a label Tag 3 white text; a button of any other Tag white with a
// silver frame and no focus; Tag 99 is left alone.
//
// RunShowingErrors runs a user command and shows an error it raises as an
// error message (parent Parent), so that none reaches Qt's event loop.
//
// The text helpers are pure; ApplyColorScheme and RunShowingErrors are for
// the user-interface thread.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"

class QWidget;

namespace backoffice {

diridi::AnsiString DigitsOnly(const diridi::AnsiString& S, diridi::Integer N);
diridi::AnsiString DoubleApostrophes(const diridi::AnsiString& S);

// The scheme's colours as the Windows colour numbers (0x00BBGGRR).
inline constexpr diridi::Cardinal kSchemeDarkGrey = 4276545;
inline constexpr diridi::Cardinal kSchemeLightGrey = 15658734;
inline constexpr diridi::Cardinal kSchemeSilver = 12632256;
inline constexpr diridi::Cardinal kSchemeWhite = 16777215;

inline constexpr const char* kTagProperty = "Tag";

void ApplyColorScheme(QWidget* Form);

void RunShowingErrors(QWidget* Parent, const std::function<void()>& Command);

}  // namespace backoffice
