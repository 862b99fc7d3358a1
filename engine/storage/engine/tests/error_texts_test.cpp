// The error table: symbolic names, message texts and placeholder filling.
#include "engine/storage/engine/error_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

// One row of the expected table. Constant is the value the header gives, Expected is the number
// written out here by hand, and comparing the two catches a constant that was renumbered by
// accident.
struct NamedCode {
  Word Constant;
  const char* Name;
  Word Expected;
};

// The # operator takes the argument as it is spelled, so name and constant can't drift apart.
// NAMED(DIRIDI_BOF, 8705) becomes {DIRIDI_BOF, "DIRIDI_BOF", 8705}.
#define NAMED(constant, number) NamedCode{constant, #constant, number}

// Every symbolic name of the engine with the code it must have.
const NamedCode kNamedCodes[] = {
    NAMED(DIRIDI_NONE, 0),
    NAMED(DIRIDI_BOF, 8705),
    NAMED(DIRIDI_EOF, 8706),
    NAMED(DIRIDI_KEYORRECDELETED, 8708),
    NAMED(DIRIDI_NOCURRREC, 8709),
    NAMED(DIRIDI_RECNOTFOUND, 8710),
    NAMED(DIRIDI_ENDOFBLOB, 8711),
    NAMED(DIRIDI_HEADERCORRUPT, 8961),
    NAMED(DIRIDI_FILECORRUPT, 8962),
    NAMED(DIRIDI_MEMOCORRUPT, 8963),
    NAMED(DIRIDI_INDEXCORRUPT, 8965),
    NAMED(DIRIDI_READERR, 9217),
    NAMED(DIRIDI_WRITEERR, 9218),
    NAMED(DIRIDI_RECTOOBIG, 9477),
    NAMED(DIRIDI_TABLEFULL, 9479),
    NAMED(DIRIDI_DATABASEFULL, 9480),
    NAMED(DIRIDI_INTERNALLIMIT, 9482),
    NAMED(DIRIDI_INDEXLIMIT, 9487),
    NAMED(DIRIDI_FLDLIMIT, 9492),
    NAMED(DIRIDI_OPENBLOBLIMIT, 9494),
    NAMED(DIRIDI_BLOBLIMIT, 9498),
    NAMED(DIRIDI_KEYVIOL, 9729),
    NAMED(DIRIDI_MINVALERR, 9730),
    NAMED(DIRIDI_MAXVALERR, 9731),
    NAMED(DIRIDI_REQDERR, 9732),
    NAMED(DIRIDI_OUTOFRANGE, 9985),
    NAMED(DIRIDI_PRIMARYKEYREDEFINE, 9993),
    NAMED(DIRIDI_INVALIDBLOBOFFSET, 9998),
    NAMED(DIRIDI_INVALIDFLDTYPE, 10000),
    NAMED(DIRIDI_INVALIDVCHKSTRUCT, 10006),
    NAMED(DIRIDI_INDEXNAMEREQUIRED, 10010),
    NAMED(DIRIDI_INVALIDPASSWORD, 10015),
    NAMED(DIRIDI_INVALIDINDEXNAME, 10022),
    NAMED(DIRIDI_INVALIDIDXDESC, 10023),
    NAMED(DIRIDI_INVALIDKEY, 10026),
    NAMED(DIRIDI_INDEXEXISTS, 10027),
    NAMED(DIRIDI_INVALIDBLOBLEN, 10029),
    NAMED(DIRIDI_INVALIDBLOBHANDLE, 10030),
    NAMED(DIRIDI_TABLEOPEN, 10031),
    NAMED(DIRIDI_INVALIDFIELDNAME, 10038),
    NAMED(DIRIDI_NOSUCHFILTER, 10050),
    NAMED(DIRIDI_INVALIDFILTER, 10051),
    NAMED(DIRIDI_LOCKREADLOCK, 10221),
    NAMED(DIRIDI_LOCKREADUNLOCK, 10222),
    NAMED(DIRIDI_LOCKWRITELOCK, 10223),
    NAMED(DIRIDI_LOCKWRITEUNLOCK, 10224),
    NAMED(DIRIDI_READLOCK, 10225),
    NAMED(DIRIDI_READUNLOCK, 10226),
    NAMED(DIRIDI_WRITELOCK, 10227),
    NAMED(DIRIDI_WRITEUNLOCK, 10228),
    NAMED(DIRIDI_TRANSLOCK, 10229),
    NAMED(DIRIDI_TRANSUNLOCK, 10230),
    NAMED(DIRIDI_LOCKED, 10241),
    NAMED(DIRIDI_UNLOCKFAILED, 10242),
    NAMED(DIRIDI_NEEDEXCLACCESS, 10253),
    NAMED(DIRIDI_RECLOCKFAILED, 10258),
    NAMED(DIRIDI_NOTSUFFTABLERIGHTS, 10498),
    NAMED(DIRIDI_NOTABLOB, 10753),
    NAMED(DIRIDI_OSENOENT, 11010),
    NAMED(DIRIDI_OSEMFILE, 11012),
    NAMED(DIRIDI_OSEACCES, 11013),
    NAMED(DIRIDI_OSEBADF, 11014),
    NAMED(DIRIDI_OSENOMEM, 11016),
    NAMED(DIRIDI_OSENODEV, 11023),
    NAMED(DIRIDI_OSENOTSAM, 11025),
    NAMED(DIRIDI_OSUNKNOWN, 11047),
    NAMED(DIRIDI_REMOTECOMMLOST, 11276),
    NAMED(DIRIDI_REMOTEENCRYPTREQ, 11277),
    NAMED(DIRIDI_REMOTEUNKNOWN, 11279),
    NAMED(DIRIDI_REMOTECONNECT, 11280),
    NAMED(DIRIDI_REMOTENOLOGIN, 11281),
    NAMED(DIRIDI_REMOTEMAXCONNECT, 11282),
    NAMED(DIRIDI_REMOTEADDRESSBLOCK, 11283),
    NAMED(DIRIDI_REMOTECALLBACK, 11284),
    NAMED(DIRIDI_REMOTECALLBACKERR, 11285),
    NAMED(DIRIDI_REMOTEVERSION, 11286),
    NAMED(DIRIDI_REMOTEINVLOGIN, 11287),
    NAMED(DIRIDI_REMOTENOTAUTH, 11288),
    NAMED(DIRIDI_REMOTENOTADMIN, 11289),
    NAMED(DIRIDI_REMOTEINVUSER, 11290),
    NAMED(DIRIDI_REMOTENOUSER, 11291),
    NAMED(DIRIDI_REMOTEDUPUSER, 11292),
    NAMED(DIRIDI_REMOTEINVDB, 11293),
    NAMED(DIRIDI_REMOTENODB, 11294),
    NAMED(DIRIDI_REMOTEDUPDB, 11295),
    NAMED(DIRIDI_REMOTEINVDBUSER, 11296),
    NAMED(DIRIDI_REMOTENODBUSER, 11297),
    NAMED(DIRIDI_REMOTEDUPDBUSER, 11298),
    NAMED(DIRIDI_REMOTEINVREQUEST, 11308),
    NAMED(DIRIDI_IMPORTERROR, 11309),
    NAMED(DIRIDI_EXPORTERROR, 11310),
    NAMED(DIRIDI_LOADSTREAMERROR, 11312),
    NAMED(DIRIDI_SAVESTREAMERROR, 11313),
    NAMED(DIRIDI_TRIGGERERROR, 11314),
    NAMED(DIRIDI_SQLPARSE, 11949),
    NAMED(DIRIDI_SQLEXEC, 11950),
    NAMED(DIRIDI_OLDVERSION, 12035),
    NAMED(DIRIDI_BADSIGNATURE, 12036),
    NAMED(DIRIDI_SEARCHCOLREQD, 12292),
    NAMED(DIRIDI_TABLEEXISTS, 13060),
    NAMED(DIRIDI_COMPRESS, 15001),
    NAMED(DIRIDI_UNCOMPRESS, 15002),
    NAMED(DIRIDI_CANNOTLOADLDDRV, 15878),
};

#undef NAMED

// Checks both directions, from the constant to its number and from that number back to the name.
// Two constants sharing a number would fail here, as a code translates to a single name.
TEST(ErrorConstants, EveryNamedConstantHasItsCodeAndMapsBackToItsName) {
  for (const NamedCode& named : kNamedCodes) {
    SCOPED_TRACE(named.Name);
    EXPECT_EQ(named.Constant, named.Expected);
    EXPECT_EQ(TranslateErrorConstant(named.Constant), named.Name);
  }
}

TEST(ErrorConstants, TheTableNamesExactlyTheKnownConstants) {
  std::set<std::string> known;
  for (const NamedCode& named : kNamedCodes) known.insert(named.Name);
  // A new constant needs a row above and a new count here. Because a set drops duplicates, a row
  // pasted twice in place of another also changes this size.
  ASSERT_EQ(known.size(), 103u);

  std::set<std::string> inTable;
  for (const TDIRIDIErrorTextEntry& entry : ErrorTextEntries()) {
    // An entry may have text but no name. 10243 is such a code: its text is used, yet no constant
    // stands for it. Those entries are left out of the comparison.
    if (entry.Name != nullptr) inTable.insert(entry.Name);
  }
  EXPECT_EQ(inTable, known);
}

TEST(ErrorConstants, CodesWithoutANameTranslateToEmptyText) {
  // The list mixes codes that have text but no name, such as 10243 and 11300, with numbers that
  // have neither. 65536 + 8705 = 74241 would become 8705 if it were cut to 16 bits, so it shows
  // that the range is checked before the lookup. In the same way -1 would turn into 65535.
  for (Integer code : {10243, 11299, 11300, 11301, 11302, 11303, 11304, 11305, 11306, 11307,
                       11315, 1, 8704, 11311, 65535, 65536 + 8705, -8705, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TranslateErrorConstant(code), "");
  }
  EXPECT_EQ(TranslateErrorConstant(0), "DIRIDI_NONE");
}

// Each text has exactly as many placeholders as context items, and numbers
// go only where a number is expected.
TEST(ErrorTexts, PlaceholdersMatchTheirItems) {
  for (const TDIRIDIErrorTextEntry& entry : ErrorTextEntries()) {
    SCOPED_TRACE(entry.Code);
    // An entry without text can't use any context items, so its count has to be 0 and there are no
    // placeholders to look at.
    if (entry.Text == nullptr) {
      EXPECT_EQ(entry.ItemCount, 0u);
      continue;
    }
    std::string kinds;
    for (const char* p = entry.Text; *p != '\0'; ++p) {
      if (*p == '%') {
        // Only %s and %u are allowed, so a literal percent sign can't appear in a text. A percent
        // sign at the very end fails here too, because p[1] is then the terminating zero, and the
        // ASSERT stops the scan before it runs past the end.
        ASSERT_TRUE(p[1] == 's' || p[1] == 'u') << entry.Text;
        kinds += p[1];
        // Steps over the letter, and the loop then moves on to the character after it.
        ++p;
      }
    }
    // Has to be an ASSERT, since the loop below uses the item index to read kinds as well.
    ASSERT_EQ(kinds.size(), entry.ItemCount) << entry.Text;
    for (std::size_t i = 0; i < entry.ItemCount; ++i) {
      TDIRIDIErrorItem item = entry.Items[i];
      // These four items are the numeric ones and need %u. All others are text and need %s. A new
      // numeric item has to be added here as well.
      bool numeric = item == TDIRIDIErrorItem::Line || item == TDIRIDIErrorItem::Column ||
                     item == TDIRIDIErrorItem::SessionID || item == TDIRIDIErrorItem::OSError;
      EXPECT_EQ(kinds[i], numeric ? 'u' : 's') << entry.Text;
    }
  }
}

// Builds the context shared by the text tests. The code 11047 and the system's own number 95
// differ on purpose, so a text shows which of the two it was filled with. ErrorNumber is left
// alone, as the code is passed to GetErrorText separately.
TDIRIDILastError DistinctContext() {
  TDIRIDILastError context;
  context.RemoteName = "srv01";
  context.UserName = "alice";
  context.DatabaseName = "Sales";
  context.TableName = "customer";
  context.FieldName = "Amount";
  context.IndexName = "ByName";
  context.Message = "bad token";
  context.ProcedureName = "RegApp";
  context.EventName = "Nightly";
  context.Line = 12;
  context.Column = 34;
  context.SessionID = 56;
  context.OSErrorNumber = 11047;
  context.OSSystemErrorNumber = 95;
  return context;
}

// One expected text, written out in full so that the wording is checked along with the filled-in
// items.
struct TextCase {
  Word Code;
  const char* Expected;
};

// Every context item is distinct, so a swapped or misrouted placeholder
// shows up as a wrong text.
TEST(ErrorTexts, SampleTextsAreFilledFromTheContextInOrder) {
  // The cases cover texts with no items (11290), with one, and with several in varying order. 9729
  // names the index before the table, 10023 goes field, index, table, and 11303 goes user,
  // procedure, server. The 95 in text 11047 comes from the system error number, not from the
  // engine code.
  const TextCase cases[] = {
      {8705, "Beginning of table 'customer' unexpectedly encountered"},
      {8708, "Record has been changed or deleted by another user, session, or table cursor in the "
             "table 'customer'"},
      {9480, "The database 'Sales' is full and cannot contain any more tables"},
      {9487, "Maximum or minimum limits on the index page size, the number of indexes, or the "
             "number of fields in an index exceeded in the table 'customer'"},
      {9729, "Duplicate key found in the index 'ByName' of the table 'customer'"},
      {9730, "The value for the field 'Amount' in the table 'customer' is below the minimum "
             "allowable value"},
      {9732, "A value must be provided for the field 'Amount' in the table 'customer'"},
      {10023, "Invalid field number 'Amount' specified in the index 'ByName' for the table "
              "'customer'"},
      {10051, "Filter error for the table 'customer' - bad token at line 12, column 34"},
      {10229, "Transaction cannot lock the database 'Sales'"},
      {10243, "Cannot lock the session (ID: 56)"},
      {11010, "Table or backup file 'customer' does not exist"},
      {11016, "There is insufficient operating system memory available for the current operation"},
      {11047, "An unknown operating system error 95 occurred with the table or backup file "
              "'customer'"},
      {11279, "An unknown error ('bad token') occurred with the connection to the database server "
              "at 'srv01', please check the server log"},
      {11280, "A connection to the database server at 'srv01' cannot be established"},
      {11288, "The user 'alice' is not authorized to perform this operation with the database "
              "'Sales' on the database server at 'srv01'"},
      {11290, "The user name is either invalid or blank"},
      {11298, "The database user 'alice' already exists for the database 'Sales' on the database "
              "server at 'srv01'"},
      {11300, "The procedure 'RegApp' does not exist on the database server at 'srv01'"},
      {11303, "The procedure user 'alice' does not exist for the procedure 'RegApp' on the "
              "database server at 'srv01'"},
      {11304, "The procedure user 'alice' already exists for the procedure 'RegApp' on the "
              "database server at 'srv01'"},
      {11307, "The event 'Nightly' already exists on the database server at 'srv01'"},
      {11309, "An error occurred during the import into the table 'customer' - bad token"},
      {11315, "An error occurred during a transaction trigger on the database 'Sales' - bad token"},
      {11949, "SQL parsing error - bad token at line 12, column 34"},
      {11950, "SQL execution error - bad token"},
      {12036, "The table or backup file 'customer' is not valid"},
      {12292, "Invalid field 'Amount' specified for the index 'ByName' in the table 'customer'"},
      {13060, "The table 'customer' already exists"},
      {15002, "Error uncompressing data"},
      {15878, "The locale support for the table 'customer' is not available or installed"},
  };
  const TDIRIDILastError context = DistinctContext();
  for (const TextCase& c : cases) {
    // The trace puts the code into the failure output, since the loop would otherwise not show
    // which row was wrong.
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(GetErrorText(c.Code, context), c.Expected);
  }
}

TEST(ErrorTexts, CodesWithoutTextGiveTheDefaultText) {
  const TDIRIDILastError context = DistinctContext();
  // 0 and 11284 do have names, but no text. The others are unknown codes, among them both
  // neighbours of the used range and the largest 16-bit value. All of them end in the same
  // default, and none of the context appears in it.
  for (Word code : {Word{0}, Word{11284}, Word{1}, Word{8704}, Word{11311}, Word{65535}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(GetErrorText(code, context), "An unknown error occurred");
  }
}

TEST(ErrorTexts, FilledTextIsCutAt254Characters) {
  TDIRIDILastError context;
  context.TableName = std::string(300, 'x');
  std::string text = GetErrorText(DIRIDI_TABLEEXISTS, context);
  ASSERT_EQ(text.size(), 254u);
  // The opening "The table '" takes 11 characters, which leaves 254 - 11 = 243 for the name. The
  // closing quote and the rest of the sentence are lost, so the cut is made on the filled text and
  // not on the name.
  EXPECT_EQ(text, "The table '" + std::string(243, 'x'));

  // Exactly 254 characters stay whole.
  context.TableName = std::string(254 - std::string("The table '' already exists").size(), 'y');
  EXPECT_EQ(GetErrorText(DIRIDI_TABLEEXISTS, context),
            "The table '" + context.TableName + "' already exists");
}

TEST(ErrorTexts, ContextTextIsInsertedVerbatim) {
  TDIRIDILastError context;
  // Names and messages come from outside the table and may hold percent signs. Filling must not
  // read inserted text again as a pattern. Otherwise the %s in the table name would swallow the
  // message, and a printf-style call would look for arguments that don't exist.
  context.TableName = "100%s %u %n done";
  context.Message = "%s%s%s";
  EXPECT_EQ(GetErrorText(DIRIDI_IMPORTERROR, context),
            "An error occurred during the import into the table '100%s %u %n done' - %s%s%s");
}

TEST(ErrorTexts, NumbersShowAsUnsigned32Bit) {
  TDIRIDILastError context;
  context.Message = "m";
  // Numbers are printed through %u, so a negative one wraps: -1 shows as 2^32 - 1 = 4294967295.
  // Zero is printed as it is and is not treated as a missing value.
  context.Line = -1;
  context.Column = 0;
  EXPECT_EQ(GetErrorText(DIRIDI_SQLPARSE, context),
            "SQL parsing error - m at line 4294967295, column 0");
}

}  // namespace
}  // namespace diridi
