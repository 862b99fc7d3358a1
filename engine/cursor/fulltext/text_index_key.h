// The key of one word in a table's full-text index ("Sys Text", index slot
// 31), 68 bytes:
//
//   offset  width  contents
//     0       1    1: the key's presence byte (always present)
//     1       2    the text-indexed field's number (WordToKey)
//     3      61    the word, upper-cased by the table's locale, zero-padded
//    64       4    the record's ID (IntegerToKey)
//
// The index is not unique: the record ID at the end tells the records
// apart, and the entry carries the record number. A word keeps at most 61
// characters (the word builder keeps no more; a longer one is cut here
// too, so that a key never overruns).
//
// Pure; any thread.
#pragma once

#include <array>
#include <string_view>

#include "engine/cursor/index/key_comparer.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

// The field number follows the presence byte; the word starts at
// TextKeyHeaderSize and the record ID at TextKeyIDOffset (key_comparer.h).
inline constexpr Integer TextKeyFieldOffset = 1;

using TDIRIDITextIndexKey = std::array<Byte, TextIndexKeySize>;

// The key of Word of field FieldNum in the record RecordID.
TDIRIDITextIndexKey BuildTextIndexKey(Word FieldNum, std::string_view Word, Integer RecordID,
                                      Integer LocaleID);

}  // namespace diridi
