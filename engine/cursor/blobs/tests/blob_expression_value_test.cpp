// BLOB and memo fields inside expressions: filters and computed fields see
// a memo's whole text (empty, short, and over several blob blocks) and a
// BLOB's bytes, against the texts the records were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"

namespace diridi::testing {
namespace {

// Forms the expected side of the UPPER cases without the engine. The lambda takes unsigned char
// because std::toupper is undefined for a negative char.
std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
  return Text;
}

// SetUp stores six records and remembers each one's title and memo by record number. Expected
// works out an answer from those maps alone, Filtered gets it from the cursor, and the tests
// compare the two sets.
class BlobExpressionValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several blocks of 512 bytes, the match near the end of the last.
    std::string Long(3000, 'q');
    Long.replace(2990, 3, "abc");
    // In "edge" the match takes offsets 510 to 512 of 513 bytes, so it crosses offset 512;
    // "longnot" is long but has no match.
    const std::map<std::string, std::string> Texts = {{"null", ""},
                                                      {"short", "xabcx"},
                                                      {"upper", "ABC"},
                                                      {"long", Long},
                                                      {"longnot", std::string(2000, 'r')},
                                                      {"edge", std::string(511, 'a') + "bc"}};
    for (const auto& [Title, Notes] : Texts) {
      TDocRecord Record = NewDoc(Cursor, Title);
      // An empty text opens no blob at all, so the field stays as NewDoc left it, which the tests
      // count as NULL.
      if (!Notes.empty()) WriteBlob(Cursor, Record, kDocNotes, Notes);
      if (Title == "short") WriteBlob(Cursor, Record, kDocPicture, "xyz");
      const Integer Number = AppendDoc(Cursor, Record);
      // Only written memos get an entry; a number missing here reaches the predicates as nullptr.
      if (!Notes.empty()) Memos[Number] = Notes;
      Titles[Number] = Title;
    }
  }

  // The records whose memo (absent: NULL) makes Holds true.
  std::set<Integer> Expected(const std::function<bool(const std::string*)>& Holds) {
    std::set<Integer> Numbers;
    for (const auto& [Number, Title] : Titles) {
      const auto Memo = Memos.find(Number);
      if (Holds(Memo == Memos.end() ? nullptr : &Memo->second)) Numbers.insert(Number);
    }
    return Numbers;
  }

  // Runs one filter alone: the bitmap is read while the filter is active, then the filter is
  // dropped so that the next case starts without it.
  std::set<Integer> Filtered(const char* Text) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    std::set<Integer> Numbers;
    Integer Number = 0;
    while (Cursor.FilterBitmap()->NextBitSet(Number)) Numbers.insert(Number);
    Cursor.DropFilter(Handle, false);
    return Numbers;
  }

  // Declared before Cursor, whose initializer uses it; members are initialized in declaration
  // order.
  TTestDatabase Db{true};
  TDIRIDICursor& Cursor = OpenDocs(Db.Database(), true);
  std::map<Integer, std::string> Memos;
  std::map<Integer, std::string> Titles;
};

TEST_F(BlobExpressionValueTest, FiltersSeeTheWholeMemo) {
  struct TCase {
    const char* Filter;
    std::function<bool(const std::string*)> Holds;
  };
  // By the stored texts the cases select, in order: short, long and edge; those three and upper;
  // short; null; edge. The last one rejects "ABC" because the comparison is with a lower-case c.
  const TCase Cases[] = {
      {"Notes LIKE '%abc%'", [](const std::string* M) { return M && M->find("abc") != std::string::npos; }},
      {"UPPER(Notes) LIKE '%ABC%'",
       [](const std::string* M) { return M && Upper(*M).find("ABC") != std::string::npos; }},
      {"UPPER(Notes) = 'XABCX'", [](const std::string* M) { return M && Upper(*M) == "XABCX"; }},
      {"Notes IS NULL", [](const std::string* M) { return M == nullptr; }},
      {"Notes LIKE '%c'", [](const std::string* M) { return M && !M->empty() && M->back() == 'c'; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Filter);
    EXPECT_EQ(Filtered(Case.Filter), Expected(Case.Holds));
  }
  // A BLOB's bytes, too.
  const std::set<Integer> Pictures = Filtered("Picture IS NOT NULL");
  // Stops the test on an empty set, whose begin() must not be dereferenced.
  ASSERT_EQ(Pictures.size(), 1u);
  EXPECT_EQ(Titles[*Pictures.begin()], "short");
}

TEST_F(BlobExpressionValueTest, AComputedFieldSeesTheMemo) {
  std::map<Integer, TDocRecord> Stored;
  // Read before the mapping changes, while the cursor still has its stored fields only.
  for (const auto& [Number, Title] : Titles) Stored[Number] = ReadDoc(Cursor, Number);
  // The physical fields and a Boolean computed from the memo.
  std::vector<TDIRIDIFieldDefinition> Fields;
  for (Integer Pos = 1; Pos <= 4; ++Pos) Fields.push_back(*Cursor.FieldDefinition(Pos));
  TDIRIDIExprTreePtr Tree(Cursor.FilterSet().ParseFilterExpression("Notes LIKE '%abc%'"));
  Cursor.FilterSet().VerifyFilterExpression(Tree.get());
  TDIRIDIFieldDefinition Computed = TNewTable::NewField(5, "HasAbc", DIRIDI_BOOLEAN, 0, 0);
  Computed.ExpressionField = true;
  // A borrowed pointer: Tree keeps ownership and has to live through the calculations below.
  Computed.ExpressionTree = Tree.get();
  Fields.push_back(Computed);
  Cursor.SetFieldMapping(Fields);
  // Taken from the cursor after the mapping, since its Offset locates the result in the record
  // buffer.
  const TDIRIDIFieldDefinition& Result = *Cursor.FieldDefinition(5);

  const std::set<Integer> Want =
      Expected([](const std::string* M) { return M && M->find("abc") != std::string::npos; });
  for (const auto& [Number, Title] : Titles) {
    SCOPED_TRACE(Title);
    TDocRecord Record = Stored[Number];
    // Makes room for the computed field; the added bytes are zero, so a result never written
    // counts as false.
    Record.resize(Cursor.RecordSize(), 0);
    const TDocRecord Before(Record.begin(), Record.begin() + Result.Offset);
    Cursor.CalculateExpressionFields(Record.data());
    const bool Holds = Record[Result.Offset] != 0 && Record[Result.Offset + 1u] != 0;
    EXPECT_EQ(Holds, Want.count(Number) == 1);
    // A blob handle left behind in the Notes field would show up here as a difference.
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Record.begin())) << "the stored fields are untouched";
  }
}

}  // namespace
}  // namespace diridi::testing
