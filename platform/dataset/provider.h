// The provider interface: what a provider component asks of a dataset it
// reads from and resolves changes into (the update record, transactions,
// statements, parameters, order and key fields), the update error it
// reports a failed change with, and two routines over SQL text (the table
// a statement reads or writes, the index an ORDER BY asks for).
//
// TProviderSupport gives every operation the platform's default answer; a
// dataset overrides what it supports. No provider component exists here:
// the interface is what one would call.
//
// Not thread-safe: a dataset belongs to the thread that made it.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TDataSet;
class TParams;

enum TUpdateKind : Byte { ukModify, ukInsert, ukDelete };
enum TUpdateAction : Byte { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// A change that could not be resolved: Context (a code naming the kind of
// failure), ErrorCode, the code of the error before it (0 without one) and
// the exception it stands for.
class EUpdateError : public EDIRIDIError {
 public:
  EUpdateError(const std::string& Message, const std::string& Context, Integer ErrorCode, Integer PreviousError,
               std::exception_ptr OriginalException)
      : EDIRIDIError(Message),
        FContext(Context),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(OriginalException)) {}

  const std::string& Context() const { return FContext; }
  Integer ErrorCode() const { return FErrorCode; }
  Integer PreviousError() const { return FPreviousError; }
  const std::exception_ptr& OriginalException() const { return FOriginalException; }

 private:
  std::string FContext;
  Integer FErrorCode;
  Integer FPreviousError;
  std::exception_ptr FOriginalException;
};

// An index as the provider sees it (a copy, owned by the caller).
struct TIndexDescription {
  WideString Name;
  WideString Fields;
  WideString DescFields;
  TIndexOptions Options;
};

using TProviderAttributes = std::vector<std::pair<WideString, Variant>>;

class TProviderSupport {
 public:
  virtual ~TProviderSupport() = default;

  // The update error for E (Prev: the error before it, or none). Here: the
  // message of E, no context, code 0, Prev's code.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E, const EUpdateError* Prev);
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual WideString PSGetQuoteChar() { return {}; }
  virtual void PSReset() {}
  // Whether the change was applied here (false: the provider resolves it).
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) { return false; }
  virtual void PSGetAttributes(TProviderAttributes& List) {}
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool Commit) {}
  // Runs SQL with Params; a result set, when asked for, is made for the
  // caller. The rows affected.
  virtual Integer PSExecuteStatement(const WideString& SQL, const TParams* Params,
                                     std::unique_ptr<TDataSet>* ResultSet);
  virtual void PSExecute();
  virtual std::optional<TIndexDescription> PSGetDefaultOrder() { return std::nullopt; }
  // The indexes whose options include one of Types (all when Types is
  // empty).
  virtual std::vector<TIndexDescription> PSGetIndexDefs(TIndexOptions Types) { return {}; }
  virtual WideString PSGetTableName() { return {}; }
  virtual WideString PSGetKeyFields() { return {}; }
  virtual const TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams* Params) {}
  virtual void PSSetCommandText(const WideString& CommandText) {}

 protected:
  // The descriptions of Indexes whose options include one of Types.
  static std::vector<TIndexDescription> SelectIndexes(const std::vector<TIndexDescription>& Indexes,
                                                      TIndexOptions Types);
};

// The one table a statement reads (SELECT ... FROM t) or writes (INSERT
// INTO t, UPDATE t, DELETE FROM t), without quotes; empty when it names
// none or several (a join, a list of tables).
WideString GetTableNameFromSQL(const WideString& SQL);

// The index the statement's ORDER BY asks for (names, or positions 1..n of
// DataSet's fields; DESC ones in DescFields); none without an ORDER BY or
// when a column is not a field of DataSet.
std::optional<TIndexDescription> GetIndexForOrderBy(const WideString& SQL, TDataSet& DataSet);

}  // namespace diridi
