// The table of engine error codes, their symbolic names and message texts,
// and the filling of a text from the error context.
#include "engine/storage/engine/error_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using enum TDIRIDIErrorItem;

// A code with a symbolic name: its constant and the constant's name, so the
// two can never disagree.
#define NAMED(Constant) Constant, #Constant

// Sorted by code; lookups are binary searches.
constexpr TDIRIDIErrorTextEntry kErrorTexts[] = {
    {NAMED(DIRIDI_NONE),
     nullptr,
     {}},
    {NAMED(DIRIDI_BOF),
     "Beginning of table '%s' unexpectedly encountered",
     {Table}},
    {NAMED(DIRIDI_EOF),
     "End of table '%s' unexpectedly encountered",
     {Table}},
    {NAMED(DIRIDI_KEYORRECDELETED),
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_NOCURRREC),
     "No current record in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_RECNOTFOUND),
     "Record not found in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_ENDOFBLOB),
     "End of BLOB field in the table '%s' reached prematurely",
     {Table}},
    {NAMED(DIRIDI_HEADERCORRUPT),
     "Header information corrupt in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_FILECORRUPT),
     "Data record buffers corrupt in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_MEMOCORRUPT),
     "BLOB block buffers corrupt in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_INDEXCORRUPT),
     "Index page buffers corrupt in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_READERR),
     "Error reading from the table or backup file '%s'",
     {Table}},
    {NAMED(DIRIDI_WRITEERR),
     "Error writing to the table or backup file '%s'",
     {Table}},
    {NAMED(DIRIDI_RECTOOBIG),
     "Maximum record size exceeded in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_TABLEFULL),
     "The table '%s' is full and cannot contain any more data",
     {Table}},
    {NAMED(DIRIDI_DATABASEFULL),
     "The database '%s' is full and cannot contain any more tables",
     {Database}},
    {NAMED(DIRIDI_INTERNALLIMIT),
     "Too many filters defined for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_INDEXLIMIT),
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_FLDLIMIT),
     "Maximum or minimum limits on number of fields exceeded in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_OPENBLOBLIMIT),
     "Too many BLOBs opened in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_BLOBLIMIT),
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_KEYVIOL),
     "Duplicate key found in the index '%s' of the table '%s'",
     {Index, Table}},
    {NAMED(DIRIDI_MINVALERR),
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {Field, Table}},
    {NAMED(DIRIDI_MAXVALERR),
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {Field, Table}},
    {NAMED(DIRIDI_REQDERR),
     "A value must be provided for the field '%s' in the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_OUTOFRANGE),
     "Invalid field number or name '%s' specified for the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_PRIMARYKEYREDEFINE),
     "A primary index is already defined for the table '%s' and cannot be added again",
     {Table}},
    {NAMED(DIRIDI_INVALIDBLOBOFFSET),
     "Invalid BLOB offset into the table '%s' specified",
     {Table}},
    {NAMED(DIRIDI_INVALIDFLDTYPE),
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_INVALIDVCHKSTRUCT),
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_INDEXNAMEREQUIRED),
     "The secondary index name is missing or not specified for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_INVALIDPASSWORD),
     "Password provided for the table '%s' is invalid",
     {Table}},
    {NAMED(DIRIDI_INVALIDINDEXNAME),
     "Invalid secondary index name '%s' specified for the table '%s'",
     {Index, Table}},
    {NAMED(DIRIDI_INVALIDIDXDESC),
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {Field, Index, Table}},
    {NAMED(DIRIDI_INVALIDKEY),
     "Invalid key size specified in the index '%s' for the table '%s'",
     {Index, Table}},
    {NAMED(DIRIDI_INDEXEXISTS),
     "The secondary index '%s' already exists for the table '%s'",
     {Index, Table}},
    {NAMED(DIRIDI_INVALIDBLOBLEN),
     "Invalid BLOB length in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_INVALIDBLOBHANDLE),
     "Invalid BLOB handle for the table '%s' specified",
     {Table}},
    {NAMED(DIRIDI_TABLEOPEN),
     "The table '%s' is already in use",
     {Table}},
    {NAMED(DIRIDI_INVALIDFIELDNAME),
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_NOSUCHFILTER),
     "Invalid filter handle specified for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_INVALIDFILTER),
     "Filter error for the table '%s' - %s at line %u, column %u",
     {Table, Message, Line, Column}},
    {NAMED(DIRIDI_LOCKREADLOCK),
     "Cannot read lock the lock file for the database '%s'",
     {Database}},
    {NAMED(DIRIDI_LOCKREADUNLOCK),
     "Cannot read unlock the lock file for the database '%s'",
     {Database}},
    {NAMED(DIRIDI_LOCKWRITELOCK),
     "Cannot write lock the lock file for the database '%s'",
     {Database}},
    {NAMED(DIRIDI_LOCKWRITEUNLOCK),
     "Cannot write unlock the lock file for the database '%s'",
     {Database}},
    {NAMED(DIRIDI_READLOCK),
     "Cannot read lock the table '%s'",
     {Table}},
    {NAMED(DIRIDI_READUNLOCK),
     "Cannot read unlock the table '%s'",
     {Table}},
    {NAMED(DIRIDI_WRITELOCK),
     "Cannot write lock the table '%s'",
     {Table}},
    {NAMED(DIRIDI_WRITEUNLOCK),
     "Cannot write unlock the table '%s'",
     {Table}},
    {NAMED(DIRIDI_TRANSLOCK),
     "Transaction cannot lock the database '%s'",
     {Database}},
    {NAMED(DIRIDI_TRANSUNLOCK),
     "Transaction cannot unlock the database '%s'",
     {Database}},
    {NAMED(DIRIDI_LOCKED),
     "Cannot lock the table '%s'",
     {Table}},
    {NAMED(DIRIDI_UNLOCKFAILED),
     "Cannot unlock the table or record in the table '%s'",
     {Table}},
    {10243, nullptr,
     "Cannot lock the session (ID: %u)",
     {SessionID}},
    {NAMED(DIRIDI_NEEDEXCLACCESS),
     "The table '%s' must be opened exclusively",
     {Table}},
    {NAMED(DIRIDI_RECLOCKFAILED),
     "Cannot lock record in the table '%s'",
     {Table}},
    {NAMED(DIRIDI_NOTSUFFTABLERIGHTS),
     "Insufficient rights to the table '%s', a password is required",
     {Table}},
    {NAMED(DIRIDI_NOTABLOB),
     "Invalid BLOB field '%s' specified for the table '%s'",
     {Field, Table}},
    {NAMED(DIRIDI_OSENOENT),
     "Table or backup file '%s' does not exist",
     {Table}},
    {NAMED(DIRIDI_OSEMFILE),
     "Too many operating system files open while attempting to open the table '%s'",
     {Table}},
    {NAMED(DIRIDI_OSEACCES),
     "Access denied to table or backup file '%s'",
     {Table}},
    {NAMED(DIRIDI_OSEBADF),
     "Invalid operating system file handle for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_OSENOMEM),
     "There is insufficient operating system memory available for the current operation",
     {}},
    {NAMED(DIRIDI_OSENODEV),
     "Access denied to logical operating system device for the table '%s'",
     {Table}},
    {NAMED(DIRIDI_OSENOTSAM),
     "The table or backup file '%s' has been moved",
     {Table}},
    {NAMED(DIRIDI_OSUNKNOWN),
     "An unknown operating system error %u occurred with the table or backup file '%s'",
     {OSError, Table}},
    {NAMED(DIRIDI_REMOTECOMMLOST),
     "The connection to the database server at '%s' has been lost",
     {Server}},
    {NAMED(DIRIDI_REMOTEENCRYPTREQ),
     "The database server at '%s' requires an encrypted connection",
     {Server}},
    {NAMED(DIRIDI_REMOTEUNKNOWN),
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log",
     {Message, Server}},
    {NAMED(DIRIDI_REMOTECONNECT),
     "A connection to the database server at '%s' cannot be established",
     {Server}},
    {NAMED(DIRIDI_REMOTENOLOGIN),
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins",
     {Server}},
    {NAMED(DIRIDI_REMOTEMAXCONNECT),
     "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached",
     {Server}},
    {NAMED(DIRIDI_REMOTEADDRESSBLOCK),
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {Server}},
    {NAMED(DIRIDI_REMOTECALLBACK),
     nullptr,
     {}},
    {NAMED(DIRIDI_REMOTECALLBACKERR),
     "A server callback error occurred for the database server at '%s'",
     {Server}},
    {NAMED(DIRIDI_REMOTEVERSION),
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {Server}},
    {NAMED(DIRIDI_REMOTEINVLOGIN),
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid",
     {Server}},
    {NAMED(DIRIDI_REMOTENOTAUTH),
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'",
     {User, Database, Server}},
    {NAMED(DIRIDI_REMOTENOTADMIN),
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {User, Server}},
    {NAMED(DIRIDI_REMOTEINVUSER),
     "The user name is either invalid or blank",
     {}},
    {NAMED(DIRIDI_REMOTENOUSER),
     "The user '%s' does not exist on the database server at '%s'",
     {User, Server}},
    {NAMED(DIRIDI_REMOTEDUPUSER),
     "The user '%s' already exists on the database server at '%s'",
     {User, Server}},
    {NAMED(DIRIDI_REMOTEINVDB),
     "The database name or directory is either invalid or blank",
     {}},
    {NAMED(DIRIDI_REMOTENODB),
     "The database '%s' does not exist on the database server at '%s'",
     {Database, Server}},
    {NAMED(DIRIDI_REMOTEDUPDB),
     "The database '%s' already exists on the database server at '%s'",
     {Database, Server}},
    {NAMED(DIRIDI_REMOTEINVDBUSER),
     "The database user name is either invalid or blank",
     {}},
    {NAMED(DIRIDI_REMOTENODBUSER),
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {User, Database, Server}},
    {NAMED(DIRIDI_REMOTEDUPDBUSER),
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {User, Database, Server}},
    {11299, nullptr,
     "The procedure name is either invalid or blank",
     {}},
    {11300, nullptr,
     "The procedure '%s' does not exist on the database server at '%s'",
     {Procedure, Server}},
    {11301, nullptr,
     "The procedure '%s' already exists on the database server at '%s'",
     {Procedure, Server}},
    {11302, nullptr,
     "The procedure user name is either invalid or blank",
     {}},
    {11303, nullptr,
     "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'",
     {User, Procedure, Server}},
    {11304, nullptr,
     "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'",
     {User, Procedure, Server}},
    {11305, nullptr,
     "The event name is either invalid or blank",
     {}},
    {11306, nullptr,
     "The event '%s' does not exist on the database server at '%s'",
     {Event, Server}},
    {11307, nullptr,
     "The event '%s' already exists on the database server at '%s'",
     {Event, Server}},
    {NAMED(DIRIDI_REMOTEINVREQUEST),
     "An invalid or unknown request was made to the database server at '%s'",
     {Server}},
    {NAMED(DIRIDI_IMPORTERROR),
     "An error occurred during the import into the table '%s' - %s",
     {Table, Message}},
    {NAMED(DIRIDI_EXPORTERROR),
     "An error occurred during the export from the table '%s' - %s",
     {Table, Message}},
    {NAMED(DIRIDI_LOADSTREAMERROR),
     "An error occurred during the loading of a stream into the table '%s' - %s",
     {Table, Message}},
    {NAMED(DIRIDI_SAVESTREAMERROR),
     "An error occurred during the saving of the table '%s' to a stream - %s",
     {Table, Message}},
    {NAMED(DIRIDI_TRIGGERERROR),
     "An error occurred during a trigger on the table '%s' - %s",
     {Table, Message}},
    {11315, nullptr,
     "An error occurred during a transaction trigger on the database '%s' - %s",
     {Database, Message}},
    {NAMED(DIRIDI_SQLPARSE),
     "SQL parsing error - %s at line %u, column %u",
     {Message, Line, Column}},
    {NAMED(DIRIDI_SQLEXEC),
     "SQL execution error - %s",
     {Message}},
    {NAMED(DIRIDI_OLDVERSION),
     "The table '%s' is not the correct version",
     {Table}},
    {NAMED(DIRIDI_BADSIGNATURE),
     "The table or backup file '%s' is not valid",
     {Table}},
    {NAMED(DIRIDI_SEARCHCOLREQD),
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {Field, Index, Table}},
    {NAMED(DIRIDI_TABLEEXISTS),
     "The table '%s' already exists",
     {Table}},
    {NAMED(DIRIDI_COMPRESS),
     "Error compressing data",
     {}},
    {NAMED(DIRIDI_UNCOMPRESS),
     "Error uncompressing data",
     {}},
    {NAMED(DIRIDI_CANNOTLOADLDDRV),
     "The locale support for the table '%s' is not available or installed",
     {Table}},
};

#undef NAMED

// Walks neighbouring pairs at compile time and accepts the table only when each code is strictly
// greater than the one before it. Rows made with NAMED don't show their number, so the order can't
// be judged by reading the table, and a misplaced row would otherwise go unnoticed until a lookup
// missed it.
constexpr bool IsSortedByCode() {
  // Starts at 1 because each step looks back at entry i - 1; a table of one row has no pair to
  // compare and passes.
  for (std::size_t i = 1; i < std::size(kErrorTexts); ++i) {
    // Equality is refused as well as descent. Of two rows with the same code the search would find
    // the first and never the second, so codes 11300, 11301, 11301 fail at the third row.
    if (kErrorTexts[i - 1].Code >= kErrorTexts[i].Code) return false;
  }
  return true;
}
// Ties the check to the build. FindErrorTextEntry does no sorting or checking of its own, so a
// misplaced row stops compilation here instead of making some codes look as if they had no entry.
static_assert(IsSortedByCode(), "error table must be sorted by code without repeats");

// Numbers are shown the way the engine always showed them: as unsigned
// 32-bit values, so a negative line number never shows a minus sign.
AnsiString NumberText(Integer value) {
  // The conversion to unsigned wraps modulo 2^32, so -1 becomes 4294967295 while 7 stays 7.
  // Without the cast, std::to_string would take the value as signed and print the minus sign.
  return std::to_string(static_cast<std::uint32_t>(value));
}

// Turns the item of one placeholder into text. The item alone decides where the value comes from
// and how it is written: names and messages are copied unchanged, numbers go through NumberText. A
// name the raiser left out is empty, so its placeholder shows as nothing between the quotes.
AnsiString ItemText(TDIRIDIErrorItem item, const TDIRIDILastError& context) {
  // Has no default case, which lets compilers that check switches over enumerations report an
  // enumerator added without a case here.
  switch (item) {
    case Table: return context.TableName;
    case Database: return context.DatabaseName;
    case Field: return context.FieldName;
    case Index: return context.IndexName;
    case Message: return context.Message;
    // A number the raiser left at 0 is still written, as "0"; there is no separate form for an
    // absent line, column or session.
    case Line: return NumberText(context.Line);
    case Column: return NumberText(context.Column);
    case SessionID: return NumberText(context.SessionID);
    // With OSErrorNumber 11047 and OSSystemErrorNumber 28, the text of DIRIDI_OSUNKNOWN reads
    // "error 28".
    case OSError: return NumberText(context.OSSystemErrorNumber);
    case Server: return context.RemoteName;
    case User: return context.UserName;
    case Procedure: return context.ProcedureName;
    case Event: return context.EventName;
  }
  // Reached when item holds a value that matches no enumerator, as a cast could produce. The
  // placeholder then simply vanishes from the message.
  return AnsiString();
}

}  // namespace

// Hands out a view of the table, not a copy. Code that walks it must expect null pointers:
// DIRIDI_NONE and DIRIDI_REMOTECALLBACK have no Text, and the rows given by a bare number, such as
// 10243 and 11315, have no Name.
std::span<const TDIRIDIErrorTextEntry> ErrorTextEntries() {
  return std::span<const TDIRIDIErrorTextEntry>(kErrorTexts);
}

// The one lookup behind GetErrorText and TranslateErrorConstant, so both agree on which codes
// exist. Codes are compared at the full width of Integer, so a value outside the 16-bit range is
// not cut down to a valid code: 76836, which is 65536 + 11300, finds nothing rather than the row
// of 11300.
const TDIRIDIErrorTextEntry* FindErrorTextEntry(Integer Code) {
  const auto* end = std::end(kErrorTexts);
  // lower_bound gives the first row whose code is not less than the wanted one, which is merely a
  // neighbour when the code is absent. The comparison takes a row on the left and a plain number
  // on the right, so no dummy entry has to be built for the search.
  const auto* found = std::lower_bound(
      std::begin(kErrorTexts), end, Code,
      [](const TDIRIDIErrorTextEntry& entry, Integer code) { return entry.Code < code; });
  // The end test must come first, since end can't be dereferenced; a code above the last row leads
  // there. The second test rejects a neighbour: -1 lands on the first row, whose code can't be
  // negative, and so gives nullptr.
  if (found == end || found->Code != Code) return nullptr;
  return found;
}

AnsiString GetErrorText(Word ErrorCode, const TDIRIDILastError& Context) {
  const TDIRIDIErrorTextEntry* entry = FindErrorTextEntry(ErrorCode);
  // Covers a code without a row and a row whose Text is null, such as DIRIDI_REMOTECALLBACK. Both
  // must leave before the loop, which dereferences entry->Text. The default text takes nothing
  // from the context.
  if (entry == nullptr || entry->Text == nullptr) return AnsiString(kUnknownErrorText);

  // The placeholders are filled here rather than by a printf-style call so
  // that a context item (a user's table name, a server's message) can never
  // be read as a format.
  AnsiString result;
  // Counts the placeholders met so far, not the items used, so it can run past ItemCount.
  std::size_t nextItem = 0;
  // p moves over the table's text while result grows separately, so what ItemText returns is not
  // scanned again: a table named a%sb is inserted whole and uses up no further item.
  for (const char* p = entry->Text; *p != '\0'; ++p) {
    // The two letters are treated alike, because the item and not the letter chooses between a
    // name and a number. At the last character p[1] is the terminator, so a lone '%' at the end is
    // copied as it stands, as is a '%' before any other letter.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // A placeholder beyond the row's items is dropped. Unused slots of Items hold the zero
      // value, which is Table, so without this test a surplus placeholder would show the table
      // name, or read beyond the array after the fourth.
      if (nextItem < entry->ItemCount) result += ItemText(entry->Items[nextItem], Context);
      ++nextItem;
      // Moves to the letter so that the loop's own increment lands behind it; otherwise the 's' or
      // 'u' would be copied after the inserted item.
      ++p;
    } else {
      result += *p;
    }
  }
  // The cut comes after filling, so inserted names count towards the limit and the end of the
  // message is lost first. In "The table '%s' already exists" 11 characters stand before the name,
  // so a name of 300 characters keeps its first 243 and the closing words disappear. The size test
  // is needed because resize would pad a shorter text with null characters.
  if (result.size() > kMaxErrorTextLength) result.resize(kMaxErrorTextLength);
  return result;
}

// Looks at the name alone, whether or not the code has a text. DIRIDI_NONE gives "DIRIDI_NONE"
// although GetErrorText has just the default text for it, while 11300 has a text of its own but
// gives an empty name.
AnsiString TranslateErrorConstant(Integer Value) {
  const TDIRIDIErrorTextEntry* entry = FindErrorTextEntry(Value);
  // An unknown code and a known code without a name give the same empty result; a caller that must
  // tell them apart has to use FindErrorTextEntry. The test on Name also keeps a null pointer from
  // being turned into a string.
  if (entry == nullptr || entry->Name == nullptr) return AnsiString();
  return AnsiString(entry->Name);
}

}  // namespace diridi
