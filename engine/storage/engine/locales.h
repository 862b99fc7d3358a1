// The engine's locales: the list of locales the engine knows, the lookups
// between locale names and IDs, each locale's character map, and the format
// settings of a locale.
//
// Every table carries a Windows locale ID that decides how its text is
// compared, sorted and upper-cased. Locale 0, "ANSI Standard", means plain
// byte order and system upper-casing. The engine manager is built on one
// TDIRIDILocaleList (a private base) and offers its operations by name.
//
// TDIRIDILocaleList owns its TDIRIDILocale objects. The list is filled by
// PopulateLocales (the engine's Initialize) and emptied by Clear (its Reset)
// only; between the two any thread may read it without a lock. A pointer
// returned by GetLocaleCharMap stays valid until the list is next cleared or
// filled (the fallback map for unknown IDs is valid for the whole program).
// A character map is built on first use, under a lock of its locale, so any
// thread may ask for it.
//
// The locale section (LockLocaleSettings / UnlockLocaleSettings) is
// re-entrant. Callers hold it while they switch format settings temporarily.
// The format settings themselves belong to the calling thread
// (locale_settings.h): GetLocaleSettings and SetLocaleSettings read and
// write the calling thread's current settings and never another thread's.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/engine/locale_settings.h"

namespace diridi {

class TDIRIDIEngineManager;

// Characters 32..255 of the code page in the locale's collating order, after
// the characters 0..31 in their own order.
using TDIRIDILocaleCharMap = std::array<char, 256>;

// One entry of GetLocaleNames: a locale's name with its ID.
struct TDIRIDILocaleName {
  AnsiString Name;
  Integer ID = 0;
};

inline constexpr Integer AnsiStandardLocaleID = 0;
inline constexpr const char* AnsiStandardLocaleName = "ANSI Standard";
inline constexpr const char* AnsiStandardLocaleShortName = "ANSI";

// The locale ID of German (Germany) with the phone-book sort, and its entry.
inline constexpr Integer GermanPhoneBookLocaleID = 0x10407;
inline constexpr const char* GermanPhoneBookLocaleName = "German (German Phone Book)";
inline constexpr const char* GermanPhoneBookLocaleShortName = "DEP";

class TDIRIDILocale : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDILocale(TDIRIDIEngineManager* Owner);

  TDIRIDILocale(const TDIRIDILocale&) = delete;
  TDIRIDILocale& operator=(const TDIRIDILocale&) = delete;

  TDIRIDIEngineManager* EngineManager() const { return FEngineManager; }

  Integer ID() const { return FID; }
  // A new ID makes the next GetCharMap build the map again.
  void SetID(Integer Value);
  const AnsiString& Name() const { return FName; }
  void SetName(const AnsiString& Value) { FName = Value; }
  const AnsiString& ShortName() const { return FShortName; }
  void SetShortName(const AnsiString& Value) { FShortName = Value; }

  // The locale's character map, built on the first call.
  const TDIRIDILocaleCharMap& GetCharMap();

 private:
  TDIRIDIEngineManager* FEngineManager;
  Integer FID = 0;
  AnsiString FName;
  AnsiString FShortName;
  TDIRIDILocaleCharMap FCharMap{};
  std::atomic<bool> FCharMapBuilt{false};
  std::mutex FCharMapLock;
};

// Builds the character map of a locale: 0..31 in place; 32..255 in byte
// order for locale 0, else stably sorted by the locale's collation (case
// counts, accents do not, so "a" and its accented forms sit together).
void BuildLocaleCharMap(Integer LocaleID, TDIRIDILocaleCharMap& Map);

// The identity map of ANSI Standard; lives for the whole program.
const TDIRIDILocaleCharMap& AnsiStandardCharMap();

class TDIRIDILocaleList {
 public:
  explicit TDIRIDILocaleList(TDIRIDIEngineManager* EngineManager = nullptr);
  ~TDIRIDILocaleList();

  TDIRIDILocaleList(const TDIRIDILocaleList&) = delete;
  TDIRIDILocaleList& operator=(const TDIRIDILocaleList&) = delete;

  // Fills the list: ANSI Standard first, then every locale the system
  // supports that has an abbreviation, sorted by Name (the user's default
  // locale, case-sensitive), with "German (German Phone Book)" following
  // German (Germany). Whatever the list held before is dropped.
  void PopulateLocales();
  void Clear();

  Integer Count() const { return static_cast<Integer>(FLocales.size()); }
  // Index 0 .. Count()-1.
  TDIRIDILocale& Locale(Integer Index) const;

  // True for 0 and for every locale ID the system supports.
  bool IsValidLocale(Integer LocaleID) const;
  // Lookups by Name compare case-insensitively.
  bool IsValidLocaleConstant(const AnsiString& LocaleConstant) const;
  // 0 when no locale has that name.
  Integer ConvertLocaleConstantToID(const AnsiString& LocaleConstant) const;
  // The empty text when no locale has that ID.
  AnsiString ConvertIDToLocaleConstant(Integer LocaleID) const;
  // 256 characters: the map of the first locale with the ID, else the ANSI
  // Standard map.
  const char* GetLocaleCharMap(Integer LocaleID) const;
  // Replaces List's contents with every locale's name and ID in list order.
  void GetLocaleNames(std::vector<TDIRIDILocaleName>& List) const;

  void LockLocaleSettings();
  void UnlockLocaleSettings();

  static void GetDefaultLocaleSettings(Integer LocaleID, TDIRIDILocaleSettings& LocaleSettings);
  // The calling thread's current format settings.
  void GetLocaleSettings(TDIRIDILocaleSettings& LocaleSettings) const;
  void SetLocaleSettings(const TDIRIDILocaleSettings& NewLocaleSettings);

 private:
  TDIRIDILocale* FindByID(Integer LocaleID) const;
  TDIRIDILocale* FindByName(const AnsiString& Name) const;

  TDIRIDIEngineManager* FEngineManager;
  // Changed only by PopulateLocales and Clear; read without a lock between.
  std::vector<std::unique_ptr<TDIRIDILocale>> FLocales;
  TDIRIDICriticalSection FLocaleSection;
};

}  // namespace diridi
