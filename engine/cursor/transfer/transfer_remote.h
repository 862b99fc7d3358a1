// The remote paths of a cursor's text import and export and its table
// streams: one request each (560 import, 570 export, 580 load, 590 save)
// carrying the cursor's position; the server runs the same operation on its
// own cursor and ends its reply with the cursor information. Mode and, for
// a load, SendErrors go only to servers of 4.17 or later.
#pragma once

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/transfer/delimited_values.h"

namespace diridi {

// The server's version from which the stream requests carry their mode.
inline constexpr Currency StreamModeRemoteVersion = Currency::FromScaled(41700);

struct TDIRIDITextTransfer {
  AnsiString FileName;
  char Delimiter = ',';
  const std::vector<TDIRIDIFieldDefinition>* FieldDefinitions = nullptr;
  TDIRIDITextFormats Formats;
  bool Headers = false;
  bool SendProgress = false;
};

// Import is REQUEST_IMPORTTABLE, export REQUEST_EXPORTTABLE.
void RemoteTextTransfer(TDIRIDICursor& Cursor, Word RequestCode, const TDIRIDITextTransfer& Transfer);
void RemoteSaveToStream(TDIRIDICursor& Cursor, std::vector<Byte>& DestBuffer, Byte Mode, bool SendProgress);
void RemoteLoadFromStream(TDIRIDICursor& Cursor, const Byte* SourceBuffer, Integer SourceBufferSize, Byte Mode,
                          bool SendProgress, bool SendErrors);

}  // namespace diridi
