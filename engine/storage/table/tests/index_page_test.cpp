// Index pages in the index file's cache: keys round-trip through the file
// for every scheme, the page's key operations and counts, the compressed
// size bookkeeping, raw pages, and corrupt pages on disk.
#include "engine/storage/table/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/table/key_encoding.h"
#include "engine/storage/table/tests/index_file_test_support.h"
#include "engine/storage/table/tests/index_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TIndexTable;
using Bytes = std::vector<Byte>;

constexpr Integer kPageSize = 1024;
constexpr Integer kArea = kPageSize - IndexPageHeaderSize;
constexpr Integer kPageOffset = IndexFileHeaderSize;  // page 1

// The index on Name (String(20): 22 key bytes) in slot 1.
TDIRIDIIndexDefinition ByName(bool Unique, Byte Compression) {
  return testing::IndexOn(testing::TTestFields().Add("Name", DIRIDI_STRING, 20), "ByName", {1}, Unique,
                          Compression);
}

class IndexPageTest : public ::testing::Test {
 protected:
  TDIRIDIScopedEngineManager Manager{true};
  TIndexTable Table{true, "Temp\\orders.dat", "Temp\\orders.idx"};

  void Create(bool Unique = true, Byte Compression = DIRIDI_COMPRESS_NONE) {
    Table.Create(kPageSize, false, {ByName(Unique, Compression)});
  }

  TDIRIDIPage* Get(Integer Number, Integer DefinitionPos = 1) {
    TDIRIDIBuffer* B = nullptr;
    EXPECT_TRUE(Table.Index->GetBuffer(nullptr, DefinitionPos, Number, false, 0, B));
    return static_cast<TDIRIDIPage*>(B);
  }
  void Put(TDIRIDIPage* Page) { Table.Index->PutBuffer(Page); }

  // Writes everything out and empties the cache, so the next Get reads.
  void FlushAndForget() {
    Table.Index->FlushBuffers();
    Table.Index->WriteHeader(false);
    Table.Index->FreeBuffers();
  }
};

// A name key: presence byte, the text, zeros, and for a non-unique index
// the record ID.
Bytes NameKey(const std::string& Name, Integer RecordID, bool Unique) {
  Bytes Key(Unique ? 22 : 26, 0);
  Key[0] = 1;
  std::memcpy(&Key[1], Name.data(), std::min<size_t>(Name.size(), 20));
  if (!Unique) IntegerToKey(RecordID, &Key[22]);
  return Key;
}

// Inserts in key order until the page would overflow; the keys put in.
std::vector<Bytes> Fill(TDIRIDIPage& Page, bool Unique, std::mt19937& Random) {
  std::vector<Bytes> Keys;
  const char* Names[] = {"Anderson", "Andrews", "Baker", "Bakersfield", "Carter", "Carterton"};
  for (Integer Id = 1;; ++Id) {
    const std::string Name = std::string(Names[Random() % 6]) + std::to_string(Random() % 50);
    const Bytes Key = NameKey(Name, Id, Unique);
    const auto At = std::lower_bound(Keys.begin(), Keys.end(), Key);
    if (At != Keys.end() && *At == Key) continue;
    Integer K = static_cast<Integer>(At - Keys.begin());
    Page.InsertKey(Key.data(), K);
    Page.SetRecordNumber(K, Id);
    Page.AdjustKeyCompression(K, true, false);
    if (Page.PageDataOverflowed()) {
      Page.AdjustKeyCompression(K, false, false);
      Page.DeleteKey(K);
      return Keys;
    }
    Keys.insert(At, Key);
  }
}

TEST_F(IndexPageTest, KeysRoundTripThroughTheFileForEveryScheme) {
  std::mt19937 Random(17);
  Integer Uncompressed = 0;
  for (const Byte Compression : {DIRIDI_COMPRESS_NONE, DIRIDI_COMPRESS_DUPLICATE, DIRIDI_COMPRESS_TRAILING,
                                 DIRIDI_COMPRESS_FULL}) {
    for (const bool Unique : {true, false}) {
      Create(Unique, Compression);
      TDIRIDIPage* Page = Get(1);
      Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
      const std::vector<Bytes> Keys = Fill(*Page, Unique, Random);
      std::vector<Integer> Numbers;
      for (Integer K = 1; K <= Page->NumberOfKeys(); ++K) Numbers.push_back(Page->GetRecordNumber(K));
      const Integer Packed = Page->CompressedSize();
      Put(Page);
      FlushAndForget();

      Page = Get(1);
      ASSERT_EQ(Page->NumberOfKeys(), static_cast<Integer>(Keys.size()));
      for (Integer K = 1; K <= Page->NumberOfKeys(); ++K) {
        ASSERT_EQ(Bytes(Page->GetKey(K), Page->GetKey(K) + Page->KeySize()), Keys[K - 1]) << K;
        ASSERT_EQ(Page->GetRecordNumber(K), Numbers[K - 1]);
      }
      EXPECT_EQ(Page->CompressedSize(), Packed);
      const Bytes Disk = Table.IndexBytes();
      EXPECT_EQ(Disk[kPageOffset], DIRIDI_ROOT_LEAF_PAGE);
      EXPECT_EQ(GetUInt16LE(&Disk[kPageOffset + 1]), Keys.size());
      EXPECT_EQ(GetUInt16LE(&Disk[kPageOffset + 11]), Packed);
      if (Compression == DIRIDI_COMPRESS_NONE) {
        EXPECT_EQ(Packed, 0);
        EXPECT_EQ(Page->NumberOfKeys(), Page->MaximumKeys());
        if (Unique) Uncompressed = Page->NumberOfKeys();
      } else {
        EXPECT_LE(Packed, kArea);
        if (Unique) {
          EXPECT_GT(Page->NumberOfKeys(), Uncompressed) << int(Compression);
        }
      }
      Put(Page);
      Table.Close();
    }
  }
}

TEST_F(IndexPageTest, CompressedSizeBookkeepingFollowsInsertsAndDeletes) {
  for (const Byte Compression : {DIRIDI_COMPRESS_DUPLICATE, DIRIDI_COMPRESS_TRAILING, DIRIDI_COMPRESS_FULL}) {
    Create(false, Compression);
    TDIRIDIPage* Page = Get(1);
    Page->SetPageType(DIRIDI_LEAF_PAGE);
    std::mt19937 Random(Compression);
    std::vector<Bytes> Keys;
    for (int Step = 0; Step < 300; ++Step) {
      if (Keys.empty() || Random() % 3 != 0) {
        const Bytes Key = NameKey("Name" + std::to_string(Random() % 40), Step + 1, false);
        const auto At = std::lower_bound(Keys.begin(), Keys.end(), Key);
        Integer K = static_cast<Integer>(At - Keys.begin());
        Page->InsertKey(Key.data(), K);
        Page->AdjustKeyCompression(K, true, false);
        Keys.insert(At, Key);
      } else {
        Integer K = 1 + static_cast<Integer>(Random() % Keys.size());
        Page->AdjustKeyCompression(K, false, false);
        Keys.erase(Keys.begin() + (K - 1));
        Page->DeleteKey(K);
      }
      const Integer Tracked = Page->CompressedSize();
      Page->CalcCompressedSize();
      ASSERT_EQ(Page->CompressedSize(), Tracked) << "step " << Step;
      if (Tracked > kArea) break;
    }
    Put(Page);
    Table.Close();  // an overflowing page is never written
  }
}

TEST_F(IndexPageTest, InsertDeleteAndUpdateMoveTheKeyCounter) {
  Create();
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_LEAF_PAGE);
  const Bytes B = NameKey("B", 0, true), D = NameKey("D", 0, true), C = NameKey("C", 0, true);
  Integer K = 0;
  Page->InsertKey(B.data(), K);
  EXPECT_EQ(K, 1);
  Page->InsertKey(D.data(), K);
  EXPECT_EQ(K, 2);
  K = 1;
  Page->InsertKey(C.data(), K);
  EXPECT_EQ(K, 2);
  EXPECT_EQ(Page->NumberOfKeys(), 3);
  EXPECT_EQ(Page->GetKey(2)[1], 'C');
  EXPECT_EQ(Page->GetKey(3)[1], 'D');
  EXPECT_EQ(Page->GetRecordNumber(2), 0) << "a new entry starts with number 0";
  K = 3;
  Page->DeleteKey(K);
  EXPECT_EQ(K, 2) << "the counter stays within the keys";
  Page->UpdateKey(D.data(), 1);
  EXPECT_EQ(Page->GetKey(1)[1], 'D');
  EXPECT_TRUE(Page->IsDirty());
  for (const Integer Bad : {0, 3, -1}) {
    EXPECT_EQ(Raised([&] { Page->GetKey(Bad); }).Code, DIRIDI_INDEXCORRUPT) << Bad;
  }
  K = 5;
  EXPECT_EQ(Raised([&] { Page->InsertKey(B.data(), K); }).Code, DIRIDI_INDEXCORRUPT);
  Put(Page);
}

TEST_F(IndexPageTest, LowerKeyCountsOfInteriorAndLeafPages) {
  Create();
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_ROOT_INTERIOR_PAGE);
  EXPECT_EQ(Page->GetLowerKeyCount(1), 0) << "no keys yet";
  Integer K = 0;
  for (const char* Name : {"A", "M", "T"}) {
    Page->InsertKey(NameKey(Name, 0, true).data(), K);
    Page->SetLowerKeyCount(K, 10 * K);
  }
  Page->IncLowerKeyCount(2);
  Page->DecLowerKeyCount(3);
  EXPECT_EQ(Page->GetLowerKeyCount(2), 21);
  EXPECT_EQ(Page->TotalLowerKeyCount(), 10 + 21 + 29);
  EXPECT_EQ(Page->GetPageKeyCount(1), 0);
  EXPECT_EQ(Page->GetPageKeyCount(3), 31);
  EXPECT_EQ(Page->MaximumKeys(), kArea / (22 + 8));
  Put(Page);
  FlushAndForget();
  Page = Get(1);
  EXPECT_EQ(Page->GetLowerKeyCount(3), 29) << "counts are stored with interior keys";
  Put(Page);

  TDIRIDIPage* Leaf = Get(2);
  Leaf->SetPageType(DIRIDI_LEAF_PAGE);
  EXPECT_EQ(Leaf->GetLowerKeyCount(1), 1);
  K = 0;
  Leaf->InsertKey(NameKey("A", 0, true).data(), K);
  Leaf->InsertKey(NameKey("B", 0, true).data(), K);
  Leaf->SetLowerKeyCount(1, 7);  // not kept on a leaf
  EXPECT_EQ(Leaf->GetLowerKeyCount(1), 1);
  EXPECT_EQ(Leaf->TotalLowerKeyCount(), 2);
  EXPECT_EQ(Leaf->GetPageKeyCount(2), 1);
  EXPECT_EQ(Leaf->MaximumKeys(), kArea / (22 + 4));
  Put(Leaf);
}

// Every change of a page's contents, its read from the file and the undo
// of a change give it a stamp that no state of any page had before; a
// write-back, which leaves the contents as they are, keeps it. The index
// tree relies on it to reuse a search over pages whose stamps stand.
TEST_F(IndexPageTest, EveryChangeOfAPageGivesItAStampNoStateHadBefore) {
  Create();
  std::vector<std::uint64_t> Seen;
  TDIRIDIPage* Page = Get(1);
  TDIRIDIPage* Other = Get(2);
  const auto Stamped = [&](const char* Step, TDIRIDIPage* Changed) {
    const std::uint64_t Stamp = Changed->ChangeStamp();
    EXPECT_EQ(std::find(Seen.begin(), Seen.end(), Stamp), Seen.end()) << Step;
    Seen.push_back(Stamp);
  };
  Stamped("made", Page);
  Stamped("made", Other);
  Page->SetPageType(DIRIDI_INTERIOR_PAGE);
  Stamped("type", Page);
  Integer K = 0;
  for (const char* Name : {"A", "M"}) {
    Page->InsertEntry(NameKey(Name, 0, true).data(), K, 7, 3);
    Stamped("entry", Page);
  }
  Other->SetPageType(DIRIDI_LEAF_PAGE);
  Stamped("another page", Other);
  Page->SetRecordNumber(1, 9);
  Stamped("number", Page);
  Page->SetLowerKeyCount(1, 5);
  Stamped("count", Page);
  Page->AddToLowerKeyCount(2, 1);
  Stamped("count raised", Page);
  Page->UpdateKey(NameKey("B", 0, true).data(), 1);
  Stamped("key", Page);
  Page->SetLeftNumber(4);
  Stamped("left", Page);
  Page->SetRightNumber(5);
  Stamped("right", Page);
  Page->BeforeChange();
  Stamped("written through GetKey", Page);
  Put(Page);
  Put(Other);
  const std::uint64_t Written = Seen.back();
  Table.Index->FlushBuffers();
  Page = Get(1);
  EXPECT_EQ(Page->ChangeStamp(), Written) << "a write-back changes nothing";
  Table.Index->BeginChange();
  K = 2;
  Page->DeleteKey(K);
  Stamped("deleted", Page);
  Put(Page);
  Table.Index->UndoChange();
  Page = Get(1);
  EXPECT_EQ(Page->NumberOfKeys(), 2);
  Stamped("undone", Page);
  Put(Page);
  FlushAndForget();
  Page = Get(1);
  Stamped("read", Page);
  Page->SetNumberOfKeys(1);
  Stamped("cut", Page);
  TDIRIDIPage Scratch(Table.Index.get());
  Scratch.Initialize(1);
  Stamped("initialised", &Scratch);
  Scratch.Copy(*Page);
  Stamped("copied", &Scratch);
  Put(Page);
}

// A page's entries follow its key count: growing key by key, halved as a
// split halves it, and emptied by deletes, every entry keeps its key,
// number and count, and room held beyond the page's slot follows the keys
// instead of staying at the page's largest.
TEST_F(IndexPageTest, EntriesKeepTheirBytesAsThePageGrowsAndShrinks) {
  Create();
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_INTERIOR_PAGE);
  const Integer Entry = KeyEntrySize(Page->KeySize());
  const Integer Full = Page->MaximumKeys();
  std::vector<Bytes> Model;
  const auto Check = [&](const char* Step) {
    ASSERT_EQ(Page->NumberOfKeys(), static_cast<Integer>(Model.size())) << Step;
    for (Integer K = 1; K <= Page->NumberOfKeys(); ++K) {
      ASSERT_EQ(Bytes(Page->GetKey(K), Page->GetKey(K) + Entry), Model[K - 1]) << Step << " entry " << K;
    }
  };
  const auto Insert = [&](Integer After, Integer Id) {
    Integer K = After;
    const Bytes Key = NameKey("K" + std::to_string(1000 + Id), 0, true);
    Page->InsertKey(Key.data(), K);
    Page->SetRecordNumber(K, Id);
    Page->SetLowerKeyCount(K, 3 * Id);
    Bytes Expected(Entry, 0);
    std::copy(Key.begin(), Key.end(), Expected.begin());
    PutInt32LE(&Expected[Key.size()], Id);
    PutInt32LE(&Expected[Key.size() + 4], 3 * Id);
    Model.insert(Model.begin() + After, Expected);
  };
  for (Integer Id = 1; Id <= Full + 1; ++Id) Insert(Id - 1, Id);
  Check("filled one past full");
  // Room beyond the page's slot follows the keys; the slot itself stays.
  const auto RoomAtMost = [&](Integer Bytes) { return Page->BytesInline() || Page->BufferSize() <= Bytes; };
  EXPECT_TRUE(RoomAtMost((Full + 1) * Entry)) << "no more than a full page of entries";

  const Integer Half = (Full + 2) / 2;
  Page->SetNumberOfKeys(Half);
  Model.resize(static_cast<size_t>(Half));
  Check("halved");
  EXPECT_TRUE(RoomAtMost(Half * Entry + Half * Entry / 8 + 4 * Entry)) << "a halved page gives room back";

  for (Integer Id = 1; Page->NumberOfKeys() > 1; ++Id) {
    Integer K = Id % 2 == 0 ? 1 : Page->NumberOfKeys();
    Model.erase(Model.begin() + (K - 1));
    Page->DeleteKey(K);
    Check("deleting");
  }
  EXPECT_TRUE(RoomAtMost(8 * Entry)) << "a page of one key holds little";
  for (Integer Id = 0; Id < Full / 2; ++Id) Insert(Id % 2 == 0 ? 0 : Page->NumberOfKeys(), 500 + Id);
  Check("grown again");
  Put(Page);
  FlushAndForget();
  Page = Get(1);
  Check("read back");
  Put(Page);
}

TEST_F(IndexPageTest, InteriorPagesWithoutStatisticsStoreNoCounts) {
  TDIRIDIIndexDefinition D = ByName(true, DIRIDI_COMPRESS_NONE);
  D.NoKeyStatistics = true;
  Table.Create(kPageSize, false, {D});
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_INTERIOR_PAGE);
  Integer K = 0;
  Page->InsertKey(NameKey("A", 0, true).data(), K);
  Page->SetRecordNumber(K, 4);
  Page->SetLowerKeyCount(K, 9);
  EXPECT_EQ(Page->GetLowerKeyCount(K), 0);
  EXPECT_EQ(Page->MaximumKeys(), kArea / (22 + 4));
  Put(Page);
  FlushAndForget();
  EXPECT_EQ(Table.IndexBytes()[kPageOffset + IndexPageHeaderSize + 22 + 4], 0);
}

TEST_F(IndexPageTest, ARawPageKeepsItsWholeArea) {
  Create();
  TDIRIDIPage* Page = Get(1, TextIndexPos);
  Page->SetPageType(DIRIDI_RAW_DATA_PAGE);
  Page->AllocateBuffer();
  ASSERT_EQ(Page->Size(), kArea);
  for (Integer I = 0; I < kArea; ++I) Page->Buffer()[I] = static_cast<Byte>(I * 7);
  Page->SetRightNumber(0);
  Page->SetNumberOfKeys(40);  // says nothing about a raw page's bytes
  EXPECT_EQ(Page->Size(), kArea);
  Put(Page);
  FlushAndForget();
  Page = Get(1, TextIndexPos);
  ASSERT_EQ(Page->Size(), kArea);
  for (Integer I = 0; I < kArea; ++I) ASSERT_EQ(Page->Buffer()[I], static_cast<Byte>(I * 7)) << I;
  EXPECT_EQ(Page->NumberOfKeys(), 40);
  EXPECT_EQ(Page->TotalLowerKeyCount(), 0);
  EXPECT_EQ(Raised([&] { Page->GetKey(1); }).Code, DIRIDI_INDEXCORRUPT) << "a raw page has no keys";
  EXPECT_EQ(Raised([&] { Page->GetRecordNumber(1); }).Code, DIRIDI_INDEXCORRUPT);
  Put(Page);
}

TEST_F(IndexPageTest, CopyTakesKeysHeaderAndParameters) {
  Create(false, DIRIDI_COMPRESS_FULL);
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_LEAF_PAGE);
  Page->SetLeftNumber(8);
  Integer K = 0;
  Page->InsertKey(NameKey("A", 3, false).data(), K);
  Page->AdjustKeyCompression(K, true, false);
  TDIRIDIPage Scratch(Table.Index.get());
  Scratch.Initialize(0);
  Scratch.Copy(*Page);
  EXPECT_EQ(Scratch.NumberOfKeys(), 1);
  EXPECT_EQ(Scratch.LeftNumber(), 8);
  EXPECT_EQ(Scratch.KeySize(), 26);
  EXPECT_EQ(Scratch.CompressedSize(), Page->CompressedSize());
  EXPECT_TRUE(Scratch.IsEqualTo(*Page));
  Put(Page);
}

// The file's copy of a page after each write-back, against a whole write
// of the same page.
Bytes WholeImage(TDIRIDIIndexFile& Index, const TDIRIDIPage& Page) {
  TDIRIDIPage Scratch(&Index);
  Scratch.Initialize(1);
  Scratch.Copy(Page);
  Bytes Image(kPageSize);
  Scratch.Write(Image.data());
  return Image;
}

Bytes PageOnDisk(const TIndexTable& Table) {
  const Bytes Disk = Table.IndexBytes();
  return Bytes(Disk.begin() + kPageOffset, Disk.begin() + kPageOffset + kPageSize);
}

// A cached page that matches the file writes back only its header and the
// entries from the first one changed: random inserts, deletes, key,
// number and count changes, link changes and writes through GetKey, with
// write-backs between, and changes undone after their write-back, must
// leave the file's copy byte for byte as a whole write would.
TEST_F(IndexPageTest, WriteBacksOfChangedEntriesLeaveTheFileAsAWholeWriteWould) {
  for (const Byte Type : {DIRIDI_ROOT_LEAF_PAGE, DIRIDI_ROOT_INTERIOR_PAGE}) {
    SCOPED_TRACE(int(Type));
    Create();
    std::mt19937 Random(29 + Type);
    TDIRIDIPage* Page = Get(1);
    Page->SetPageType(Type);
    Integer Id = 0;
    auto Key = [&] { return NameKey("K" + std::to_string(Random() % 100000), 0, true); };
    for (Integer K = 0; K < 12;) {
      Page->InsertKey(Key().data(), K);
      Page->SetRecordNumber(K, ++Id);
    }
    Put(Page);
    Table.Index->FlushBuffers();
    Integer PartWrites = 0;
    for (Integer Step = 0; Step < 300; ++Step) {
      const bool Undone = Step % 25 == 24;
      Bytes Before;
      if (Undone) {
        Before = PageOnDisk(Table);
        Table.Index->BeginChange();
      }
      Page = Get(1);
      bool Whole = false;
      for (Integer Op = 0, Ops = 1 + Integer(Random() % 3); Op < Ops; ++Op) {
        const Integer Count = Page->NumberOfKeys();
        const Integer At = Count > 0 ? 1 + Integer(Random() % Count) : 0;
        switch (Random() % 8) {
          case 0:
          case 1:
            if (Count < Page->MaximumKeys()) {
              Integer K = Integer(Random() % (Count + 1));
              Page->InsertKey(Key().data(), K);
              Page->SetRecordNumber(K, ++Id);
            }
            break;
          case 2:
            if (Count > 0) {
              Integer K = At;
              Page->DeleteKey(K);
            }
            break;
          case 3:
            if (Count > 0) Page->UpdateKey(Key().data(), At);
            break;
          case 4:
            if (Count > 0) Page->SetRecordNumber(At, ++Id);
            break;
          case 5:
            if (Count > 0) Page->SetLowerKeyCount(At, Integer(Random() % 1000));
            break;
          case 6:
            Page->SetRightNumber(Integer(Random() % 50));
            break;
          case 7:
            // A write through GetKey after BeforeChange: the page goes whole.
            if (Count > 0) {
              Page->BeforeChange();
              Page->GetKey(At)[3] ^= 0x55;
              Page->SetIsDirty(true);
              Whole = true;
            }
            break;
        }
      }
      if (Page->IsDirty()) {
        EXPECT_EQ(Page->WritesChangedPart(), !Whole) << Step;
        if (!Whole) ++PartWrites;
      }
      Put(Page);
      Table.Index->FlushBuffers();
      Page = Get(1);
      EXPECT_EQ(PageOnDisk(Table), WholeImage(*Table.Index, *Page)) << Step;
      Put(Page);
      if (Undone) {
        Table.Index->UndoChange();
        EXPECT_EQ(PageOnDisk(Table), Before) << Step;
      }
    }
    EXPECT_GT(PartWrites, 150);
    Table.Close();
  }
}

// Entries taken out together leave the page, and once written the file,
// as taking each out alone (the highest first) does; a list that is not
// ascending, names no entry, or is meant for a compressed leaf is refused
// with the page as it was.
TEST_F(IndexPageTest, EntriesTakenOutInOnePassLeaveWhatOneByOneLeaves) {
  const auto Made = [this](Byte Type, Byte Compression = DIRIDI_COMPRESS_NONE) {
    Create(true, Compression);
    TDIRIDIPage* Page = Get(1);
    Page->SetPageType(Type);
    for (Integer K = 0; K < 12;) {
      Page->InsertKey(NameKey("K" + std::to_string(100 + K), 0, true).data(), K);
      Page->SetRecordNumber(K, 10 + K);
      Page->SetLowerKeyCount(K, 3 * K);
    }
    Put(Page);
    Table.Index->FlushBuffers();
    return Get(1);
  };
  const std::vector<Integer> Lists[] = {{1}, {12}, {1, 2, 3}, {2, 5, 11, 12}, {4, 6, 8, 10}, {1, 12}};
  for (const Byte Type : {DIRIDI_ROOT_LEAF_PAGE, DIRIDI_ROOT_INTERIOR_PAGE}) {
    for (const std::vector<Integer>& List : Lists) {
      SCOPED_TRACE(::testing::Message() << int(Type) << ", " << ::testing::PrintToString(List));
      TDIRIDIPage* Page = Made(Type);
      for (auto K = List.rbegin(); K != List.rend(); ++K) {
        Integer At = *K;
        Page->DeleteKey(At);
      }
      const Bytes OneByOne = WholeImage(*Table.Index, *Page);
      Put(Page);
      Table.Index->FlushBuffers();
      const Bytes OneByOneOnDisk = PageOnDisk(Table);
      Table.Close();

      Page = Made(Type);
      Page->DeleteKeys(List.data(), static_cast<Integer>(List.size()));
      EXPECT_EQ(Page->NumberOfKeys(), 12 - static_cast<Integer>(List.size()));
      EXPECT_EQ(WholeImage(*Table.Index, *Page), OneByOne);
      Put(Page);
      Table.Index->FlushBuffers();
      EXPECT_EQ(PageOnDisk(Table), OneByOneOnDisk);
      Table.Close();
    }
  }
  const std::vector<Integer> Refused[] = {{3, 2}, {2, 2}, {0, 4}, {5, 13}};
  for (const std::vector<Integer>& List : Refused) {
    SCOPED_TRACE(::testing::PrintToString(List));
    TDIRIDIPage* Page = Made(DIRIDI_ROOT_LEAF_PAGE);
    const Bytes Before = WholeImage(*Table.Index, *Page);
    EXPECT_EQ(Raised([&] { Page->DeleteKeys(List.data(), 2); }).Code, DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(WholeImage(*Table.Index, *Page), Before);
    Put(Page);
    Table.Close();
  }
  TDIRIDIPage* Page = Made(DIRIDI_ROOT_LEAF_PAGE, DIRIDI_COMPRESS_FULL);
  const Integer Two[] = {2, 3};
  EXPECT_EQ(Raised([&] { Page->DeleteKeys(Two, 2); }).Code, DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(Page->NumberOfKeys(), 12);
  Put(Page);
  Table.Close();
}

// A page with changes not yet on disk, changed inside a change that is
// then undone: an entry taken out (first, middle, last, the only one), a
// key replaced, either followed by more changes of the page or by a write
// of it during the change, on leaves and interior pages. The page ends as
// it was, byte for byte and in its changed mark, in the cache and, once
// written, on disk.
TEST_F(IndexPageTest, AnUndoneRemovalOrKeyReplacementOfAChangedPageLeavesItAsItWas) {
  struct TCase {
    const char* Name;
    Byte Type;
    Integer Keys;
    std::function<void(TDIRIDIPage&)> Change;
  };
  const Bytes Other = NameKey("Zimmermann", 0, true);
  const auto Remove = [](Integer At) {
    return [At](TDIRIDIPage& Page) {
      Integer K = At < 0 ? Page.NumberOfKeys() : At;
      Page.DeleteKey(K);
    };
  };
  const TCase Cases[] = {
      {"first of a leaf", DIRIDI_ROOT_LEAF_PAGE, 12, Remove(1)},
      {"middle of a leaf", DIRIDI_ROOT_LEAF_PAGE, 12, Remove(6)},
      {"last of a leaf", DIRIDI_ROOT_LEAF_PAGE, 12, Remove(-1)},
      {"the only entry", DIRIDI_ROOT_LEAF_PAGE, 1, Remove(1)},
      {"of an interior page", DIRIDI_ROOT_INTERIOR_PAGE, 12, Remove(4)},
      {"key replaced", DIRIDI_ROOT_INTERIOR_PAGE, 12, [&](TDIRIDIPage& Page) { Page.UpdateKey(Other.data(), 3); }},
      {"two removals", DIRIDI_ROOT_LEAF_PAGE, 12,
       [](TDIRIDIPage& Page) {
         for (Integer K : {5, 2}) Page.DeleteKey(K);
       }},
      {"removal, then key and count", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Integer K = 7;
         Page.DeleteKey(K);
         Page.UpdateKey(Other.data(), 7);
         Page.SetLowerKeyCount(2, 77);
       }},
      {"key, then removal", DIRIDI_ROOT_LEAF_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.UpdateKey(Other.data(), 12);
         Integer K = 1;
         Page.DeleteKey(K);
       }},
      // A leaf's first key taken out: its parent's entry loses a count,
      // then takes the leaf's new first key.
      {"count, then key of one entry", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.DecLowerKeyCount(4);
         Page.UpdateKey(Other.data(), 4);
       }},
      {"key, then count of one entry", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.UpdateKey(Other.data(), 4);
         Page.DecLowerKeyCount(4);
       }},
      {"count and key of one entry, each twice", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.DecLowerKeyCount(4);
         Page.UpdateKey(Other.data(), 4);
         Page.DecLowerKeyCount(4);
         Page.UpdateKey(NameKey("Young", 0, true).data(), 4);
       }},
      {"count and key of one entry, then another's count", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.DecLowerKeyCount(4);
         Page.UpdateKey(Other.data(), 4);
         Page.IncLowerKeyCount(5);
       }},
      {"count and key of one entry, then a removal before it", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.DecLowerKeyCount(4);
         Page.UpdateKey(Other.data(), 4);
         Integer K = 2;
         Page.DeleteKey(K);
         Page.UpdateKey(NameKey("Young", 0, true).data(), 3);
       }},
      {"a run taken out in one pass", DIRIDI_ROOT_LEAF_PAGE, 12,
       [](TDIRIDIPage& Page) {
         const Integer Run[] = {2, 3, 7, 12};
         Page.DeleteKeys(Run, 4);
       }},
      {"a removal, then a run of an interior page", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [](TDIRIDIPage& Page) {
         Integer K = 5;
         Page.DeleteKey(K);
         const Integer Run[] = {1, 4, 10};
         Page.DeleteKeys(Run, 3);
       }},
      {"count and key of one entry, then its record number", DIRIDI_ROOT_INTERIOR_PAGE, 12,
       [&](TDIRIDIPage& Page) {
         Page.UpdateKey(Other.data(), 4);
         Page.DecLowerKeyCount(4);
         Page.SetRecordNumber(4, 1234);
       }},
  };
  enum TEnd { Undone, WrittenThenUndone, Kept };
  for (const TCase& Case : Cases) {
    for (const TEnd End : {Undone, WrittenThenUndone, Kept}) {
      const bool Written = End == WrittenThenUndone;
      SCOPED_TRACE(std::string(Case.Name) + (Written ? ", written" : End == Kept ? ", kept" : ""));
      Create();
      TDIRIDIPage* Page = Get(1);
      Page->SetPageType(Case.Type);
      for (Integer K = 0; K < Case.Keys;) {
        Page->InsertKey(NameKey("K" + std::to_string(100 + K), 0, true).data(), K);
        Page->SetRecordNumber(K, 10 + K);
        Page->SetLowerKeyCount(K, 3 * K);
      }
      Put(Page);
      // Written once, then changed again: the cache holds what the disk
      // does not.
      Table.Index->FlushBuffers();
      const Bytes OnDisk = PageOnDisk(Table);
      Page = Get(1);
      Page->SetRecordNumber(1, 99);
      const Bytes Before = WholeImage(*Table.Index, *Page);
      ASSERT_TRUE(Page->IsDirty());
      Put(Page);

      Table.Index->BeginChange();
      Page = Get(1);
      Case.Change(*Page);
      const Bytes After = WholeImage(*Table.Index, *Page);
      EXPECT_NE(After, Before);
      Put(Page);
      if (End == Kept) {
        // What the notes keep leaves the change itself as it was made.
        Table.Index->EndChange();
        Page = Get(1);
        EXPECT_EQ(WholeImage(*Table.Index, *Page), After);
        Put(Page);
        Table.Index->FlushBuffers();
        EXPECT_EQ(PageOnDisk(Table), After);
        Table.Close();
        continue;
      }
      if (Written) Table.Index->FlushBuffers();
      Table.Index->UndoChange();

      Page = Get(1);
      EXPECT_EQ(WholeImage(*Table.Index, *Page), Before);
      EXPECT_TRUE(Page->IsDirty());
      Put(Page);
      EXPECT_EQ(PageOnDisk(Table), OnDisk);
      Table.Index->FlushBuffers();
      EXPECT_EQ(PageOnDisk(Table), Before);
      Table.Close();
    }
  }
}

// A key put after the last entry of a compressed leaf is noted as that
// entry alone, not as a copy of the page: taken back, the page must be as
// it was, its compressed size included, whatever followed it in the change.
TEST_F(IndexPageTest, AnUndoneKeyAfterTheLastOfACompressedLeafLeavesItAsItWas) {
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDIPage&)> More;
  };
  // As the tree puts a key in: the entry with its number, then its counts.
  const auto Append = [](TDIRIDIPage& Page, const std::string& Name) {
    Integer K = Page.NumberOfKeys();
    Page.InsertEntry(NameKey(Name, 0, true).data(), K, 500 + K, 0);
    Page.AdjustKeyCompression(K, true, false);
  };
  const TCase Cases[] = {
      {"alone", nullptr},
      {"then another", [&](TDIRIDIPage& Page) { Append(Page, "K1999"); }},
      {"then a removal", [](TDIRIDIPage& Page) {
         Page.AdjustKeyCompression(2, false, false);
         Integer K = 2;
         Page.DeleteKey(K);
       }},
      {"then one in front", [](TDIRIDIPage& Page) {
         Integer K = 0;
         Page.InsertKey(NameKey("A", 0, true).data(), K);
         Page.AdjustKeyCompression(K, true, false);
       }},
  };
  for (const Byte Compression : {DIRIDI_COMPRESS_DUPLICATE, DIRIDI_COMPRESS_TRAILING, DIRIDI_COMPRESS_FULL}) {
    for (const TCase& Case : Cases) {
      for (const bool Written : {false, true}) {
        SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Compression) + (Written ? ", written" : ""));
        Create(true, Compression);
        TDIRIDIPage* Page = Get(1);
        Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
        for (Integer I = 0; I < 12; ++I) Append(*Page, "K" + std::to_string(1000 + 7 * I));
        Put(Page);
        Table.Index->FlushBuffers();
        const Bytes OnDisk = PageOnDisk(Table);
        // Changed again after the write: the cache holds what the disk
        // does not.
        Page = Get(1);
        Page->SetRecordNumber(1, 99);
        const Bytes Before = WholeImage(*Table.Index, *Page);
        const Integer Size = Page->CompressedSize();
        Page->CalcCompressedSize();
        ASSERT_EQ(Page->CompressedSize(), Size);
        Put(Page);

        Table.Index->BeginChange();
        Page = Get(1);
        Append(*Page, "K1500");
        EXPECT_NE(Page->CompressedSize(), Size);
        if (Case.More) Case.More(*Page);
        Put(Page);
        if (Written) Table.Index->FlushBuffers();
        Table.Index->UndoChange();

        Page = Get(1);
        EXPECT_EQ(WholeImage(*Table.Index, *Page), Before);
        EXPECT_EQ(Page->CompressedSize(), Size);
        Page->CalcCompressedSize();
        EXPECT_EQ(Page->CompressedSize(), Size);
        EXPECT_TRUE(Page->IsDirty());
        Put(Page);
        EXPECT_EQ(PageOnDisk(Table), OnDisk);
        Table.Index->FlushBuffers();
        EXPECT_EQ(PageOnDisk(Table), Before);
        Table.Close();
      }
    }
  }
}

// Debug and sanitizer builds stop a write-back of the changed entries that
// would leave out an entry changed without BeforeChange: the file would
// keep the entry's old bytes.
TEST_F(IndexPageTest, AnEntryChangedWithoutBeforeChangeStopsACheckingBuild) {
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only debug and sanitizer builds check";
#else
  // Forked without a fresh start: the dying child works on this test's
  // tables.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  Create();
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
  for (Integer K = 0; K < 30;) {
    Page->InsertKey(NameKey("K" + std::to_string(100 + K), 0, true).data(), K);
    Page->SetRecordNumber(K, K);
  }
  Put(Page);
  Table.Index->FlushBuffers();
  // Noted changes go out from the first one changed.
  Page = Get(1);
  Integer Last = Page->NumberOfKeys();
  Page->InsertKey(NameKey("K200", 0, true).data(), Last);
  ASSERT_TRUE(Page->WritesChangedPart());
  Put(Page);
  Table.Index->FlushBuffers();
  Page = Get(1);
  EXPECT_EQ(PageOnDisk(Table), WholeImage(*Table.Index, *Page));
  Put(Page);
  EXPECT_DEATH(
      {
        TDIRIDIPage* Unnoted = Get(1);
        Unnoted->GetKey(2)[3] ^= 0x55;
        Integer End = Unnoted->NumberOfKeys();
        Unnoted->InsertKey(NameKey("K300", 0, true).data(), End);
        Put(Unnoted);
        Table.Index->FlushBuffers();
      },
      "index page 1 of .* changed without BeforeChange");
#endif
}

TEST_F(IndexPageTest, CorruptPagesOnDiskAreRefused) {
  struct TCase {
    const char* Name;
    Integer Offset;  // within the page
    Bytes Patch;
  };
  const TCase Cases[] = {
      {"unknown page type", 0, {9}},
      {"more keys than the page holds", 1, {0xFF, 0xFF}},
      {"trailing count above the key size", IndexPageHeaderSize + 1, {30}},
      {"duplicate and trailing counts above the key size", IndexPageHeaderSize + 11, {20, 10}},
  };
  Create(true, DIRIDI_COMPRESS_FULL);
  TDIRIDIPage* Page = Get(1);
  Page->SetPageType(DIRIDI_LEAF_PAGE);
  Integer K = 0;
  for (const char* Name : {"Anna", "Annabel", "Bert"}) {
    Page->InsertKey(NameKey(Name, 0, true).data(), K);
    Page->AdjustKeyCompression(K, true, false);
  }
  Put(Page);
  FlushAndForget();
  const Bytes Sound = Table.IndexBytes();
  for (const TCase& C : Cases) {
    Table.PatchIndex(0, Sound);
    Table.PatchIndex(kPageOffset + C.Offset, C.Patch);
    Table.Index->FreeBuffers();
    TDIRIDIBuffer* B = nullptr;
    EXPECT_EQ(Raised([&] { Table.Index->GetBuffer(nullptr, 1, 1, false, 0, B); }).Code, DIRIDI_INDEXCORRUPT)
        << C.Name;
    // The refused page stays refused: it is not left in the cache as an
    // empty page.
    EXPECT_EQ(Raised([&] { Table.Index->GetBuffer(nullptr, 1, 1, false, 0, B); }).Code, DIRIDI_INDEXCORRUPT)
        << C.Name;
  }
  Table.PatchIndex(0, Sound);
  Table.Index->FreeBuffers();
  Page = Get(1);
  EXPECT_EQ(Page->NumberOfKeys(), 3);
  Put(Page);
}

}  // namespace
}  // namespace diridi
