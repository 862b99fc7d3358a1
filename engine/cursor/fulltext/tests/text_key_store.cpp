/*
 * Keeps full-text keys in a map from key bytes to record number, so that tests can see exactly
 * what word maintenance changed. The map compares keys byte by byte, which gives the listing its
 * key order. Inserts and deletes raise an engine error when the key is already there or missing,
 * and ErrorOf turns such an error into a code that a test can compare.
 */
#include "engine/cursor/fulltext/tests/text_key_store.h"

#include "engine/cursor/fulltext/text_index_key.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi::testing {

std::vector<Byte> TKeyStore::Bytes(const Byte* Key) { return {Key, Key + TextIndexKeySize}; }

void TKeyStore::InsertIndexKey(const Byte* Key, Integer RecordNumber) {
  // emplace leaves an existing key alone and reports it. The counter is raised only afterwards, so
  // refused inserts are not counted.
  if (!FKeys.emplace(Bytes(Key), RecordNumber).second) GetEngineManager().RaiseError(DIRIDI_INDEXCORRUPT);
  ++Inserts;
}

void TKeyStore::DeleteIndexKey(const Byte* Key) {
  if (FKeys.erase(Bytes(Key)) == 0) GetEngineManager().RaiseError(DIRIDI_INDEXCORRUPT);
  ++Deletes;
}

bool TKeyStore::KeyExistsForRecord(const Byte* Key, Integer RecordNumber) {
  auto It = FKeys.find(Bytes(Key));
  return It != FKeys.end() && It->second == RecordNumber;
}

std::vector<std::string> TKeyStore::Entries(bool WithFields) const {
  std::vector<std::string> Out;
  for (const auto& Entry : FKeys) {
    const std::vector<Byte>& Key = Entry.first;
    std::string Word(reinterpret_cast<const char*>(Key.data() + TextKeyHeaderSize), TextKeyWordSize);
    // Cuts the zero padding off; a word that fills the whole slot has no zero and is kept entire.
    Word.resize(Word.find('\0') == std::string::npos ? Word.size() : Word.find('\0'));
    std::string Line = Word + "/" + std::to_string(KeyToInteger(Key.data() + TextKeyIDOffset));
    if (WithFields) Line = std::to_string(Key[1] * 256 + Key[2]) + ":" + Line;
    Out.push_back(Line);
  }
  return Out;
}

// A key that is already there keeps its record number, and Inserts does not change.
void TKeyStore::Plant(Word FieldNum, const std::string& Word, Integer RecordID, Integer RecordNumber) {
  FKeys.emplace(Bytes(BuildTextIndexKey(FieldNum, Word, RecordID, 0).data()), RecordNumber);
}

Word ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace diridi::testing
