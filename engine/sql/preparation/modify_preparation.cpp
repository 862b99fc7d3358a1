// Preparation of INSERT, UPDATE and DELETE.
#include "engine/sql/preparation/modify_preparation.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/join_graph.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {

namespace {

// A value of INSERT VALUES reads no column: every column is unknown.
bool NoColumnCallback(TDIRIDIBaseObject*, TDIRIDIExprToken&) { return false; }

// Gives the tables their join orders, 1 upwards in list order, and opens them. The record buffers
// wait for a second pass, after the locale is settled.
void OpenTables(TDIRIDIQueryManager& Query) {
  Word Order = 0;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    Table->FJoinOrder = ++Order;
    Table->Open(&Query, Query.FWantLiveResult);
  }
  // A locale set by the statement wins; otherwise the target's is taken. It is read from the
  // target's cursor, so this must follow the opening loop above.
  if (!Query.FLocaleIDSet && Query.MasterSourceTable() != nullptr) {
    Query.FLocaleID = Query.MasterSourceTable()->FCursor->LocaleID();
  }
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->InitializeCurRecordBuffer();
}

// The extra tables are opened with the live flag off, whatever FWantLiveResult says, and take no
// part in the join numbering.
void OpenExtraTables(TDIRIDIQueryManager& Query) {
  for (TDIRIDISourceTable* Table : Query.FExtraTables) {
    Table->Open(&Query, false);
    Table->InitializeCurRecordBuffer();
  }
}

// Outside a server session no right is demanded. MasterSourceTable must still be the target here:
// for UPDATE and DELETE, PrepareJoins has already failed the statement if another table moved to
// the front.
void CheckTargetRight(TDIRIDIQueryManager& Query, Byte Right) {
  if (!Query.IsServerSession()) return;
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  Query.SessionManager()->DoCheckRights(Master->FDatabaseManager, Right);
}

// Replaces the all-columns item by one item per visible column of the
// target, in field order.
void ExpandAllColumns(TDIRIDIQueryManager& Query) {
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  for (Integer I = 0; I < Query.FUpdateFields.Count(); ++I) {
    TDIRIDIUpdateField* Star = Query.FUpdateFields.Items(I);
    if (Star->FFieldName != "*") continue;
    // The star item goes before its replacements are added, and Star must not be used after this.
    // The list has changed by then, so the function returns instead of continuing the loop.
    Query.FUpdateFields.Delete(I);
    TDIRIDICursor& Cursor = *Master->FCursor;
    // Physical positions count from 1. A table with the fields ID, a hidden one and Name yields
    // two items, ID and Name, so an INSERT without a column list needs two values.
    for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
      const TDIRIDIFieldDefinition* Field = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
      if (Field == nullptr || Field->Hidden) continue;
      auto* Item = new TDIRIDIUpdateField(&Query);
      Query.FUpdateFields.Add(Item);
      Item->FFieldName = Field->FieldName;
      Item->FExpressionLiteral = Field->FieldName;
      // The token carries just the name, without field number or type; BindUpdateFields verifies
      // it afterwards like a column the statement had written out.
      auto* Token = new TDIRIDIExprToken();
      Token->TokenType = etFIELD;
      Token->TokenOperator = eoFIELD;
      Token->FieldName = Field->FieldName;
      Token->TokenLiteral = Field->FieldName;
      Item->FExpressionTokens = Token;
    }
    return;
  }
}

// Binds each target column through the verifier and copies its number and type into the item, then
// compares the counts. FUpdateValues must be complete by now, which is why INSERT ... SELECT
// builds its values first.
void BindUpdateFields(TDIRIDIQueryManager& Query, bool AllowAllColumns) {
  TDIRIDIExprVerifier& Verifier = *Query.StatementManager()->ExpressionVerifier();
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (AllowAllColumns) ExpandAllColumns(Query);
  Verifier.SetFieldCallback(&Query, &TDIRIDIQueryManager::SourceFieldBindCallback);
  Query.FHasBlobFields = false;
  for (TDIRIDIUpdateField* Field : Query.FUpdateFields) {
    TDIRIDIExprToken& Token = *Field->FExpressionTokens;
    // A star is left here if AllowAllColumns was false, as for UPDATE, and is reported as a
    // missing column name.
    if (Field->FFieldName == "*") {
      TDIRIDITokenKinds Kinds;
      Kinds.set(etFIELD);
      Verifier.ExpectedTokenTypesError(Token, Kinds);
    }
    Verifier.VerifyExpression(&Token, false, false);
    // A data source that is no source table gives null in the cast, which differs from Master and
    // so fails with the same error as a column of another table.
    auto* Table = dynamic_cast<TDIRIDISourceTable*>(Token.DataSource);
    if (Table != Master) Verifier.GeneralError(&Token, "Only columns from the table being updated can be assigned a value");
    Field->FSourceTable = Table;
    Field->FFieldNum = Token.FieldNumber;
    Field->FDataType = Token.DataType;
    Field->FSubType = Token.SubType;
    Field->FDataSize = static_cast<Word>(Token.DataSize());
    Field->FDataDecimals = Token.DataDecimals;
    if (Field->FDataType == DIRIDI_BLOB) Query.FHasBlobFields = true;
  }
  const Integer Fields = Query.FUpdateFields.Count();
  const Integer Values = Query.FUpdateValues.Count();
  if (Fields != Values) {
    // The error points at the last value that still has a column. With 3 columns and 2 values,
    // Last is 1, the second value. With no values at all, Last is -1 and the first column is
    // marked instead.
    const Integer Last = std::min(Fields, Values) - 1;
    TDIRIDIExprToken* At = nullptr;
    if (Last >= 0) {
      At = Query.FUpdateValues.Items(Last)->FExpressionTokens;
    } else if (Fields > 0) {
      At = Query.FUpdateFields.Items(0)->FExpressionTokens;
    } else if (Values > 0) {
      At = Query.FUpdateValues.Items(0)->FExpressionTokens;
    }
    if (At != nullptr) Verifier.GeneralError(At, "The number of columns must match match the number of values");
    Query.ExecuteError("The number of columns must match match the number of values");
  }
}

// Whether Value is one of the statement's parameters, on its own.
bool IsParameter(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Value) {
  for (const TDIRIDIExprToken* Parameter : Query.StatementManager()->ConstantParameters()) {
    if (Parameter == Value) return true;
  }
  return false;
}

// A parameter's verification against its column reads only the types of
// both (a text taken as a date or time, converted in place, excepted): the
// verification of a value of the same type holds.
bool StillVerified(const TDIRIDIUpdateValue& Value, const TDIRIDIExprToken& Target) {
  const TDIRIDIExprToken& Parameter = *Value.FExpressionTokens;
  // FVerifiedType 0 means that no verification is on record, so a parameter that had no type when
  // it was verified is checked again.
  return Value.FIsParameter && Value.FVerifiedType != 0 && Value.FVerifiedType == Parameter.DataType &&
         Value.FVerifiedSubType == Parameter.SubType &&
         !(Parameter.DataType == DIRIDI_STRING && IsDateTimeType(Target.DataType));
}

void VerifyValues(TDIRIDIQueryManager& Query, bool ReadsColumns) {
  TDIRIDIStatementManager& Statement = *Query.StatementManager();
  TDIRIDIExprVerifier& Verifier = *Statement.ExpressionVerifier();
  // Cleared first, so that an error in one of the values leaves no stamp claiming that all of them
  // hold.
  Query.FVerifiedParameterStamp = 0;
  // Whether every value is a parameter whose verification holds while its
  // type stays.
  bool AllHold = !ReadsColumns;
  for (Integer I = 0; I < Query.FUpdateValues.Count(); ++I) {
    TDIRIDIUpdateValue& Value = *Query.FUpdateValues.Items(I);
    TDIRIDIExprToken& Target = *Query.FUpdateFields.Items(I)->FExpressionTokens;
    if (!ReadsColumns && StillVerified(Value, Target)) continue;
    // The old record goes before the new check: if that fails, the next call does not skip this
    // value.
    Value.FVerifiedType = 0;
    if (ReadsColumns) {
      VerifyQueryExpression(Query, Value.FExpressionTokens, false, true);
    } else {
      Verifier.SetFieldCallback(&Query, &NoColumnCallback);
      Verifier.VerifyExpression(Value.FExpressionTokens, false, true);
    }
    // The date and time step comes before the type check because it may convert a text in place,
    // and the check must see the converted type. The type recorded below is likewise the one after
    // conversion.
    Verifier.VerifyDateTimeLiteral(Target, *Value.FExpressionTokens);
    Verifier.CheckArgumentTypes(Target, *Value.FExpressionTokens, true);
    if (Value.FIsParameter) {
      Value.FVerifiedType = Value.FExpressionTokens->DataType;
      Value.FVerifiedSubType = Value.FExpressionTokens->SubType;
    }
    // One value that is not a lone parameter is enough to withhold the stamp: with a parameter and
    // the constant 5, StillVerified is false for the 5 and FVerifiedParameterStamp stays 0.
    AllHold = AllHold && StillVerified(Value, Target);
  }
  if (AllHold) Query.FVerifiedParameterStamp = Statement.ParameterTypeStamp();
}

// The values of INSERT ... SELECT, one per visible column of the SELECT's
// result: a live result's own column expressions (read from its table's
// current record), else a field token that reads the result table's field
// of that position.
void BuildInsertSelectValues(TDIRIDIQueryManager& Query) {
  TDIRIDIQueryManager& Select = *Query.FSubQueries.FirstItem();
  // Values left from an earlier preparation are dropped, so that preparing again does not double
  // them.
  Query.FUpdateValues.Clear();
  TDIRIDICursor* Result = Select.FResultCursor;
  if (Result == nullptr) Query.ExecuteError("The SELECT of the INSERT statement has no result");
  Word Position = 0;
  for (TDIRIDIResultField* Column : Select.FResultFields) {
    // Counted before the hidden test, because hidden columns have a field in the result table too.
    // With A, a hidden column and B, the value for B is the second but reads field 3.
    ++Position;
    if (Column->FIsHidden) continue;
    auto* Value = new TDIRIDIUpdateValue(&Query);
    Query.FUpdateValues.Add(Value);
    Value->FExpressionLiteral = Column->FResultName;
    if (Select.FLiveResult && Column->FExpressionTokens != nullptr) {
      Value->FExpressionLiteral = Column->FExpressionLiteral;
      // The value gets a tree of its own and leaves the SELECT's column expression as it is.
      Value->FExpressionTokens = CopyExpression(Column->FExpressionTokens);
      // Errors about the value point at the column it came from.
      Value->FExpressionTokens->Line = Column->FExpressionTokens->Line;
      Value->FExpressionTokens->Column = Column->FExpressionTokens->Column;
      continue;
    }
    // PrepareModifyQuery does not run VerifyValues for INSERT ... SELECT, so the field number,
    // type and size have to be filled in here from the result column.
    auto* Token = new TDIRIDIExprToken();
    Token->TokenType = etFIELD;
    Token->TokenOperator = eoFIELD;
    Token->FieldName = Column->FResultName;
    Token->TokenLiteral = Column->FResultName;
    Token->FieldNumber = Position;
    Token->DataType = Column->FResultDataType;
    Token->SubType = Column->FResultSubType;
    Token->SetDataSize(Column->FResultDataSize);
    Token->DataDecimals = Column->FResultDataDecimals;
    if (Column->FExpressionTokens != nullptr) {
      Token->Line = Column->FExpressionTokens->Line;
      Token->Column = Column->FExpressionTokens->Column;
    }
    Value->FExpressionTokens = Token;
  }
}

// Parameters have no type until they carry values.
void VerifyWhere(TDIRIDIQueryManager& Query) {
  // Both trees are verified, since ExtractWhereJoins may have moved conditions over several tables
  // out of the WHERE clause into the scan expression.
  VerifyQueryExpression(Query, Query.FWhereExpressionTokens, true, true);
  VerifyQueryExpression(Query, Query.FScanExpressionTokens, true, true);
}

// The join graph of UPDATE and DELETE, as a canned SELECT builds it; the
// target stays the table read first, since its records are the ones
// changed.
void PrepareJoins(TDIRIDIQueryManager& Query) {
  // Remembered before the graph is built, because converting joins and sorting can put another
  // table first.
  TDIRIDISourceTable* Target = Query.MasterSourceTable();
  BuildJoinGraph(Query);
  if (Query.FWhereExpressionTokens != nullptr) {
    VerifyQueryExpression(Query, Query.FWhereExpressionTokens, true, true);
    ExtractWhereJoins(Query, Query.FNoWhereJoins);
  }
  Query.SortSourceTablesByJoinOrder();
  RenumberJoinOrders(Query);
  // The test makes sense only after the sort. In an UPDATE of A with A RIGHT OUTER JOIN B, the
  // conversion makes B the table read first, so B is the master now and the statement is refused.
  if (Query.MasterSourceTable() != Target) {
    Query.ExecuteError(AnsiString("The table of an ") + StatementTypeName(Query.FQueryType) +
                       " statement must be read first: it cannot be the target of a RIGHT OUTER JOIN");
  }
  VerifyJoinTargets(Query);
}

void ReduceJoins(TDIRIDIQueryManager& Query) {
  if (!Query.FJoinedResult) return;
  // Every table's joins are verified before the first table is reduced. The WHERE clause then goes
  // through ExtractWhereJoins a second time, now against the reduced graph; PrepareJoins ran it on
  // the graph as first built.
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->VerifyJoins(true);
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->ReduceJoins();
  if (Query.FWhereExpressionTokens != nullptr) ExtractWhereJoins(Query, Query.FNoWhereJoins);
}

}  // namespace

// Opening comes first because joins, rights and binding all use the tables' cursors or databases.
// UPDATE and DELETE then build their graph, the right is demanded, columns, values and conditions
// are verified, and only then are the joins reduced.
void PrepareModifyQuery(TDIRIDIQueryManager& Query) {
  if (Query.FSourceTables.Count() == 0) Query.ExecuteError("The statement names no table");
  OpenTables(Query);
  if (Query.FQueryType != qtInsert) PrepareJoins(Query);
  switch (Query.FQueryType) {
    case qtInsert:
      CheckTargetRight(Query, drInsert);
      if (Query.FSubQueries.Count() > 0) {
        BuildInsertSelectValues(Query);
        BindUpdateFields(Query, true);
      } else {
        BindUpdateFields(Query, true);
        // The flag must be set before VerifyValues, which uses it to decide what it may skip on
        // later calls.
        for (TDIRIDIUpdateValue* Value : Query.FUpdateValues) {
          Value->FIsParameter = IsParameter(Query, Value->FExpressionTokens);
        }
        VerifyValues(Query, false);
      }
      break;
    case qtUpdate:
      CheckTargetRight(Query, drUpdate);
      BindUpdateFields(Query, false);
      VerifyValues(Query, true);
      VerifyWhere(Query);
      ReduceJoins(Query);
      break;
    case qtDelete:
      CheckTargetRight(Query, drDelete);
      VerifyWhere(Query);
      ReduceJoins(Query);
      break;
    default:
      break;
  }
  OpenExtraTables(Query);
}

// Repeats only the verification: no table is opened and no graph is built or reduced, so
// PrepareModifyQuery must have run. INSERT ... SELECT has nothing to repeat, and a plain INSERT
// skips parameters whose types have not changed.
void VerifyModifyExpressions(TDIRIDIQueryManager& Query) {
  switch (Query.FQueryType) {
    case qtInsert:
      if (Query.FSubQueries.Count() == 0) VerifyValues(Query, false);
      break;
    case qtUpdate:
      VerifyValues(Query, true);
      VerifyWhere(Query);
      for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->VerifyJoins(true);
      break;
    case qtDelete:
      VerifyWhere(Query);
      for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->VerifyJoins(true);
      break;
    default:
      break;
  }
}

}  // namespace diridi
