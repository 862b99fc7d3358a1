// What an index's pages hold: a text dump, space statistics, and freeing
// them all when the index goes.
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/indexops/index_page_walk.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

// Entry overheads the statistics count per key: child page and lower-key
// count on interior pages, record number on leaves.
constexpr Integer kInteriorEntryExtra = 8;
// A leaf of 3 keys with a KeySize of 21 thus counts 3 * (21 + 4) = 75 bytes.
constexpr Integer kLeafEntryExtra = 4;
const char* const kRule = "==============================";
static_assert(std::char_traits<char>::length("==============================") == 30);

// Types 0 and 1 are the ones IsInteriorIndexPage accepts. Whatever is not 0, 1 or 2 gets the last
// heading, the one for a root that is itself a leaf.
const char* PageHeading(Byte PageType) {
  switch (PageType) {
    case 0:
      return "\r\n\r\nRoot Page # ";
    case 1:
      return "\r\n\r\nInternal Page # ";
    case 2:
      return "\r\n\r\nExternal Page # ";
    default:
      return "\r\n\r\nRoot/External Page # ";
  }
}

// The cursor switched to an index under a table read lock; both undone
// when it goes.
class TIndexReadScope {
 public:
  // The old position is read in the initializer list, before the switch. If SwitchIndex throws,
  // the destructor will not run because the object was not completed, so the lock has to be given
  // back here.
  TIndexReadScope(TDIRIDICursor& Cursor, Byte Pos) : FCursor(Cursor), FOldPos(Cursor.IndexPos()) {
    FCursor.ReadLockTable();
    try {
      FCursor.SwitchIndex(Pos);
    } catch (...) {
      FCursor.ReadUnlockTable();
      throw;
    }
  }
  // Switching back comes before the unlock, so it still happens under the lock. Its failure is
  // swallowed because an exception leaving a destructor ends the program, and the unlock must
  // follow in either case.
  ~TIndexReadScope() {
    try {
      FCursor.SwitchIndex(FOldPos);
    } catch (...) {
    }
    FCursor.ReadUnlockTable();
  }
  TIndexReadScope(const TIndexReadScope&) = delete;
  TIndexReadScope& operator=(const TIndexReadScope&) = delete;

 private:
  TDIRIDICursor& FCursor;
  const Byte FOldPos;
};

}  // namespace

// An index without pages gives an empty text, and damaged pages are left out instead of ending the
// dump. The cursor is back on its former index when the text is returned.
AnsiString TDIRIDICursor::DumpIndex(Integer IndexPosToDump) {
  CheckOpen();
  CheckLocalOnly();
  // Position 0 is the primary index, so IndexCount itself is still valid. The check precedes the
  // cast because 256 would otherwise wrap to position 0.
  if (IndexPosToDump < 0 || IndexPosToDump > FTableManager->IndexCount()) RaiseCursorError(DIRIDI_OUTOFRANGE);
  const Byte Pos = static_cast<Byte>(IndexPosToDump);
  TIndexReadScope Scope(*this, Pos);
  AnsiString Text;
  // The tree keeps its own active index, so it is selected here apart from the cursor's switch.
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(Pos);
  WalkIndexPages(Tree, Tree.GetRootPageNumber(), true, [&](TDIRIDIPage& Page, Integer) {
    // Built apart so that a page failing halfway adds nothing.
    std::string Part = PageHeading(Page.PageType());
    Part += std::to_string(Page.Number());
    Part += "\r\n";
    Part += kRule;
    Part += "\r\nKey Count: " + std::to_string(Page.NumberOfKeys());
    Part += "\r\nTotal Page Size: " + std::to_string(Page.CompressedSize());
    Part += "\r\n";
    Part += kRule;
    Part += "\r\n";
    for (Integer K = 1; K <= Page.NumberOfKeys(); ++K) {
      const Byte* Key = Page.GetKey(K);
      // The key is printed raw, its leading presence byte included, up to the first zero byte or
      // KeySize. A key that holds a zero byte earlier is cut there.
      Integer Length = 0;
      while (Length < Page.KeySize() && Key[Length] != 0) ++Length;
      Part.append(reinterpret_cast<const char*>(Key), static_cast<std::size_t>(Length));
      Part += "\r\n\r\nRow/Page Pointer: " + std::to_string(Page.GetRecordNumber(K)) + "\r\n\r\n";
    }
    Text += Part;
  });
  return Text;
}

// The totals are cleared before the checks, so a refused call leaves zeros. A corrupt tree raises
// from the walk, and the totals then cover just the pages visited up to that point.
void TDIRIDICursor::GetIndexSpaceStats(Byte IndexPosToCheck, Integer& InternalCount, Integer& InternalSpace,
                                       Integer& ExternalCount, Integer& ExternalSpace, Integer& KeyCount) {
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = KeyCount = 0;
  CheckOpen();
  CheckLocalOnly();
  if (IndexPosToCheck > FTableManager->IndexCount()) RaiseCursorError(DIRIDI_OUTOFRANGE);
  TIndexReadScope Scope(*this, IndexPosToCheck);
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(IndexPosToCheck);
  const bool Compressed = FKeyCompressionType != 0;
  WalkIndexPages(Tree, Tree.GetRootPageNumber(), false, [&](TDIRIDIPage& Page, Integer) {
    const Integer Keys = Page.NumberOfKeys();
    if (IsInteriorIndexPage(Page.PageType())) {
      ++InternalCount;
      // Interior pages are counted by key size even when the index is compressed.
      InternalSpace += Keys * (Page.KeySize() + kInteriorEntryExtra);
    } else {
      ++ExternalCount;
      ExternalSpace += Compressed ? Page.CompressedSize() : Keys * (Page.KeySize() + kLeafEntryExtra);
      // Interior entries point to pages, not records, so they are left out of the key count.
      KeyCount += Keys;
    }
  });
}

// The counterpart of GetIndexSpaceStats: what is left of the buffer in the visited pages, under
// the same lock, position check and strict walk.
void TDIRIDICursor::GetIndexFreeSpaceStats(Byte IndexPosToCheck, Integer& InternalCount, Integer& InternalSpace,
                                           Integer& ExternalCount, Integer& ExternalSpace) {
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = 0;
  CheckOpen();
  CheckLocalOnly();
  if (IndexPosToCheck > FTableManager->IndexCount()) RaiseCursorError(DIRIDI_OUTOFRANGE);
  TIndexReadScope Scope(*this, IndexPosToCheck);
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(IndexPosToCheck);
  const Integer BufferSize = IndexPageBufferSize();
  const bool Compressed = FKeyCompressionType != 0;
  WalkIndexPages(Tree, Tree.GetRootPageNumber(), false, [&](TDIRIDIPage& Page, Integer) {
    const Integer Keys = Page.NumberOfKeys();
    if (IsInteriorIndexPage(Page.PageType())) {
      ++InternalCount;
      InternalSpace += BufferSize - Keys * (Page.KeySize() + kInteriorEntryExtra);
    } else {
      ++ExternalCount;
      // The compressed size is used when a leaf holds more keys than MaximumKeys; up to that
      // number its keys are charged at full length.
      const Integer UsedSpace = Compressed && Keys > Page.MaximumKeys() ? Page.CompressedSize()
                                                                       : Keys * (Page.KeySize() + kLeafEntryExtra);
      ExternalSpace += BufferSize - UsedSpace;
    }
  });
}

// Takes no lock and checks no position, so the caller must have done both. For an index without
// pages just the root number is written.
void TDIRIDICursor::FreeIndexPages(Byte Pos) {
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(Pos);
  // Every page is found before any is freed: a damaged tree stops the
  // whole operation with nothing changed.
  std::vector<Integer> Pages;
  WalkIndexPages(Tree, Tree.GetRootPageNumber(), false,
                 [&](TDIRIDIPage& Page, Integer) { Pages.push_back(Page.Number()); });
  // Children before their parents.
  for (auto It = Pages.rbegin(); It != Pages.rend(); ++It) {
    // Fetched again because the list keeps page numbers, not the references the walk held.
    TIndexPageRef Page = Tree.MustFetchPage(*It);
    Tree.ReleaseIndexPage(Page);
  }
  // Root 0 means an empty index, so later walks do not follow the freed pages.
  FTableManager->SetRootPageNumber(Pos, 0);
}

}  // namespace diridi
