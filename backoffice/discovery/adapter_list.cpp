/*
 * Writes the adapters offered for discovery as tab-separated lines and reads such lines back.
 * GetAdapterAddress finds the line of a remembered MAC and uses SplitAdapterLine to reach its
 * address, so the format built in GetAdapterList must stay in step with both.
 */
#include "backoffice/discovery/adapter_list.h"

#include "platform/net/network_adapters.h"

namespace backoffice {

using diridi::AnsiString;

std::vector<AnsiString> GetAdapterList() {
  std::vector<AnsiString> Lines;
  for (const diridi::TNetworkAdapter& Adapter : diridi::DiscoveryAdapters()) {
    AnsiString Line = Adapter.Name + "\t";
    for (const auto& [Address, Mask] : Adapter.Addresses) Line += Address + "/" + Mask;
    Lines.push_back(Line + "\t" + Adapter.MAC);
  }
  return Lines;
}

AnsiString GetAdapterAddress(const std::vector<AnsiString>& Lines, AnsiString& AdapterMAC) {
  if (Lines.size() == 1) {
    AdapterMAC.clear();
    return "";
  }
  if (Lines.size() < 2 || AdapterMAC.empty()) return "";
  const AnsiString* Chosen = nullptr;
  for (const AnsiString& Line : Lines) {
    if (Line.find(AdapterMAC) != AnsiString::npos) Chosen = &Line;
  }
  if (Chosen == nullptr) return "";
  const TAdapterLine Parts = SplitAdapterLine(*Chosen);
  const std::size_t Slash = Parts.IP.find('/');
  return Slash != AnsiString::npos && Slash > 0 ? Parts.IP.substr(0, Slash) : AnsiString();
}

TAdapterLine SplitAdapterLine(const AnsiString& Line) {
  TAdapterLine Parts;
  const std::size_t First = Line.find('\t');
  if (First == AnsiString::npos) {
    // Without any TAB the whole line counts as the MAC; with a single TAB, the text after it does.
    Parts.MAC = Line;
    return Parts;
  }
  Parts.Name = Line.substr(0, First + 1);
  const std::size_t Second = Line.find('\t', First + 1);
  if (Second == AnsiString::npos) {
    Parts.MAC = Line.substr(First + 1);
    return Parts;
  }
  // Starting after the first TAB, a length of Second - First takes in the second TAB as well.
  Parts.IP = Line.substr(First + 1, Second - First);
  Parts.MAC = Line.substr(Second + 1);
  return Parts;
}

}  // namespace backoffice
