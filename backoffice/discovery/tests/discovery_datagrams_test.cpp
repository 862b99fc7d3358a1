// The discovery datagrams byte for byte, the reply's bounds, and the
// server-list entry split again into its parts.
#include "backoffice/discovery/discovery_datagrams.h"

#include <gtest/gtest.h>

namespace backoffice {
namespace {

// The fixed text is 17 bytes; a colon and the three letters of "POS" make 21. An empty code drops
// the colon too, so the request never ends in a bare ":".
TEST(DiscoveryDatagramsTest, RequestWithAndWithoutACode) {
  EXPECT_EQ(DiscoveryRequest("POS"), "Helloooo dbserver:POS");
  EXPECT_EQ(DiscoveryRequest("POS").size(), 21u);
  EXPECT_EQ(DiscoveryRequest(""), "Helloooo dbserver");
  EXPECT_EQ(DiscoveryRequest("").size(), 17u);
  EXPECT_EQ(DiscoveryRequest("Caf\xe9"), "Helloooo dbserver:Caf\xe9");  // the code's 8-bit bytes as they are
}

// Three rules in turn: where the text of a datagram ends, which texts count as replies, and which
// of those are marked for setup only.
TEST(DiscoveryDatagramsTest, ReplyTextEndsAtTheFirstZeroByteOrTheLimit) {
  using namespace std::string_literals;
  // The s suffix matters: as a plain literal the text would already be cut at the zero byte before
  // DiscoveryReplyText saw it, and the check would prove nothing.
  EXPECT_EQ(DiscoveryReplyText("dbsFound:A`1~2\0garbage"s), "dbsFound:A`1~2");
  EXPECT_EQ(DiscoveryReplyText(""), "");
  EXPECT_EQ(DiscoveryReplyText(std::string(5000, 'x')), std::string(1024, 'x'));
  // Here the zero byte sits at index 1024, just past the limit, so the full 1024 characters must
  // survive.
  EXPECT_EQ(DiscoveryReplyText(std::string(1024, 'x') + "\0"s), std::string(1024, 'x'));

  // Only the start is compared, with case, and no colon is needed. "dbsFoun" is one character
  // short of the eight required.
  EXPECT_TRUE(IsDiscoveryReply("dbsFound:A`1~2"));
  EXPECT_TRUE(IsDiscoveryReply("dbsFound"));
  EXPECT_FALSE(IsDiscoveryReply("DBSFOUND:A`1~2"));
  EXPECT_FALSE(IsDiscoveryReply("dbsFoun"));
  EXPECT_FALSE(IsDiscoveryReply("Helloooo dbserver:POS"));

  // The mark is a capital X directly after "dbsFound", at index 8. What follows it does not
  // matter, but an X further on, as in "dbsFoundYX" or after the colon, does not count.
  EXPECT_TRUE(IsSetupOnlyReply("dbsFoundX:A`1~2"));
  EXPECT_TRUE(IsSetupOnlyReply("dbsFoundXY:A`1~2"));
  EXPECT_FALSE(IsSetupOnlyReply("dbsFoundYX:A`1~2"));
  EXPECT_FALSE(IsSetupOnlyReply("dbsFound:XA`1~2"));
  EXPECT_FALSE(IsSetupOnlyReply("dbsFoundx:A`1~2"));
  EXPECT_FALSE(IsSetupOnlyReply("dbsFound"));
}

// HasServer tells that the separators were found in order; Complete also needs both ports to be
// usable. A bad port therefore leaves the name, the other port and the version readable, while a
// missing separator leaves just the address.
TEST(DiscoveryDatagramsTest, ServerEntrySplitsAsTheListNeedsIt) {
  struct TCase {
    const char* Entry;
    const char* Address;
    const char* Name;
    int MainPort;
    int AdminPort;
    const char* Version;
    bool HasServer;
    bool Complete;
  };
  // Ports run from 1 to 65535, and a bad one reads as 0 instead of being cut to fit. The row with
  // 4294989303 checks this: it is 4294967296 + 22007, so arithmetic that wrapped at 32 bits would
  // take it for the valid port 22007. A leading space also spoils a port, but an empty server name
  // still gives a complete entry.
  const TCase Cases[] = {
      {"192.168.1.10=dbsFound:SERVER1`22007~22008#4.45", "192.168.1.10", "SERVER1", 22007, 22008, "4.45", true, true},
      {"10.0.0.2=dbsFound:S2`1~65535", "10.0.0.2", "S2", 1, 65535, "", true, true},
      {"10.0.0.2=dbsFoundX:S2`22007~22008#", "10.0.0.2", "S2", 22007, 22008, "", true, true},
      {"10.0.0.2=dbsFound:`22007~22008#4.45", "10.0.0.2", "", 22007, 22008, "4.45", true, true},
      // A version text holding "#" keeps it: only the first "#" after "~" counts.
      {"10.0.0.2=dbsFound:S2`7~8#4#5", "10.0.0.2", "S2", 7, 8, "4#5", true, true},
      // A "#" in the name is no version mark.
      {"10.0.0.2=dbsFound:S#2`7~8", "10.0.0.2", "S#2", 7, 8, "", true, true},
      // Separators missing or out of order: the address alone.
      {"10.0.0.2=dbsFound", "10.0.0.2", "", 0, 0, "", false, false},
      {"10.0.0.2=dbsFound:S2`22007", "10.0.0.2", "", 0, 0, "", false, false},
      {"10.0.0.2=dbsFound:S2~22007`22008", "10.0.0.2", "", 0, 0, "", false, false},
      {"10.0.0.2=dbsFoundS2`22007~22008", "10.0.0.2", "", 0, 0, "", false, false},
      {"no equals sign", "", "", 0, 0, "", false, false},
      // Ports that are no usable port number read as 0.
      {"10.0.0.2=dbsFound:S2`0~22008", "10.0.0.2", "S2", 0, 22008, "", true, false},
      {"10.0.0.2=dbsFound:S2`65536~22008", "10.0.0.2", "S2", 0, 22008, "", true, false},
      {"10.0.0.2=dbsFound:S2`4294989303~22008", "10.0.0.2", "S2", 0, 22008, "", true, false},
      {"10.0.0.2=dbsFound:S2`-1~22008", "10.0.0.2", "S2", 0, 22008, "", true, false},
      {"10.0.0.2=dbsFound:S2`22007~", "10.0.0.2", "S2", 22007, 0, "", true, false},
      {"10.0.0.2=dbsFound:S2`22007~x#4.45", "10.0.0.2", "S2", 22007, 0, "4.45", true, false},
      {"10.0.0.2=dbsFound:S2` 22007~22008", "10.0.0.2", "S2", 0, 22008, "", true, false},
  };
  for (const TCase& C : Cases) {
    const TServerEntry E = ParseServerEntry(C.Entry);
    EXPECT_EQ(E.Address, C.Address) << C.Entry;
    EXPECT_EQ(E.Name, C.Name) << C.Entry;
    EXPECT_EQ(E.MainPort, C.MainPort) << C.Entry;
    EXPECT_EQ(E.AdminPort, C.AdminPort) << C.Entry;
    EXPECT_EQ(E.Version, C.Version) << C.Entry;
    EXPECT_EQ(E.HasServer, C.HasServer) << C.Entry;
    EXPECT_EQ(E.Complete, C.Complete) << C.Entry;
    // A reply is usable exactly when its entry is complete.
    const std::string Reply = std::string(C.Entry).substr(std::string(C.Entry).find('=') + 1);
    // The row without "=" has no reply part. For it find gives npos, npos + 1 wraps to 0, and
    // Reply is the whole text, so the comparison is skipped.
    if (std::string(C.Entry).find('=') != std::string::npos) {
      EXPECT_EQ(ReplyFault(Reply).empty(), C.Complete) << C.Entry;
    }
  }
  // The two faults are told apart: the first reply lacks "~", while the second has every separator
  // but a port above 65535.
  EXPECT_EQ(ReplyFault("dbsFound:S2`22007"), "no server name and ports");
  EXPECT_EQ(ReplyFault("dbsFound:S2`70000~22008"), "port out of range");
}

// The entry is the address, "=" and the reply unchanged. The list line keeps only name and
// address, and the escaped literal stands for two backslashes, the name, two spaces, a dash and
// the address.
TEST(DiscoveryDatagramsTest, EntryAndListLine) {
  const std::string Entry = ServerEntry("192.168.1.10", "dbsFound:SERVER1`22007~22008#4.45");
  EXPECT_EQ(Entry, "192.168.1.10=dbsFound:SERVER1`22007~22008#4.45");
  EXPECT_EQ(GetServerDisplayText(ParseServerEntry(Entry)), "\\\\SERVER1  - 192.168.1.10");
}

}  // namespace
}  // namespace backoffice
