/*
 * Gives locales English display names and short abbreviations, and lists the supported locales
 * with both. A locale ID is first looked up in the ID mapping, and one without an entry gives
 * empty text. ICU supplies the display name, which then goes through the Windows-1252 conversion;
 * an abbreviation comes from a fixed table or, failing that, is built from the language and
 * country codes. No state is kept here between calls, so they need no particular order.
 */
#include "engine/storage/engine/locale_data.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/locale_ids.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

struct TAbbreviation {
  Cardinal LocaleID;
  const char* ShortName;
};

// The abbreviations Windows gives its locales, in ascending order of ID.
// Alternative sorts share the abbreviation of their default sort.
constexpr TAbbreviation kAbbreviations[] = {
    {0x0401, "ARA"}, {0x0402, "BGR"}, {0x0403, "CAT"}, {0x0404, "CHT"}, {0x0405, "CSY"},
    {0x0406, "DAN"}, {0x0407, "DEU"}, {0x0408, "ELL"}, {0x0409, "ENU"}, {0x040A, "ESP"},
    {0x040B, "FIN"}, {0x040C, "FRA"}, {0x040D, "HEB"}, {0x040E, "HUN"}, {0x040F, "ISL"},
    {0x0410, "ITA"}, {0x0411, "JPN"}, {0x0412, "KOR"}, {0x0413, "NLD"}, {0x0414, "NOR"},
    {0x0415, "PLK"}, {0x0416, "PTB"}, {0x0418, "ROM"}, {0x0419, "RUS"}, {0x041A, "HRV"},
    {0x041B, "SKY"}, {0x041C, "SQI"}, {0x041D, "SVE"}, {0x041E, "THA"}, {0x041F, "TRK"},
    {0x0420, "URD"}, {0x0421, "IND"}, {0x0422, "UKR"}, {0x0423, "BEL"}, {0x0424, "SLV"},
    {0x0425, "ETI"}, {0x0426, "LVI"}, {0x0427, "LTH"}, {0x0429, "FAR"}, {0x042A, "VIT"},
    {0x042B, "HYE"}, {0x042C, "AZE"}, {0x042D, "EUQ"}, {0x042F, "MKI"}, {0x0436, "AFK"},
    {0x0437, "KAT"}, {0x0438, "FOS"}, {0x0439, "HIN"}, {0x043E, "MSL"}, {0x043F, "KKZ"},
    {0x0441, "SWK"}, {0x0443, "UZB"}, {0x0444, "TTT"}, {0x0456, "GLC"}, {0x0801, "ARI"},
    {0x0804, "CHS"}, {0x0807, "DES"}, {0x0809, "ENG"}, {0x080A, "ESM"}, {0x080C, "FRB"},
    {0x0810, "ITS"}, {0x0813, "NLB"}, {0x0814, "NON"}, {0x0816, "PTG"}, {0x081A, "SRL"},
    {0x081D, "SVF"}, {0x082C, "AZC"}, {0x083E, "MSB"}, {0x0843, "UZC"}, {0x0C01, "ARE"},
    {0x0C04, "ZHH"}, {0x0C07, "DEA"}, {0x0C09, "ENA"}, {0x0C0A, "ESN"}, {0x0C0C, "FRC"},
    {0x0C1A, "SRB"}, {0x1001, "ARL"}, {0x1004, "ZHI"}, {0x1007, "DEL"}, {0x1009, "ENC"},
    {0x100A, "ESG"}, {0x100C, "FRS"}, {0x101A, "HRB"}, {0x1401, "ARG"}, {0x1404, "ZHM"},
    {0x1407, "DEC"}, {0x1409, "ENZ"}, {0x140A, "ESC"}, {0x140C, "FRL"}, {0x1801, "ARM"},
    {0x1809, "ENI"}, {0x180A, "ESA"}, {0x180C, "FRM"}, {0x1C01, "ART"}, {0x1C09, "ENS"},
    {0x1C0A, "ESD"}, {0x2001, "ARO"}, {0x2009, "ENJ"}, {0x200A, "ESV"}, {0x2401, "ARY"},
    {0x2409, "ENB"}, {0x240A, "ESO"}, {0x2801, "ARS"}, {0x2809, "ENL"}, {0x280A, "ESR"},
    {0x2C01, "ARJ"}, {0x2C09, "ENT"}, {0x2C0A, "ESS"}, {0x3001, "ARB"}, {0x3009, "ENW"},
    {0x300A, "ESF"}, {0x3401, "ARK"}, {0x3409, "ENP"}, {0x340A, "ESL"}, {0x3801, "ARU"},
    {0x380A, "ESY"}, {0x3C01, "ARH"}, {0x3C0A, "ESZ"}, {0x4001, "ARQ"}, {0x4009, "ENN"},
    {0x400A, "ESB"}, {0x4409, "ENM"}, {0x440A, "ESE"}, {0x4809, "ENE"}, {0x480A, "ESH"},
    {0x4C0A, "ESI"}, {0x500A, "ESU"},
};

// Binary search that relies on the ascending order of the table, so a new row must go in at its
// place by ID. 0x0417 has no row: the search stops at 0x0418, and the equality test returns
// nullptr instead of passing off "ROM" as its abbreviation.
const char* TableAbbreviation(Word LanguageID) {
  const auto* End = std::end(kAbbreviations);
  const auto* It = std::lower_bound(
      std::begin(kAbbreviations), End, static_cast<Cardinal>(LanguageID),
      [](const TAbbreviation& A, Cardinal ID) { return A.LocaleID < ID; });
  return (It != End && It->LocaleID == LanguageID) ? It->ShortName : nullptr;
}

// The view borrows the buffer of S and is valid only while S lives unchanged. The length goes with
// it because getBuffer promises no terminator.
std::u16string_view View(const icu::UnicodeString& S) {
  return std::u16string_view(S.getBuffer(), static_cast<size_t>(S.length()));
}

bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// A name always gets some text: characters without a code-page form become
// '?' rather than making the locale nameless.
AnsiString NameText(const icu::UnicodeString& S) {
  AnsiString Out;
  // After a failure Out may hold the part converted so far; it is dropped and the whole of S is
  // converted again.
  if (UnicodeToAnsiText(View(S), Out)) return Out;
  return Utf16ToWin1252(View(S), '?');
}

}  // namespace

// Returns false as soon as one character has no form in the code page, and Out then holds an
// incomplete prefix. Each character is first tried directly, then dropped or made a space by its
// category, and last replaced by its NFKC form. Empty input gives true and an empty Out.
bool UnicodeToAnsiText(std::u16string_view Text, AnsiString& Out) {
  Out.clear();
  Out.reserve(Text.size());
  const UChar* P = Text.data();
  const int32_t Length = static_cast<int32_t>(Text.size());
  int32_t I = 0;
  while (I < Length) {
    UChar32 C;
    U16_NEXT(P, I, Length, C);
    Byte B = 0;
    if (UnicodeToWin1252(static_cast<char32_t>(C), B)) {
      Out.push_back(static_cast<char>(B));
      continue;
    }
    const int8_t Category = u_charType(C);
    if (Category == U_FORMAT_CHAR) continue;  // bidi marks and the like: invisible
    // Reached by spaces the direct conversion refused; they become the no-break space of
    // Windows-1252.
    if (Category == U_SPACE_SEPARATOR) {
      Out.push_back(static_cast<char>(0xA0));
      continue;
    }
    UErrorCode Status = U_ZERO_ERROR;
    const icu::Normalizer2* NFKC = icu::Normalizer2::getNFKCInstance(Status);
    if (U_FAILURE(Status) || NFKC == nullptr) return false;
    // Compatibility normalization can yield several characters: the ligature U+FB01 becomes "fi"
    // and adds two bytes.
    icu::UnicodeString Compat = NFKC->normalize(icu::UnicodeString(C), Status);
    if (U_FAILURE(Status)) return false;
    // Each resulting character must convert directly, as the category rules above are not applied
    // again.
    for (int32_t K = 0; K < Compat.length(); K = Compat.moveIndex32(K, 1)) {
      if (!UnicodeToWin1252(static_cast<char32_t>(Compat.char32At(K)), B)) return false;
      Out.push_back(static_cast<char>(B));
    }
  }
  return true;
}

AnsiString LocaleDisplayName(Cardinal LocaleID) {
  const TLocaleIDMapping* M = FindLocaleIDMapping(LocaleID);
  if (M == nullptr) return AnsiString();
  const icu::Locale Full = icu::Locale::createFromName(M->ICUName);
  // The base name carries no keywords, so ICU does not put the collation into the display name in
  // its own form; it is added below.
  const icu::Locale Base = icu::Locale::createFromName(Full.getBaseName());
  icu::UnicodeString Name;
  Base.getDisplayName(icu::Locale::getEnglish(), Name);

  // An alternative sort names its collation inside the parentheses, the way
  // Windows writes "Spanish (Spain, Traditional Sort)", so that it never
  // shares the name of the default sort.
  UErrorCode Status = U_ZERO_ERROR;
  UChar Buffer[128];
  const int32_t Length = uloc_getDisplayKeywordValue(Full.getName(), "collation", "en", Buffer,
                                                     128, &Status);
  // On overflow or another failure the text is empty and the name goes out without a sort. A
  // result that fills all 128 units has no terminator, hence the explicit length.
  const icu::UnicodeString Collation(Buffer, U_SUCCESS(Status) ? std::min<int32_t>(Length, 128) : 0);
  if (U_SUCCESS(Status) && !Collation.isEmpty()) {
    if (Name.endsWith(icu::UnicodeString(u")"))) {
      Name.truncate(Name.length() - 1);
      Name.append(u", ").append(Collation).append(u")");
    } else {
      // "German" with the collation text "Phonebook Sort Order" becomes "German (Phonebook Sort
      // Order)".
      Name.append(u" (").append(Collation).append(u")");
    }
  }
  return NameText(Name);
}

AnsiString LocaleAbbreviation(Cardinal LocaleID) {
  const TLocaleIDMapping* M = FindLocaleIDMapping(LocaleID);
  if (M == nullptr) return AnsiString();
  if (const char* S = TableAbbreviation(LanguageIDOf(LocaleID))) return S;

  const icu::Locale L = icu::Locale::createFromName(M->ICUName);
  // Both views point into L, so L must outlive them.
  const std::string_view Language = L.getLanguage();
  const std::string_view Country = L.getCountry();
  // A three-letter language code such as "fil" ends here with an empty abbreviation.
  if (Language.size() != 2 || !IsAsciiLetter(Language[0]) || !IsAsciiLetter(Language[1])) {
    return AnsiString();
  }
  AnsiString Out{AsciiUpperChar(Language[0]), AsciiUpperChar(Language[1])};
  // Language "cy" with country "GB" gives "CYG"; without a country, or with a numeric region such
  // as "001", the last letter is 'X'.
  Out.push_back(!Country.empty() && IsAsciiLetter(Country[0]) ? AsciiUpperChar(Country[0]) : 'X');
  return Out;
}

// Keeps the order of the mapping. A locale stays in the list even when its abbreviation is empty.
std::vector<TLocaleDescription> SupportedLocales() {
  std::vector<TLocaleDescription> Out;
  for (const TLocaleIDMapping& M : LocaleIDMappings()) {
    // The OS lists each language with its default sort; alternative sorts
    // are valid IDs but not separate entries of the enumeration.
    if (SortIDOf(M.LocaleID) != 0) continue;
    if (!IsValidLocaleID(M.LocaleID)) continue;
    Out.push_back({M.LocaleID, LocaleDisplayName(M.LocaleID), LocaleAbbreviation(M.LocaleID)});
  }
  return Out;
}

}  // namespace diridi
