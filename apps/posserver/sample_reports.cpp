/*
 * Holds four report templates in text form and turns them into the bytes that the report tables
 * and the import files take. Two fixed lists share them out: reports that are already stored, and
 * reports that wait for import. TemplateBinary checks and converts a text, TemplateFile puts the
 * fixed-size header before that result, and WriteImportSamples saves such a file for each entry of
 * the import list. The lists do not change once built, so the calls need no particular order.
 */
#include "apps/posserver/sample_reports.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/report/template/object_stream.h"
#include "platform/report/template/report_template.h"

namespace posserver {

namespace {

// The author and version every sample carries.
constexpr const char* kAuthor = "Norvale";
// Goes into a header area of 10 bytes, as kAuthor does into one of 30; a longer text makes PutText
// throw.
constexpr const char* kVersion = "1.0";

// The data fields go by the column names that the SELECT gives out, so O."Number" is reached as
// 'Order Number', its alias. Quotes within a quoted text are doubled: ''Void'' arrives in the SQL
// as 'Void'.
const char* const kDailySales = R"(object Report: TReport
  DataPipeline = 'Orders'
  NoDataBehaviour = ndBlankPage
  object TReportDataView
    PipelineName = 'Orders'
    PluginName = daDIRIDI
    DatabaseName = 'AppDatabase'
    DatabaseType = dtDIRIDI
    SQL = (
      'SELECT O."Business Day", O."Number" AS "Order Number", O."Customer Name",'
      '  O."Service Type", O."Total Amount", O."Status"'
      'FROM "Order" O'
      'WHERE O."Status" NOT IN (''Void'', ''New Void'')'
      'ORDER BY "Business Day", "Order Number"')
  end
  object TReportSearchField
    FieldName = 'Business Day'
    DataPipeline = 'Orders'
    DataType = sdDate
    Operator = soBetween
  end
  object TReportSearchField
    FieldName = 'Customer Name'
    DataPipeline = 'Orders'
    Operator = soLike
  end
  object TReportBand
    BandType = btTitle
    Height = 12000
    object Title: TReportLabel
      Width = 150000
      Height = 9000
      FontSize = 16
      FontBold = True
      Caption = 'Daily Sales'
    end
  end
  object TReportBand
    BandType = btHeader
    Height = 7000
    object DayHeading: TReportLabel
      Width = 30000
      Height = 6000
      FontBold = True
      Caption = 'Day'
    end
    object OrderHeading: TReportLabel
      Left = 32000
      Width = 20000
      Height = 6000
      FontBold = True
      Alignment = taRight
      Caption = 'Order'
    end
    object CustomerHeading: TReportLabel
      Left = 55000
      Width = 60000
      Height = 6000
      FontBold = True
      Caption = 'Customer'
    end
    object AmountHeading: TReportLabel
      Left = 135000
      Width = 30000
      Height = 6000
      FontBold = True
      Alignment = taRight
      Caption = 'Amount'
    end
  end
  object TReportBand
    BandType = btDetail
    Height = 6000
    object Day: TReportDataText
      Width = 30000
      Height = 5500
      Save = True
      DataPipeline = 'Orders'
      DataField = 'Business Day'
      DisplayFormat = 'yyyy-mm-dd'
    end
    object OrderNumber: TReportDataText
      Left = 32000
      Width = 20000
      Height = 5500
      Save = True
      SaveOrder = 1
      Alignment = taRight
      DataPipeline = 'Orders'
      DataField = 'Order Number'
    end
    object Customer: TReportDataText
      Left = 55000
      Width = 60000
      Height = 5500
      Save = True
      SaveOrder = 2
      DataPipeline = 'Orders'
      DataField = 'Customer Name'
    end
    object Amount: TReportDataText
      Left = 135000
      Width = 30000
      Height = 5500
      Save = True
      SaveOrder = 3
      Alignment = taRight
      DataPipeline = 'Orders'
      DataField = 'Total Amount'
      DisplayFormat = '#,0.00;-#,0.00'
    end
  end
end
)";

// The pipeline name stands at the report, the data view and the search field, and a rename must
// change all three. The data texts name only their field.
const char* const kCustomerList = R"(object Report: TReport
  DataPipeline = 'Customers'
  object TReportDataView
    PipelineName = 'Customers'
    PluginName = daDIRIDI
    DatabaseName = 'AppDatabase'
    DatabaseType = dtDIRIDI
    SQL = (
      'SELECT "Code", "Name", "Phone", "Email", "Customer Since"'
      'FROM Customer'
      'ORDER BY "Name"')
  end
  object TReportSearchField
    FieldName = 'Code'
    DataPipeline = 'Customers'
    Operator = soEqual
  end
  object TReportBand
    BandType = btTitle
    Height = 12000
    object Title: TReportLabel
      Width = 150000
      Height = 9000
      FontSize = 16
      FontBold = True
      Caption = 'Customer List'
    end
  end
  object TReportBand
    BandType = btDetail
    Height = 5000
    object Code: TReportDataText
      Width = 20000
      Height = 4500
      Save = True
      DataField = 'Code'
    end
    object Name: TReportDataText
      Left = 22000
      Width = 60000
      Height = 4500
      Save = True
      SaveOrder = 1
      DataField = 'Name'
    end
    object Email: TReportDataText
      Left = 85000
      Width = 60000
      Height = 4500
      Save = True
      SaveOrder = 2
      DataField = 'Email'
    end
    object Since: TReportDataText
      Left = 150000
      Width = 30000
      Height = 4500
      Save = True
      SaveOrder = 3
      DataField = 'Customer Since'
      DisplayFormat = 'yyyy-mm-dd'
    end
  end
end
)";

// The name column is calculated: with the doubled quotes undone, the expression reads "Last Name"
// + ', ' + "First Name", which gives "Doe, Jane". Both columns must therefore stay in the SELECT.
const char* const kStaffList = R"(object Report: TReport
  DataPipeline = 'Staff'
  object TReportDataView
    PipelineName = 'Staff'
    PluginName = daDIRIDI
    DatabaseName = 'AppDatabase'
    DatabaseType = dtDIRIDI
    SQL = (
      'SELECT "Code", "Last Name", "First Name", "Status", "Security Group"'
      'FROM Staff'
      'ORDER BY "Last Name", "First Name"')
  end
  object TReportSearchField
    FieldName = 'Status'
    DataPipeline = 'Staff'
    Operator = soEqual
  end
  object TReportBand
    BandType = btDetail
    Height = 5000
    object Code: TReportDataText
      Width = 20000
      Height = 4500
      Save = True
      DataField = 'Code'
    end
    object Name: TReportCalcText
      Left = 22000
      Width = 80000
      Height = 4500
      Save = True
      SaveOrder = 1
      Expression = '"Last Name" + '', '' + "First Name"'
    end
    object Status: TReportDataText
      Left = 105000
      Width = 40000
      Height = 4500
      Save = True
      SaveOrder = 2
      DataField = 'Status'
    end
  end
end
)";

// GROUP BY and ORDER BY go by position, here Category and Product, so a column put before them
// would change the grouping. The sums need their aliases because the data fields ask for
// 'Quantity' and 'Amount'.
const char* const kProductSales = R"(object Report: TReport
  DataPipeline = 'Products'
  object TReportDataView
    PipelineName = 'Products'
    PluginName = daADS
    DatabaseName = 'AppDatabase'
    DatabaseType = dtAdvantage
    SQL = (
      'SELECT OI."Category", OI."Product", SUM(OI."Quantity") AS "Quantity",'
      '  SUM(OI."Amount") AS "Amount"'
      'FROM OrderItems OI, "Order" O'
      'WHERE O."Number" = OI."Order Number"'
      '  AND O."Status" NOT IN (''Void'', ''New Void'')'
      'GROUP BY 1, 2'
      'ORDER BY 1, 2')
  end
  object TReportBand
    BandType = btDetail
    Height = 5000
    object Category: TReportDataText
      Width = 40000
      Height = 4500
      Save = True
      DataField = 'Category'
    end
    object Product: TReportDataText
      Left = 42000
      Width = 30000
      Height = 4500
      Save = True
      SaveOrder = 1
      DataField = 'Product'
    end
    object Quantity: TReportDataText
      Left = 75000
      Width = 20000
      Height = 4500
      Save = True
      SaveOrder = 2
      Alignment = taRight
      DataField = 'Quantity'
    end
    object Amount: TReportDataText
      Left = 100000
      Width = 30000
      Height = 4500
      Save = True
      SaveOrder = 3
      Alignment = taRight
      DataField = 'Amount'
      DisplayFormat = '#,0.00;-#,0.00'
    end
  end
end
)";

// Appends a text as a length byte and an area of Size bytes.
void PutText(std::vector<diridi::Byte>& Out, const std::string& Text, std::size_t Size) {
  // Must come first: the subtraction that sizes the padding is unsigned and would wrap to a huge
  // count for a longer text.
  if (Text.size() > Size) throw std::logic_error("sample report header text too long: " + Text);
  Out.push_back(static_cast<diridi::Byte>(Text.size()));
  Out.insert(Out.end(), Text.begin(), Text.end());
  // Zeros fill the area so that the next field starts at a fixed offset: "Sales" in an area of 50
  // takes 1 + 5 + 45 = 51 bytes.
  Out.insert(Out.end(), Size - Text.size(), 0);
}

// Copies the value as it lies in memory, which is the wanted byte order only on a little-endian
// machine; the assertion stops the build elsewhere. Callers spell out T because it sets the width:
// a 0 written as std::int32_t takes 4 bytes.
template <typename T>
void PutLittleEndian(std::vector<diridi::Byte>& Out, T Value) {
  diridi::Byte Bytes[sizeof(T)];
  std::memcpy(Bytes, &Value, sizeof(T));
  static_assert(std::endian::native == std::endian::little);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. Entries are filled by position, and folder and category are equal in each one, so
// swapping those two would go unnoticed.
const std::vector<TSampleReport>& StoredSampleReports() {
  static const std::vector<TSampleReport> List{
      {"Daily Sales", "Sales", "Sales", "Orders of each business day with their amounts", kDailySales},
      {"Customer List", "Customers", "Customers", "Every customer with phone, e-mail and start date",
       kCustomerList},
  };
  return List;
}

// WriteImportSamples makes a file name of each Name, so it must be valid as one and unique in this
// list; a second report of the same name would overwrite the first one's file.
const std::vector<TSampleReport>& ImportSampleReports() {
  // Product Sales names the other driver ("daADS", "dtAdvantage"), which
  // the import switches to this engine's.
  static const std::vector<TSampleReport> List{
      {"Staff List", "Staff", "Staff", "Staff members with their status", kStaffList},
      {"Product Sales", "Sales", "Sales", "Quantity and amount sold of each product", kProductSales},
  };
  return List;
}

std::vector<diridi::Byte> TemplateBinary(const TSampleReport& Report) {
  // The parsed template is dropped; the call is there for the error it raises on a bad text. The
  // binary is then made from the text itself.
  diridi::TReportTemplate::LoadFromText(Report.Text);  // only templates are written
  return diridi::ObjectTextToBinary(Report.Text);
}

// Only the order and size of the pieces fix their offsets: author at 1 + 51 = 52, version at 52 +
// 31 = 83, category at 83 + 11 = 94, the number at 94 + 31 = 125. Resizing one moves everything
// behind it.
std::vector<diridi::Byte> TemplateFile(const TSampleReport& Report, diridi::TDateTime When) {
  // The braces make a vector of one zero byte; File(0) would be empty and shift each offset by
  // one.
  std::vector<diridi::Byte> File{0};
  PutText(File, Report.Folder, 50);
  PutText(File, kAuthor, 30);
  PutText(File, kVersion, 10);
  PutText(File, Report.Category, 30);
  PutLittleEndian<std::int32_t>(File, 0);  // not a factory report
  PutText(File, Report.Description, 250);
  PutText(File, "", 15);
  // From 129 the description takes 251 bytes and the password 16, which gives 396. These five
  // bring the dates to 401, and two doubles of 8 bytes end the header at 417.
  File.insert(File.end(), 5, 0);
  PutLittleEndian<double>(File, When);
  PutLittleEndian<double>(File, When);
  const std::vector<diridi::Byte> Binary = TemplateBinary(Report);
  // No length goes before the binary form; it runs to the end of the file.
  File.insert(File.end(), Binary.begin(), Binary.end());
  return File;
}

// Returns the paths in list order. Files of the same name are replaced; when one fails, those
// already written stay.
std::vector<std::string> WriteImportSamples(const std::string& Directory, diridi::TDateTime When) {
  std::filesystem::create_directories(Directory);
  std::vector<std::string> Written;
  for (const TSampleReport& Report : ImportSampleReports()) {
    // Built before the file is opened, so a template that cannot be converted leaves no empty file
    // behind.
    const std::vector<diridi::Byte> Bytes = TemplateFile(Report, When);
    const std::string Name = (std::filesystem::path(Directory) / (std::string(Report.Name) + ".rtm")).string();
    // Binary mode keeps the bytes as they are; text mode on Windows would write each 0x0A byte as
    // two.
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    // One test covers opening, writing and flushing, since a failed stream stays failed. Without
    // the flush, an error could first arise when the destructor closes the file, where it would be
    // lost.
    if (!Out.flush()) throw std::runtime_error("cannot write " + Name);
    Written.push_back(Name);
  }
  return Written;
}

}  // namespace posserver
