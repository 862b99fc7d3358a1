/*
 * Builds the discovery request and takes replies apart. A reply is first cut to text, then tested
 * for its marker and faults, and kept as an entry with the sender's address in front. ReplyFault
 * and the later reading of an entry share ParseServerEntry, so a reply that passes the check
 * splits the same way afterwards.
 */
#include "backoffice/discovery/discovery_datagrams.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

constexpr std::string_view kRequest = "Helloooo dbserver";
constexpr std::string_view kMarker = "dbsFound";

// A port as decimal digits alone, from 1 to 65535; 0 otherwise.
Integer PortOf(std::string_view Text) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow. "00080" reads as 80,
  // while "000080" is refused for its length.
  if (Text.empty() || Text.size() > 5) return 0;
  Integer Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return 0;
    Value = Value * 10 + (C - '0');
  }
  return Value <= 65535 ? Value : 0;
}

}  // namespace

AnsiString DiscoveryRequest(const AnsiString& AppCode) {
  AnsiString Request(kRequest);
  if (!AppCode.empty()) Request += ":" + AppCode;
  return Request;
}

AnsiString DiscoveryReplyText(std::string_view Datagram) {
  Datagram = Datagram.substr(0, kLargestReply);
  return AnsiString(Datagram.substr(0, Datagram.find('\0')));
}

bool IsDiscoveryReply(const AnsiString& Text) { return Text.compare(0, kMarker.size(), kMarker) == 0; }

// Index 8 is the character right after the eight of the marker; the size test guards shorter
// texts.
bool IsSetupOnlyReply(const AnsiString& Text) { return Text.size() > 8 && Text[8] == 'X'; }

AnsiString ReplyFault(const AnsiString& Text) {
  // The reply split as its entry would be (an address has none of the
  // separators).
  const TServerEntry Entry = ParseServerEntry("=" + Text);
  // This test comes first because Complete is also false when the separators are missing.
  if (!Entry.HasServer) return "no server name and ports";
  if (!Entry.Complete) return "port out of range";
  return "";
}

AnsiString ServerEntry(const AnsiString& SenderAddress, const AnsiString& ReplyText) {
  return SenderAddress + "=" + ReplyText;
}

TServerEntry ParseServerEntry(const AnsiString& Entry) {
  TServerEntry Result;
  const std::size_t Equals = Entry.find('=');
  Result.Address = Equals == AnsiString::npos ? AnsiString() : Entry.substr(0, Equals);
  const std::size_t Colon = Entry.find(':');
  const std::size_t Grave = Colon == AnsiString::npos ? AnsiString::npos : Entry.find('`', Colon + 1);
  const std::size_t Tilde = Grave == AnsiString::npos ? AnsiString::npos : Entry.find('~', Grave + 1);
  // Each search starts after the separator before it and passes a failure on, so one missing or
  // misplaced separator ends here with the address alone.
  if (Tilde == AnsiString::npos) return Result;
  const std::size_t Hash = Entry.find('#', Tilde + 1);
  Result.HasServer = true;
  Result.Name = Entry.substr(Colon + 1, Grave - Colon - 1);
  // With the grave accent at 20 and the tilde at 26, the port is the 5 characters from 21 on.
  Result.MainPort = PortOf(std::string_view(Entry).substr(Grave + 1, Tilde - Grave - 1));
  Result.AdminPort = PortOf(std::string_view(Entry).substr(Tilde + 1, Hash == AnsiString::npos ? AnsiString::npos
                                                                                                : Hash - Tilde - 1));
  if (Hash != AnsiString::npos) Result.Version = Entry.substr(Hash + 1);
  Result.Complete = Result.MainPort != 0 && Result.AdminPort != 0;
  return Result;
}

AnsiString GetServerDisplayText(const TServerEntry& Entry) { return "\\\\" + Entry.Name + "  - " + Entry.Address; }

}  // namespace backoffice
