// Find, Locate and their relatives on a small table whose keys show each
// rule: prefixes of several fields, partial text, a non-unique index's
// RecordID suffix, case-insensitive indexes, nearest searches beyond the
// last key, the filter path and the cursor left alone when nothing matches.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/tests/engine_error_support.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::Raised;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestTableOptions;
using testing::TTestValue;

// People: Code (Integer), Name (String 12), City (String 12), Qty
// (SmallInt, no index). Indexes: 1 ByCode (unique), 2 ByName
// (case-insensitive), 3 ByNameCity, 4 ByCityCode (unique); the primary
// index is the RecordID one.
struct TRow {
  Integer Code;
  const char* Name;
  const char* City;
  // The constructor turns a negative value into an empty TTestValue, so code 20 is the one row
  // stored with a NULL Qty; the NULL case of the Locate table relies on it.
  Integer Qty;  // -1: NULL
};

// Inserted in this order: RecordIDs 1 to 6.
const std::vector<TRow> kRows = {
    {30, "Smith", "Oslo", 1},  {10, "Smyth", "Bergen", 2}, {20, "smith", "Oslo", -1},
    {50, "Jones", "Bergen", 3}, {40, "Smith", "Bergen", 2}, {60, "Brown", "Oslo", 3},
};

// Field numbers count from 1 in the order of the table's field list, so they must change together
// with the definitions in the fixture's constructor. PutField, GetField and the Locate field lists
// use them.
constexpr Word kCode = 1;
constexpr Word kName = 2;
constexpr Word kCity = 3;
constexpr Word kQty = 4;

// Gives each test a fresh People table with the six rows and one open cursor standing in ByCode
// order. The helpers build search records, read back the Code of a record and walk to a known
// starting point, so that a test can name records by Code alone.
class CursorFindTest : public ::testing::Test {
 protected:
  CursorFindTest() : Db(true) {
    Table = std::make_unique<TTestTable>(
        Db.Database(), "People",
        std::vector<TDIRIDIFieldDefinition>{TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 12),
                                            TestField("City", DIRIDI_STRING, 12), TestField("Qty", DIRIDI_SMALLINT)},
        std::vector<TTestIndex>{TTestIndex{"ByCode", {"Code"}, true}, TTestIndex{"ByName", {"Name"}, false, true},
                                TTestIndex{"ByNameCity", {"Name", "City"}},
                                TTestIndex{"ByCityCode", {"City", "Code"}, true}});
    // The insertion order fixes the RecordIDs, and these settle the order of equal keys in the
    // non-unique indexes. In ByName the three smiths therefore come as 30 (RecordID 1), 20
    // (RecordID 3) and 40 (RecordID 5).
    for (const TRow& Row : kRows) {
      Table->InsertRow({{"Code", LargeInt{Row.Code}},
                        {"Name", AnsiString(Row.Name)},
                        {"City", AnsiString(Row.City)},
                        {"Qty", Row.Qty < 0 ? TTestValue{} : TTestValue{LargeInt{Row.Qty}}}});
    }
    Cursor = &NewCursor(Db.Database(), "People");
    Cursor->OpenCursor(false, false);
    // Tests that set no index of their own, such as the one for a missed exact Find, count on this
    // order: 10 20 30 40 50 60.
    Cursor->SetIndexName("ByCode");
  }
  // The destructor body runs before the members are destroyed, so the cursor goes while its table
  // and database still exist.
  ~CursorFindTest() override { delete Cursor; }

  // A record buffer holding the values given (the others NULL).
  std::vector<Byte> Values(std::optional<Integer> Code, const char* Name, const char* City,
                           std::optional<Integer> Qty = std::nullopt) {
    std::vector<Byte> Buffer(Cursor->RecordSize());
    // ClearRecord must come before the PutField calls: a field that gets no value below has to
    // read as NULL, not as whatever the buffer held.
    Cursor->ClearRecord(Buffer.data());
    // An empty optional or a null pointer means NULL, which keeps a NULL Code distinct from a Code
    // of 0.
    if (Code) {
      const Integer Value = *Code;
      Cursor->PutField(kCode, Buffer.data(), &Value, false, false);
    }
    if (Name != nullptr) Cursor->PutField(kName, Buffer.data(), Name, false, false);
    if (City != nullptr) Cursor->PutField(kCity, Buffer.data(), City, false, false);
    if (Qty) {
      // PutField reads the value through an untyped pointer, so it needs a variable of the field's
      // own type; passing the address of the Integer would hand it a value of another size.
      const SmallInt Value = static_cast<SmallInt>(*Qty);
      Cursor->PutField(kQty, Buffer.data(), &Value, false, false);
    }
    return Buffer;
  }

  // The Code of the cursor's current record; 0 at a crack.
  Integer CurrentCode() {
    std::vector<Byte> Buffer(Cursor->RecordSize());
    // No row has Code 0, so 0 can stand for "no current record" without being mistaken for a real
    // one.
    if (Cursor->GetCurrentRecord(Buffer.data(), false) != 0) return 0;
    return CodeOf(Buffer);
  }
  Integer CodeOf(const std::vector<Byte>& Buffer) {
    Integer Code = 0;
    bool Blank = true;
    Cursor->GetField(kCode, Buffer.data(), &Code, Blank);
    return Blank ? 0 : Code;
  }

  // On the record with Code, in the active order.
  void MoveTo(Integer Code) {
    // Walks from the beginning with GetNextRecord, so it depends on none of the searches under
    // test. It sees what the cursor shows: under a range or filter, a hidden Code ends in the
    // failure below.
    Cursor->SetToBegin();
    std::vector<Byte> Buffer(Cursor->RecordSize());
    while (Cursor->GetNextRecord(Buffer.data()) == 0) {
      if (CodeOf(Buffer) == Code) return;
    }
    // FAIL returns from this helper only; the calling test goes on from wherever the walk stopped,
    // with the failure recorded.
    FAIL() << "no record " << Code;
  }

  // Members are destroyed in reverse order, so the database declared first outlives the table made
  // in it.
  TTestDatabase Db;
  std::unique_ptr<TTestTable> Table;
  // Owned by the fixture and deleted in its destructor; NewCursor hands out a reference to a
  // cursor that the caller has to delete.
  TDIRIDICursor* Cursor = nullptr;
};

// Runs one Find per row of the table and compares three things: the result, the record copied to
// the buffer and the record the cursor stands on. The last two agree even when Find returns false,
// because all the misses listed here are nearest or partial searches, which still move the cursor.
TEST_F(CursorFindTest, FindComparesTheFieldsAndCharactersAsked) {
  struct TCase {
    const char* Name;
    const char* Index;
    std::optional<Integer> Code;
    const char* NameValue;
    const char* City;
    // 0 asks for the whole key; 1 compares the leading field alone. With 1, the search for Smith
    // and Zzz in ByNameCity still finds Smith of Bergen, code 40.
    Integer SearchFieldCount;
    bool IsSoftSeek;
    // Number of characters compared in the last text field, 0 for the full text. With 3, "Smyxx"
    // is cut to "Smy" and matches Smyth, code 10. A partial length also moves to the nearest
    // record on a miss without a soft seek: "K" finds no name and ends on Smith of Bergen, code
    // 40.
    Word PartialLength;
    bool Found;
    Integer EndsOn;  // Code of the record reached
  };
  const std::vector<TCase> Cases = {
      {"unique whole key", "ByCode", 20, nullptr, nullptr, 0, false, 0, true, 20},
      {"unique whole key, nearest", "ByCode", 25, nullptr, nullptr, 0, true, 0, false, 30},
      {"nearest above every key ends on the last record", "ByCode", 99, nullptr, nullptr, 0, true, 0, false, 60},
      {"non-unique ignores the RecordID: the first with the key", "ByName", std::nullopt, "SMITH", nullptr, 0, false,
       0, true, 30},
      {"first field of two, whatever the second", "ByCityCode", std::nullopt, nullptr, "Oslo", 1, false, 0, true, 20},
      {"first field of two on a non-unique index", "ByNameCity", std::nullopt, "Smith", "Zzz", 1, false, 0, true, 40},
      {"three characters, the rest different", "ByNameCity", std::nullopt, "Smyxx", nullptr, 0, false, 3, true, 10},
      {"partial text of the first of two fields", "ByCityCode", std::nullopt, nullptr, "Berlin", 0, false, 3, true, 10},
      {"a prefix that no key has moves to the nearest", "ByNameCity", std::nullopt, "K", nullptr, 0, false, 1, false,
       40},
      {"a prefix above every key ends on the last record", "ByNameCity", std::nullopt, "zz", nullptr, 0, true, 2,
       false, 20},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Cursor->SetIndexName(Case.Index);
    // Each case starts from the same place, so a record left current by the case before cannot
    // pass for a result.
    Cursor->SetToBegin();
    const std::vector<Byte> Search = Values(Case.Code, Case.NameValue, Case.City);
    std::vector<Byte> Reached(Cursor->RecordSize());
    EXPECT_EQ(Cursor->Find(false, Search.data(), Case.SearchFieldCount, Case.IsSoftSeek, Case.PartialLength,
                           Reached.data()),
              Case.Found);
    EXPECT_EQ(CodeOf(Reached), Case.EndsOn);
    EXPECT_EQ(CurrentCode(), Case.EndsOn);
    // Holds for the searches above every key as well: they end on the last record, such as 60 for
    // a Code of 99, and not past it.
    EXPECT_FALSE(Cursor->IsEOF());
  }
}

TEST_F(CursorFindTest, AnExactFindThatMissesLeavesTheCursorWhereItWas) {
  // 40 is neither the first record nor a neighbour of the missing 25, so a cursor that was reset
  // or moved to the nearest key, 30, would show up here.
  MoveTo(40);
  const Integer Number = Cursor->RecordNumber();
  const std::vector<Byte> Search = Values(25, nullptr, nullptr);
  EXPECT_FALSE(Cursor->Find(false, Search.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 40);
  EXPECT_EQ(Cursor->RecordNumber(), Number);
  // From EOF a missed search ends on the last record, not at EOF.
  Cursor->SetToEnd();
  EXPECT_FALSE(Cursor->Find(false, Search.data(), 0, false, 0, nullptr));
  EXPECT_FALSE(Cursor->IsEOF());
  EXPECT_EQ(CurrentCode(), 60);
}

TEST_F(CursorFindTest, FindTakesAKeyAsGivenAndChecksItsArguments) {
  Cursor->SetIndexName("ByCityCode");
  std::vector<Byte> Key(Cursor->KeySize());
  // The key is built from a record buffer by the active index, ByCityCode, so SetIndexName and the
  // KeySize call have to come first. The temporary record lives until the end of the statement,
  // long enough for its pointer to be read.
  Cursor->GetKeyValues(Values(50, nullptr, "Bergen").data(), Key.data());
  EXPECT_TRUE(Cursor->Find(true, Key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 50);
  // Three bad arguments are tried in turn: no buffer, three fields on an index of two, and a
  // partial length where the last field compared is Code, a number. Each must raise the error and
  // leave the cursor on 50.
  EXPECT_EQ(Raised([&] { Cursor->Find(true, nullptr, 0, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(CurrentCode(), 50);
  EXPECT_EQ(Raised([&] { Cursor->Find(true, Key.data(), 3, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Raised([&] { Cursor->Find(true, Key.data(), 2, false, 1, nullptr); }).Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(CurrentCode(), 50);
}

TEST_F(CursorFindTest, FindHonoursTheRangeAndFilters) {
  Cursor->SetIndexName("ByCode");
  const std::vector<Byte> Low = Values(20, nullptr, nullptr);
  const std::vector<Byte> High = Values(40, nullptr, nullptr);
  // Both bounds are included, so the cursor shows 20, 30 and 40. A nearest search for 50 stops at
  // 40, the last record of the range, although 50 is in the index.
  Cursor->SetRange(false, Low.data(), 0, High.data(), 0);
  EXPECT_FALSE(Cursor->Find(false, Values(50, nullptr, nullptr).data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 40);
  EXPECT_FALSE(Cursor->Find(false, Values(10, nullptr, nullptr).data(), 0, false, 0, nullptr));
  EXPECT_TRUE(Cursor->Find(false, Values(30, nullptr, nullptr).data(), 0, false, 0, nullptr));
  // Counted within the range: 20 is number 1 and 30 is number 2, whereas over the whole index 30
  // would be number 3.
  EXPECT_EQ(Cursor->RecordNumber(), 2);
  Cursor->ResetRange();

  Integer Handle = 0;
  // AddFilter gives back the handle that ActivateFilter needs. The expression leaves codes 50 and
  // 60 visible.
  Cursor->AddFilter(nullptr, "Qty = 3", nullptr, true, nullptr, false, true, false, false, Handle);
  Cursor->ActivateFilter(Handle);
  // 30 is there but filtered out: the nearest visible record is 50.
  EXPECT_FALSE(Cursor->Find(false, Values(30, nullptr, nullptr).data(), 0, false, 0, nullptr));
  EXPECT_FALSE(Cursor->Find(false, Values(30, nullptr, nullptr).data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 50);
  EXPECT_TRUE(Cursor->Find(false, Values(60, nullptr, nullptr).data(), 0, false, 0, nullptr));
}

TEST_F(CursorFindTest, ExactAndCompareFind) {
  Cursor->SetIndexName("ByName");
  MoveTo(10);
  std::vector<Byte> Reached(Cursor->RecordSize());
  // A record with the name of three (in any case): the first of them.
  EXPECT_TRUE(Cursor->ExactFind(Values(99, "sMiTh", nullptr).data(), Reached.data()));
  EXPECT_EQ(CodeOf(Reached), 30);
  EXPECT_FALSE(Cursor->IsBOF());
  MoveTo(10);
  // "Smit" is a prefix of three names, but ExactFind compares the full text, so it misses and the
  // cursor stays on 10.
  EXPECT_FALSE(Cursor->ExactFind(Values(99, "Smit", nullptr).data(), nullptr));
  EXPECT_EQ(CurrentCode(), 10);

  Cursor->SetIndexName("ByCityCode");
  EXPECT_TRUE(Cursor->ExactFind(Values(20, nullptr, "Oslo").data(), nullptr));
  EXPECT_EQ(CurrentCode(), 20);
  // The nearest key of Oslo is at or below the search over City alone.
  EXPECT_TRUE(Cursor->CompareFind(Values(99, nullptr, "Oslo").data(), 1));
  EXPECT_EQ(CurrentCode(), 20);
  // No city equals Nice; the nearest key after it is Oslo with code 20, which lies above the
  // search, so the result is false.
  EXPECT_FALSE(Cursor->CompareFind(Values(99, nullptr, "Nice").data(), 1));
  EXPECT_EQ(CurrentCode(), 20);
  // Beyond every key: on the last one, which is below the search.
  EXPECT_TRUE(Cursor->CompareFind(Values(99, nullptr, "Zurich").data(), 1));
  EXPECT_EQ(CurrentCode(), 60);
  // With a field count of 0 the code takes part too. Oslo with 60 is in the index and gives true,
  // while Oslo with 61 gives false, even though it lies beyond every key just as Zurich did with a
  // count of 1.
  EXPECT_TRUE(Cursor->CompareFind(Values(60, nullptr, "Oslo").data(), 0));
  EXPECT_FALSE(Cursor->CompareFind(Values(61, nullptr, "Oslo").data(), 0));
}

// ExactFind searches the index itself: a key outside the range or filtered
// out is found all the same, the logical position stays, and a key the
// index lacks moves nothing.
TEST_F(CursorFindTest, ExactFindSearchesTheWholeIndex) {
  std::vector<Byte> Reached(Cursor->RecordSize());
  Cursor->SetRange(false, Values(20, nullptr, nullptr).data(), 0, Values(40, nullptr, nullptr).data(), 0);
  MoveTo(30);
  const Integer InRange = Cursor->RecordNumber();
  EXPECT_TRUE(Cursor->ExactFind(Values(50, nullptr, nullptr).data(), Reached.data()));
  EXPECT_EQ(CodeOf(Reached), 50);
  // Code 50 was inserted fourth, hence physical number 4. The logical number stays at 2, the place
  // of 30 within the range 20, 30, 40, so the two numbers now describe different records.
  EXPECT_EQ(Cursor->PhysicalRecordNumber(), 4);
  EXPECT_EQ(Cursor->RecordNumber(), InRange);
  Cursor->ResetRange();

  Integer Handle = 0;
  Cursor->AddFilter(nullptr, "Qty = 3", nullptr, true, nullptr, false, true, false, false, Handle);
  Cursor->ActivateFilter(Handle);
  MoveTo(60);
  const Integer Filtered = Cursor->RecordNumber();
  // Code 10 has a Qty of 2 and is hidden by the filter, yet it is found and copied to the buffer.
  EXPECT_TRUE(Cursor->ExactFind(Values(10, nullptr, nullptr).data(), Reached.data()));
  EXPECT_EQ(CodeOf(Reached), 10);
  EXPECT_EQ(Cursor->RecordNumber(), Filtered);
  // The search before left the cursor on the hidden record 10, so it has to be put back on a
  // visible one before the miss can show that nothing moves.
  MoveTo(60);
  EXPECT_FALSE(Cursor->ExactFind(Values(25, nullptr, nullptr).data(), Reached.data()));
  EXPECT_EQ(CurrentCode(), 60);
  // A non-unique index: the first record with the values, filtered out or
  // not.
  Cursor->SetIndexName("ByName");
  EXPECT_TRUE(Cursor->ExactFind(Values(99, "sMiTh", nullptr).data(), Reached.data()));
  EXPECT_EQ(CodeOf(Reached), 30);
  EXPECT_FALSE(Cursor->IsBOF());
  EXPECT_FALSE(Cursor->IsEOF());
}

TEST_F(CursorFindTest, CompareIndexDefinitionsTable) {
  // Builds a definition with its fields stored from position 0, unlike the lists given to Locate,
  // which start at 1. An empty Descending list leaves the flags at their defaults.
  const auto Definition = [](std::vector<Word> Fields, bool CaseInsensitive, std::vector<bool> Descending = {}) {
    TDIRIDIIndexDefinition D;
    D.KeyFieldCount = static_cast<Byte>(Fields.size());
    for (std::size_t I = 0; I < Fields.size(); ++I) D.KeyFields[I] = Fields[I];
    for (std::size_t I = 0; I < Descending.size(); ++I) D.KeyDescendingFields[I] = Descending[I];
    D.KeyCaseInsensitive = CaseInsensitive;
    return D;
  };
  struct TCase {
    const char* Name;
    TDIRIDIIndexDefinition First;
    TDIRIDIIndexDefinition Second;
    // Allows the first definition to be the leading part of a longer second one. It works one way
    // only: Name is accepted against Name and City, but Name and City are refused against Name.
    bool PartialFieldsMatch;
    bool DescendingFieldsMatch;
    bool Match;
  };
  const std::vector<TCase> Cases = {
      {"same fields", Definition({kCode}, false), Definition({kCode}, false), false, false, true},
      {"leading fields of a longer index", Definition({kName}, false), Definition({kName, kCity}, false), true, false,
       true},
      {"a longer index without partial match", Definition({kName}, false), Definition({kName, kCity}, false), false,
       false, false},
      {"a shorter index", Definition({kName, kCity}, false), Definition({kName}, false), true, false, false},
      {"other fields", Definition({kCity}, false), Definition({kName, kCity}, false), true, false, false},
      {"case differs on text", Definition({kName}, true), Definition({kName}, false), true, false, false},
      {"case differs on numbers only", Definition({kCode}, true), Definition({kCode}, false), true, false, true},
      {"descending differs, not asked", Definition({kCode}, false), Definition({kCode}, false, {true}), true, false,
       true},
      {"descending differs, asked", Definition({kCode}, false), Definition({kCode}, false, {true}), true, true,
       false},
  };
  // The cursor supplies the field types the comparison depends on: a difference in case
  // sensitivity counts for Name, which is text, and is ignored for Code, which is a number.
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Cursor->CompareIndexDefinitions(Case.First, Case.Second, Case.PartialFieldsMatch,
                                              Case.DescendingFieldsMatch),
              Case.Match)
        << Case.Name;
  }
}

TEST_F(CursorFindTest, LocateFindsTheFirstMatchAndKeepsTheActiveIndex) {
  struct TCase {
    const char* Name;
    const char* Index;  // the active one
    std::vector<Word> Fields;
    std::optional<Integer> Code;
    const char* NameValue;
    const char* City;
    std::optional<Integer> Qty;
    bool IsCaseInsensitive;
    Word LastPartialLength;
    // Positions follow the fixture's index list, with 1 for ByCode. A case-sensitive search for a
    // name cannot use ByName at 2, so it goes to ByNameCity at 3, which starts with Name.
    Integer ServedBy;  // index position used, -1 a filter
    // When an index serves the search, the first match is taken in that index's order: for "Smith"
    // it is 40, since Bergen sorts before Oslo, although 30 comes first by Code. Through a filter
    // the active order decides: a Qty of 2 gives 10 in ByCode and 40 in ByName.
    Integer Found;     // Code of the record found, 0 none
  };
  const std::vector<TCase> Cases = {
      {"a case-sensitive name through the two-field index", "ByCode", {kName}, {}, "Smith", nullptr, {}, false, 0, 3,
       40},
      {"a case-insensitive name through the case-insensitive index", "ByCode", {kName}, {}, "SMITH", nullptr, {},
       true, 0, 2, 30},
      {"numbers use any index, whatever the case flag", "ByName", {kCode}, 50, nullptr, nullptr, {}, true, 0, 1, 50},
      {"two fields of a unique index", "ByCode", {kCity, kCode}, 10, nullptr, "Bergen", {}, false, 0, 4, 10},
      {"the leading field of a two-field index", "ByCode", {kCity}, {}, nullptr, "Oslo", {}, false, 0, 4, 20},
      {"a partial last field", "ByCode", {kName}, {}, "Smyz", nullptr, {}, false, 3, 3, 10},
      {"a field no index starts with: first in the active order", "ByCode", {kQty}, {}, nullptr, nullptr, 2, false,
       0, -1, 10},
      {"the same through another active order", "ByName", {kQty}, {}, nullptr, nullptr, 2, false, 0, -1, 40},
      {"a NULL value", "ByCode", {kQty}, {}, nullptr, nullptr, {}, false, 0, -1, 20},
      {"several fields, one without an index", "ByCode", {kName, kQty}, {}, "Smith", nullptr, 2, false, 0, -1, 40},
      {"a case-insensitive name and a city, no index", "ByCode", {kCity, kName}, {}, "SMITH", "Oslo", {}, true, 0, -1,
       20},
      {"nothing matches through an index", "ByCode", {kName}, {}, "Nobody", nullptr, {}, false, 0, 3, 0},
      {"nothing matches through a filter", "ByCode", {kQty}, {}, nullptr, nullptr, 9, false, 0, -1, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Cursor->SetIndexName(Case.Index);
    const Byte Active = Cursor->IndexPos();
    // A fixed starting record, so that the cases that find nothing can check that both the record
    // and its number are kept.
    MoveTo(30);
    const Integer Number = Cursor->RecordNumber();
    TDIRIDIKeyFields Fields{};
    // Field lists for Locate start at position 1; position 0 stays zero.
    for (std::size_t I = 0; I < Case.Fields.size(); ++I) Fields[I + 1] = Case.Fields[I];
    const auto Count = static_cast<Word>(Case.Fields.size());
    Byte Pos = 0;
    // Asks separately which index would serve the search, so that the case proves it takes the
    // path it is meant for. Pos has a meaning only when the result is true.
    const bool Indexed = Cursor->IndexAvailableForFields(Count, Fields, Case.IsCaseInsensitive, false, Pos);
    EXPECT_EQ(Indexed ? Integer{Pos} : -1, Case.ServedBy);
    std::vector<Byte> Reached(Cursor->RecordSize());
    const std::vector<Byte> Search = Values(Case.Code, Case.NameValue, Case.City, Case.Qty);
    EXPECT_EQ(Cursor->Locate(Count, Fields, Search.data(), Case.IsCaseInsensitive, Case.LastPartialLength,
                             Reached.data()),
              Case.Found != 0);
    EXPECT_EQ(Cursor->IndexPos(), Active);
    // The full count shows that no filter or range used by the search is left on the cursor.
    EXPECT_EQ(Cursor->RecordCount(), 6);
    if (Case.Found != 0) {
      EXPECT_EQ(CodeOf(Reached), Case.Found);
      EXPECT_EQ(CurrentCode(), Case.Found);
    } else {
      EXPECT_EQ(CurrentCode(), 30);
      EXPECT_EQ(Cursor->RecordNumber(), Number);
    }
    // Next goes on in the active order from the record reached.
    const Integer Here = CurrentCode();
    std::vector<Byte> Next(Cursor->RecordSize());
    MoveTo(Here);
    const Integer Expected = Cursor->GetNextRecord(Next.data()) == 0 ? CodeOf(Next) : -1;
    MoveTo(Here);
    Cursor->Locate(Count, Fields, Search.data(), Case.IsCaseInsensitive, Case.LastPartialLength, nullptr);
    EXPECT_EQ(Cursor->GetNextRecord(Next.data()) == 0 ? CodeOf(Next) : -1, Expected);
  }
}

TEST_F(CursorFindTest, LocateWithARangeOnAnotherIndexFiltersWithinTheRange) {
  Cursor->SetIndexName("ByCityCode");
  const std::vector<Byte> Oslo = Values(std::nullopt, nullptr, "Oslo");
  // The same record serves as both bounds with one field compared, so the range holds every Oslo
  // row whatever its code: 20, 30 and 60.
  Cursor->SetRange(false, Oslo.data(), 1, Oslo.data(), 1);
  ASSERT_EQ(Cursor->RecordCount(), 3);
  TDIRIDIKeyFields Fields{};
  Fields[1] = kName;
  // Smith of Bergen (40) is outside the range; Smith of Oslo (30) is in it.
  EXPECT_TRUE(Cursor->Locate(1, Fields, Values({}, "Smith", nullptr).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 30);
  EXPECT_EQ(Cursor->RecordCount(), 3);
  EXPECT_FALSE(Cursor->Locate(1, Fields, Values({}, "Smyth", nullptr).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 30);
  // A record outside the range is not in this cursor's view (8710).
  TDIRIDICursor& Other = NewCursor(Db.Database(), "People");
  Other.OpenCursor(false, false);
  Other.SetIndexName("ByCode");
  ASSERT_TRUE(Other.Locate(1, Fields, Values({}, "Smyth", nullptr).data(), false, 0, nullptr));
  // Other stands on code 10 of Bergen, which the Oslo range of the first cursor leaves out, so the
  // position cannot be taken over.
  const testing::TRaised E = Raised([&] { Cursor->SetToCursor(Other); });
  EXPECT_EQ(E.Code, DIRIDI_RECNOTFOUND);
  EXPECT_NE(E.Text.find("Record not found in the table 'People'"), std::string::npos) << E.Text;
  delete &Other;
}

TEST_F(CursorFindTest, LocateInPhysicalOrder) {
  // A deleted record leaves a hole that the view must keep out.
  Table->Delete(1);
  Cursor->SetIndexPos(PhysicalIndexPos);
  MoveTo(20);
  TDIRIDIKeyFields Fields{};
  Fields[1] = kCode;
  EXPECT_TRUE(Cursor->Locate(1, Fields, Values(50, nullptr, nullptr).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 50);
  EXPECT_EQ(Cursor->PhysicalRecordNumber(), 4);
  Fields[1] = kQty;
  // Codes 10 (number 2) and 40 (number 5) have this Qty. The cursor stands on number 4, so ending
  // on 10 shows that the search begins at the start of the table and not at the current record.
  EXPECT_TRUE(Cursor->Locate(1, Fields, Values({}, nullptr, nullptr, 2).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 10);
  EXPECT_EQ(Cursor->RecordCount(), 5);
  EXPECT_FALSE(Cursor->Locate(1, Fields, Values({}, nullptr, nullptr, 7).data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), 10);
  std::vector<Byte> Buffer(Cursor->RecordSize());
  Integer Seen = 0;
  // A full walk after the searches must again meet all five remaining records: the deleted one
  // stays out and nothing is left hidden by the Qty search.
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Buffer.data()) == 0) ++Seen;
  EXPECT_EQ(Seen, 5);
  EXPECT_EQ(Cursor->RecordCount(), 5);
}

TEST_F(CursorFindTest, LocateChecksItsArguments) {
  TDIRIDIKeyFields Fields{};
  // The table has four fields, so 77 names none of them. The next checks give an empty field list
  // and then no record buffer, each with the other arguments valid.
  Fields[1] = 77;
  EXPECT_EQ(Raised([&] { Cursor->Locate(1, Fields, Values(1, nullptr, nullptr).data(), false, 0, nullptr); }).Code,
            DIRIDI_OUTOFRANGE);
  Fields[1] = kCode;
  EXPECT_EQ(Raised([&] { Cursor->Locate(0, Fields, Values(1, nullptr, nullptr).data(), false, 0, nullptr); }).Code,
            DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Raised([&] { Cursor->Locate(1, Fields, nullptr, false, 0, nullptr); }).Code, DIRIDI_OUTOFRANGE);
}

TEST_F(CursorFindTest, SearchesSeeRecordsAppendedWithoutARefresh) {
  // A cursor opened on an empty table appends without asking for its view
  // to be refreshed: its counts are stale, its searches must not be.
  {
    // The table object ends with this block, but the table stays in the database for the cursor to
    // open by name.
    TTestTable Fresh(Db.Database(), "Fresh",
                     {TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 12)},
                     {TTestIndex{"ByName", {"Name"}}});
  }
  TDIRIDICursor& Writer = NewCursor(Db.Database(), "Fresh");
  Writer.OpenCursor(false, false);
  Writer.SetIndexName("ByName");
  std::vector<Byte> Record(Writer.RecordSize());
  // Elm is appended last but sorts before Oak, so the search has to find it in the index as it now
  // is, not by its place of insertion.
  for (const char* Name : {"Oak", "Elm"}) {
    Writer.InitRecord(Record.data());
    Writer.PutField(2, Record.data(), Name, false, false);
    Writer.AppendRecord(Record.data(), false, true, false, false, false);
  }
  Writer.ClearRecord(Record.data());
  Writer.PutField(2, Record.data(), "Elm", false, false);
  TDIRIDIKeyFields Fields{};
  Fields[1] = 2;
  EXPECT_TRUE(Writer.Find(false, Record.data(), 1, false, 0, nullptr));
  EXPECT_TRUE(Writer.Locate(1, Fields, Record.data(), false, 0, nullptr));
  delete &Writer;
}

TEST_F(CursorFindTest, FindGivesTheRecordAsItStandsAfterChanges) {
  // A table only this cursor has open, filled in a committed transaction:
  // then a change not yet written back, a change inside a transaction and
  // its rollback. Each Find gives the found record as it stands then.
  {
    TTestTable Stock(Db.Database(), "Stock", {TestField("Code", DIRIDI_INTEGER), TestField("Qty", DIRIDI_INTEGER)},
                     {TTestIndex{"ByCode", {"Code"}, true}});
  }
  TDIRIDICursor& Own = NewCursor(Db.Database(), "Stock", true);
  Own.OpenCursor(false, false);
  Own.SetIndexName("ByCode");
  std::vector<Byte> Record(Own.RecordSize());
  // Writes into the shared Record buffer, which serves both as the search record and as the record
  // to store; whoever calls it must first clear or fill that buffer.
  const auto Put = [&](Word Field, Integer Value) { Own.PutField(Field, Record.data(), &Value, false, false); };
  Db.Database().StartTransaction(false, {});
  // Qty is ten times the code, which gives each row a known value: 400 for code 40 and 130 for
  // code 13.
  for (Integer Code = 1; Code <= 50; ++Code) {
    Own.InitRecord(Record.data());
    Put(1, Code);
    Put(2, Code * 10);
    Own.AppendRecord(Record.data(), false, true, false, false, false);
  }
  Db.Database().CommitTransaction(true, true, false);
  // Finds by Code and returns the Qty in the buffer that Find filled, not one from a second read,
  // so an outdated copy would be seen. It overwrites Record, and returns -1 for a NULL Qty.
  const auto QtyFound = [&](Integer Code) {
    Own.ClearRecord(Record.data());
    Put(1, Code);
    std::vector<Byte> Found(Own.RecordSize());
    EXPECT_TRUE(Own.Find(false, Record.data(), 1, false, 0, Found.data()));
    Integer Qty = 0;
    bool Blank = true;
    Own.GetField(2, Found.data(), &Qty, Blank);
    return Blank ? -1 : Qty;
  };
  const auto SetQty = [&](Integer Code, Integer Qty) {
    QtyFound(Code);
    // After QtyFound, Record holds just the search key, so the whole current record is read back
    // before Qty is replaced and the record is stored.
    Own.GetCurrentRecord(Record.data(), false);
    Own.GetCurrentRecord(Record.data(), true);
    Put(2, Qty);
    Own.ModifyRecord(Record.data(), true, false, false);
  };
  EXPECT_EQ(QtyFound(40), 400);
  SetQty(40, 7);
  EXPECT_EQ(QtyFound(40), 7);
  Db.Database().StartTransaction(false, {});
  SetQty(40, 8);
  EXPECT_EQ(QtyFound(40), 8);
  Db.Database().RollbackTransaction(false);
  // The rollback undoes only the 8 set inside the transaction; the 7 set before it must come back,
  // not the original 400.
  EXPECT_EQ(QtyFound(40), 7);
  EXPECT_EQ(QtyFound(13), 130);
  delete &Own;
}

TEST_F(CursorFindTest, FindsStayRightAsPagesSplitMergeAndRollBack) {
  // Small pages, so that the tree soon grows levels, splits its root,
  // frees pages that the other index takes up again, and shrinks: each
  // Find between the changes must see the tree as it is now, not as the
  // pages a cursor's descents met before were.
  {
    TTestTableOptions Options;
    // Applies to both indexes of the table, so the few thousand keys below take many pages in
    // each.
    Options.IndexPageSize = 1024;
    TTestTable Stock(Db.Database(), "Stock", {TestField("Code", DIRIDI_INTEGER), TestField("Qty", DIRIDI_INTEGER)},
                     {TTestIndex{"ByCode", {"Code"}, true}, TTestIndex{"ByQty", {"Qty"}, false}}, Options);
  }
  TDIRIDICursor& Own = NewCursor(Db.Database(), "Stock", true);
  Own.OpenCursor(false, false);
  std::vector<Byte> Record(Own.RecordSize());
  std::vector<Byte> Found(Own.RecordSize());
  const auto Put = [&](Word Field, Integer Value) { Own.PutField(Field, Record.data(), &Value, false, false); };
  const auto Get = [&](Word Field) {
    Integer Value = 0;
    bool Blank = true;
    Own.GetField(Field, Found.data(), &Value, Blank);
    return Blank ? -1 : Value;
  };
  // The expected content of the table. Insert and Delete keep it in step with the cursor, but a
  // rollback does not reach it, so the test restores it by hand.
  std::map<Integer, Integer> Model;  // Code -> Qty
  // Gives every code its own Qty: the largest code checked, 4097, yields 28679, below the divisor,
  // so no two values meet. A search by Qty can therefore expect exactly one record, even in the
  // non-unique index.
  const auto QtyOf = [](Integer Code) { return Code * 7 % 100003; };
  // Finds Code by ByCode and by ByQty; checks both against the model.
  const auto Check = [&](Integer Code) {
    SCOPED_TRACE("code " + std::to_string(Code));
    const bool Present = Model.count(Code) != 0;
    Own.SetIndexName("ByCode");
    Own.ClearRecord(Record.data());
    Put(1, Code);
    // A failed ASSERT leaves this lambda only and the loops go on; the trace above tells which
    // code it was.
    ASSERT_EQ(Own.Find(false, Record.data(), 1, false, 0, Found.data()), Present);
    if (Present) EXPECT_EQ(Get(2), Model[Code]);
    Own.SetIndexName("ByQty");
    Own.ClearRecord(Record.data());
    Put(2, QtyOf(Code));
    ASSERT_EQ(Own.Find(false, Record.data(), 1, false, 0, Found.data()), Present);
    if (Present) EXPECT_EQ(Get(1), Code);
  };
  const auto Insert = [&](Integer Code) {
    Own.InitRecord(Record.data());
    Put(1, Code);
    Put(2, QtyOf(Code));
    Own.AppendRecord(Record.data(), false, true, false, false, false);
    Model[Code] = QtyOf(Code);
  };
  const auto Delete = [&](Integer Code) {
    Own.SetIndexName("ByCode");
    Own.ClearRecord(Record.data());
    Put(1, Code);
    // DeleteRecord takes the record as Find delivered it, so the search by Code has to succeed
    // first.
    ASSERT_TRUE(Own.Find(false, Record.data(), 1, false, 0, Found.data()));
    Own.DeleteRecord(Found.data(), false);
    Model.erase(Code);
  };
  // Codes in a scrambled order (7919 is prime to 4096): every change lands
  // somewhere else in the tree, and the finds between walk other paths.
  const auto Scrambled = [](Integer I) { return (I * 7919) % 4096 + 1; };
  for (Integer I = 0; I < 3000; ++I) {
    Insert(Scrambled(I));
    if (I % 7 == 0) {
      Check(Scrambled(I));
      Check(Scrambled(I / 2));
      // The neighbouring code may or may not be present yet, and 4097 is never inserted; the model
      // decides what to expect.
      Check(Scrambled(I) + 1);
    }
  }
  for (Integer I = 0; I < 2800; ++I) {
    Delete(Scrambled(I));
    if (I % 7 == 0) {
      Check(Scrambled(I));
      Check(Scrambled(I + 1));
      Check(Scrambled(2999 - I / 3));
    }
  }
  // Changes in a transaction, found while it runs, then undone.
  const std::map<Integer, Integer> Before = Model;
  Db.Database().StartTransaction(false, {});
  for (Integer I = 3000; I < 4096; ++I) {
    Insert(Scrambled(I));
    if (I % 5 == 0) Check(Scrambled(I));
  }
  // The transaction adds 1096 codes and removes 100 of the 200 that were left; the checks after it
  // step through removed, kept and newly added ones.
  for (Integer I = 2800; I < 2900; ++I) Delete(Scrambled(I));
  for (Integer I = 2800; I < 4096; I += 9) Check(Scrambled(I));
  Db.Database().RollbackTransaction(false);
  // Insert and Delete changed the model during the transaction, so it goes back to the copy taken
  // before, as the table did.
  Model = Before;
  // Covers every code that could exist and one on either side, 0 and 4097, which are never stored.
  for (Integer Code = 0; Code <= 4097; ++Code) Check(Code);
  // And the same changes committed.
  Db.Database().StartTransaction(false, {});
  // Only the inserts are repeated, so the 200 older codes stay and the model ends with 1296.
  for (Integer I = 3000; I < 4096; ++I) Insert(Scrambled(I));
  Db.Database().CommitTransaction(true, true, false);
  for (Integer Code = 0; Code <= 4097; Code += 3) Check(Code);
  delete &Own;
}

TEST_F(CursorFindTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  struct TCase {
    const char* From;
    Byte To;
    Integer Code;
    // Counted from 1 in the index switched to: code 20 is fourth in ByName after Brown, Jones and
    // the Smith with RecordID 1. At position 0, the primary index, code 50 has its RecordID, 4. In
    // physical order the expected number is 0.
    Integer RecordNumber;  // in the new order
  };
  // Orders: ByCode 10 20 30 40 50 60; ByName (case-insensitive) Brown
  // Jones Smith(30) smith(20) Smith(40) Smyth; ByCityCode 10 40 50 20 30 60.
  const std::vector<TCase> Cases = {
      {"ByCode", 2, 20, 4}, {"ByCode", 4, 40, 2}, {"ByName", 1, 40, 4}, {"ByCityCode", 0, 50, 4},
      {"ByCode", PhysicalIndexPos, 60, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.From) + " to " + std::to_string(Case.To));
    Cursor->SetIndexName(Case.From);
    MoveTo(Case.Code);
    Cursor->SetIndexPos(Case.To);
    EXPECT_EQ(CurrentCode(), Case.Code);
    EXPECT_EQ(Cursor->RecordNumber(), Case.RecordNumber);
    EXPECT_EQ(Cursor->RecordCount(), 6);
  }
  // From physical order back to an index.
  MoveTo(30);
  // The last case left the cursor in physical order, so this covers the way back; 30 is third by
  // Code.
  Cursor->SetIndexPos(1);
  EXPECT_EQ(CurrentCode(), 30);
  EXPECT_EQ(Cursor->RecordNumber(), 3);
}

// On a table on disk whose records lie in key order, a Find of a whole
// unique key reads its one record; a nearest search, which begins a walk,
// and the steps after either read the records that follow ahead.
TEST(CursorFindReadsTest, AWholeUniqueKeyReadsOneRecordAndAWalkReadsAhead) {
  TTestDatabase Db(false);
  TTestTable Lines(Db.Database(), "Lines",
                   {TestField("Code", DIRIDI_INTEGER), TestField("Text", DIRIDI_STRING, 20)},
                   {TTestIndex{"ByCode", {"Code"}, true}});
  // Inserting in ascending order of Code makes key order and physical order the same, so the
  // records that follow in the index are also next to each other in the file.
  for (Integer Code = 1; Code <= 60; ++Code) Lines.InsertRow({{"Code", LargeInt{Code}}, {"Text", "line"}});
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Lines");
  Cursor.OpenCursor(false, false);
  Cursor.SetIndexName("ByCode");
  TDIRIDIDataFile& Data = Cursor.TableManager()->DataFile();
  // The bytes a read of one record takes; a larger count in the checks below means that more
  // records came along.
  const LargeInt Record = Data.IOBlockSize();
  std::vector<Byte> Key(Cursor.RecordSize());
  std::vector<Byte> Found(Cursor.RecordSize());
  const auto Find = [&](Integer Code, bool Soft) {
    Cursor.ClearRecord(Key.data());
    Cursor.PutField(1, Key.data(), &Code, false, false);
    return Cursor.Find(false, Key.data(), 1, Soft, 0, Found.data());
  };
  const auto CodeFound = [&] {
    Integer Code = 0;
    bool Blank = true;
    Cursor.GetField(1, Found.data(), &Code, Blank);
    return Code;
  };
  // What a step (or a search) read from the file, from an empty cache.
  struct TRead {
    Integer Reads;
    LargeInt Bytes;
  };
  // The file's counters run on, so the cost of a step is the difference before and after it. An
  // empty cache has to be arranged by the caller with FreeBuffers; the steps that follow a Find
  // leave it filled on purpose.
  const auto ReadBy = [&](const std::function<void()>& Step) {
    const Integer Reads = Data.Reads();
    const LargeInt Bytes = Data.TotalReads();
    Step();
    return TRead{Data.Reads() - Reads, Data.TotalReads() - Bytes};
  };

  Data.FreeBuffers();
  TRead Read = ReadBy([&] { EXPECT_TRUE(Find(20, false)); });
  EXPECT_EQ(CodeFound(), 20);
  EXPECT_EQ(Read.Reads, 1);
  EXPECT_EQ(Read.Bytes, Record);
  // The next record is read with those after it.
  Read = ReadBy([&] { EXPECT_EQ(Cursor.GetNextRecord(Found.data()), 0); });
  EXPECT_EQ(CodeFound(), 21);
  EXPECT_EQ(Read.Reads, 1);
  EXPECT_GT(Read.Bytes, Record);
  // Record 22 came in with the read for 21, so this step needs no access to the file.
  Read = ReadBy([&] { EXPECT_EQ(Cursor.GetNextRecord(Found.data()), 0); });
  EXPECT_EQ(CodeFound(), 22);
  EXPECT_EQ(Read.Reads, 0);

  Data.FreeBuffers();
  // Code 40 exists, yet the soft seek alone makes the search read ahead, unlike the exact Find of
  // 20 above.
  Read = ReadBy([&] { EXPECT_TRUE(Find(40, true)); });
  EXPECT_EQ(CodeFound(), 40);
  EXPECT_EQ(Read.Reads, 1);
  EXPECT_GT(Read.Bytes, Record);
  // A key that is not there reads nothing it does not need either.
  Data.FreeBuffers();
  Read = ReadBy([&] { EXPECT_FALSE(Find(61, false)); });
  // An upper limit and not an exact size: a miss can be settled in the index, so reading nothing
  // is as good as reading one record.
  EXPECT_LE(Read.Bytes, Record);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
