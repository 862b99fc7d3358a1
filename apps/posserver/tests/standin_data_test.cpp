// The stand-in's sample data as the programs read it (the manager's PIN,
// the build the update check compares, orders dated from the server's
// date, report templates in the tables and in the import folder), and
// "posserver seed" writing what it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/posserver/tests/standin_test_support.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/os/program_info.h"
#include "platform/report/template/template_loader.h"

namespace {

namespace fs = std::filesystem;
using diridi::ToWide;
using diridi::Variant;
using posserver::testing::TRemoteClient;

class StandInDataTest : public posserver::testing::StandInSuite {
 protected:
  // The fixed StartTime pins the server's date, which is why the tests can expect set days such as
  // 1 March 2024.
  static void SetUpTestSuite() { StartStandIn({.Name = "STORE1", .StartTime = posserver::testing::kStandInStart}); }

  // The table Name of the database opened as Local.
  static std::unique_ptr<diridi::TDIRIDITable> Table(TRemoteClient& Client, const std::string& Local,
                                                     const std::string& Name, const std::string& Index = {}) {
    // Without an owner component the unique_ptr alone frees the table. The tests declare the
    // client first, so the table is destroyed before the session it works through.
    auto T = std::make_unique<diridi::TDIRIDITable>(nullptr);
    T->SetSessionName(Client.Session().SessionName());
    // This is the local name given to Client.Open, not the database's name on the server.
    T->SetDatabaseName(ToWide(Local));
    T->SetTableName(ToWide(Name));
    // FindKey searches the index in use, so the caller picks the index whose fields its key values
    // are meant for.
    if (!Index.empty()) T->SetIndexName(ToWide(Index));
    T->Open();
    return T;
  }
  // The first row of SQL on the database opened as Local.
  static std::unique_ptr<diridi::TDIRIDIQuery> Query(TRemoteClient& Client, const std::string& Local,
                                                     const std::string& SQL) {
    auto Q = std::make_unique<diridi::TDIRIDIQuery>(nullptr);
    Q->SetSessionName(Client.Session().SessionName());
    Q->SetDatabaseName(ToWide(Local));
    Q->SetSQL(ToWide(SQL));
    // Opening leaves the query on its first row, which the tests read without moving.
    Q->Open();
    return Q;
  }
  static std::string Text(diridi::TDataSet& Data, const char* Field) {
    return diridi::ToAnsi(Data.FieldByName(ToWide(Field))->AsString());
  }
  static diridi::TDateTime Date(int Year, int Month, int Day) {
    diridi::TDateTime D = 0;
    // A date that cannot be encoded fails the test but does not end it; D is returned either way.
    // The time is midnight, so a time of day can be added as a fraction.
    EXPECT_TRUE(diridi::TryEncodeDateTime(Year, Month, Day, 0, 0, 0, 0, D));
    return D;
  }
  static std::vector<diridi::Byte> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so callers check the size before they
    // index into it.
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
};

TEST_F(StandInDataTest, TheManagersPinTheBuildAndTheOptionsAreThere) {
  TRemoteClient App = AppClient();
  App.Open("POS Data", "AppDatabase");
  auto Staff = Table(App, "AppDatabase", "Staff", "BY PASSWORD");
  // ASSERT, because the fields read next belong to the row this search stops on.
  ASSERT_TRUE(Staff->FindKey({Variant(u"813")}));
  EXPECT_EQ(Staff->FieldByName(u"Security Group")->AsInteger(), 1);
  EXPECT_EQ(Text(*Staff, "Status"), "Full Time");
  // Changes the index on the open table, so the next key is compared with the code and no longer
  // with the password.
  Staff->SetIndexName(u"By Code");
  EXPECT_TRUE(Staff->FindKey({Variant(u"100")}));

  // Program options are found whatever the case of the key.
  auto Options = Table(App, "AppDatabase", "ProgramOptions", "BY PROPERTY");
  ASSERT_TRUE(Options->FindKey({Variant(u"co transfer frequency")}));
  EXPECT_EQ(Text(*Options, "Value"), "Manual");

  // The update check finds the build of this tree, not a newer one.
  TRemoteClient Install = InstallClient();
  Install.Open("Install", "SoftwareInstall");
  auto Software = Table(Install, "SoftwareInstall", "Installables", "By Program Name");
  ASSERT_TRUE(Software->FindKey({Variant(u"NorvaleRemote")}));
  // Compared with the running build's own number, so the test needs no change when that number
  // goes up.
  EXPECT_EQ(Software->FieldByName(u"Build Number")->AsInteger(), diridi::ProgramVersion().Build);
}

TEST_F(StandInDataTest, OrdersAreDatedFromTheServersDate) {
  TRemoteClient App = AppClient();
  for (const char* Database : {"POS Data", "POS Sample"}) {
    App.Open(Database, std::string("Orders of ") + Database);
    // Order is a reserved word in SQL, so the table's name has to stand in quotes.
    auto Days = Query(App, std::string("Orders of ") + Database,
                      "SELECT MIN(\"Business Day\") AS First, MAX(\"Business Day\") AS Last, COUNT(*) AS N "
                      "FROM \"Order\"");
    EXPECT_DOUBLE_EQ(Days->FieldByName(u"Last")->AsDateTime(), Date(2024, 3, 1)) << Database;
    // 17 February to 1 March 2024 is 14 days, as that February had 29; 42 orders make three a day
    // on average.
    EXPECT_DOUBLE_EQ(Days->FieldByName(u"First")->AsDateTime(), Date(2024, 2, 17)) << Database;
    // Holds for POS Data only while this test runs before the seeding test, which adds order 9001
    // there.
    EXPECT_EQ(Days->FieldByName(u"N")->AsInteger(), 42) << Database;
  }
  // The batch's queries find their columns: items by category, the open
  // order of the last day, customers with their e-mail.
  auto Sales = Query(App, "Orders of POS Data",
                     "SELECT OI.\"Category\", SUM(OI.\"Amount\") AS Net FROM OrderItems OI, \"Order\" O "
                     "WHERE O.Number = OI.\"Order Number\" AND O.Status NOT IN ('Void','New Void') "
                     "AND OI.\"Category\" <> '' GROUP BY 1 ORDER BY 1");
  // Rows come sorted by category, so this is the first name in order. Blank categories are
  // filtered out, as they would sort ahead of it.
  EXPECT_EQ(Text(*Sales, "Category"), "Beverages");
  auto Open = Query(App, "Orders of POS Data",
                    "SELECT \"Number\", \"Business Day\" FROM \"Order\" WHERE \"Status\" = 'Open'");
  // The seeding test later adds another open order, so this count too depends on running before
  // it.
  EXPECT_EQ(Open->RecordCount(), 1);
  EXPECT_DOUBLE_EQ(Open->FieldByName(u"Business Day")->AsDateTime(), Date(2024, 3, 1));
  auto Customers = Query(App, "Orders of POS Data",
                         "SELECT C.\"Email\", C.\"Customer Since\" FROM \"Order\" O, Customer C "
                         "WHERE O.\"Customer Code\" = C.\"Code\" AND O.\"Customer Code\" <> '' ORDER BY 1");
  // The join drops orders without a customer code; at least one order must lead to a customer.
  EXPECT_GT(Customers->RecordCount(), 0);
}

TEST_F(StandInDataTest, ReportTemplatesLoadFromTheTablesAndTheImportFiles) {
  TRemoteClient App = AppClient();
  App.Open("POS System Data", "SystemDatabase");
  auto Items = Table(App, "SystemDatabase", "ReportItem", "BY NAME");
  for (const char* Name : {"Daily Sales", "Customer List"}) {
    // Loading reports a missing or unreadable template by throwing, so getting through is the
    // whole check.
    EXPECT_NO_THROW(diridi::LoadTemplateFromDatabase(*Items, Name)) << Name;
  }
  auto Folders = Query(App, "SystemDatabase",
                       "SELECT F.\"Name\" FROM ReportItem I, ReportFolder F WHERE I.\"Folder Number\" = F.\"Number\" "
                       "AND I.\"Name\" = 'Daily Sales'");
  EXPECT_EQ(Text(*Folders, "Name"), "Sales");

  // The files wait where the data creator imports from: header, then the
  // template stream.
  const std::string Import = Home->Root() + "/c/Pellmore/Report Import";
  const std::vector<diridi::Byte> Staff = FileBytes(Import + "/Staff List.rtm");
  // The header takes the first 417 bytes and the template stream follows. Every fixed offset below
  // lies under 417, so this check must come before them.
  ASSERT_GT(Staff.size(), 417u);
  // Header texts are a length byte followed by the characters. Here byte 1 holds 5 and "Staff"
  // fills bytes 2 to 6. Even a length of 255 would stay inside the header for all three texts.
  EXPECT_EQ(std::string(Staff.begin() + 2, Staff.begin() + 2 + Staff[1]), "Staff");          // folder
  EXPECT_EQ(std::string(Staff.begin() + 53, Staff.begin() + 53 + Staff[52]), "Norvale");     // author
  EXPECT_EQ(std::string(Staff.begin() + 84, Staff.begin() + 84 + Staff[83]), "1.0");         // version
  double Created = 0;
  // The date is a double in bytes 401 to 408; memcpy reads it there whatever the alignment.
  std::memcpy(&Created, Staff.data() + 401, sizeof Created);
  EXPECT_DOUBLE_EQ(Created, Date(2024, 3, 1));
  EXPECT_NO_THROW(diridi::LoadTemplateFromMemory(Staff.data(), Staff.size(), 417));
  const std::vector<diridi::Byte> Product = FileBytes(Import + "/Product Sales.rtm");
  // Building the string from a range keeps zero bytes, so the search covers the whole binary file.
  EXPECT_NE(std::string(Product.begin(), Product.end()).find("daADS"), std::string::npos);
}

TEST_F(StandInDataTest, SeedingWritesOptionsTheStoreCodeAndRows) {
  // A row is the table's name and then Field=Value parts, separated by semicolons. The C++ "\\;"
  // reaches the program as a backslash and a semicolon, which stands for a semicolon inside the
  // value.
  const diridi::TProgramResult Done = Server->Seed(
      {"--option", "CO SMTP Server=127.0.0.1", "--option", "co transfer frequency=Daily", "--store-code", "NV42",
       "--row", "Customer;Code=C100;Name=Kim Lee\\; Jr.;Customer Since=2024-02-01;Active=F",
       "--row", "Order;Number=9001;Business Day=2024-03-01;Order Time=2024-03-01 12:30;Total Amount=12.5;"
                "Status=Open;Customer Code="});
  ASSERT_EQ(Done.Status, 0) << Done.Err;
  // Lines follow the order of the arguments and repeat the key as typed, even where the stored row
  // spells it differently.
  EXPECT_EQ(Done.Out,
            "option CO SMTP Server = 127.0.0.1\noption co transfer frequency = Daily\nstore code NV42\n"
            "row added to Customer\nrow added to Order\n");

  TRemoteClient App = AppClient();
  App.Open("POS Data", "AppDatabase");
  auto Options = Table(App, "AppDatabase", "ProgramOptions", "By Property");
  ASSERT_TRUE(Options->FindKey({Variant(u"CO SMTP Server")}));
  EXPECT_EQ(Text(*Options, "Value"), "127.0.0.1");
  ASSERT_TRUE(Options->FindKey({Variant(u"CO Transfer Frequency")}));
  EXPECT_EQ(Text(*Options, "Value"), "Daily");
  // The option was given in lower case but found its existing row, so the value changed and no
  // second row appeared under the typed spelling.
  EXPECT_EQ(Text(*Options, "Property"), "CO Transfer Frequency");  // an existing row keeps its key
  auto Company = Query(App, "AppDatabase", "SELECT \"Store Code\", COUNT(*) AS N FROM Company GROUP BY 1");
  EXPECT_EQ(Text(*Company, "Store Code"), "NV42");
  EXPECT_EQ(Company->FieldByName(u"N")->AsInteger(), 1);
  auto Customer = Table(App, "AppDatabase", "Customer", "By Code");
  ASSERT_TRUE(Customer->FindKey({Variant(u"C100")}));
  EXPECT_EQ(Text(*Customer, "Name"), "Kim Lee; Jr.");
  EXPECT_DOUBLE_EQ(Customer->FieldByName(u"Customer Since")->AsDateTime(), Date(2024, 2, 1));
  EXPECT_FALSE(Customer->FieldByName(u"Active")->AsBoolean());
  // Email was not named in the row and stays null. An empty value, like Customer Code in the order
  // below, is stored as null as well.
  EXPECT_TRUE(Customer->FieldByName(u"Email")->IsNull());
  auto Order = Table(App, "AppDatabase", "Order", "By Number");
  ASSERT_TRUE(Order->FindKey({Variant(9001)}));
  EXPECT_DOUBLE_EQ(Order->FieldByName(u"Total Amount")->AsFloat(), 12.5);
  // A date-time counts in days, so 12:30 is 12.5 / 24, about 0.52 of a day past midnight.
  EXPECT_DOUBLE_EQ(Order->FieldByName(u"Order Time")->AsDateTime(), Date(2024, 3, 1) + 12.5 / 24);
  EXPECT_TRUE(Order->FieldByName(u"Customer Code")->IsNull());

  // Rows of another database; values a field cannot take, and rows that
  // name no table, are refused.
  const diridi::TProgramResult Lookup = Server->Seed(
      {"--database", "POS System Data", "--row",
       "ReportLookup;Table Name=Order;Field Name=Status;Lookup Table=;Show Button=T"});
  // Without --database the rows above went to POS Data; this option sends them to another
  // database.
  EXPECT_EQ(Lookup.Status, 0) << Lookup.Err;
  const diridi::TProgramResult BadValue = Server->Seed({"--row", "Order;Number=nine"});
  // Status 1 means a well-formed row held a value its field cannot take. Status 2, below, is for
  // arguments that cannot be read: no table name, a field without "=", or an option without a key.
  EXPECT_EQ(BadValue.Status, 1);
  EXPECT_NE(BadValue.Err.find("Order.Number: \"nine\" is not a whole number"), std::string::npos) << BadValue.Err;
  const diridi::TProgramResult BadDate = Server->Seed({"--row", "Customer;Code=C101;Customer Since=1/2/2024"});
  // Dates are written year-month-day, as in 2024-02-01 above; the form with slashes is refused.
  EXPECT_EQ(BadDate.Status, 1);
  EXPECT_EQ(Server->Seed({"--row", ";Code=1"}).Status, 2);
  EXPECT_EQ(Server->Seed({"--row", "Customer;Code"}).Status, 2);
  EXPECT_EQ(Server->Seed({"--option", "=x"}).Status, 2);
  // C101 was a valid code, but the bad date beside it refused the whole row.
  EXPECT_FALSE(Customer->FindKey({Variant(u"C101")}));
}

TEST_F(StandInDataTest, ALaterStartKeepsWhatIsThere) {
  // A row beyond the sample data, so that the restart has something to lose.
  ASSERT_EQ(Server->Seed({"--row", "Staff;Code=400;Password=9999;Status=Part Time;Security Group=2"}).Status, 0);
  // Read now, because Server is replaced below and the old object goes with it.
  const std::string Password = Server->AdminPassword();
  ASSERT_EQ(Server->Stop(), 0) << Server->Log();
  Server = std::make_unique<pellmore::testing::TStandIn>(*Home, pellmore::testing::TStandInOptions{.Name = "STORE1"});
  // The new start must find the data in place and not write the samples over it.
  EXPECT_EQ(Server->Log().find("sample data written"), std::string::npos) << Server->Log();
  EXPECT_EQ(Server->AdminPassword(), Password);
  TRemoteClient App = AppClient();
  App.Open("POS Data", "AppDatabase");
  auto Staff = Query(App, "AppDatabase", "SELECT COUNT(*) AS N FROM Staff");
  // Staff 400 seeded above and three others; writing the samples afresh would have lost it or
  // changed the count.
  EXPECT_EQ(Staff->FieldByName(u"N")->AsInteger(), 4);
}

}  // namespace
