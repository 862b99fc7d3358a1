// What the schedule tests in process and NorvaleRemote's end-to-end run
// share: a report of orders numbered from 95000 whose lines show the
// customer filter's pass value, with the orders it is run on and a way to
// store it in "ReportItem"; and what a run leaves, read back from outside:
// an export file through the reader of its format, a received mail taken
// apart by Python's own e-mail parser.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backoffice/schedules/runner/schedule_runner.h"
#include "engine/components/table/table.h"
#include "platform/dataset/variant.h"
#include "platform/report/template/report_template.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice::testing {

// Orders of one customer prefix on the report's day and beside it; a
// calculated text of each line shows the customer filter's pass value.
inline constexpr const char* kScheduledSalesTemplate = R"(object Report: TReport
  DataPipeline = 'Orders'
  object TReportDataView
    PipelineName = 'Orders'
    PluginName = daDIRIDI
    DatabaseName = 'AppDatabase'
    DatabaseType = dtDIRIDI
    SQL = (
      'SELECT O."Business Day", O."Number" AS "Order Number", O."Customer Name", O."Total Amount"'
      'FROM "Order" O'
      'WHERE O."Number" >= 95000'
      'ORDER BY "Order Number"')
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
      Width = 80000
      Height = 9000
      Caption = 'Scheduled Sales'
    end
  end
  object TReportBand
    BandType = btDetail
    Height = 6000
    object OrderNumber: TReportDataText
      Width = 30000
      Height = 5500
      Save = True
      DataPipeline = 'Orders'
      DataField = 'Order Number'
    end
    object Customer: TReportDataText
      Left = 35000
      Width = 80000
      Height = 5500
      Save = True
      SaveOrder = 1
      DataPipeline = 'Orders'
      DataField = 'Customer Name'
    end
    object Filter: TReportCalcText
      Left = 120000
      Width = 50000
      Height = 5500
      Save = True
      SaveOrder = 2
      Expression = 'GetReportPassValue(''Orders Customer Name'')'
    end
  end
end
)";

// The orders the report is run on: three on Day ("yyyy-mm-dd"), one on the
// day before; the filters "Business Day" today and "Customer Name" like
// "Zed Alp%" select 95001 and 95004.
inline std::vector<std::u16string> ScheduledSalesOrders(const std::string& Day, const std::string& DayBefore) {
  std::vector<std::u16string> SQL{u"DELETE FROM \"Order\" WHERE \"Number\" >= 95000"};
  const std::pair<int, std::string> Orders[] = {
      {95001, "'" + Day + "', 'Zed Alpha'"},
      {95002, "'" + Day + "', 'Zed Beta'"},
      {95003, "'" + DayBefore + "', 'Zed Alpha'"},
      {95004, "'" + Day + "', 'Zed Alpine'"},
  };
  for (const auto& [N, Values] : Orders) {
    SQL.push_back(diridi::ToWide("INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Name\", \"Status\", "
                                 "\"Total Amount\") VALUES (" +
                                 std::to_string(N) + ", " + Values + ", 'Closed', 10)"));
  }
  return SQL;
}

// The text export of the report under those filters.
inline constexpr const char* kScheduledSalesText = "95001\tZed Alpha\tZed Alp%\r\n95004\tZed Alpine\tZed Alp%";

// A "ReportItem" row of Database in Session holding the template Text
// behind the 1385-byte header; its Number.
inline int AddReportTemplate(const std::u16string& Session, const std::u16string& Database, const char* Name,
                             const char* Text) {
  std::vector<diridi::Byte> Blob(kReportTemplateOffset, 0);
  const std::vector<diridi::Byte> Stream = diridi::TReportTemplate::LoadFromText(Text).SaveToBinary();
  Blob.insert(Blob.end(), Stream.begin(), Stream.end());
  diridi::TDIRIDITable T(nullptr);
  T.SetSessionName(Session);
  T.SetDatabaseName(Database);
  T.SetTableName(u"ReportItem");
  T.Open();
  T.Append();
  T.FieldByName(u"Name")->SetAsString(diridi::ToWide(Name));
  T.FieldByName(u"Template")->SetValue(diridi::Variant::FromBytes(Blob));
  T.Post();
  const int N = T.FieldByName(u"Number")->AsInteger();
  T.Close();
  return N;
}

// The text of export file Path as the reader of its format (by its
// extension) gives it, with the reader's complaints: pdftotext, xlrd
// (cells joined by "|"), xmllint (the body's text), unrtf; `file` for the
// pictures; the bytes of the text files.
inline std::string ExportText(const std::string& Path) {
  std::string Extension = std::filesystem::path(Path).extension().string();
  for (char& C : Extension) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  const std::string File = "'" + Path + "'";
  std::string Command = "cat " + File;
  if (Extension == ".PDF") {
    Command = "pdftotext " + File + " -";
  } else if (Extension == ".XLS") {
    Command = "/usr/bin/python3 -c \"import sys,xlrd\ns=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
              "print('|'.join(str(s.cell_value(r,c)) for r in range(s.nrows) for c in range(s.ncols)))\" " +
              File;
  } else if (Extension == ".HTM") {
    Command = "xmllint --nonet --xpath \"string(//*[local-name()='body'])\" " + File;
  } else if (Extension == ".RTF") {
    Command = "unrtf --text " + File;
  } else if (Extension == ".JPG" || Extension == ".BMP") {
    Command = "file " + File;
  }
  return diridi::CommandOutput(Command + " 2>&1");
}

// A message as its reader sees it (headers decoded).
struct TReceivedMail {
  std::string From, ReplyTo, To, Subject, Body;
  std::string AttachmentName, Attachment;  // the first attachment
  std::string Envelope;                    // the sink's envelope lines, joined by "|"
};

inline TReceivedMail ReceivedMail(const diridi::TSmtpSink& Sink, int N, const std::string& WorkDir) {
  const std::string Out = WorkDir + "/mail" + std::to_string(N);
  std::filesystem::create_directories(Out);
  diridi::CommandOutput(
      "/usr/bin/python3 -c \"import email,sys\n"
      "from email import policy\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default)\n"
      "o=sys.argv[2]\n"
      "for k in ['From','Reply-To','To','Subject']:\n"
      "  open(o+'/'+k,'w').write(str(m[k]) if m[k] is not None else '(none)')\n"
      "b=m.get_body(('plain',)); open(o+'/Body','w').write(b.get_content() if b else '')\n"
      "for a in m.iter_attachments():\n"
      "  open(o+'/Name','w').write(a.get_filename()); open(o+'/Data','wb').write(a.get_payload(decode=True)); break\" '" +
      Sink.OutDir() + "/" + std::to_string(N) + ".eml' '" + Out + "'");
  TReceivedMail M;
  M.From = diridi::FileBytes(Out + "/From");
  M.ReplyTo = diridi::FileBytes(Out + "/Reply-To");
  M.To = diridi::FileBytes(Out + "/To");
  M.Subject = diridi::FileBytes(Out + "/Subject");
  M.Body = diridi::FileBytes(Out + "/Body");
  M.AttachmentName = diridi::FileBytes(Out + "/Name");
  M.Attachment = diridi::FileBytes(Out + "/Data");
  for (const std::string& Line : Sink.Envelope(N)) M.Envelope += (M.Envelope.empty() ? "" : "|") + Line;
  return M;
}

}  // namespace backoffice::testing
