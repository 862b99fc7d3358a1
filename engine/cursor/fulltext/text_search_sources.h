// TEXTSEARCH and TEXTOCCURS for the expression evaluator: the cursor
// layer's part of the evaluator's data sources (evaluator_services.h).
//
// A column owned by a cursor (the token's DataSource) is searched by that
// cursor, with its table's stop words and character sets. Every other
// question goes to the sources installed before (the defaults when there
// were none), so that a later layer can install its own in the same way.
//
// Installing happens once per process (the first cursor does it); the
// installed object lives until the process ends. Evaluation runs on the
// thread that evaluates, one thread per cursor at a time.
#pragma once

#include "engine/foundation/expr/evaluator_services.h"

namespace diridi {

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
