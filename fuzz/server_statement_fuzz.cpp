// Runs SQL statements from the input on a server started inside the
// process, through a session that logged in as a real client does: no
// statement, nor the fields a client sends with it, may crash the server,
// trip a sanitizer or leak, and every refusal is an engine error.
//
// Each input works on tables of its own in the session's in-memory
// database ("Memory" on the server, kept per client computer): "t" and "u"
// are made and filled first, and every memory table goes when the input
// ends. Two clients take turns:
//   - the engine's own remote session, whose statements prepare, execute
//     and read their results through remote cursors (forward, then back);
//   - a client that sends the statement requests itself, with the
//     prepare's line and column offsets and the execute's parameter block
//     taken from the input.
//
// Input: byte 0 flags: bit 0 raw client, bit 1 live result, bit 2 plan,
// bits 3-4 the row cap (none, 0, 1, 3), bits 5-6 the kind of every
// parameter (text, integer, NULL, memo), bit 7 the callbacks asked for
// (engine client only). Byte 1 the line and column offsets (raw client).
// The rest is up to eight statements separated by ';'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "fuzz/server_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

namespace {

// The tables every input starts with.
const char* const kSetup[] = {
    "CREATE TABLE t (a INTEGER, b VARCHAR(20), c FLOAT, d DATE, m MEMO, PRIMARY KEY (a))",
    "CREATE INDEX tb ON t (b DESC, c)",
    "INSERT INTO t VALUES (1, 'one', 1.5, '2020-01-02', 'first')",
    "INSERT INTO t VALUES (2, 'two', NULL, NULL, NULL)",
    "INSERT INTO t VALUES (3, 'three', -3, '1999-12-31', 'third row')",
    "CREATE TABLE u (id AUTOINC, a INTEGER, s VARCHAR(10), PRIMARY KEY (id))",
    "INSERT INTO u (a, s) VALUES (1, 'x')",
    "INSERT INTO u (a, s) VALUES (3, NULL)",
    "INSERT INTO u (a, s) VALUES (5, 'z')",
};

constexpr Integer kRowCaps[] = {-1, 0, 1, 3};
constexpr std::size_t kMaxStatements = 8;

struct TOptions {
  bool Raw = false;
  bool Live = false;
  bool Plan = false;
  Integer RowCap = -1;
  Byte ParameterKind = 0;
  bool Callbacks = false;
  Integer LineOffset = 1;
  Integer ColumnOffset = 1;
};

// Count parameters of the kind the input chose.
TDIRIDIParameterBlock Parameters(Integer Count, Byte Kind) {
  TDIRIDIParameterBlock Block;
  static const std::vector<Byte> Memo = {'m', 'e', 'm', 'o'};
  for (Integer I = 0; I < Count && I < 16; ++I) {
    const Integer Value = I + 1;
    switch (Kind) {
      case 0: AppendStringParameter(Block, std::to_string(Value)); break;
      case 1: AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Value); break;
      case 2: AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, nullptr); break;
      default: AppendBlobParameter(Block, 22, &Memo); break;
    }
  }
  return Block;
}

std::vector<AnsiString> Statements(const std::uint8_t* Data, std::size_t Size) {
  std::vector<AnsiString> Found;
  std::size_t Start = 0;
  for (std::size_t I = 0; I <= Size && Found.size() < kMaxStatements; ++I) {
    if (I == Size || Data[I] == ';') {
      if (I > Start) Found.emplace_back(reinterpret_cast<const char*>(Data + Start), I - Start);
      Start = I + 1;
    }
  }
  return Found;
}

// ---- The engine's own client ----

void NoProgress(void*, Word) {}
void NoLog(void*, const AnsiString&) {}
void GoOnAfterLoss(void*, Byte, const AnsiString&, bool& Continue, bool& StopAsking) {
  Continue = true;
  StopAsking = false;
}

// Reads the result forward and back, each field of each row.
void ReadResult(TDIRIDICursor& Result) {
  std::vector<Byte> Record(static_cast<std::size_t>(Result.RecordSize()) + 1, 0);
  std::vector<Byte> Field(4096, 0);
  Result.SetToBegin();
  for (Integer Row = 0; Row < 64 && Result.GetNextRecord(Record.data()) == 0; ++Row) {
    for (Word F = 1; F <= Result.FieldCount(); ++F) {
      const TDIRIDIFieldDefinition* Definition = Result.FieldDefinition(F);
      if (Definition == nullptr || Definition->DataType == DIRIDI_BLOB || Definition->DataSize >= 4096) continue;
      bool Blank = true;
      Result.GetField(F, Record.data(), Field.data(), Blank);
    }
  }
  Result.SetToEnd();
  for (Integer Row = 0; Row < 64 && Result.GetPriorRecord(Record.data()) == 0; ++Row) {
  }
}

void RunWithEngineClient(TFuzzServer& F, const TOptions& O, const std::vector<AnsiString>& SQL) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  TDIRIDISessionManager* Session = Engine.StartSession();
  try {
    Session->SetIsRemote(true);
    Session->SetAddress("127.0.0.1");
    Session->SetPort(F.MainPort);
    Session->SetUserName("Clerk");
    Session->SetPassword(kServerUserPassword);
    Session->SetEncryptPassword(kServerCipherPassword);
    Session->Remote().Connect();
    Session->Remote().Login();
    Session->Remote().RemoveAllRemoteMemoryTables();
    TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Memory", "", false, false, false);
    auto Run = [&](const AnsiString& Text, bool FromInput) {
      try {
        TDIRIDIStatementManager Statement(Database);
        if (FromInput) {
          Statement.SetWantLiveResult(O.Live);
          Statement.SetMaxNumOfRows(O.RowCap);
          if (O.Callbacks) {
            Statement.SetProgressCallback(nullptr, NoProgress);
            Statement.SetLogCallback(nullptr, NoLog);
            Statement.SetDataLostCallback(nullptr, GoOnAfterLoss);
          }
        }
        Statement.PrepareStatement(Text, 1, 1);
        TDIRIDICursor* Result = nullptr;
        AnsiString Plan;
        Statement.ExecuteStatement(Result, Parameters(FromInput ? 16 : 0, O.ParameterKind), FromInput && O.Plan, Plan,
                                   FromInput && O.Callbacks, FromInput && O.Callbacks, FromInput && O.Callbacks);
        if (Result != nullptr) ReadResult(*Result);
      } catch (const EDIRIDIEngineError&) {
      }
    };
    for (const char* Text : kSetup) Run(Text, false);
    for (const AnsiString& Text : SQL) Run(Text, true);
    Session->Remote().RemoveAllRemoteMemoryTables();
  } catch (const EDIRIDIEngineError&) {
  }
  // As the session component closes a remote session: a session that only
  // goes leaves the server a dead session to resume, with its transaction.
  Session->Remote().Logout();
  Engine.CloseSession(Session);
}

// ---- The client that sends the requests itself ----

void RunWithRawClient(TFuzzServer& F, const TOptions& O, const std::vector<AnsiString>& SQL) {
  TFuzzRawClient Client(F.MainPort, false, "Clerk");
  if (!Client.LoggedIn) return;
  const auto DropMemoryTables = [&] {
    Client.Call(REQUEST_DELALLMEMTABLES, [](TDIRIDIOutgoingMessage& M) { M.PackString("FUZZ"); });
  };
  DropMemoryTables();
  if (Client.Call(REQUEST_OPENDATADIR, [](TDIRIDIOutgoingMessage& M) {
        M.PackString("Memory");
        M.PackBoolean(false);
      }) != 0) {
    return;
  }
  const Integer DatabaseHandle = Client.Reply().UnpackInteger();
  auto Run = [&](const AnsiString& Text, bool FromInput) {
    if (Client.Call(REQUEST_CREATESTMT, [&](TDIRIDIOutgoingMessage& M) {
          PackCreateStatementRequest(M, DatabaseHandle);
        }) != 0) {
      return;
    }
    const Integer Handle = UnpackCreateStatementReply(Client.Reply());
    TDIRIDIPrepareRequest Prepare;
    Prepare.StatementHandle = Handle;
    Prepare.SQLText = Text;
    if (FromInput) {
      Prepare.WantLiveResult = O.Live;
      Prepare.MaxNumOfRows = O.RowCap;
      Prepare.SQLLineOffset = O.LineOffset;
      Prepare.SQLColumnOffset = O.ColumnOffset;
    }
    if (Client.Call(REQUEST_PREPARESTMT,
                    [&](TDIRIDIOutgoingMessage& M) { PackPrepareRequest(M, Prepare, kClientVersion); }) == 0) {
      TDIRIDIPrepareReplyHead Head;
      UnpackPrepareReplyHead(Client.Reply(), Head, kClientVersion);
      const TDIRIDIParameterBlock Params = Parameters(FromInput ? Head.ParametersCount : 0, O.ParameterKind);
      Client.Call(REQUEST_EXECUTESTMT, [&](TDIRIDIOutgoingMessage& M) {
        PackExecuteRequest(M, Handle, Params, FromInput && O.Plan, false, false, false, kClientVersion);
      });
    }
    Client.Call(REQUEST_FREESTMT, [&](TDIRIDIOutgoingMessage& M) { PackFreeStatementRequest(M, Handle); });
  };
  for (const char* Text : kSetup) Run(Text, false);
  for (const AnsiString& Text : SQL) Run(Text, true);
  DropMemoryTables();
  Client.Logout();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  TFuzzServer& F = FuzzServer();
  TOptions O;
  O.Raw = (Data[0] & 1) != 0;
  O.Live = (Data[0] & 2) != 0;
  O.Plan = (Data[0] & 4) != 0;
  O.RowCap = kRowCaps[(Data[0] >> 3) & 3];
  O.ParameterKind = static_cast<Byte>((Data[0] >> 5) & 3);
  O.Callbacks = (Data[0] & 128) != 0;
  // Offsets of 0 and below are a client's mistake the server must take.
  O.LineOffset = static_cast<Integer>(Data[1] & 15) - 2;
  O.ColumnOffset = static_cast<Integer>(Data[1] >> 4) - 2;
  const std::vector<AnsiString> SQL = Statements(Data + 2, Size - 2);
  try {
    if (O.Raw) {
      RunWithRawClient(F, O, SQL);
    } else {
      RunWithEngineClient(F, O, SQL);
    }
  } catch (const EDIRIDIEngineError&) {
  }
  return 0;
}
