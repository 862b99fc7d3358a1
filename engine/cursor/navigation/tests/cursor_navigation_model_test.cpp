// Navigation checked against a model: random tables read through every
// kind of index and in physical order, within ranges and filters (with the
// filtered records' key list and without it, in physical order too, and
// after switching order with the filter active), by random sequences of moves,
// searches and locates, each answer compared with a sorted in-memory list
// of the visible records and a position in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"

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
  // Logical: each visible record's logical number (under filters its place
  // in the whole index, hidden records counted); empty: 1, 2, 3 ...
  TModel(std::vector<Integer> Order, bool Physical, std::vector<Integer> Logical = {})
      : FOrder(std::move(Order)), FPhysical(Physical), FLogical(std::move(Logical)) {
    if (FLogical.empty()) {
      for (Integer I = 1; I <= Count(); ++I) FLogical.push_back(I);
    }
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
    if (Value < Logical(0)) {
      FPos = 0;
      FBOF = true;
      return false;
    }
    if (Value > Logical(Last())) {
      FPos = Last();
      FEOF = true;
      return false;
    }
    FPos = 0;
    while (Logical(FPos) < Value) ++FPos;
    return Logical(FPos) == Value;
  }
  // On the record at Pos, no crack.
  void Place(Integer Pos) {
    FPos = Pos;
    FBOF = FEOF = false;
  }
  // A search that leaves EOF ends on the last record.
  void LeaveEOF() {
    if (Empty() || !FEOF || FBOF) return;
    Place(Last());
  }
  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }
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
  Integer RecordNumber() const { return Empty() || FPhysical ? 0 : Logical(FPos); }
  Integer Logical(Integer Pos) const { return FLogical[static_cast<size_t>(Pos)]; }
  const std::vector<Integer>& Order() const { return FOrder; }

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
  std::vector<Integer> FLogical;
  Integer FPos = 0;
  bool FBOF = true;
  bool FEOF = false;
};

enum class TRangeKind { None, Ordered, Crossed };

// Few: a filter that keeps a few percent of the rows; Many: one that keeps
// about half.
enum class TFilterKind { None, Few, Many };

struct TModelCase {
  const char* Name;
  Byte IndexPos;
  Integer Rows;
  unsigned Seed;
  TRangeKind Range = TRangeKind::None;
  TFilterKind Filter = TFilterKind::None;
  // The percentage of the table up to which the filtered records' keys
  // stand for the view (FilterIndexThreshhold).
  Byte Threshold = 1;
  bool KeyList = false;  // the key list is expected
  // The order the filter is activated in before the cursor switches to
  // IndexPos (SetIndexPos); -1: activated in IndexPos itself.
  Integer FilterIndexPos = -1;
};

const char* FilterText(TFilterKind Kind) {
  return Kind == TFilterKind::Few ? "Qty = 3 AND Code < 300" : "Qty >= 2";
}

bool PassesFilter(TFilterKind Kind, TTestTable& Table, Integer Number) {
  if (Kind == TFilterKind::None) return true;
  const std::vector<Byte> Record = Table.Read(Number);
  const TTestValue Qty = Table.Get(Record, "Qty");
  if (std::holds_alternative<std::monostate>(Qty)) return false;
  const LargeInt Value = std::get<LargeInt>(Qty);
  if (Kind == TFilterKind::Many) return Value >= 2;
  return Value == 3 && std::get<LargeInt>(Table.Get(Record, "Code")) < 300;
}

// Whether a record's fields hold the searched values as Locate compares
// them: NULL equal to NULL only, text in or out of case, the last field's
// text over its first PartialLength characters when that is not 0.
bool LocateMatches(TTestTable& Table, const std::vector<Byte>& Record, const std::vector<Byte>& Search,
                   const std::vector<AnsiString>& Fields, bool CaseInsensitive, Word PartialLength) {
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    const TTestValue Want = Table.Get(Search, Fields[I]);
    const TTestValue Have = Table.Get(Record, Fields[I]);
    const bool WantNull = std::holds_alternative<std::monostate>(Want);
    if (WantNull || std::holds_alternative<std::monostate>(Have)) {
      if (WantNull != std::holds_alternative<std::monostate>(Have)) return false;
      continue;
    }
    if (const auto* Text = std::get_if<AnsiString>(&Want)) {
      AnsiString A = *Text;
      AnsiString B = std::get<AnsiString>(Have);
      if (CaseInsensitive) {
        for (char& C : A) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        for (char& C : B) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      }
      if (I + 1 == Fields.size() && PartialLength > 0) {
        A = A.substr(0, PartialLength);
        B = B.substr(0, PartialLength);
      }
      if (A != B) return false;
    } else if (Want != Have) {
      return false;
    }
  }
  return true;
}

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

// A record to search for: a stored one (so that matches exist), or one of
// random values.
std::vector<Byte> SearchRecord(TTestTable& Table, const std::vector<Integer>& All, Integer Rows, std::mt19937& Random) {
  if (!All.empty() && Random() % 3 != 0) return Table.Read(All[Random() % All.size()]);
  std::vector<Byte> Record = Table.NewRecord();
  Table.Set(Record, "Code", LargeInt(Random() % (Rows * 3 + 3)));
  AnsiString Name;
  for (unsigned C = Random() % 4; C > 0; --C) Name += "aAbB"[Random() % 4];
  if (!Name.empty()) Table.Set(Record, "Name", Name);
  if (Random() % 5 != 0) Table.Set(Record, "Qty", LargeInt(Random() % 7));
  return Record;
}

TEST_P(NavigationModelTest, MovesMatchASortedModel) {
  const TModelCase& Case = GetParam();
  TTestDatabase Db(true);
  std::mt19937 Random(Case.Seed);
  auto Table = MakeNavigationTable(Db.Database(), "Items");
  FillRandomRows(*Table, Case.Rows, Random);
  const std::vector<Integer> All = Table->RecordNumbers();

  TDIRIDIEngineManager& Engine = GetEngineManager();
  const Byte SavedThreshold = Engine.FilterIndexThreshhold();
  Engine.SetFilterIndexThreshhold(Case.Threshold);
  struct TRestore {
    TDIRIDIEngineManager& Engine;
    Byte Value;
    ~TRestore() { Engine.SetFilterIndexThreshhold(Value); }
  } Restore{Engine, SavedThreshold};

  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
  Cursor.OpenCursor(false, false);
  const bool SwitchLater = Case.FilterIndexPos >= 0;
  testing::UseIndex(Cursor, SwitchLater ? static_cast<Byte>(Case.FilterIndexPos) : Case.IndexPos);
  const bool Physical = Case.IndexPos == PhysicalIndexPos;
  std::vector<Integer> Order = RecordsInIndexOrder(*Table, Case.IndexPos);
  const std::vector<Integer> WholeIndex = Order;
  if (Case.Range != TRangeKind::None) {
    Order = SetRandomRange(Cursor, *Table, Order, Case.Range == TRangeKind::Crossed, Random);
  }
  if (Case.Range == TRangeKind::Crossed) {
    ASSERT_TRUE(Order.empty());
  }
  std::vector<Integer> Logical;
  if (Case.Filter != TFilterKind::None) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, FilterText(Case.Filter), nullptr, true, nullptr, false, true, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    if (SwitchLater) Cursor.SetIndexPos(Case.IndexPos);
    Cursor.SetToBegin();
    std::vector<Integer> Visible;
    // Under filters a range acts through its bitmap: the logical numbers
    // are the places in the whole index.
    for (const Integer Number : Order) {
      if (!PassesFilter(Case.Filter, *Table, Number)) continue;
      Visible.push_back(Number);
      Logical.push_back(
          static_cast<Integer>(std::find(WholeIndex.begin(), WholeIndex.end(), Number) - WholeIndex.begin()) + 1);
    }
    Order = Visible;
    ASSERT_EQ(Cursor.FilterSet().FilterKeys().Built(), Case.KeyList);
  }
  TModel Model(Order, Physical, Logical);
  Model.SetToBegin();

  // The keys of the visible records in the active index.
  std::vector<std::vector<Byte>> Keys;
  for (Integer Number : Order) Keys.push_back(Physical ? std::vector<Byte>{} : Table->RecordKey(Case.IndexPos, Table->Read(Number)));
  const auto CompareKeys = [&](const std::vector<Byte>& A, const Byte* B, Integer Length) {
    Table->Tree().SelectIndex(Case.IndexPos);
    return Table->Tree().CompareKeys(A.data(), B, static_cast<Word>(Length));
  };

  // Find as the model sees it: a prefix (or a nearest search) on the first
  // visible key at or above the search, else the last; an exact search of
  // a whole key on that key, or nowhere new.
  const auto ModelFind = [&](const std::vector<Byte>& Search, Integer SearchFieldCount, bool IsSoftSeek,
                             Word PartialLength) {
    if (Physical || Model.Empty()) return false;
    const Integer FieldCount = Cursor.KeyFieldCount();
    const bool Prefix = (SearchFieldCount >= 1 && SearchFieldCount <= FieldCount - 1) || !Cursor.KeyUnique() ||
                        (SearchFieldCount == 0 && PartialLength > 0);
    const Integer Fields = SearchFieldCount == 0 && PartialLength == 0 ? FieldCount : SearchFieldCount;
    const Integer Length = Prefix ? Cursor.KeyPrefixLength(Fields, PartialLength) : Cursor.KeySize();
    const std::vector<Byte> Key = Table->RecordKey(Case.IndexPos, Search);
    if (Prefix || IsSoftSeek) {
      for (Integer I = 0; I < Model.Count(); ++I) {
        const Integer Result = CompareKeys(Keys[static_cast<size_t>(I)], Key.data(), Length);
        if (Result >= 0) {
          Model.Place(I);
          return Result == 0;
        }
      }
      Model.Place(Model.Last());
      return false;
    }
    if (Case.Range != TRangeKind::None) {
      Table->Tree().SelectIndex(Case.IndexPos);
      if (Table->Tree().CompareKeys(Key.data(), Cursor.RangeBeginKey(), Cursor.KeySize()) < 0) {
        Model.Place(0);
        return false;
      }
      if (Table->Tree().CompareKeys(Key.data(), Cursor.RangeEndKey(), Cursor.KeySize()) > 0) {
        Model.Place(Model.Last());
        return false;
      }
    }
    for (Integer I = 0; I < Model.Count(); ++I) {
      if (CompareKeys(Keys[static_cast<size_t>(I)], Key.data(), Length) == 0) {
        Model.Place(I);
        return true;
      }
    }
    Model.LeaveEOF();
    return false;
  };

  // Locate as the model sees it: the first match in the order of the index
  // that serves the fields, else in the cursor's order; nothing moves
  // without a match.
  const auto ModelLocate = [&](const std::vector<Byte>& Search, const TDIRIDIKeyFields& Fields, Word Count,
                               const std::vector<AnsiString>& Names, bool CaseInsensitive, Word PartialLength) {
    Byte Pos = 0;
    const bool Indexed = Cursor.IndexAvailableForFields(Count, Fields, CaseInsensitive, false, Pos) &&
                         (Case.Range == TRangeKind::None || Pos == Cursor.IndexPos());
    std::vector<Integer> Candidates = Model.Order();
    if (Indexed && Pos != Case.IndexPos) {
      Candidates.clear();
      for (Integer Number : RecordsInIndexOrder(*Table, Pos)) {
        if (std::find(Model.Order().begin(), Model.Order().end(), Number) != Model.Order().end())
          Candidates.push_back(Number);
      }
    }
    for (Integer Number : Candidates) {
      if (!LocateMatches(*Table, Table->Read(Number), Search, Names, CaseInsensitive, PartialLength)) continue;
      const auto Found = std::find(Model.Order().begin(), Model.Order().end(), Number);
      Model.Place(static_cast<Integer>(Found - Model.Order().begin()));
      return true;
    }
    return false;
  };

  std::vector<Byte> Buffer(Cursor.RecordSize());
  std::vector<std::pair<std::vector<Byte>, Integer>> Bookmarks;
  std::string Trail;
  const std::vector<std::pair<Word, AnsiString>> LocateFields = {{1, "Code"}, {2, "Name"}, {3, "Qty"}};
  for (Integer Op = 0; Op < 600; ++Op) {
    const unsigned Kind = Random() % 12;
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
      case 9:
        Trail += " current";
        Got = Cursor.GetCurrentRecord(Buffer.data(), false);
        Want = Model.Current();
        CheckBuffer = true;
        break;
      case 10: {
        const std::vector<Byte> Search = SearchRecord(*Table, All, Case.Rows, Random);
        const Integer FieldCount = Physical ? 0 : Cursor.KeyFieldCount();
        const Integer SearchFieldCount = static_cast<Integer>(Random() % (FieldCount + 1));
        Word PartialLength = 0;
        const TDIRIDIIndexDefinition* Definition = Cursor.GetIndexDefinition(Cursor.IndexPos());
        if (Definition != nullptr && SearchFieldCount < FieldCount &&
            Definition->KeyFields[static_cast<size_t>(SearchFieldCount)] == 2) {
          PartialLength = static_cast<Word>(Random() % 3);
        }
        const bool IsSoftSeek = Random() % 2 == 0;
        Trail += " find" + std::to_string(SearchFieldCount) + (IsSoftSeek ? "s" : "x") + std::to_string(PartialLength);
        const bool Found = Cursor.Find(false, Search.data(), SearchFieldCount, IsSoftSeek, PartialLength, Buffer.data());
        ASSERT_EQ(Found, ModelFind(Search, SearchFieldCount, IsSoftSeek, PartialLength)) << Trail;
        if (!Physical) CheckBuffer = true;
        break;
      }
      default: {
        const std::vector<Byte> Search = SearchRecord(*Table, All, Case.Rows, Random);
        std::vector<std::pair<Word, AnsiString>> Chosen = LocateFields;
        std::shuffle(Chosen.begin(), Chosen.end(), Random);
        Chosen.resize(1 + Random() % 2);
        TDIRIDIKeyFields Fields{};
        std::vector<AnsiString> Names;
        for (std::size_t I = 0; I < Chosen.size(); ++I) {
          Fields[I + 1] = Chosen[I].first;
          Names.push_back(Chosen[I].second);
        }
        const bool CaseInsensitive = Random() % 2 == 0;
        const Word PartialLength = Names.back() == "Name" ? static_cast<Word>(Random() % 3) : 0;
        const auto Count = static_cast<Word>(Names.size());
        Trail += " locate" + std::to_string(Chosen[0].first) + (Count > 1 ? std::to_string(Chosen[1].first) : "") +
                 (CaseInsensitive ? "i" : "") + std::to_string(PartialLength);
        const bool Found = Cursor.Locate(Count, Fields, Search.data(), CaseInsensitive, PartialLength, Buffer.data());
        ASSERT_EQ(Found, ModelLocate(Search, Fields, Count, Names, CaseInsensitive, PartialLength)) << Trail;
        if (Found) {
          ASSERT_EQ(TDIRIDICursor::GetRecordNo(Buffer.data()), Model.Record()) << Trail;
        }
        break;
      }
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
                      TModelCase{"RangeCrossed", 1, 300, 17, TRangeKind::Crossed},
                      TModelCase{"FewKeyList", 1, 300, 18, TRangeKind::None, TFilterKind::Few, 10, true},
                      TModelCase{"FewWalk", 1, 300, 18, TRangeKind::None, TFilterKind::Few, 1, false},
                      TModelCase{"FewKeyListCaseInsensitive", 2, 300, 19, TRangeKind::None, TFilterKind::Few, 10, true},
                      TModelCase{"FewKeyListDescending", 3, 300, 20, TRangeKind::None, TFilterKind::Few, 10, true},
                      TModelCase{"FewKeyListManyLevels", 4, 1500, 21, TRangeKind::None, TFilterKind::Few, 10, true},
                      TModelCase{"ManyWalk", 2, 300, 22, TRangeKind::None, TFilterKind::Many, 10, false},
                      TModelCase{"FewInRange", 3, 300, 23, TRangeKind::Ordered, TFilterKind::Few, 10, false},
                      TModelCase{"PhysicalFew", PhysicalIndexPos, 300, 24, TRangeKind::None, TFilterKind::Few, 10, false},
                      TModelCase{"PhysicalMany", PhysicalIndexPos, 300, 25, TRangeKind::None, TFilterKind::Many, 10,
                                 false},
                      TModelCase{"SwitchedToPhysical", PhysicalIndexPos, 300, 26, TRangeKind::None, TFilterKind::Many,
                                 10, false, 2},
                      TModelCase{"SwitchedFromPhysical", 1, 300, 27, TRangeKind::None, TFilterKind::Few, 10, true,
                                 PhysicalIndexPos}),
    [](const ::testing::TestParamInfo<TModelCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace diridi
