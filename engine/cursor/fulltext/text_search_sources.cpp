/*
 * Routes the evaluator's questions along a chain of data sources. Text questions about a column
 * whose owner is a cursor are answered by that cursor; the rest go to the sources that were
 * installed earlier, held in FPrevious. When there are none, a neutral answer ends the chain.
 */
#include "engine/cursor/fulltext/text_search_sources.h"

#include <mutex>

#include "engine/cursor/core/cursor.h"

namespace diridi {

namespace {

const Byte* WordBytes(std::string_view Words) { return reinterpret_cast<const Byte*>(Words.data()); }

}  // namespace

std::optional<bool> TDIRIDICursorExprSources::TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                                        const AnsiString& FieldName, std::string_view Words,
                                                        const Byte* Value, Integer ValueLength) {
  // The cast gives nullptr for an owner that is null or not a cursor, and both cases fall through
  // to the earlier sources.
  if (auto* Cursor = dynamic_cast<TDIRIDICursor*>(Owner)) {
    return Cursor->TextSearch(FieldNumber, FieldName, WordBytes(Words), static_cast<Integer>(Words.size()), Value,
                              ValueLength);
  }
  // An empty optional means that nobody answered, which the caller can tell apart from a search
  // that found nothing.
  if (FPrevious == nullptr) return std::nullopt;
  return FPrevious->TextSearch(Owner, FieldNumber, FieldName, Words, Value, ValueLength);
}

std::optional<Integer> TDIRIDICursorExprSources::TextOccurs(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                                           const AnsiString& FieldName, std::string_view Words,
                                                           const Byte* Value, Integer ValueLength) {
  if (auto* Cursor = dynamic_cast<TDIRIDICursor*>(Owner)) {
    return Cursor->TextOccurs(FieldNumber, FieldName, WordBytes(Words), static_cast<Integer>(Words.size()), Value,
                              ValueLength);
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
  // With no earlier sources the answer is False, and Token is left untouched.
  return FPrevious != nullptr && FPrevious->SubSelectHasRows(QueryManager, Token);
}

void InstallCursorExprSources() {
  // The flag keeps a repeated call from putting this object back on top of a layer installed
  // later.
  static std::once_flag Once;
  std::call_once(Once, [] {
    // The current sources are captured before this object replaces them. In the reverse order it
    // would become its own FPrevious, and a forwarded question would recurse without end.
    static TDIRIDICursorExprSources Sources(InstalledExprDataSources());
    InstallExprDataSources(&Sources);
  });
}

}  // namespace diridi
