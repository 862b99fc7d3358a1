// "posserver stand-in CONFIGDIR": the stand-in for the store's
// point-of-sale server, with its sample data, in one command.
//
// The first start on a new CONFIGDIR configures it (standin_setup.h),
// giving the administrator a password of its own, and writes the sample
// data; later starts keep what is there. Then it serves on loopback alone:
// both ports on 127.0.0.1 (22007 and 22008 unless given; 0 takes a free
// port), the remote procedures (remote_procedures.h), and the discovery
// responder on 127.255.255.255 (discovery_responder.h). Once all three
// listen it prints "main port P", "admin port P" and "discovery port P" on
// standard output; SIGTERM or SIGINT stops it cleanly.
#pragma once

#include <iosfwd>

#include "apps/posserver/command_line.h"

namespace posserver {

inline constexpr int kStandInMainPort = 22007;
inline constexpr int kStandInAdminPort = 22008;

int RunStandIn(const TCommandLine& Command, std::ostream& Out, std::ostream& Err);

}  // namespace posserver
