// The parts of a parsed SQL statement: result columns, INSERT and UPDATE
// targets and values, column and index definitions, ORDER BY and GROUP BY
// items and JOIN clauses.
//
// Each is a plain record owned by one list of its query manager
// (query_manager.h): the parser fills it, preparation binds it to tables
// and result positions, execution reads it. The fields are the record's
// interface and are public; each name says what the field holds. A field
// whose name ends in Tokens owns its expression tree (freed with the item);
// one ending in Literal holds that expression's text as written. References
// to other objects (FQueryManager, FSourceTable, FTargetTable) are never
// owned.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"
#include "engine/sql/model/query_list.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDISourceTable;
class TDIRIDIExprToken;

// How a result column is computed (the numbers name result columns in
// TDIRIDIResultNames and in the aggregate rules).
enum TDIRIDIResultCalculation : Byte {
  rcNone = 0,
  rcSum = 1,
  rcRunSum = 2,
  rcMin = 3,
  rcMax = 4,
  rcAvg = 5,
  rcStdDev = 6,
  rcStdDevSum = 7,
  rcCount = 8,
  rcList = 9
};

// One column of a SELECT result.
class TDIRIDIResultField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIResultField(TDIRIDIQueryManager* Owner);
  ~TDIRIDIResultField() override;
  TDIRIDIResultField(const TDIRIDIResultField&) = delete;
  TDIRIDIResultField& operator=(const TDIRIDIResultField&) = delete;

  // The column name as written ("*" for all columns). Setting a different
  // name stores it; setting "*" while ResultName is empty makes ResultName
  // "*" too.
  const AnsiString& FieldName() const { return FFieldName; }
  void SetFieldName(const AnsiString& Value);

  TDIRIDIQueryManager* FQueryManager;
  TDIRIDISourceTable* FSourceTable = nullptr;  // bound in preparation
  Word FFieldNum = 0;
  AnsiString FAliasName;  // correlation name written before the column
  Byte FDataType = 0;
  Byte FSubType = 0;
  Word FDataSize = 0;
  Byte FDataDecimals = 0;
  AnsiString FResultName;
  bool FAutoResultName = true;  // until a name is given with AS or bare
  Word FResultNum = 0;
  Byte FResultDataType = 0;
  Byte FResultSubType = 0;
  Word FResultDataSize = 0;
  Byte FResultDataDecimals = 0;
  bool FIsExpression = false;
  TDIRIDIResultCalculation FCalculationType = rcNone;
  Word FCountNum = 0;
  Word FSumNum = 0;
  bool FCountAll = false;  // COUNT(*)
  AnsiString FListSeparator = ",";
  bool FIsHidden = false;
  bool FIsAggregateExpression = false;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
  AnsiString FResultExpressionLiteral;
  TDIRIDIExprToken* FResultExpressionTokens = nullptr;

 private:
  AnsiString FFieldName;
};

// A target column of INSERT or UPDATE.
class TDIRIDIUpdateField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIUpdateField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDIUpdateField() override;
  TDIRIDIUpdateField(const TDIRIDIUpdateField&) = delete;
  TDIRIDIUpdateField& operator=(const TDIRIDIUpdateField&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  TDIRIDISourceTable* FSourceTable = nullptr;
  AnsiString FFieldName;  // "*" = all columns
  Word FFieldNum = 0;
  AnsiString FAliasName;
  Byte FDataType = 0;
  Byte FSubType = 0;
  Word FDataSize = 0;
  Byte FDataDecimals = 0;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
};

// A value of INSERT VALUES or UPDATE SET.
class TDIRIDIUpdateValue : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIUpdateValue(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDIUpdateValue() override;
  TDIRIDIUpdateValue(const TDIRIDIUpdateValue&) = delete;
  TDIRIDIUpdateValue& operator=(const TDIRIDIUpdateValue&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
  // A value of INSERT VALUES that is one parameter: its verification holds
  // for every later value of the same type (FVerifiedType, FVerifiedSubType
  // once verified with a known type).
  bool FIsParameter = false;
  Byte FVerifiedType = 0;
  Byte FVerifiedSubType = 0;
};

// A column definition of CREATE TABLE, or an item of ALTER TABLE.
class TDIRIDICreateField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDICreateField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDICreateField() override;
  TDIRIDICreateField(const TDIRIDICreateField&) = delete;
  TDIRIDICreateField& operator=(const TDIRIDICreateField&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FFieldName;
  AnsiString FNewFieldName;  // REDEFINE to a new name
  Word FFieldNum = 0;        // set in preparation
  Byte FDataType = 0;
  Byte FSubType = 0;
  Word FLength = 0;  // strings: data size - 1; bytes and varbytes: data size
  Byte FDecimals = 0;
  AnsiString FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  Byte FCharCase = 0;  // 0 no change, 1 lower, 2 upper
  bool FCharCaseSet = false;
  Integer FCompression = 0;  // as written; preparation checks the level
  bool FCompressionSet = false;
  AnsiString FMinimumValue;
  bool FMinimumValueSet = false;
  AnsiString FMaximumValue;
  bool FMaximumValueSet = false;
  AnsiString FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  Word FAtPos = 0;  // 1-based position asked for with AT, 0 none
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;  // the column token, with its type
  AnsiString FNewExpressionLiteral;
  TDIRIDIExprToken* FNewExpressionTokens = nullptr;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

// One column of an index definition.
class TDIRIDICreateIndexField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDICreateIndexField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDICreateIndexField() override;
  TDIRIDICreateIndexField(const TDIRIDICreateIndexField&) = delete;
  TDIRIDICreateIndexField& operator=(const TDIRIDICreateIndexField&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FFieldName;
  bool FDescending = false;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
};

// An index definition (CREATE INDEX, a key of CREATE or ALTER TABLE, the
// TEXT INDEX).
class TDIRIDICreateIndex : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDICreateIndex(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FIndexName;
  TDIRIDIQueryList<TDIRIDICreateIndexField> FFieldsList{true};
  bool FUnique = false;
  bool FCaseInsensitive = false;
  Byte FCompressionLevel = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  Integer FLine = 0;  // where the definition began
  Integer FColumn = 0;
};

class TDIRIDIOrderByField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIOrderByField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDIOrderByField() override;
  TDIRIDIOrderByField(const TDIRIDIOrderByField&) = delete;
  TDIRIDIOrderByField& operator=(const TDIRIDIOrderByField&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FFieldName;
  AnsiString FAliasName;
  Word FFieldNum = 0;  // a select-list position given as a number, or the bound column
  bool FDescending = false;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
};

class TDIRIDIGroupByField : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIGroupByField(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}
  ~TDIRIDIGroupByField() override;
  TDIRIDIGroupByField(const TDIRIDIGroupByField&) = delete;
  TDIRIDIGroupByField& operator=(const TDIRIDIGroupByField&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  AnsiString FFieldName;
  AnsiString FAliasName;
  Word FFieldNum = 0;
  AnsiString FExpressionLiteral;
  TDIRIDIExprToken* FExpressionTokens = nullptr;
};

// A JOIN clause as written; preparation turns it into a TDIRIDIJoin.
class TDIRIDIJoinExpression : public TDIRIDIBaseObject {
 public:
  // Takes NextJoinToken (the ON condition).
  TDIRIDIJoinExpression(TDIRIDIQueryManager* Owner, TDIRIDIJoinType JoinType,
                        TDIRIDIExprToken* NextJoinToken, TDIRIDISourceTable* TargetTable)
      : FQueryManager(Owner), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(NextJoinToken) {}
  ~TDIRIDIJoinExpression() override;
  TDIRIDIJoinExpression(const TDIRIDIJoinExpression&) = delete;
  TDIRIDIJoinExpression& operator=(const TDIRIDIJoinExpression&) = delete;

  TDIRIDIQueryManager* FQueryManager;
  TDIRIDIJoinType FJoinType;
  TDIRIDISourceTable* FTargetTable;
  TDIRIDIExprToken* FJoinTokens;
};

}  // namespace diridi
