/*
 * Checks the table that links numeric locale identifiers to ICU locale names, the lookup in it,
 * the bit arithmetic of identifiers and the settable default locale. The table is tested for order
 * and uniqueness as a whole, then for selected entries.
 */
#include "engine/foundation/text/locale_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace diridi {
namespace {

TEST(LocaleIDs, TableIsSortedAndEveryEntryIsValid) {
  const auto Table = LocaleIDMappings();
  ASSERT_GT(Table.size(), 50U);
  std::set<std::string> Tags;
  for (size_t I = 0; I < Table.size(); ++I) {
    if (I > 0) {
      // Strictly rising identifiers rule out duplicates as well as disorder.
      EXPECT_LT(Table[I - 1].LocaleID, Table[I].LocaleID) << Table[I].Tag;
    }
    EXPECT_TRUE(Tags.insert(Table[I].Tag).second) << Table[I].Tag;
    // Compares addresses: the lookup must return the table's own entry.
    EXPECT_EQ(FindLocaleIDMapping(Table[I].LocaleID), &Table[I]);
    EXPECT_TRUE(IsValidLocaleID(Table[I].LocaleID)) << Table[I].Tag;
  }
}

TEST(LocaleIDs, KnownLocalesMapToTheirICULocales) {
  const struct {
    Cardinal ID;
    const char* ICUName;
  } Cases[] = {
      {0x0409, "en_US"},
      {0x0809, "en_GB"},
      {0x0407, "de_DE"},
      {0x10407, "de_DE@collation=phonebook"},
      {0x040C, "fr_FR"},
      {0x0C0A, "es_ES"},
      {0x040A, "es_ES@collation=traditional"},
      {0x0416, "pt_BR"},
      {0x0816, "pt_PT"},
      {0x041D, "sv_SE"},
      {0x041F, "tr_TR"},
  };
  for (const auto& C : Cases) {
    const TLocaleIDMapping* M = FindLocaleIDMapping(C.ID);
    // Ends the test on a null result, because the next line reads through M.
    ASSERT_NE(M, nullptr) << std::hex << C.ID;
    EXPECT_STREQ(M->ICUName, C.ICUName);
  }
}

TEST(LocaleIDs, UnknownIDsAreNotValid) {
  // 0x0400 has no primary language and 0x0009 no sublanguage. 0x10409 is US English with sort 1,
  // so the lookup must not ignore the sort part.
  for (Cardinal ID : {0x0000U, 0x0400U, 0x0800U, 0x0009U, 0x7FFFU, 0x10409U, 0xFFFFFFFFU}) {
    EXPECT_EQ(FindLocaleIDMapping(ID), nullptr) << std::hex << ID;
    EXPECT_FALSE(IsValidLocaleID(ID)) << std::hex << ID;
  }
}

TEST(LocaleIDs, LanguageAndSortArithmetic) {
  EXPECT_EQ(MakeLanguageID(0x09, 0x01), 0x0409);  // English, United States
  EXPECT_EQ(MakeLanguageID(0x09, 0x02), 0x0809);
  // The sublanguage sits above ten bits of primary language: (3 << 10) + 0x0A = 0x0C0A.
  EXPECT_EQ(MakeLanguageID(0x0A, 0x03), 0x0C0A);
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x10407U);
  EXPECT_EQ(MakeLocaleID(0x0409, 0), 0x0409U);
  EXPECT_EQ(PrimaryLanguageID(0x0C0A), 0x0A);
  EXPECT_EQ(SubLanguageID(0x0C0A), 0x03);
  EXPECT_EQ(PrimaryLanguageID(0xFFFF), 0x3FF);
  EXPECT_EQ(SubLanguageID(0xFFFF), 0x3F);
  EXPECT_EQ(LanguageIDOf(0x10407), 0x0407);
  EXPECT_EQ(SortIDOf(0x10407), 1);
}

TEST(LocaleIDs, UserDefaultLocaleIsSettable) {
  EXPECT_EQ(UserDefaultLocaleID(), 0x0409U);
  SetUserDefaultLocaleID(0x0407);
  EXPECT_EQ(UserDefaultLocaleID(), 0x0407U);
  // Restores the value that the first check here expects, for tests that run later in the same
  // process.
  SetUserDefaultLocaleID(0x0409);
}

}  // namespace
}  // namespace diridi
