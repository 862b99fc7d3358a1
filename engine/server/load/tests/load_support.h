// What the load and hostile-peer tests need beside the real-server peer
// (engine/server/testing/real_server_peer.h): counts of this process's
// threads and descriptors, a wait for a condition, a child process of this
// very test program, a plain request's bytes and a raw socket that writes
// any bytes.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi::testing {

// Entries of a /proc directory of this process, "." and ".." left out.
inline int CountProcEntries(const char* Path) {
  DIR* Dir = ::opendir(Path);
  if (Dir == nullptr) return -1;
  int Count = 0;
  while (const dirent* Entry = ::readdir(Dir)) {
    if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) ++Count;
  }
  ::closedir(Dir);
  return Count - (std::strcmp(Path, "/proc/self/fd") == 0 ? 1 : 0);  // the directory's own
}
inline int CountThreads() { return CountProcEntries("/proc/self/task"); }
inline int CountDescriptors() { return CountProcEntries("/proc/self/fd"); }

// True once Condition holds, tried for up to Seconds.
inline bool WaitFor(const std::function<bool()>& Condition, int Seconds = 20) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A positive count from the environment variable Name, else Default: lets a
// slow machine scale a load down without changing the test.
inline int CountFromEnvironment(const char* Name, int Default) {
  const char* Value = std::getenv(Name);
  if (Value == nullptr) return Default;
  const int Parsed = std::atoi(Value);
  return Parsed > 0 ? Parsed : Default;
}

// This test program started again as a child process that runs the tests
// of Filter only, with Variable=Value added to its environment; its pid.
inline pid_t SpawnSelf(const std::string& Filter, const std::string& Variable, const std::string& Value) {
  char Self[4096] = {};
  const ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof(Self) - 1);
  if (Length <= 0) return -1;
  // Everything exec needs is built before the fork: the child of a
  // threaded process only execs.
  std::vector<std::string> Strings = {Self, "--gtest_filter=" + Filter, Variable + "=" + Value};
  std::vector<char*> Arguments = {Strings[0].data(), Strings[1].data(), nullptr};
  std::vector<char*> Environment;
  for (char** E = environ; *E != nullptr; ++E) Environment.push_back(*E);
  Environment.push_back(Strings[2].data());
  Environment.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::execve(Self, Arguments.data(), Environment.data());
    ::_exit(127);
  }
  return Child;
}

// A whole plain request as it goes on the wire.
inline std::vector<Byte> PlainFrame(Word Code, const TRawClient::TItems& Items = {}) {
  TDIRIDIOutgoingMessage M;
  M.SetCode(Code);
  M.BeginPack();
  if (Items) Items(M);
  M.EndPack(TDIRIDIMessageCoding{});
  return std::vector<Byte>(M.Data(), M.Data() + M.TotalSize());
}

// A connected loopback socket that sends any bytes; for peers that do not
// speak the framing (or speak it badly).
class TRawSocket {
 public:
  // From 127.0.0.1, or from the loopback address From.
  explicit TRawSocket(Integer Port, const char* From = "127.0.0.1")
      : FSocket(ConnectLoopbackFrom(Port, From)) {}
  ~TRawSocket() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TRawSocket(const TRawSocket&) = delete;
  TRawSocket& operator=(const TRawSocket&) = delete;

  bool Open() const { return FSocket >= 0; }
  int Descriptor() const { return FSocket; }
  // True when every byte went out.
  bool Send(const std::vector<Byte>& Bytes) {
    std::size_t Sent = 0;
    while (Sent < Bytes.size()) {
      const ssize_t N = ::send(FSocket, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
      if (N <= 0) return false;
      Sent += static_cast<std::size_t>(N);
    }
    return true;
  }
  // True when the server closed the connection within Seconds (anything
  // it sent first is read and dropped).
  bool ClosedByServer(int Seconds = 20) {
    timeval Wait{Seconds, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof(Wait));
    Byte Buffer[4096];
    for (;;) {
      const ssize_t N = ::recv(FSocket, Buffer, sizeof(Buffer), 0);
      if (N == 0) return true;
      if (N < 0) return errno == ECONNRESET;
    }
  }

 private:
  int FSocket = -1;
};

}  // namespace diridi::testing
