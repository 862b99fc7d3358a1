#include "engine/server/manager/pending_connections.h"

#include "engine/storage/remote/server_socket_wrapper.h"

namespace diridi {

TDIRIDIPendingConnections::TAdmission TDIRIDIPendingConnections::Admit(
    TDIRIDIServerClientSocketWrapper& Connection, const AnsiString& Address, Word MaxInAll, Word MaxPerAddress,
    AnsiString& Closed) {
  std::lock_guard Guard(FLock);
  TAdmission Result = paAdmitted;
  const auto Held = FByAddress.find(Address);
  if (MaxPerAddress != 0 && Held != FByAddress.end() && Held->second >= MaxPerAddress) {
    return paRefusedForAddress;
  }
  while (MaxInAll != 0 && static_cast<Integer>(FEntries.size()) >= MaxInAll) {
    // The one held longest makes room. Its admission is taken from it
    // first, so that its closing leaves this table alone; one that is
    // letting its admission go by itself (it logged in, or is closing) is
    // left to do so.
    const TEntries::iterator Oldest = FEntries.begin();
    TDIRIDIServerClientSocketWrapper* Held = Oldest->Connection;
    const AnsiString HeldAddress = Oldest->Address;
    Forget(Oldest);
    // Alive here: it goes only after its admission ended, which needs this
    // table's lock, or the admission's lock that the close holds.
    if (!Held->CloseHoldingAdmission()) continue;
    Closed = HeldAddress;
    Result = paAdmittedInPlaceOfOldest;
  }
  const std::uint64_t ID = FNextID++;
  FEntries.push_back({ID, Address, &Connection});
  FByID.emplace(ID, std::prev(FEntries.end()));
  ++FByAddress[Address];
  Connection.SetAdmission([this, ID] { Release(ID); });
  return Result;
}

void TDIRIDIPendingConnections::Release(std::uint64_t ID) {
  std::lock_guard Guard(FLock);
  const auto Found = FByID.find(ID);
  if (Found != FByID.end()) Forget(Found->second);
}

void TDIRIDIPendingConnections::Forget(TEntries::iterator Entry) {
  const auto Held = FByAddress.find(Entry->Address);
  if (Held != FByAddress.end() && --Held->second <= 0) FByAddress.erase(Held);
  FByID.erase(Entry->ID);
  FEntries.erase(Entry);
}

Integer TDIRIDIPendingConnections::Count() {
  std::lock_guard Guard(FLock);
  return static_cast<Integer>(FEntries.size());
}

Integer TDIRIDIPendingConnections::CountOf(const AnsiString& Address) {
  std::lock_guard Guard(FLock);
  const auto Held = FByAddress.find(Address);
  return Held == FByAddress.end() ? 0 : Held->second;
}

}  // namespace diridi
