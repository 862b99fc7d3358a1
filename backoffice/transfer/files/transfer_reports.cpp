/*
 * Writes batch data to tab-delimited text files by printing it through the report engine. Each
 * report kind has a template built in code, whose data fields are found by column name in the data
 * set passed in. Source data is first copied into memory tables, either with CopyForTransfer or
 * with DefineFinancialResults followed by AppendByName, and text is cleaned during that copy.
 * WriteTransferReport then binds the table to the template's pipeline and prints to the file.
 */
#include "backoffice/transfer/files/transfer_reports.h"

#include <filesystem>

#include "backoffice/transfer/files/transfer_files.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/report/report.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// One detail band of saved data texts, in save order.
struct TColumnSpec {
  // Must match a column name of the data set that is printed, blanks included.
  const char* Field;
  // An empty text leaves the DisplayFormat line out of the template.
  const char* Format;
};

// Builds the report definition as text. A column's place in the list sets its object name, its
// position and its save order, so reordering the list reorders the columns of the file.
AnsiString TemplateText(const char* Pipeline, std::initializer_list<TColumnSpec> Columns) {
  AnsiString T = "object Report: TReport\n  DataPipeline = '" + AnsiString(Pipeline) +
                 "'\n  NoDataBehaviour = ndBlankPage\n  TextFileDelimiter = tdTab\n  object TReportBand\n    BandType = btDetail\n    Height = 5000\n";
  int Order = 0;
  for (const auto& C : Columns) {
    T += "    object Column" + std::to_string(Order) + ": TReportDataText\n";
    // Columns start 12000 apart and are 11000 wide, so they never overlap: the third one starts at
    // 24000 and ends at 35000.
    T += "      Left = " + std::to_string(Order * 12000) + "\n      Width = 11000\n      Height = 4500\n";
    T += "      Save = True\n      SaveOrder = " + std::to_string(Order) + "\n";
    T += "      DataField = '" + AnsiString(C.Field) + "'\n";
    if (*C.Format != 0) T += "      DisplayFormat = '" + AnsiString(C.Format) + "'\n";
    T += "    end\n";
    ++Order;
  }
  return T + "  end\nend\n";
}

constexpr const char* kDay = "yyyy-mm-dd";
constexpr const char* kAmount = "#0.00;-#0.00";

// The texts are built on the first call and live until the program ends, which keeps the pointer
// that TransferReportTemplate hands out valid.
const AnsiString& Templates(TTransferReport Report) {
  static const AnsiString kFinancial = TemplateText(
      "FinancialResults", {{"Business Day", kDay}, {"Type", ""}, {"Product Category", ""}, {"Gross Amount", kAmount},
                           {"Total Discounts", kAmount}, {"Net Amount", kAmount}});
  static const AnsiString kCustomers = TemplateText(
      "CustomerOrders", {{"Customer Code", ""}, {"Customer Name", ""}, {"Street 1", ""}, {"Street 2", ""},
                         {"City", ""}, {"State", ""}, {"Zip Code", ""}, {"Phone", ""}, {"Email", ""},
                         {"Business Day", kDay}, {"Total Amount", kAmount}, {"Service Type", ""},
                         {"Customer Since", kDay}});
  static const AnsiString kAlerts =
      TemplateText("AlertMessages", {{"Batch Number", ""}, {"Type", ""}, {"Description", ""}});
  switch (Report) {
    case trFinancialResults: return kFinancial;
    case trCustomerOrders: return kCustomers;
    default: return kAlerts;
  }
}

void AddDef(diridi::TMemoryDataSet& T, const diridi::WideString& Name, diridi::TFieldType Type, diridi::Integer Size) {
  diridi::TFieldDef* Def = T.FieldDefs().AddFieldDef();
  Def->SetName(Name);
  Def->SetDataType(Type);
  Def->SetSize(Size);
}

bool IsText(diridi::TFieldType Type) {
  return Type == diridi::ftString || Type == diridi::ftWideString || Type == diridi::ftFixedChar ||
         Type == diridi::ftMemo;
}

// A null stays null instead of turning into an empty text or a zero. Other values are copied as
// they are unless the target is a text field.
void CopyValue(diridi::TField& From, diridi::TField& To) {
  if (From.IsNull()) {
    To.Clear();
  } else if (IsText(To.DataType())) {
    // The text file is tab-delimited, so a tab or line break left in the value would shift columns
    // or split the row.
    To.SetAsString(diridi::ToWide(TransferFieldText(diridi::ToAnsi(From.AsString()))));
  } else {
    To.SetValue(From.Value());
  }
}

}  // namespace

const char* TransferReportTemplate(TTransferReport Report) { return Templates(Report).c_str(); }

// These names must equal the pipeline names written into the templates, because
// WriteTransferReport binds the data by them.
const char* TransferReportPipeline(TTransferReport Report) {
  switch (Report) {
    case trFinancialResults: return "FinancialResults";
    case trCustomerOrders: return "CustomerOrders";
    default: return "AlertMessages";
  }
}

// Closes the table and drops its old definitions first, so it can be called again on a table in
// use; rows from before are not meant to survive. The column names are the ones the financial
// template reads.
void DefineFinancialResults(diridi::TMemoryDataSet& Table) {
  Table.Close();
  Table.FieldDefs().Clear();
  AddDef(Table, u"Business Day", diridi::ftDate, 0);
  AddDef(Table, u"Type", diridi::ftString, 15);
  AddDef(Table, u"Product Category", diridi::ftString, 20);
  AddDef(Table, u"Gross Amount", diridi::ftCurrency, 0);
  AddDef(Table, u"Total Discounts", diridi::ftCurrency, 0);
  AddDef(Table, u"Net Amount", diridi::ftCurrency, 0);
  Table.Open();
}

// Adds the source rows after those already in the table, so several sources can be gathered by
// repeated calls. Columns are matched by name: extra source columns are ignored, and a target
// column the source lacks is not assigned. The source is left at its end.
void AppendByName(diridi::TDataSet& Source, diridi::TMemoryDataSet& Table) {
  for (Source.First(); !Source.Eof(); Source.Next()) {
    Table.Append();
    for (diridi::Integer I = 0; I < Table.FieldCount(); ++I) {
      diridi::TField* To = Table.Fields().Fields(I);
      if (diridi::TField* From = Source.FindField(To->FieldName())) CopyValue(*From, *To);
    }
    Table.Post();
  }
}

// Rebuilds the table with the source's column names in the source's order, then copies the rows.
// Some types are replaced by simpler ones: text kinds by strings, small and auto-increment
// integers by plain integers, BCD by currency.
void CopyForTransfer(diridi::TDataSet& Source, diridi::TMemoryDataSet& Table) {
  Table.Close();
  Table.FieldDefs().Clear();
  for (diridi::Integer I = 0; I < Source.FieldCount(); ++I) {
    diridi::TField* F = Source.Fields().Fields(I);
    diridi::TFieldType Type = F->DataType();
    diridi::Integer Size = 0;
    if (IsText(Type)) {
      Type = diridi::ftString;
      // A text field that reports size 0 still gets room for one character.
      Size = std::max<diridi::Integer>(F->Size(), 1);
      // Replaces the size taken from the memo field with a fixed limit for the string column.
      if (F->DataType() == diridi::ftMemo) Size = 8000;
    } else if (Type == diridi::ftAutoInc || Type == diridi::ftSmallint || Type == diridi::ftWord) {
      Type = diridi::ftInteger;
    } else if (Type == diridi::ftBCD || Type == diridi::ftFMTBcd) {
      Type = diridi::ftCurrency;
    }
    AddDef(Table, F->FieldName(), Type, Size);
  }
  Table.Open();
  AppendByName(Source, Table);
}

// Data must be open and hold the columns the chosen template names. The dialogs are switched off
// so that printing can run without a user.
void WriteTransferReport(TTransferReport Report, diridi::TDataSet& Data, const AnsiString& FileName) {
  diridi::TReport R;
  R.SetTemplate(diridi::TReportTemplate::LoadFromText(Templates(Report)));
  R.Name = TransferReportPipeline(Report);
  R.SetPipelineDataSet(TransferReportPipeline(Report), &Data);
  R.DeviceType = "TextFile";
  R.TextFileName = FileName;
  R.AllowPrintToFile = true;
  R.ShowPrintDialog = false;
  R.ShowAutoSearchDialog = false;
  R.ShowCancelDialog = false;
  std::error_code Ignored;
  // Removes the file of an earlier run before printing. The engine path is mapped to one of the
  // operating system for this call, and the error code overload reports a failure without
  // throwing, so printing goes on regardless.
  std::filesystem::remove(diridi::EnginePathToOSPath(FileName), Ignored);
  R.Print();
}

}  // namespace backoffice
