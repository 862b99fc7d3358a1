// The application services: the one object and its construction texts, the
// centers, the caption and status texts, the option forwards and the
// business day against the stand-in.
#include "backoffice/services/application_services.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <cmath>

#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/foundation/exceptions.h"

namespace backoffice {
namespace {

using testing::TModuleHome;
using testing::TSharedStandIn;

// Writes each call into one log shared by several centers, so a test can compare the order of
// calls across them as a single list. The name goes in with the case it was given, which tells
// "Customers" from "CUSTOMERS".
class TRecordingCenter : public ICustomCenterPlugin {
 public:
  TRecordingCenter(std::string Name, std::vector<std::string>& Log) : FName(std::move(Name)), FLog(Log) {}
  diridi::AnsiString CenterName() override { return FName; }
  void ShowCenter(bool Visible) override { FLog.push_back(FName + (Visible ? " shown" : " hidden")); }
  // The suffix " elsewhere" appears only when the center is handed some other services object, and
  // then the expected log no longer matches.
  void ActivateCenter(TdcApplicationServices* Services) override {
    FLog.push_back(FName + " activated" + (Services == &ApplicationServices() ? "" : " elsewhere"));
  }
  void FindRecord(const diridi::AnsiString& Value, const diridi::AnsiString& Field) override {
    FLog.push_back(FName + " find " + Value + " in " + Field);
  }

 private:
  std::string FName;
  // Refers to a vector of the test body, which ends before the fixture's destructor frees the
  // services; a center must therefore not log while it is being destroyed.
  std::vector<std::string>& FLog;
};

class ApplicationServicesTest : public ::testing::Test {
 protected:
  // Ends the one object after each test, also after a failed one, so the next test starts with
  // none.
  ~ApplicationServicesTest() override { FreeApplicationServices(); }
};

// The order matters: the first text is raised only while no object exists, so the direct
// construction has to come before the first call of the accessor.
TEST_F(ApplicationServicesTest, OneObjectMadeOnlyByTheAccessor) {
  try {
    TdcApplicationServices Direct;
    ADD_FAILURE() << "made outside the accessor";
  } catch (const diridi::EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Call the ApplicationServices function to reference this class.");
  }
  TdcApplicationServices& First = ApplicationServices();
  EXPECT_EQ(&ApplicationServices(), &First);
  EXPECT_EQ(&TdcApplicationServices::ApplicationServices(), &First);
  try {
    TdcApplicationServices Second;
    ADD_FAILURE() << "a second object";
  } catch (const diridi::EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "TdcApplicationServices class already initialized.");
  }
  // The refused second construction must leave the first object registered. A constructor that
  // throws is not followed by its destructor, so nothing there can clear the registration.
  EXPECT_EQ(&ApplicationServices(), &First);
}

TEST_F(ApplicationServicesTest, CentersByNameFirstMatchOnly) {
  std::vector<std::string> Log;
  TdcApplicationServices& S = ApplicationServices();
  S.AddAppCenter(std::make_shared<TRecordingCenter>("Customers", Log));
  S.AddAppCenter(std::make_shared<TRecordingCenter>("CUSTOMERS", Log));
  S.AddAppCenter(std::make_shared<TRecordingCenter>("Orders", Log));
  // "customers" matches both of the first two centers without regard to case, and only the one
  // added first is called. The find comes before the activation, and an unknown name neither logs
  // nor raises.
  S.GoToCenter("customers", "C100", "Code");
  S.GoToCenter("Nobody", "x", "y");
  S.CenterVisible("orders", false);
  S.CenterVisible("Nobody", true);
  EXPECT_EQ(Log, (std::vector<std::string>{"Customers find C100 in Code", "Customers activated", "Orders hidden"}));

  // Starts with one null entry, so an empty list at the end proves that the stored procedure
  // really ran.
  QList<QAction*> Seen{nullptr};
  S.SetCenterActions({});  // no method stored: nothing
  S.SetActionListProc([&](const QList<QAction*>& Actions) { Seen = Actions; });
  S.SetCenterActions({});
  EXPECT_TRUE(Seen.isEmpty());
}

TEST_F(ApplicationServicesTest, CaptionAndStatusTexts) {
  TdcApplicationServices& S = ApplicationServices();
  // With no label or bar set, both texts are dropped: the caption reads back empty, not "ignored".
  S.SetCenterCaption(u"ignored");
  S.SetStatusBarText(u"ignored");
  EXPECT_EQ(S.CenterCaption(), u"");
  QLabel Label;
  QStatusBar Bar;
  S.SetCenterLabel(&Label);
  S.SetStatusBar(&Bar);
  S.SetCenterCaption(u"Reports");
  S.SetStatusBarText(u"Ready");
  EXPECT_EQ(S.CenterCaption(), u"Reports");
  EXPECT_EQ(Label.text().toStdString(), "Reports");
  EXPECT_EQ(Bar.currentMessage().toStdString(), "Ready");
  // The label and the bar are locals that end with this body, while the services live on until the
  // fixture's destructor, so the pointers are taken back first.
  S.SetCenterLabel(nullptr);
  S.SetStatusBar(nullptr);
}

class BusinessDayTest : public ApplicationServicesTest {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("DAY1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  // Port 0 stands for a server that did not start. As a member of the derived fixture this goes
  // before the base destructor frees the services.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(BusinessDayTest, OptionForwardsAndTheBusinessDay) {
  ASSERT_TRUE(CreateDataModule({}));
  TdcApplicationServices& S = ApplicationServices();
  S.SetDataConnection(GetAppDatabase());
  S.SetSystemDataConnection(GetSystemDatabase());
  EXPECT_EQ(S.DataConnection(), GetAppDatabase());
  S.SetProgramOptionString("NR Services String", "x");
  S.SetProgramOptionInteger("NR Services Integer", 3);
  S.SetProgramOptionBoolean("NR Services Boolean", true);
  S.SetProgramOptionCurrency("NR Services Currency", diridi::Currency::FromInt(2));
  S.SetProgramOptionDateTime("NR Services Date", 45000.25);
  EXPECT_EQ(S.GetProgramOptionString("NR Services String"), "x");
  EXPECT_EQ(S.GetProgramOptionInteger("NR Services Integer"), 3);
  EXPECT_TRUE(S.GetProgramOptionBoolean("NR Services Boolean"));
  EXPECT_FALSE(S.GetProgramOptionBoolean("NR Services Missing"));  // default false
  // Currency counts ten-thousandths: 2 is held as 20000.
  EXPECT_EQ(S.GetProgramOptionCurrency("NR Services Currency").Scaled, 20000);
  // A quarter of a day is exact in binary, so plain equality holds.
  EXPECT_EQ(S.GetProgramOptionDateTime("NR Services Date"), 45000.25);

  // The stand-in's clock runs from 1 March 2024 10:00 (day 45352).
  const double Today = 45352;
  const double Yesterday = Today - 1;
  struct TCase {
    bool AutoClose;
    double Stored;         // "Current Business Day" before
    double CloseTime;      // "Schedule Time to Close"
    int UseBusinessDay;
    double Expected;
    // Tells a day that was written from one that was merely returned: in the last row the answer
    // is 45352 while the option keeps 45351.
    double StoredAfter;
  };
  // In the fourth row the closing time is 45352 + 9/24 = 45352.375 and the clock stands at about
  // 45352.417, so the day moves on; with 23/24 the limit is 45352.958 and yesterday is kept. The
  // first row is also before its closing time, so it shows that a stored 0 is handled before the
  // time is looked at.
  const TCase Cases[] = {
      {true, 0, 23.0 / 24, 0, Today, Today},                 // none yet: today, written
      {true, Today, 0, 0, Today, Today},                     // today stays
      {true, Yesterday, 23.0 / 24, 0, Yesterday, Yesterday}, // before today's closing time
      {true, Yesterday, 9.0 / 24, 0, Today, Today},          // past it: the day closes
      {false, Yesterday, 0, 1, Yesterday, Yesterday},        // the business day as kept
      {false, 0, 0, 1, Today, Today},                        // none yet: today, written
      {false, Yesterday, 0, 0, Today, Yesterday},            // not used: today, nothing written
  };
  for (const TCase& C : Cases) {
    // Each case sets all four options, because what one case wrote is still stored when the next
    // begins.
    S.SetProgramOptionBoolean(kOptionAutoCloseByTime, C.AutoClose);
    S.SetProgramOptionDateTime(kOptionCurrentBusinessDay, C.Stored);
    S.SetProgramOptionDateTime(kOptionScheduleTimeToClose, C.CloseTime);
    S.SetProgramOptionInteger(kOptionUseBusinessDay, C.UseBusinessDay);
    EXPECT_EQ(S.GetCurrentBusinessDay(), C.Expected) << C.AutoClose << " " << C.Stored << " " << C.CloseTime;
    EXPECT_EQ(S.GetProgramOptionDateTime(kOptionCurrentBusinessDay), C.StoredAfter);
  }
}

}  // namespace
}  // namespace backoffice
