// TEXTSEARCH and TEXTOCCURS for the expression evaluator: the cursor
// layer's part of the evaluator's data sources (evaluator_services.h).
//
// A column's owner (the token's DataSource) that offers text search
// implements TDIRIDITextSearchOwner: the table's full-text settings. The
// sources installed here answer for such owners and hand every other
// question to the sources installed before them (the defaults when
// there were none), so that a later layer can install its own in the
// same way.
//
// Installing happens once per process (the first cursor does it); the
// installed object lives until the process ends. Evaluation runs on the
// thread that evaluates, one thread per cursor at a time.
#pragma once

#include "engine/cursor/fulltext/text_word_lists.h"
#include "engine/foundation/expr/evaluator_services.h"

namespace diridi {

class TDIRIDITextSearchOwner {
 public:
  virtual ~TDIRIDITextSearchOwner() = default;
  // The table's stop words, character sets, locale and name.
  virtual const TDIRIDITextIndexSettings& TextSearchSettings() = 0;
};

class TDIRIDICursorExprSources : public TDIRIDIExprDataSources {
 public:
  // Previous (nullptr: none) answers what this object does not.
  explicit TDIRIDICursorExprSources(TDIRIDIExprDataSources* Previous) : FPrevious(Previous) {}

  std::optional<bool> TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                 std::string_view Words, const Byte* Value, Integer ValueLength) override;
  std::optional<Integer> TextOccurs(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                    std::string_view Words, const Byte* Value, Integer ValueLength) override;
  Integer LastAutoInc(TDIRIDIBaseObject* SourceTable) override;
  std::optional<AnsiString> TableName(TDIRIDIBaseObject* Source) override;
  bool SubSelectHasRows(TDIRIDIBaseObject* QueryManager, TDIRIDIExprToken& Token) override;

 private:
  TDIRIDIExprDataSources* const FPrevious;
};

// Installs the cursor layer's sources over whatever is installed, once.
void InstallCursorExprSources();

}  // namespace diridi
