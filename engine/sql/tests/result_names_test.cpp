// The result columns' names made unique: each name is the first free one
// of its base, "_1", "_2", ... against every name given before it, compared
// without regard to case, however many columns share a base.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/model/query_items.h"
#include "engine/sql/preparation/select_preparation.h"

namespace diridi {
namespace {

struct TNameCase {
  const char* Source;
  const char* As;
  Byte Kind;
};

// One column per case, named in order.
std::vector<AnsiString> NamesOf(const std::vector<TNameCase>& Columns) {
  TDIRIDIResultNames Names;
  std::vector<AnsiString> Result;
  for (const TNameCase& Column : Columns) Result.push_back(Names.Take(Column.Source, Column.As, Column.Kind));
  return Result;
}

TEST(ResultNamesTest, EachNameIsTheFirstFreeOneOfItsBase) {
  const std::string Long(70, 'x');
  const std::string Last60(60, 'x');
  const struct {
    std::vector<TNameCase> Columns;
    std::vector<AnsiString> Names;
  } Cases[] = {
      {{{"id", "", rcNone}, {"id", "", rcNone}, {"id", "", rcNone}}, {"id", "id_1", "id_2"}},
      // A name given with AS takes a suffix another column would have had.
      {{{"id", "", rcNone}, {"", "id_1", rcNone}, {"id", "", rcNone}, {"id", "", rcNone}},
       {"id", "id_1", "id_2", "id_3"}},
      // Without regard to case; RecordID and RecordHash are taken.
      {{{"ID", "", rcNone}, {"", "Id", rcNone}, {"", "recordid", rcNone}, {"", "RECORDHASH", rcNone}},
       {"ID", "Id_1", "recordid_1", "RECORDHASH_1"}},
      // A suffix leaves the base's last characters that fit in 60.
      {{{"", Long.c_str(), rcNone}, {"", Long.c_str(), rcNone}}, {Last60, Last60.substr(2) + "_1"}},
      {{{"amount", "", rcSum}, {"amount", "", rcSum}, {"", "", rcCount}, {"", "", rcCount}},
       {"Sum Of amount", "Sum Of amount_1", "Count Of Expr", "Count Of Expr_1"}},
      // A suffixed name taken by an earlier column's base is passed over.
      {{{"", "a_1", rcNone}, {"", "a", rcNone}, {"", "a", rcNone}, {"", "a_1", rcNone}},
       {"a_1", "a", "a_2", "a_1_1"}},
  };
  for (const auto& Case : Cases) EXPECT_EQ(NamesOf(Case.Columns), Case.Names);
}

// Many columns of one base (in either case), mixed with names that take
// some of its suffixes: every column gets the name a search from "_1"
// gives.
TEST(ResultNamesTest, ManySameNamedColumnsGetTheNamesOfASearchFromTheStart) {
  std::vector<TNameCase> Columns;
  // Room for every name first: the columns point into them.
  std::vector<std::string> Given;
  Given.reserve(1001);
  for (Integer I = 0; I < 1001; ++I) {
    if (I % 7 == 3) {
      Given.push_back("v_" + std::to_string(I * 2));
      Columns.push_back({"", Given.back().c_str(), rcNone});
    } else {
      Columns.push_back({I % 5 == 1 ? "V" : "v", "", rcNone});
    }
  }
  // The model: the names given so far, in lower case.
  std::set<std::string> Taken{"recordid", "recordhash"};
  const auto Lower = [](std::string Text) {
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
  };
  std::vector<AnsiString> Expected;
  for (const TNameCase& Column : Columns) {
    const AnsiString Base = Column.As[0] != 0 ? Column.As : Column.Source;
    AnsiString Name = Base;
    for (Integer N = 1; Taken.count(Lower(Name)) != 0; ++N) Name = Base + "_" + std::to_string(N);
    Taken.insert(Lower(Name));
    Expected.push_back(Name);
  }
  EXPECT_EQ(NamesOf(Columns), Expected);
}

}  // namespace
}  // namespace diridi
