// ImportTable: records appended from delimited text. The file is read in
// chunks of up to 64 KiB; each pass parses the complete lines read so far
// (up to the last LF) and keeps the rest for the next chunk, so no token is
// ever split between two passes. Values may be unquoted or in single or
// double quotes (the import parser's tokens); a line ends with CR LF (a
// lone LF is taken as a line end as well); columns without a value keep the
// table's defaults.
//
// Unless the caller has a transaction open, the rows go in in batches, each
// batch one transaction of the table (committed every BatchRows rows), so
// that a row costs no table lock and no write of its own. When a line
// fails, the rows before it are committed, as they would have been one by
// one; only the failing line is missing (its own append is taken back
// whole), and the error is raised.
//
// Through its own batches the import also holds the table lock, when it can
// have it at once: every new record is then covered by it, so that no row
// takes and keeps a record lock of its own (the commit would give a million
// of them back one by one). When the table lock is not free (this session
// or another holds a record or the table lock), the rows lock their records
// one by one as any append does.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/transfer/delimited_values.h"
#include "engine/cursor/transfer/transfer_file.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/cursor/transfer/transfer_remote.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/import_parser.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/commit_interval.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

constexpr Integer kChunkSize = 65536;
constexpr char kEndOfText = 0;
constexpr char kLF = 10;
constexpr char kCR = 13;
// The parser's kinds of value token.
constexpr char kUnquoted = 1;
constexpr char kSingleQuoted = 3;
constexpr char kDoubleQuoted = 4;

// The import's own transactions: one started when the caller has none,
// committed (and the next begun) every BatchRows rows, and committed with its
// locks released at the end or when a line fails.
class TImportBatches {
 public:
  explicit TImportBatches(TDIRIDICursor& Cursor) : FCursor(Cursor), FDatabase(*Cursor.DatabaseManager()) {
    if (FDatabase.InTransaction()) return;
    const TDIRIDIEngineManager& Engine = GetEngineManager();
    FBatchRows = static_cast<Integer>(std::min<long long>(
        DefaultCommitInterval(std::max<Integer>(Cursor.PhysicalRecordSize(), 1), Engine.MaxDataBufferSize(),
                              Engine.MaxDataBufferCount()),
        1 << 20));
    FDatabase.StartTransaction(false, {Cursor.TableName()});
    FOwn = FDatabase.InTransaction();
    if (FOwn) {
      try {
        FTableLocked = TryLockTable();
      } catch (...) {
        FDatabase.RollbackTransaction(false);
        throw;
      }
    }
  }
  ~TImportBatches() {
    if (!FOwn || !FDatabase.InTransaction()) return;
    try {
      // Given back inside the transaction, the table lock goes with the
      // rollback's other locks.
      if (FTableLocked) FCursor.UnlockTable();
    } catch (...) {
    }
    try {
      FDatabase.RollbackTransaction(false);
    } catch (...) {
    }
  }
  TImportBatches(const TImportBatches&) = delete;
  TImportBatches& operator=(const TImportBatches&) = delete;

  void RowDone(Integer Count) {
    if (FOwn && Count % FBatchRows == 0) Commit(false);
  }
  // Commits the rows so far and ends the transaction.
  void Finish() {
    if (!FOwn) return;
    if (FTableLocked) {
      // Kept to the end of the transaction, which gives it back.
      FCursor.UnlockTable();
      FTableLocked = false;
    }
    FOwn = false;
    Commit(true);
  }

 private:
  // The table lock when it is free now: no wait for another session, and
  // none at all while this session holds the table lock already. Any
  // refusal leaves the rows to lock their records as an append does.
  bool TryLockTable() {
    if (FCursor.TableIsLocked()) return false;
    TDIRIDISessionManager& Session = *FCursor.SessionManager();
    const Byte Retries = Session.LockRetries();
    Session.SetLockRetries(0);
    bool Locked = false;
    try {
      FCursor.LockTable();
      Locked = true;
    } catch (const EDIRIDIError&) {
    }
    Session.SetLockRetries(Retries);
    return Locked;
  }

  void Commit(bool ReleaseLocks) {
    FDatabase.CommitTransaction(false, ReleaseLocks, false);
    FCursor.SynchLastUpdateStamps();
  }

  TDIRIDICursor& FCursor;
  TDIRIDIDatabaseManager& FDatabase;
  Integer FBatchRows = 1;
  bool FOwn = false;
  bool FTableLocked = false;
};

// One import's reading of tokens into records.
class TTextImport {
 public:
  TTextImport(TDIRIDICursor& Cursor, const TDIRIDITextTransfer& Transfer, TImportBatches& Batches)
      : FCursor(Cursor), FTransfer(Transfer), FBatches(Batches), FParser(&Cursor), FHeaderPending(Transfer.Headers) {
    FParser.SetFieldDelimiter(Transfer.Delimiter);
    FParser.ErrorCode = DIRIDI_IMPORTERROR;
    FParser.ErrorDBName = Cursor.ProperDatabaseName();
    FParser.ErrorTableName = Cursor.ProperTableName();
    FParser.ErrorContext = "import data";
    if (!Transfer.Headers) {
      for (const TDIRIDIFieldDefinition& Given : *Transfer.FieldDefinitions) {
        FColumns.push_back(Cursor.GetFieldDefinition(Given.FieldNum));
      }
    }
    FRecord.resize(Cursor.RecordSize());
    FCursor.InitRecord(FRecord.data());
  }

  // Parses Text (zero-terminated), whose first line is line LinesBefore + 1.
  // Last: nothing follows, so a line without its line end is complete.
  void Parse(const char* Text, Integer LinesBefore, bool Last) {
    FParser.SetExpression(Text);
    FParser.IncLines(LinesBefore);
    if (FColumns.empty() && !FHeaderPending) FParser.InvalidError("No fields specified");
    for (;;) {
      const char Kind = FParser.NextToken();
      if (Kind == kEndOfText) {
        if (Last && FLineHasContent) EndLine();
        return;
      }
      if (Kind == kCR) {
        if (FParser.NextToken() != kLF) FParser.ExpectedTokenError(kLF);
        EndLine();
        FParser.IncLine();
      } else if (Kind == kLF) {
        EndLine();
        FParser.IncLine();
      } else if (Kind == FTransfer.Delimiter) {
        FLineHasContent = true;
        ++FColumn;
      } else {
        FLineHasContent = true;
        TakeValue();
      }
    }
  }

  Integer Appended() const { return FAppended; }

 private:
  void TakeValue() {
    if (FHeaderPending) {
      // The header names the columns: each must be a field of the table.
      FColumns.push_back(FCursor.GetFieldDefinitionByName(FParser.TokenAsString()));
      return;
    }
    if (static_cast<std::size_t>(FColumn) >= FColumns.size()) FParser.InvalidError("Invalid number of fields");
    const TDIRIDIFieldDefinition& Field = *FColumns[static_cast<std::size_t>(FColumn)];
    if (Field.DataType == DIRIDI_BLOB) {
      FCursor.PutField(Field.FieldNum, FRecord.data(), nullptr, false, false);
      return;
    }
    if (!TextValue(Field, TokenValue(), FTransfer.Formats, FValue)) FParser.InvalidExpressionError();
    FCursor.PutField(Field.FieldNum, FRecord.data(), FValue.data(), false, false);
  }

  // The current token's value (the parser's TokenAsString): a view of the
  // text itself when there are no quotes to undo, which is the rule.
  std::string_view TokenValue() {
    const std::string_view Literal = FParser.TokenLiteral();
    switch (FParser.TokenKind()) {
      case kUnquoted:
        if (Literal.find_first_of("'\"") == std::string_view::npos) return Literal;
        break;
      case kSingleQuoted:
      case kDoubleQuoted: {
        if (Literal.size() < 2) break;
        const std::string_view Inner = Literal.substr(1, Literal.size() - 2);
        if (Inner.find(FParser.TokenKind() == kSingleQuoted ? '\'' : '"') == std::string_view::npos) return Inner;
        break;
      }
      default:
        break;
    }
    FToken = FParser.TokenAsString();
    return FToken;
  }

  void EndLine() {
    if (FHeaderPending) {
      if (FColumns.empty()) FParser.InvalidError("No fields specified");
      FHeaderPending = false;
    } else if (FLineHasContent) {
      FCursor.AppendRecord(FRecord.data(), false, true, false, false, false);
      ++FAppended;
      FBatches.RowDone(FAppended);
      FCursor.InitRecord(FRecord.data());
    }
    FLineHasContent = false;
    FColumn = 0;
  }

  TDIRIDICursor& FCursor;
  const TDIRIDITextTransfer& FTransfer;
  TImportBatches& FBatches;
  TDIRIDIImportParser FParser;
  std::vector<const TDIRIDIFieldDefinition*> FColumns;
  bool FHeaderPending;
  bool FLineHasContent = false;
  Integer FColumn = 0;
  Integer FAppended = 0;
  std::vector<Byte> FRecord;
  std::vector<Byte> FValue;
  AnsiString FToken;
};

}  // namespace

Integer TDIRIDICursor::ImportTable(const AnsiString& FileName, char Delimiter,
                                   const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions,
                                   const AnsiString& DateFormat, const AnsiString& TimeFormat, char DecimalSeparator,
                                   bool ReadHeaders, bool SendProgress) {
  CheckOpen();
  const TDIRIDITextTransfer Transfer{FileName,
                                     Delimiter,
                                     &FieldDefinitions,
                                     {DateFormat, TimeFormat, DecimalSeparator},
                                     ReadHeaders,
                                     SendProgress};
  if (IsRemote()) {
    RemoteTextTransfer(*this, REQUEST_IMPORTTABLE, Transfer);
    return 0;
  }
  TDIRIDITransferFile File(*this, FileName, false);
  const LargeInt FileSize = File.Size();
  TImportBatches Batches(*this);
  TTextImport Import(*this, Transfer, Batches);
  TDIRIDITransferProgress Progress(*this);
  // The text not parsed yet, one zero byte after it for the parser.
  std::vector<char> Buffer;
  std::size_t Pending = 0;
  LargeInt BytesRead = 0;
  Integer LinesBefore = 0;
  try {
    for (;;) {
      Buffer.resize(Pending + kChunkSize + 1);
      const Integer Read = File.Read(Buffer.data() + Pending, kChunkSize);
      BytesRead += Read;
      const bool Last = Read == 0;
      std::size_t End = Pending + static_cast<std::size_t>(Read);
      // A zero byte in the text would end the parser's text early.
      std::replace(Buffer.begin() + static_cast<std::ptrdiff_t>(Pending),
                   Buffer.begin() + static_cast<std::ptrdiff_t>(End), '\0', ' ');
      std::size_t Cut = End;
      if (!Last) {
        const void* LF = nullptr;
        for (std::size_t I = End; I > 0; --I) {
          if (Buffer[I - 1] == kLF) {
            LF = &Buffer[I - 1];
            break;
          }
        }
        Cut = LF == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(LF) - Buffer.data()) + 1;
      }
      if (Cut > 0 || Last) {
        const char Saved = Buffer[Cut];
        Buffer[Cut] = 0;
        Import.Parse(Buffer.data(), LinesBefore, Last);
        Buffer[Cut] = Saved;
        LinesBefore += static_cast<Integer>(std::count(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Cut), kLF));
        std::memmove(Buffer.data(), Buffer.data() + Cut, End - Cut);
        End -= Cut;
      }
      Pending = End;
      Progress.Report(BytesRead, FileSize);
      if (Last) break;
    }
  } catch (...) {
    // What was appended before the failure stays, as it would have row by
    // row; a failing commit leaves the batch to be rolled back.
    const std::exception_ptr Failure = std::current_exception();
    try {
      Batches.Finish();
    } catch (...) {
    }
    std::rethrow_exception(Failure);
  }
  Batches.Finish();
  Progress.Finish();
  ForceRefresh();
  return Import.Appended();
}

}  // namespace diridi
