// TReport: a report as a program drives it: its template, the session its
// data views run in, datasets the program hands in for pipelines, its
// search fields and criteria, and the output settings; Print generates the
// pages once and sends them to the chosen device.
//
// Printing, step by step:
//   1. The device must be known ("Screen" or one of report_devices.h) and
//      allowed: a file device needs AllowPrintToFile, "ArchiveFile"
//      AllowPrintToArchive.
//   2. With ShowAutoSearchDialog, the search dialog (report_screen.h) asks
//      for the values; cancelling it prints nothing.
//   3. Every search field that does not show all values is a criterion:
//      its pipeline and field must be in the report, and for a data view
//      its condition goes into the view's SQL (sql_condition_placement.h);
//      for a dataset the program gave, rows failing it are skipped. Any
//      criterion that cannot be applied fails the print with its error, so
//      a report is never printed unfiltered.
//   4. Each data view opens through its data plug-in in SessionName.
//   5. The pages are generated (page_generator.h) and handed to the device:
//      "ArchiveFile" writes ArchiveFileName, the other file devices
//      TextFileName, "Printer" prints PrinterName (empty: the default)
//      Copies times, "Screen" shows the preview.
// Errors raise EReportError (or the data plug-in's own error).
//
// The print and cancel dialogs are settings the programs switch off; this
// layer shows neither.
//
// Not thread-safe; the pipelines' datasets must outlive a print.
#pragma once

#include <map>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/layout/page_model.h"
#include "platform/report/template/report_template.h"

namespace diridi {

class TDataSet;

class TReport {
 public:
  TReport();
  ~TReport();

  // ---- The template ----
  TReportTemplate& Template() { return FTemplate; }
  const TReportTemplate& Template() const { return FTemplate; }
  void SetTemplate(TReportTemplate Template) { FTemplate = std::move(Template); }
  // The row of Table named Name; the stream from Offset with the loader's
  // fall-backs (template_loader.h).
  void LoadFromDatabase(TDataSet& Table, const AnsiString& Name, std::size_t Offset = 0);
  void LoadFromFile(const AnsiString& FileName, std::size_t Offset = 0);
  void LoadFromMemory(const std::vector<Byte>& Bytes, std::size_t Offset = 0);
  // The report's name: the title of its outputs and print jobs.
  AnsiString Name;

  // ---- Data ----
  AnsiString SessionName;
  // Pipeline Name reads DataSet (open, not owned) instead of a data view.
  void SetPipelineDataSet(const AnsiString& Name, TDataSet* DataSet);

  // ---- Search fields: the template's own, then those a program added ----
  Integer AutoSearchFieldCount() const { return static_cast<Integer>(FTemplate.SearchFields.size()); }
  TReportSearchField& AutoSearchFields(Integer Index);
  TReportSearchField& CreateAutoSearchCriteria(const AnsiString& DataPipeline, const AnsiString& FieldName,
                                               TSearchOperator Operator, const AnsiString& Value, bool ShowAllValues);

  // ---- Output ----
  AnsiString DeviceType = "Screen";
  AnsiString TextFileName;
  AnsiString ArchiveFileName;
  AnsiString PrinterName;
  Integer Copies = 1;
  bool AllowPrintToFile = false;
  bool AllowPrintToArchive = false;
  bool ShowPrintDialog = true;
  bool ShowAutoSearchDialog = false;
  bool ShowCancelDialog = true;

  void Print();
  // The pages with the criteria applied, as Print generates them.
  TPageModel GeneratePages();
  // Each data view's SQL with its search conditions in place.
  std::map<AnsiString, AnsiString> DataViewSQL() const;

 private:
  TReportTemplate FTemplate;
  std::map<AnsiString, TDataSet*> FGiven;  // by upper-case name
};

}  // namespace diridi
