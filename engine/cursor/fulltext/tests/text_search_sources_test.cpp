// The cursor layer's answers to the evaluator's TEXTSEARCH and TEXTOCCURS,
// and what it hands on to the sources installed before it.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/fulltext/text_search_sources.h"

namespace diridi {
namespace {

// Sources of a later layer: answers for any owner, and counts.
class TOtherSources : public TDIRIDIExprDataSources {
 public:
  std::optional<bool> TextSearch(TDIRIDIBaseObject*, Word, const AnsiString&, std::string_view, const Byte*,
                                 Integer) override {
    ++Asked;
    return true;
  }
  std::optional<Integer> TextOccurs(TDIRIDIBaseObject*, Word, const AnsiString&, std::string_view, const Byte*,
                                    Integer) override {
    ++Asked;
    return 77;
  }
  Integer LastAutoInc(TDIRIDIBaseObject*) override { return 5; }
  std::optional<AnsiString> TableName(TDIRIDIBaseObject*) override { return AnsiString("other"); }
  bool SubSelectHasRows(TDIRIDIBaseObject*, TDIRIDIExprToken&) override { return true; }
  Integer Asked = 0;
};

const Byte* Bytes(const std::string& S) { return reinterpret_cast<const Byte*>(S.data()); }

// Columns of cursors are searched by their cursor (cursor_text_index_test);
// everything else goes to the layer below.
TEST(TextSearchSourcesTest, OtherOwnersAreAskedOfTheLayerBelow) {
  TOtherSources Other;
  TDIRIDICursorExprSources Sources(&Other);
  const std::string Value = "data";
  const auto Length = static_cast<Integer>(Value.size());
  TDIRIDIBaseObject Stranger;
  EXPECT_EQ(Sources.TextSearch(&Stranger, 1, "Notes", "data", Bytes(Value), Length), true);
  EXPECT_EQ(Sources.TextOccurs(&Stranger, 1, "Notes", "data", Bytes(Value), Length), 77);
  EXPECT_EQ(Other.Asked, 2);
  EXPECT_EQ(Sources.LastAutoInc(&Stranger), 5);
  EXPECT_EQ(Sources.TableName(&Stranger), AnsiString("other"));

  TDIRIDICursorExprSources Alone(nullptr);
  EXPECT_EQ(Alone.TextSearch(&Stranger, 1, "Notes", "data", Bytes(Value), Length), std::nullopt);
  EXPECT_EQ(Alone.TextOccurs(&Stranger, 1, "Notes", "data", Bytes(Value), Length), std::nullopt);
  EXPECT_EQ(Alone.LastAutoInc(&Stranger), 0);
  EXPECT_EQ(Alone.TableName(&Stranger), std::nullopt);
}

// The layer is installed once per process, by whichever comes first: this
// test or the first cursor another test of the program opened.
TEST(TextSearchSourcesTest, InstallingTwiceKeepsOneLayer) {
  InstallCursorExprSources();
  TDIRIDIExprDataSources* Installed = InstalledExprDataSources();
  EXPECT_NE(dynamic_cast<TDIRIDICursorExprSources*>(Installed), nullptr);
  InstallCursorExprSources();
  EXPECT_EQ(InstalledExprDataSources(), Installed);
}

}  // namespace
}  // namespace diridi
