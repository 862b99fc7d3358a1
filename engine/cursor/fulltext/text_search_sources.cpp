#include "engine/cursor/fulltext/text_search_sources.h"

#include <algorithm>
#include <mutex>

#include "engine/cursor/fulltext/text_search.h"

namespace diridi {

namespace {

std::string_view ValueText(const Byte* Value, Integer ValueLength) {
  if (Value == nullptr) return {};
  return {reinterpret_cast<const char*>(Value), static_cast<size_t>(std::max(ValueLength, 0))};
}

}  // namespace

std::optional<bool> TDIRIDICursorExprSources::TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                                        const AnsiString& FieldName, std::string_view Words,
                                                        const Byte* Value, Integer ValueLength) {
  if (auto* Searcher = dynamic_cast<TDIRIDITextSearchOwner*>(Owner)) {
    return diridi::TextSearch(Searcher->TextSearchSettings(), FieldName, Words, ValueText(Value, ValueLength));
  }
  if (FPrevious == nullptr) return std::nullopt;
  return FPrevious->TextSearch(Owner, FieldNumber, FieldName, Words, Value, ValueLength);
}

std::optional<Integer> TDIRIDICursorExprSources::TextOccurs(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                                           const AnsiString& FieldName, std::string_view Words,
                                                           const Byte* Value, Integer ValueLength) {
  if (auto* Searcher = dynamic_cast<TDIRIDITextSearchOwner*>(Owner)) {
    return diridi::TextOccurs(Searcher->TextSearchSettings(), FieldName, Words, ValueText(Value, ValueLength));
  }
  if (FPrevious == nullptr) return std::nullopt;
  return FPrevious->TextOccurs(Owner, FieldNumber, FieldName, Words, Value, ValueLength);
}

Integer TDIRIDICursorExprSources::LastAutoInc(TDIRIDIBaseObject* SourceTable) {
  return FPrevious != nullptr ? FPrevious->LastAutoInc(SourceTable) : 0;
}

std::optional<AnsiString> TDIRIDICursorExprSources::TableName(TDIRIDIBaseObject* Source) {
  return FPrevious != nullptr ? FPrevious->TableName(Source) : std::nullopt;
}

bool TDIRIDICursorExprSources::SubSelectHasRows(TDIRIDIBaseObject* QueryManager, TDIRIDIExprToken& Token) {
  return FPrevious != nullptr && FPrevious->SubSelectHasRows(QueryManager, Token);
}

void InstallCursorExprSources() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    static TDIRIDICursorExprSources Sources(InstalledExprDataSources());
    InstallExprDataSources(&Sources);
  });
}

}  // namespace diridi
