/*
 * Builds a table's data and index files through the engine's file classes, makes keys for them,
 * and checks an index tree page by page. The table's constructor creates and writes both files,
 * then closes and reopens them before selecting an index, so a test starts from files already
 * written once. The key makers must lay out the same bytes that Definition adds up as the key
 * size, so the two change together. The checker recurses from the root, collecting entries, counts
 * and the pages of each level, and compares sibling links only once the whole tree has been
 * visited.
 */
#include "engine/cursor/index/tests/index_tree_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi::testing {
namespace {

// Gives each table its own file names (tree0, tree1 and so on), so that two tables alive at once
// in one process do not share files.
std::atomic<int> gTableNumber{0};

// RecordID is not in Fields, so its definition lives in a static that the returned reference can
// outlast the call with. Other numbers count from 1; 0 or one past the last field makes at()
// throw.
const TDIRIDIFieldDefinition& KeyField(const std::vector<TDIRIDIFieldDefinition>& Fields, Word Number) {
  static const TDIRIDIFieldDefinition RecordID = RecordIDFieldDefinition();
  if (Number == RecordIDFieldNumber) return RecordID;
  return Fields.at(Number - 1);
}

TDIRIDIIndexDefinition Definition(const std::vector<TDIRIDIFieldDefinition>& Fields, const TTreeIndex& Index) {
  TDIRIDIIndexDefinition D;
  D.IndexName = Index.Name;
  D.KeyUnique = Index.Unique;
  D.KeyCompressionType = Index.Compression;
  D.NoKeyStatistics = Index.NoKeyStatistics;
  D.KeyFieldCount = static_cast<Byte>(Index.Fields.size());
  Integer Size = 0;
  for (size_t I = 0; I < Index.Fields.size(); ++I) {
    D.KeyFields[I] = Index.Fields[I];
    // Descending may be shorter than Fields; the fields it does not reach ascend.
    D.KeyDescendingFields[I] = I < Index.Descending.size() && Index.Descending[I];
    const TDIRIDIFieldDefinition& F = KeyField(Fields, Index.Fields[I]);
    // The extra byte is the presence byte in front of each key part. A part of 151 bytes takes
    // 152, and a non-unique index over it has keys of 156 with the record ID.
    Size += GetFieldKeySize(F.DataType, F.DataSize) + 1;
  }
  D.KeySize = static_cast<Word>(Size + (Index.Unique ? 0 : 4));
  return D;
}

}  // namespace

TDIRIDIFieldDefinition TreeField(const AnsiString& Name, Byte DataType, Word Length) {
  TDIRIDIFieldDefinition D;
  D.FieldName = Name;
  D.DataType = DataType;
  D.Length = Length;
  // Works from the type and length, so both must be set first. The field's number and offset stay
  // unset until TTreeTable assigns them.
  CalcFieldDataSize(D);
  return D;
}

TTreeTable::TTreeTable(std::vector<TDIRIDIFieldDefinition> Fields, Integer PageSize,
                       std::vector<TTreeIndex> Secondary, std::optional<TTreeIndex> Primary, Cardinal LocaleID,
                       bool InMemory)
    : FInMemory(InMemory), FFields(std::move(Fields)) {
  const std::string Stem = "tree" + std::to_string(gTableNumber++);
  FDataName = InMemory ? AnsiString("Temp\\" + Stem + ".dat") : FDir.EngineFile(Stem + ".dat");
  FIndexName = InMemory ? AnsiString("Temp\\" + Stem + ".idx") : FDir.EngineFile(Stem + ".idx");
  // The parameter Fields has been moved from, so the body reads FFields. Each field takes one byte
  // more than its data size: after a field of 151 bytes at 25, the next one starts at 177.
  Word Offset = 25;
  for (size_t I = 0; I < FFields.size(); ++I) {
    FFields[I].FieldNum = static_cast<Word>(I + 1);
    FFields[I].Offset = Offset;
    Offset = static_cast<Word>(Offset + 1 + FFields[I].DataSize);
  }
  MakeFiles();
  FData->SetExclusive(true);
  FData->CreateFile();
  FData->UpdateHeader(static_cast<Integer>(LocaleID), 1, 0, false, TMD5Digest{}, "Orders", PageSize, 512, 0);
  FData->SetFieldDefinitions(FFields);
  FData->WriteHeader(true);
  FData->WriteFieldDefinitions();
  FData->InitializeBuffers();
  FIndex->SetExclusive(true);
  FIndex->CreateFile();
  FIndex->AddPrimaryIndex(Primary ? Definition(FFields, *Primary) : AutoPrimaryIndexDefinition());
  for (const TTreeIndex& Index : Secondary) FIndex->AddSecondaryIndex(Definition(FFields, Index));
  FIndex->SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
  FIndex->WriteHeader(true);
  FIndex->WriteIndexDefinitions(true);
  FIndex->InitializeBuffers();
  Flush();
  FIndex->CloseFile();
  FData->CloseFile();
  OpenFiles();
  // Position 0 is the primary index and secondary indexes start at 1, so the first secondary index
  // is active when there is one.
  FTree->SelectIndex(Secondary.empty() ? 0 : 1);
}

TTreeTable::~TTreeTable() {
  if (FIndex) FIndex->CloseFile();
  if (FData) FData->CloseFile();
}

// The index file is given the data file's pointer and the tree is given both, so they are made in
// this order. The members are declared in the same order and so destroyed in reverse.
void TTreeTable::MakeFiles() {
  FData = std::make_unique<TDIRIDIDataFile>(&FOwner);
  FData->SetInMemory(FInMemory);
  FData->SetFileName(FDataName);
  FIndex = std::make_unique<TDIRIDIIndexFile>(&FOwner, FData.get());
  FIndex->SetInMemory(FInMemory);
  FIndex->SetFileName(FIndexName);
  FTree = std::make_unique<TDIRIDIIndexTree>(FIndex.get(), FData.get(), &FCursor);
}

// Selects no index: callers do that afterwards, once the files are open.
void TTreeTable::OpenFiles() {
  FData->SetExclusive(true);
  FData->OpenFile();
  FIndex->SetExclusive(true);
  FIndex->OpenFile();
}

void TTreeTable::Flush() {
  FData->FlushBuffers();
  FData->WriteHeader(false);
  FIndex->FlushBuffers();
  FIndex->WriteHeader(false);
}

void TTreeTable::Reopen() {
  // The active position is read before the files close, to be selected again at the end. Files
  // already closed are only opened.
  FIndexPos = FTree->IndexPos();
  if (FIndex->IsOpen()) {
    Flush();
    FIndex->CloseFile();
    FData->CloseFile();
  }
  OpenFiles();
  if (FIndexPos >= 0) FTree->SelectIndex(FIndexPos);
}

void TTreeTable::AddRecords(Integer Count) {
  // Each turn asks for the block just past the last one; the loop ends because that raises the
  // used count. A Count already reached adds nothing.
  while (FData->IOBlocksUsed() < Count) {
    TDIRIDIBuffer* Record = nullptr;
    FData->GetBuffer(nullptr, 0, FData->IOBlocksUsed() + 1, false, DIRIDI_DIRECTION_NONE, Record);
    Record->SetIsDirty(true);
    FData->PutBuffer(Record);
  }
}

void TTreeTable::PatchPage(Integer PageNumber, Integer Offset, const Bytes& Data) {
  FIndexPos = FTree->IndexPos();
  // Read while the file is still open. The wide type keeps the multiplication in the seek below
  // from being done in Integer.
  const LargeInt PageSize = FData->Header().IndexPageSize;
  // Cached changes go to the file first and the files close, so that no later flush of old pages
  // overwrites the patch and the tree reads the patched bytes.
  Flush();
  FIndex->CloseFile();
  FData->CloseFile();
  {
    TDIRIDIEngineFile Writer;
    Writer.SetInMemory(FInMemory);
    Writer.SetFileName(FIndexName);
    Writer.OpenFile();
    // Pages count from 1 and follow the file header. With pages of 1024 bytes, offset 8 of page 3
    // is 2 * 1024 + 8 = 2056 bytes past the header.
    Writer.Seek(IndexFileHeaderSize + (PageNumber - 1) * PageSize + Offset, 0);
    Writer.Write(Data.data(), static_cast<Integer>(Data.size()));
    Writer.CloseFile();
  }
  OpenFiles();
  FTree->SelectIndex(FIndexPos);
}

// Values needs one item for each key field. Each part has a fixed width, zero-filled, so "k00042"
// is a 1, six characters and zeros up to the width.
Bytes MakeKey(const TTreeTable& Table, const TTreeIndex& Index, const std::vector<std::optional<std::string>>& Values,
              Integer RecordID) {
  Bytes Key;
  for (size_t I = 0; I < Index.Fields.size(); ++I) {
    const TDIRIDIFieldDefinition& F = KeyField(Table.Fields(), Index.Fields[I]);
    const size_t Start = Key.size();
    Key.resize(Start + 1 + GetFieldKeySize(F.DataType, F.DataSize), 0);
    // The part has already been added at full width, so a NULL stays all zeros and later parts
    // keep their place. An empty text differs from it by its presence byte of 1.
    if (!Values[I]) continue;
    Key[Start] = 1;
    if (F.DataType == DIRIDI_STRING) {
      std::memcpy(&Key[Start + 1], Values[I]->data(), std::min<size_t>(Values[I]->size(), F.DataSize - 1));
    } else {
      IntegerToKey(std::stoi(*Values[I]), &Key[Start + 1]);
    }
  }
  // The record ID follows the last part without a presence byte, which is the 4 that Definition
  // adds.
  if (!Index.Unique) {
    Key.resize(Key.size() + 4);
    IntegerToKey(RecordID, &Key[Key.size() - 4]);
  }
  return Key;
}

// The parameter Word hides the type of that name inside the body. A longer word is cut to
// TextKeyWordSize, so it cannot run into the record ID.
Bytes MakeTextKey(Word FieldNum, const std::string& Word, Integer RecordID) {
  Bytes Key(TextIndexKeySize, 0);
  Key[0] = 1;
  WordToKey(FieldNum, &Key[1]);
  std::memcpy(&Key[TextKeyHeaderSize], Word.data(), std::min<size_t>(Word.size(), TextKeyWordSize));
  IntegerToKey(RecordID, &Key[TextKeyIDOffset]);
  return Key;
}

Bytes IntegerKey(Integer Value) {
  Bytes Key(5, 0);
  Key[0] = 1;
  IntegerToKey(Value, &Key[1]);
  return Key;
}

namespace {

// One walk of a tree, depth first and left to right.
class TTreeWalk {
 public:
  explicit TTreeWalk(TTreeTable& Table) : FTable(Table), FTree(Table.Tree()), FFile(Table.Index()) {}

  TTreeShape Run() {
    const Integer Root = FTree.GetRootPageNumber();
    // An empty tree has no root page: the shape comes back blank, without a fault and with
    // RootType still -1.
    if (Root == 0) return FShape;
    Integer Keys = 0;
    Walk(Root, 1, nullptr, Keys);
    // After a fault the shape holds only what was met up to then, and no level lists.
    if (!FShape.Fault.empty()) return FShape;
    FShape.Levels = static_cast<Integer>(FLevels.size());
    for (const auto& Pages : FLevels) {
      FShape.LevelPages.emplace_back();
      for (const TPageFacts& Page : Pages) FShape.LevelPages.back().push_back(Page.Number);
    }
    CheckLinks();
    return FShape;
  }

 private:
  struct TPageFacts {
    Integer Number;
    Integer Left;
    Integer Right;
  };

  void Fail(const std::string& What, Integer Page) {
    // Keeps the first fault; later ones are dropped.
    if (!FShape.Fault.empty()) return;
    std::ostringstream S;
    S << What << " (page " << Page << ")";
    FShape.Fault = S.str();
  }

  // Separator is the key of the parent's entry, null for the root. Keys grows by the number of
  // leaf entries found below this page.
  void Walk(Integer Number, Integer Level, const Byte* Separator, Integer& Keys) {
    if (!FShape.Fault.empty()) return;
    // Stops a damaged link from sending the recursion round in a circle. A tree deeper than
    // MaxIndexLevels is reported with the same text.
    if (Level > MaxIndexLevels || !FSeen.insert(Number).second) return Fail("page met twice", Number);
    TDIRIDIBuffer* Buffer = nullptr;
    FFile.GetBuffer(nullptr, FTree.IndexPos(), Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    auto* Page = static_cast<TDIRIDIPage*>(Buffer);
    struct TPut {
      TDIRIDIIndexFile& File;
      TDIRIDIPage* Page;
      // Hands the page back on every way out, early returns and exceptions included. A page stays
      // held while its children are walked.
      ~TPut() { File.PutBuffer(Page); }
    } Put{FFile, Page};
    ++FShape.Pages;
    const Byte Type = Page->PageType();
    const Integer Count = Page->NumberOfKeys();
    const Word KeySize = FTree.KeySize();
    const bool Leaf = IsLeafPageType(Type);
    if (Level == 1) {
      FShape.RootType = Type;
      if (Type != DIRIDI_ROOT_INTERIOR_PAGE && Type != DIRIDI_ROOT_LEAF_PAGE) return Fail("root type", Number);
    } else if (Type != DIRIDI_INTERIOR_PAGE && Type != DIRIDI_LEAF_PAGE) {
      return Fail("child type", Number);
    }
    if (Count == 0) return Fail("page without keys", Number);
    // Compares bytes, not order: a separator that merely sorts before the child's first key is a
    // fault too.
    if (Separator != nullptr && std::memcmp(Separator, Page->GetKey(1), KeySize) != 0)
      return Fail("separator differs from the child's first key", Number);
    if (FLevels.size() < static_cast<size_t>(Level)) FLevels.resize(static_cast<size_t>(Level));
    FLevels[static_cast<size_t>(Level - 1)].push_back({Number, Page->LeftNumber(), Page->RightNumber()});
    if (Page->PageDataOverflowed()) return Fail("page overflows", Number);
    // The root and the leaves are exempt. The division rounds down: with a maximum of 6 or 7,
    // three keys pass and two fail.
    if (!Leaf && Level > 1 && Page->MaximumKeys() >= 4 && Count < Page->MaximumKeys() / 2)
      return Fail("interior page below half full", Number);
    for (Integer K = 1; K <= Count; ++K) {
      const Byte* Key = Page->GetKey(K);
      // At a leaf's first key this compares with the last key of the leaf before it. Equal keys
      // fail as well. Interior keys are left out because they repeat leaf keys.
      if (FPrevious.has_value() && Leaf && FTree.CompareKeys(FPrevious->data(), Key, KeySize) >= 0)
        return Fail("keys out of order", Number);
      if (K > 1 && FTree.CompareKeys(Page->GetKey(K - 1), Key, KeySize) >= 0)
        return Fail("keys out of order in a page", Number);
      if (Leaf) {
        FPrevious = Bytes(Key, Key + KeySize);
        FShape.Entries.push_back({*FPrevious, Page->GetRecordNumber(K)});
        FShape.LeafKeys[Number].push_back(*FPrevious);
        ++Keys;
        continue;
      }
      Integer Below = 0;
      const Bytes EntryKey(Key, Key + KeySize);
      const Integer Child = Page->GetRecordNumber(K);
      FShape.Children[Number].push_back(Child);
      const Integer Counted = Page->GetLowerKeyCount(K);
      Walk(Child, Level + 1, EntryKey.data(), Below);
      if (!FShape.Fault.empty()) return;
      // Below counts leaf entries at any depth: over two leaves of 6 and 4 keys, the entry must
      // say 10.
      if (!FTree.NoKeyStatistics() && Counted != Below) return Fail("lower-key count differs", Number);
      Keys += Below;
    }
    if (Leaf) {
      if (FLeafLevel == 0) FLeafLevel = Level;
      if (FLeafLevel != Level) Fail("leaves on two levels", Number);
    }
  }

  // Relies on the walk going left to right, which leaves each level's pages in order. For pages 4,
  // 7, 9, page 7 must link to 4 and 9, and the outer links must be 0.
  void CheckLinks() {
    for (const auto& Pages : FLevels) {
      for (size_t I = 0; I < Pages.size(); ++I) {
        const Integer Left = I == 0 ? 0 : Pages[I - 1].Number;
        const Integer Right = I + 1 == Pages.size() ? 0 : Pages[I + 1].Number;
        if (Pages[I].Left != Left) return Fail("left link", Pages[I].Number);
        if (Pages[I].Right != Right) return Fail("right link", Pages[I].Number);
      }
    }
  }

  TTreeTable& FTable;
  TDIRIDIIndexTree& FTree;
  TDIRIDIIndexFile& FFile;
  TTreeShape FShape;
  std::unordered_set<Integer> FSeen;
  std::vector<std::vector<TPageFacts>> FLevels;
  // A copy of the last leaf key met, since its page is handed back before the next leaf is read.
  std::optional<Bytes> FPrevious;
  // Level of the first leaf reached; 0 means none yet, as levels count from 1.
  Integer FLeafLevel = 0;
};

}  // namespace

TTreeShape CheckTree(TTreeTable& Table) { return TTreeWalk(Table).Run(); }

// Only engine errors become a code; other exceptions pass through to the caller.
Word RaisedCode(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

std::string NumberedName(int N) {
  char Text[16];
  // Five digits with leading zeros keep text order equal to number order from 0 to 99999;
  // "k100000" would sort before "k99999".
  std::snprintf(Text, sizeof Text, "k%05d", N);
  return Text;
}

}  // namespace diridi::testing
