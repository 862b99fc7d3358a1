// The report schedules end to end: the real NorvaleRemote, offscreen
// against the stand-in on loopback (norvale_run.h) with its sample
// templates and orders, and two schedules due since 9:00: a daily one
// archiving "Daily Sales", exporting it to a PDF and mailing it to an SMTP
// sink, and a "Once" one whose filters (today's orders of one customer)
// shape a text export. The schedule timer's first walk runs both.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "apps/NorvaleRemote/tests/norvale_run.h"
#include "platform/format/date_time_text.h"
#include "platform/report/archive/archive_file.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice {
namespace {

using testing::WaitFor;

struct TScheduleRow {
  std::string Name;
  bool Enabled = false;
  std::string NextRun;
  std::string LastRun;
};

class ScheduleRunTest : public testing::NorvaleRunTest {
 protected:
  std::string ReportNumber(const std::string& Name) {
    const std::string Lines = Show({"--database", "POS System Data", "--table", "ReportItem", "--field", "Number",
                                    "--field", "Name"});
    const std::size_t At = Lines.find("\t" + Name + "\n");
    if (At == std::string::npos) return "";
    const std::size_t Start = Lines.rfind('\n', At);
    return Lines.substr(Start == std::string::npos ? 0 : Start + 1, At - (Start == std::string::npos ? 0 : Start + 1));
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

  // The "Number" of the sent reports, in order.
  std::vector<diridi::Integer> SentReports() {
    auto Client = StoreClient();
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Client->Session().SessionName());
    T.SetDatabaseName(u"StoreData");
    T.SetTableName(u"COSentReport");
    T.Open();
    std::vector<diridi::Integer> Numbers;
    for (T.First(); !T.Eof(); T.Next()) Numbers.push_back(T.FieldByName(u"Number")->AsInteger());
    T.Close();
    return Numbers;
  }

  // The order numbers a query on the store's database gives.
  std::set<std::string> OrderNumbers(const std::string& Where) {
    auto Client = StoreClient();
    diridi::TDIRIDIQuery Q(nullptr);
    Q.SetSessionName(Client->Session().SessionName());
    Q.SetDatabaseName(u"StoreData");
    Q.SetSQL(diridi::ToWide("SELECT \"Number\" FROM \"Order\" WHERE " + Where));
    Q.Open();
    std::set<std::string> Numbers;
    for (Q.First(); !Q.Eof(); Q.Next()) Numbers.insert(std::to_string(Q.FieldByName(u"Number")->AsInteger()));
    Q.Close();
    return Numbers;
  }

  // What the schedules, the error log and the sink hold, for a failure.
  std::string State(const diridi::TSmtpSink& Sink) {
    std::string Text;
    for (const TScheduleRow& R : Schedules()) {
      Text += R.Name + " enabled " + std::to_string(R.Enabled) + " next " + R.NextRun + " last " + R.LastRun + "\n";
    }
    Text += "sent reports: " + std::to_string(SentReports().size()) + ", mails: " + std::to_string(Sink.MessageCount()) +
            "\nerror log:\n" +
            Show({"--database", "POS Data", "--table", "COErrorLog", "--field", "Schedule Name", "--field",
                  "Description", "--field", "Error"});
    return Text;
  }

  // The mail's headers and its one attachment (written to Out).
  static std::string UnpackReportMail(const std::string& Message, const std::string& Out) {
    return diridi::CommandOutput(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "for h in ('From','Reply-To','To','Subject'): print(h+': '+str(m[h]))\n"
        "for p in m.walk():\n"
        "  if p.get_filename():\n"
        "    print('attached: '+p.get_filename()); open(sys.argv[2],'wb').write(p.get_payload(decode=True))\n"
        "  elif p.get_content_type()=='text/plain': print(p.get_payload(decode=True).decode())\" '" +
        Message + "' '" + Out + "'");
  }
};

TEST_F(ScheduleRunTest, DueSchedulesAreArchivedExportedMailedAndMovedOn) {
  diridi::TSmtpSink Sink("plain", Home().File("sink-reports"));
  ASSERT_NE(Sink.Port(), 0);
  const std::string Report = ReportNumber("Daily Sales");
  ASSERT_FALSE(Report.empty());
  const std::string Exports = RootPath("Pellmore\\Norvale\\Exports");
  std::filesystem::create_directories(Exports);
  const std::string Common = "Report Number=" + Report +
                             ";Report Name=Daily Sales;Enabled=T;Start Date=2024-12-01;Time=09:00;Frequency=1;"
                             "Next Run Time=2024-12-10 09:00;User Code=100";
  Seed({"--option", "CO SMTP Server=127.0.0.1", "--option", "CO SMTP Port=" + std::to_string(Sink.Port()),
        "--option", "CO SMTP Port Type=", "--option", "CO Email From Default=store@norvale.test", "--row",
        "COReportSchedule;Schedule Name=Daily PDF;" + Common +
            ";Type=Daily;Auto Email=T;Email Address=manager@store.test\r\n;Email From=reports@store.test;"
            "Email Reply=office@store.test;Email Subject=Report Title;Auto Export=T;"
            "Export Filename=c:\\Pellmore\\Norvale\\Exports\\Daily.pdf",
        "--row",
        "COReportSchedule;Schedule Name=Once TXT;" + Common +
            ";Type=Once;Auto Export=T;Export Filename=c:\\Pellmore\\Norvale\\Exports\\Once.txt;"
            "Filters=Business Day\\;0\\;0\\;Orders\\;False\\;1\\;\r\nCustomer Name\\;0\\;\\;Orders\\;False\\;Avery "
            "Stone\\;\r\n"});

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  // The first walk comes 10 s after the start.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto Rows = Schedules();
        return Rows.size() == 2 && Rows[0].LastRun != "0" && Rows[1].LastRun != "0" && Sink.MessageCount() >= 1;
      },
      120))
      << State(Sink) << TranscriptText() << ErrorsText();
  EXPECT_EQ(Program->Stop(), 0) << ErrorsText();
  EXPECT_EQ(Show({"--database", "POS Data", "--table", "COErrorLog", "--field", "Schedule Name", "--field",
                  "Description", "--field", "Error"}),
            "");

  // Each run is archived under its sent report's number, and the archive
  // reads back.
  const std::vector<diridi::Integer> Sent = SentReports();
  ASSERT_EQ(Sent.size(), 2u);
  for (const diridi::Integer Number : Sent) {
    const std::string Archive = RootPath("Pellmore\\Norvale\\Archives\\" + std::to_string(Number) + ".raf");
    ASSERT_TRUE(std::filesystem::exists(Archive)) << Archive;
    const std::string Bytes = diridi::FileBytes(Archive);
    const diridi::TPageModel Model = diridi::ReadArchive(reinterpret_cast<const diridi::Byte*>(Bytes.data()), Bytes.size());
    EXPECT_FALSE(Model.Pages.empty());
  }

  // The PDF export, and the mail with the report's PDF.
  EXPECT_EQ(diridi::FileBytes(Exports + "/Daily.pdf").substr(0, 5), "%PDF-");
  ASSERT_EQ(Sink.MessageCount(), 1);
  const std::string Attached = Home().File("attached.pdf");
  EXPECT_EQ(UnpackReportMail(Sink.OutDir() + "/1.eml", Attached),
            "From: \"reports@store.test\" <reports@store.test>\nReply-To: office@store.test\nTo: manager@store.test\n"
            "Subject: Daily Sales\nYour report from Norvale Remote is attached to this email.\r\n\n"
            "attached: Daily Sales (12-10-2024).pdf\n");
  EXPECT_EQ(diridi::FileBytes(Attached),
            diridi::FileBytes(RootPath("Pellmore\\Norvale\\Temp\\Daily Sales (12-10-2024).pdf")));
  EXPECT_EQ(diridi::FileBytes(Attached).substr(0, 5), "%PDF-");

  // The text export holds exactly today's orders of that customer.
  const std::string Text = diridi::FileBytes(Exports + "/Once.txt");
  std::set<std::string> Found;
  const std::regex OrderNumber("\\b1[0-9]{3}\\b");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), OrderNumber); It != std::sregex_iterator(); ++It) {
    Found.insert(It->str());
  }
  const std::set<std::string> Expected = OrderNumbers(
      "\"Business Day\" = '2024-12-10' AND \"Customer Name\" = 'Avery Stone' AND \"Status\" NOT IN ('Void', 'New "
      "Void')");
  ASSERT_FALSE(Expected.empty());
  EXPECT_EQ(Found, Expected) << Text;

  // The daily schedule comes back tomorrow at 9:00; the "Once" one is done.
  const std::vector<TScheduleRow> Rows = Schedules();
  EXPECT_EQ(Rows[0].Name, "Daily PDF");
  EXPECT_TRUE(Rows[0].Enabled);
  EXPECT_EQ(Rows[0].NextRun, "2024-12-11 09:00");
  EXPECT_EQ(Rows[0].LastRun.substr(0, 13), "2024-12-10 15");
  EXPECT_EQ(Rows[1].Name, "Once TXT");
  EXPECT_FALSE(Rows[1].Enabled);
  EXPECT_EQ(Rows[1].LastRun.substr(0, 13), "2024-12-10 15");
}

}  // namespace
}  // namespace backoffice
