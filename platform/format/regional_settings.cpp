/*
 * Finds the locale the environment names, turns it into a Windows locale ID and keeps one set of
 * formats for the program. LocaleIDFromEnvironment picks the variable, LocaleIDOfLocaleName
 * searches the table, and RegionalSettingsOf loads the formats. The result lives in a function's
 * static variable, which RegionalSettings hands out by reference, so callers read and change the
 * same object.
 */
#include "platform/format/regional_settings.h"

#include <cstdlib>
#include <string>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/locale_ids.h"
#include "engine/storage/engine/locale_settings.h"

namespace diridi {

namespace {

constexpr Cardinal kEnglishUnitedStates = 0x0409;

TRegionalSettings& ProgramSettings() {
  static TRegionalSettings Settings = RegionalSettingsOf(LocaleIDFromEnvironment());
  return Settings;
}

}  // namespace

Cardinal LocaleIDOfLocaleName(std::string_view LocaleName) {
  // "ll_CC.encoding@modifier": the encoding and modifier say nothing of the
  // formats.
  std::string Name(LocaleName.substr(0, LocaleName.find_first_of(".@")));
  // "C.UTF-8" has already been cut to "C" here.
  if (Name.empty() || Name == "C" || Name == "POSIX") return kEnglishUnitedStates;
  const std::string Language = Name.substr(0, Name.find('_'));
  const TLocaleIDMapping* SameLanguage = nullptr;
  for (const TLocaleIDMapping& M : LocaleIDMappings()) {
    // Alternative sorts (a keyword in the ICU name) are not user locales.
    if (std::string_view(M.ICUName).find('@') != std::string_view::npos) continue;
    // A full match wins at once, even after a same-language entry was noted.
    if (SameTextAscii(M.ICUName, Name)) return M.LocaleID;
    const std::string_view Tag(M.Tag);
    // The hyphen test keeps a language from matching a longer code that begins with the same
    // letters.
    if (SameLanguage == nullptr && Tag.size() > Language.size() && Tag[Language.size()] == '-' &&
        SameTextAscii(Tag.substr(0, Language.size()), Language)) {
      SameLanguage = &M;
    }
  }
  // "de" alone, or a country the table lacks: the language's first entry,
  // which is its primary sub-language.
  if (Name.find('_') == std::string::npos && SameLanguage != nullptr) return SameLanguage->LocaleID;
  // A name with a country ends here when no entry matches it whole, even if its language was
  // found.
  return kEnglishUnitedStates;
}

Cardinal LocaleIDFromEnvironment() {
  for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* Value = std::getenv(Variable);
    // An empty variable counts as unset. The first one with text decides, even if its locale is
    // unknown.
    if (Value != nullptr && *Value != '\0') return LocaleIDOfLocaleName(Value);
  }
  return kEnglishUnitedStates;
}

TRegionalSettings RegionalSettingsOf(Cardinal LocaleID) {
  TRegionalSettings S;
  S.LocaleID = LocaleID;
  GetDefaultLocaleSettings(static_cast<Integer>(LocaleID), S.Formats);
  return S;
}

TRegionalSettings& RegionalSettings() { return ProgramSettings(); }

// Assigns into the existing object, so references already held see the new values; changes made to
// single items are lost.
void ReseedRegionalSettings() { ProgramSettings() = RegionalSettingsOf(LocaleIDFromEnvironment()); }

// The sub-language sits above the low ten bits of the language ID: 0x0809 gives 2.
Word UserDefaultSubLanguage() { return SubLanguageID(LanguageIDOf(RegionalSettings().LocaleID)); }

}  // namespace diridi
