// Walks over every page of one index tree, for the operations that must see
// them all (freeing an index's pages, dumps, space statistics).
//
// The walk starts at the root and visits each page before its children, the
// children of an interior page in entry order. A damaged file must not make
// it loop or recurse without end: a page met twice or a path deeper than 64
// levels is 8965 (DIRIDI_INDEXCORRUPT), as a page that cannot be read is.
// With SkipDamaged those pages are passed over instead (with their
// subtrees) and the walk goes on with the next one.
//
// The tree's active index must be the one walked; pages are borrowed from
// and given back to the index file's cache on every path.
#pragma once

#include <functional>

#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_page.h"

namespace diridi {

// Level 1 is the root.
using TIndexPageVisitor = std::function<void(TDIRIDIPage& Page, Integer Level)>;

void WalkIndexPages(TDIRIDIIndexTree& Tree, Integer RootPage, bool SkipDamaged, const TIndexPageVisitor& Visit);

// Whether a page of this type has children (the root and internal pages).
constexpr bool IsInteriorIndexPage(Byte PageType) { return PageType == 0 || PageType == 1; }

}  // namespace diridi
