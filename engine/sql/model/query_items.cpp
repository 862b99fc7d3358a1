/*
 * Frees the expression trees held by the parts of a parsed statement as each part is destroyed,
 * and keeps a result column's name and result name in step for "*".
 */
#include "engine/sql/model/query_items.h"

#include "engine/foundation/expr/expr_tree.h"

namespace diridi {

TDIRIDIResultField::TDIRIDIResultField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}

TDIRIDIResultField::~TDIRIDIResultField() {
  FreeExpression(FExpressionTokens);
  FreeExpression(FResultExpressionTokens);
}

void TDIRIDIResultField::SetFieldName(const AnsiString& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  // Only an empty result name is filled. Changing the field name later from "*" to "a" leaves the
  // result name at "*".
  if (FFieldName == "*" && FResultName.empty()) FResultName = "*";
}

TDIRIDIUpdateField::~TDIRIDIUpdateField() { FreeExpression(FExpressionTokens); }

TDIRIDIUpdateValue::~TDIRIDIUpdateValue() { FreeExpression(FExpressionTokens); }

TDIRIDICreateField::~TDIRIDICreateField() {
  FreeExpression(FExpressionTokens);
  FreeExpression(FNewExpressionTokens);
}

TDIRIDICreateIndexField::~TDIRIDICreateIndexField() { FreeExpression(FExpressionTokens); }

TDIRIDIOrderByField::~TDIRIDIOrderByField() { FreeExpression(FExpressionTokens); }

TDIRIDIGroupByField::~TDIRIDIGroupByField() { FreeExpression(FExpressionTokens); }

TDIRIDIJoinExpression::~TDIRIDIJoinExpression() { FreeExpression(FJoinTokens); }

}  // namespace diridi
