// The display formats by sub-language, the start-up marker's line and
// file, the texts of the main window's start-up (the purge statement,
// the missed-schedules question, the user label, the schedule run times)
// and the error message of an escaped error.
#include <gtest/gtest.h>

#include <filesystem>

#include "backoffice/mainwindow/main_window.h"
#include "backoffice/startup/international_formats.h"
#include "backoffice/startup/program_application.h"
#include "backoffice/startup/startup_marker.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/testing/scratch.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {
namespace {

using diridi::EncodeDateTime;

// Puts the program's regional settings back after a test changed them.
class StartupTextsTest : public ::testing::Test {
 protected:
  StartupTextsTest() : FSaved(diridi::RegionalSettings()) {}
  // Runs after a failed assertion too, so changed settings do not reach the next test.
  ~StartupTextsTest() override { diridi::RegionalSettings() = FSaved; }

 private:
  diridi::TRegionalSettings FSaved;
};

TEST_F(StartupTextsTest, FormatsBySubLanguage) {
  struct TCase {
    diridi::Word SubLanguage;
    bool Known;
    bool NegativeCurrency1;
    const char* DateTime;
    const char* ShortDate;
    const char* DayDateTime;
  };
  // Besides the five listed sub-languages, three unlisted ones are tried: 0 below them, 5 between
  // them and 7 above.
  const TCase Cases[] = {
      {1, true, true, "m/d/yyyy h:nn am/pm", "m/d/yy", "dddd - m/d/yyyy  h:nn ampm"},
      {2, true, false, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"},
      {3, true, true, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"},
      {4, true, true, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"},
      {5, false, false, "", "", ""},
      {6, true, false, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"},
      {7, false, false, "", "", ""},
      {0, false, false, "", "", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SubLanguage);
    // Set afresh for each case, because an unlisted sub-language leaves settings untouched: 5
    // would otherwise still show the short time format written for 4.
    diridi::RegionalSettings() = diridi::RegionalSettingsOf(0x0409);
    // Starts at 0 so that a 1 afterwards can only come from the call under test.
    diridi::RegionalSettings().Formats.NegCurrFormat = 0;
    const diridi::AnsiString ShortTimeBefore = diridi::RegionalSettings().Formats.ShortTimeFormat;
    SetInternationalFormats(C.SubLanguage);
    EXPECT_EQ(DisplayDateTimeFormat(), C.DateTime);
    EXPECT_EQ(DisplayShortDateFormat(), C.ShortDate);
    EXPECT_EQ(DisplayDayDateTimeFormat(), C.DayDateTime);
    const diridi::TDIRIDIFormatSettings& F = diridi::RegionalSettings().Formats;
    EXPECT_EQ(F.ShortTimeFormat, C.Known ? diridi::AnsiString("h:mm am/pm") : ShortTimeBefore);
    EXPECT_EQ(F.NegCurrFormat, C.NegativeCurrency1 ? 1 : 0);
    EXPECT_EQ(F.TimeAMString, "am");
    EXPECT_EQ(F.TimePMString, "pm");
  }
}

TEST_F(StartupTextsTest, TheLocaleOfTheEnvironmentChoosesTheSubLanguage) {
  // en_NZ gives 5, which is not listed, so its short date format is expected to be empty.
  const std::pair<const char*, diridi::Word> Cases[] = {
      {"C", 1}, {"POSIX", 1}, {"en_US.UTF-8", 1}, {"en_GB.UTF-8", 2}, {"en_AU.UTF-8", 3},
      {"en_CA.UTF-8", 4},       {"en_NZ.UTF-8", 5}, {"en_IE.UTF-8", 6}};
  for (const auto& [Locale, SubLanguage] : Cases) {
    SCOPED_TRACE(Locale);
    diridi::TScopedVariables Variables;
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the result does not depend
    // on the machine's own locale.
    Variables.Set("LC_ALL", Locale);
    diridi::ReseedRegionalSettings();
    EXPECT_EQ(diridi::UserDefaultSubLanguage(), SubLanguage);
    SetInternationalFormats();
    EXPECT_EQ(DisplayShortDateFormat(), DisplayFormatsOf(SubLanguage).ShortDate);
  }
  diridi::ReseedRegionalSettings();
}

TEST_F(StartupTextsTest, MarkerLineAndFile) {
  // The hour has no leading zero, while minutes, seconds and milliseconds are padded: 67 ms
  // becomes "067" and nine o'clock "9:00".
  EXPECT_EQ(StartUpMarkerLine(EncodeDateTime(2024, 12, 10, 15, 4, 5, 67)),
            "15:04  05:067 - Norvale Remote Startup <<");
  EXPECT_EQ(StartUpMarkerLine(EncodeDateTime(2024, 12, 10, 9, 0, 0, 0)), "9:00  00:000 - Norvale Remote Startup <<");
  EXPECT_EQ(StartUpMarkerFile("c:\\Data"), "c:\\Data\\NVRStartUp.txt");
  EXPECT_EQ(StartUpMarkerFile("c:\\Data\\"), "c:\\Data\\NVRStartUp.txt");

  diridi::TScratchDirectory Dir("marker");
  // The marker functions take engine paths, while the checks on the bytes and on the deletion use
  // the system's path. The test thereby also covers the mapping between them.
  const diridi::AnsiString Folder = diridi::OSPathToEnginePath(Dir.Dir());
  EXPECT_FALSE(StartUpMarkerExists(Folder));
  DeleteStartUpMarker(Folder);  // none: nothing to do
  WriteStartUpMarker(Folder, EncodeDateTime(2024, 1, 2, 23, 59, 58, 1));
  // This line is one character shorter than the first, "7:08" against "23:59", so any leftover of
  // the earlier file would show in the comparison of bytes.
  WriteStartUpMarker(Folder, EncodeDateTime(2024, 1, 2, 7, 8, 9, 10));  // replaces the first
  EXPECT_TRUE(StartUpMarkerExists(Folder));
  EXPECT_EQ(diridi::FileBytes(Dir.Dir() + "/NVRStartUp.txt"), "7:08  09:010 - Norvale Remote Startup <<\n");
  DeleteStartUpMarker(Folder);
  EXPECT_FALSE(std::filesystem::exists(Dir.Dir() + "/NVRStartUp.txt"));
  // The folder does not exist and is not created, so opening the file fails and must raise.
  EXPECT_THROW(WriteStartUpMarker(Folder + "\\missing", 0), diridi::EDIRIDIError);
}

TEST_F(StartupTextsTest, PurgeStatementHoldsTheDate2160HoursEarlier) {
  // 2160 hours are 90 days, and only the date is kept. 15:00 and midnight of 10 December both give
  // 11 September, one millisecond before midnight gives the day before. 30 March 2024 is the 90th
  // day of its year, so it leads to 31 December.
  const std::pair<diridi::TDateTime, const char*> Cases[] = {
      {EncodeDateTime(2024, 12, 10, 15, 0, 0, 0), "2024-09-11"},
      {EncodeDateTime(2024, 12, 10, 0, 0, 0, 0), "2024-09-11"},
      {EncodeDateTime(2024, 12, 9, 23, 59, 59, 999), "2024-09-10"},
      {EncodeDateTime(2024, 3, 30, 12, 0, 0, 0), "2023-12-31"},  // 2024 is a leap year
  };
  for (const auto& [ServerTime, Date] : Cases) {
    EXPECT_EQ(PurgeErrorLogStatement(ServerTime),
              (std::vector<diridi::AnsiString>{"DELETE FROM COErrorLog",
                                               std::string("WHERE \"Date Created\" <= '") + Date + "'"}));
  }
}

TEST_F(StartupTextsTest, MissedSchedulesQuestionAndUserLabel) {
  // One schedule takes "was" and "it", three take "were" and "them".
  EXPECT_EQ(MissedSchedulesQuestion(1), "1 schedule was missed while the server was off. Do you want to run it now?");
  EXPECT_EQ(MissedSchedulesQuestion(3),
            "3 schedules were missed while the server was off. Do you want to run them now?");
  EXPECT_EQ(UserLabelText("Reed", "Morgan", "100"), "Reed, Morgan (100)");
}

TEST_F(StartupTextsTest, AnErrorEscapingAnEventHandlerIsShown) {
  auto Boxes = std::make_unique<diridi::TScriptedMessageBoxes>();
  // The reference is taken before the pointer is moved away. The object itself stays where it is,
  // so Shown can be read until SetMessageBoxes(nullptr) at the end.
  diridi::TScriptedMessageBoxes& Shown = *Boxes;
  diridi::SetMessageBoxes(std::move(Boxes));
  EXPECT_TRUE(ReportEscapedError([] { return true; }));
  EXPECT_FALSE(ReportEscapedError([]() -> bool { throw diridi::EDIRIDIError("The table is locked"); }));
  // One box for two calls: the delivery that succeeded showed nothing.
  ASSERT_EQ(Shown.Shown().size(), 1u);
  EXPECT_EQ(Shown.Shown()[0].Text, u"The table is locked");
  EXPECT_EQ(Shown.Shown()[0].Type, diridi::mtError);
  diridi::SetMessageBoxes(nullptr);
}

TEST_F(StartupTextsTest, ScheduleRunTimes) {
  // The run times use the display formats, which outlive a test, so they are set here and not
  // assumed.
  SetInternationalFormats(1);
  const diridi::TDateTime Moment = EncodeDateTime(2024, 12, 10, 15, 5, 0, 0);
  EXPECT_EQ(ScheduleRunTimeText(Moment, true), "12/10/24 3:05 pm");
  EXPECT_EQ(ScheduleRunTimeText(Moment, false), "12/10/24 3:05 pm");
  // A moment of 0 means there is no run time. Only then does the flag matter: true gives
  // "Expired", false an empty text.
  EXPECT_EQ(ScheduleRunTimeText(0, true), "Expired");
  EXPECT_EQ(ScheduleRunTimeText(0, false), "");
  SetInternationalFormats(2);
  // The same moment with day and month exchanged, which shows that the text follows the formats in
  // use at the call.
  EXPECT_EQ(ScheduleRunTimeText(Moment, true), "10/12/24 3:05 pm");
}

}  // namespace
}  // namespace backoffice
