// The cursor layer's answers to the evaluator's TEXTSEARCH and TEXTOCCURS,
// and what it hands on to the sources installed before it.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/fulltext/text_search_sources.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

class TSearchingCursor : public TDIRIDIBaseObject, public TDIRIDITextSearchOwner {
 public:
  TSearchingCursor() {
    TDIRIDIEngineManager::GetDefaultTextIndexParams(FStopWords, FSettings.SpaceChars, FSettings.IncludeChars);
    FSettings.StopWords = &FStopWords;
  }
  const TDIRIDITextIndexSettings& TextSearchSettings() override { return FSettings; }

 private:
  TDIRIDILocaleStringList FStopWords;
  TDIRIDITextIndexSettings FSettings;
};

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

TEST(TextSearchSourcesTest, ACursorAnswersItsOwnColumns) {
  TDIRIDIScopedEngineManager Scope;
  TSearchingCursor Cursor;
  TOtherSources Other;
  TDIRIDICursorExprSources Sources(&Other);
  const std::string Value = "Databases and data, the data";
  const auto Length = static_cast<Integer>(Value.size());
  EXPECT_EQ(Sources.TextSearch(&Cursor, 1, "Notes", "data* the", Bytes(Value), Length), true);
  EXPECT_EQ(Sources.TextSearch(&Cursor, 1, "Notes", "database", Bytes(Value), Length), false);
  EXPECT_EQ(Sources.TextOccurs(&Cursor, 1, "Notes", "data", Bytes(Value), Length), 2);
  EXPECT_EQ(Sources.TextOccurs(&Cursor, 1, "Notes", "data", nullptr, 0), 0);
  EXPECT_EQ(Other.Asked, 0);

  TDIRIDIBaseObject Stranger;
  EXPECT_EQ(Sources.TextOccurs(&Stranger, 1, "Notes", "data", Bytes(Value), Length), 77);
  EXPECT_EQ(Sources.LastAutoInc(&Stranger), 5);
  EXPECT_EQ(Sources.TableName(&Stranger), AnsiString("other"));

  TDIRIDICursorExprSources Alone(nullptr);
  EXPECT_EQ(Alone.TextSearch(&Stranger, 1, "Notes", "data", Bytes(Value), Length), std::nullopt);
  EXPECT_EQ(Alone.LastAutoInc(&Stranger), 0);
}

TEST(TextSearchSourcesTest, InstallingTwiceKeepsOneLayer) {
  // The installed layer keeps it for the life of the process.
  static TOtherSources Other;
  TDIRIDIExprDataSources* Before = InstallExprDataSources(&Other);
  InstallCursorExprSources();
  TDIRIDIExprDataSources* Installed = InstalledExprDataSources();
  EXPECT_NE(dynamic_cast<TDIRIDICursorExprSources*>(Installed), nullptr);
  InstallCursorExprSources();
  EXPECT_EQ(InstalledExprDataSources(), Installed);
  TDIRIDIBaseObject Stranger;
  EXPECT_EQ(Installed->LastAutoInc(&Stranger), 5) << "the earlier layer answers the rest";
  InstallExprDataSources(Before);
}

}  // namespace
}  // namespace diridi
