// The table of engine error codes, their symbolic names and message texts,
// and the filling of a text from the error context.
#include "engine/storage/error_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace diridi {
namespace {

using enum TDIRIDIErrorItem;

// Sorted by code; lookups are binary searches.
constexpr TDIRIDIErrorTextEntry kErrorTexts[] = {
    {0, "DIRIDI_NONE",
     nullptr,
     {}},
    {8705, "DIRIDI_BOF",
     "Beginning of table '%s' unexpectedly encountered",
     {Table}},
    {8706, "DIRIDI_EOF",
     "End of table '%s' unexpectedly encountered",
     {Table}},
    {8708, "DIRIDI_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {Table}},
    {8709, "DIRIDI_NOCURRREC",
     "No current record in the table '%s'",
     {Table}},
    {8710, "DIRIDI_RECNOTFOUND",
     "Record not found in the table '%s'",
     {Table}},
    {8711, "DIRIDI_ENDOFBLOB",
     "End of BLOB field in the table '%s' reached prematurely",
     {Table}},
    {8961, "DIRIDI_HEADERCORRUPT",
     "Header information corrupt in the table '%s'",
     {Table}},
    {8962, "DIRIDI_FILECORRUPT",
     "Data record buffers corrupt in the table '%s'",
     {Table}},
    {8963, "DIRIDI_MEMOCORRUPT",
     "BLOB block buffers corrupt in the table '%s'",
     {Table}},
    {8965, "DIRIDI_INDEXCORRUPT",
     "Index page buffers corrupt in the table '%s'",
     {Table}},
    {9217, "DIRIDI_READERR",
     "Error reading from the table or backup file '%s'",
     {Table}},
    {9218, "DIRIDI_WRITEERR",
     "Error writing to the table or backup file '%s'",
     {Table}},
    {9477, "DIRIDI_RECTOOBIG",
     "Maximum record size exceeded in the table '%s'",
     {Table}},
    {9479, "DIRIDI_TABLEFULL",
     "The table '%s' is full and cannot contain any more data",
     {Table}},
    {9480, "DIRIDI_DATABASEFULL",
     "The database '%s' is full and cannot contain any more tables",
     {Database}},
    {9482, "DIRIDI_INTERNALLIMIT",
     "Too many filters defined for the table '%s'",
     {Table}},
    {9487, "DIRIDI_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'",
     {Table}},
    {9492, "DIRIDI_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'",
     {Table}},
    {9494, "DIRIDI_OPENBLOBLIMIT",
     "Too many BLOBs opened in the table '%s'",
     {Table}},
    {9498, "DIRIDI_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'",
     {Table}},
    {9729, "DIRIDI_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'",
     {Index, Table}},
    {9730, "DIRIDI_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {Field, Table}},
    {9731, "DIRIDI_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {Field, Table}},
    {9732, "DIRIDI_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {Field, Table}},
    {9985, "DIRIDI_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {Field, Table}},
    {9993, "DIRIDI_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {Table}},
    {9998, "DIRIDI_INVALIDBLOBOFFSET",
     "Invalid BLOB offset into the table '%s' specified",
     {Table}},
    {10000, "DIRIDI_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {10006, "DIRIDI_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {10010, "DIRIDI_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {Table}},
    {10015, "DIRIDI_INVALIDPASSWORD",
     "Password provided for the table '%s' is invalid",
     {Table}},
    {10022, "DIRIDI_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {Index, Table}},
    {10023, "DIRIDI_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {Field, Index, Table}},
    {10026, "DIRIDI_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {Index, Table}},
    {10027, "DIRIDI_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {Index, Table}},
    {10029, "DIRIDI_INVALIDBLOBLEN",
     "Invalid BLOB length in the table '%s'",
     {Table}},
    {10030, "DIRIDI_INVALIDBLOBHANDLE",
     "Invalid BLOB handle for the table '%s' specified",
     {Table}},
    {10031, "DIRIDI_TABLEOPEN",
     "The table '%s' is already in use",
     {Table}},
    {10038, "DIRIDI_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {Field, Table}},
    {10050, "DIRIDI_NOSUCHFILTER",
     "Invalid filter handle specified for the table '%s'",
     {Table}},
    {10051, "DIRIDI_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u",
     {Table, Message, Line, Column}},
    {10221, "DIRIDI_LOCKREADLOCK",
     "Cannot read lock the lock file for the database '%s'",
     {Database}},
    {10222, "DIRIDI_LOCKREADUNLOCK",
     "Cannot read unlock the lock file for the database '%s'",
     {Database}},
    {10223, "DIRIDI_LOCKWRITELOCK",
     "Cannot write lock the lock file for the database '%s'",
     {Database}},
    {10224, "DIRIDI_LOCKWRITEUNLOCK",
     "Cannot write unlock the lock file for the database '%s'",
     {Database}},
    {10225, "DIRIDI_READLOCK",
     "Cannot read lock the table '%s'",
     {Table}},
    {10226, "DIRIDI_READUNLOCK",
     "Cannot read unlock the table '%s'",
     {Table}},
    {10227, "DIRIDI_WRITELOCK",
     "Cannot write lock the table '%s'",
     {Table}},
    {10228, "DIRIDI_WRITEUNLOCK",
     "Cannot write unlock the table '%s'",
     {Table}},
    {10229, "DIRIDI_TRANSLOCK",
     "Transaction cannot lock the database '%s'",
     {Database}},
    {10230, "DIRIDI_TRANSUNLOCK",
     "Transaction cannot unlock the database '%s'",
     {Database}},
    {10241, "DIRIDI_LOCKED",
     "Cannot lock the table '%s'",
     {Table}},
    {10242, "DIRIDI_UNLOCKFAILED",
     "Cannot unlock the table or record in the table '%s'",
     {Table}},
    {10243, nullptr,
     "Cannot lock the session (ID: %u)",
     {SessionID}},
    {10253, "DIRIDI_NEEDEXCLACCESS",
     "The table '%s' must be opened exclusively",
     {Table}},
    {10258, "DIRIDI_RECLOCKFAILED",
     "Cannot lock record in the table '%s'",
     {Table}},
    {10498, "DIRIDI_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {Table}},
    {10753, "DIRIDI_NOTABLOB",
     "Invalid BLOB field '%s' specified for the table '%s'",
     {Field, Table}},
    {11010, "DIRIDI_OSENOENT",
     "Table or backup file '%s' does not exist",
     {Table}},
    {11012, "DIRIDI_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {Table}},
    {11013, "DIRIDI_OSEACCES",
     "Access denied to table or backup file '%s'",
     {Table}},
    {11014, "DIRIDI_OSEBADF",
     "Invalid operating system file handle for the table '%s'",
     {Table}},
    {11016, "DIRIDI_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {11023, "DIRIDI_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {Table}},
    {11025, "DIRIDI_OSENOTSAM",
     "The table or backup file '%s' has been moved",
     {Table}},
    {11047, "DIRIDI_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'",
     {OSError, Table}},
    {11276, "DIRIDI_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {Server}},
    {11277, "DIRIDI_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection",
     {Server}},
    {11279, "DIRIDI_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log",
     {Message, Server}},
    {11280, "DIRIDI_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {Server}},
    {11281, "DIRIDI_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins",
     {Server}},
    {11282, "DIRIDI_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached",
     {Server}},
    {11283, "DIRIDI_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {Server}},
    {11284, "DIRIDI_REMOTECALLBACK",
     nullptr,
     {}},
    {11285, "DIRIDI_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {Server}},
    {11286, "DIRIDI_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {Server}},
    {11287, "DIRIDI_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid",
     {Server}},
    {11288, "DIRIDI_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'",
     {User, Database, Server}},
    {11289, "DIRIDI_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {User, Server}},
    {11290, "DIRIDI_REMOTEINVUSER",
     "The user name is either invalid or blank",
     {}},
    {11291, "DIRIDI_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {User, Server}},
    {11292, "DIRIDI_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {User, Server}},
    {11293, "DIRIDI_REMOTEINVDB",
     "The database name or directory is either invalid or blank",
     {}},
    {11294, "DIRIDI_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {Database, Server}},
    {11295, "DIRIDI_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {Database, Server}},
    {11296, "DIRIDI_REMOTEINVDBUSER",
     "The database user name is either invalid or blank",
     {}},
    {11297, "DIRIDI_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {User, Database, Server}},
    {11298, "DIRIDI_REMOTEDUPDBUSER",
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
    {11308, "DIRIDI_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {Server}},
    {11309, "DIRIDI_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {Table, Message}},
    {11310, "DIRIDI_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {Table, Message}},
    {11312, "DIRIDI_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s",
     {Table, Message}},
    {11313, "DIRIDI_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s",
     {Table, Message}},
    {11314, "DIRIDI_TRIGGERERROR",
     "An error occurred during a trigger on the table '%s' - %s",
     {Table, Message}},
    {11315, nullptr,
     "An error occurred during a transaction trigger on the database '%s' - %s",
     {Database, Message}},
    {11949, "DIRIDI_SQLPARSE",
     "SQL parsing error - %s at line %u, column %u",
     {Message, Line, Column}},
    {11950, "DIRIDI_SQLEXEC",
     "SQL execution error - %s",
     {Message}},
    {12035, "DIRIDI_OLDVERSION",
     "The table '%s' is not the correct version",
     {Table}},
    {12036, "DIRIDI_BADSIGNATURE",
     "The table or backup file '%s' is not valid",
     {Table}},
    {12292, "DIRIDI_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {Field, Index, Table}},
    {13060, "DIRIDI_TABLEEXISTS",
     "The table '%s' already exists",
     {Table}},
    {15001, "DIRIDI_COMPRESS",
     "Error compressing data",
     {}},
    {15002, "DIRIDI_UNCOMPRESS",
     "Error uncompressing data",
     {}},
    {15878, "DIRIDI_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed",
     {Table}},
};

// Tells whether the codes rise strictly from entry to entry. Equal neighbours fail as well as
// falling ones, because a binary search for a repeated code would find just the first of the two
// and the other entry could not be reached.
constexpr bool IsSortedByCode() {
  // Starts at 1 because each step looks back at the entry before it. Comparing neighbours is
  // enough: if every pair rises, the whole table does.
  for (std::size_t i = 1; i < std::size(kErrorTexts); ++i) {
    if (kErrorTexts[i - 1].Code >= kErrorTexts[i].Code) return false;
  }
  return true;
}
// Checked while compiling, so an entry put in the wrong place stops the build instead of making
// lookups miss codes at run time. A new error goes between its numeric neighbours, not at the end:
// 11311, for example, would have to stand between 11310 and 11312.
static_assert(IsSortedByCode(), "error table must be sorted by code without repeats");

// Numbers are shown the way the engine always showed them: as unsigned
// 32-bit values, so a negative line number never shows a minus sign.
AnsiString NumberText(Integer value) {
  // The cast wraps modulo 2 to the power 32, so -1 is shown as 4294967295, while zero and positive
  // 32-bit values keep their usual digits.
  return std::to_string(static_cast<std::uint32_t>(value));
}

// Gives the text that stands in for one placeholder. Names and messages are taken from the context
// as they are, numbers go through NumberText, so GetErrorText can append every item in the same
// way and need not know its type. A context field that is empty leaves its placeholder empty, as
// in "table ''".
AnsiString ItemText(TDIRIDIErrorItem item, const TDIRIDILastError& context) {
  // The bare names are the enumerators that the using enum declaration above brings into this
  // namespace. There is no default label, so a compiler that checks switches over enums can point
  // out an item added without a case here.
  switch (item) {
    // Several messages speak of a "table or backup file" (9217 and 11010, for instance). They too
    // take the name from TableName, so code that reports an error on a backup file has to put the
    // file's name there.
    case Table: return context.TableName;
    case Database: return context.DatabaseName;
    case Field: return context.FieldName;
    case Index: return context.IndexName;
    case Message: return context.Message;
    // Line and column are used by the filter error 10051 and the SQL parsing error 11949. Both
    // texts put the message first and the position after it.
    case Line: return NumberText(context.Line);
    case Column: return NumberText(context.Column);
    case SessionID: return NumberText(context.SessionID);
    case OSError: return NumberText(context.OSSystemErrorNumber);
    case Server: return context.RemoteName;
    // The same field serves server users, database users and procedure users: 11291, 11297 and
    // 11303 all read UserName, and only the wording of the message tells them apart.
    case User: return context.UserName;
    case Procedure: return context.ProcedureName;
    case Event: return context.EventName;
  }
  // Reached only when the item holds a value that matches none of the cases, which an enum
  // variable can do. The placeholder is then filled with nothing and the rest of the message still
  // comes out.
  return AnsiString();
}

}  // namespace

// Gives a view of the table itself, not a copy. The table is a constant that lives as long as the
// program, so the span and pointers into it stay valid, and walking it visits the entries in
// rising order of code.
std::span<const TDIRIDIErrorTextEntry> ErrorTextEntries() {
  return std::span<const TDIRIDIErrorTextEntry>(kErrorTexts);
}

// Looks a code up by binary search, relying on the order that the static_assert checks. The result
// points into the constant table, so the caller must not free it; nullptr means that the code has
// no entry. GetErrorText and TranslateErrorConstant both start from here.
const TDIRIDIErrorTextEntry* FindErrorTextEntry(Integer Code) {
  const auto* end = std::end(kErrorTexts);
  // lower_bound finds the first entry whose code is not less than the one wanted, which need not
  // be a match. For 8707, which is not in the table, it stops at 8708; for a code above 15878 it
  // gives the end.
  const auto* found = std::lower_bound(
      std::begin(kErrorTexts), end, Code,
      [](const TDIRIDIErrorTextEntry& entry, Integer code) { return entry.Code < code; });
  // The end test has to come first, since there is no entry to read at the end. The second test
  // turns the near miss, such as 8708 for 8707, into "not found".
  if (found == end || found->Code != Code) return nullptr;
  return found;
}

// Builds the message for a code by copying its text and putting context items in place of the
// placeholders, in the order the entry lists them. With index "ByName" and table "orders", 9729
// gives "Duplicate key found in the index 'ByName' of the table 'orders'". The context is only
// read, so the caller must have filled in the fields that the entry names.
AnsiString GetErrorText(Word ErrorCode, const TDIRIDILastError& Context) {
  const TDIRIDIErrorTextEntry* entry = FindErrorTextEntry(ErrorCode);
  // An entry can exist without a text: 0 and 11284 have a name only. They get the same general
  // text as a code that is not in the table, and the loop below never sees a null pointer.
  if (entry == nullptr || entry->Text == nullptr) return AnsiString(kUnknownErrorText);

  // The placeholders are filled here rather than by a printf-style call so
  // that a context item (a user's table name, a server's message) can never
  // be read as a format.
  AnsiString result;
  // Counts placeholders, not characters. The first placeholder takes item 0, the next item 1 and
  // so on, so the order of an entry's items must follow the order of the placeholders in its text:
  // 11047 lists OSError before Table because the number comes first in the sentence.
  std::size_t nextItem = 0;
  for (const char* p = entry->Text; *p != '\0'; ++p) {
    // Reading p[1] stays inside the text, because after a percent sign there is at least the
    // closing NUL. Both letters are treated alike, as ItemText has already turned numbers into
    // digits. A percent sign before any other character is copied as it stands, so there is no
    // escape: "%%" would show both signs.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // A text with more placeholders than items shows nothing for the extra ones rather than
      // reading past the entry's list. An item without a placeholder is simply not used.
      if (nextItem < entry->ItemCount) result += ItemText(entry->Items[nextItem], Context);
      ++nextItem;
      // Steps over the letter; the loop's own increment then moves on to what follows. Without it
      // the "s" or "u" would be copied after the item, giving "orderss" for the table "orders".
      ++p;
    } else {
      result += *p;
    }
  }
  // The limit applies to the filled text, so a long name or server message uses up room and the
  // end of the sentence is what gets lost. Cutting before the items were put in would not bound
  // the result.
  if (result.size() > kMaxErrorTextLength) result.resize(kMaxErrorTextLength);
  return result;
}

// Gives the symbolic name of a code, such as "DIRIDI_KEYVIOL" for 9729. Unlike GetErrorText it has
// no general text to fall back on, so a caller must be ready for an empty result.
AnsiString TranslateErrorConstant(Integer Value) {
  const TDIRIDIErrorTextEntry* entry = FindErrorTextEntry(Value);
  // Having a text does not mean having a name: 10243, 11299 to 11307 and 11315 have messages but
  // no symbolic name. They give the same empty string as an unknown code, so the result cannot be
  // used to test whether a code exists; FindErrorTextEntry can.
  if (entry == nullptr || entry->Name == nullptr) return AnsiString();
  return AnsiString(entry->Name);
}

}  // namespace diridi
