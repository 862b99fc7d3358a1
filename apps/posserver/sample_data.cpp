/*
 * Creates and fills one of three sample databases by running SQL in the engine.
 * WriteSampleDatabase opens the directory through a TSampleWriter, stops if the database is
 * already there, then creates the tables and writes the rows, in that order because an INSERT is
 * prepared against an existing table. Rows travel as lists of TValue to Insert, which prepares
 * each INSERT text once and binds the values as typed parameters. The store's rows come from fixed
 * arrays, the loop index and Today, so the same day gives the same rows.
 */
#include "apps/posserver/sample_data.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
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
// indexes ("By Code"), so the tables have those and no primary key. Order
// lines carry the kitchen-production columns (portion size, multiple
// portion, group leader, tab number), and "ProductionTemplate" holds one
// pizza's template, for the production list of the data module; its order
// (number 9001) has no "Order" row, so no report or transfer counts it.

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
       "Discount 1 Amount" MONEY, "Discount 2 Amount" MONEY, "Portion Size" INTEGER, "Multiple Portion" INTEGER,
       "Group Leader" BOOLEAN, "Tab Number" INTEGER))",
    R"(CREATE UNIQUE INDEX "By Order Number" ON OrderItems ("Order Number", "Line Order"))",
    R"(CREATE TABLE ProductionTemplate ("Pizza Code" VARCHAR(10), "Crust Code" VARCHAR(10),
       "Supreme Code" VARCHAR(10), "Topping Code" VARCHAR(10), "Is Topping" BOOLEAN, "Description" VARCHAR(45),
       "Measurement" FLOAT, "Position" INTEGER))",
    R"(CREATE INDEX "By Pizza Code" ON ProductionTemplate ("Pizza Code"))",
};

// The statements run in this order, so each table must stand before its indexes.
// WriteSampleDatabase takes the presence of ReportFolder as the sign that this database was
// already written.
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

// One value of a row, typed as its column wants it (a prepared INSERT
// takes no text for a number).
class TValue {
 public:
  // The public constructors are implicit so that a row can be written as a plain braced list of
  // texts and numbers.
  TValue(std::string Text) : FType(diridi::DIRIDI_STRING), FText(std::move(Text)) {}
  // Needed beside the std::string constructor: a literal in a braced row would otherwise take two
  // user-defined conversions, and C++ applies only one.
  TValue(const char* Text) : TValue(std::string(Text)) {}
  // A bare double or bool in a row would also convert to int and arrive here, losing the cents or
  // the Boolean type; use Amount and Flag for those.
  TValue(int Number) : FType(diridi::DIRIDI_INTEGER) { Put(static_cast<std::int32_t>(Number)); }
  // Serves MONEY and FLOAT columns alike, so it also carries values that are not money, such as a
  // template's measurement.
  static TValue Amount(double Value) { return TValue(diridi::DIRIDI_FLOAT, Value); }
  static TValue Date(TDateTime Day) {
    return TValue(diridi::DIRIDI_DATE, static_cast<std::int32_t>(diridi::DateTimeToStoredDate(Day)));
  }
  static TValue Moment(TDateTime When) {
    return TValue(diridi::DIRIDI_TIMESTAMP, diridi::DateTimeToStoredTimestamp(When));
  }
  // The value is widened to 16 bits, because the size of the stored type becomes the parameter's
  // size in AppendTo.
  static TValue Flag(bool Value) { return TValue(diridi::DIRIDI_BOOLEAN, static_cast<std::int16_t>(Value)); }
  // NULL in a column of Type.
  static TValue Null(diridi::Byte Type) {
    // The zero only fills the value's bytes; AppendTo passes a null pointer instead of them once
    // FNull is set.
    TValue V(Type, std::int32_t{0});
    V.FNull = true;
    return V;
  }
  // Keeps the address of Bytes, not a copy, so the vector must live until the row is inserted. A
  // temporary passed here would leave the pointer dangling once its statement ended.
  static TValue Blob(const std::vector<diridi::Byte>& Bytes) {
    TValue V(diridi::DIRIDI_BLOB, std::int32_t{0});
    V.FBlob = &Bytes;
    return V;
  }

  void AppendTo(diridi::TDIRIDIParameterBlock& Block) const {
    // Blobs are told by type alone, since their content is in FBlob and not in FBytes. A NULL text
    // must not take the string branch, which would send its empty FText as a value, so it falls
    // through to the last one.
    if (FType == diridi::DIRIDI_BLOB) {
      diridi::AppendBlobParameter(Block, 0, FBlob);
    } else if (FType == diridi::DIRIDI_STRING && !FNull) {
      diridi::AppendStringParameter(Block, FText);
    } else {
      // For types other than text the size is that of the value Put stored: 4 bytes for an integer
      // or a date, 8 for an amount, 2 for a flag.
      const diridi::Word Size = FType == diridi::DIRIDI_STRING ? 1 : static_cast<diridi::Word>(FBytes.size());
      diridi::AppendParameter(Block, FType, 0, Size, 0, FNull ? nullptr : FBytes.data());
    }
  }

 private:
  // Private, so callers go through the named functions, which pair each type code with the C++
  // type of matching width. A wrong pair would send the wrong number of bytes.
  template <typename T>
  TValue(diridi::Byte Type, T Value) : FType(Type) {
    Put(Value);
  }
  template <typename T>
  void Put(T Value) {
    // The bytes of Value are copied as they lie in memory, so T must be a plain number type.
    FBytes.resize(sizeof(T));
    std::memcpy(FBytes.data(), &Value, sizeof(T));  // little-endian, as the engine stores it
  }

  diridi::Byte FType;
  bool FNull = false;
  // Used by text values only; numbers, dates and flags use FBytes.
  std::string FText;
  std::vector<diridi::Byte> FBytes;
  // Not owned; points into the vector given to Blob and is null for other values.
  const std::vector<diridi::Byte>* FBlob = nullptr;
};

// A database of Engine opened by directory in a session of its own, its
// tables kept open while the rows go in, each kind of INSERT prepared
// once.
class TSampleWriter {
 public:
  TSampleWriter(diridi::TDIRIDIEngineManager& Engine, const std::string& Directory) : FEngine(Engine) {
    std::filesystem::create_directories(Directory);
    FSession = Engine.StartSession();
    // The server's own work: a local session, not a client's, whose
    // statements name databases by directory.
    FSession->SetInsideEngine(true);
    // The destructor does not run for an object whose constructor throws, so the session has to be
    // closed here when the database cannot be opened.
    try {
      FDatabase = FSession->OpenDatabase("Sample", diridi::OSPathToEnginePath(Directory) + "\\", true, false, true);
    } catch (...) {
      Engine.CloseSession(FSession);
      throw;
    }
  }
  ~TSampleWriter() {
    // The prepared statements refer to the session's database, so they go before the session
    // closes. Left to the member's own destruction they would go after it.
    FInserts.clear();
    FEngine.CloseSession(FSession);
  }
  TSampleWriter(const TSampleWriter&) = delete;
  TSampleWriter& operator=(const TSampleWriter&) = delete;

  bool HasTable(const char* Name) { return FDatabase->TableExists(Name, false, false); }

  // For statements that run once, such as CREATE TABLE: the statement is prepared, run without
  // parameters and dropped, and does not enter FInserts.
  void Run(const std::string& SQL) { Execute(*Prepare(SQL), SQL, {}); }

  // A row of Table (Columns: "" for every column in order, else the
  // column list in parentheses).
  void Insert(const char* Table, const std::vector<TValue>& Values, const char* Columns = "") {
    // The table name is quoted because "Order" is a reserved word in SQL. A Groups row with two
    // values gives: INSERT INTO "Groups"  VALUES (?, ?).
    std::string SQL = std::string("INSERT INTO \"") + Table + "\" " + Columns + " VALUES (";
    for (std::size_t I = 0; I < Values.size(); ++I) SQL += I == 0 ? "?" : ", ?";
    SQL += ")";
    // The whole SQL text is the key, so one table can have several statements: OrderItems gets one
    // with nine named columns and one with all thirteen. A new key yields a null pointer, which
    // the next line fills.
    std::unique_ptr<diridi::TDIRIDIStatementManager>& Statement = FInserts[SQL];
    if (Statement == nullptr) Statement = Prepare(SQL);
    diridi::TDIRIDIParameterBlock Params;
    // The parameters are matched to the question marks by position, so the order of Values decides
    // which column gets what.
    for (const TValue& Value : Values) Value.AppendTo(Params);
    Execute(*Statement, SQL, Params);
  }

 private:
  std::unique_ptr<diridi::TDIRIDIStatementManager> Prepare(const std::string& SQL) {
    try {
      auto Statement = std::make_unique<diridi::TDIRIDIStatementManager>(FDatabase);
      Statement->PrepareStatement(SQL, 1, 1);
      return Statement;
    } catch (const std::exception& E) {
      // The first 60 characters of the SQL are enough to tell which table failed without putting a
      // whole CREATE TABLE into the message.
      throw std::runtime_error("cannot write the sample data (" + SQL.substr(0, 60) + "): " + E.what());
    }
  }
  static void Execute(diridi::TDIRIDIStatementManager& Statement, const std::string& SQL,
                      const diridi::TDIRIDIParameterBlock& Params) {
    try {
      // Result and Plan are there because the call requires them; the statements run here return
      // no rows, and neither is read afterwards.
      diridi::TDIRIDICursor* Result = nullptr;
      diridi::AnsiString Plan;
      Statement.ExecuteStatement(Result, Params, false, Plan, false, false, false);
    } catch (const std::exception& E) {
      throw std::runtime_error("cannot write the sample data (" + SQL.substr(0, 60) + "): " + E.what());
    }
  }

  diridi::TDIRIDIEngineManager& FEngine;
  // Started in the constructor and closed in the destructor, or in the constructor's handler when
  // opening fails.
  diridi::TDIRIDISessionManager* FSession = nullptr;
  diridi::TDIRIDIDatabaseManager* FDatabase = nullptr;
  // Prepared INSERTs by their SQL text, kept for the writer's whole life. References into a
  // std::map stay valid as it grows, which Insert relies on.
  std::map<std::string, std::unique_ptr<diridi::TDIRIDIStatementManager>> FInserts;
};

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
  // Days before Today on which the customer was first known: 400 gives a "Customer Since" date 400
  // days back.
  int DaysKnown;
  bool Active;
};

// WriteOrders picks a customer by the order's index modulo 5, so the array needs at least five
// entries, and a sixth would get no orders. The apostrophe in "O'Neil" needs no escaping, because
// values are bound as parameters and do not become part of the SQL.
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

// WriteOrders indexes this array modulo 5 as well, so removing a product would make it read past
// the end unless the divisor changes too.
const TProduct kProducts[] = {
    {"P10", "Large Cheese Pizza", "Pizza", 12.50},  {"P11", "Medium Pepperoni Pizza", "Pizza", 11.00},
    {"P20", "Garden Salad", "Salads", 6.25},        {"P30", "Soft Drink", "Beverages", 1.75},
    {"P40", "Breadsticks", "Sides", 3.50},
};

// Names nine of the thirteen columns; the four for kitchen production are left out and so stay
// NULL in ordinary order lines.
constexpr const char* kOrderItemColumns =
    R"(("Order Number", "Line Order", "Product", "Description", "Category", "Quantity", "Amount",
       "Discount 1 Amount", "Discount 2 Amount"))";

constexpr int kOrderDays = 14;
constexpr int kOrdersPerDay = 3;
// With 14 days of 3 orders the numbers run from 1001 to 1042. They must not reach 9001, the order
// number of WriteProductionSample, because OrderItems has a unique index on order number and line.
constexpr int kFirstOrderNumber = 1001;

void WriteOrders(TSampleWriter& W, TDateTime Today) {
  static const char* const kServiceTypes[] = {"Delivery", "Carry Out", "Dine In"};
  constexpr int Count = kOrderDays * kOrdersPerDay;
  for (int I = 0; I < Count; ++I) {
    // Integer division puts three orders in a row on one day: indexes 0 to 2 fall 13 days back,
    // and 39 to 41 fall on Today.
    const int DaysBack = kOrderDays - 1 - I / kOrdersPerDay;
    const TDateTime Business = Today - DaysBack;
    // A TDateTime counts days, so hours are divided by 24. The three orders of a day come at
    // 11:30, 14:30 and 17:30.
    const TDateTime Time = Business + (11.5 + 3 * (I % kOrdersPerDay)) / 24.0;
    const int Number = kFirstOrderNumber + I;
    // One order in six is a walk-in without a customer.
    const bool WalkIn = I % 6 == 5;
    // A customer is picked for a walk-in too; Of and the name test below keep that customer's data
    // out of the row.
    const TCustomer& C = kCustomers[I % 5];
    const std::string ServiceType = kServiceTypes[I % 3];
    // The test for the last order comes first, so order 1042 is the only open one. Indexes 3, 10,
    // 17, 24, 31 and 38 are void, which leaves 35 closed orders.
    const std::string Status = I == Count - 1 ? "Open" : I % 7 == 3 ? "Void" : "Closed";

    double Items = 0;
    // The second product is two places further on, modulo 5, so the two lines of an order never
    // show the same product.
    const TProduct* Lines[] = {&kProducts[I % 5], &kProducts[(I + 2) % 5]};
    for (int L = 0; L < 2; ++L) {
      const TProduct& P = *Lines[L];
      const int Quantity = L == 0 ? 1 : 1 + I % 2;
      // Only the first line of every fourth order, starting with the first, has a discount.
      const double Discount = L == 0 && I % 4 == 0 ? 1.00 : 0;
      // The amount is already net of the discount, so adding the lines gives the order's sum
      // without subtracting discounts again.
      const double Amount = Quantity * P.Price - Discount;
      Items += Amount;
      // A line without a discount gets NULL, not 0, in the first discount column; the second
      // discount is NULL throughout.
      W.Insert("OrderItems", {Number, L + 1, P.Code, P.Description, P.Category, Quantity, TValue::Amount(Amount),
                              Discount != 0 ? TValue::Amount(Discount) : TValue::Null(diridi::DIRIDI_FLOAT),
                              TValue::Null(diridi::DIRIDI_FLOAT)},
               kOrderItemColumns);
    }
    const double Delivery = ServiceType == "Delivery" ? 2.00 : 0;
    // Seven percent, rounded to whole cents. For the first order the lines are 12.50 - 1.00 and
    // 6.25, so Items is 17.75; 17.75 * 7 is 124.25, rounded to 124, and the tax is 1.24. With 2.00
    // delivery and a 1.50 tip the total is 22.49.
    const double Tax = std::round(Items * 7) / 100;
    // The same indexes get the service type "Delivery", so tips appear on delivery orders only.
    const double Tip = I % 3 == 0 ? 1.50 : 0;
    // Blanks a customer field for walk-ins. Their index leaves 5 when divided by 6 and so 2 when
    // divided by 3, which makes each of them a "Dine In" order without a need for an address.
    const auto Of = [&](const char* Text) { return WalkIn ? std::string() : std::string(Text); };
    // No column list is given, so the nineteen values must stay in the order of the CREATE TABLE
    // text. Total is the sum of the lines, tax, delivery charge and tip.
    W.Insert("Order", {Number, TValue::Date(Business), TValue::Moment(Time), Of(C.Code),
                       WalkIn ? std::string("Walk-in") : std::string(C.First) + " " + C.Last, Of(C.Street), "",
                       Of(C.City), Of(C.State), Of(C.Zip), Of(C.Phone), ServiceType, Status,
                       TValue::Amount(Delivery), TValue::Amount(Tax), TValue::Amount(0), TValue::Amount(0),
                       TValue::Amount(Tip), TValue::Amount(Items + Tax + Delivery + Tip)});
  }
}

// One pizza order for the kitchen's production list: a large pizza on a
// hand-tossed crust with a supreme and extra toppings, then a salad (the
// next group leader, where the pizza's lines end).
void WriteProductionSample(TSampleWriter& W) {
  // One order line, reduced to what differs between the lines; the insert below supplies the
  // values they share.
  struct TLine {
    const char* Product;
    const char* Description;
    int PortionSize, MultiplePortion;
    bool Leader;
  };
  // The leading blanks and dashes in the descriptions are part of the stored text, not layout. The
  // lines are written in array order, so the crust, supreme and toppings must stay between their
  // pizza and the next leader.
  const TLine Lines[] = {
      {"P10", "Large Cheese Pizza", 0, 1, true},   {"C14", " Hand Tossed Crust", 0, 1, false},
      {"S01", "  -Veggie Supreme", 0, 1, false},    {"T01", "  -H1 Add Pepperoni", 1, 2, false},
      {"T03", "  -No Onions", 0, 1, false},         {"T02", "Add Mushrooms", 0, 1, false},
      {"P20", "Garden Salad", 0, 1, true},
  };
  // Numbers the lines from 1 to 7; the unique index on OrderItems allows each line number once per
  // order.
  int Order = 1;
  for (const TLine& L : Lines) {
    W.Insert("OrderItems",
             {9001, Order++, L.Product, L.Description, "Pizza", 1, TValue::Amount(0), TValue::Null(diridi::DIRIDI_FLOAT),
              TValue::Null(diridi::DIRIDI_FLOAT), L.PortionSize, L.MultiplePortion, TValue::Flag(L.Leader), 0});
  }
  // One row of ProductionTemplate without its pizza code, which is "P10" for all of them.
  struct TTemplate {
    const char* Crust;
    const char* Supreme;
    const char* Topping;
    bool IsTopping;
    const char* Description;
    double Measurement;
    int Position;
  };
  // The same topping can have a different measurement under each supreme code: "T02" has 3.0 with
  // "S01" and 2.5 with ".MULTITOP", and "T01" has 4.0 with ".MULTITOP" and 6.0 with ".SINGLETOP".
  const TTemplate Templates[] = {
      {"C14", "S01", "T02", true, "Mushrooms (supreme)", 3.0, 2},
      {"C14", ".MULTITOP", "T01", true, "Pepperoni", 4.0, 1},
      {"C14", ".MULTITOP", "T02", true, "Mushrooms", 2.5, 3},
      {"C14", ".SINGLETOP", "T01", true, "Pepperoni (single)", 6.0, 1},
  };
  for (const TTemplate& T : Templates) {
    W.Insert("ProductionTemplate",
             {"P10", T.Crust, T.Supreme, T.Topping, TValue::Flag(T.IsTopping), T.Description, TValue::Amount(T.Measurement), T.Position});
  }
}

void WriteStore(TSampleWriter& W, TDateTime Today) {
  // An Insert without a column list, here and below, depends on the column order in kStoreTables;
  // a column added there needs a value in each such row.
  W.Insert("ProgramOptions", {"CO Transfer Frequency", "Manual"});
  W.Insert("ProgramOptions", {"Use Business Day", "0"});
  W.Insert("ProgramOptions", {"Show Improper Shutdown Message", "T"});
  // The mail server of the settings: the SMTP sink of a test or a demo on
  // this computer, so that the program starts without the settings warning.
  W.Insert("ProgramOptions", {"CO SMTP Server", "127.0.0.1"});
  // The store's manager logs in with the PIN 813.
  const char* const StaffColumns = R"(("Code", "Password", "First Name", "Last Name", "Status", "Security Group"))";
  // The column list leaves out the fingerprint template and the last login, which stay NULL. The
  // last value is a group number that has its row in Groups below.
  W.Insert("Staff", {"100", "813", "Morgan", "Reed", "Full Time", 1}, StaffColumns);
  W.Insert("Staff", {"200", "4721", "Dana", "Cole", "Part Time", 2}, StaffColumns);
  W.Insert("Staff", {"300", "5150", "Lee", "Hart", "Former Employee", 2}, StaffColumns);
  W.Insert("Company", {"Norvale Sample Store", "S100", "1 Market Square", "Springfield", "OH", "45502", "555-0100"});
  W.Insert("Groups", {1, "Managers"});
  W.Insert("Groups", {2, "Staff"});
  W.Insert("Permissions", {2, 10});
  // Today arrives without a time of day, so this moment is midnight. One value is shared by the
  // rows that follow.
  const TValue Modified = TValue::Moment(Today);
  W.Insert("PostalCode", {"45502", "Springfield", "OH", "USA", Modified});
  W.Insert("PostalCode", {"45202", "Cincinnati", "OH", "USA", Modified});
  W.Insert("PostalCode", {"10001", "New York", "NY", "USA", Modified});
  W.Insert("BillingCode", {"CASH", "Cash"});
  W.Insert("BillingCode", {"CARD", "Credit Card"});
  W.Insert("BillingCode", {"ACCT", "House Account"});
  for (const TProduct& P : kProducts) W.Insert("Product", {P.Code, P.Description, P.Category, TValue::Amount(P.Price)});
  for (const TCustomer& C : kCustomers) {
    // The full name is joined from first and last name exactly as WriteOrders does it, so the name
    // in an order matches the customer's row.
    W.Insert("Customer", {C.Code, std::string(C.First) + " " + C.Last, C.First, C.Last, C.Street, "", C.City, C.State,
                          C.Zip, C.Phone, C.Email, TValue::Date(Today - C.DaysKnown), TValue::Flag(C.Active)});
  }
  // Both calls write to OrderItems and are kept apart by their order numbers.
  WriteOrders(W, Today);
  WriteProductionSample(W);
}

// ---- The system database ----

struct TColumn {
  const char* Table;
  const char* Field;
  const char* Alias;
  const char* Type;
  // Goes to "Width Default" in DataField.
  int Width;
  // Goes to "Query Requires"; true for one column of each table here, its code or number.
  bool Required;
};

// DataField has a unique index on table and field that ignores case, so a pair may appear here
// only once. The alias can differ from the field: "Security Group" has the alias "Group".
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
  const TValue Modified = TValue::Moment(Today);
  // Numbered 1 to 4 in this order; the last two are never shown.
  const char* const Folders[] = {"Sales", "Customers", "Receipts", "Favorites"};
  for (const char* Folder : Folders) {
    // "Number" is left out so that the AUTOINC column assigns it; the folder search below relies
    // on the numbers following the order of insertion.
    W.Insert("ReportFolder", {Folder, 0, Modified}, R"(("Name", "Parent Number", "Date Modified"))");
  }
  for (const TSampleReport& Report : StoredSampleReports()) {
    // Stays 0 when no folder has the report's folder name. Otherwise it is the position in Folders
    // plus one: "Customers" at index 1 gives 2.
    int Folder = 0;
    for (int N = 0; N < 4; ++N) {
      // One side is made a std::string so that the texts are compared; two char pointers would
      // compare addresses.
      if (std::string(Folders[N]) == Report.Folder) Folder = N + 1;
    }
    // As the data creator's import leaves a template: the stream alone,
    // and the size of the file it came from.
    const std::vector<diridi::Byte> Template = TemplateBinary(Report);
    // The file is built only to learn its size; its bytes are not stored.
    const int FileSize = static_cast<int>(TemplateFile(Report, Today).size());
    // The list names each column but "Number", which is assigned by AUTOINC. "Deleted" is a FLOAT
    // column, so its zero goes through Amount, since a prepared INSERT wants the column's own
    // type. Template stays alive for the whole call, as Blob requires.
    W.Insert("ReportItem",
             {Folder, Report.Name, FileSize, 1, TValue::Amount(0), TValue::Blob(Template), TValue::Flag(false),
              "Norvale", "1.0", Report.Category, Report.Description, 0, "", Modified, Modified},
             R"(("Folder Number", "Name", "Size", "Item Type", "Deleted", "Template", "Favorite", "Author",
                 "Version", "Category", "Description", "Factory Report", "Password", "Date Modified",
                 "Date Created"))");
  }
  W.Insert("ReportLookup", {"Order", "Customer Code", "Customer", "Code", "Code,10;Name,30", "", TValue::Flag(true)});
  W.Insert("ReportLookup",
           {"Order", "Zip Code", "PostalCode", "Code", "Code,12;City,20", "#####", TValue::Flag(false)});
  W.Insert("ReportLookup",
           {"OrderItems", "Product", "Product", "Code", "Code,10;Description,30", "", TValue::Flag(true)});
  W.Insert("ReportLookup", {"Staff", "Code", "Staff", "Code", "Code,10;Last Name,20", "", TValue::Flag(true)});
  for (const TColumn& C : kColumns) {
    // "T" is for "Sortable", which is a text column, so it is not a Flag. The flags after the
    // width are, in order, view default, query requires, hidden, selectable, searchable,
    // autosearch and mandatory; swapping two of them would still compile and run.
    W.Insert("DataField", {C.Table, C.Field, C.Alias, C.Type, "T", C.Width, TValue::Flag(true),
                           TValue::Flag(C.Required), TValue::Flag(false), TValue::Flag(true), TValue::Flag(true),
                           TValue::Flag(false), TValue::Flag(false), Modified});
  }
}

// ---- The installation database ----

void WriteInstall(TSampleWriter& W) {
  // The build this tree makes: the update check finds nothing newer.
  W.Insert("Installables", {"NorvaleRemote", static_cast<int>(diridi::ProgramVersion().Build)});
}

}  // namespace

// Returns true when the database was written and false when it was already there. Errors come out
// as exceptions.
bool WriteSampleDatabase(diridi::TDIRIDIEngineManager& Engine, TSampleDatabase Kind, const std::string& Directory,
                         diridi::TDateTime Today) {
  TSampleWriter Writer(Engine, Directory);
  // The first table that each kind's statements create; finding it means that an earlier call has
  // been here.
  const char* First = Kind == TSampleDatabase::Store ? "ProgramOptions"
                      : Kind == TSampleDatabase::System ? "ReportFolder"
                                                         : "Installables";
  // An existing database is left as it is, so rows changed since then survive the next start. The
  // writer's destructor closes the session on this path too.
  if (Writer.HasTable(First)) return false;
  // Drops the time of day. WriteOrders adds its hours to this value, so a fraction left in it
  // would shift the order times and could move them into the next day.
  Today = std::floor(Today);
  // A generic lambda, because the three arrays differ in length: each arrives as a reference to an
  // array, which keeps the length that the range loop needs.
  const auto Tables = [&](const auto& Statements) {
    for (const char* SQL : Statements) Writer.Run(SQL);
  };
  switch (Kind) {
    case TSampleDatabase::Store: Tables(kStoreTables); break;
    case TSampleDatabase::System: Tables(kSystemTables); break;
    case TSampleDatabase::Install: Tables(kInstallTables); break;
  }
  // A second switch, so that all tables and indexes of the chosen kind exist before its first row
  // is written.
  switch (Kind) {
    case TSampleDatabase::Store: WriteStore(Writer, Today); break;
    case TSampleDatabase::System: WriteSystem(Writer, Today); break;
    case TSampleDatabase::Install: WriteInstall(Writer); break;
  }
  return true;
}

}  // namespace posserver
