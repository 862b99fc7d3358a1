// The SQL data files: every tests/sql/*.test file of this directory runs as
// one test, on a database of its own (a fresh scratch directory).
//
// A file is a list of records separated by blank lines; "#" starts a
// comment line. Records:
//
//   statement ok             the statement is prepared and executed
//   <SQL, one or more lines>
//
//   statement error          preparing or executing it fails with exactly
//   <SQL>                    this message: the error's code and text
//   ----
//   <code> <text>            (the database's name written <database>)
//
//   query <types>            a SELECT whose result has these column types
//   <SQL>                    (I integer, R float, T text or memo, B boolean, one
//   ----                     letter per column) and these rows, values
//   <rows>                   separated by tabs, NULL for a blank value
//
//   query <types> live       the same, asking for a live result; maxrows=N
//   <SQL>                    after the types caps the rows
//
//   plan [live]              the statement's execution plan, as these lines
//   <SQL>                    (the seconds of the footer written <s>), up
//   ----                     to a second "----" (a plan has blank lines)
//   <plan lines>
//   ----
//
//   statement count <n>      the statement is prepared and executed and
//   <SQL>                    reports n rows affected
//
//   table <name> <types>     the table's rows in its primary index order,
//   ----                     read through a cursor of their own (types and
//   <rows>                   rows as for query); no SQL
//
// SQL spans the record's lines up to "----" (or the blank line), joined by
// line breaks, so that error positions on later lines can be tested.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/number_text.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

struct TRecord {
  std::string Kind;       // "statement ok", "statement error", "query", "plan"
  std::string Argument;   // the query's column types
  std::string SQL;
  std::vector<std::string> Expected;
  int Line = 0;
};

std::string Trimmed(const std::string& Text) {
  const auto First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return {};
  const auto Last = Text.find_last_not_of(" \t\r");
  return Text.substr(First, Last - First + 1);
}

std::vector<TRecord> ReadRecords(const std::filesystem::path& File) {
  std::ifstream In(File);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(Line);
  }
  std::vector<TRecord> Records;
  std::size_t I = 0;
  while (I < Lines.size()) {
    const std::string Head = Trimmed(Lines[I]);
    if (Head.empty() || Head[0] == '#') {
      ++I;
      continue;
    }
    TRecord Record;
    Record.Line = static_cast<int>(I + 1);
    if (Head.rfind("query", 0) == 0) {
      Record.Kind = "query";
      Record.Argument = Trimmed(Head.substr(5));
    } else if (Head.rfind("statement count", 0) == 0) {
      Record.Kind = "statement count";
      Record.Argument = Trimmed(Head.substr(15));
    } else if (Head.rfind("table ", 0) == 0) {
      Record.Kind = "table";
      Record.Argument = Trimmed(Head.substr(6));
    } else {
      Record.Kind = Head;
    }
    ++I;
    std::string SQL;
    bool Separated = false;
    while (I < Lines.size() && !Trimmed(Lines[I]).empty()) {
      if (Trimmed(Lines[I]) == "----") {
        Separated = true;
        ++I;
        break;
      }
      if (!SQL.empty()) SQL += "\n";
      SQL += Lines[I];
      ++I;
    }
    Record.SQL = SQL;
    if (Separated && Record.Kind.rfind("plan", 0) == 0) {
      // A plan holds blank lines: its lines run to the next "----".
      while (I < Lines.size() && Trimmed(Lines[I]) != "----") Record.Expected.push_back(Lines[I++]);
      ++I;
    } else if (Separated) {
      // The expected lines run to the next blank line.
      while (I < Lines.size() && !Trimmed(Lines[I]).empty()) Record.Expected.push_back(Lines[I++]);
    }
    Records.push_back(Record);
  }
  return Records;
}

// "<code> <text>" of an engine error, the database's name (a scratch
// directory) written "<database>".
std::string ErrorText(const EDIRIDIEngineError& E, const std::string& DatabaseName) {
  std::string Text = E.what();
  const std::string Prefix = "DIRIDI Engine Error # ";
  if (Text.rfind(Prefix, 0) == 0) Text = Text.substr(Prefix.size());
  for (std::size_t At; !DatabaseName.empty() && (At = Text.find(DatabaseName)) != std::string::npos;) {
    Text.replace(At, DatabaseName.size(), "<database>");
  }
  return Text;
}

// One value of a result row in the data files' form.
std::string ValueText(TDIRIDICursor& Cursor, Word Pos, const Byte* Record, char Type) {
  const TDIRIDIFieldDefinition* Field = Cursor.FieldDefinition(Pos);
  std::vector<Byte> Value(std::max<std::size_t>(Field->DataSize, 8) + 1, 0);
  bool Blank = true;
  Cursor.GetField(Pos, Record, Value.data(), Blank);
  if (Blank) return "NULL";
  switch (Field->DataType) {
    case DIRIDI_STRING:
      return std::string(reinterpret_cast<const char*>(Value.data()));
    case DIRIDI_BOOLEAN:
      return GetUInt16LE(Value.data()) != 0 ? "TRUE" : "FALSE";
    case DIRIDI_SMALLINT:
      return std::to_string(static_cast<SmallInt>(GetUInt16LE(Value.data())));
    case DIRIDI_WORD:
      return std::to_string(GetUInt16LE(Value.data()));
    case DIRIDI_INTEGER:
      return std::to_string(GetInt32LE(Value.data()));
    case DIRIDI_LARGEINT:
      return std::to_string(static_cast<LargeInt>(GetUInt64LE(Value.data())));
    case DIRIDI_FLOAT:
      return FloatToStrDec('.', GetDoubleLE(Value.data()));
    case DIRIDI_BLOB:
      if (Type == 'T' && Field->SubType == DIRIDI_MEMO) {
        std::vector<Byte> Contents;
        Cursor.ReadBlobField(Pos, const_cast<Byte*>(Record), false, Contents);
        return std::string(Contents.begin(), Contents.end());
      }
      [[fallthrough]];
    default:
      return Type == 'T' ? std::string("<") + DataTypeName(Field->DataType, Field->SubType) + ">" : "?";
  }
}

// The footer's seconds written <s>.
std::string MaskSeconds(const std::string& Line) {
  if (Line.rfind(">>>>> ", 0) != 0) return Line;
  const auto In = Line.find(" rows affected in ");
  if (In == std::string::npos || Line.rfind(" seconds") == std::string::npos) return Line;
  return Line.substr(0, In) + " rows affected in <s> seconds";
}

class SqlDataFile : public ::testing::TestWithParam<std::string> {
 protected:
  // Temporary result tables live in the scratch directory.
  SqlDataFile() { Db.Session().SetPrivateDirectory(Db.Directory()); }

  // Prepares and executes; the statement stays for its result.
  TDIRIDIStatementManager* Run(const TRecord& Record, TDIRIDICursor*& Result, std::string& Plan) {
    auto* Statement = new TDIRIDIStatementManager(&Db.Database());
    Statements.emplace_back(Statement);
    if (Record.Kind == "plan live") Statement->SetWantLiveResult(true);
    if (Record.Kind == "query") {
      std::istringstream Options(Record.Argument);
      std::string Option;
      Options >> Option;
      while (Options >> Option) {
        if (Option == "live") Statement->SetWantLiveResult(true);
        if (Option.rfind("maxrows=", 0) == 0) Statement->SetMaxNumOfRows(std::stoi(Option.substr(8)));
      }
    }
    Statement->PrepareStatement(Record.SQL, 1, 1);
    AnsiString PlanText;
    Statement->ExecuteStatement(Result, TDIRIDIParameterBlock{}, Record.Kind.rfind("plan", 0) == 0, PlanText, false, false,
                                false);
    Plan = PlanText;
    return Statement;
  }

  void Check(const TRecord& Record) {
    const std::string Where = GetParam() + ":" + std::to_string(Record.Line);
    TDIRIDICursor* Result = nullptr;
    std::string Plan;
    if (Record.Kind == "statement ok") {
      try {
        Run(Record, Result, Plan);
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Where << ": " << ErrorText(E, Db.Database().ProperDatabaseName());
      }
      return;
    }
    if (Record.Kind == "statement count") {
      try {
        TDIRIDIStatementManager* Statement = Run(Record, Result, Plan);
        EXPECT_EQ(std::to_string(Statement->RowsAffected()), Record.Argument) << Where << ": rows affected";
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Where << ": " << ErrorText(E, Db.Database().ProperDatabaseName());
      }
      return;
    }
    if (Record.Kind == "table") {
      const std::size_t Blank = Record.Argument.find(' ');
      const std::string Name = Record.Argument.substr(0, Blank);
      const std::string Types = Blank == std::string::npos ? std::string() : Trimmed(Record.Argument.substr(Blank));
      TDIRIDICursor Cursor(&Db.Database(), false);
      try {
        Cursor.SetTableName(Name);
        Cursor.SetReadOnly(true);
        Cursor.OpenCursor(false, false);
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Where << ": " << ErrorText(E, Db.Database().ProperDatabaseName());
        return;
      }
      EXPECT_EQ(Cursor.FieldCount(), Types.size()) << Where << ": column count";
      std::vector<std::string> Rows;
      std::vector<Byte> Buffer(Cursor.RecordSize());
      Cursor.SetToBegin();
      while (Cursor.GetNextRecord(Buffer.data()) == 0) {
        std::string Row;
        for (Word Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
          if (Pos > 1) Row += "\t";
          Row += ValueText(Cursor, Pos, Buffer.data(), Pos <= Types.size() ? Types[Pos - 1] : 'T');
        }
        Rows.push_back(Row);
      }
      Cursor.CloseCursor(false);
      EXPECT_EQ(Rows, Record.Expected) << Where;
      return;
    }
    if (Record.Kind == "statement error") {
      ASSERT_EQ(Record.Expected.size(), 1u) << Where << ": one error line expected";
      try {
        Run(Record, Result, Plan);
        ADD_FAILURE() << Where << ": no error";
      } catch (const EDIRIDIEngineError& E) {
        EXPECT_EQ(ErrorText(E, Db.Database().ProperDatabaseName()), Record.Expected[0]) << Where;
      }
      return;
    }
    if (Record.Kind == "query") {
      try {
        Run(Record, Result, Plan);
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Where << ": " << ErrorText(E, Db.Database().ProperDatabaseName());
        return;
      }
      ASSERT_NE(Result, nullptr) << Where;
      const std::string Types = Record.Argument.substr(0, Record.Argument.find(' '));
      // The hidden columns of a result (aggregate counts, marks) are not
      // shown.
      std::vector<Word> Shown;
      for (Word Pos = 1; Pos <= Result->FieldCount(); ++Pos) {
        if (!Result->FieldDefinition(Pos)->Hidden) Shown.push_back(Pos);
      }
      ASSERT_EQ(Shown.size(), Types.size()) << Where << ": column count";
      std::vector<std::string> Rows;
      std::vector<Byte> Buffer(Result->RecordSize());
      Result->SetToBegin();
      while (Result->GetNextRecord(Buffer.data()) == 0) {
        std::string Row;
        for (std::size_t I = 0; I < Shown.size(); ++I) {
          if (I > 0) Row += "\t";
          Row += ValueText(*Result, Shown[I], Buffer.data(), Types[I]);
        }
        Rows.push_back(Row);
      }
      EXPECT_EQ(Rows, Record.Expected) << Where;
      return;
    }
    if (Record.Kind == "plan" || Record.Kind == "plan live") {
      try {
        Run(Record, Result, Plan);
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Where << ": " << ErrorText(E, Db.Database().ProperDatabaseName());
        return;
      }
      std::vector<std::string> Lines;
      std::istringstream In(Plan);
      for (std::string Line; std::getline(In, Line);) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        Lines.push_back(MaskSeconds(Line));
      }
      while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
      std::string Shown;
      for (const std::string& Line : Lines) Shown += Line + "\n";
      EXPECT_EQ(Lines, Record.Expected) << Where << "; the plan:\n" << Shown;
      return;
    }
    ADD_FAILURE() << Where << ": unknown record \"" << Record.Kind << "\"";
  }

  TTestDatabase Db{false};
  struct TDeleter {
    void operator()(TDIRIDIStatementManager* Statement) const { delete Statement; }
  };
  // Freed before the database goes.
  std::vector<std::unique_ptr<TDIRIDIStatementManager, TDeleter>> Statements;
};

std::filesystem::path DataDirectory() { return std::filesystem::path(DIRIDI_SQL_SOURCE_DIR) / "tests" / "sql"; }

std::vector<std::string> DataFiles() {
  std::vector<std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(DataDirectory())) {
    if (Entry.path().extension() == ".test") Files.push_back(Entry.path().filename().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST_P(SqlDataFile, Runs) {
  const std::vector<TRecord> Records = ReadRecords(DataDirectory() / GetParam());
  ASSERT_FALSE(Records.empty()) << GetParam() << " holds no record";
  for (const TRecord& Record : Records) {
    Check(Record);
    // A statement keeps its tables open: each goes once its record is
    // checked, as a client frees its statements, so that later
    // statements may take the tables exclusively.
    Statements.clear();
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string Name = std::filesystem::path(Info.param).stem().string();
  for (char& Ch : Name) {
    if (!std::isalnum(static_cast<unsigned char>(Ch))) Ch = '_';
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlDataFile, ::testing::ValuesIn(DataFiles()), TestName);

}  // namespace
}  // namespace diridi
