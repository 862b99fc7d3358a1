/*
 * Checks the engine component from its shared instance up to its sessions, administration calls
 * and text conversions. Components hold one engine instance between them, so a setting made
 * through one shows in the other, and the instance goes with the last of them. Opening a session
 * also activates the engine and the default session, and deactivating the engine closes them
 * again. The first two tests create their own components, while the others use those of the
 * fixture.
 */
#include "engine/components/engine/engine_component.h"

#include <gtest/gtest.h>

#include "engine/components/testing/components_test_support.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::ErrorOf;

TEST(EngineComponentTest, ComponentsShareOneInstanceThatTheLastOneFrees) {
  auto* First = new TDIRIDIEngine(nullptr);
  auto* Second = new TDIRIDIEngine(nullptr);
  First->SetLockFileName(u"shared.lck");
  EXPECT_EQ(Second->LockFileName(), u"shared.lck");
  EXPECT_EQ(&First->Instance(), &Second->Instance());
  delete First;
  // The instance outlives the component that set the name, because the second one still holds it.
  EXPECT_NE(FindEngineInstance(), nullptr);
  EXPECT_EQ(Second->LockFileName(), u"shared.lck");
  delete Second;
  EXPECT_EQ(FindEngineInstance(), nullptr);

  // A new instance starts from the defaults; "shared.lck" went with the old one. Setting the
  // version is accepted but has no effect.
  TDIRIDIEngine Again(nullptr);
  EXPECT_EQ(Again.LockFileName(), u"diridi.lck");
  EXPECT_EQ(Again.EngineVersion(), u"4.45 Build 5");
  Again.SetEngineVersion(u"9.99");
  EXPECT_EQ(Again.EngineVersion(), u"4.45 Build 5");
  EXPECT_TRUE(Again.StoreActive());
}

// Between BeginLoading and EndLoading the request is kept, and the engine becomes active when
// loading ends.
TEST(EngineComponentTest, ActiveIsRememberedWhileLoading) {
  TDIRIDIEngine E(nullptr);
  E.BeginLoading();
  E.SetActive(true);
  EXPECT_FALSE(E.Active());
  E.EndLoading();
  EXPECT_TRUE(E.Active());
}

TEST_F(ComponentsTest, AFreshProcessHasOneSessionNamedDefault) {
  ASSERT_NE(Engine(), nullptr);
  ASSERT_NE(Session(), nullptr);
  EXPECT_EQ(Engine()->SessionCount(), 1);
  EXPECT_EQ(Session()->SessionName(), u"Default");
  EXPECT_EQ(Engine()->FindSession(u""), Session());
  EXPECT_EQ(Engine()->FindSession(u"default"), Session());
  EXPECT_EQ(Engine()->GetSessionByName(u""), Session());
  EXPECT_EQ(ErrorOf([] { Engine()->GetSessionByName(u"Nowhere"); }),
            "Session name 'Nowhere' is not valid");
  EXPECT_FALSE(Engine()->Active());
  EXPECT_FALSE(Session()->Active());
}

TEST_F(ComponentsTest, OpenSessionMakesTheNamedSessionAndOpensItAfterTheDefault) {
  TDIRIDISession* Other = Engine()->OpenSession(u"Other");
  EXPECT_EQ(Engine()->SessionCount(), 2);
  EXPECT_TRUE(Other->Active());
  EXPECT_TRUE(Session()->Active());
  EXPECT_TRUE(Engine()->Active());
  // Session names ignore case, so this returns the existing session and adds no second one.
  EXPECT_EQ(Engine()->OpenSession(u"OTHER"), Other);
  TStringList Names;
  Engine()->GetSessionNames(Names);
  EXPECT_EQ(testing::Items(Names), (std::vector<WideString>{u"Default", u"Other"}));

  // Deactivating the engine closes both; it can be activated again.
  Engine()->SetActive(false);
  EXPECT_FALSE(Other->Active());
  EXPECT_FALSE(Session()->Active());
  // Opening a session while the engine is inactive brings the default session back as well.
  Other->Open();
  EXPECT_TRUE(Session()->Active());
}

TEST_F(ComponentsTest, AdministrationNeedsAnActiveEngineAndDoesNothingInAClient) {
  TStringList List;
  // The entry left in the list shows that a client empties it even though it has no names to add.
  List.Add(u"left over");
  EXPECT_EQ(ErrorOf([&] { Engine()->GetServerUserNames(List); }),
            "Cannot perform this operation when the engine is not active");
  EXPECT_EQ(ErrorOf([&] { Engine()->AddServerDatabase(u"memory", u"", u""); }),
            "Cannot perform this operation when the engine is not active");
  Engine()->SetActive(true);
  Engine()->GetServerUserNames(List);
  EXPECT_EQ(List.Count(), 0);
  // In a client the call returns before the name is checked, so "memory", which a server engine
  // refuses, raises nothing.
  EXPECT_EQ(ErrorOf([&] { Engine()->AddServerDatabase(u"memory", u"", u""); }), "");
  EXPECT_EQ(Engine()->GetServerLogCount(), 0);
  EXPECT_EQ(Engine()->GetServerLogRecord(1), TLogRecord{});
  EXPECT_TRUE(Engine()->IsValidLocale(0));
}

TEST_F(ComponentsTest, TextFormsOfValues) {
  TDIRIDIEngine& E = *Engine();
  EXPECT_EQ(E.QuotedSQLStr(u"it's"), u"'it''s'");
  // Dates count days from 1899-12-30 and the fraction is the time of day: 0.75 of 24 hours is
  // 18:00.
  EXPECT_EQ(E.DateToAnsiStr(45000), u"2023-03-15");
  EXPECT_EQ(E.TimeToAnsiStr(0.75, true), u"18:00");
  EXPECT_EQ(E.TimeToAnsiStr(0.75, false), u"06:00 PM");
  EXPECT_DOUBLE_EQ(E.AnsiStrToDateTime(u"2023-03-15 18:00"), 45000.75);
  EXPECT_EQ(E.BooleanToAnsiStr(true), u"True");
  EXPECT_TRUE(E.AnsiStrToBoolean(u"tRUE"));
  EXPECT_EQ(E.FloatToAnsiStr(1.5), u"1.5");
  // Currency is scaled by 10000, so 12345 is 1.2345 and 2.5 is 25000.
  EXPECT_EQ(E.CurrToAnsiStr(Currency::FromScaled(12345)), u"1.2345");
  EXPECT_EQ(E.AnsiStrToCurr(u"2.5"), Currency::FromScaled(25000));
  EXPECT_THROW(E.AnsiStrToDate(u"yesterday"), EDIRIDIConvertError);
}

}  // namespace
}  // namespace diridi
