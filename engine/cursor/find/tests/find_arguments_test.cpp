// The bounds Find and Locate put on a caller's arguments before they touch
// a key: key length, field counts, partial lengths and field numbers.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/tests/engine_error_support.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::Raised;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

// Items: Code (Integer, 1), Name (String 20, 2); ByCodeName unique over
// both, active.
class FindArgumentsTest : public ::testing::Test {
 protected:
  // Creates the Items table in an inner block, so the test table object is gone before the cursor
  // opens. ByCodeName has to be selected before the tests run, because CheckFindArguments measures
  // its arguments against the current index.
  FindArgumentsTest() : Db(true) {
    {
      TTestTable Table(Db.Database(), "Items",
                       {TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20)},
                       {TTestIndex{"ByCodeName", {"Code", "Name"}, true}});
    }
    Cursor = &NewCursor(Db.Database(), "Items");
    Cursor->OpenCursor(false, false);
    Cursor->SetIndexName("ByCodeName");
    const TDIRIDIFieldDefinition& Name = *Cursor->TableManager()->GetFieldDefinitionByNumber(2);
    // The encoded size of Name comes from the key encoding, so the cases need not assume that it
    // equals the declared 20 characters.
    NameKeySize = GetFieldKeySize(Name.DataType, Name.DataSize);
  }
  // NewCursor returns a reference to a heap object that the fixture has to free. The destructor
  // body runs before members are destroyed, so Db is still alive when the cursor goes.
  ~FindArgumentsTest() override { delete Cursor; }

  TTestDatabase Db;
  TDIRIDICursor* Cursor = nullptr;
  Integer NameKeySize = 0;
};

TEST_F(FindArgumentsTest, FindTakesAWholeKeyAndCountsAndLengthsWithinTheIndex) {
  struct TCase {
    const char* Name;
    Integer KeyLength;  // -1: the index's key size
    Integer SearchFieldCount;
    Integer PartialLength;  // -1: Name's key size
    bool Accepted;
  };
  // A partial length applies to the field after the counted ones. With a count of 1 it falls on
  // Name, with 0 on Code, and with 2 no field is left, so even a length of 1 is refused. A count
  // of 0 with no partial length stands for the whole key.
  const std::vector<TCase> Cases = {
      {"whole key, all fields", -1, 0, 0, true},
      {"first field and a partial name", -1, 1, 3, true},
      {"partial over the whole name", -1, 1, -1, true},
      {"both fields", -1, 2, 0, true},
      {"a key one byte short", 0, 0, 0, false},
      {"a key longer than the index's", 4107, 0, 0, false},
      {"a negative field count", -1, -1, 0, false},
      {"more fields than the index", -1, 3, 0, false},
      {"a partial length past the field", -1, 1, 10000, false},
      {"a partial length after the last field", -1, 2, 1, false},
      {"a partial on the integer field past its bytes", -1, 0, 5, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A negative KeyLength becomes the index's key size and 0 becomes one byte less; 4107 is
    // passed as it stands. Both near-boundary lengths thus follow the key encoding.
    const Integer KeyLength =
        Case.KeyLength < 0 ? Cursor->KeySize() : (Case.KeyLength == 0 ? Cursor->KeySize() - 1 : Case.KeyLength);
    const Integer Partial = Case.PartialLength < 0 ? NameKeySize : Case.PartialLength;
    const auto Result = Raised(
        [&] { Cursor->CheckFindArguments(KeyLength, Case.SearchFieldCount, static_cast<Word>(Partial)); });
    EXPECT_EQ(Result.Code, Case.Accepted ? 0 : DIRIDI_OUTOFRANGE) << Result.Text;
    if (!Case.Accepted) EXPECT_EQ(Result.TableName, "Items");
  }
}

TEST_F(FindArgumentsTest, LocateTakesUpTo128FieldsOfTheTableAndAPartialWithinTheLast) {
  struct TCase {
    const char* Name;
    std::vector<Word> Fields;
    Integer Count;  // -1: the list's size
    Integer LastPartialLength;
    bool Accepted;
  };
  // These are field numbers of the table, so Name alone (2) is accepted although it is the second
  // field of ByCodeName.
  const std::vector<TCase> Cases = {
      {"one field", {2}, -1, 0, true},
      {"two fields, a partial name", {1, 2}, -1, 3, true},
      {"no fields", {}, -1, 0, false},
      {"more than 128 fields", {1}, 129, 0, false},
      {"a field the table lacks", {1, 99}, -1, 0, false},
      {"a zero field number", {0}, -1, 0, false},
      {"a partial past the last field", {1, 2}, -1, 10000, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TDIRIDIKeyFields Fields{};
    // Field numbers start at slot 1: {1, 2} fills Fields[1] and Fields[2], while slot 0 stays
    // zero.
    for (std::size_t I = 0; I < Case.Fields.size(); ++I) Fields[I + 1] = Case.Fields[I];
    const auto Count = static_cast<Word>(Case.Count < 0 ? static_cast<Integer>(Case.Fields.size()) : Case.Count);
    const auto Result = Raised([&] {
      Cursor->CheckLocateArguments(Count, Fields, static_cast<Word>(Case.LastPartialLength));
    });
    EXPECT_EQ(Result.Code, Case.Accepted ? 0 : DIRIDI_OUTOFRANGE) << Result.Text;
  }
}

}  // namespace
}  // namespace diridi
