// The network adapters discovery may broadcast from, as the lines of the
// adapter list, and the local address of the one chosen.
//
// GetAdapterList: one line per adapter discovery offers (DiscoveryAdapters
// of platform/net), in the system's order: its name, a TAB, each IPv4
// address followed by "/" and its mask, run together, a TAB, its MAC text
// ("00-1A-2B-3C-4D-5E").
//
// GetAdapterAddress: with exactly one line there is nothing to choose, so
// the remembered MAC is forgotten (set empty) and the result is "" (any
// address). With more lines and a MAC set, the last line that holds the MAC
// gives its first address (the text before the first "/" of its second
// part, when that "/" is past the part's first character); otherwise "".
//
// SplitAdapterLine: a line as the adapter page shows it: Name up to and
// including the first TAB, IP up to and including the next TAB, MAC the
// rest.
//
// Any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

std::vector<diridi::AnsiString> GetAdapterList();
diridi::AnsiString GetAdapterAddress(const std::vector<diridi::AnsiString>& Lines, diridi::AnsiString& AdapterMAC);

struct TAdapterLine {
  diridi::AnsiString Name;
  diridi::AnsiString IP;
  diridi::AnsiString MAC;
};
TAdapterLine SplitAdapterLine(const diridi::AnsiString& Line);

}  // namespace backoffice
