/*
 * Presents a dataset, owned or borrowed, as a record source that leaves out records failing the
 * added criteria. First and Next move the dataset and then call SkipRejected, which advances until
 * a record is accepted or the dataset ends. AddCriterion does not move the dataset, so a new
 * criterion takes effect at the next First or Next. The filter reads through FieldValue, so
 * criteria test the same converted values the report gets.
 */
#include "platform/report/data/report_pipeline.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"
#include "platform/report/data/search_criteria.h"
#include "platform/report/report_error.h"

namespace diridi {

TReportPipeline::TReportPipeline(AnsiString Name, TDataSet* DataSet) : FName(std::move(Name)), FDataSet(DataSet) {
  if (FDataSet == nullptr || !FDataSet->Active()) RaiseReportError("Pipeline " + FName + " has no open dataset");
}

// FOwned is declared before FDataSet and so is initialised first; swapping the two members would
// make FOwned.get() read a pointer not yet set.
TReportPipeline::TReportPipeline(AnsiString Name, std::unique_ptr<TDataSet> Owned)
    : FName(std::move(Name)), FOwned(std::move(Owned)), FDataSet(FOwned.get()) {
  if (FDataSet == nullptr || !FDataSet->Active()) RaiseReportError("Pipeline " + FName + " has no open dataset");
}

// Defined here because deleting the owned dataset needs the complete TDataSet, which the header
// only declares.
TReportPipeline::~TReportPipeline() = default;

void TReportPipeline::AddCriterion(const TReportSearchField& Field) {
  if (!HasField(Field.FieldName)) {
    RaiseReportError(SearchFieldCaption(Field) + "pipeline " + FName + " has no field " + Field.FieldName);
  }
  FCriteria.push_back(Field);
}

TField* TReportPipeline::Field(const AnsiString& FieldName) const { return FDataSet->FindField(ToWide(FieldName)); }

bool TReportPipeline::HasField(const AnsiString& FieldName) const { return Field(FieldName) != nullptr; }

Variant TReportPipeline::FieldValue(const AnsiString& FieldName) const {
  TField* F = Field(FieldName);
  if (F == nullptr) RaiseReportError("Pipeline " + FName + " has no field " + FieldName);
  // Both flags together mean a dataset without records, so there is no value to read.
  if (FDataSet->Eof() && FDataSet->Bof()) return Variant::Null();
  Variant V = F->Value();
  // Texts come as 16-bit strings from the dataset; the report works in
  // 8-bit text, and a memo's bytes read as text too.
  if (V.VarType() == varUString) return Variant(ToAnsi(V.AsWideString()));
  if (V.IsByteArray() && F->DataType() == ftMemo) {
    const std::vector<Byte> B = V.AsBytes();
    return Variant(AnsiString(B.begin(), B.end()));
  }
  return V;
}

bool TReportPipeline::Accepted() const {
  // The criteria are joined by AND; with none, each record is accepted.
  for (const TReportSearchField& C : FCriteria) {
    if (!SearchValueMatches(C, FieldValue(C.FieldName))) return false;
  }
  return true;
}

void TReportPipeline::SkipRejected() {
  while (!FDataSet->Eof() && !Accepted()) FDataSet->Next();
}

void TReportPipeline::First() {
  FDataSet->First();
  SkipRejected();
}

void TReportPipeline::Next() {
  FDataSet->Next();
  SkipRejected();
}

bool TReportPipeline::Eof() const { return FDataSet->Eof(); }

}  // namespace diridi
