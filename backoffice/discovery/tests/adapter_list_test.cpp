// The adapter lines discovery offers and the local address of the chosen
// adapter.
#include "backoffice/discovery/adapter_list.h"

#include <gtest/gtest.h>

#include "platform/testing/scratch.h"

namespace backoffice {
namespace {

TEST(AdapterListTest, AdapterAddressOfTheRememberedMAC) {
  const std::vector<std::string> Two = {
      "eth0\t192.168.1.5/255.255.255.0\t00-1A-2B-3C-4D-5E",
      "wlan0\t10.0.0.7/255.0.0.0172.16.0.1/255.255.0.0\t00-AA-BB-CC-DD-EE",
  };
  struct TCase {
    std::vector<std::string> Lines;
    const char* MAC;
    const char* Address;
    const char* MACAfter;
  };
  const TCase Cases[] = {
      // One adapter: nothing to choose, the remembered one is forgotten.
      {{Two[0]}, "00-1A-2B-3C-4D-5E", "", ""},
      {{Two[0]}, "", "", ""},
      // Several: the remembered adapter's first address.
      {Two, "00-1A-2B-3C-4D-5E", "192.168.1.5", "00-1A-2B-3C-4D-5E"},
      {Two, "00-AA-BB-CC-DD-EE", "10.0.0.7", "00-AA-BB-CC-DD-EE"},
      // The last line holding the text wins.
      {{Two[0], Two[1], "eth1\t192.168.9.9/255.255.255.0\t00-1A-2B-3C-4D-5E"}, "00-1A-2B-3C-4D-5E", "192.168.9.9",
       "00-1A-2B-3C-4D-5E"},
      // None remembered, or none holding it: any address.
      {Two, "", "", ""},
      {Two, "00-00-00-00-00-01", "", "00-00-00-00-00-01"},
      // An adapter without an address, or with "/" first.
      {{Two[0], "ppp0\t\t00-11-11-11-11-11"}, "00-11-11-11-11-11", "", "00-11-11-11-11-11"},
      {{Two[0], "ppp0\t/255.0.0.0\t00-11-11-11-11-11"}, "00-11-11-11-11-11", "", "00-11-11-11-11-11"},
      // No adapters at all.
      {{}, "00-1A-2B-3C-4D-5E", "", "00-1A-2B-3C-4D-5E"},
  };
  for (const TCase& C : Cases) {
    std::string MAC = C.MAC;
    EXPECT_EQ(GetAdapterAddress(C.Lines, MAC), C.Address) << C.MAC << " of " << C.Lines.size();
    EXPECT_EQ(MAC, C.MACAfter) << C.MAC << " of " << C.Lines.size();
  }
}

TEST(AdapterListTest, LinePartsAsThePageShowsThem) {
  const TAdapterLine L = SplitAdapterLine("eth0\t192.168.1.5/255.255.255.0\t00-1A-2B-3C-4D-5E");
  EXPECT_EQ(L.Name, "eth0\t");
  EXPECT_EQ(L.IP, "192.168.1.5/255.255.255.0\t");
  EXPECT_EQ(L.MAC, "00-1A-2B-3C-4D-5E");
  const TAdapterLine Error = SplitAdapterLine("No network adapters");
  EXPECT_EQ(Error.Name, "");
  EXPECT_EQ(Error.IP, "");
  EXPECT_EQ(Error.MAC, "No network adapters");
}

TEST(AdapterListTest, LoopbackDiscoveryOffersTheLoopbackAdapter) {
  diridi::TScopedVariables Seam{{"PELLMORE_DISCOVERY_ADDRESS", "127.255.255.255"}};
  const std::vector<std::string> Lines = GetAdapterList();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].substr(Lines[0].find('\t')), "\t127.0.0.1/255.0.0.0\t00-00-00-00-00-00");
}

}  // namespace
}  // namespace backoffice
