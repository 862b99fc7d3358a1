// TDIRIDIPendingConnections: the connections of the server that have not
// logged in yet, held to a bound in all and a bound for each peer address.
//
// A connection is admitted as its socket is accepted, before a thread
// serves it, and counts until it logs in (the connection releases its
// admission) or ends. A peer address that holds MaxPerAddress admissions
// already gets no more: its new connection is refused. When MaxInAll are
// held, the connection held longest is closed to make room: a real client
// logs in within moments of its connect, so the oldest is the likeliest to
// be a peer that never will, and a flood of silent connections from many
// addresses then churns through the bound instead of locking every new
// client out. A bound of 0 bounds nothing.
//
// Each port has its own: a connection is admitted on its port's accept
// thread before that thread hands it to a connection thread, so the one
// closed to make room is always one a thread serves already.
//
// Threads: the port's accept thread admits; connection threads and
// whoever closes a connection release. One lock guards the whole table. A
// connection closed to make room is closed under it, together with the
// taking of its admission (so that its closing does not come back here): a
// connection in the table is alive, since it goes only after its admission
// ended, through this lock or through the one its closing holds.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIServerClientSocketWrapper;

class TDIRIDIPendingConnections {
 public:
  enum TAdmission : Byte {
    paAdmitted,
    // Admitted, after the connection held longest was closed.
    paAdmittedInPlaceOfOldest,
    // Refused: its address holds all the admissions it may.
    paRefusedForAddress,
  };

  // Admits Connection from Address, which then holds its admission
  // (server_socket_wrapper.h) until it releases it. Closed, when one was
  // closed to make room, is the address of that connection.
  TAdmission Admit(TDIRIDIServerClientSocketWrapper& Connection, const AnsiString& Address, Word MaxInAll,
                   Word MaxPerAddress, AnsiString& Closed);

  Integer Count();
  Integer CountOf(const AnsiString& Address);

 private:
  struct TEntry {
    std::uint64_t ID;
    AnsiString Address;
    TDIRIDIServerClientSocketWrapper* Connection;
  };
  using TEntries = std::list<TEntry>;

  void Release(std::uint64_t ID);
  // Takes the entry out of the table; under FLock.
  void Forget(TEntries::iterator Entry);

  std::mutex FLock;
  std::uint64_t FNextID = 1;                                      // guarded by FLock
  TEntries FEntries;                                              // oldest first; guarded by FLock
  std::unordered_map<std::uint64_t, TEntries::iterator> FByID;    // guarded by FLock
  std::unordered_map<AnsiString, Integer> FByAddress;             // guarded by FLock
};

}  // namespace diridi
