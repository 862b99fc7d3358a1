// Navigation checked against a model: random tables read through every
// kind of index and in physical order by random sequences of moves, each
// answer compared with a sorted in-memory list of the visible records and
// a position in it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::RecordsInIndexOrder;
using testing::TTestDatabase;
using testing::TTestTable;
using testing::TTestValue;

// The visible records in order and the cursor's place among them.
class TModel {
 public:
  TModel(std::vector<Integer> Order, bool Physical) : FOrder(std::move(Order)), FPhysical(Physical) {
    if (Empty()) FEOF = true;
  }

  bool Empty() const { return FOrder.empty(); }
  Integer Count() const { return static_cast<Integer>(FOrder.size()); }
  Integer Last() const { return Count() - 1; }

  void SetToBegin() {
    if (Empty()) return;
    FPos = 0;
    FBOF = true;
    FEOF = false;
  }
  void SetToEnd() {
    if (Empty()) return;
    FPos = Last();
    FBOF = false;
    FEOF = true;
  }
  Word Next() {
    if (Empty()) return DIRIDI_EOF;
    if (FBOF) {
      FPos = 0;
      FBOF = false;
      FEOF = false;
      return 0;
    }
    return Step(1) ? 0 : DIRIDI_EOF;
  }
  Word Prior() {
    if (Empty()) return DIRIDI_BOF;
    if (FEOF) {
      FPos = Last();
      FBOF = false;
      FEOF = false;
      return 0;
    }
    return Step(-1) ? 0 : DIRIDI_BOF;
  }
  void Skip(Integer N) {
    if (Empty() || N == 0) return;
    const Integer Target = FPos + N;
    if (Target >= 0 && Target <= Last()) {
      FPos = Target;
      // Every successful step of an index clears the cracks; physical
      // order leaves them as they were.
      if (!FPhysical) FBOF = FEOF = false;
      return;
    }
    FPos = N > 0 ? Last() : 0;
    FEOF = N > 0;
    FBOF = N < 0;
  }
  bool SetToRecordNumber(Integer Value) {
    if (Empty()) return Value == 0;
    FBOF = FEOF = false;
    if (FPhysical) {
      if (Value < 1) {
        FPos = 0;
      } else if (Value > Count()) {
        FPos = Last();
        FEOF = true;
      } else {
        FPos = Value - 1;
      }
      return Value == 0;
    }
    if (Value < 1) {
      FPos = 0;
      FBOF = true;
      return false;
    }
    if (Value > Count()) {
      FPos = Last();
      FEOF = true;
      return false;
    }
    FPos = Value - 1;
    return true;
  }
  // Onto the record at Pos; with NearSet in index order a crack stays
  // where the record found is the first (last) one.
  void SetToBookmark(Integer Pos, bool NearSet) {
    const bool WasBOF = FBOF;
    const bool WasEOF = FEOF;
    FPos = Pos;
    if (FPhysical) NearSet = false;
    FBOF = NearSet && WasBOF && Pos == 0;
    FEOF = NearSet && !WasBOF && WasEOF && Pos == Last();
  }
  Word Current() const {
    if (FBOF && FEOF) return DIRIDI_NOCURRREC;
    if (FBOF) return DIRIDI_BOF;
    if (FEOF) return DIRIDI_EOF;
    return 0;
  }

  Integer Pos() const { return FPos; }
  Integer RecordAt(Integer Pos) const { return FOrder[static_cast<size_t>(Pos)]; }
  Integer Record() const { return Empty() ? 0 : RecordAt(FPos); }
  bool BOF() const { return Empty() || FBOF; }
  bool AtEOF() const { return FEOF; }
  Integer RecordNumber() const { return Empty() || FPhysical ? 0 : FPos + 1; }

 private:
  bool Step(Integer Delta) {
    const Integer Target = FPos + Delta;
    if (Target < 0 || Target > Last()) {
      FBOF = Delta < 0;
      FEOF = Delta > 0;
      return false;
    }
    FPos = Target;
    // Physical order keeps the cracks of a successful step, so a step
    // from a crack still reads as that crack.
    if (FPhysical) return !(Delta < 0 ? FBOF : FEOF);
    FBOF = FEOF = false;
    return true;
  }

  std::vector<Integer> FOrder;
  bool FPhysical;
  Integer FPos = 0;
  bool FBOF = true;
  bool FEOF = false;
};

enum class TRangeKind { None, Ordered, Crossed };

struct TModelCase {
  const char* Name;
  Byte IndexPos;
  Integer Rows;
  unsigned Seed;
  TRangeKind Range = TRangeKind::None;
};

// A range between the keys of two records of Order (the later one first
// when Crossed), over a random number of leading fields; the records left
// visible, in order.
std::vector<Integer> SetRandomRange(TDIRIDICursor& Cursor, TTestTable& Table, const std::vector<Integer>& Order,
                                    bool Crossed, std::mt19937& Random) {
  const auto Count = static_cast<Integer>(Order.size());
  Integer From = static_cast<Integer>(Random() % Count);
  Integer To = static_cast<Integer>(Random() % Count);
  if ((From > To) != Crossed) std::swap(From, To);
  const Byte IndexPos = Cursor.IndexPos();
  const std::vector<Byte> Begin = Table.RecordKey(IndexPos, Table.Read(Order[static_cast<size_t>(From)]));
  const std::vector<Byte> End = Table.RecordKey(IndexPos, Table.Read(Order[static_cast<size_t>(To)]));
  const Integer Fields = 1 + static_cast<Integer>(Random() % Cursor.KeyFieldCount());
  Cursor.SetRange(true, Begin.data(), Fields, End.data(), Fields);
  Cursor.SetToBegin();
  Table.Tree().SelectIndex(IndexPos);
  std::vector<Integer> Visible;
  for (Integer Number : Order) {
    const std::vector<Byte> Key = Table.RecordKey(IndexPos, Table.Read(Number));
    if (Table.Tree().CompareKeys(Key.data(), Cursor.RangeBeginKey(), Cursor.KeySize()) >= 0 &&
        Table.Tree().CompareKeys(Key.data(), Cursor.RangeEndKey(), Cursor.KeySize()) <= 0)
      Visible.push_back(Number);
  }
  return Visible;
}

class NavigationModelTest : public ::testing::TestWithParam<TModelCase> {};

// Random rows: codes unique, names from a small alphabet in both cases
// (many equal case-insensitively) and sometimes NULL, quantities from a
// small range and sometimes NULL; then a random tenth deleted, so that
// physical order has holes.
void FillRandomRows(TTestTable& Table, Integer Rows, std::mt19937& Random) {
  std::vector<Integer> Codes(static_cast<size_t>(Rows));
  for (Integer I = 0; I < Rows; ++I) Codes[static_cast<size_t>(I)] = I * 3 + 1;
  std::shuffle(Codes.begin(), Codes.end(), Random);
  std::vector<Integer> Inserted;
  for (Integer Code : Codes) {
    AnsiString Name;
    const Integer Length = static_cast<Integer>(Random() % 4);
    for (Integer C = 0; C < Length; ++C) Name += "aAbB"[Random() % 4];
    TTestValue NameValue = Name.empty() ? TTestValue{} : TTestValue{Name};
    TTestValue Qty = Random() % 5 == 0 ? TTestValue{} : TTestValue{LargeInt(Random() % 7)};
    Inserted.push_back(Table.InsertRow({{"Code", LargeInt{Code}}, {"Name", NameValue}, {"Qty", Qty}}));
  }
  for (Integer Number : Inserted) {
    if (Random() % 10 == 0) Table.Delete(Number);
  }
}

TEST_P(NavigationModelTest, MovesMatchASortedModel) {
  const TModelCase& Case = GetParam();
  TTestDatabase Db(true);
  std::mt19937 Random(Case.Seed);
  auto Table = MakeNavigationTable(Db.Database(), "Items");
  FillRandomRows(*Table, Case.Rows, Random);

  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
  Cursor.OpenCursor(false, false);
  testing::UseIndex(Cursor, Case.IndexPos);
  const bool Physical = Case.IndexPos == PhysicalIndexPos;
  std::vector<Integer> Order = RecordsInIndexOrder(*Table, Case.IndexPos);
  if (Case.Range != TRangeKind::None) {
    Order = SetRandomRange(Cursor, *Table, Order, Case.Range == TRangeKind::Crossed, Random);
  }
  if (Case.Range == TRangeKind::Crossed) {
    ASSERT_TRUE(Order.empty());
  }
  TModel Model(Order, Physical);
  Model.SetToBegin();

  std::vector<Byte> Buffer(Cursor.RecordSize());
  std::vector<std::pair<std::vector<Byte>, Integer>> Bookmarks;
  std::string Trail;
  for (Integer Op = 0; Op < 600; ++Op) {
    const unsigned Kind = Random() % 10;
    Word Got = 0;
    Word Want = 0;
    bool CheckBuffer = false;
    switch (Kind) {
      case 0:
      case 1:
        Trail += " next";
        Got = Cursor.GetNextRecord(Buffer.data());
        Want = Model.Next();
        CheckBuffer = true;
        break;
      case 2:
      case 3:
        Trail += " prior";
        Got = Cursor.GetPriorRecord(Buffer.data());
        Want = Model.Prior();
        CheckBuffer = true;
        break;
      case 4: {
        const Integer N = static_cast<Integer>(Random() % 13) - 6;
        Trail += " skip" + std::to_string(N);
        testing::Skip(Cursor, N);
        Model.Skip(N);
        break;
      }
      case 5: {
        const Integer Value = static_cast<Integer>(Random() % (Model.Count() + 3)) - 1;
        Trail += " recno" + std::to_string(Value);
        EXPECT_EQ(Cursor.SetToRecordNumber(Value), Model.SetToRecordNumber(Value)) << Trail;
        break;
      }
      case 6:
        if (!Model.Empty() && Model.Current() != DIRIDI_NOCURRREC) {
          std::vector<Byte> Mark(Cursor.BookmarkSize());
          Cursor.GetBookmark(Mark.data());
          Bookmarks.emplace_back(Mark, Model.Pos());
        }
        if (!Bookmarks.empty()) {
          const auto& [Mark, Pos] = Bookmarks[Random() % Bookmarks.size()];
          const bool NearSet = Random() % 2 == 0;
          Trail += NearSet ? " nearmark" : " mark";
          EXPECT_TRUE(Cursor.SetToBookmark(Mark.data(), NearSet, false)) << Trail;
          Model.SetToBookmark(Pos, NearSet);
        }
        break;
      case 7:
        Trail += " begin";
        Cursor.SetToBegin();
        Model.SetToBegin();
        break;
      case 8:
        Trail += " end";
        Cursor.SetToEnd();
        Model.SetToEnd();
        break;
      default:
        Trail += " current";
        Got = Cursor.GetCurrentRecord(Buffer.data(), false);
        Want = Model.Current();
        CheckBuffer = true;
        break;
    }
    ASSERT_EQ(Got, Want) << Trail;
    if (CheckBuffer) {
      ASSERT_EQ(TDIRIDICursor::GetRecordNo(Buffer.data()), Want == 0 ? Model.Record() : 0) << Trail;
    }
    ASSERT_EQ(Cursor.IsBOF(), Model.BOF()) << Trail;
    ASSERT_EQ(Cursor.IsEOF(), Model.AtEOF()) << Trail;
    ASSERT_EQ(Cursor.RecordCount(), Model.Count()) << Trail;
    ASSERT_EQ(Cursor.RecordNumber(), Model.RecordNumber()) << Trail;
    if (!Model.Empty()) {
      ASSERT_EQ(Cursor.PhysicalRecordNumber(), Model.Record()) << Trail;
    }
  }
  Cursor.CloseCursor(false);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, NavigationModelTest,
    ::testing::Values(TModelCase{"Empty", 1, 0, 1}, TModelCase{"OneRow", 2, 1, 2},
                      TModelCase{"Primary", 0, 300, 3}, TModelCase{"UniqueCode", 1, 300, 4},
                      TModelCase{"CaseInsensitive", 2, 300, 5}, TModelCase{"Descending", 3, 300, 6},
                      TModelCase{"Compressed", 4, 300, 7}, TModelCase{"Physical", PhysicalIndexPos, 300, 8},
                      TModelCase{"PhysicalEmpty", PhysicalIndexPos, 0, 9}, TModelCase{"ManyLevels", 2, 1500, 10},
                      TModelCase{"RangePrimary", 0, 300, 11, TRangeKind::Ordered},
                      TModelCase{"RangeUniqueCode", 1, 300, 12, TRangeKind::Ordered},
                      TModelCase{"RangeCaseInsensitive", 2, 300, 13, TRangeKind::Ordered},
                      TModelCase{"RangeDescending", 3, 300, 14, TRangeKind::Ordered},
                      TModelCase{"RangeCompressed", 4, 300, 15, TRangeKind::Ordered},
                      TModelCase{"RangeManyLevels", 2, 1500, 16, TRangeKind::Ordered},
                      TModelCase{"RangeCrossed", 1, 300, 17, TRangeKind::Crossed}),
    [](const ::testing::TestParamInfo<TModelCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace diridi
