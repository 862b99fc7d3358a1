// TReportPipeline: one named source of records for a report: a dataset
// opened by a data plug-in from a data view (owned), or a dataset the
// program gave (an open table, an in-memory dataset; not owned). Search
// criteria that could not go into SQL (a given dataset) are kept here and
// records that fail them are skipped.
//
// Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"
#include "platform/report/template/report_template.h"

namespace diridi {

class TDataSet;
class TField;

class TReportPipeline {
 public:
  TReportPipeline(AnsiString Name, TDataSet* DataSet);
  TReportPipeline(AnsiString Name, std::unique_ptr<TDataSet> Owned);
  ~TReportPipeline();

  const AnsiString& Name() const { return FName; }
  TDataSet& DataSet() const { return *FDataSet; }
  // Records failing Field's criterion are skipped from now on.
  void AddCriterion(const TReportSearchField& Field);

  // Navigation over the records that meet the criteria.
  void First();
  void Next();
  bool Eof() const;

  bool HasField(const AnsiString& FieldName) const;
  // The current record's value of the field (EReportError for an unknown
  // one); null past the end.
  Variant FieldValue(const AnsiString& FieldName) const;

 private:
  TField* Field(const AnsiString& FieldName) const;
  void SkipRejected();
  bool Accepted() const;

  AnsiString FName;
  std::unique_ptr<TDataSet> FOwned;
  TDataSet* FDataSet;
  std::vector<TReportSearchField> FCriteria;
};

}  // namespace diridi
