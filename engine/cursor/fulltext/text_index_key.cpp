/*
 * Builds an index key by overlaying a zeroed array with the field number, the word and the record
 * ID at fixed offsets.
 */
#include "engine/cursor/fulltext/text_index_key.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/locale_compare.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {

TDIRIDITextIndexKey BuildTextIndexKey(Word FieldNum, std::string_view Word, Integer RecordID,
                                      Integer LocaleID) {
  TDIRIDITextIndexKey Key{};
  Key[0] = 1;
  WordToKey(FieldNum, Key.data() + TextKeyFieldOffset);
  const size_t Length = std::min<size_t>(Word.size(), TextKeyWordSize);
  auto* WordBytes = reinterpret_cast<char*>(Key.data() + TextKeyHeaderSize);
  std::memcpy(WordBytes, Word.data(), Length);
  // Runs in place after the cut, so only the copied bytes change: "data" becomes DATA in bytes 3
  // to 6 and the padding stays zero.
  LocaleUpperCase(static_cast<Cardinal>(LocaleID), WordBytes, Length);
  IntegerToKey(RecordID, Key.data() + TextKeyIDOffset);
  return Key;
}

}  // namespace diridi
