// Execution of the data-definition and maintenance statements.
#include "engine/sql/execution/definition_execution.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// The query's target cursor as a reference. ExecuteError must not return here, since the next line
// dereferences the pointer that was just found null.
TDIRIDICursor& Target(TDIRIDIQueryManager& Query) {
  if (Query.FResultCursor == nullptr) Query.ExecuteError("The statement's table has not been located");
  return *Query.FResultCursor;
}

// Asks the database manager by name, so the answer doesn't need the cursor to be open.
bool TargetExists(TDIRIDIQueryManager& Query) {
  return Query.FResultDatabaseManager->TableExists(Target(Query).TableName(), false, false);
}

// The cursor closed again however the operation ends.
class TOpenTarget {
 public:
  // The two modes are set before OpenCursor because they describe how that open is to be made. The
  // object keeps a reference, so the cursor must outlive it.
  TOpenTarget(TDIRIDICursor& Cursor, bool Exclusive, bool ReadOnly) : FCursor(Cursor) {
    Cursor.SetExclusive(Exclusive);
    Cursor.SetReadOnly(ReadOnly);
    Cursor.OpenCursor(false, false);
  }
  // A failing close is swallowed: the destructor may run while another exception is unwinding, and
  // a second one leaving it would end the process. Read-only is put back to false for the
  // statement's next use, while the exclusive flag stays as set, so each operation sets it for
  // itself before it opens or works.
  ~TOpenTarget() {
    try {
      if (FCursor.IsOpen()) FCursor.CloseCursor(false);
    } catch (...) {
    }
    FCursor.SetReadOnly(false);
  }
  // Copying is ruled out because a copy going out of scope would close the cursor under the
  // original.
  TOpenTarget(const TOpenTarget&) = delete;
  TOpenTarget& operator=(const TOpenTarget&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

// Routes the cursor's events to the query, which is handed over as the client data and so must
// outlive their use. Call it before a TRowsLostScope is made: it sets the data-lost callback too
// and would replace the scope's answer.
void AttachCallbacks(TDIRIDIQueryManager& Query, TDIRIDICursor& Cursor) {
  Cursor.SetProgressCallback(&Query, &TDIRIDIQueryManager::ProgressForwarder);
  Cursor.SetSteppedProgressCallback(&Query, &TDIRIDIQueryManager::SteppedProgressForwarder);
  Cursor.SetLogCallback(&Query, &TDIRIDIQueryManager::LogForwarder);
  Cursor.SetDataLostCallback(&Query, &TDIRIDIQueryManager::DataLostForwarder);
}

// Narrows a parsed version to 16 bits. The range is tested first because the cast would wrap:
// 65536 would become 0 and -1 would become 65535.
Word UserVersion(TDIRIDIQueryManager& Query, Integer Value, const char* Which) {
  if (Value < 0 || Value > 0xFFFF) {
    Query.ExecuteError(AnsiString("The user ") + Which + " version must be between 0 and 65535");
  }
  return static_cast<Word>(Value);
}

// One given text parameter is enough. The callers then pass both character sets as the query holds
// them, but the stop words only when those themselves were set.
bool TextParamsGiven(const TDIRIDIQueryManager& Query) {
  return Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet;
}

// Creates the table from the definitions the query holds. The modes are set on the closed cursor
// first, and the IF NOT EXISTS test returns before any version is checked or anything is created.
void ExecuteCreateTable(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = Target(Query);
  Cursor.SetExclusive(true);
  Cursor.SetTemporary(false);
  Cursor.SetResultSet(false);
  if (Query.FOnlyIfNotExists && TargetExists(Query)) return;
  const bool Given = TextParamsGiven(Query);
  // With none of the three text parameters given, the stop words go as a null pointer and both
  // character sets as empty ones. If, say, only the space characters were given, the include
  // characters go as the query holds them and the stop words are still null.
  Cursor.CreateTable(Query.FLocaleID, UserVersion(Query, Query.FUserMajorVersion, "major"),
                     UserVersion(Query, Query.FUserMinorVersion, "minor"), Query.FEncrypted,
                     Query.FEncryptionPassword, Query.FDescription, Query.FIndexPageSize, Query.FBlobBlockSize,
                     Query.FLastAutoInc, Given && Query.FStopWordsSet ? &Query.FStopWords : nullptr,
                     Given ? Query.FSpaceChars : TDIRIDICharSet{}, Given ? Query.FIncludeChars : TDIRIDICharSet{},
                     false, Query.FFieldDefinitions, Query.FIndexCount, Query.FIndexDefinitions, false);
}


// Rows a new index or a new structure cannot take (duplicates of a unique
// key, values its checks refuse) would be dropped from the table. The
// statement's caller decides through its data-lost handler; without one
// the statement refuses and the table stays as it was. Values an ALTER
// TABLE converts or whose column it drops are what the statement asked
// for, so without a handler those go ahead (KeepRowsOnly).
struct TRowsLost {
  TDIRIDIQueryManager* Query;
  bool KeepRowsOnly = false;
  // Refused, Cause and Context hold the first refusal; later ones don't overwrite it, so the error
  // raised afterwards names the loss that stopped the statement.
  bool Refused = false;
  Byte Cause = 0;
  AnsiString Context;

  static constexpr Byte kKeyViolation = 1;
  static constexpr Byte kValidity = 2;

  // Answers one data-loss question. A handler on the statement decides when there is one. Without
  // it, KeepRowsOnly lets through causes other than 0, 1 and 2, so cause 3 continues while a key
  // violation is refused. Everything else is refused.
  static void Answer(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                     bool& StopAsking) {
    auto& State = *static_cast<TRowsLost*>(ClientData);
    TDIRIDIStatementManager* Statement = State.Query->StatementManager();
    if (Statement != nullptr && Statement->HasDataLostCallback()) {
      State.Query->DoDataLost(Cause, ContextInfo, Continue, StopAsking);
    } else if (State.KeepRowsOnly && Cause != 0 && Cause != kKeyViolation && Cause != kValidity) {
      // StopAsking is left alone here, so that agreeing to a converted value doesn't also agree to
      // a row lost later in the same operation.
      Continue = true;
    } else {
      Continue = false;
      StopAsking = true;
    }
    // A refusal by the statement's own handler is recorded as well, so the statement ends in an
    // error in that case too.
    if (!Continue && !State.Refused) {
      State.Refused = true;
      State.Cause = Cause;
      State.Context = ContextInfo;
    }
  }
};

// Puts a TRowsLost in as the cursor's data-lost answer, and the statement's
// own forwarder back when the scope ends, thrown out of or not.
class TRowsLostScope {
 public:
  // Lost must be declared before the scope and outlive it, because the cursor holds its address as
  // client data meanwhile.
  TRowsLostScope(TDIRIDICursor& Cursor, TRowsLost& Lost) : FCursor(Cursor), FQuery(*Lost.Query) {
    FCursor.SetDataLostCallback(&Lost, &TRowsLost::Answer);
  }
  // Without this the cursor would keep the address of a local TRowsLost after the function that
  // owned it had returned.
  ~TRowsLostScope() { FCursor.SetDataLostCallback(&FQuery, &TDIRIDIQueryManager::DataLostForwarder); }
  TRowsLostScope(const TRowsLostScope&) = delete;
  TRowsLostScope& operator=(const TRowsLostScope&) = delete;

 private:
  TDIRIDICursor& FCursor;
  TDIRIDIQueryManager& FQuery;
};

// Alters the table through the closed cursor. The two early returns come before the callbacks are
// attached, and a refused loss is turned into an error only after AlterTable has come back.
void ExecuteAlterTable(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = Target(Query);
  Cursor.SetExclusive(true);
  Cursor.SetTemporary(false);
  Cursor.SetResultSet(false);
  if (Query.FOnlyIfExists && !TargetExists(Query)) return;
  if (!Query.FStructureAltered) return;
  AttachCallbacks(Query, Cursor);
  // The true is KeepRowsOnly: without a handler, converted values and dropped columns pass, but
  // lost rows don't.
  TRowsLost Lost{&Query, true};
  const bool Given = TextParamsGiven(Query);
  {
    // The inner block ends the scope before any error is raised below, so the query's own
    // forwarder is already back by then.
    TRowsLostScope Answering(Cursor, Lost);
    Cursor.AlterTable(Query.FLocaleID, UserVersion(Query, Query.FUserMajorVersion, "major"),
                      UserVersion(Query, Query.FUserMinorVersion, "minor"), Query.FEncrypted,
                      Query.FEncryptionPassword, Query.FDescription, Query.FIndexPageSize, Query.FBlobBlockSize,
                      Query.FLastAutoInc, Given && Query.FStopWordsSet ? &Query.FStopWords : nullptr,
                      Given ? Query.FSpaceChars : TDIRIDICharSet{}, Given ? Query.FIncludeChars : TDIRIDICharSet{},
                      Query.FNoBackups, true, true, Query.FFieldDefinitions, Query.FIndexCount,
                      Query.FIndexDefinitions);
  }
  if (!Lost.Refused) return;
  // A key violation keeps its own error code, with the context the cursor reported; the other
  // causes get the general message.
  if (Lost.Cause == TRowsLost::kKeyViolation) Cursor.RaiseCursorError(DIRIDI_KEYVIOL, {}, Lost.Context);
  Query.ExecuteError("Rows that the new structure cannot take would be lost altering the table " +
                     Cursor.TableName());
}

void ExecuteCreateIndex(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = Target(Query);
  // The index to add is the entry at position FIndexCount, so with a count of 3 it is
  // FIndexDefinitions[3]. It is taken as a copy, whose name also serves the errors below.
  TDIRIDIIndexDefinition Definition = Query.FIndexDefinitions[Query.FIndexCount];
  if (Query.FOnlyIfNotExists) {
    // IF NOT EXISTS looks through a shared, read-only open, so an index that is already there
    // needs no exclusive access. The block closes the cursor again before the exclusive open that
    // follows.
    TOpenTarget Shared(Cursor, false, true);
    if (Cursor.IndexExists(Definition.IndexName)) return;
  }
  TOpenTarget Exclusive(Cursor, true, false);
  AttachCallbacks(Query, Cursor);
  TRowsLost Lost{&Query};
  {
    TRowsLostScope Answering(Cursor, Lost);
    Cursor.AddSecondaryIndex(Definition, false, true, true);
  }
  if (!Lost.Refused) return;
  // Here the error's context is the new index's name rather than the one passed with the loss.
  if (Lost.Cause == 1) Cursor.RaiseCursorError(DIRIDI_KEYVIOL, {}, Definition.IndexName);
  Query.ExecuteError("Rows that cannot be indexed would be lost creating the index " + Definition.IndexName);
}

// Drops an index under an exclusive open. The primary index is addressed by position 0 and the
// others by name.
void ExecuteDropIndex(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = Target(Query);
  TOpenTarget Open(Cursor, true, false);
  if (CompareTextA(Query.FResultIndexName, "PRIMARY") == 0) {
    // With IF EXISTS, an automatic primary index counts as no primary index, so the statement does
    // nothing.
    if (Query.FOnlyIfExists && Cursor.AutoPrimaryIndex()) return;
    Cursor.DeleteIndexByPos(0, true, true);
    return;
  }
  if (Query.FOnlyIfExists && !Cursor.IndexExists(Query.FResultIndexName)) return;
  Cursor.DeleteIndex(Query.FResultIndexName);
}

// The text file of EXPORT and IMPORT: relative names lie in the target's
// database directory; a server session may name no other place.
AnsiString TransferFileName(TDIRIDIQueryManager& Query) {
  // Delimiters are brought to one form first, because the tests below look for the backslash
  // alone.
  const AnsiString Name = NormalizePathDelimiters(Query.FResultFile);
  TDIRIDIDatabaseManager& Database = *Query.FResultDatabaseManager;
  const bool Absolute = !Name.empty() && Name[0] == '\\';
  // A colon anywhere in the name counts as a drive, not just one in second place.
  const bool Drive = Name.find(':') != AnsiString::npos;
  if (Query.IsServerSession()) {
    bool Parent = false;
    std::size_t Start = 0;
    // Walks the parts between backslashes: "a\..\b.txt" gives "a", ".." and "b.txt". Each is
    // trimmed, so ".." with blanks around it counts as well, while a name such as "a..b" doesn't.
    // Start may equal the size for the empty part after a trailing backslash; the next step takes
    // it past the size and ends the loop.
    while (Start <= Name.size()) {
      std::size_t End = Name.find('\\', Start);
      if (End == AnsiString::npos) End = Name.size();
      const AnsiString Part(TrimBlanks(std::string_view(Name).substr(Start, End - Start)));
      if (Part == "..") Parent = true;
      Start = End + 1;
    }
    if (Name.empty() || Absolute || Drive || Parent) {
      GetEngineManager().RaiseError(DIRIDI_OSEACCES, Query.FResultFile, {}, Database.ProperDatabaseName(),
                                    Target(Query).TableName());
    }
  }
  // A database in memory has no directory to put in front, so the name is used as given.
  if (Absolute || Drive || Database.InMemory()) return Name;
  return IncludeTrailingPathDelim(Database.Directory()) + Name;
}

// Copies of the fields to move: the table's own in position order, counted from 1, when the
// statement lists none, else the listed ones in the order they were written.
std::vector<TDIRIDIFieldDefinition> TransferFields(TDIRIDIQueryManager& Query, TDIRIDICursor& Cursor) {
  std::vector<TDIRIDIFieldDefinition> Fields;
  if (Query.FFields.empty()) {
    for (Word Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Fields.push_back(*Cursor.GetFieldDefinitionByPos(Pos));
    return Fields;
  }
  for (const AnsiString& Name : Query.FFields) Fields.push_back(*Cursor.GetFieldDefinitionByName(Name));
  return Fields;
}

void ExecuteExportOrImport(TDIRIDIQueryManager& Query, bool Export) {
  TDIRIDICursor& Cursor = Target(Query);
  // The name is settled before the table is opened, so a refused one costs no open.
  const AnsiString FileName = TransferFileName(Query);
  TOpenTarget Open(Cursor, Query.FResultExclusive, Export);
  Cursor.SetProgressCallback(&Query, &TDIRIDIQueryManager::ProgressForwarder);
  if (Export) {
    Query.FRowsAffected = Cursor.ExportTable(FileName, Query.FDelimiter, TransferFields(Query, Cursor),
                                             Query.FDateFormat, Query.FTimeFormat, Query.FDecSeparator,
                                             Query.FHeaders, true);
  } else {
    // With headers the list goes to the import empty, and the names in FFields aren't looked up.
    const std::vector<TDIRIDIFieldDefinition> Fields =
        Query.FHeaders ? std::vector<TDIRIDIFieldDefinition>{} : TransferFields(Query, Cursor);
    Query.FRowsAffected = Cursor.ImportTable(FileName, Query.FDelimiter, Fields, Query.FDateFormat,
                                             Query.FTimeFormat, Query.FDecSeparator, Query.FHeaders, true);
  }
}

// Runs the remaining statements. IF EXISTS is settled here for all of them, so DROP INDEX on a
// missing table also ends quietly. Some operations work under TOpenTarget, while the others get a
// closed cursor with its modes set.
void ExecuteMaintenance(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = Target(Query);
  if (Query.FOnlyIfExists && !TargetExists(Query)) return;
  switch (Query.FQueryType) {
    case qtEmptyTable: {
      TOpenTarget Open(Cursor, true, false);
      // Counted before the table is emptied, as nothing would be left to count afterwards.
      Query.FRowsAffected = Cursor.TotalRecordCount();
      Cursor.EmptyTable();
      break;
    }
    case qtOptimizeTable:
      Cursor.SetExclusive(true);
      Cursor.SetProgressCallback(&Query, &TDIRIDIQueryManager::ProgressForwarder);
      Query.FRowsAffected = Cursor.OptimizeTable(Query.FResultIndexName, Query.FNoBackups, true);
      break;
    case qtExportTable:
      ExecuteExportOrImport(Query, true);
      break;
    case qtImportTable:
      ExecuteExportOrImport(Query, false);
      break;
    case qtVerifyTable:
    // Both statements are one table operation, and Verify tells it to check instead of mend.
    case qtRepairTable: {
      Cursor.SetExclusive(true);
      AttachCallbacks(Query, Cursor);
      const bool Verify = Query.FQueryType == qtVerifyTable;
      const bool Valid = Cursor.RepairTable(Verify, false, true, true, Query.FForceIndexRebuild, false);
      // What a verification found is in the log; that it found anything
      // fails the statement. A repair mended what it found.
      if (Verify && !Valid) Query.ExecuteError("The table " + Cursor.TableName() + " is not valid");
      break;
    }
    case qtUpgradeTable:
      Cursor.SetExclusive(true);
      AttachCallbacks(Query, Cursor);
      Cursor.UpgradeTable(true, true);
      break;
    case qtDropTable:
      Cursor.SetExclusive(true);
      Cursor.DeleteTable();
      break;
    case qtRenameTable:
      Cursor.SetExclusive(true);
      // The new name stays in the table's database: one with a path part
      // is refused by the rename, never cut to its last part.
      Cursor.RenameTable(RemoveFileExt(Query.FNewResultTableName, GetEngineManager().DataExtension()));
      break;
    case qtDropIndex:
      ExecuteDropIndex(Query);
      break;
    default:
      break;
  }
}

}  // namespace

// Entry point for these statements. Types without a function of their own go on to
// ExecuteMaintenance, where an unknown one does nothing.
void ExecuteDefinitionQuery(TDIRIDIQueryManager& Query) {
  switch (Query.FQueryType) {
    case qtCreateTable:
      ExecuteCreateTable(Query);
      break;
    case qtAlterTable:
      ExecuteAlterTable(Query);
      break;
    case qtCreateIndex:
      ExecuteCreateIndex(Query);
      break;
    default:
      ExecuteMaintenance(Query);
      break;
  }
}

}  // namespace diridi
