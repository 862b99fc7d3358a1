// What the report-mail and schedule-runner tests share: the central-office
// tables laid out as the data creator makes them, in the stand-in's "POS
// Data"; the error log read back; a received mail taken apart by Python's
// own e-mail parser.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/data/tests/data_test_support.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice::testing {

// The main window's working folders (under the scratch home's root).
inline constexpr const char* kScheduleTempDir = "c:\\Pellmore\\Norvale\\Temp";
inline constexpr const char* kScheduleArchiveDir = "c:\\Pellmore\\Norvale\\Archives";

// An empty central-office table Name, made from its definition.
inline void MakeCOTable(const char16_t* Name) {
  DropAppTable(Name);
  diridi::TDIRIDITable T(nullptr);
  T.SetSessionName(u"RemoteSession");
  T.SetDatabaseName(u"AppDatabase");
  T.SetTableName(Name);
  datacreator::CreateCOTable(T, datacreator::COTableDefinition(Name));
}

// The rows of "COErrorLog": "Schedule Name|Description|Error".
inline std::vector<std::string> ErrorLogRows() {
  diridi::TDIRIDITable T(nullptr);
  OpenAppTable(T, u"COErrorLog", u"By Number");
  std::vector<std::string> Rows;
  for (T.First(); !T.Eof(); T.Next()) {
    Rows.push_back(diridi::MessageText(T.FieldByName(u"Schedule Name")->AsString()) + "|" +
                   diridi::MessageText(T.FieldByName(u"Description")->AsString()) + "|" +
                   diridi::MessageText(T.FieldByName(u"Error")->AsString()));
  }
  return Rows;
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
