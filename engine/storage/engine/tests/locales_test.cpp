// The locale list: its order and entries, name and ID lookups, character
// maps, and the locale section with the per-thread format settings.
#include "engine/storage/engine/locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/locale_ids.h"

namespace diridi {
namespace {

// Fills one list for the whole suite and shares it between the tests, so they must only read it.
// Tests that populate, clear or lock a list create their own.
class LocaleListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    List = new TDIRIDILocaleList(nullptr);
    List->PopulateLocales();
  }
  static void TearDownTestSuite() {
    delete List;
    List = nullptr;
  }

  // Searches by ID and gives -1 when there is no such entry. Tests that need a real locale assert
  // an index of at least 1, which rules out both a missing entry and ANSI Standard at index 0.
  static Integer IndexOfID(Integer ID) {
    for (Integer I = 0; I < List->Count(); ++I) {
      if (List->Locale(I).ID() == ID) return I;
    }
    return -1;
  }

  static TDIRIDILocaleList* List;
};

TDIRIDILocaleList* LocaleListTest::List = nullptr;

TEST_F(LocaleListTest, AnsiStandardComesFirstAndIsFoundInAnyCase) {
  ASSERT_GT(List->Count(), 100);
  const TDIRIDILocale& First = List->Locale(0);
  EXPECT_EQ(First.ID(), 0);
  EXPECT_EQ(First.Name(), "ANSI Standard");
  EXPECT_EQ(First.ShortName(), "ANSI");
  // An ID of 0 is also the answer for an unknown name, so the validity check on the next line is
  // what proves that the name was found.
  EXPECT_EQ(List->ConvertLocaleConstantToID("ansi standard"), 0);
  EXPECT_TRUE(List->IsValidLocaleConstant("ansi standard"));
  EXPECT_EQ(List->ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(List->ConvertLocaleConstantToID("english (united states)"), 0x0409);
  EXPECT_TRUE(List->IsValidLocaleConstant("GERMAN (GERMANY)"));
}

TEST_F(LocaleListTest, UnknownNamesAndIDs) {
  // An unknown ID gives an empty name and does not raise, unlike an index out of range in Locale.
  EXPECT_EQ(List->ConvertIDToLocaleConstant(0x7FFF), "");
  EXPECT_EQ(List->ConvertIDToLocaleConstant(-1), "");
  EXPECT_EQ(List->ConvertLocaleConstantToID("Klingon (Qo'noS)"), 0);
  EXPECT_FALSE(List->IsValidLocaleConstant("Klingon (Qo'noS)"));
  EXPECT_FALSE(List->IsValidLocaleConstant(""));

  // Comparing pointers shows that unknown IDs get the shared standard map itself, so callers
  // receive a usable map and not null.
  EXPECT_EQ(List->GetLocaleCharMap(0x7FFF), AnsiStandardCharMap().data());
  EXPECT_EQ(List->GetLocaleCharMap(-5), AnsiStandardCharMap().data());

  EXPECT_TRUE(List->IsValidLocale(0));
  EXPECT_TRUE(List->IsValidLocale(0x0409));
  EXPECT_TRUE(List->IsValidLocale(GermanPhoneBookLocaleID));
  EXPECT_FALSE(List->IsValidLocale(0x7FFF));
  EXPECT_FALSE(List->IsValidLocale(-1));
}

TEST_F(LocaleListTest, GermanPhoneBookFollowsTheSystemsGerman) {
  const Integer German = IndexOfID(0x0407);
  // 66567 is 0x10407: the German ID 0x0407 with sort ID 1 in the bits above it (65536 + 1031).
  const Integer PhoneBook = IndexOfID(66567);
  ASSERT_GE(German, 1);
  ASSERT_GE(PhoneBook, 1);
  EXPECT_EQ(List->Locale(German).Name(), "German (Germany)");
  EXPECT_EQ(List->Locale(German).ShortName(), "DEU");
  EXPECT_EQ(List->Locale(PhoneBook).Name(), "German (German Phone Book)");
  EXPECT_EQ(List->Locale(PhoneBook).ShortName(), "DEP");
  EXPECT_EQ(List->ConvertLocaleConstantToID("German (German Phone Book)"), 66567);
}

TEST_F(LocaleListTest, OthersAreSortedByNameAndDistinct) {
  // The expected order depends on the user's default locale, so the check has to compare under
  // that same locale.
  const Cardinal SortLocale = UserDefaultLocaleID();
  std::set<AnsiString> Upper;
  // ANSI Standard at index 0 is pinned to the front and takes no part in the sorting, so the loop
  // starts at 1 and the first comparison is between entries 1 and 2.
  for (Integer I = 1; I < List->Count(); ++I) {
    const TDIRIDILocale& L = List->Locale(I);
    EXPECT_NE(L.ID(), 0);
    EXPECT_EQ(L.ShortName().size(), 3u) << L.Name();
    EXPECT_FALSE(L.Name().empty());
    if (I > 1) {
      // Equal neighbours would pass this check. The name lookup that follows rules out duplicates,
      // because two entries with one name cannot both get their own ID back.
      EXPECT_LE(CompareLocaleStr(SortLocale, List->Locale(I - 1).Name(), L.Name(), false), 0)
          << List->Locale(I - 1).Name() << " / " << L.Name();
    }
    // A name is the key an application picks a locale by: it must lead to
    // this locale and no other.
    EXPECT_EQ(List->ConvertLocaleConstantToID(L.Name()), L.ID()) << L.Name();
    // Alternative sorts other than the phone book are not list entries.
    if (L.ID() != GermanPhoneBookLocaleID) {
      EXPECT_EQ(SortIDOf(static_cast<Cardinal>(L.ID())), 0);
    }
  }
}

TEST_F(LocaleListTest, KnownEntries) {
  struct Case {
    Integer ID;
    const char* Name;
    const char* ShortName;
  };
  const Case Cases[] = {
      {0x0409, "English (United States)", "ENU"}, {0x0809, "English (United Kingdom)", "ENG"},
      {0x0407, "German (Germany)", "DEU"},        {0x0807, "German (Switzerland)", "DES"},
      {0x040C, "French (France)", "FRA"},         {0x080C, "French (Belgium)", "FRB"},
      {0x0C0A, "Spanish (Spain)", "ESN"},         {0x0410, "Italian (Italy)", "ITA"},
      {0x0413, "Dutch (Netherlands)", "NLD"},     {0x0416, "Portuguese (Brazil)", "PTB"},
      {0x0816, "Portuguese (Portugal)", "PTG"},   {0x041D, "Swedish (Sweden)", "SVE"},
      {0x0411, "Japanese (Japan)", "JPN"},        {0x0405, "Czech (Czechia)", "CSY"},
  };
  for (const Case& C : Cases) {
    const Integer I = IndexOfID(C.ID);
    ASSERT_GE(I, 1) << C.Name;
    EXPECT_EQ(List->Locale(I).ShortName(), C.ShortName) << C.Name;
    if (C.ID != 0x0405) {  // the country's English name has changed over the years
      EXPECT_EQ(List->Locale(I).Name(), C.Name);
    }
  }
  // The traditional Spanish sort is a locale of its own with its own name.
  const Integer Traditional = IndexOfID(0x040A);
  ASSERT_GE(Traditional, 1);
  // The traditional sort has its own short name, ESP, where the entry 0x0C0A has ESN.
  EXPECT_EQ(List->Locale(Traditional).ShortName(), "ESP");
  EXPECT_NE(List->Locale(Traditional).Name(), "Spanish (Spain)");
  // A reverse search limited to position 0 is a test for a prefix. The rest of the name, after the
  // comma, is left open.
  EXPECT_EQ(List->Locale(Traditional).Name().rfind("Spanish (Spain, ", 0), 0u);
}

TEST_F(LocaleListTest, GetLocaleNamesListsEveryLocaleInOrder) {
  // The stale entry shows that GetLocaleNames replaces the vector's contents and does not append
  // to them.
  std::vector<TDIRIDILocaleName> Names = {{"stale", 42}};
  List->GetLocaleNames(Names);
  // This must stop the test on a mismatch, since the loop below indexes Names by the list's count.
  ASSERT_EQ(static_cast<Integer>(Names.size()), List->Count());
  for (Integer I = 0; I < List->Count(); ++I) {
    EXPECT_EQ(Names[static_cast<size_t>(I)].Name, List->Locale(I).Name());
    EXPECT_EQ(Names[static_cast<size_t>(I)].ID, List->Locale(I).ID());
  }
}

TEST_F(LocaleListTest, AnsiStandardMapIsTheIdentity) {
  const char* Map = List->GetLocaleCharMap(0);
  // The cast matters where char is signed: byte 0xE1 would otherwise compare as -31 and not as
  // 225.
  for (int I = 0; I < 256; ++I) EXPECT_EQ(static_cast<Byte>(Map[I]), I);
}

// Position of a character in a map.
int PositionIn(const char* Map, Byte C) {
  // A map holds the character for each sort position, so the index found here is the character's
  // rank in the collation.
  for (int I = 0; I < 256; ++I) {
    if (static_cast<Byte>(Map[I]) == C) return I;
  }
  return -1;
}

TEST_F(LocaleListTest, ARealLocalesMapCollatesAccentedLettersTogether) {
  const char* Map = List->GetLocaleCharMap(0x0409);
  ASSERT_NE(Map, AnsiStandardCharMap().data());
  // A permutation that keeps the control characters in place.
  std::set<Byte> Seen;
  // 256 positions holding 256 different bytes make a permutation. This is checked before any rank
  // is used, because a missing character would get rank -1 and pass the "less than" checks below.
  for (int I = 0; I < 256; ++I) Seen.insert(static_cast<Byte>(Map[I]));
  EXPECT_EQ(Seen.size(), 256u);
  for (int I = 0; I < 32; ++I) EXPECT_EQ(static_cast<Byte>(Map[I]), I);

  const int SmallA = PositionIn(Map, 'a');
  const int SmallAAcute = PositionIn(Map, 0xE1);
  // Nothing but forms of "a" sits between "a" and "á".
  ASSERT_LT(SmallA, SmallAAcute);
  // Walks the ranks from "a" up to its acute form 0xE1 and requires each character in between to
  // compare equal to "a" under the looser comparison.
  for (int I = SmallA; I <= SmallAAcute; ++I) {
    EXPECT_EQ(CompareLocaleChars(0x0409, Map[I], 'a', true), 0) << "byte " << int(Byte(Map[I]));
  }
  const Byte AForms[] = {'a', 'A', 0xE0, 0xE1, 0xE2, 0xE4, 0xC0, 0xC1, 0xC4};
  // Each form must come before both cases of "b", so accented capitals such as 0xC4 may not be
  // sorted after the plain letters.
  for (Byte C : AForms) {
    EXPECT_LT(PositionIn(Map, C), PositionIn(Map, 'b')) << int(C);
    EXPECT_LT(PositionIn(Map, C), PositionIn(Map, 'B')) << int(C);
  }
  // Digits come before letters, as in every Windows sort.
  EXPECT_LT(PositionIn(Map, '9'), PositionIn(Map, 'a'));
  // The map is the one the locale object keeps.
  EXPECT_EQ(Map, List->Locale(IndexOfID(0x0409)).GetCharMap().data());
}

TEST(LocaleListLifecycle, RepopulatingReplacesAndClearEmpties) {
  TDIRIDILocaleList List;
  EXPECT_EQ(List.Count(), 0);
  // An empty list still gives the standard map for ID 0, while the name lookup on the next line
  // finds nothing, since names come from the entries.
  EXPECT_EQ(List.GetLocaleCharMap(0), AnsiStandardCharMap().data());
  EXPECT_EQ(List.ConvertIDToLocaleConstant(0), "");

  List.PopulateLocales();
  const Integer Count = List.Count();
  // Populating again must start afresh; appending would double the count.
  List.PopulateLocales();
  EXPECT_EQ(List.Count(), Count);
  EXPECT_EQ(List.Locale(0).Name(), "ANSI Standard");

  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_FALSE(List.IsValidLocaleConstant("ANSI Standard"));
  // After Clear even index 0 is out of range, and Locale raises an error.
  EXPECT_THROW(List.Locale(0), EDIRIDIError);
}

TEST(LocaleListLifecycle, LocalesKnowTheirOwner) {
  int Dummy = 0;
  // There is no engine manager behind this address. It serves only to be compared, so the test
  // holds as long as populating the list does not use its owner.
  auto* Owner = reinterpret_cast<TDIRIDIEngineManager*>(&Dummy);
  TDIRIDILocaleList List(Owner);
  List.PopulateLocales();
  for (Integer I = 0; I < List.Count(); ++I) EXPECT_EQ(List.Locale(I).EngineManager(), Owner);
}

TEST(LocaleCharMap, BuiltOnceEvenWhenThreadsRace) {
  TDIRIDILocale Locale(nullptr);
  Locale.SetID(0x040C);
  TDIRIDILocaleCharMap Expected{};
  // The reference map is built directly, without the locale object, so the threads' results are
  // compared with an independent one.
  BuildLocaleCharMap(0x040C, Expected);
  std::vector<std::thread> Threads;
  // The threads only count mismatches; the assertion runs on the test's own thread after all of
  // them have been joined.
  std::atomic<int> Mismatches{0};
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&] {
      if (Locale.GetCharMap() != Expected) ++Mismatches;
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Mismatches.load(), 0);

  // A new ID gives a new map.
  Locale.SetID(0);
  // The French map was already built above, so this shows that SetID discards a map kept for the
  // earlier ID.
  EXPECT_EQ(Locale.GetCharMap(), AnsiStandardCharMap());
}

// ---------------------------------------------------------------------------
// The locale section and the calling thread's format settings.

TEST(LocaleSettingsSection, SwitchesOnlyTheCallingThreadsSettings) {
  TDIRIDILocaleList List;
  TDIRIDILocaleSettings German;
  TDIRIDILocaleList::GetDefaultLocaleSettings(0x0407, German);
  TDIRIDILocaleSettings French;
  TDIRIDILocaleList::GetDefaultLocaleSettings(0x040C, French);
  // The rest of the test tells the settings apart by this character, so German must differ from
  // the default full stop.
  ASSERT_EQ(German.DecimalSeparator, ',');

  List.LockLocaleSettings();
  TDIRIDILocaleSettings Saved;
  List.GetLocaleSettings(Saved);
  EXPECT_EQ(Saved.DecimalSeparator, '.');
  List.SetLocaleSettings(German);
  EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(CurrentFormatSettings().ShortDateFormat, German.ShortDateFormat);

  // Another thread keeps its own settings and switches them without
  // disturbing this one.
  char OtherBefore = '\0';
  AnsiString OtherAfter;
  std::thread Other([&] {
    OtherBefore = CurrentFormatSettings().DecimalSeparator;
    // The other thread leaves French in place when it ends; that must not reach this thread, which
    // still reads "Februar" below.
    SetCurrentLocaleSettings(French);
    OtherAfter = CurrentFormatSettings().LongMonthNames[1];
  });
  // The join comes before OtherBefore and OtherAfter are read, so the two threads do not touch
  // them at once.
  Other.join();
  EXPECT_EQ(OtherBefore, '.');
  EXPECT_EQ(OtherAfter, "f\xE9vrier");
  EXPECT_EQ(CurrentFormatSettings().LongMonthNames[1], "Februar");

  // The saved settings go back before the section is left. Otherwise the German formats would stay
  // on this thread for later tests.
  List.SetLocaleSettings(Saved);
  List.UnlockLocaleSettings();
  EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(CurrentFormatSettings().ShortDateFormat, DefaultFormatSettings().ShortDateFormat);
}

TEST(LocaleSettingsSection, SettingLocaleItemsKeepsTheYearWindow) {
  TDIRIDIFormatSettings Mine = DefaultFormatSettings();
  // The year window is not one of the items a locale supplies, so the value 20 must survive the
  // switch to the ANSI formats.
  Mine.TwoDigitYearCenturyWindow = 20;
  TDIRIDIFormatSettingsGuard Guard(Mine);

  TDIRIDILocaleSettings Ansi;
  GetDefaultLocaleSettings(0, Ansi);
  SetCurrentLocaleSettings(Ansi);
  EXPECT_EQ(CurrentFormatSettings().ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(CurrentFormatSettings().TwoDigitYearCenturyWindow, 20);
}

TEST(LocaleSettingsSection, IsReentrantAndExcludesOtherThreads) {
  TDIRIDILocaleList List;
  List.LockLocaleSettings();
  List.LockLocaleSettings();  // the same thread may enter again
  // Two entries and one exit leave the section held once, which is the state the other thread
  // meets.
  List.UnlockLocaleSettings();

  std::atomic<bool> Entered{false};
  std::thread Other([&] {
    List.LockLocaleSettings();
    Entered = true;
    List.UnlockLocaleSettings();
  });
  // The pause gives the other thread time to reach the lock. A slow start cannot fail the test; it
  // only makes the check below prove less.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still held once: the other thread cannot be inside.
  EXPECT_FALSE(Entered.load());
  // The last exit must come before the join, because the other thread cannot finish until it has
  // had the section.
  List.UnlockLocaleSettings();
  Other.join();
  EXPECT_TRUE(Entered.load());
}

}  // namespace
}  // namespace diridi
