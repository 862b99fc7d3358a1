// What the data creator's run tests share: a test home whose environment
// this process takes too (so the program's code run here and the stand-in
// see the same PELLMORE_ROOT and per-user folders), the stand-in started
// there with discovery on 127.255.255.255 and free ports, and the paths the
// run writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/testing/standin_process.h"
#include "apps/testing/test_home.h"
#include "platform/testing/scratch.h"

namespace datacreator::testing {

// A port of 127.0.0.1 that nobody used a moment ago: Type SOCK_DGRAM for
// UDP, SOCK_STREAM for TCP.
inline int FreeLoopbackPort(int Type) {
  const int S = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (S < 0 || ::bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::getsockname(S, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    if (S >= 0) ::close(S);
    throw std::runtime_error("no free loopback port");
  }
  ::close(S);
  return ntohs(Address.sin_port);
}

class TCreatorHome {
 public:
  TCreatorHome() : FReplyPort(FreeLoopbackPort(SOCK_DGRAM)) {
    for (const std::string& Entry : Home.Env()) {
      const std::size_t Equals = Entry.find('=');
      if (Equals == std::string::npos) {
        FVariables.Set(Entry.c_str(), nullptr);
      } else {
        FVariables.Set(Entry.substr(0, Equals).c_str(), Entry.substr(Equals + 1));
      }
    }
    FVariables.Set("PELLMORE_DISCOVERY_ADDRESS", "127.255.255.255");
    FVariables.Set("PELLMORE_DISCOVERY_REPLY_PORT", std::to_string(FReplyPort));
  }

  // The stand-in on free ports, answering this home's discovery requests.
  pellmore::testing::TStandIn& StartServer(const std::string& Name = "STANDIN") {
    pellmore::testing::TStandInOptions Options;
    Options.Name = Name;
    Options.ReplyPort = FReplyPort;
    Server = std::make_unique<pellmore::testing::TStandIn>(Home, Options);
    FVariables.Set("PELLMORE_DISCOVERY_REQUEST_PORT", std::to_string(Server->DiscoveryPort()));
    return *Server;
  }
  // What a program run in this home needs for discovery.
  std::vector<std::string> DiscoveryEnv() const {
    std::vector<std::string> Env{"PELLMORE_DISCOVERY_ADDRESS=127.255.255.255",
                                 "PELLMORE_DISCOVERY_REPLY_PORT=" + std::to_string(FReplyPort)};
    if (Server) Env.push_back("PELLMORE_DISCOVERY_REQUEST_PORT=" + std::to_string(Server->DiscoveryPort()));
    return Env;
  }

  std::string Pellmore(const std::string& Sub) const { return Home.Root() + "/c/Pellmore/" + Sub; }
  std::string DataDir() const { return Pellmore("Data"); }
  std::string ImportDir() const { return Pellmore("Report Import"); }
  // The waiting ".rtm" files, by name.
  std::vector<std::string> Waiting() const {
    std::vector<std::string> Names;
    if (!std::filesystem::exists(ImportDir())) return Names;
    for (const auto& E : std::filesystem::directory_iterator(ImportDir())) Names.push_back(E.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  // Writes Bytes as the import folder's file Name; its path.
  std::string WriteTemplate(const std::string& Name, const std::vector<unsigned char>& Bytes) const {
    std::filesystem::create_directories(ImportDir());
    const std::string Path = ImportDir() + "/" + Name;
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                static_cast<std::streamsize>(Bytes.size()));
    return Path;
  }
  bool HasTable(const std::string& Name) const {
    return std::filesystem::exists(DataDir() + "/" + Name + ".dat");
  }

  pellmore::testing::TTestHome Home{"creator-run"};
  std::unique_ptr<pellmore::testing::TStandIn> Server;

 private:
  int FReplyPort;
  diridi::TScopedVariables FVariables;
};

}  // namespace datacreator::testing
