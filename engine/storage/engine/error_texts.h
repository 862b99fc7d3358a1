// Message texts of the engine's error codes.
//
// Every engine error code has one fixed English text whose placeholders are
// filled, in order, from the error context recorded when the error was
// raised (TDIRIDILastError): '%s' with a name or message, '%u' with a number.
// A code without a text of its own gives "An unknown error occurred". The
// filled text is cut at 254 characters, the room the message buffer of the
// engine's exception has always had.
//
// Everything here is stateless: the table is constant, the functions read
// only their arguments, so any thread may call them. Returned pointers point
// into the constant table and stay valid for the life of the process.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "engine/foundation/base_types.h"

namespace diridi {

// The error context: what the engine recorded about the last raised error.
// The engine's exception copies it, and the message text is filled from it.
struct TDIRIDILastError {
  Word ErrorNumber = 0;
  // Engine code derived from the last OS failure (11010, 11013, ... 11047),
  // 0 when the error did not follow an OS failure.
  Integer OSErrorNumber = 0;
  // The OS's own error number behind OSErrorNumber (an errno value). Kept
  // apart because the text of 11047 must show the number the OS reported,
  // not the engine code it was mapped to.
  Integer OSSystemErrorNumber = 0;
  Integer SocketErrorNumber = 0;
  AnsiString RemoteName;
  AnsiString UserName;
  AnsiString DatabaseName;
  AnsiString TableName;
  AnsiString FieldName;
  AnsiString IndexName;
  AnsiString Message;
  AnsiString ProcedureName;
  AnsiString EventName;
  Integer Line = 0;
  Integer Column = 0;
  Integer SessionID = 0;
};

// The context item that fills one placeholder of a message text.
enum class TDIRIDIErrorItem : Byte {
  Table,
  Database,
  Field,
  Index,
  Message,
  Line,
  Column,
  SessionID,
  OSError,  // the OS's own error number (TDIRIDILastError::OSSystemErrorNumber)
  Server,   // the remote name
  User,
  Procedure,
  Event,
};

inline constexpr std::size_t kMaxErrorItems = 4;

struct TDIRIDIErrorTextEntry {
  constexpr TDIRIDIErrorTextEntry(Word code, const char* name, const char* text,
                                  std::initializer_list<TDIRIDIErrorItem> items)
      : Code(code), Name(name), Text(text) {
    // A table row with more items than fit fails to compile, since the
    // table is built at compile time.
    for (TDIRIDIErrorItem item : items) Items[ItemCount++] = item;
  }

  Word Code;
  const char* Name;  // symbolic name, or nullptr for a code that has none
  const char* Text;  // message text, or nullptr for the default text
  TDIRIDIErrorItem Items[kMaxErrorItems]{};
  std::size_t ItemCount = 0;
};

// Longest error text handed out; longer filled texts are cut to it.
inline constexpr std::size_t kMaxErrorTextLength = 254;

inline constexpr const char* kUnknownErrorText = "An unknown error occurred";

// The whole table, sorted by code. For checks that walk every entry.
std::span<const TDIRIDIErrorTextEntry> ErrorTextEntries();

// The entry of a code, or nullptr when the code has none.
const TDIRIDIErrorTextEntry* FindErrorTextEntry(Integer Code);

// The text of ErrorCode with its placeholders filled from Context, cut at
// kMaxErrorTextLength characters. Context items are inserted verbatim: a '%'
// inside a table name is just a character.
AnsiString GetErrorText(Word ErrorCode, const TDIRIDILastError& Context);

// The symbolic name of a code ("DIRIDI_BOF"); the empty text for a code
// without one, including any value outside the 16-bit range.
AnsiString TranslateErrorConstant(Integer Value);

}  // namespace diridi
