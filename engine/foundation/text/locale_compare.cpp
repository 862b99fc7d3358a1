/*
 * Orders and case-maps 8-bit text, either by plain bytes for locale 0 or through ICU for other
 * locales. A process-wide registry builds prototype collators, rank tables and case tables on
 * demand under one mutex. Whole texts are converted to UTF-16 and compared with a clone owned by
 * the calling thread, while single characters are compared through the rank tables and never reach
 * a collator once these are built. The locale 0 branches come first in the public functions, so
 * the registry is not asked about that ID.
 */
#include "engine/foundation/text/locale_compare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_ids.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

using CharRanks = std::array<Integer, 256>;

// Both tables are indexed by the unsigned byte and hold a byte, which is why case mapping can run
// in place without changing the length.
struct CaseTables {
  std::array<Byte, 256> Upper;
  std::array<Byte, 256> Lower;
};

// An ID outside the table gives ICU's root locale rather than an error, so callers need not check
// the ID first.
icu::Locale ICULocaleOf(Cardinal LocaleID) {
  const TLocaleIDMapping* M = FindLocaleIDMapping(LocaleID);
  return M != nullptr ? icu::Locale::createFromName(M->ICUName) : icu::Locale::getRoot();
}

// The lowest bit holds the case flag and the ID sits above it: 0x0409 gives 0x0812 with case and
// 0x0813 without. The 64-bit type keeps the top bit of a 32-bit ID from being lost in the shift.
std::uint64_t CollatorKey(Cardinal LocaleID, bool CaseInsensitive) {
  return (static_cast<std::uint64_t>(LocaleID) << 1) | (CaseInsensitive ? 1U : 0U);
}

// Process-wide data per locale, built on first use and never freed before the
// program ends, so the pointers handed out stay valid. Guarded by Lock.
class LocaleRegistry {
 public:
  static LocaleRegistry& Instance() {
    static LocaleRegistry* R = new LocaleRegistry;  // outlives thread-local clones
    return *R;
  }

  // A fresh clone of the collator, for the calling thread alone.
  std::unique_ptr<icu::Collator> CloneCollator(Cardinal LocaleID, bool CaseInsensitive) {
    // Held across both the lookup and the clone, because Prototype may insert into the map and
    // does no locking itself.
    std::lock_guard<std::mutex> Guard(Lock);
    return std::unique_ptr<icu::Collator>(Prototype(LocaleID, CaseInsensitive).clone());
  }

  const CharRanks& Ranks(Cardinal LocaleID, bool CaseInsensitive) {
    std::lock_guard<std::mutex> Guard(Lock);
    // The map owns each table through a pointer, so a later insertion may rehash the map without
    // moving the table. That is what lets the reference be used after Lock is released; a table
    // must therefore never be replaced or changed once built.
    auto& Slot = RankTables[CollatorKey(LocaleID, CaseInsensitive)];
    if (!Slot) Slot = BuildRanks(Prototype(LocaleID, CaseInsensitive));
    return *Slot;
  }

  const CaseTables& Cases(Cardinal LocaleID) {
    std::lock_guard<std::mutex> Guard(Lock);
    auto& Slot = CaseMaps[LocaleID];
    if (!Slot) Slot = BuildCases(ICULocaleOf(LocaleID));
    return *Slot;
  }

 private:
  // Call only with Lock held. It must not take the lock itself, since std::mutex is not recursive
  // and the public methods already own it.
  icu::Collator& Prototype(Cardinal LocaleID, bool CaseInsensitive) {
    auto& Slot = Prototypes[CollatorKey(LocaleID, CaseInsensitive)];
    if (!Slot) {
      UErrorCode Status = U_ZERO_ERROR;
      Slot.reset(icu::Collator::createInstance(ICULocaleOf(LocaleID), Status));
      if (U_FAILURE(Status) || !Slot) {
        // ICU calls return at once when they are handed a failing status, so it has to be cleared
        // before the root collation is tried.
        Status = U_ZERO_ERROR;
        Slot.reset(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
      }
      if (U_FAILURE(Status) || !Slot)
        throw EDIRIDIError("The collation data of the locale cannot be loaded");
      // Primary strength drops accents and case together; the case level set below brings back
      // case alone. Raising the strength instead would make accents count as well.
      Slot->setStrength(icu::Collator::PRIMARY);
      Slot->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, Status);
      Slot->setAttribute(UCOL_CASE_LEVEL, CaseInsensitive ? UCOL_OFF : UCOL_ON, Status);
      if (U_FAILURE(Status)) throw EDIRIDIError("The collation of the locale cannot be set up");
    }
    return *Slot;
  }

  // Single characters form a total preorder under a collator, so ranking the
  // 256 bytes once turns every later character comparison into two lookups.
  static std::unique_ptr<CharRanks> BuildRanks(icu::Collator& C) {
    std::array<char16_t, 256> Chars;
    for (int I = 0; I < 256; ++I) Chars[I] = Win1252ToUnicode(static_cast<Byte>(I));
    std::array<int, 256> Order;
    std::iota(Order.begin(), Order.end(), 0);
    auto Cmp = [&](int X, int Y) {
      UErrorCode S = U_ZERO_ERROR;
      return C.compare(&Chars[X], 1, &Chars[Y], 1, S);
    };
    // Order holds byte values, not characters, sorted by how their characters collate. Bytes that
    // collate equal end up side by side, which the ranking loop below relies on.
    std::stable_sort(Order.begin(), Order.end(),
                     [&](int X, int Y) { return Cmp(X, Y) == UCOL_LESS; });
    auto Ranks = std::make_unique<CharRanks>();
    Integer Rank = 0;
    for (int I = 0; I < 256; ++I) {
      // The rank rises only where neighbours differ, so equal characters share one. If the sorted
      // run starts with two equal characters and then a greater one, their ranks are 0, 0 and 1.
      if (I > 0 && Cmp(Order[I - 1], Order[I]) != UCOL_EQUAL) ++Rank;
      (*Ranks)[Order[I]] = Rank;
    }
    return Ranks;
  }

  static std::unique_ptr<CaseTables> BuildCases(const icu::Locale& L) {
    auto T = std::make_unique<CaseTables>();
    for (int I = 0; I < 256; ++I) {
      const char16_t C = Win1252ToUnicode(static_cast<Byte>(I));
      T->Upper[I] = MapOne(icu::UnicodeString(C).toUpper(L), static_cast<Byte>(I));
      T->Lower[I] = MapOne(icu::UnicodeString(C).toLower(L), static_cast<Byte>(I));
    }
    return T;
  }

  // The mapped character when it is one character with a single-byte form.
  static Byte MapOne(const icu::UnicodeString& Mapped, Byte Original) {
    Byte Out;
    // The sharp s shows the length test at work: its upper case is the two letters "SS", so the
    // byte keeps its original value.
    if (Mapped.length() == 1 && UnicodeToWin1252(Mapped.charAt(0), Out)) return Out;
    return Original;
  }

  std::mutex Lock;
  std::unordered_map<std::uint64_t, std::unique_ptr<icu::Collator>> Prototypes;
  std::unordered_map<std::uint64_t, std::unique_ptr<CharRanks>> RankTables;
  std::unordered_map<Cardinal, std::unique_ptr<CaseTables>> CaseMaps;
};

// The calling thread's own collators, with the last one used kept at hand.
struct ThreadCollators {
  std::unordered_map<std::uint64_t, std::unique_ptr<icu::Collator>> Clones;
  // No real key has all bits set, since keys use at most 33 bits.
  std::uint64_t LastKey = ~std::uint64_t{0};
  icu::Collator* Last = nullptr;

  icu::Collator& Get(Cardinal LocaleID, bool CaseInsensitive) {
    const std::uint64_t Key = CollatorKey(LocaleID, CaseInsensitive);
    // Consecutive comparisons under one locale and case rule skip the map lookup. Last stays valid
    // when Clones grows, because the map holds pointers and no clone is removed while the thread
    // runs.
    if (Key == LastKey && Last != nullptr) return *Last;
    auto& Slot = Clones[Key];
    if (!Slot) Slot = LocaleRegistry::Instance().CloneCollator(LocaleID, CaseInsensitive);
    if (!Slot) throw EDIRIDIError("The collation of the locale cannot be copied");
    LastKey = Key;
    Last = Slot.get();
    return *Last;
  }
};

thread_local ThreadCollators tCollators;

// UTF-16 form of a Windows-1252 text, on the stack when it is short.
class Utf16Text {
 public:
  // Each byte becomes exactly one UTF-16 unit, so Length serves for both forms; up to 256 units
  // fit in FLocal and longer texts go to FHeap.
  Utf16Text(const char* S, size_t Length) : FLength(Length) {
    char16_t* Out = FLocal;
    if (Length > kLocal) {
      FHeap.resize(Length);
      Out = FHeap.data();
    }
    for (size_t I = 0; I < Length; ++I) Out[I] = Win1252ToUnicode(static_cast<Byte>(S[I]));
    FData = Out;
  }
  // FData may point into this object's own FLocal, so a member-wise copy would point into the
  // source object.
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  const char16_t* Data() const { return FData; }
  int32_t Length() const { return static_cast<int32_t>(FLength); }

 private:
  static constexpr size_t kLocal = 256;
  char16_t FLocal[kLocal];
  std::u16string FHeap;
  const char16_t* FData = nullptr;
  size_t FLength;
};

size_t BoundedLength(const char* S, Integer PartialLength) {
  // strnlen never reads past the limit, so with a positive PartialLength the text needs no
  // terminating zero within that range.
  return PartialLength > 0 ? strnlen(S, static_cast<size_t>(PartialLength)) : strlen(S);
}

Integer Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

Integer CompareBytesOfTexts(const char* A, const char* B, bool CaseInsensitive,
                            Integer PartialLength) {
  const size_t Limit = PartialLength > 0 ? static_cast<size_t>(PartialLength) : SIZE_MAX;
  for (size_t I = 0; I < Limit; ++I) {
    Byte CA = static_cast<Byte>(A[I]);
    Byte CB = static_cast<Byte>(B[I]);
    if (CaseInsensitive) {
      CA = SystemUpperChar(CA);
      CB = SystemUpperChar(CB);
    }
    // The difference is tested before the end of text, so a shorter text sorts first: for "ab" and
    // "abc" the third step compares 0 with "c" and gives -1. Reaching the next line means both
    // bytes are equal, so a zero there ends both texts.
    if (CA != CB) return CA < CB ? -1 : 1;
    if (CA == 0) return 0;
  }
  return 0;
}

void MapCase(const std::array<Byte, 256>& Table, char* Buffer, size_t Length) {
  for (size_t I = 0; I < Length; ++I)
    Buffer[I] = static_cast<char>(Table[static_cast<Byte>(Buffer[I])]);
}

}  // namespace

Integer CompareLocaleStr(Cardinal LocaleID, const char* A, const char* B, bool CaseInsensitive,
                         Integer PartialLength) {
  if (A == nullptr) A = "";
  if (B == nullptr) B = "";
  if (LocaleID == 0) return CompareBytesOfTexts(A, B, CaseInsensitive, PartialLength);
  // The texts are cut before collation, so characters beyond PartialLength cannot influence the
  // result.
  const Utf16Text UA(A, BoundedLength(A, PartialLength));
  const Utf16Text UB(B, BoundedLength(B, PartialLength));
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R = tCollators.Get(LocaleID, CaseInsensitive)
                                 .compare(UA.Data(), UA.Length(), UB.Data(), UB.Length(), Status);
  return Sign(static_cast<int>(R));
}

Integer CompareLocaleStr(Cardinal LocaleID, const AnsiString& A, const AnsiString& B,
                         bool CaseInsensitive, Integer PartialLength) {
  // Passing c_str() means that a zero byte inside either string ends it for the comparison.
  return CompareLocaleStr(LocaleID, A.c_str(), B.c_str(), CaseInsensitive, PartialLength);
}

Integer CompareLocaleChars(Cardinal LocaleID, char A, char B, bool CaseInsensitive) {
  Byte BA = static_cast<Byte>(A);
  Byte BB = static_cast<Byte>(B);
  if (BA == BB) return 0;
  if (LocaleID == 0) {
    if (CaseInsensitive) {
      BA = SystemUpperChar(BA);
      BB = SystemUpperChar(BB);
    }
    return BA < BB ? -1 : (BA > BB ? 1 : 0);
  }
  // Each thread remembers its last rank table, so a run of comparisons under one key takes the
  // registry's mutex only once. The pointer may be kept because the registry never frees its
  // tables.
  thread_local std::uint64_t LastKey = ~std::uint64_t{0};
  thread_local const CharRanks* LastRanks = nullptr;
  const std::uint64_t Key = CollatorKey(LocaleID, CaseInsensitive);
  if (LastRanks == nullptr || LastKey != Key) {
    LastRanks = &LocaleRegistry::Instance().Ranks(LocaleID, CaseInsensitive);
    LastKey = Key;
  }
  const Integer RA = (*LastRanks)[BA];
  const Integer RB = (*LastRanks)[BB];
  return RA < RB ? -1 : (RA > RB ? 1 : 0);
}

Integer CompareLocaleChar(Cardinal LocaleID, const char* PA, const char* PB) {
  const Integer Result = CompareLocaleChars(LocaleID, *PA, *PB);
  // Trail bytes matter only after a tie. Under locale 0 the first bytes alone decide, even for a
  // lead byte.
  if (Result != 0 || LocaleID == 0 || !IsLeadByte(static_cast<Byte>(*PA))) return Result;
  // PA holds a lead byte, so PA[1] exists; PB[1] exists only when PB is not
  // at its end (collation may rank the terminator equal to another byte).
  const char TA = PA[1];
  const char TB = *PB != 0 ? PB[1] : 0;
  if (TA == 0 && TB == 0) return 0;
  if (TA == 0) return -1;
  if (TB == 0) return 1;
  return CompareLocaleChars(LocaleID, TA, TB);
}

void NextCharPtr(bool UseMultiByte, const char*& P) {
  if (*P == 0) return;
  // A lead byte directly before the terminating zero counts as one byte; a step of two would jump
  // over the terminator.
  if (UseMultiByte && IsLeadByte(static_cast<Byte>(*P)) && P[1] != 0)
    P += 2;
  else
    P += 1;
}

void LocaleUpperCase(Cardinal LocaleID, char* Buffer, size_t Length) {
  if (LocaleID == 0)
    SystemUpperCase(Buffer, Length);
  else
    MapCase(LocaleRegistry::Instance().Cases(LocaleID).Upper, Buffer, Length);
}

void LocaleLowerCase(Cardinal LocaleID, char* Buffer, size_t Length) {
  if (LocaleID == 0)
    SystemLowerCase(Buffer, Length);
  else
    MapCase(LocaleRegistry::Instance().Cases(LocaleID).Lower, Buffer, Length);
}

void LocaleUpperCase(Cardinal LocaleID, AnsiString& S) {
  LocaleUpperCase(LocaleID, S.data(), S.size());
}

void LocaleLowerCase(Cardinal LocaleID, AnsiString& S) {
  LocaleLowerCase(LocaleID, S.data(), S.size());
}

Integer CompareTextA(const AnsiString& A, const AnsiString& B) {
  // The result depends on the current default locale, so an order built with it holds only as long
  // as that setting stays the same.
  return CompareLocaleStr(UserDefaultLocaleID(), A, B, true);
}

Integer CompareBytes(const void* A, const void* B, Word Count, bool Descending) {
  // The null tests come before Descending is looked at, so a missing buffer gives the same sign in
  // both directions.
  if (A == nullptr) return 1;
  if (B == nullptr) return -1;
  // Unsigned bytes make 0x80 greater than 0x7F, whatever the signedness of char.
  const Byte* PA = static_cast<const Byte*>(A);
  const Byte* PB = static_cast<const Byte*>(B);
  for (Word I = 0; I < Count; ++I) {
    if (PA[I] != PB[I]) {
      const Integer R = PA[I] > PB[I] ? 1 : -1;
      return Descending ? -R : R;
    }
  }
  return 0;
}

}  // namespace diridi
