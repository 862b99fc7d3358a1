/*
 * Prints tab-separated lines: either each table of a database with its row count, or the rows of
 * one table. RunShowCommand turns the command line into a request, Show connects and walks the
 * tables, and FieldText makes the text of a single cell.
 */
#include "apps/posserver/showing.h"

#include <ostream>

#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/field.h"

namespace posserver {

namespace {

std::string FieldText(diridi::TField& Field) {
  // The null test comes first, so a null blob prints as nothing and not as a size.
  if (Field.IsNull()) return {};
  if (Field.DataType() == diridi::ftBlob || Field.DataType() == diridi::ftGraphic) {
    return "<" + std::to_string(Field.Value().AsBytes().size()) + " bytes>";
  }
  // One row a line: line ends inside a memo are shown as blanks.
  std::string Text = diridi::MessageText(Field.AsString());
  // A tab is blanked as well because it separates the columns. Each character is replaced singly:
  // "a\r\nb" keeps its length and gets two blanks.
  for (char& C : Text) {
    if (C == '\r' || C == '\n' || C == '\t') C = ' ';
  }
  return Text;
}

}  // namespace

void Show(const TShowRequest& Request, std::ostream& Out) {
  const TStandInConnection Connection(Request.Target);
  if (Request.Table.empty()) {
    for (const std::string& Name : Connection.TableNames()) {
      const auto Table = Connection.Table(Name);
      Table->Open();
      Out << Name << '\t' << Table->RecordCount() << '\n';
      Table->Close();
    }
  } else {
    const auto Table = Connection.Table(Request.Table);
    Table->Open();
    std::vector<diridi::TField*> Fields;
    for (const std::string& Name : Request.Fields) Fields.push_back(Table->FieldByName(diridi::ToWide(Name)));
    // Named fields print in the order given, a repeated name twice; with none named, the table's
    // own order holds.
    if (Fields.empty()) {
      for (diridi::Integer I = 0; I < Table->FieldCount(); ++I) Fields.push_back(Table->Fields().Fields(I));
    }
    for (Table->First(); !Table->Eof(); Table->Next()) {
      for (std::size_t I = 0; I < Fields.size(); ++I) Out << (I > 0 ? "\t" : "") << FieldText(*Fields[I]);
      Out << '\n';
    }
    Table->Close();
  }
  Out.flush();
}

int RunShowCommand(const TCommandLine& Command, std::ostream& Out, std::ostream&) {
  TShowRequest Request;
  Request.Target = ReadStandInAddress(Command);
  Request.Table = Command.Value("--table");
  Request.Fields = Command.Values("--field");
  if (Request.Table.empty() && !Request.Fields.empty()) Command.Fail("--field needs --table");
  Show(Request, Out);
  return 0;
}

}  // namespace posserver
