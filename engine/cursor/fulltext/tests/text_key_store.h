// Full-text keys in memory for the full-text tests: a key store that
// refuses a key twice and a missing delete with 8965, as the index tree
// does, and counts its changes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/fulltext/text_index_maintenance.h"

namespace diridi::testing {

class TKeyStore : public TDIRIDITextIndexKeys {
 public:
  void InsertIndexKey(const Byte* Key, Integer RecordNumber) override;
  void DeleteIndexKey(const Byte* Key) override;
  bool KeyExists(const Byte* Key) override { return FKeys.count(Bytes(Key)) > 0; }
  bool KeyExistsForRecord(const Byte* Key, Integer RecordNumber) override;

  // "WORD/RecordID" for every key in key order; with fields
  // "FieldNumber:WORD/RecordID".
  std::vector<std::string> Entries(bool WithFields = false) const;
  // A key put in without the checks (an index made under other rules).
  void Plant(Word FieldNum, const std::string& Word, Integer RecordID, Integer RecordNumber);

  Integer Inserts = 0;
  Integer Deletes = 0;

 private:
  static std::vector<Byte> Bytes(const Byte* Key);
  std::map<std::vector<Byte>, Integer> FKeys;
};

// The engine error code Action raises, 0 when none.
Word ErrorOf(const std::function<void()>& Action);

}  // namespace diridi::testing
