// Key comparison: NULLs in both orders, partial lengths, the table locale
// against byte order, the RecordID suffix of non-unique keys and the
// full-text keys.
#include "engine/cursor/index/key_comparer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using Bytes = std::vector<Byte>;

constexpr Cardinal kEnUS = 0x0409;

TDIRIDIFieldDefinition Field(Byte DataType, Word Length = 0) {
  TDIRIDIFieldDefinition D;
  D.DataType = DataType;
  D.Length = Length;
  CalcFieldDataSize(D);
  return D;
}

// Keys of an index over the given fields, built part by part.
class TKeyBuilder {
 public:
  TKeyBuilder(std::vector<TDIRIDIFieldDefinition> Fields, std::vector<bool> Descending,
              Cardinal LocaleID = 0)
      : FFields(std::move(Fields)), FDescending(Descending.begin(), Descending.end()) {
    for (const auto& F : FFields) FPointers.push_back(&F);
    bool Raw[128] = {};
    for (size_t I = 0; I < FDescending.size(); ++I) Raw[I] = FDescending[I];
    Comparer = TDIRIDIKeyComparer::ForIndex(LocaleID, static_cast<Integer>(FFields.size()), FPointers.data(),
                                            Raw);
  }

  Integer KeyDataSize() const { return Comparer.KeyDataSize(); }

  // Values: a string for a string field, an integer otherwise; nullopt is
  // NULL. RecordID > 0 appends the suffix of a non-unique index.
  Bytes Key(const std::vector<std::optional<std::string>>& Values, Integer RecordID = 0) const {
    Bytes K(static_cast<size_t>(KeyDataSize()) + (RecordID > 0 ? 4 : 0), 0);
    Integer Pos = 0;
    for (size_t I = 0; I < FFields.size(); ++I) {
      const TDIRIDIFieldDefinition& F = FFields[I];
      if (Values[I]) {
        K[Pos] = 1;
        if (F.DataType == DIRIDI_STRING) {
          std::memcpy(&K[Pos + 1], Values[I]->c_str(), Values[I]->size());
        } else {
          IntegerToKey(std::stoi(*Values[I]), &K[Pos + 1]);
        }
      }
      Pos += GetFieldKeySize(F.DataType, F.DataSize) + 1;
    }
    if (RecordID > 0) IntegerToKey(RecordID, &K[Pos]);
    return K;
  }

  TDIRIDIKeyComparer Comparer;

 private:
  std::vector<TDIRIDIFieldDefinition> FFields;
  std::vector<const TDIRIDIFieldDefinition*> FPointers;
  std::vector<bool> FDescending;
};

Integer Compare(const TDIRIDIKeyComparer& C, const Bytes& A, const Bytes& B, size_t Length = 0) {
  const size_t L = Length == 0 ? A.size() : Length;
  // Exact-size copies: a comparison that reads past Length trips the
  // address sanitizer.
  Bytes CA(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(L));
  Bytes CB(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(L));
  const Integer R = C.CompareKeys(CA.data(), CB.data(), static_cast<Word>(L));
  EXPECT_EQ(C.CompareKeys(CB.data(), CA.data(), static_cast<Word>(L)), -R) << "antisymmetric";
  return R;
}

TEST(KeyComparerTest, NullSortsFirstAscendingAndLastDescending) {
  for (Cardinal Locale : {Cardinal{0}, kEnUS}) {
    for (Byte Type : {DIRIDI_INTEGER, DIRIDI_STRING}) {
      const bool IsString = Type == DIRIDI_STRING;
      const std::string Low = IsString ? "" : "-2147483647";  // the smallest values
      TKeyBuilder Up({Field(Type, 10)}, {false}, Locale);
      TKeyBuilder Down({Field(Type, 10)}, {true}, Locale);
      EXPECT_EQ(Compare(Up.Comparer, Up.Key({std::nullopt}), Up.Key({Low})), -1) << int(Type) << " " << Locale;
      EXPECT_EQ(Compare(Down.Comparer, Down.Key({std::nullopt}), Down.Key({Low})), 1) << int(Type) << " " << Locale;
      EXPECT_EQ(Compare(Up.Comparer, Up.Key({std::nullopt}), Up.Key({std::nullopt})), 0);
    }
  }
}

TEST(KeyComparerTest, DescendingFieldsInvertOnlyTheirOwnPart) {
  // (Integer descending, Integer ascending).
  TKeyBuilder B({Field(DIRIDI_INTEGER), Field(DIRIDI_INTEGER)}, {true, false});
  struct {
    int A1, A2, B1, B2, Expected;
  } Cases[] = {
      {5, 1, 4, 9, -1},   // first part decides, inverted
      {4, 9, 5, 1, 1},
      {5, 1, 5, 2, -1},   // equal first part: second ascends
      {5, 2, 5, 1, 1},
      {-1, 0, 1, 0, 1},   // signs inverted by the key form, then the order
      {7, 7, 7, 7, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Compare(B.Comparer, B.Key({std::to_string(C.A1), std::to_string(C.A2)}),
                      B.Key({std::to_string(C.B1), std::to_string(C.B2)})),
              C.Expected)
        << C.A1 << "," << C.A2 << " vs " << C.B1 << "," << C.B2;
  }
}

TEST(KeyComparerTest, TheTableLocaleOrdersStringsAndLocaleZeroOrdersBytes) {
  struct {
    const char* A;
    const char* B;
    Integer Bytewise;
    Integer ByLocale;
  } Cases[] = {
      {"B", "a", -1, 1},        // upper case letters come first in bytes
      {"\xE9t\xE9", "f", 1, -1},  // an accented e is an e to the locale
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},    // a text before every longer text it starts
      {"a", "A", 1, -1},        // case counts: the locale puts lower first
      {"same", "same", 0, 0},
  };
  TKeyBuilder Bytewise({Field(DIRIDI_STRING, 10)}, {false}, 0);
  TKeyBuilder ByLocale({Field(DIRIDI_STRING, 10)}, {false}, kEnUS);
  TKeyBuilder ByLocaleDown({Field(DIRIDI_STRING, 10)}, {true}, kEnUS);
  for (const auto& C : Cases) {
    EXPECT_EQ(Compare(Bytewise.Comparer, Bytewise.Key({C.A}), Bytewise.Key({C.B})), C.Bytewise) << C.A << " " << C.B;
    EXPECT_EQ(Compare(ByLocale.Comparer, ByLocale.Key({C.A}), ByLocale.Key({C.B})), C.ByLocale) << C.A << " " << C.B;
    EXPECT_EQ(Compare(ByLocaleDown.Comparer, ByLocaleDown.Key({C.A}), ByLocaleDown.Key({C.B})), -C.ByLocale)
        << C.A << " " << C.B;
  }
}

TEST(KeyComparerTest, KeysEqualOverAPartialLengthCompareEqual) {
  // (String(10), Integer): a partial search key holds the string part only,
  // or a prefix of it.
  for (Cardinal Locale : {Cardinal{0}, kEnUS}) {
    TKeyBuilder B({Field(DIRIDI_STRING, 10), Field(DIRIDI_INTEGER)}, {false, false}, Locale);
    const Bytes Smith1 = B.Key({"Smith", "1"});
    const Bytes Smith2 = B.Key({"Smith", "2"});
    const Bytes Smyth = B.Key({"Smyth", "1"});
    EXPECT_EQ(Compare(B.Comparer, Smith1, Smith2), -1);
    EXPECT_EQ(Compare(B.Comparer, Smith1, Smith2, 12), 0) << "the string part only";
    EXPECT_EQ(Compare(B.Comparer, Smith1, Smyth, 12), -1);
    // The first three characters ("Smi", "Smy"), then two ("Sm").
    EXPECT_EQ(Compare(B.Comparer, Smith1, Smyth, 4), -1) << Locale;
    EXPECT_EQ(Compare(B.Comparer, Smith1, Smyth, 3), 0) << Locale;
    EXPECT_EQ(Compare(B.Comparer, Smith1, B.Key({std::nullopt, "1"}), 1), 1) << "presence byte only";
  }
}

TEST(KeyComparerTest, ALocalePartialLengthCutsTheTextToThatManyCharacters) {
  // A length of 3 bytes is the presence byte and two characters.
  TKeyBuilder B({Field(DIRIDI_STRING, 10)}, {false}, kEnUS);
  EXPECT_EQ(Compare(B.Comparer, B.Key({"abz"}), B.Key({"abc"}), 3), 0);
  EXPECT_EQ(Compare(B.Comparer, B.Key({"abz"}), B.Key({"abc"}), 4), 1);
  EXPECT_EQ(Compare(B.Comparer, B.Key({"abz"}), B.Key({"\xE1" "bc"}), 3), 0) << "accents ignored";
  EXPECT_EQ(Compare(B.Comparer, B.Key({"ab"}), B.Key({"AB"}), 3), -1) << "case counts";
}

TEST(KeyComparerTest, EqualValuesOfANonUniqueIndexAreOrderedByRecordID) {
  // The suffix ascends even behind a descending field.
  for (bool Descending : {false, true}) {
    TKeyBuilder B({Field(DIRIDI_STRING, 10)}, {Descending}, kEnUS);
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 1), B.Key({"x"}, 2)), -1);
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 256), B.Key({"x"}, 255)), 1);
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 2147483647), B.Key({"x"}, 1)), 1);
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 7), B.Key({"x"}, 7)), 0);
    // The field still decides first.
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 1), B.Key({"y"}, 9)), Descending ? 1 : -1);
    // Without the suffix the two keys are one value.
    EXPECT_EQ(Compare(B.Comparer, B.Key({"x"}, 1), B.Key({"x"}, 2), 12), 0);
  }
}

TEST(KeyComparerTest, TheBuiltInRecordIDAndHashFieldsCompareAsBytes) {
  const TDIRIDIFieldDefinition ID = RecordIDFieldDefinition();
  const TDIRIDIFieldDefinition Hash = RecordHashFieldDefinition();
  const TDIRIDIFieldDefinition* Fields[] = {&ID, &Hash};
  const bool Descending[] = {false, false};
  const TDIRIDIKeyComparer C = TDIRIDIKeyComparer::ForIndex(kEnUS, 2, Fields, Descending);
  EXPECT_EQ(C.KeyDataSize(), 5 + 17);
  Bytes A(22, 0), B(22, 0);
  A[0] = B[0] = 1;
  IntegerToKey(3, &A[1]);
  IntegerToKey(3, &B[1]);
  A[5] = B[5] = 1;
  A[6] = 0x01;
  B[6] = 0xFF;
  EXPECT_EQ(Compare(C, A, B), -1);
  IntegerToKey(4, &A[1]);
  EXPECT_EQ(Compare(C, A, B), 1);
}

Bytes TextKey(Word FieldNum, const std::string& Word, Integer RecordID) {
  Bytes K(TextIndexKeySize, 0);
  K[0] = 1;
  WordToKey(FieldNum, &K[1]);
  std::memcpy(&K[TextKeyHeaderSize], Word.data(), std::min<size_t>(Word.size(), TextKeyWordSize));
  IntegerToKey(RecordID, &K[TextKeyIDOffset]);
  return K;
}

TEST(KeyComparerTest, FullTextKeysCompareFieldThenWordThenRecordID) {
  const TDIRIDIKeyComparer Bytewise = TDIRIDIKeyComparer::ForFullText(0);
  const TDIRIDIKeyComparer ByLocale = TDIRIDIKeyComparer::ForFullText(kEnUS);
  struct {
    Bytes A, B;
    Integer Bytewise, ByLocale;
  } Cases[] = {
      {TextKey(1, "ZEBRA", 9), TextKey(2, "APPLE", 1), -1, -1},  // field number first
      {TextKey(1, "APPLE", 9), TextKey(1, "BANANA", 1), -1, -1},
      {TextKey(1, "\xC9TAGE", 1), TextKey(1, "FLOOR", 1), 1, -1},  // accented E is an E
      {TextKey(1, "WORD", 1), TextKey(1, "WORD", 2), -1, -1},     // then the record
      {TextKey(1, "WORD", 300), TextKey(1, "WORD", 2), 1, 1},
      {TextKey(1, std::string(61, 'Q'), 1), TextKey(1, std::string(61, 'Q'), 1), 0, 0},
      {TextKey(1, std::string(61, 'Q'), 1), TextKey(1, std::string(60, 'Q'), 1), 1, 1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Compare(Bytewise, C.A, C.B), C.Bytewise);
    EXPECT_EQ(Compare(ByLocale, C.A, C.B), C.ByLocale);
  }
  // A partial length stops inside the word (a word prefix) and before the
  // record ID (a word in any record).
  EXPECT_EQ(Compare(ByLocale, TextKey(1, "WORDS", 1), TextKey(1, "WORD", 5), 7), 0);
  EXPECT_EQ(Compare(ByLocale, TextKey(1, "WORDS", 1), TextKey(1, "WORD", 5), 8), 1);
  EXPECT_EQ(Compare(Bytewise, TextKey(1, "WORD", 1), TextKey(1, "WORD", 5), TextKeyIDOffset), 0);
  EXPECT_EQ(Compare(ByLocale, TextKey(1, "WORD", 1), TextKey(1, "WORD", 5), TextKeyIDOffset + 2), 0);
  EXPECT_EQ(Compare(ByLocale, TextKey(1, "WORD", 1), TextKey(1, "WORD", 5), TextKeyIDOffset + 4), -1);
}

TEST(KeyComparerTest, CompareIntegersGivesTheSign) {
  EXPECT_EQ(CompareIntegers(1, 2), -1);
  EXPECT_EQ(CompareIntegers(2, 2), 0);
  EXPECT_EQ(CompareIntegers(-2147483647 - 1, 2147483647), -1);
  EXPECT_EQ(CompareIntegers(5, -5), 1);
}

}  // namespace
}  // namespace diridi
