// The entries of an execution plan: each line a statement's plan gets is
// wrapped at 80 columns before it is kept as one entry, and the whole plan
// reads as its entries, each followed by CR LF.
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer PlanLineWidth = 80;

// Line wrapped at MaxColumns: a line longer than that is broken after the
// last blank, "," or "-" within its first MaxColumns characters (after the
// first one following them when there is none), the pieces joined by CR
// LF; the blanks at a break are dropped. Line breaks already in the text
// (CR LF, CR or LF) end a line and are written as CR LF.
AnsiString WrapPlanLine(const AnsiString& Line, Integer MaxColumns = PlanLineWidth);

// The entries as one text, each followed by CR LF.
AnsiString PlanText(const std::vector<AnsiString>& Entries);

}  // namespace diridi
