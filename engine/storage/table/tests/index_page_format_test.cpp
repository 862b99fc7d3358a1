/*
 * Checks the byte layout of index pages on plain memory buffers, with no table or file opened.
 * Tests build fixed-width entries in TEntries, have PackKeys lay them into an area, and compare
 * the area with hand-written bytes or send it back through UnpackKeys. PackKeys also writes the
 * duplicate count (d) and trailing count (t) it chose into the entries, so those counts mean
 * something only after a pack or an unpack. Areas are mostly prefilled with 0xEE, which makes it
 * visible which bytes were written. The later tests feed damaged areas and areas that are too
 * small, and expect a refusal.
 */
#include "engine/storage/table/index_page_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using Bytes = std::vector<Byte>;

// Every multi-byte value has distinct bytes, so a swapped byte order or a shifted field shows up
// in the comparison. The 13 bytes are the type (1), key count (2), left number (4), right number
// (4) and compressed size (2), low byte first. The right number -2 becomes FE FF FF FF, which also
// shows that the sign survives the way back.
TEST(IndexPageFormatTest, HeaderFieldsSitAtTheirOffsets) {
  TDIRIDIPageHeader Header;
  Header.PageType = DIRIDI_ROOT_LEAF_PAGE;
  Header.NumberOfKeys = 0x0102;
  Header.LeftNumber = 0x03040506;
  Header.RightNumber = -2;
  Header.CompressedSize = 0x0708;
  Bytes Page(IndexPageHeaderSize, 0xEE);
  WritePageHeader(Header, Page.data());
  EXPECT_EQ(Page, (Bytes{3, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07}));
  const TDIRIDIPageHeader Back = ReadPageHeader(Page.data());
  EXPECT_EQ(Back.PageType, Header.PageType);
  EXPECT_EQ(Back.NumberOfKeys, Header.NumberOfKeys);
  EXPECT_EQ(Back.LeftNumber, Header.LeftNumber);
  EXPECT_EQ(Back.RightNumber, Header.RightNumber);
  EXPECT_EQ(Back.CompressedSize, Header.CompressedSize);
}

// Entries of a page as the tree code keeps them.
class TEntries {
 public:
  // The key size fixes the width of an entry and the offset of each part after the key, so one
  // object can hold keys of one size only.
  explicit TEntries(Word KeySize) : FKeySize(KeySize) {}
  // The entry starts zeroed, so a short or empty key is padded with zeros and both compression
  // counts start at 0. The key must not be longer than the key size, or it would run into the
  // number behind it.
  void Add(const Bytes& Key, Integer Number, Integer LowerCount = 0) {
    Bytes Entry(KeyEntrySize(FKeySize), 0);
    std::copy(Key.begin(), Key.end(), Entry.begin());
    PutInt32LE(Entry.data() + EntryNumberOffset(FKeySize), Number);
    PutInt32LE(Entry.data() + EntryLowerCountOffset(FKeySize), LowerCount);
    FBytes.insert(FBytes.end(), Entry.begin(), Entry.end());
  }
  Integer Count() const { return static_cast<Integer>(FBytes.size() / KeyEntrySize(FKeySize)); }
  // The pointer holds only until the next Add, which may move the vector's storage. Tests add all
  // entries first and then pass it on.
  Byte* Data() { return FBytes.data(); }
  Byte* Entry(Integer K) { return FBytes.data() + static_cast<size_t>(K) * KeyEntrySize(FKeySize); }
  Bytes Key(Integer K) { return Bytes(Entry(K), Entry(K) + FKeySize); }
  Integer Number(Integer K) { return GetInt32LE(Entry(K) + EntryNumberOffset(FKeySize)); }
  Integer LowerCount(Integer K) { return GetInt32LE(Entry(K) + EntryLowerCountOffset(FKeySize)); }
  // Add leaves this and the trailing count at 0; PackKeys fills them in on the entries it packs,
  // and UnpackKeys on the entries it restores.
  Byte Duplicates(Integer K) { return Entry(K)[EntryDuplicateOffset(FKeySize)]; }
  Byte Trailing(Integer K) { return Entry(K)[EntryTrailingOffset(FKeySize)]; }

 private:
  Word FKeySize;
  Bytes FBytes;
};

TDIRIDIKeyParams Params(Word KeySize, bool Unique, Byte Compression, bool NoStatistics = false) {
  return TDIRIDIKeyParams{KeySize, Unique, Compression, NoStatistics};
}

// Random sorted keys that look like real ones: a presence byte, a text from
// a small alphabet padded with zeros, and for a non-unique index a distinct
// record ID at the end.
std::vector<Bytes> RandomKeys(std::mt19937& Random, const TDIRIDIKeyParams& P, int Count) {
  const int IdBytes = P.KeyUnique ? 0 : 4;
  const int TextBytes = P.KeySize - IdBytes;
  std::vector<Bytes> Keys;
  std::uniform_int_distribution<int> Letter('a', 'c');
  for (int I = 0; I < Count; ++I) {
    Bytes Key(P.KeySize, 0);
    if (TextBytes > 0) {
      // About one key in eight gets presence byte 0 and no text, which leaves a long run of zeros
      // for trailing compression to find.
      Key[0] = Random() % 8 ? 1 : 0;  // some NULL parts
      const int Length = Key[0] ? static_cast<int>(Random() % TextBytes) : 0;
      for (int J = 1; J <= Length && J < TextBytes; ++J) Key[J] = static_cast<Byte>(Letter(Random));
    }
    if (IdBytes) IntegerToKey(static_cast<Integer>(Random() % 100000) * 64 + I, Key.data() + TextBytes);
    Keys.push_back(Key);
  }
  // Sorting puts keys with a common beginning next to each other, which is what the duplicate
  // count, taken against the previous key, depends on. Equal neighbours can occur even for a
  // unique index: with a key size of 1 only the keys 0 and 1 exist.
  std::sort(Keys.begin(), Keys.end());
  return Keys;
}

struct TScheme {
  Byte PageType;
  Byte Compression;
  bool NoStatistics;
};

TEST(IndexPageFormatTest, RandomKeysRoundTripThroughEveryScheme) {
  const TScheme Schemes[] = {
      {DIRIDI_LEAF_PAGE, DIRIDI_COMPRESS_NONE, false},
      {DIRIDI_ROOT_LEAF_PAGE, DIRIDI_COMPRESS_DUPLICATE, false},
      {DIRIDI_LEAF_PAGE, DIRIDI_COMPRESS_TRAILING, false},
      {DIRIDI_LEAF_PAGE, DIRIDI_COMPRESS_FULL, false},
      {DIRIDI_INTERIOR_PAGE, DIRIDI_COMPRESS_FULL, false},
      {DIRIDI_ROOT_INTERIOR_PAGE, DIRIDI_COMPRESS_NONE, true},
  };
  // The fixed seed makes a failing round repeat on the next run with the same library.
  std::mt19937 Random(2024);
  const Integer AreaSize = 4096 - IndexPageHeaderSize;
  for (const TScheme& S : Schemes) {
    for (const bool Unique : {true, false}) {
      for (int Round = 0; Round < 40; ++Round) {
        // The smallest key still has its presence byte: 1 byte for a unique index, 5 for a
        // non-unique one, whose last 4 bytes are the record ID.
        const Word KeySize = static_cast<Word>((Unique ? 1 : 5) + Random() % 300);
        const TDIRIDIKeyParams P = Params(KeySize, Unique, S.Compression, S.NoStatistics);
        // Counts 8 bytes beside each key, the number and the count below, so that the chosen keys
        // fit under every scheme. A fully compressed leaf key adds at most 2 count bytes and a
        // 4-byte number, which is less. With a key size of 300, 4083 / 308 allows up to 13 keys.
        const int Fits = AreaSize / (KeySize + 8);
        const std::vector<Bytes> Keys = RandomKeys(Random, P, 1 + static_cast<int>(Random() % Fits));
        TEntries In(KeySize);
        for (size_t K = 0; K < Keys.size(); ++K)
          In.Add(Keys[K], static_cast<Integer>(K * 7 + 1), static_cast<Integer>(K * 3 + 2));
        Bytes Area(AreaSize, 0xEE);
        const Integer Used = PackKeys(P, S.PageType, In.Data(), In.Count(), Area.data(), AreaSize);
        ASSERT_GT(Used, 0);
        // The area was filled with 0xEE, so zeros behind the packed bytes can only come from
        // PackKeys clearing the rest.
        EXPECT_TRUE(std::all_of(Area.begin() + Used, Area.end(), [](Byte B) { return B == 0; }));

        TEntries Out(KeySize);
        // UnpackKeys writes into entries the caller has already made room for, so one blank entry
        // per key is added first.
        for (size_t K = 0; K < Keys.size(); ++K) Out.Add({}, 0);
        Integer Packed = -1;
        ASSERT_TRUE(UnpackKeys(P, S.PageType, Out.Count(), Area.data(), AreaSize, Out.Data(), Packed))
            << "scheme " << int(S.Compression) << " key size " << KeySize;
        EXPECT_EQ(Packed, Used);
        Integer Sum = 0;
        for (Integer K = 0; K < Out.Count(); ++K) {
          ASSERT_EQ(Out.Key(K), Keys[K]) << K;
          EXPECT_EQ(Out.Number(K), K * 7 + 1);
          // The count below is stored only on interior pages with statistics; elsewhere it must
          // come back as 0 although In held K * 3 + 2.
          const bool Statistics = IsInteriorPageType(S.PageType) && !S.NoStatistics;
          EXPECT_EQ(Out.LowerCount(K), Statistics ? K * 3 + 2 : 0);
          EXPECT_EQ(Out.Duplicates(K), In.Duplicates(K));
          EXPECT_EQ(Out.Trailing(K), In.Trailing(K));
          // Adding up the size of each key from its own two counts must give the same total as
          // PackKeys returned, which ties PackedKeySize to the real layout.
          Sum += PackedKeySize(P, S.PageType, Out.Duplicates(K), Out.Trailing(K));
        }
        EXPECT_EQ(Sum, Used);
      }
    }
  }
}

// Uncompressed keys are laid end to end: the key bytes, the number and, on
// an interior page with statistics, the count below. Every short key size
// (where the copy takes its word-sized paths) is checked byte for byte
// against that layout, with nothing written past the packed bytes but the
// zero fill.
TEST(IndexPageFormatTest, UncompressedKeysOfEveryShortSizeLieEndToEnd) {
  // The last scheme asks for full compression on an interior page and still expects the plain
  // layout: interior keys carry no count bytes.
  const TScheme Schemes[] = {
      {DIRIDI_LEAF_PAGE, DIRIDI_COMPRESS_NONE, false},
      {DIRIDI_INTERIOR_PAGE, DIRIDI_COMPRESS_NONE, false},
      {DIRIDI_ROOT_INTERIOR_PAGE, DIRIDI_COMPRESS_FULL, true},
  };
  for (const TScheme& S : Schemes) {
    for (Word KeySize = 1; KeySize <= 40; ++KeySize) {
      const TDIRIDIKeyParams P = Params(KeySize, true, S.Compression, S.NoStatistics);
      const bool Statistics = IsInteriorPageType(S.PageType) && !S.NoStatistics;
      TEntries In(KeySize);
      Bytes Expected;
      for (int K = 0; K < 5; ++K) {
        Bytes Key(KeySize);
        // Key K uses the values K * 41 + 1 to K * 41 + 40 at most, so no byte value occurs in two
        // keys and the largest, 204, does not wrap. A byte copied from the wrong place therefore
        // cannot match by chance.
        for (Word B = 0; B < KeySize; ++B) Key[B] = static_cast<Byte>(K * 41 + B + 1);
        const Integer Number = 0x01020304 * (K + 1);
        const Integer Lower = 0x0A0B0C0D + K;
        In.Add(Key, Number, Lower);
        Expected.insert(Expected.end(), Key.begin(), Key.end());
        Byte Word4[4];
        PutInt32LE(Word4, Number);
        Expected.insert(Expected.end(), Word4, Word4 + 4);
        if (Statistics) {
          PutInt32LE(Word4, Lower);
          Expected.insert(Expected.end(), Word4, Word4 + 4);
        }
      }
      // Seven spare bytes inside the area must be zeroed, while the 16 bytes behind it must stay
      // 0xEE. For 1-byte keys on a leaf that is 5 * 5 = 25 packed bytes, an area of 32 and a
      // buffer of 48.
      const Integer AreaSize = static_cast<Integer>(Expected.size()) + 7;
      Bytes Area(AreaSize + 16, 0xEE);
      ASSERT_EQ(PackKeys(P, S.PageType, In.Data(), In.Count(), Area.data(), AreaSize),
                static_cast<Integer>(Expected.size()))
          << "key size " << KeySize;
      EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Area.begin())) << "key size " << KeySize;
      EXPECT_TRUE(std::all_of(Area.begin() + static_cast<std::ptrdiff_t>(Expected.size()),
                              Area.begin() + AreaSize, [](Byte B) { return B == 0; }));
      EXPECT_TRUE(std::all_of(Area.begin() + AreaSize, Area.end(), [](Byte B) { return B == 0xEE; }))
          << "key size " << KeySize;
    }
  }
}

TEST(IndexPageFormatTest, CompressedLeafHoldsMoreKeysThanAnUncompressedOne) {
  // Keys of a 40-character text index on similar names.
  const Word KeySize = 42;
  const Integer AreaSize = 1024 - IndexPageHeaderSize;
  // Adds one key at a time and packs the whole set again until PackKeys returns a negative value;
  // the key that failed is taken off the count. The five-digit numbers keep the keys ascending.
  auto KeysThatFit = [&](Byte Compression) {
    const TDIRIDIKeyParams P = Params(KeySize, true, Compression);
    TEntries Entries(KeySize);
    for (int K = 0;; ++K) {
      Bytes Key(KeySize, 0);
      const std::string Text = "customer " + std::to_string(10000 + K);
      Key[0] = 1;
      std::copy(Text.begin(), Text.end(), Key.begin() + 1);
      Entries.Add(Key, K + 1);
      Bytes Area(AreaSize);
      if (PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), Entries.Count(), Area.data(), AreaSize) < 0)
        return Entries.Count() - 1;
    }
  };
  // An uncompressed entry takes 42 + 4 bytes, so 1011 / 46 gives 21 keys. With trailing
  // compression the 27 zeros after "customer 10000" go, and an entry takes 1 + 15 + 4 = 20 bytes.
  const Integer Plain = KeysThatFit(DIRIDI_COMPRESS_NONE);
  EXPECT_EQ(Plain, AreaSize / (KeySize + 4));
  EXPECT_GT(KeysThatFit(DIRIDI_COMPRESS_DUPLICATE), Plain);
  EXPECT_GT(KeysThatFit(DIRIDI_COMPRESS_TRAILING), Plain);
  EXPECT_GT(KeysThatFit(DIRIDI_COMPRESS_FULL), KeysThatFit(DIRIDI_COMPRESS_DUPLICATE));
}

TEST(IndexPageFormatTest, DuplicateCountStopsAt254) {
  const Word KeySize = 400;
  for (const Byte Compression : {DIRIDI_COMPRESS_DUPLICATE, DIRIDI_COMPRESS_FULL}) {
    const TDIRIDIKeyParams P = Params(KeySize, true, Compression);
    // The keys agree in their first 300 bytes, more than the count may express, and contain no
    // zeros, so nothing is saved at the end.
    Bytes A(KeySize, 'x'), B(KeySize, 'x');
    A[300] = 'a';
    B[300] = 'b';
    TEntries Entries(KeySize);
    Entries.Add(A, 1);
    Entries.Add(B, 2);
    Bytes Area(4000);
    const Integer Used = PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), 2, Area.data(), 4000);
    EXPECT_EQ(Entries.Duplicates(1), 254);
    const Integer CountBytes = Compression == DIRIDI_COMPRESS_FULL ? 2 : 1;
    // The first key is stored whole and the second from byte 254 on, although bytes 254 to 299 are
    // equal too. With full compression that is 2 * 6 + 400 + 146 = 558 bytes, with duplicate
    // compression alone 556.
    EXPECT_EQ(Used, 2 * (CountBytes + 4) + KeySize + (KeySize - 254));
    // The second key starts right after the first, its d byte first.
    EXPECT_EQ(Area[CountBytes + KeySize + 4], 254);
  }
}

TEST(IndexPageFormatTest, ShortRemainderOfANonUniqueKeyIsStoredWhole) {
  // A non-unique index on one Boolean field: presence, 2 value bytes, 4 ID
  // bytes. Two keys share the value, so d = 3 and KeySize - d = 4 < 5.
  const Word KeySize = 7;
  const TDIRIDIKeyParams P = Params(KeySize, false, DIRIDI_COMPRESS_FULL);
  TEntries Entries(KeySize);
  Entries.Add({1, 0, 1, 0x80, 0, 0, 5}, 10);
  // The zeros that end this key belong to its record ID and must stay in the packed bytes.
  Entries.Add({1, 0, 1, 0x81, 0, 0, 0}, 11);
  Bytes Area(100, 0xEE);
  const Integer Used = PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), 2, Area.data(), 100);
  EXPECT_EQ(Entries.Duplicates(1), 3);
  EXPECT_EQ(Entries.Trailing(1), 0);
  // First key: d 0, t 0 (the byte before the ID is not zero), 7 bytes, number.
  // Second: d 3, t 0, bytes 3..6 whole, number.
  const Bytes Expected = {0, 0, 1, 0, 1, 0x80, 0, 0, 5, 10, 0, 0, 0,
                          3, 0, 0x81, 0, 0, 0, 11, 0, 0, 0};
  ASSERT_EQ(Used, static_cast<Integer>(Expected.size()));
  EXPECT_EQ(Bytes(Area.begin(), Area.begin() + Used), Expected);
}

TEST(IndexPageFormatTest, TrailingZerosOfANonUniqueKeyAreTakenBeforeTheId) {
  // presence + 6-byte text "ab" + zeros, then the ID.
  const Word KeySize = 11;
  const TDIRIDIKeyParams P = Params(KeySize, false, DIRIDI_COMPRESS_TRAILING);
  TEntries Entries(KeySize);
  // The three zeros at the very end are part of the ID and are not counted; t covers the four text
  // zeros in front of it. The packed key is 1 + 7 + 4 = 12 bytes, and a reader has to put the
  // zeros back between the text and the ID.
  Entries.Add({1, 'a', 'b', 0, 0, 0, 0, 0x80, 0, 0, 0}, 3);
  Bytes Area(50, 0xEE);
  const Integer Used = PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), 1, Area.data(), 50);
  EXPECT_EQ(Entries.Trailing(0), 4);
  const Bytes Expected = {4, 1, 'a', 'b', 0x80, 0, 0, 0, 3, 0, 0, 0};
  ASSERT_EQ(Used, static_cast<Integer>(Expected.size()));
  EXPECT_EQ(Bytes(Area.begin(), Area.begin() + Used), Expected);
}

// The first key has no predecessor to copy from, so a reader must treat its d as 0 whatever the
// byte says. Taking the 2 at its word would read one key byte instead of three and find the number
// in the wrong place.
TEST(IndexPageFormatTest, FirstKeysDuplicateByteIsIgnored) {
  const TDIRIDIKeyParams P = Params(3, true, DIRIDI_COMPRESS_DUPLICATE);
  // d byte 2 on the first key, then all 3 key bytes as a d of 0 stores them.
  const Bytes Area = {2, 'x', 'y', 'z', 9, 0, 0, 0};
  TEntries Out(3);
  Out.Add({}, 0);
  Integer Packed = 0;
  ASSERT_TRUE(UnpackKeys(P, DIRIDI_LEAF_PAGE, 1, Area.data(), 8, Out.Data(), Packed));
  EXPECT_EQ(Out.Key(0), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(Out.Number(0), 9);
  EXPECT_EQ(Packed, 8);
}

TEST(IndexPageFormatTest, CorruptAreasAreRefused) {
  struct TCase {
    const char* Name;
    TDIRIDIKeyParams Params;
    Byte PageType;
    Integer NumberOfKeys;
    Bytes Area;
  };
  // Each area breaks one rule. In "d + t above the key size" the second key has d 3 and t 2, each
  // within the 4-byte key but 5 together. In the non-unique case only 4 of the 8 bytes lie before
  // the ID, so t 5 is too much. An unknown page type or compression must be refused even with no
  // keys to read.
  const TCase Cases[] = {
      {"trailing count above the key size", Params(4, true, DIRIDI_COMPRESS_TRAILING), DIRIDI_LEAF_PAGE, 1,
       {5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"duplicate count above the key size", Params(4, true, DIRIDI_COMPRESS_DUPLICATE), DIRIDI_LEAF_PAGE, 2,
       {0, 1, 2, 3, 4, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0}},
      {"d + t above the key size", Params(4, true, DIRIDI_COMPRESS_FULL), DIRIDI_LEAF_PAGE, 2,
       {0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 3, 2, 1, 0, 0, 0, 0, 0}},
      {"non-unique t reaching into the ID", Params(8, false, DIRIDI_COMPRESS_TRAILING), DIRIDI_LEAF_PAGE, 1,
       {5, 0x80, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"last key runs past the area", Params(4, true, DIRIDI_COMPRESS_NONE), DIRIDI_LEAF_PAGE, 2,
       {1, 2, 3, 4, 1, 0, 0, 0, 5, 6, 7, 8, 2, 0}},
      {"compressed key runs past the area", Params(6, true, DIRIDI_COMPRESS_FULL), DIRIDI_LEAF_PAGE, 1,
       {0, 0, 1, 2, 3, 4, 5, 6}},
      {"second compressed key runs past the area", Params(4, true, DIRIDI_COMPRESS_DUPLICATE),
       DIRIDI_LEAF_PAGE, 2, {0, 1, 2, 3, 4, 1, 0, 0, 0, 0, 5, 6}},
      {"more keys than the area can hold", Params(4, true, DIRIDI_COMPRESS_DUPLICATE), DIRIDI_LEAF_PAGE, 60000,
       Bytes(100)},
      {"interior statistics past the area", Params(2, true, DIRIDI_COMPRESS_NONE), DIRIDI_INTERIOR_PAGE, 1,
       {1, 2, 3, 0, 0, 0, 4, 0}},
      {"unknown page type", Params(4, true, DIRIDI_COMPRESS_NONE), 5, 0, Bytes(16)},
      {"unknown compression", Params(4, true, 4), DIRIDI_LEAF_PAGE, 0, Bytes(16)},
      {"negative key count", Params(4, true, DIRIDI_COMPRESS_NONE), DIRIDI_LEAF_PAGE, -1, Bytes(16)},
  };
  for (const TCase& C : Cases) {
    const Integer Keys = std::max<Integer>(C.NumberOfKeys, 0);
    Bytes Entries(static_cast<size_t>(std::min<Integer>(Keys, 16)) * KeyEntrySize(C.Params.KeySize));
    Integer Packed = 0;
    const bool Fits = KeyCountFits(C.Params, C.PageType, C.NumberOfKeys, static_cast<Integer>(C.Area.size()));
    // The entry buffer has room for 16 keys at most, so a larger count has to be turned down by
    // KeyCountFits alone; unpacking it here would write past the buffer.
    if (Keys > 16) {
      EXPECT_FALSE(Fits) << C.Name;
      continue;
    }
    // Either check may be the one that refuses. KeyCountFits comes first, so UnpackKeys never runs
    // on a count that cannot fit.
    EXPECT_FALSE(Fits && UnpackKeys(C.Params, C.PageType, C.NumberOfKeys, C.Area.data(),
                                    static_cast<Integer>(C.Area.size()), Entries.data(), Packed))
        << C.Name;
  }
}

TEST(IndexPageFormatTest, CountsAbove254AreRefused) {
  // No writer stores a count above 254, even where the key would allow it.
  const Word KeySize = 300;
  for (const Byte Compression : {DIRIDI_COMPRESS_DUPLICATE, DIRIDI_COMPRESS_TRAILING}) {
    const TDIRIDIKeyParams P = Params(KeySize, true, Compression);
    // Each key with a count of 0 takes 1 + 300 + 4 = 305 bytes, so the second key's count byte
    // lies at offset 305.
    Bytes Area(2 * (KeySize + 5), 0);
    Area[KeySize + 5] = 255;  // the second key's count
    TEntries Out(KeySize);
    Out.Add({}, 0);
    Out.Add({}, 0);
    Integer Packed = 0;
    EXPECT_FALSE(UnpackKeys(P, DIRIDI_LEAF_PAGE, 2, Area.data(), static_cast<Integer>(Area.size()), Out.Data(),
                            Packed))
        << int(Compression);
    // With 254 the same area is accepted, which shows that the limit itself caused the refusal:
    // 255 is still below the key size of 300. The second key now takes only 1 + 46 + 4 bytes, and
    // the unused rest of the area does no harm.
    Area[KeySize + 5] = 254;
    EXPECT_TRUE(UnpackKeys(P, DIRIDI_LEAF_PAGE, 2, Area.data(), static_cast<Integer>(Area.size()), Out.Data(),
                           Packed))
        << int(Compression);
  }
}

TEST(IndexPageFormatTest, KeysThatDoNotFitAreNotPacked) {
  const TDIRIDIKeyParams P = Params(4, true, DIRIDI_COMPRESS_NONE);
  TEntries Entries(4);
  for (int K = 0; K < 3; ++K) Entries.Add({1, 2, 3, static_cast<Byte>(K)}, K);
  Bytes Area(24 + 8, 0xEE);
  // Three entries of 4 + 4 bytes need 24, so an area of 23 is one byte short and the result is -1.
  // The same entries then fill an area of exactly 24, with nothing left to clear.
  EXPECT_EQ(PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), 3, Area.data(), 23), -1);
  EXPECT_EQ(Area[23], 0xEE) << "nothing written past the area";
  EXPECT_EQ(PackKeys(P, DIRIDI_LEAF_PAGE, Entries.Data(), 3, Area.data(), 24), 24);
}

}  // namespace
}  // namespace diridi
