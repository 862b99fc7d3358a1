// The datagrams of server discovery and the server-list entries made of
// the replies.
//
// Request: one UDP datagram of 8-bit text, no terminator, no length:
//   "Helloooo dbserver"            without an application code (17 bytes)
//   "Helloooo dbserver:" + code    with one ("POS" gives 21 bytes)
//
// Reply: 8-bit text, read up to its first zero byte and at most
// kLargestReply bytes (DiscoveryReplyText):
//   | part               | content                                        |
//   | "dbsFound"         | marker, compared exactly                       |
//   | flags              | up to the first ":"; a ninth character "X"     |
//   |                    | marks a reply that normal mode ignores         |
//   | ":"                | separator                                      |
//   | server name        | up to the grave accent "`"                     |
//   | "`"                | separator                                      |
//   | main port          | decimal, up to "~"                             |
//   | "~"                | separator                                      |
//   | admin port         | decimal, up to "#" or the end                  |
//   | "#" version        | optional, to the end                           |
//
// A kept reply is an entry of the server list: the sender's address, "="
// and the reply text. ParseServerEntry splits an entry again: the address
// is the text before the first "="; name and ports only when ":", "`" and
// "~" follow one another in that order, the version only when a "#"
// follows the "~". A port that is no decimal number from 1 to 65535 reads
// as 0 and makes the entry incomplete. ReplyFault tells why a reply cannot
// be kept (no server name and ports, or a port out of range): discovery
// ignores such replies rather than connect to port 0 or fail later.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"

namespace backoffice {

inline constexpr std::size_t kLargestReply = 1024;

diridi::AnsiString DiscoveryRequest(const diridi::AnsiString& AppCode);

// The text of a reply datagram: up to its first zero byte, at most
// kLargestReply bytes.
diridi::AnsiString DiscoveryReplyText(std::string_view Datagram);
// Begins with the marker "dbsFound".
bool IsDiscoveryReply(const diridi::AnsiString& Text);
// Its ninth character is "X": a reply only setup mode keeps.
bool IsSetupOnlyReply(const diridi::AnsiString& Text);
// "" for a reply that names a server with two usable ports; otherwise why
// it cannot be used.
diridi::AnsiString ReplyFault(const diridi::AnsiString& Text);

diridi::AnsiString ServerEntry(const diridi::AnsiString& SenderAddress, const diridi::AnsiString& ReplyText);

struct TServerEntry {
  diridi::AnsiString Address;
  // Set only when Complete, or (the version) when "#" follows.
  diridi::AnsiString Name;
  diridi::Integer MainPort = 0;
  diridi::Integer AdminPort = 0;
  diridi::AnsiString Version;
  bool HasServer = false;  // the separators are there
  bool Complete = false;   // and both ports are usable
};

TServerEntry ParseServerEntry(const diridi::AnsiString& Entry);

// The line of the server list: "\\" name "  - " address.
diridi::AnsiString GetServerDisplayText(const TServerEntry& Entry);

}  // namespace backoffice
