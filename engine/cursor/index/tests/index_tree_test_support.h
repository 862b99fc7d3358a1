// Test helpers for the index tree: a table's data and index files made as
// table creation makes them (in the in-memory database or a scratch
// directory) over a stand-in table manager, keys built from values, and a
// checker that walks a whole tree and reports the first broken invariant.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/index_file.h"

namespace diridi::testing {

using Bytes = std::vector<Byte>;

// The table manager as the files see it: names, no transaction, no cipher.
class TTreeOwner : public TDIRIDITableFileOwner {
 public:
  AnsiString TableName() const override { return "Orders"; }
  AnsiString ProperDatabaseName() const override { return "Shop"; }
  AnsiString ProperTableName() const override { return "Orders"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override { return false; }
  TDIRIDICryptoContext* CryptoContext() override { return nullptr; }
  void CheckTablePassword(const TMD5Digest& StoredDigest) override {}

 private:
  bool FWrittenTo = false;
};

// A cursor that reports a change by another process when asked to.
class TTreeCursor : public TDIRIDITableFileCursor {
 public:
  Integer GetRecordsToReadAhead(Byte Direction) override { return 1; }
  Integer GetBlocksToReadAhead(Byte Direction) override { return 1; }
  bool ReadLockTableChanged() override { return FChanged; }
  void DoLog(const AnsiString& Message) override {}

  bool FChanged = false;
};

// A field of the test table: String (Length characters), Integer, ...
TDIRIDIFieldDefinition TreeField(const AnsiString& Name, Byte DataType, Word Length = 0);

// An index over field numbers (0xFFFF: RecordID), its key size computed
// as table creation computes it (plus 4 when not unique).
struct TTreeIndex {
  TTreeIndex(AnsiString IndexName, std::vector<Word> KeyFields, bool IsUnique = true, Byte CompressionType = 0,
             bool NoStatistics = false, std::vector<bool> DescendingFields = {})
      : Name(std::move(IndexName)),
        Fields(std::move(KeyFields)),
        Unique(IsUnique),
        Compression(CompressionType),
        NoKeyStatistics(NoStatistics),
        Descending(std::move(DescendingFields)) {}

  AnsiString Name;
  std::vector<Word> Fields;
  bool Unique = true;
  Byte Compression = 0;
  bool NoKeyStatistics = false;
  std::vector<bool> Descending;
};

// One table: its data file (no records until AddRecords) and index file
// with the primary index (automatic unless given), the secondary indexes
// and the full-text slot, opened exclusively, and a tree over them.
class TTreeTable {
 public:
  TTreeTable(std::vector<TDIRIDIFieldDefinition> Fields, Integer PageSize,
             std::vector<TTreeIndex> Secondary = {}, std::optional<TTreeIndex> Primary = std::nullopt,
             Cardinal LocaleID = 0, bool InMemory = true);
  ~TTreeTable();

  TDIRIDIIndexFile& Index() { return *FIndex; }
  TDIRIDIDataFile& Data() { return *FData; }
  TDIRIDIIndexTree& Tree() { return *FTree; }
  TTreeCursor& Cursor() { return FCursor; }
  const std::vector<TDIRIDIFieldDefinition>& Fields() const { return FFields; }

  // Appends records until the data file holds Count.
  void AddRecords(Integer Count);
  // Writes everything, closes both files and opens them again (empty
  // caches); the tree keeps its active index.
  void Reopen();
  // Writes the cached pages and headers.
  void Flush();
  // Writes everything, overwrites bytes of page PageNumber (Offset from
  // the page's first byte) in the file and opens the files again.
  void PatchPage(Integer PageNumber, Integer Offset, const Bytes& Data);

 private:
  void MakeFiles();
  void OpenFiles();

  TDIRIDIScopedEngineManager FManager{true};
  TFileScratchDir FDir;
  bool FInMemory;
  AnsiString FDataName;
  AnsiString FIndexName;
  std::vector<TDIRIDIFieldDefinition> FFields;
  TTreeOwner FOwner;
  TTreeCursor FCursor;
  std::unique_ptr<TDIRIDIDataFile> FData;
  std::unique_ptr<TDIRIDIIndexFile> FIndex;
  std::unique_ptr<TDIRIDIIndexTree> FTree;
  Integer FIndexPos = 0;
};

// Keys of the active index from values, one per key field: a text for a
// String field, a decimal number for the others, nullopt for NULL.
// RecordID is appended for a non-unique index.
Bytes MakeKey(const TTreeTable& Table, const TTreeIndex& Index,
              const std::vector<std::optional<std::string>>& Values, Integer RecordID = 0);
// A full-text key: field number, word, record ID.
Bytes MakeTextKey(Word FieldNum, const std::string& Word, Integer RecordID);
// The key of a unique Integer index over one field.
Bytes IntegerKey(Integer Value);

// One leaf entry of a tree.
struct TTreeEntry {
  Bytes Key;
  Integer RecordNumber = 0;
};

// What a whole walk of the active index found.
struct TTreeShape {
  // Empty when every invariant holds, else the first one broken.
  std::string Fault;
  std::vector<TTreeEntry> Entries;  // in leaf-chain order
  Integer Levels = 0;
  Integer Pages = 0;
  Integer RootType = -1;
  // Page numbers of each level, left to right (level 1 = the root).
  std::vector<std::vector<Integer>> LevelPages;
  // Children of each interior page, keys of each leaf, in order.
  std::map<Integer, std::vector<Integer>> Children;
  std::map<Integer, std::vector<Bytes>> LeafKeys;
};

// Walks the active index of Table's tree: page types, keys strictly
// sorted by the comparer within and across pages, every separator equal to
// its child's first key, every lower-key count equal to its subtree's keys
// (with statistics), all leaves on one level, each level's sibling links
// in order and the page fills within bounds.
TTreeShape CheckTree(TTreeTable& Table);

// "k00042": names that sort as their numbers do.
std::string NumberedName(int N);

// The unique index on field 1, "Name".
inline const TTreeIndex kByName{"ByName", {1}, true};

// Keys of 152 bytes in 1024-byte pages: 6 to a leaf, 6 to an interior page
// (Max div 2 = 3), so that a few dozen keys make three levels. Key(N) is
// the key of NumberedName(N).
class NameTreeTest : public ::testing::Test {
 protected:
  Bytes Key(int N) { return MakeKey(Table, kByName, {NumberedName(N)}); }

  TTreeTable Table{{TreeField("Name", DIRIDI_STRING, 150)}, 1024, {kByName}};
  TDIRIDIIndexTree& Tree = Table.Tree();
};

// The engine error code a call raises, 0 when none.
Word RaisedCode(const std::function<void()>& Call);

}  // namespace diridi::testing
