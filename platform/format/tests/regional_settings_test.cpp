// Regional settings seeded from the locale of the environment.
#include "platform/format/regional_settings.h"
#include "platform/testing/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace diridi {
namespace {

// The locale variables unset for one test, then put back, and the
// program's settings seeded from them again.
class TLocaleEnvironment {
 private:
  // Members are destroyed in reverse order of declaration, so this one must stay above FVariables:
  // declared below it, it would reseed while the test's locale is still in the environment.
  struct TReseed {
    ~TReseed() { ReseedRegionalSettings(); }
  } FReseed;  // runs after the variables are back
  TScopedVariables FVariables{{"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", nullptr}};
};

TEST(RegionalSettingsTest, LocaleNamesGiveWindowsLocaleIDs) {
  // An ID holds the sublanguage from bit 10 up and the primary language below it: de_AT gives 3 <<
  // 10 | 7 = 0x0C07. The code set and modifier (".UTF-8", "@euro") do not count, a language alone
  // takes its default sublanguage, and an unknown name gives US English.
  const std::vector<std::pair<const char*, Cardinal>> Cases = {
      {"C", 0x0409},           {"POSIX", 0x0409},      {"", 0x0409},          {"C.UTF-8", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"en_AU", 0x0C09},      {"en_CA.UTF-8", 0x1009},
      {"en_NZ.UTF-8", 0x1409}, {"en_IE.UTF-8", 0x1809}, {"de_AT.UTF-8@euro", 0x0C07}, {"de", 0x0407},
      {"xx_YY.UTF-8", 0x0409},
  };
  for (const auto& [Name, ID] : Cases) EXPECT_EQ(LocaleIDOfLocaleName(Name), ID) << Name;
}

TEST(RegionalSettingsTest, EnvironmentChoosesTheLocaleInOrder) {
  TLocaleEnvironment Env;
  EXPECT_EQ(LocaleIDFromEnvironment(), 0x0409u);
  setenv("LANG", "en_GB.UTF-8", 1);
  EXPECT_EQ(LocaleIDFromEnvironment(), 0x0809u);
  setenv("LC_TIME", "en_AU.UTF-8", 1);
  EXPECT_EQ(LocaleIDFromEnvironment(), 0x0C09u);
  // "C" is a value and not an absence, so it wins over the LC_TIME and LANG still set and leads
  // back to US English.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(LocaleIDFromEnvironment(), 0x0409u);
}

TEST(RegionalSettingsTest, SubLanguageOfTheUserLocale) {
  TLocaleEnvironment Env;
  const std::vector<std::pair<const char*, Word>> Cases = {
      {"en_US.UTF-8", 1}, {"en_GB.UTF-8", 2}, {"en_AU.UTF-8", 3}, {"en_CA.UTF-8", 4},
      {"en_NZ.UTF-8", 5}, {"en_IE.UTF-8", 6}, {"C", 1},
  };
  for (const auto& [Name, Sub] : Cases) {
    setenv("LANG", Name, 1);
    // Each new LANG is followed by a reseed before the check. The expected number is the locale ID
    // shifted right by 10: en_IE is 0x1809 and gives 6.
    ReseedRegionalSettings();
    EXPECT_EQ(UserDefaultSubLanguage(), Sub) << Name;
  }
}

TEST(RegionalSettingsTest, SettingsFollowTheLocale) {
  TLocaleEnvironment Env;
  setenv("LC_ALL", "C", 1);
  ReseedRegionalSettings();
  EXPECT_EQ(RegionalSettings().LocaleID, 1033u);
  EXPECT_EQ(RegionalSettings().Formats.DecimalSeparator, '.');
  EXPECT_EQ(RegionalSettings().Formats.TimeAMString, "AM");
  EXPECT_EQ(RegionalSettings().Formats.ShortDateFormat, "m/d/yyyy");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ReseedRegionalSettings();
  EXPECT_EQ(RegionalSettings().LocaleID, 0x0407u);
  EXPECT_EQ(RegionalSettings().Formats.DecimalSeparator, ',');
  EXPECT_EQ(RegionalSettings().Formats.ShortDateFormat, "dd.mm.yyyy");
}

}  // namespace
}  // namespace diridi
