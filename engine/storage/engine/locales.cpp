/*
 * Builds the engine's list of locales and answers lookups in it by name and by ID. PopulateLocales
 * collects the entries in a local vector, sorts them behind ANSI Standard and then replaces the
 * member list, which the lookups scan from the front. Character maps are not built at that point:
 * a locale sorts its own on the first GetCharMap call and keeps it until SetID marks it stale. The
 * format-settings methods only forward to the functions of locale_settings.h and do not use the
 * list.
 */
#include "engine/storage/engine/locales.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/locale_ids.h"
#include "engine/storage/engine/locale_data.h"

namespace diridi {

namespace {

TDIRIDILocaleCharMap MakeIdentityMap() {
  TDIRIDILocaleCharMap Map{};
  for (size_t I = 0; I < Map.size(); ++I) Map[I] = static_cast<char>(static_cast<Byte>(I));
  return Map;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDIRIDILocale

TDIRIDILocale::TDIRIDILocale(TDIRIDIEngineManager* Owner) : FEngineManager(Owner) {}

// Taking the map's lock lets a build under the old ID finish before the flag is cleared, so an old
// map is never left marked as current. The next build overwrites the same array, which changes
// what earlier GetCharMap references show.
void TDIRIDILocale::SetID(Integer Value) {
  std::lock_guard<std::mutex> Guard(FCharMapLock);
  FID = Value;
  FCharMapBuilt.store(false, std::memory_order_release);
}

const TDIRIDILocaleCharMap& TDIRIDILocale::GetCharMap() {
  // Pairs with the release store below: a thread that reads true here also sees the finished map,
  // and skips the lock.
  if (!FCharMapBuilt.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> Guard(FCharMapLock);
    // Another thread may have built the map while this one waited for the lock.
    if (!FCharMapBuilt.load(std::memory_order_relaxed)) {
      BuildLocaleCharMap(FID, FCharMap);
      FCharMapBuilt.store(true, std::memory_order_release);
    }
  }
  return FCharMap;
}

void BuildLocaleCharMap(Integer LocaleID, TDIRIDILocaleCharMap& Map) {
  std::array<Byte, 224> Chars{};
  for (size_t K = 0; K < Chars.size(); ++K) Chars[K] = static_cast<Byte>(32 + K);
  if (LocaleID != 0) {
    const Cardinal ID = static_cast<Cardinal>(LocaleID);
    // Characters that compare equal keep their byte order, so "a" (97) stays ahead of an accented
    // form such as 0xE0 (224).
    std::stable_sort(Chars.begin(), Chars.end(), [ID](Byte A, Byte B) {
      return CompareLocaleChars(ID, static_cast<char>(A), static_cast<char>(B), false) < 0;
    });
  }
  for (size_t I = 0; I < 32; ++I) Map[I] = static_cast<char>(static_cast<Byte>(I));
  for (size_t K = 0; K < Chars.size(); ++K) Map[32 + K] = static_cast<char>(Chars[K]);
}

const TDIRIDILocaleCharMap& AnsiStandardCharMap() {
  static const TDIRIDILocaleCharMap Map = MakeIdentityMap();
  return Map;
}

// ---------------------------------------------------------------------------
// TDIRIDILocaleList

TDIRIDILocaleList::TDIRIDILocaleList(TDIRIDIEngineManager* EngineManager)
    : FEngineManager(EngineManager) {}

TDIRIDILocaleList::~TDIRIDILocaleList() = default;

void TDIRIDILocaleList::PopulateLocales() {
  std::vector<std::unique_ptr<TDIRIDILocale>> Locales;
  auto Add = [this, &Locales](Integer ID, const AnsiString& Name, const AnsiString& ShortName) {
    auto Locale = std::make_unique<TDIRIDILocale>(FEngineManager);
    Locale->SetID(ID);
    Locale->SetName(Name);
    Locale->SetShortName(ShortName);
    Locales.push_back(std::move(Locale));
  };

  Add(AnsiStandardLocaleID, AnsiStandardLocaleName, AnsiStandardLocaleShortName);
  // In the Windows scheme this is (1 << 10) | 7 = 0x0407, the low word of GermanPhoneBookLocaleID
  // (0x10407).
  constexpr Word GermanGermany = MakeLanguageID(7, 1);
  for (const TLocaleDescription& D : SupportedLocales()) {
    if (D.ShortName.empty()) continue;
    Add(static_cast<Integer>(D.LocaleID), D.Name, D.ShortName);
    // SupportedLocales lists default sorts only, so the phone-book sort has to be added by hand.
    if (LanguageIDOf(D.LocaleID) == GermanGermany) {
      Add(GermanPhoneBookLocaleID, GermanPhoneBookLocaleName, GermanPhoneBookLocaleShortName);
    }
  }

  // ANSI Standard stays first; the system's locales follow it by name.
  const Cardinal SortLocale = UserDefaultLocaleID();
  std::stable_sort(Locales.begin() + 1, Locales.end(),
                   [SortLocale](const std::unique_ptr<TDIRIDILocale>& A,
                                const std::unique_ptr<TDIRIDILocale>& B) {
                     return CompareLocaleStr(SortLocale, A->Name(), B->Name(), false) < 0;
                   });

  // Replacing the list last means that an exception above leaves the old one intact; here the old
  // locales and their maps are destroyed.
  FLocales = std::move(Locales);
}

void TDIRIDILocaleList::Clear() { FLocales.clear(); }

TDIRIDILocale& TDIRIDILocaleList::Locale(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    throw EDIRIDIError("Locale index " + std::to_string(Index) + " out of range");
  }
  return *FLocales[static_cast<size_t>(Index)];
}

TDIRIDILocale* TDIRIDILocaleList::FindByID(Integer LocaleID) const {
  for (const auto& L : FLocales) {
    if (L->ID() == LocaleID) return L.get();
  }
  return nullptr;
}

TDIRIDILocale* TDIRIDILocaleList::FindByName(const AnsiString& Name) const {
  for (const auto& L : FLocales) {
    if (CompareTextA(L->Name(), Name) == 0) return L.get();
  }
  return nullptr;
}

// Does not look in FLocales, so true does not promise that FindByID has an entry. Negative IDs are
// refused before the cast would turn them into large unsigned values.
bool TDIRIDILocaleList::IsValidLocale(Integer LocaleID) const {
  if (LocaleID == 0) return true;
  return LocaleID > 0 && IsValidLocaleID(static_cast<Cardinal>(LocaleID));
}

bool TDIRIDILocaleList::IsValidLocaleConstant(const AnsiString& LocaleConstant) const {
  return FindByName(LocaleConstant) != nullptr;
}

// 0 is also the ID of ANSI Standard; IsValidLocaleConstant tells the two cases apart.
Integer TDIRIDILocaleList::ConvertLocaleConstantToID(const AnsiString& LocaleConstant) const {
  const TDIRIDILocale* L = FindByName(LocaleConstant);
  return L != nullptr ? L->ID() : 0;
}

AnsiString TDIRIDILocaleList::ConvertIDToLocaleConstant(Integer LocaleID) const {
  const TDIRIDILocale* L = FindByID(LocaleID);
  return L != nullptr ? L->Name() : AnsiString();
}

// The result is not a C string: byte 0 stands at index 0 and no terminator follows the 256
// characters.
const char* TDIRIDILocaleList::GetLocaleCharMap(Integer LocaleID) const {
  if (TDIRIDILocale* L = FindByID(LocaleID)) return L->GetCharMap().data();
  // Built once for the whole program, so a cursor may keep the pointer even
  // across a reset of the engine.
  return AnsiStandardCharMap().data();
}

void TDIRIDILocaleList::GetLocaleNames(std::vector<TDIRIDILocaleName>& List) const {
  List.clear();
  List.reserve(FLocales.size());
  for (const auto& L : FLocales) List.push_back({L->Name(), L->ID()});
}

// Each call needs its own UnlockLocaleSettings on the same thread. GetLocaleSettings and
// SetLocaleSettings do not enter the section themselves.
void TDIRIDILocaleList::LockLocaleSettings() { FLocaleSection.Enter(); }

void TDIRIDILocaleList::UnlockLocaleSettings() { FLocaleSection.Leave(); }

void TDIRIDILocaleList::GetDefaultLocaleSettings(Integer LocaleID,
                                                 TDIRIDILocaleSettings& LocaleSettings) {
  // Without the qualifier the name would find this member again and recurse.
  diridi::GetDefaultLocaleSettings(LocaleID, LocaleSettings);
}

void TDIRIDILocaleList::GetLocaleSettings(TDIRIDILocaleSettings& LocaleSettings) const {
  GetCurrentLocaleSettings(LocaleSettings);
}

void TDIRIDILocaleList::SetLocaleSettings(const TDIRIDILocaleSettings& NewLocaleSettings) {
  SetCurrentLocaleSettings(NewLocaleSettings);
}

}  // namespace diridi
