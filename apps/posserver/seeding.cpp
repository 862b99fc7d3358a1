/*
 * Writes program options, a store code and extra rows into a database of a running server, as a
 * remote client. RunSeedCommand turns the command line into a TSeedRequest; Seed connects and
 * hands each item to a writer, which sets its fields through TSeedTable, converting texts by
 * column type. The writers find the connection by the names "Seed" and "SeedDatabase", so they
 * depend on Seed having set it up. Each write is posted by itself: an error ends the run, and
 * nothing here undoes the earlier ones.
 */
#include "apps/posserver/seeding.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "apps/posserver/standin_clock.h"
#include "apps/posserver/standin_server.h"
#include "apps/posserver/standin_setup.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/foundation/text/ascii_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/field.h"

namespace posserver {

namespace {

using diridi::ToWide;

// Gives messages such as: Staff.Code: "x" is not a whole number. It never returns, so callers go
// straight on to set the field.
[[noreturn]] void CannotRead(const std::string& Table, const std::string& Field, const std::string& Value,
                             const char* As) {
  throw std::runtime_error(Table + "." + Field + ": \"" + Value + "\" is not " + As);
}

// Sets Field from Text as its type wants it.
void SetFieldText(diridi::TField& Field, const std::string& Table, const std::string& Text) {
  const std::string Name = diridi::ToAnsi(Field.FieldName());
  // Empty text clears a field of whatever type, so "FIELD=" in a row blanks it.
  if (Text.empty()) {
    Field.Clear();
    return;
  }
  switch (Field.DataType()) {
    case diridi::ftBoolean: {
      // Case is ignored, but the word must match: "y" and "True" pass, "yes" is refused.
      const std::string Upper = diridi::AsciiUpperText(Text);
      if (Upper == "T" || Upper == "TRUE" || Upper == "Y" || Upper == "1") {
        Field.SetAsBoolean(true);
      } else if (Upper == "F" || Upper == "FALSE" || Upper == "N" || Upper == "0") {
        Field.SetAsBoolean(false);
      } else {
        CannotRead(Table, Name, Text, "a Boolean");
      }
      return;
    }
    case diridi::ftSmallint:
    case diridi::ftInteger:
    case diridi::ftWord:
    case diridi::ftLargeint:
    case diridi::ftAutoInc: {
      std::size_t Used = 0;
      long long Value = 0;
      // "12x" sets Used to 2 of 3 characters and is refused below. A text that is no number, or
      // too large, throws and leaves Used at 0, so the same test refuses it and names the field.
      try {
        Value = std::stoll(Text, &Used);
      } catch (...) {
      }
      if (Used == 0 || Used != Text.size()) CannotRead(Table, Name, Text, "a whole number");
      Field.SetAsLargeInt(Value);
      return;
    }
    case diridi::ftFloat:
    case diridi::ftCurrency:
    case diridi::ftBCD: {
      std::size_t Used = 0;
      double Value = 0;
      try {
        Value = std::stod(Text, &Used);
      } catch (...) {
      }
      // std::stod also reads "inf" and "nan", hence the extra test.
      if (Used == 0 || Used != Text.size() || !std::isfinite(Value)) CannotRead(Table, Name, Text, "a number");
      Field.SetAsFloat(Value);
      return;
    }
    case diridi::ftDate:
    case diridi::ftDateTime:
    case diridi::ftTimeStamp: {
      diridi::TDateTime Value = 0;
      if (!ParseLocalDateTime(Text, Value)) CannotRead(Table, Name, Text, "a date \"YYYY-MM-DD[ HH:MM[:SS]]\"");
      Field.SetAsDateTime(Value);
      return;
    }
    case diridi::ftTime: {
      diridi::TDateTime Value = 0;
      // 30 December 1899 is day 0, so the value holds the time alone: "18:00" gives 0.75.
      if (!ParseLocalDateTime("1899-12-30 " + Text, Value)) CannotRead(Table, Name, Text, "a time \"HH:MM[:SS]\"");
      Field.SetAsDateTime(Value);
      return;
    }
    default:
      Field.SetAsString(ToWide(Text));
  }
}

// A table of the seeded database.
class TSeedTable {
 public:
  // Leaves the table closed, so that a caller can choose an index before opening it.
  TSeedTable(const std::string& Name) : FName(Name), FTable(nullptr) {
    FTable.SetSessionName(u"Seed");
    FTable.SetDatabaseName(u"SeedDatabase");
    FTable.SetTableName(ToWide(Name));
  }
  diridi::TDIRIDITable& operator*() { return FTable; }
  diridi::TDIRIDITable* operator->() { return &FTable; }
  void Set(const std::string& Field, const std::string& Value) {
    SetFieldText(*FTable.FieldByName(ToWide(Field)), FName, Value);
  }

 private:
  std::string FName;
  diridi::TDIRIDITable FTable;
};

void WriteOption(const std::string& Key, const std::string& Value) {
  TSeedTable Options("ProgramOptions");
  Options->SetIndexName(u"By Property");
  Options->Open();
  // The search uses the index set above. Property is written only for a key not found; otherwise
  // the existing row gets the new value.
  if (Options->FindKey({diridi::Variant(ToWide(Key))})) {
    Options->Edit();
  } else {
    Options->Append();
    Options.Set("Property", Key);
  }
  Options.Set("Value", Value);
  Options->Post();
}

void WriteStoreCode(const std::string& Code) {
  TSeedTable Company("Company");
  Company->Open();
  Company->First();
  // Treats Company as a table of one row: the first is changed, and one is added only when there
  // is none.
  if (Company->IsEmpty()) {
    Company->Append();
  } else {
    Company->Edit();
  }
  Company.Set("Store Code", Code);
  Company->Post();
}

void WriteRow(const TSeedRow& Row) {
  TSeedTable Table(Row.Table);
  Table->Open();
  Table->Append();
  // Values are set in the order given, so a field named twice keeps the later one. A text that
  // cannot be converted throws before Post.
  for (const auto& [Field, Value] : Row.Values) Table.Set(Field, Value);
  Table->Post();
}

}  // namespace

// "Staff;Code=7;Note=a\;b" gives table Staff with Code "7" and Note "a;b". A backslash before any
// other character is kept as it is.
bool ParseSeedRow(const std::string& Text, TSeedRow& Row) {
  std::vector<std::string> Parts{""};
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\\' && I + 1 < Text.size() && Text[I + 1] == ';') {
      Parts.back() += ';';
      ++I;
    } else if (Text[I] == ';') {
      Parts.emplace_back();
    } else {
      Parts.back() += Text[I];
    }
  }
  Row = TSeedRow{};
  Row.Table = Parts[0];
  if (Row.Table.empty()) return false;
  for (std::size_t I = 1; I < Parts.size(); ++I) {
    const std::size_t Equals = Parts[I].find('=');
    // A trailing ";" leaves an empty last part and so fails here. The first "=" divides, so a
    // value may hold more of them.
    if (Equals == std::string::npos || Equals == 0) return false;
    Row.Values.emplace_back(Parts[I].substr(0, Equals), Parts[I].substr(Equals + 1));
  }
  return true;
}

void Seed(const TSeedRequest& Request, std::ostream& Out) {
  diridi::InitializeComponents();
  // Declared before the session and database so that it is destroyed after them, also when an
  // exception leaves the function.
  struct TFinalize {
    ~TFinalize() { diridi::FinalizeComponents(); }
  } Finalize;
  diridi::TDIRIDISession Session(nullptr);
  Session.SetSessionName(u"Seed");
  Session.SetSessionType(diridi::stRemote);
  Session.SetRemoteAddress(ToWide(Request.Address));
  Session.SetRemotePort(Request.Port);
  Session.SetRemoteUser(ToWide(Request.User));
  Session.SetRemotePassword(ToWide(Request.Password));
  Session.SetRemoteEncryptionPassword(ToWide(kStandInEncryptionPassword));
  diridi::TDIRIDIDatabase Database(nullptr);
  Database.SetDatabaseName(u"SeedDatabase");
  Database.SetSessionName(u"Seed");
  Database.SetRemoteDatabase(ToWide(Request.Database));
  Database.Open();

  for (const auto& [Key, Value] : Request.Options) {
    WriteOption(Key, Value);
    Out << "option " << Key << " = " << Value << '\n';
  }
  if (Request.SetStoreCode) {
    WriteStoreCode(Request.StoreCode);
    Out << "store code " << Request.StoreCode << '\n';
  }
  for (const TSeedRow& Row : Request.Rows) {
    WriteRow(Row);
    Out << "row added to " << Row.Table << '\n';
  }
  Out.flush();
  Database.Close();
  Session.Close();
}

int RunSeedCommand(const TCommandLine& Command, std::ostream& Out, std::ostream& Err) {
  TSeedRequest Request;
  Request.Port = Command.Number("--port", 1, 65535, kStandInMainPort);
  Request.Address = Command.Address("--address", Request.Address);
  Request.Database = Command.Value("--database", Request.Database);
  Request.User = Command.Value("--user", kAppUser);
  Request.Password = Command.Password("--password", kStandInPassword);
  for (const std::string& Option : Command.Values("--option")) {
    const std::size_t Equals = Option.find('=');
    if (Equals == std::string::npos || Equals == 0) Command.Fail("--option wants KEY=VALUE, not \"" + Option + "\"");
    Request.Options.emplace_back(Option.substr(0, Equals), Option.substr(Equals + 1));
  }
  // Kept apart from the value, so that an empty code, which clears the field, differs from an
  // absent option.
  Request.SetStoreCode = Command.Has("--store-code");
  Request.StoreCode = Command.Value("--store-code");
  for (const std::string& Text : Command.Values("--row")) {
    TSeedRow Row;
    if (!ParseSeedRow(Text, Row)) Command.Fail("--row wants TABLE;FIELD=VALUE;..., not \"" + Text + "\"");
    Request.Rows.push_back(std::move(Row));
  }
  // Options and rows are parsed by now, so a malformed one is reported before anything is written.
  Seed(Request, Out);
  return 0;
}

}  // namespace posserver
