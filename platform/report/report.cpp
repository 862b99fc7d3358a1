/*
 * Holds a report's template, its search criteria and the datasets supplied for its pipelines, and
 * prints it to a device. Print checks the device and the permissions, gives the search hook a
 * chance to change the criteria, and calls GeneratePages, which takes the statements from
 * DataViewSQL, opens the pipelines and lays out the pages; the result goes to the screen or to
 * PublishPages. A supplied dataset replaces the data view of the same pipeline. Each load replaces
 * the whole template and the criteria kept in it, so load first and add criteria afterwards.
 */
#include "platform/report/report.h"

#include "engine/foundation/text/ascii_text.h"
#include "platform/dataset/dataset.h"
#include "platform/report/data/data_plugins.h"
#include "platform/report/data/search_criteria.h"
#include "platform/report/data/sql_condition_placement.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/layout/page_generator.h"
#include "platform/report/report_error.h"
#include "platform/report/report_screen.h"
#include "platform/report/template/template_loader.h"

namespace diridi {

namespace {

bool IsCriterion(const TReportSearchField& F) { return !F.ShowAllValues; }

// Runs Step; an EReportError from it carries the search field's name.
template <typename TStep>
auto ForCriterion(const TReportSearchField& F, TStep&& Step) {
  try {
    return Step();
  } catch (const EReportError& E) {
    if (StartsWithNoCase(E.Message(), "Search field ")) throw;
    RaiseReportError(SearchFieldCaption(F) + E.Message());
  }
}

}  // namespace

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::LoadFromDatabase(TDataSet& Table, const AnsiString& Name, std::size_t Offset) {
  FTemplate = LoadTemplateFromDatabase(Table, Name, Offset);
  // A name already set is kept; GeneratePages uses it as the title of the pages.
  if (this->Name.empty()) this->Name = Name;
}

void TReport::LoadFromFile(const AnsiString& FileName, std::size_t Offset) {
  FTemplate = LoadTemplateFromFile(FileName, Offset);
}

void TReport::LoadFromMemory(const std::vector<Byte>& Bytes, std::size_t Offset) {
  FTemplate = LoadTemplateFromMemory(Bytes.data(), Bytes.size(), Offset);
}

void TReport::SetPipelineDataSet(const AnsiString& Name, TDataSet* DataSet) {
  if (DataSet == nullptr) {
    FGiven.erase(AsciiUpperText(Name));
  } else {
    // Upper-case keys make "Orders" and "ORDERS" one entry. Only the pointer is kept, so the
    // dataset must stay alive until the pages are generated.
    FGiven[AsciiUpperText(Name)] = DataSet;
  }
}

TReportSearchField& TReport::AutoSearchFields(Integer Index) {
  if (Index < 0 || Index >= AutoSearchFieldCount()) {
    RaiseReportError("Search field index " + std::to_string(Index) + " is out of range");
  }
  return FTemplate.SearchFields[static_cast<std::size_t>(Index)];
}

TReportSearchField& TReport::CreateAutoSearchCriteria(const AnsiString& DataPipeline, const AnsiString& FieldName,
                                                      TSearchOperator Operator, const AnsiString& Value,
                                                      bool ShowAllValues) {
  TReportSearchField F;
  F.DataPipeline = DataPipeline;
  F.FieldName = FieldName;
  F.Operator = Operator;
  F.SearchExpression = Value;
  F.ShowAllValues = ShowAllValues;
  // A field the template asks about already lends its data type.
  for (const TReportSearchField& Own : FTemplate.SearchFields) {
    if (SameTextAscii(Own.DataPipeline, DataPipeline) && SameTextAscii(Own.FieldName, FieldName)) {
      F.DataType = Own.DataType;
      break;
    }
  }
  FTemplate.SearchFields.push_back(F);
  // Refers to the stored field, not to F, so changes made through it take part in the next print.
  return FTemplate.SearchFields.back();
}

std::map<AnsiString, AnsiString> TReport::DataViewSQL() const {
  // Every criterion must name a pipeline of the report.
  for (const TReportSearchField& F : FTemplate.SearchFields) {
    if (!IsCriterion(F)) continue;
    // Checked for the whole report first: the loop below goes by data view and would pass over a
    // criterion whose pipeline does not exist.
    if (FTemplate.FindDataView(F.DataPipeline) == nullptr && FGiven.count(AsciiUpperText(F.DataPipeline)) == 0) {
      RaiseReportError(SearchFieldCaption(F) + "pipeline " + F.DataPipeline + " is not in the report");
    }
  }
  std::map<AnsiString, AnsiString> Result;
  for (const TReportDataView& V : FTemplate.DataViews) {
    // Left out of the result, which is how GeneratePages knows to skip the view.
    if (FGiven.count(AsciiUpperText(V.PipelineName)) != 0) continue;
    const AnsiString SQL = V.SQLText();
    AnsiString Conditions;
    const TReportSearchField* First = nullptr;
    for (const TReportSearchField& F : FTemplate.SearchFields) {
      if (!IsCriterion(F) || !SameTextAscii(F.DataPipeline, V.PipelineName)) continue;
      const AnsiString Condition =
          ForCriterion(F, [&] { return SearchConditionSQL(F, SelectExpressionForField(SQL, F.FieldName)); });
      Conditions += (Conditions.empty() ? "" : " AND ") + Condition;
      if (First == nullptr) First = &F;
    }
    // A failure to place the joined conditions belongs to no single criterion, so it is reported
    // under the first. A view without criteria keeps its statement unchanged.
    Result[V.PipelineName] = First == nullptr ? SQL : ForCriterion(*First, [&] { return AddWhereCondition(SQL, Conditions); });
  }
  return Result;
}

TPageModel TReport::GeneratePages() {
  // Comes first, so a criterion error found there stops the print before a data view is opened.
  const std::map<AnsiString, AnsiString> SQL = DataViewSQL();
  TReportPipelines Pipelines;
  for (const auto& [Key, DataSet] : FGiven) {
    // The key is upper-case; the template's own spelling is restored, and a search field's
    // spelling wins over a data view's because its loop runs last.
    AnsiString Name = Key;
    for (const TReportDataView& V : FTemplate.DataViews) {
      if (SameTextAscii(V.PipelineName, Key)) Name = V.PipelineName;
    }
    for (const TReportSearchField& F : FTemplate.SearchFields) {
      if (SameTextAscii(F.DataPipeline, Key)) Name = F.DataPipeline;
    }
    Pipelines.push_back(std::make_unique<TReportPipeline>(Name, DataSet));
    for (const TReportSearchField& F : FTemplate.SearchFields) {
      if (IsCriterion(F) && SameTextAscii(F.DataPipeline, Key)) {
        ForCriterion(F, [&] {
          // A supplied dataset has no statement here to extend, so its criteria go to the
          // pipeline.
          Pipelines.back()->AddCriterion(F);
          return 0;
        });
      }
    }
  }
  for (const TReportDataView& V : FTemplate.DataViews) {
    auto It = SQL.find(V.PipelineName);
    if (It == SQL.end()) continue;
    TDataViewRequest Request{V.PipelineName, SessionName, V.DatabaseName, It->second};
    std::unique_ptr<TDataSet> DataSet;
    try {
      DataSet = OpenDataView(V.PluginName, Request);
    } catch (const std::exception& E) {
      // A criterion on a field that a "*" list lacks fails in the engine,
      // whose message names the field: it is that criterion's error.
      for (const TReportSearchField& F : FTemplate.SearchFields) {
        if (IsCriterion(F) && SameTextAscii(F.DataPipeline, V.PipelineName) &&
            std::string(E.what()).find("\"" + F.FieldName + "\"") != std::string::npos) {
          RaiseReportError(SearchFieldCaption(F) + E.what());
        }
      }
      throw;
    }
    Pipelines.push_back(std::make_unique<TReportPipeline>(V.PipelineName, std::move(DataSet)));
    for (const TReportSearchField& F : FTemplate.SearchFields) {
      // A view may open and still lack the field in its result; that is reported as the
      // criterion's error too.
      if (IsCriterion(F) && SameTextAscii(F.DataPipeline, V.PipelineName) && !Pipelines.back()->HasField(F.FieldName)) {
        RaiseReportError(SearchFieldCaption(F) + "pipeline " + V.PipelineName + " has no field " + F.FieldName);
      }
    }
  }
  // Qualified because the member of the same name hides the free function. The pipelines end with
  // this call; the model holds its own copies of what it shows.
  return diridi::GeneratePages(FTemplate, Pipelines, Name);
}

void TReport::Print() {
  const bool Screen = SameTextAscii(DeviceType, "Screen");
  const AnsiString Device = Screen ? AnsiString("Screen") : FindReportDevice(DeviceType);
  if (Device.empty()) RaiseReportError("Unknown output device: " + DeviceType);
  if (Device == "ArchiveFile" && !AllowPrintToArchive) RaiseReportError("Printing to an archive is not allowed");
  // The archive has its own permission, so AllowPrintToFile does not govern it.
  if (Device != "ArchiveFile" && IsFileDevice(Device) && !AllowPrintToFile) {
    RaiseReportError("Printing to a file is not allowed");
  }
  if (Screen && !ReportScreenHook()) RaiseReportError("There is no screen to show the report on");
  // The hook gets this report and may edit its criteria, so it runs before the pages are
  // generated; false cancels the print without an error.
  if (ShowAutoSearchDialog && ReportSearchHook() && !ReportSearchHook()(*this)) return;
  const TPageModel Pages = GeneratePages();
  if (Screen) {
    ReportScreenHook()(Pages, TReportScreenOptions{AllowPrintToFile, PrinterName, Copies});
    return;
  }
  TDeviceSettings Settings;
  Settings.FileName = Device == "ArchiveFile" ? ArchiveFileName : TextFileName;
  Settings.PrinterName = PrinterName;
  Settings.Copies = Copies;
  Settings.Delimiter = FTemplate.TextFileDelimiter;
  PublishPages(Device, Pages, Settings);
}

}  // namespace diridi
