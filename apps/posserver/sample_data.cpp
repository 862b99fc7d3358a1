#include "apps/posserver/sample_data.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "apps/posserver/sample_reports.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/values/date_time.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "platform/os/program_info.h"

namespace posserver {

namespace {

using diridi::TDateTime;

// ---- The tables ----
//
// Columns, types and index names are those the programs read and write.
// Where the programs name a column without fixing its type or size, or a
// table needs a column they do not name (an order's time, a product's
// price), the choice is ours and plain: codes are VARCHAR(10), names of
// people and places VARCHAR(40), amounts MONEY, days DATE, moments
// TIMESTAMP, flags BOOLEAN ("Sortable" alone is a "T"/"F" text, as the
// column chooser tests it). The programs find rows through named secondary
// indexes ("By Code"), so the tables have those and no primary key. The
// kitchen-production columns of order lines (portion sizes, group leaders,
// tab numbers) and the production-template table are left out: the back
// office never builds a production list.

const char* const kStoreTables[] = {
    R"(CREATE TABLE ProgramOptions ("Property" VARCHAR(30), "Value" VARCHAR(50)))",
    R"(CREATE UNIQUE NOCASE INDEX "By Property" ON ProgramOptions ("Property"))",
    R"(CREATE TABLE Audit ("Number" AUTOINC, "Type" VARCHAR(10), "Table" VARCHAR(30), "Item ID" VARCHAR(20),
       "Description" MEMO, "Change Date" TIMESTAMP, "User Code" VARCHAR(10), "Override By" VARCHAR(10),
       "Deleted Amount" MONEY))",
    R"(CREATE UNIQUE INDEX "By Number" ON Audit ("Number"))",
    R"(CREATE TABLE Staff ("Code" VARCHAR(10), "Password" VARCHAR(15), "First Name" VARCHAR(20),
       "Last Name" VARCHAR(20), "Fingerprint Template" BLOB, "Last Login" TIMESTAMP, "Status" VARCHAR(15),
       "Security Group" INTEGER))",
    R"(CREATE UNIQUE NOCASE INDEX "By Code" ON Staff ("Code"))",
    R"(CREATE INDEX "By Password" ON Staff ("Password"))",
    R"(CREATE TABLE Company ("Name" VARCHAR(40), "Store Code" VARCHAR(10), "Street 1" VARCHAR(40),
       "City" VARCHAR(20), "State" VARCHAR(2), "Zip Code" VARCHAR(12), "Phone" VARCHAR(20)))",
    R"(CREATE TABLE Groups ("Number" INTEGER, "Description" VARCHAR(30)))",
    R"(CREATE UNIQUE INDEX "By Number" ON Groups ("Number"))",
    R"(CREATE TABLE Permissions ("Group Number" INTEGER, "Operation" INTEGER))",
    R"(CREATE INDEX "By Group" ON Permissions ("Group Number", "Operation"))",
    R"(CREATE TABLE PostalCode ("Code" VARCHAR(12), "City" VARCHAR(20), "State" VARCHAR(2), "Country" VARCHAR(20),
       "Date Modified" TIMESTAMP))",
    R"(CREATE UNIQUE NOCASE INDEX "By Code" ON PostalCode ("Code"))",
    R"(CREATE TABLE BillingCode ("Code" VARCHAR(10), "Description" VARCHAR(40)))",
    R"(CREATE UNIQUE NOCASE INDEX "By Code" ON BillingCode ("Code"))",
    R"(CREATE TABLE Product ("Code" VARCHAR(10), "Description" VARCHAR(45), "Category" VARCHAR(20),
       "Price" MONEY))",
    R"(CREATE UNIQUE NOCASE INDEX "By Code" ON Product ("Code"))",
    R"(CREATE TABLE Customer ("Code" VARCHAR(10), "Name" VARCHAR(40), "First Name" VARCHAR(20),
       "Last Name" VARCHAR(20), "Street 1" VARCHAR(40), "Street 2" VARCHAR(40), "City" VARCHAR(20),
       "State" VARCHAR(2), "Zip Code" VARCHAR(12), "Phone" VARCHAR(20), "Email" VARCHAR(60),
       "Customer Since" DATE, "Active" BOOLEAN))",
    R"(CREATE UNIQUE NOCASE INDEX "By Code" ON Customer ("Code"))",
    R"(CREATE INDEX "By Name" ON Customer ("Name"))",
    R"(CREATE TABLE "Order" ("Number" INTEGER, "Business Day" DATE, "Order Time" TIMESTAMP,
       "Customer Code" VARCHAR(10), "Customer Name" VARCHAR(40), "Street 1" VARCHAR(40), "Street 2" VARCHAR(40),
       "City" VARCHAR(20), "State" VARCHAR(2), "Zip Code" VARCHAR(12), "Phone" VARCHAR(20),
       "Service Type" VARCHAR(15), "Status" VARCHAR(10), "Delivery Charge Amount" MONEY, "Tax 1 Amount" MONEY,
       "Tax 2 Amount" MONEY, "Tax 3 Amount" MONEY, "Tip Amount" MONEY, "Total Amount" MONEY))",
    R"(CREATE UNIQUE INDEX "By Number" ON "Order" ("Number"))",
    R"(CREATE INDEX "By Business Day" ON "Order" ("Business Day"))",
    R"(CREATE TABLE OrderItems ("Order Number" INTEGER, "Line Order" INTEGER, "Product" VARCHAR(10),
       "Description" VARCHAR(45), "Category" VARCHAR(20), "Quantity" INTEGER, "Amount" MONEY,
       "Discount 1 Amount" MONEY, "Discount 2 Amount" MONEY))",
    R"(CREATE UNIQUE INDEX "By Order Number" ON OrderItems ("Order Number", "Line Order"))",
};

const char* const kSystemTables[] = {
    R"(CREATE TABLE ReportFolder ("Number" AUTOINC, "Name" VARCHAR(60), "Parent Number" INTEGER,
       "Date Modified" TIMESTAMP))",
    R"(CREATE UNIQUE INDEX "By Number" ON ReportFolder ("Number"))",
    R"(CREATE INDEX "By Name" ON ReportFolder ("Name"))",
    R"(CREATE TABLE ReportItem ("Number" AUTOINC, "Folder Number" INTEGER, "Name" VARCHAR(60), "Size" INTEGER,
       "Item Type" INTEGER, "Deleted" FLOAT, "Template" BLOB, "Favorite" BOOLEAN, "Author" VARCHAR(30),
       "Version" VARCHAR(10), "Category" VARCHAR(30), "Description" VARCHAR(250), "Factory Report" INTEGER,
       "Password" VARCHAR(15), "Date Modified" TIMESTAMP, "Date Created" TIMESTAMP))",
    R"(CREATE UNIQUE INDEX "BY NUMBER" ON ReportItem ("Number"))",
    R"(CREATE INDEX "BY NAME" ON ReportItem ("Name"))",
    R"(CREATE TABLE ReportLookup ("Table Name" VARCHAR(30), "Field Name" VARCHAR(30), "Lookup Table" VARCHAR(30),
       "Lookup Field" VARCHAR(30), "Selected Fields" VARCHAR(100), "Mask" VARCHAR(30), "Show Button" BOOLEAN))",
    R"(CREATE UNIQUE NOCASE INDEX "By Table Field" ON ReportLookup ("Table Name", "Field Name"))",
    R"(CREATE TABLE DataField ("Table Name" VARCHAR(30), "Field Name" VARCHAR(30), "Field Alias" VARCHAR(30),
       "Data Type" VARCHAR(15), "Sortable" VARCHAR(1), "Width Default" INTEGER, "View Default" BOOLEAN,
       "Query Requires" BOOLEAN, "Hidden" BOOLEAN, "Selectable" BOOLEAN, "Searchable" BOOLEAN,
       "Autosearch" BOOLEAN, "Mandatory" BOOLEAN, "Date Modified" TIMESTAMP))",
    R"(CREATE UNIQUE NOCASE INDEX "BY TABLE NAME" ON DataField ("Table Name", "Field Name"))",
};

const char* const kInstallTables[] = {
    R"(CREATE TABLE Installables ("Program Name" VARCHAR(60), "Build Number" INTEGER))",
    R"(CREATE UNIQUE NOCASE INDEX "By Program Name" ON Installables ("Program Name"))",
};

// ---- Writing ----

// A database of Engine opened by directory in a session of its own.
class TSampleWriter {
 public:
  TSampleWriter(diridi::TDIRIDIEngineManager& Engine, const std::string& Directory) : FEngine(Engine) {
    std::filesystem::create_directories(Directory);
    FSession = Engine.StartSession();
    // The server's own work: a local session, not a client's, whose
    // statements name databases by directory.
    FSession->SetInsideEngine(true);
    try {
      FDatabase = FSession->OpenDatabase("Sample", diridi::OSPathToEnginePath(Directory) + "\\", false, false, true);
    } catch (...) {
      Engine.CloseSession(FSession);
      throw;
    }
  }
  ~TSampleWriter() { FEngine.CloseSession(FSession); }
  TSampleWriter(const TSampleWriter&) = delete;
  TSampleWriter& operator=(const TSampleWriter&) = delete;

  bool HasTable(const char* Name) { return FDatabase->TableExists(Name, false, false); }

  void Run(const std::string& SQL, const diridi::TDIRIDIParameterBlock& Params = {}) {
    try {
      std::unique_ptr<diridi::TDIRIDIStatementManager> Statement(new diridi::TDIRIDIStatementManager(FDatabase));
      Statement->PrepareStatement(SQL, 1, 1);
      diridi::TDIRIDICursor* Result = nullptr;
      diridi::AnsiString Plan;
      Statement->ExecuteStatement(Result, Params, false, Plan, false, false, false);
    } catch (const std::exception& E) {
      throw std::runtime_error("cannot write the sample data (" + SQL.substr(0, 60) + "...): " + E.what());
    }
  }

 private:
  diridi::TDIRIDIEngineManager& FEngine;
  diridi::TDIRIDISessionManager* FSession = nullptr;
  diridi::TDIRIDIDatabaseManager* FDatabase = nullptr;
};

// ---- Values as SQL text ----

std::string Q(const std::string& Text) {
  std::string Quoted = "'";
  for (const char C : Text) Quoted += C == '\'' ? std::string("''") : std::string(1, C);
  return Quoted + "'";
}

std::string Money(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f", Value);
  return Text;
}

std::string DateText(TDateTime Day) {
  const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(Day);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%04lld-%02d-%02d", static_cast<long long>(P.Year), P.Month, P.Day);
  return Text;
}

std::string Day(TDateTime Day) { return Q(DateText(Day)); }

std::string Moment(TDateTime When) {
  const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(When);
  char Text[24];
  std::snprintf(Text, sizeof Text, " %02d:%02d:%02d", P.Hour, P.Min, P.Sec);
  return Q(DateText(std::floor(When)) + Text);
}

std::string Flag(bool Value) { return Value ? "TRUE" : "FALSE"; }

// ---- The store ----

struct TCustomer {
  const char* Code;
  const char* First;
  const char* Last;
  const char* Street;
  const char* City;
  const char* State;
  const char* Zip;
  const char* Phone;
  const char* Email;
  int DaysKnown;
  bool Active;
};

const TCustomer kCustomers[] = {
    {"C001", "Avery", "Stone", "12 Elm Street", "Springfield", "OH", "45502", "555-0101", "avery.stone@example.com",
     400, true},
    {"C002", "Blake", "Turner", "48 Oak Avenue", "Springfield", "OH", "45502", "555-0102", "blake.turner@example.com",
     250, true},
    {"C003", "Casey", "O'Neil", "7 River Road", "Cincinnati", "OH", "45202", "555-0103", "casey.oneil@example.com",
     120, true},
    {"C004", "Drew", "Patel", "301 Main Street", "Springfield", "OH", "45502", "555-0104", "drew.patel@example.com",
     60, true},
    {"C005", "Emery", "Quinn", "9 Hill Lane", "Cincinnati", "OH", "45202", "555-0105", "", 900, false},
};

struct TProduct {
  const char* Code;
  const char* Description;
  const char* Category;
  double Price;
};

const TProduct kProducts[] = {
    {"P10", "Large Cheese Pizza", "Pizza", 12.50},  {"P11", "Medium Pepperoni Pizza", "Pizza", 11.00},
    {"P20", "Garden Salad", "Salads", 6.25},        {"P30", "Soft Drink", "Beverages", 1.75},
    {"P40", "Breadsticks", "Sides", 3.50},
};

constexpr int kOrderDays = 14;
constexpr int kOrdersPerDay = 3;
constexpr int kFirstOrderNumber = 1001;

void WriteOrders(TSampleWriter& W, TDateTime Today) {
  static const char* const kServiceTypes[] = {"Delivery", "Carry Out", "Dine In"};
  constexpr int Count = kOrderDays * kOrdersPerDay;
  for (int I = 0; I < Count; ++I) {
    const int DaysBack = kOrderDays - 1 - I / kOrdersPerDay;
    const TDateTime Business = Today - DaysBack;
    const TDateTime Time = Business + (11.5 + 3 * (I % kOrdersPerDay)) / 24.0;
    const int Number = kFirstOrderNumber + I;
    // One order in six is a walk-in without a customer.
    const bool WalkIn = I % 6 == 5;
    const TCustomer& C = kCustomers[I % 5];
    const std::string ServiceType = kServiceTypes[I % 3];
    const std::string Status = I == Count - 1 ? "Open" : I % 7 == 3 ? "Void" : "Closed";

    double Items = 0;
    const TProduct* Lines[] = {&kProducts[I % 5], &kProducts[(I + 2) % 5]};
    for (int L = 0; L < 2; ++L) {
      const TProduct& P = *Lines[L];
      const int Quantity = L == 0 ? 1 : 1 + I % 2;
      const double Discount = L == 0 && I % 4 == 0 ? 1.00 : 0;
      const double Amount = Quantity * P.Price - Discount;
      Items += Amount;
      W.Run("INSERT INTO OrderItems VALUES (" + std::to_string(Number) + ", " + std::to_string(L + 1) + ", " +
            Q(P.Code) + ", " + Q(P.Description) + ", " + Q(P.Category) + ", " + std::to_string(Quantity) + ", " +
            Money(Amount) + ", " + (Discount != 0 ? Money(Discount) : "NULL") + ", NULL)");
    }
    const double Delivery = ServiceType == "Delivery" ? 2.00 : 0;
    const double Tax = std::round(Items * 7) / 100;
    const double Tip = I % 3 == 0 ? 1.50 : 0;
    W.Run("INSERT INTO \"Order\" VALUES (" + std::to_string(Number) + ", " + Day(Business) + ", " + Moment(Time) +
          ", " + Q(WalkIn ? "" : C.Code) + ", " +
          Q(WalkIn ? "Walk-in" : std::string(C.First) + " " + C.Last) + ", " + Q(WalkIn ? "" : C.Street) +
          ", '', " + Q(WalkIn ? "" : C.City) + ", " + Q(WalkIn ? "" : C.State) + ", " + Q(WalkIn ? "" : C.Zip) +
          ", " + Q(WalkIn ? "" : C.Phone) + ", " + Q(ServiceType) + ", " + Q(Status) + ", " + Money(Delivery) +
          ", " + Money(Tax) + ", 0, 0, " + Money(Tip) + ", " + Money(Items + Tax + Delivery + Tip) + ")");
  }
}

void WriteStore(TSampleWriter& W, TDateTime Today) {
  for (const char* SQL : kStoreTables) W.Run(SQL);
  W.Run("INSERT INTO ProgramOptions VALUES ('CO Transfer Frequency', 'Manual')");
  W.Run("INSERT INTO ProgramOptions VALUES ('Use Business Day', '0')");
  W.Run("INSERT INTO ProgramOptions VALUES ('Show Improper Shutdown Message', 'T')");
  // The store's manager logs in with the PIN 813.
  W.Run("INSERT INTO Staff VALUES ('100', '813', 'Morgan', 'Reed', NULL, NULL, 'Full Time', 1)");
  W.Run("INSERT INTO Staff VALUES ('200', '4721', 'Dana', 'Cole', NULL, NULL, 'Part Time', 2)");
  W.Run("INSERT INTO Staff VALUES ('300', '5150', 'Lee', 'Hart', NULL, NULL, 'Former Employee', 2)");
  W.Run("INSERT INTO Company VALUES ('Norvale Sample Store', 'S100', '1 Market Square', 'Springfield', 'OH', "
        "'45502', '555-0100')");
  W.Run("INSERT INTO Groups VALUES (1, 'Managers')");
  W.Run("INSERT INTO Groups VALUES (2, 'Staff')");
  W.Run("INSERT INTO Permissions VALUES (2, 10)");
  const std::string Modified = Moment(Today);
  W.Run("INSERT INTO PostalCode VALUES ('45502', 'Springfield', 'OH', 'USA', " + Modified + ")");
  W.Run("INSERT INTO PostalCode VALUES ('45202', 'Cincinnati', 'OH', 'USA', " + Modified + ")");
  W.Run("INSERT INTO PostalCode VALUES ('10001', 'New York', 'NY', 'USA', " + Modified + ")");
  W.Run("INSERT INTO BillingCode VALUES ('CASH', 'Cash')");
  W.Run("INSERT INTO BillingCode VALUES ('CARD', 'Credit Card')");
  W.Run("INSERT INTO BillingCode VALUES ('ACCT', 'House Account')");
  for (const TProduct& P : kProducts) {
    W.Run("INSERT INTO Product VALUES (" + Q(P.Code) + ", " + Q(P.Description) + ", " + Q(P.Category) + ", " +
          Money(P.Price) + ")");
  }
  for (const TCustomer& C : kCustomers) {
    W.Run("INSERT INTO Customer VALUES (" + Q(C.Code) + ", " + Q(std::string(C.First) + " " + C.Last) + ", " +
          Q(C.First) + ", " + Q(C.Last) + ", " + Q(C.Street) + ", '', " + Q(C.City) + ", " + Q(C.State) + ", " +
          Q(C.Zip) + ", " + Q(C.Phone) + ", " + Q(C.Email) + ", " + Day(Today - C.DaysKnown) + ", " +
          Flag(C.Active) + ")");
  }
  WriteOrders(W, Today);
}

// ---- The system database ----

struct TColumn {
  const char* Table;
  const char* Field;
  const char* Alias;
  const char* Type;
  int Width;
  bool Required;
};

const TColumn kColumns[] = {
    {"Staff", "Code", "Code", "dtString", 8, true},
    {"Staff", "First Name", "First Name", "dtString", 15, false},
    {"Staff", "Last Name", "Last Name", "dtString", 15, false},
    {"Staff", "Status", "Status", "dtString", 12, false},
    {"Staff", "Security Group", "Group", "dtInteger", 6, false},
    {"Customer", "Code", "Code", "dtString", 8, true},
    {"Customer", "Name", "Name", "dtString", 25, false},
    {"Customer", "Phone", "Phone", "dtString", 12, false},
    {"Customer", "Email", "E-mail", "dtString", 25, false},
    {"Customer", "Customer Since", "Customer Since", "dtDate", 12, false},
    {"Order", "Number", "Order", "dtInteger", 8, true},
    {"Order", "Business Day", "Business Day", "dtDate", 12, false},
    {"Order", "Customer Name", "Customer", "dtString", 25, false},
    {"Order", "Total Amount", "Total", "dtDouble", 10, false},
    {"Order", "Status", "Status", "dtString", 8, false},
    {"Product", "Code", "Code", "dtString", 8, true},
    {"Product", "Description", "Description", "dtString", 25, false},
    {"Product", "Category", "Category", "dtString", 12, false},
    {"Product", "Price", "Price", "dtDouble", 8, false},
    {"BillingCode", "Code", "Code", "dtString", 8, true},
    {"BillingCode", "Description", "Description", "dtString", 25, false},
    {"PostalCode", "Code", "Zip Code", "dtString", 10, true},
    {"PostalCode", "City", "City", "dtString", 20, false},
    {"PostalCode", "State", "State", "dtString", 5, false},
};

void WriteSystem(TSampleWriter& W, TDateTime Today) {
  for (const char* SQL : kSystemTables) W.Run(SQL);
  const std::string Modified = Moment(Today);
  // Numbered 1 to 4 in this order; the last two are never shown.
  const char* const Folders[] = {"Sales", "Customers", "Receipts", "Favorites"};
  for (const char* Folder : Folders) {
    W.Run("INSERT INTO ReportFolder (\"Name\", \"Parent Number\", \"Date Modified\") VALUES (" + Q(Folder) +
          ", 0, " + Modified + ")");
  }
  for (const TSampleReport& Report : StoredSampleReports()) {
    int Folder = 0;
    for (int N = 0; N < 4; ++N) {
      if (std::string(Folders[N]) == Report.Folder) Folder = N + 1;
    }
    // As the data creator's import leaves a template: the stream alone,
    // and the size of the file it came from.
    const std::vector<diridi::Byte> Template = TemplateBinary(Report);
    const std::size_t FileSize = TemplateFile(Report, Today).size();
    diridi::TDIRIDIParameterBlock Params;
    diridi::AppendBlobParameter(Params, 0, &Template);
    W.Run("INSERT INTO ReportItem (\"Folder Number\", \"Name\", \"Size\", \"Item Type\", \"Deleted\", "
          "\"Template\", \"Favorite\", \"Author\", \"Version\", \"Category\", \"Description\", \"Factory Report\", "
          "\"Password\", \"Date Modified\", \"Date Created\") VALUES (" +
              std::to_string(Folder) + ", " + Q(Report.Name) + ", " + std::to_string(FileSize) +
              ", 1, 0, ?, FALSE, 'Norvale', '1.0', " + Q(Report.Category) + ", " + Q(Report.Description) +
              ", 0, '', " + Modified + ", " + Modified + ")",
          Params);
  }
  W.Run("INSERT INTO ReportLookup VALUES ('Order', 'Customer Code', 'Customer', 'Code', 'Code,10;Name,30', '', "
        "TRUE)");
  W.Run("INSERT INTO ReportLookup VALUES ('Order', 'Zip Code', 'PostalCode', 'Code', 'Code,12;City,20', "
        "'#####', FALSE)");
  W.Run("INSERT INTO ReportLookup VALUES ('OrderItems', 'Product', 'Product', 'Code', 'Code,10;Description,30', "
        "'', TRUE)");
  W.Run("INSERT INTO ReportLookup VALUES ('Staff', 'Code', 'Staff', 'Code', 'Code,10;Last Name,20', '', TRUE)");
  for (const TColumn& C : kColumns) {
    W.Run("INSERT INTO DataField VALUES (" + Q(C.Table) + ", " + Q(C.Field) + ", " + Q(C.Alias) + ", " +
          Q(C.Type) + ", 'T', " + std::to_string(C.Width) + ", TRUE, " + Flag(C.Required) +
          ", FALSE, TRUE, TRUE, FALSE, FALSE, " + Modified + ")");
  }
}

// ---- The installation database ----

void WriteInstall(TSampleWriter& W) {
  for (const char* SQL : kInstallTables) W.Run(SQL);
  // The build this tree makes: the update check finds nothing newer.
  W.Run("INSERT INTO Installables VALUES ('NorvaleRemote', " + std::to_string(diridi::ProgramVersion().Build) + ")");
}

}  // namespace

bool WriteSampleDatabase(diridi::TDIRIDIEngineManager& Engine, TSampleDatabase Kind, const std::string& Directory,
                         diridi::TDateTime Today) {
  TSampleWriter Writer(Engine, Directory);
  const char* First = Kind == TSampleDatabase::Store ? "ProgramOptions"
                      : Kind == TSampleDatabase::System ? "ReportFolder"
                                                         : "Installables";
  if (Writer.HasTable(First)) return false;
  Today = std::floor(Today);
  switch (Kind) {
    case TSampleDatabase::Store: WriteStore(Writer, Today); break;
    case TSampleDatabase::System: WriteSystem(Writer, Today); break;
    case TSampleDatabase::Install: WriteInstall(Writer); break;
  }
  return true;
}

}  // namespace posserver
