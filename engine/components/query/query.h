// TDIRIDIQuery: the dataset whose cursor is the result of SQL text.
//
// SQL holds a script: statements separated by ";" run one after another,
// each prepared on its own statement manager; ":name" parameters are
// collected into Params and sent with each statement; the cursor of the
// last statement that returned one becomes the dataset's cursor. Open runs
// the script and needs a result; ExecSQL runs it and opens the dataset only
// when the last statement was a SELECT. RowsAffected and ExecutionTime are
// summed over the script. OnQueryError may continue with the next
// statement, retry the failed one or abort the script (a transaction the
// script started is then rolled back, as it is on an unhandled error).
// A definition or maintenance statement reports to the dataset's events of
// its kind (ALTER TABLE to OnAlterProgress and OnDataLost, VERIFY TABLE to
// OnVerifyProgress and OnVerifyLog, ...), through a server as well.
//
// Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/components/dataset/db_dataset.h"
#include "engine/components/engine/component_types.h"
#include "engine/components/params/params.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/params.h"
#include "platform/dataset/strings.h"

namespace diridi {

class TDIRIDIStatementManager;
struct TDIRIDIProcedureParams;
class TDIRIDIQuery;
// Follows the DataSource's dataset for the query (query.cpp).
class TDIRIDIQueryDataLink;

enum TAbortAction : Byte { aaContinue, aaRetry, aaAbort };

using TQueryNotifyEvent = std::function<void(TDIRIDIQuery* Sender)>;
using TQueryProgressEvent = std::function<void(TDIRIDIQuery* Sender, Word PercentDone, bool& Abort)>;
using TQueryErrorEvent = std::function<void(TDIRIDIQuery* Sender, const std::exception& E, TAbortAction& Action)>;

class TDIRIDIQuery : public TDIRIDIDBDataSet {
 public:
  explicit TDIRIDIQuery(TComponent* AOwner);
  ~TDIRIDIQuery() override;

  static WideString EngineVersion() { return u"4.45 Build 5"; }

  // ---- Text and parameters ----
  TStringList& SQL() { return FSQL; }
  void SetSQL(const WideString& Text);
  const WideString& Text() const { return FText; }
  TDIRIDIParams& Params() { return *FParams; }
  Integer ParamCount() const { return FParams->Count(); }
  TDIRIDIParam* ParamByName(const WideString& Name) const { return FParams->ParamByName(Name); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TDataSource* GetDataSource() const override { return DataSource(); }

  // ---- Running ----
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void ExecSQL();
  TDIRIDIStatementManager* StmtHandle() const { return FStmtHandle; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  Integer MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(Integer Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool GeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }
  const TStringList& Plan() const { return FPlan; }
  Integer RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  bool ResultIsLive() const;
  TSQLStatementType SQLStatementType() const;
  WideString TableName() const;
  // The locale of a SELECT's result; 0 for other statements or none.
  Integer LocaleID() const;
  // Copies the open result into the new table NewTableName of
  // NewDatabaseName (a directory, or a database a server knows; empty: the
  // result's own database), its indexes with it; progress goes to
  // OnSaveProgress.
  void SaveToTable(const WideString& NewDatabaseName, const WideString& NewTableName);
  // Each parameter named as a field of the DataSource's dataset: that
  // field in MasterFields, the query's field of the same name (when it
  // has one) in DetailFields. Both lists are cleared first.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  void CloseDataSet() override;

  // ---- Provider support (cached/dataset_provider.cpp) ----
  std::optional<TIndexDescription> PSGetDefaultOrder() override;
  const TParams* PSGetParams() override;
  void PSSetParams(const TParams* Params) override;
  WideString PSGetTableName() override;
  void PSExecute() override { ExecSQL(); }
  void PSSetCommandText(const WideString& CommandText) override;

  // ---- Import, export and table streams of the open result ----
  void ImportTable(const WideString& ImportFileName, char16_t Delimiter = u',', bool ReadHeaders = false,
                   const TStrings* FieldsToImport = nullptr, const WideString& DateFormat = u"yyyy-mm-dd",
                   const WideString& TimeFormat = u"hh:mm:ss.zzz ampm", char16_t DecSeparator = u'.');
  void ExportTable(const WideString& ExportFileName, char16_t Delimiter = u',', bool WriteHeaders = false,
                   const TStrings* FieldsToExport = nullptr, const WideString& DateFormat = u"yyyy-mm-dd",
                   const WideString& TimeFormat = u"hh:mm:ss.zzz ampm", char16_t DecSeparator = u'.');
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);

  // ---- Events ----
  TQueryProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TQueryNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TQueryErrorEvent OnQueryError;

 protected:
  TDIRIDICursor* CreateHandle() override;
  void DestroyHandle() override;
  bool GetCanModify() const override { return TDIRIDIDBDataSet::GetCanModify() && !FReadOnly; }
  void UnprepareForNameChange() override { UnPrepare(); }
  void BeforeLastUse() override { InternalUnprepare(); }

 private:
  friend class TDIRIDIQueryDataLink;

  void QueryChanged();
  // Cuts the next statement into Text (collecting parameters when asked).
  void CutStatement(bool Collect);
  void ResetPositions();
  void SavePositions();
  void RestorePositions();
  void InternalPrepare();
  void InternalUnprepare();
  TDIRIDICursor* RunScript();
  // A statement already prepared that is the whole script, local, of a
  // type that works with rows, with no event assigned, no parameter
  // source and no plan wanted: RunPrepared runs it as the script would.
  bool RunsPreparedAlone() const;
  TDIRIDICursor* RunPrepared();
  [[gnu::noinline]] void ExecuteWithRecords(TDIRIDICursor*& Cursor);
  [[gnu::noinline]] TDIRIDICursor* RunWholeScript();
  // The query's own callbacks of the statement (progress of a statement
  // that works with rows, its parameters' values) and the script's
  // transaction flag; WantProgress: whether the query's progress is asked.
  // The table events of the other kinds are attached around the
  // execution.
  void SetStatementCallbacks(bool& WantProgress, bool& ScriptTransaction);
  void RefreshFromSource();
  static void AbortProgressRelay(void* ClientData, Word PercentDone, bool& Abort);

  TDIRIDIStatementManager* FStmtHandle = nullptr;
  TStringList FPlan;
  TStringList FSQL;
  bool FGeneratePlan = false;
  bool FPrepared = false;
  std::unique_ptr<TDIRIDIParams> FParams;
  // The parameter records of the last execution, refilled by the next one.
  std::unique_ptr<TDIRIDIProcedureParams> FParamRecords;
  // The script as the text last changed (the statements are cut from it)
  // and the statement cut last.
  WideString FScript;
  WideString FText;
  Integer FSQLTextPos = 1, FSQLTextLine = 1, FSQLTextColumn = 1;
  Integer FSQLLastTextLine = 1, FSQLLastTextColumn = 1;
  Integer FSaveSQLTextPos = 1, FSaveSQLTextLine = 1, FSaveSQLTextColumn = 1;
  Integer FSaveSQLLastTextLine = 1, FSaveSQLLastTextColumn = 1;
  std::unique_ptr<TDIRIDIQueryDataLink> FDataLink;
  bool FRequestLive = false;
  Integer FMaxRowCount = -1;
  Integer FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FUseExistingHandle = false;
  TDIRIDICursor* FExistingHandle = nullptr;
  bool FExplicitPrepare = false;
  // The parameters as the provider reads them.
  std::unique_ptr<TParams> FProviderParams;
};

}  // namespace diridi
