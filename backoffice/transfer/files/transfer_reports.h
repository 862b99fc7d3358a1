// The three fixed reports of a central-office batch, kept as report
// templates in the report layer's text form and printed to its "TextFile"
// device in tab mode: "FinancialResults.txt", "CustomerOrders.txt" and
// "AlertMessages.txt" (layout in transfer_files.h).
//
// Each report reads a memory dataset the batch fills (pipelines
// "FinancialResults", "CustomerOrders", "AlertMessages"); CopyForTransfer
// fills one from a query with every text passed through TransferFieldText,
// since the text device keeps a TAB inside a value.
//
// The user-interface thread only (the report layer's).
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {
class TDataSet;
class TMemoryDataSet;
}  // namespace diridi

namespace backoffice {

enum TTransferReport { trFinancialResults, trCustomerOrders, trAlertMessages };

// The template text of a report.
const char* TransferReportTemplate(TTransferReport Report);
// Its pipeline name.
const char* TransferReportPipeline(TTransferReport Report);

// The financial-results table: "Business Day", Type (15), "Product
// Category" (20), "Gross Amount", "Total Discounts", "Net Amount"; opened
// empty.
void DefineFinancialResults(diridi::TMemoryDataSet& Table);
// Appends Source's rows to Table, columns matched by name (those Source
// lacks stay empty); texts cut to the field and cleaned.
void AppendByName(diridi::TDataSet& Source, diridi::TMemoryDataSet& Table);
// Defines Table with Source's columns and copies its rows, texts cleaned.
void CopyForTransfer(diridi::TDataSet& Source, diridi::TMemoryDataSet& Table);

// Prints Report over Data to FileName (an engine path), replacing it; no
// rows give an empty file.
void WriteTransferReport(TTransferReport Report, diridi::TDataSet& Data, const diridi::AnsiString& FileName);

}  // namespace backoffice
