/*
 * Translates Windows locale IDs into ICU locale names and holds the process-wide default locale.
 * Lookups run a binary search over a constant table, so new entries must be inserted in ascending
 * order of their ID. The validity check builds on that lookup, then asks ICU once per known ID and
 * remembers the answer under a mutex. The default locale is independent of both: it is a single
 * atomic value, read and written without a lock.
 */
#include "engine/foundation/text/locale_ids.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace diridi {

namespace {

// Sorted by LocaleID (checked by FindLocaleIDMapping's binary search in the
// tests). Where Windows offers an alternative sort under a sort ID, the ICU
// collation keyword of the same sort stands beside it.
constexpr TLocaleIDMapping kLocales[] = {
    {0x0401, "ar-SA", "ar_SA"},
    {0x0402, "bg-BG", "bg_BG"},
    {0x0403, "ca-ES", "ca_ES"},
    {0x0404, "zh-TW", "zh_TW"},
    {0x0405, "cs-CZ", "cs_CZ"},
    {0x0406, "da-DK", "da_DK"},
    {0x0407, "de-DE", "de_DE"},
    {0x0408, "el-GR", "el_GR"},
    {0x0409, "en-US", "en_US"},
    {0x040A, "es-ES_tradnl", "es_ES@collation=traditional"},
    {0x040B, "fi-FI", "fi_FI"},
    {0x040C, "fr-FR", "fr_FR"},
    {0x040D, "he-IL", "he_IL"},
    {0x040E, "hu-HU", "hu_HU"},
    {0x040F, "is-IS", "is_IS"},
    {0x0410, "it-IT", "it_IT"},
    {0x0411, "ja-JP", "ja_JP"},
    {0x0412, "ko-KR", "ko_KR"},
    {0x0413, "nl-NL", "nl_NL"},
    {0x0414, "nb-NO", "nb_NO"},
    {0x0415, "pl-PL", "pl_PL"},
    {0x0416, "pt-BR", "pt_BR"},
    {0x0418, "ro-RO", "ro_RO"},
    {0x0419, "ru-RU", "ru_RU"},
    {0x041A, "hr-HR", "hr_HR"},
    {0x041B, "sk-SK", "sk_SK"},
    {0x041C, "sq-AL", "sq_AL"},
    {0x041D, "sv-SE", "sv_SE"},
    {0x041E, "th-TH", "th_TH"},
    {0x041F, "tr-TR", "tr_TR"},
    {0x0420, "ur-PK", "ur_PK"},
    {0x0421, "id-ID", "id_ID"},
    {0x0422, "uk-UA", "uk_UA"},
    {0x0423, "be-BY", "be_BY"},
    {0x0424, "sl-SI", "sl_SI"},
    {0x0425, "et-EE", "et_EE"},
    {0x0426, "lv-LV", "lv_LV"},
    {0x0427, "lt-LT", "lt_LT"},
    {0x0429, "fa-IR", "fa_IR"},
    {0x042A, "vi-VN", "vi_VN"},
    {0x042B, "hy-AM", "hy_AM"},
    {0x042C, "az-Latn-AZ", "az_Latn_AZ"},
    {0x042D, "eu-ES", "eu_ES"},
    {0x042F, "mk-MK", "mk_MK"},
    {0x0436, "af-ZA", "af_ZA"},
    {0x0437, "ka-GE", "ka_GE"},
    {0x0438, "fo-FO", "fo_FO"},
    {0x0439, "hi-IN", "hi_IN"},
    {0x043E, "ms-MY", "ms_MY"},
    {0x043F, "kk-KZ", "kk_KZ"},
    {0x0441, "sw-KE", "sw_KE"},
    {0x0443, "uz-Latn-UZ", "uz_Latn_UZ"},
    {0x0444, "tt-RU", "tt_RU"},
    {0x0456, "gl-ES", "gl_ES"},
    {0x0801, "ar-IQ", "ar_IQ"},
    {0x0804, "zh-CN", "zh_CN"},
    {0x0807, "de-CH", "de_CH"},
    {0x0809, "en-GB", "en_GB"},
    {0x080A, "es-MX", "es_MX"},
    {0x080C, "fr-BE", "fr_BE"},
    {0x0810, "it-CH", "it_CH"},
    {0x0813, "nl-BE", "nl_BE"},
    {0x0814, "nn-NO", "nn_NO"},
    {0x0816, "pt-PT", "pt_PT"},
    {0x081A, "sr-Latn-CS", "sr_Latn_RS"},
    {0x081D, "sv-FI", "sv_FI"},
    {0x082C, "az-Cyrl-AZ", "az_Cyrl_AZ"},
    {0x083E, "ms-BN", "ms_BN"},
    {0x0843, "uz-Cyrl-UZ", "uz_Cyrl_UZ"},
    {0x0C01, "ar-EG", "ar_EG"},
    {0x0C04, "zh-HK", "zh_HK"},
    {0x0C07, "de-AT", "de_AT"},
    {0x0C09, "en-AU", "en_AU"},
    {0x0C0A, "es-ES", "es_ES"},
    {0x0C0C, "fr-CA", "fr_CA"},
    {0x0C1A, "sr-Cyrl-CS", "sr_Cyrl_RS"},
    {0x1001, "ar-LY", "ar_LY"},
    {0x1004, "zh-SG", "zh_SG"},
    {0x1007, "de-LU", "de_LU"},
    {0x1009, "en-CA", "en_CA"},
    {0x100A, "es-GT", "es_GT"},
    {0x100C, "fr-CH", "fr_CH"},
    {0x101A, "hr-BA", "hr_BA"},
    {0x1401, "ar-DZ", "ar_DZ"},
    {0x1404, "zh-MO", "zh_MO"},
    {0x1407, "de-LI", "de_LI"},
    {0x1409, "en-NZ", "en_NZ"},
    {0x140A, "es-CR", "es_CR"},
    {0x140C, "fr-LU", "fr_LU"},
    {0x1801, "ar-MA", "ar_MA"},
    {0x1809, "en-IE", "en_IE"},
    {0x180A, "es-PA", "es_PA"},
    {0x180C, "fr-MC", "fr_MC"},
    {0x1C01, "ar-TN", "ar_TN"},
    {0x1C09, "en-ZA", "en_ZA"},
    {0x1C0A, "es-DO", "es_DO"},
    {0x2001, "ar-OM", "ar_OM"},
    {0x2009, "en-JM", "en_JM"},
    {0x200A, "es-VE", "es_VE"},
    {0x2401, "ar-YE", "ar_YE"},
    {0x2409, "en-029", "en_029"},
    {0x240A, "es-CO", "es_CO"},
    {0x2801, "ar-SY", "ar_SY"},
    {0x2809, "en-BZ", "en_BZ"},
    {0x280A, "es-PE", "es_PE"},
    {0x2C01, "ar-JO", "ar_JO"},
    {0x2C09, "en-TT", "en_TT"},
    {0x2C0A, "es-AR", "es_AR"},
    {0x3001, "ar-LB", "ar_LB"},
    {0x3009, "en-ZW", "en_ZW"},
    {0x300A, "es-EC", "es_EC"},
    {0x3401, "ar-KW", "ar_KW"},
    {0x3409, "en-PH", "en_PH"},
    {0x340A, "es-CL", "es_CL"},
    {0x3801, "ar-AE", "ar_AE"},
    {0x380A, "es-UY", "es_UY"},
    {0x3C01, "ar-BH", "ar_BH"},
    {0x3C0A, "es-PY", "es_PY"},
    {0x4001, "ar-QA", "ar_QA"},
    {0x4009, "en-IN", "en_IN"},
    {0x400A, "es-BO", "es_BO"},
    {0x4409, "en-MY", "en_MY"},
    {0x440A, "es-SV", "es_SV"},
    {0x4809, "en-SG", "en_SG"},
    {0x480A, "es-HN", "es_HN"},
    {0x4C0A, "es-NI", "es_NI"},
    {0x500A, "es-PR", "es_PR"},
    {0x10407, "de-DE_phoneb", "de_DE@collation=phonebook"},
    {0x10437, "ka-GE_modern", "ka_GE"},
    {0x20804, "zh-CN_stroke", "zh_CN@collation=stroke"},
    {0x21004, "zh-SG_stroke", "zh_SG@collation=stroke"},
    {0x30404, "zh-TW_pronun", "zh_TW@collation=zhuyin"},
    {0x40404, "zh-TW_radstr", "zh_TW@collation=unihan"},
    {0x40411, "ja-JP_radstr", "ja_JP@collation=unihan"},
};

// Atomic because any thread may read it while another sets it; a plain variable would make that a
// data race.
std::atomic<Cardinal> gUserDefaultLocaleID{0x0409};

}  // namespace

// The span refers to the static table itself, so nothing is copied and it stays usable for the
// whole program.
std::span<const TLocaleIDMapping> LocaleIDMappings() { return kLocales; }

const TLocaleIDMapping* FindLocaleIDMapping(Cardinal LocaleID) {
  const auto* End = std::end(kLocales);
  // Finds the first entry whose ID is not below the one asked for, which need not be an exact hit:
  // 0x0417 is not listed, so the search stops at 0x0418.
  const auto* It = std::lower_bound(
      std::begin(kLocales), End, LocaleID,
      [](const TLocaleIDMapping& M, Cardinal ID) { return M.LocaleID < ID; });
  // The end test has to come first, because an ID above the last entry, 0x40411, yields End, which
  // must not be dereferenced. The equality test then turns a near hit such as 0x0418 for 0x0417
  // into nullptr.
  return (It != End && It->LocaleID == LocaleID) ? It : nullptr;
}

bool IsValidLocaleID(Cardinal LocaleID) {
  const TLocaleIDMapping* M = FindLocaleIDMapping(LocaleID);
  // Unknown IDs leave before the cache is reached, so Known can never hold more entries than the
  // table, whatever IDs callers pass in.
  if (M == nullptr) return false;
  // Opening a collator loads ICU data; remember the answer per locale.
  static std::mutex Lock;
  static std::unordered_map<Cardinal, bool> Known;
  // Held until the function returns, including while ICU opens the collator. Two threads asking
  // about the same new ID therefore load its data once, at the price that checks of other table
  // IDs wait meanwhile.
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Known.find(LocaleID);
  if (It != Known.end()) return It->second;
  UErrorCode Status = U_ZERO_ERROR;
  // The collator is opened only to see whether that works and is freed on return; the collators
  // used for comparing are created separately in locale_compare.cpp.
  std::unique_ptr<icu::Collator> C(
      icu::Collator::createInstance(icu::Locale::createFromName(M->ICUName), Status));
  // U_SUCCESS also accepts ICU's warning codes, so a locale that ICU serves with fallback data
  // counts as valid.
  const bool Valid = U_SUCCESS(Status) && C != nullptr;
  // Failures are stored as well, so an ID that ICU could not open stays invalid until the program
  // ends and is not tried again.
  Known.emplace(LocaleID, Valid);
  return Valid;
}

// Relaxed order is enough because the value stands alone: no other data is published through it,
// and a reader sees either the old ID or the new one.
Cardinal UserDefaultLocaleID() { return gUserDefaultLocaleID.load(std::memory_order_relaxed); }

void SetUserDefaultLocaleID(Cardinal LocaleID) {
  // The ID is stored without a table lookup. Comparisons that use the default then follow their
  // usual rules: 0 selects byte order, and an ID missing from the table selects ICU's root
  // collation. A change affects later calls only; a comparison already running keeps the ID it has
  // read.
  gUserDefaultLocaleID.store(LocaleID, std::memory_order_relaxed);
}

}  // namespace diridi
