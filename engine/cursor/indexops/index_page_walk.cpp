/*
 * Recurses depth first through one index tree, with a single set of visited page numbers for the
 * whole walk that turns a loop into an error or a skipped branch.
 */
#include "engine/cursor/indexops/index_page_walk.h"

#include <unordered_set>
#include <vector>

#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

class TPageWalk {
 public:
  TPageWalk(TDIRIDIIndexTree& Tree, bool SkipDamaged, const TIndexPageVisitor& Visit)
      : FTree(Tree), FSkipDamaged(SkipDamaged), FVisit(Visit) {}

  void Walk(Integer PageNumber, Integer Level) {
    if (Level > MaxIndexLevels || !FVisited.insert(PageNumber).second) {
      if (FSkipDamaged) return;
      FTree.RaiseCorrupt();
    }
    // The child numbers are copied so that the page is given back before the recursion, which
    // holds one page at a time whatever the depth. An engine error from the visitor or from
    // reading an entry drops the page's whole subtree when damage is skipped.
    std::vector<Integer> Children;
    try {
      TIndexPageRef Page = FTree.MustFetchPage(PageNumber);
      FVisit(*Page, Level);
      if (IsInteriorIndexPage(Page->PageType())) {
        for (Integer K = 1; K <= Page->NumberOfKeys(); ++K) Children.push_back(Page->GetRecordNumber(K));
      }
    } catch (const EDIRIDIEngineError&) {
      if (FSkipDamaged) return;
      throw;
    }
    for (const Integer Child : Children) Walk(Child, Level + 1);
  }

 private:
  TDIRIDIIndexTree& FTree;
  const bool FSkipDamaged;
  const TIndexPageVisitor& FVisit;
  std::unordered_set<Integer> FVisited;
};

}  // namespace

void WalkIndexPages(TDIRIDIIndexTree& Tree, Integer RootPage, bool SkipDamaged, const TIndexPageVisitor& Visit) {
  if (RootPage == 0) return;
  TPageWalk(Tree, SkipDamaged, Visit).Walk(RootPage, 1);
}

}  // namespace diridi
