// The data module's tests against the stand-in for the point-of-sale
// server: one stand-in for a test program (its clock started at a fixed
// time), and for each test a scratch home whose discovery settings name
// this computer (no broadcast) with the stand-in's main port as the typed
// address's port; message boxes and big message boxes are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/testing/standin_process.h"
#include "apps/testing/test_home.h"
#include "backoffice/common/big_message.h"
#include "backoffice/data/data_module.h"
#include "backoffice/discovery/discovery_files.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/clock.h"
#include "platform/settings/ini_file.h"
#include "platform/testing/scratch.h"
#include "platform/ui/message_boxes.h"

namespace backoffice::testing {

// The stand-in one test program shares.
class TSharedStandIn {
 public:
  static void Start(const char* Name = "DATA1") {
    Home() = std::make_unique<pellmore::testing::TTestHome>("data-standin");
    pellmore::testing::TStandInOptions Options;
    Options.Name = Name;
    Options.StartTime = "2024-03-01 10:00";
    Server() = std::make_unique<pellmore::testing::TStandIn>(*Home(), Options);
  }
  static void Stop() {
    if (Server() != nullptr) EXPECT_EQ(Server()->Stop(), 0) << Server()->Log();
    Server().reset();
    Home().reset();
  }
  static std::unique_ptr<pellmore::testing::TStandIn>& Server() {
    static std::unique_ptr<pellmore::testing::TStandIn> S;
    return S;
  }
  static std::unique_ptr<pellmore::testing::TTestHome>& Home() {
    static std::unique_ptr<pellmore::testing::TTestHome> H;
    return H;
  }
};

// A home for the module: discovery goes to this computer at MainPort.
class TModuleHome {
 public:
  explicit TModuleHome(int MainPort) : FHome("data-module") {
    FVariables.Set("PELLMORE_SERVER_MAIN_PORT", std::to_string(MainPort));
    FVariables.Set("PELLMORE_MESSAGE_TRANSCRIPT", nullptr);
    diridi::TIniFile(DiscoverySettingsFile("POS")).WriteInteger("Database", "LocalServer", 1);
    auto Boxes = std::make_unique<diridi::TScriptedMessageBoxes>();
    FBoxes = Boxes.get();
    diridi::SetMessageBoxes(std::move(Boxes));
    SetBigMessageHandler([this](const diridi::WideString& Caption, const diridi::WideString& Text, diridi::Integer) {
      FBigMessages.push_back(diridi::MessageText(Caption) + "|" + diridi::MessageText(Text));
      return true;
    });
  }
  ~TModuleHome() {
    FreeDataModule();
    SetBigMessageHandler(nullptr);
    diridi::SetMessageBoxes(nullptr);
    diridi::ResetClockOffset();
  }
  const std::string& Dir() const { return FHome.Dir(); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> Texts;
    for (const auto& Shown : FBoxes->Shown()) Texts.push_back(diridi::MessageText(Shown.Text));
    return Texts;
  }
  const std::vector<std::string>& BigMessages() const { return FBigMessages; }
  diridi::TScriptedMessageBoxes& Boxes() { return *FBoxes; }

 private:
  diridi::TScratchHome FHome;
  diridi::TScopedVariables FVariables;
  diridi::TScriptedMessageBoxes* FBoxes = nullptr;
  std::vector<std::string> FBigMessages;
};

// Opens a table of the data module's "AppDatabase".
inline void OpenAppTable(diridi::TDIRIDITable& T, const char16_t* Table, const char16_t* Index = nullptr) {
  T.SetSessionName(u"RemoteSession");
  T.SetDatabaseName(u"AppDatabase");
  T.SetTableName(Table);
  if (Index != nullptr) T.SetIndexName(Index);
  T.Open();
}

// The description of the newest "Audit" row.
inline std::string LastAuditDescription() {
  diridi::TDIRIDITable T(nullptr);
  OpenAppTable(T, u"Audit", u"By Number");
  T.Last();
  const std::string D = diridi::MessageText(T.FieldByName(u"Description")->AsString());
  T.Close();
  return D;
}

}  // namespace backoffice::testing
