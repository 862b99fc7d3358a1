/*
 * Checks a string list that sorts, searches and judges duplicates by the rules of a locale, and
 * that can carry an object or number beside a string. Several cases run under both locale 0 and
 * English, because the two differ on punctuation and accents. The settings in force when a string
 * is added decide where it goes and whether it is taken, so most tests set them first, while
 * others change them on a filled list to see what happens to its contents. Errors are checked by
 * exception type and, in places, by exact message.
 */
#include "engine/foundation/containers/locale_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

constexpr Integer EnglishUS = 0x0409;

std::vector<std::string> Strings(const TDIRIDILocaleStringList& List) {
  std::vector<std::string> Result;
  for (Integer I = 0; I < List.Count(); ++I) Result.push_back(List.GetString(I));
  return Result;
}

// Compares neighbours with the list's own comparison, so the order is judged by the list's locale;
// equal neighbours are allowed.
void ExpectSorted(const TDIRIDILocaleStringList& List) {
  for (Integer I = 1; I < List.Count(); ++I) {
    EXPECT_LE(List.CompareStrings(List.GetString(I - 1), List.GetString(I)), 0)
        << List.GetString(I - 1) << " before " << List.GetString(I);
  }
}

// Returns the address of the list passed in, not a new one, so there is nothing for the caller to
// free.
TDIRIDILocaleStringList* FillStopWords(TDIRIDILocaleStringList& List) {
  List.SetCapacity(static_cast<Integer>(DefaultStopWords.size()));
  for (const char* Word : DefaultStopWords) List.Add(Word);
  return &List;
}

TEST(DefaultStopWords, AreTheTwentyTwoWordsInTheirOrder) {
  const std::vector<std::string> Expected{"A",  "AN", "AND", "BE",   "FOR", "HOW",  "IN",   "IS",
                                          "IT", "OF", "ON",  "OR",   "THAT", "THE", "THIS", "TO",
                                          "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  EXPECT_EQ(std::vector<std::string>(DefaultStopWords.begin(), DefaultStopWords.end()), Expected);
}

TEST(LocaleStringList, NewListIsSortedIgnoresDuplicatesWithLocaleZero) {
  TDIRIDILocaleStringList List;
  EXPECT_TRUE(List.Sorted());
  EXPECT_EQ(List.Duplicates(), dupIgnore);
  EXPECT_EQ(List.LocaleID(), 0);
}

TEST(LocaleStringList, FindsStopWordsWithoutRegardToCase) {
  for (Integer Locale : {0, EnglishUS}) {
    SCOPED_TRACE(Locale);
    TDIRIDILocaleStringList List;
    List.SetLocaleID(Locale);
    FillStopWords(List);
    EXPECT_EQ(List.Count(), 22);
    Integer Index = -1;
    EXPECT_TRUE(List.Find("the", Index));
    EXPECT_EQ(List.GetString(Index), "THE");
    // WHY and WILL come after WHICH, so its index is 22 - 3 = 19.
    EXPECT_EQ(List.IndexOf("Which"), List.Count() - 3);

    // A missing word's Index is where it goes in without breaking the order.
    for (const char* Missing : {"cat", "aardvark", "zebra", "THEM", "", "_"}) {
      SCOPED_TRACE(Missing);
      EXPECT_FALSE(List.Find(Missing, Index));
      EXPECT_EQ(List.IndexOf(Missing), -1);
      // Index still holds what the failed Find reported, and Add must return that same position.
      // The word stays in the list, so the next one is tried against a longer list.
      EXPECT_EQ(List.Add(Missing), Index);
      ExpectSorted(List);
    }
  }
}

TEST(LocaleStringList, OrderFollowsTheLocale) {
  const std::vector<std::string> Words{"b", "_x", "A", "a2", "\xE9t\xE9", "ez"};
  struct TCase {
    Integer Locale;
    std::vector<std::string> Expected;
  };
  const TCase Cases[] = {
      // Bytes after system upper-casing: "_" (0x5F) after the letters, an
      // accented letter (0xC9) after them all.
      {0, {"A", "a2", "b", "ez", "_x", "\xE9t\xE9"}},
      // English: punctuation first, accents count for nothing beside "e".
      {EnglishUS, {"_x", "A", "a2", "b", "\xE9t\xE9", "ez"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Locale);
    TDIRIDILocaleStringList List;
    List.SetLocaleID(C.Locale);
    // The locale was set while the list was empty, so the order comes from inserting at the right
    // place and not from a later sort.
    for (const std::string& W : Words) List.Add(W);
    EXPECT_EQ(Strings(List), C.Expected);
  }
}

TEST(LocaleStringList, DuplicatesAreJudgedByTheLocale) {
  struct TCase {
    Integer Locale;
    Integer Count;
  };
  for (const TCase& C : {TCase{0, 2}, TCase{EnglishUS, 1}}) {
    TDIRIDILocaleStringList List;
    List.SetLocaleID(C.Locale);
    EXPECT_EQ(List.Add("e"), 0);
    // An ignored duplicate returns the index of the string already there, and that string keeps
    // its spelling, as the last check shows.
    EXPECT_EQ(List.Add("E"), 0);  // equal without regard to case: ignored
    List.Add("\xE9");             // equal to "e" only where accents do not count
    EXPECT_EQ(List.Count(), C.Count) << C.Locale;
    EXPECT_EQ(List.GetString(0), "e");
  }
}

TEST(LocaleStringList, AcceptedDuplicatesAndRefusedOnes) {
  TDIRIDILocaleStringList List;
  List.SetDuplicates(dupAccept);
  // The list becomes "a", three strings equal to "b", then "c", so a search for "B" has indexes 1
  // to 3 to choose from.
  List.Add("b");
  List.Add("a");
  List.Add("B");
  List.Add("c");
  List.Add("b");
  EXPECT_EQ(List.Count(), 5);
  Integer Index = -1;
  EXPECT_TRUE(List.Find("B", Index));
  EXPECT_EQ(Index, 1);  // the first of the equal ones

  // Duplicates already stored stay when the mode changes; the next Add is what raises, since "C"
  // equals "c", and the count remains 5.
  List.SetDuplicates(dupError);
  try {
    List.Add("C");
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(), "String list does not allow duplicates");
  }
  EXPECT_EQ(List.Count(), 5);
}

TEST(LocaleStringList, FindUsingPartialsMatchesStarredPrefixes) {
  for (Integer Locale : {0, EnglishUS}) {
    SCOPED_TRACE(Locale);
    TDIRIDILocaleStringList List;
    List.SetLocaleID(Locale);
    // The star in a stored string makes it match whatever starts with the part before it, without
    // regard to case; the sorted order is "ab*", "m", "xyz".
    for (const char* S : {"ab*", "m", "xyz"}) List.Add(S);
    Integer Index = -1;
    EXPECT_TRUE(List.FindUsingPartials("abcdef", Index));
    EXPECT_EQ(Index, 0);
    // Plain Find gives the star no special meaning.
    EXPECT_FALSE(List.Find("abcdef", Index));
    EXPECT_TRUE(List.FindUsingPartials("ABC", Index));
    // Nothing has to follow the prefix, so "ab" matches, while "a" is shorter than the prefix and
    // does not.
    EXPECT_TRUE(List.FindUsingPartials("ab", Index));
    EXPECT_FALSE(List.FindUsingPartials("a", Index));
    EXPECT_TRUE(List.FindUsingPartials("XYZ", Index));
    EXPECT_EQ(Index, 2);
    EXPECT_FALSE(List.FindUsingPartials("xy", Index));  // no star: whole strings
  }
}

TEST(LocaleStringList, FindPartialComparesLeadingCharactersFromTheIndexGiven) {
  TDIRIDILocaleStringList List;
  for (const char* S : {"apple", "banana", "bandana", "cherry"}) List.Add(S);
  Integer Index = 0;
  // Length 3 cuts both sides to "BAN" and "ban"; "apple" at 0 is passed over and "banana" at 1
  // matches.
  EXPECT_TRUE(List.FindPartial("BANjo", Index, 3));
  EXPECT_EQ(Index, 1);
  // Continuing after the previous match finds the next one.
  Index = 2;
  EXPECT_TRUE(List.FindPartial("ban", Index, 3));
  EXPECT_EQ(Index, 2);
  Index = 3;
  // No match is left from "cherry" on, and Index stays at 3. A start beyond the end comes back as
  // the count, 4.
  EXPECT_FALSE(List.FindPartial("ban", Index, 3));
  EXPECT_EQ(Index, 3);
  Index = 99;  // beyond the list: nothing to search
  EXPECT_FALSE(List.FindPartial("ban", Index, 3));
  EXPECT_EQ(Index, 4);
}

TEST(LocaleStringList, ChangingTheLocaleResortsASortedList) {
  TDIRIDILocaleStringList List;
  for (const char* S : {"b", "_x", "A"}) List.Add(S);
  EXPECT_EQ(Strings(List), (std::vector<std::string>{"A", "b", "_x"}));
  // Strings already stored have to be put in the new order, or later searches would look by rules
  // the list does not follow; the IndexOf calls check this.
  List.SetLocaleID(EnglishUS);
  EXPECT_EQ(Strings(List), (std::vector<std::string>{"_x", "A", "b"}));
  EXPECT_EQ(List.IndexOf("_X"), 0);
  EXPECT_EQ(List.IndexOf("B"), 2);
}

TEST(LocaleStringList, UnsortedListsKeepTheirOrderUntilSorted) {
  TDIRIDILocaleStringList List;
  // A position chosen by the caller could break the order, so a sorted list refuses Insert, and
  // SetString likewise at the end of the test.
  EXPECT_THROW(List.Insert(0, "x"), EDIRIDIError);
  List.SetSorted(false);
  for (const char* S : {"c", "a", "b"}) List.Add(S);
  // The adds give c, a, b; inserting makes it c, d, a, b, and replacing index 0 gives e, d, a, b.
  List.Insert(1, "d");
  List.SetString(0, "e");
  EXPECT_EQ(Strings(List), (std::vector<std::string>{"e", "d", "a", "b"}));
  EXPECT_EQ(List.IndexOf("A"), 2);
  List.SetSorted(true);
  EXPECT_EQ(Strings(List), (std::vector<std::string>{"a", "b", "d", "e"}));
  try {
    List.SetString(0, "z");
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(), "Operation not allowed on sorted list");
  }
}

TEST(LocaleStringList, ObjectsTravelWithTheirStrings) {
  TDIRIDILocaleStringList List;
  TDIRIDIBaseObject Marker;
  // Marker lives on the stack, so the test relies on the list not freeing it when "m" is deleted.
  List.AddObject("m", &Marker);
  List.AddObjectValue("b", 17);
  List.Add("z");
  EXPECT_EQ(List.GetObject(List.IndexOf("m")), &Marker);
  // "b" was added after "m" but sorts before it, so its number is found at index 0.
  EXPECT_EQ(List.GetObjectValue(0), 17);
  List.SetObjectValue(2, 65535);
  EXPECT_EQ(List.GetObjectValue(2), 65535);

  TDIRIDILocaleStringList Copy;
  Copy.SetLocaleID(EnglishUS);
  Copy.Add("old");
  // Replaces the old contents and brings objects and numbers along, but the target keeps its own
  // locale.
  Copy.Assign(List);
  EXPECT_EQ(Strings(Copy), (std::vector<std::string>{"b", "m", "z"}));
  EXPECT_EQ(Copy.GetObject(1), &Marker);
  EXPECT_EQ(Copy.GetObjectValue(2), 65535);
  EXPECT_EQ(Copy.LocaleID(), EnglishUS);

  List.Delete(1);
  EXPECT_EQ(Strings(List), (std::vector<std::string>{"b", "z"}));
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
}

TEST(LocaleStringList, IndexesOutsideTheListRaise) {
  TDIRIDILocaleStringList List;
  List.Add("a");
  // Valid indexes run from 0 to Count - 1, so with one string 1 is already outside.
  EXPECT_THROW(List.GetString(1), EDIRIDIError);
  EXPECT_THROW(List.GetObject(-1), EDIRIDIError);
  EXPECT_THROW(List.SetObjectValue(1, 0), EDIRIDIError);
  EXPECT_THROW(List.Delete(1), EDIRIDIError);
  try {
    List.GetString(3);
    FAIL() << "no error";
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(), "List index out of bounds (3)");
  }
}

TEST(LocaleStringListsEqual, ComparesItemByItemThroughTheLocale) {
  TDIRIDILocaleStringList Upper;
  TDIRIDILocaleStringList Lower;
  FillStopWords(Upper);
  for (const char* W : DefaultStopWords) {
    std::string S(W);
    // Shifting by the distance between 'A' and 'a' works because the stop words consist of capital
    // letters alone.
    for (char& C : S) C = static_cast<char>(C - 'A' + 'a');
    Lower.Add(S);
  }
  // Two null lists count as equal, while a null and a real list do not.
  EXPECT_TRUE(LocaleStringListsEqual(0, nullptr, nullptr));
  EXPECT_FALSE(LocaleStringListsEqual(0, &Upper, nullptr));
  EXPECT_FALSE(LocaleStringListsEqual(0, nullptr, &Upper));
  EXPECT_TRUE(LocaleStringListsEqual(0, &Upper, &Lower));
  // Index 21 is the last of the 22 words, so the lists now differ in length alone.
  Lower.Delete(21);
  EXPECT_FALSE(LocaleStringListsEqual(0, &Upper, &Lower));

  TDIRIDILocaleStringList Accented;
  TDIRIDILocaleStringList Plain;
  Accented.Add("caf\xE9");
  Plain.Add("cafe");
  EXPECT_FALSE(LocaleStringListsEqual(0, &Accented, &Plain));
  // Both lists were built under locale 0, so it is the locale passed in that makes the accented
  // letter equal to the plain one.
  EXPECT_TRUE(LocaleStringListsEqual(EnglishUS, &Accented, &Plain));
}

}  // namespace
}  // namespace diridi
