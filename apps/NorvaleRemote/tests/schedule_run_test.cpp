// The report schedules end to end: the real NorvaleRemote, offscreen
// against the stand-in on loopback (norvale_run.h), with a report of the
// test's orders whose lines show the customer filter's pass value. One run
// with a schedule per export format, all due since 9:00 and filtered to
// today's orders of a customer prefix: the first also mails its PDF to an
// SMTP sink and prints to the spool sink, the text one is "Once". Another
// run with a schedule whose template is missing ahead of one whose mail
// server refuses it: the first walk stops at the missing template, the
// next one, ten seconds later, tries the mail server five times.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "apps/NorvaleRemote/tests/norvale_run.h"
#include "backoffice/schedules/mail/tests/schedule_outputs.h"
#include "platform/format/date_time_text.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/layout/jpeg_codec.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice {
namespace {

using testing::WaitFor;
using Clock = std::chrono::steady_clock;

struct TScheduleRow {
  std::string Name;
  bool Enabled = false;
  std::string NextRun;
  std::string LastRun;
};

// An SMTP server on loopback that refuses every connection with the
// greeting "554" and notes when each came.
class TRefusingSmtpServer {
 public:
  TRefusingSmtpServer() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(FListen, 8) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&A), &Len) != 0) {
      return;
    }
    FPort = ntohs(A.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TRefusingSmtpServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }
  std::vector<Clock::time_point> Connections() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FConnections;
  }

 private:
  void Serve() {
    while (!FStop) {
      pollfd P{FListen, POLLIN, 0};
      if (poll(&P, 1, 50) <= 0) continue;
      const int Peer = accept(FListen, nullptr, nullptr);
      if (Peer < 0) continue;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        FConnections.push_back(Clock::now());
      }
      const char Refusal[] = "554 5.3.2 No service here\r\n";
      send(Peer, Refusal, sizeof Refusal - 1, MSG_NOSIGNAL);
      close(Peer);
    }
  }
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::vector<Clock::time_point> FConnections;
  std::thread FThread;
};

class ScheduleRunTest : public testing::NorvaleRunTest {
 protected:
  void SetUp() override {
    // Each test starts from no schedules, runs or errors, with its own copy
    // of the report and the orders it is run on.
    RunStoreSQL({"DELETE FROM COReportSchedule", "DELETE FROM COSentReport", "DELETE FROM COErrorLog"});
    auto Client = StoreClient();
    for (const std::u16string& SQL : testing::ScheduledSalesOrders("2024-12-10", "2024-12-09")) {
      diridi::TDIRIDIQuery Q(nullptr);
      Q.SetSessionName(Client->Session().SessionName());
      Q.SetDatabaseName(u"StoreData");
      Q.SetSQL(SQL);
      Q.ExecSQL();
    }
    Client->Open("POS System Data", "SystemData");
    Report = testing::AddReportTemplate(Client->Session().SessionName(), u"SystemData", "Scheduled Sales",
                                        testing::kScheduledSalesTemplate);
    std::filesystem::create_directories(Exports());
  }

  std::string Exports() const { return RootPath("Pellmore\\Norvale\\Exports"); }

  // The seed row of a due daily schedule Name of the test's report, with
  // Fields added or put in place of these (values written as the seed
  // command reads them).
  std::string ScheduleRow(const std::string& Name, const std::map<std::string, std::string>& Fields) const {
    std::map<std::string, std::string> All{{"Schedule Name", Name},
                                           {"Report Number", std::to_string(Report)},
                                           {"Report Name", "Scheduled Sales"},
                                           {"Enabled", "T"},
                                           {"Type", "Daily"},
                                           {"Start Date", "2024-12-01"},
                                           {"Time", "09:00"},
                                           {"Frequency", "1"},
                                           {"Copies", "1"},
                                           {"Next Run Time", "2024-12-10 09:00"},
                                           {"User Code", "100"}};
    for (const auto& [Field, Value] : Fields) All[Field] = Value;
    std::string Row = "COReportSchedule";
    for (const auto& [Field, Value] : All) Row += ";" + Field + "=" + Value;
    return Row;
  }

  std::vector<TScheduleRow> Schedules() {
    auto Client = StoreClient();
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Client->Session().SessionName());
    T.SetDatabaseName(u"StoreData");
    T.SetTableName(u"COReportSchedule");
    T.Open();
    std::vector<TScheduleRow> Rows;
    const auto Moment = [&](const char16_t* Field) {
      const double V = T.FieldByName(Field)->IsNull() ? 0 : T.FieldByName(Field)->AsDateTime();
      return V == 0 ? std::string("0") : diridi::FormatDateTime("yyyy-mm-dd hh:nn", V);
    };
    for (T.First(); !T.Eof(); T.Next()) {
      Rows.push_back({diridi::ToAnsi(T.FieldByName(u"Schedule Name")->AsString()),
                      T.FieldByName(u"Enabled")->AsBoolean(), Moment(u"Next Run Time"), Moment(u"Last Run Time")});
    }
    T.Close();
    return Rows;
  }

  bool AllRun() {
    const std::vector<TScheduleRow> Rows = Schedules();
    for (const TScheduleRow& R : Rows) {
      if (R.LastRun == "0") return false;
    }
    return !Rows.empty();
  }

  // "Schedule Name|Number" of the sent reports, in order.
  std::vector<std::string> SentReports() {
    auto Client = StoreClient();
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Client->Session().SessionName());
    T.SetDatabaseName(u"StoreData");
    T.SetTableName(u"COSentReport");
    T.Open();
    std::vector<std::string> Rows;
    for (T.First(); !T.Eof(); T.Next()) {
      Rows.push_back(diridi::ToAnsi(T.FieldByName(u"Schedule Name")->AsString()) + "|" +
                     std::to_string(T.FieldByName(u"Number")->AsInteger()));
    }
    T.Close();
    return Rows;
  }

  // "Schedule Name|Description|Error" of the error log, in order.
  std::vector<std::string> ErrorLog() {
    auto Client = StoreClient();
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Client->Session().SessionName());
    T.SetDatabaseName(u"StoreData");
    T.SetTableName(u"COErrorLog");
    T.Open();
    std::vector<std::string> Rows;
    for (T.First(); !T.Eof(); T.Next()) {
      Rows.push_back(diridi::ToAnsi(T.FieldByName(u"Schedule Name")->AsString()) + "|" +
                     diridi::ToAnsi(T.FieldByName(u"Description")->AsString()) + "|" +
                     diridi::ToAnsi(T.FieldByName(u"Error")->AsString()));
    }
    T.Close();
    return Rows;
  }

  // What the schedules, the runs and the error log hold, for a failure.
  std::string State() {
    std::string Text;
    for (const TScheduleRow& R : Schedules()) {
      Text += R.Name + " enabled " + std::to_string(R.Enabled) + " next " + R.NextRun + " last " + R.LastRun + "\n";
    }
    Text += "sent reports: " + std::to_string(SentReports().size()) + "\nerror log:\n";
    for (const std::string& Row : ErrorLog()) Text += Row + "\n";
    return Text + TranscriptText() + ErrorsText();
  }

  int Report = 0;
};

TEST_F(ScheduleRunTest, DueSchedulesAreArchivedExportedMailedPrintedAndMovedOn) {
  diridi::TSmtpSink Sink("plain", Home().File("sink-reports"));
  ASSERT_NE(Sink.Port(), 0);
  const std::string Spool = Home().File("spool");
  std::filesystem::create_directories(Spool);
  std::ofstream(Spool + "/printers") << "Front Desk\nOffice\n";
  ExtraEnv = {"PELLMORE_PRINT_SPOOL=" + Spool};

  // Today's orders of the customers "Zed Alp%": a text line and a date line
  // with preset "1".
  const std::string Filters =
      "Business Day\\;0\\;0\\;Orders\\;False\\;1\\;\r\nCustomer Name\\;6\\;\\;Orders\\;False\\;Zed Alp%\\;\r\n";
  const char* const Formats[] = {"PDF", "XLS", "TXT", "HTM", "RTF", "JPG", "BMP", "RET"};
  std::vector<std::string> Args{"--option", "CO SMTP Server=127.0.0.1", "--option",
                                "CO SMTP Port=" + std::to_string(Sink.Port()), "--option", "CO SMTP Port Type=",
                                "--option", "CO Email From Default=store@norvale.test"};
  for (const std::string Format : Formats) {
    std::map<std::string, std::string> Fields{
        {"Filters", Filters},
        {"Auto Export", "T"},
        {"Export Filename", "c:\\Pellmore\\Norvale\\Exports\\sales." + Format}};
    if (Format == "PDF") {
      Fields.insert({{"Auto Email", "T"},
                     {"Email Address", "manager@store.test\r\nowner@store.test\r\n"},
                     {"Email From", "reports@store.test"},
                     {"Email Reply", "office@store.test"},
                     {"Email Subject", "Report Title"},
                     {"Auto Print", "T"},
                     {"Printer", "Office"},
                     {"Copies", "2"}});
    }
    if (Format == "TXT") Fields["Type"] = "Once";
    Args.insert(Args.end(), {"--row", ScheduleRow("Sales " + Format, Fields)});
  }
  Seed(Args);

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  // The first walk comes 10 s after the start and runs them all.
  ASSERT_TRUE(WaitFor([&] { return AllRun() && Sink.MessageCount() >= 1; }, 120)) << State();
  EXPECT_EQ(Program->Stop(), 0) << ErrorsText();
  EXPECT_EQ(ErrorLog(), std::vector<std::string>{});

  // Each run is archived under its sent report's number, and the archive
  // reads back with the filtered lines.
  const std::vector<std::string> Sent = SentReports();
  ASSERT_EQ(Sent.size(), std::size(Formats));
  for (std::size_t I = 0; I < Sent.size(); ++I) {
    EXPECT_EQ(Sent[I].substr(0, Sent[I].find('|')), std::string("Sales ") + Formats[I]);
    const std::string Archive =
        RootPath("Pellmore\\Norvale\\Archives\\" + Sent[I].substr(Sent[I].find('|') + 1) + ".raf");
    ASSERT_TRUE(std::filesystem::exists(Archive)) << Archive;
    const std::string Bytes = diridi::FileBytes(Archive);
    const diridi::TPageModel Model =
        diridi::ReadArchive(reinterpret_cast<const diridi::Byte*>(Bytes.data()), Bytes.size());
    std::string Texts;
    for (const diridi::TReportPage& Page : Model.Pages) {
      for (const diridi::TPageItem& Item : Page.Items) Texts += Item.Text + "|";
    }
    EXPECT_NE(Texts.find("Zed Alpine|Zed Alp%|"), std::string::npos) << Texts;
    EXPECT_EQ(Texts.find("Zed Beta"), std::string::npos) << Texts;
  }

  // Every export read back by the reader of its format: today's orders of
  // the prefix with the filter's pass value, nothing else.
  struct TExport {
    const char* Format;
    std::vector<std::string> Expected;
  };
  const TExport Exported[] = {
      {"PDF", {"Scheduled Sales", "95001", "Zed Alpha", "95004", "Zed Alpine", "Zed Alp%"}},
      {"XLS", {"Scheduled Sales", "95001", "Zed Alpha", "95004", "Zed Alpine", "Zed Alp%"}},
      {"HTM", {"Scheduled Sales", "95001", "Zed Alpha", "95004", "Zed Alpine", "Zed Alp%"}},
      {"RTF", {"Scheduled Sales", "95001", "Zed Alpha", "95004", "Zed Alpine", "Zed Alp%"}},
      {"RET", {"Scheduled Sales", "95001", "Zed Alpha", "95004", "Zed Alpine", "Zed Alp%"}},
      {"JPG", {"JPEG image data"}},
      {"BMP", {"PC bitmap"}},
  };
  for (const TExport& E : Exported) {
    const std::string Text = testing::ExportText(Exports() + "/sales." + E.Format);
    for (const std::string& Expected : E.Expected) {
      EXPECT_NE(Text.find(Expected), std::string::npos) << E.Format << ": " << Expected << "\n" << Text;
    }
    for (const char* Left : {"Zed Beta", "95002", "95003"}) {
      EXPECT_EQ(Text.find(Left), std::string::npos) << E.Format << ": " << Left << "\n" << Text;
    }
  }
  // The pictures are pages with the lines drawn on them (a blank page has
  // no dark pixel).
  const auto DarkPixels = [](const std::string& Rgb, std::size_t From, std::size_t Step) {
    int Dark = 0;
    for (std::size_t I = From; I + 2 < Rgb.size(); I += Step) {
      Dark += static_cast<unsigned char>(Rgb[I]) < 128 && static_cast<unsigned char>(Rgb[I + 1]) < 128 &&
              static_cast<unsigned char>(Rgb[I + 2]) < 128;
    }
    return Dark;
  };
  const std::string Jpeg = diridi::FileBytes(Exports() + "/sales.JPG");
  const diridi::TRgbImage Picture = diridi::DecodeJpeg(std::vector<diridi::Byte>(Jpeg.begin(), Jpeg.end()));
  EXPECT_GT(DarkPixels(std::string(Picture.Pixels.begin(), Picture.Pixels.end()), 0, 3), 100);
  EXPECT_GT(DarkPixels(diridi::FileBytes(Exports() + "/sales.BMP"), 54, 3), 100);  // 3-byte pixels from byte 54
  // The text export holds exactly the selected lines and the pass value.
  EXPECT_EQ(diridi::FileBytes(Exports() + "/sales.TXT"), testing::kScheduledSalesText);

  // The mail, with the PDF made for it.
  ASSERT_EQ(Sink.MessageCount(), 1);
  const testing::TReceivedMail M = testing::ReceivedMail(Sink, 1, Home().Dir());
  EXPECT_EQ(M.From, "\"reports@store.test\" <reports@store.test>");
  EXPECT_EQ(M.ReplyTo, "office@store.test");
  EXPECT_EQ(M.To, "manager@store.test, owner@store.test");
  EXPECT_EQ(M.Subject, "Scheduled Sales");
  EXPECT_EQ(M.Body, "Your report from Norvale Remote is attached to this email.\r\n");
  EXPECT_EQ(M.Envelope.substr(0, M.Envelope.find('|', M.Envelope.find('|') + 1)),
            "reports@store.test|manager@store.test,owner@store.test");
  EXPECT_EQ(M.AttachmentName, "Scheduled Sales (12-10-2024).pdf");
  const std::string Pdf = RootPath("Pellmore\\Norvale\\Temp\\Scheduled Sales (12-10-2024).pdf");
  EXPECT_EQ(M.Attachment, diridi::FileBytes(Pdf));
  EXPECT_NE(testing::ExportText(Pdf).find("Zed Alpine"), std::string::npos);

  // The print job: the schedule's printer and copies.
  EXPECT_EQ(diridi::FileBytes(Spool + "/job-1.txt"), "printer=Office\ncopies=2\ntitle=Scheduled Sales\n");
  EXPECT_NE(testing::ExportText(Spool + "/job-1.pdf").find("Zed Alpine"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Spool + "/job-2.txt"));

  // The daily schedules come back tomorrow at 9:00; the "Once" one is done.
  for (const TScheduleRow& Row : Schedules()) {
    EXPECT_EQ(Row.LastRun.substr(0, 13), "2024-12-10 15") << Row.Name;
    if (Row.Name == "Sales TXT") {
      EXPECT_FALSE(Row.Enabled);
      EXPECT_EQ(Row.NextRun, "0");
    } else {
      EXPECT_TRUE(Row.Enabled) << Row.Name;
      EXPECT_EQ(Row.NextRun, "2024-12-11 09:00") << Row.Name;
    }
  }
}

TEST_F(ScheduleRunTest, MissingTemplateEndsTheWalkAndARefusedMailServerIsTriedFiveTimes) {
  TRefusingSmtpServer Refusing;
  ASSERT_NE(Refusing.Port(), 0);
  Seed({"--option", "CO SMTP Server=127.0.0.1", "--option", "CO SMTP Port=" + std::to_string(Refusing.Port()),
        "--option", "CO SMTP Port Type=", "--option", "CO Email From Default=store@norvale.test", "--row",
        ScheduleRow("Missing template", {{"Report Number", "99999"}}), "--row",
        ScheduleRow("Refused mail", {{"Auto Email", "T"}, {"Email Address", "manager@store.test\r\n"}})});

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  // The first walk stops at the missing template ...
  ASSERT_TRUE(WaitFor([&] { return !ErrorLog().empty(); }, 120)) << State();
  const Clock::time_point FirstWalk = Clock::now();
  EXPECT_EQ(SentReports(), std::vector<std::string>{});
  std::vector<TScheduleRow> Rows = Schedules();
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].NextRun, "2024-12-11 09:00");  // put off as if it had run
  EXPECT_EQ(Rows[1].LastRun, "0");
  // ... and the next one, ten seconds later, runs the other schedule.
  ASSERT_TRUE(WaitFor([&] { return ErrorLog().size() >= 2; }, 60)) << State();
  EXPECT_EQ(Program->Stop(), 0) << ErrorsText();

  const std::vector<std::string> Errors = ErrorLog();
  ASSERT_EQ(Errors.size(), 2u) << State();
  const std::string Loading = "Missing template|Error loading report|";
  EXPECT_EQ(Errors[0].substr(0, Loading.size()), Loading);
  EXPECT_GT(Errors[0].size(), Loading.size());  // with the reason
  const std::string Connecting = "Refused mail|Error connecting to mail server|";
  EXPECT_EQ(Errors[1].substr(0, Connecting.size()), Connecting);
  EXPECT_NE(Errors[1].find("554"), std::string::npos) << Errors[1];
  const std::vector<std::string> Sent = SentReports();
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].substr(0, 13), "Refused mail|");

  // Five attempts about a second apart, the first a walk after the error.
  const std::vector<Clock::time_point> Attempts = Refusing.Connections();
  ASSERT_EQ(Attempts.size(), 5u);
  EXPECT_GT(Attempts[0] - FirstWalk, std::chrono::seconds(7));
  for (std::size_t I = 1; I < Attempts.size(); ++I) {
    EXPECT_GE(Attempts[I] - Attempts[I - 1], std::chrono::milliseconds(950)) << I;
    EXPECT_LT(Attempts[I] - Attempts[I - 1], std::chrono::milliseconds(3000)) << I;
  }

  Rows = Schedules();
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].NextRun, "2024-12-11 09:00");
  EXPECT_EQ(Rows[1].NextRun, "2024-12-11 09:00");
  EXPECT_EQ(Rows[1].LastRun.substr(0, 13), "2024-12-10 15");
}

}  // namespace
}  // namespace backoffice
