// A scripted peer for the remote protocol's tests.
//
// TLoopbackPeer listens on 127.0.0.1 at an ephemeral port with a
// TDIRIDIServerSocket. Each accepted connection is served by a connection
// thread that runs the peer's script on a TPeerConnection: the same
// framing code (TDIRIDIRemoteChannel and its messages) the engine's server
// uses. The peer reads each request's bytes itself, waiting without limit,
// so that a test can see them exactly as they arrived, then decodes them
// with the channel's message. The script reads requests and
// answers them however the test needs: replies, error replies, callbacks,
// raw or malformed bytes, or a dropped connection.
//
// Closing the peer (its destructor) closes the server socket, which ends
// every connection and thread before it returns.
//
// The script runs on connection threads: it must synchronise with the test
// itself (TPeerLog, futures).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/server_socket.h"

namespace diridi::testing {

inline constexpr const char* kLoopbackAddress = "127.0.0.1";

// One connection as the script sees it.
class TPeerConnection {
 public:
  explicit TPeerConnection(TDIRIDIServerClientSocketWrapper& Socket);

  TDIRIDIRemoteChannel& Channel() { return FChannel; }
  TDIRIDIServerClientSocketWrapper& Socket() { return FSocket; }

  // Waits for the next request; False when the client closed the
  // connection (or sent something that is no message).
  bool NextRequest();
  // The request received last.
  TDIRIDIIncomingMessage& Request() { return FChannel.Reply(); }
  Word RequestCode() { return FChannel.Reply().Code(); }
  // The raw bytes of the last request as they arrived (before deciphering
  // and inflating).
  const std::vector<Byte>& RawRequest() const { return FRawRequest; }

  // Starts a reply with ResultCode; values go into the returned message.
  TDIRIDIOutgoingMessage& BeginReply(Word ResultCode = 0);
  // Finishes and sends the reply begun.
  void SendReply();
  // A reply carrying no values.
  void Reply(Word ResultCode = 0);
  void ReplyError(Word ResultCode, const TDIRIDIRemoteErrorContext& Context = {});

  // Sends a callback and, for the types with an answer, waits for the 780
  // request and reads the answer into Callback. False when no 780 came.
  template <typename TCallback>
  bool Callback(TCallback& Callback) {
    PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
    SendReply();
    if constexpr (requires { UnpackCallbackAnswer(Request(), Callback); }) {
      if (!NextRequest() || RequestCode() != 780) return false;
      UnpackCallbackAnswer(Request(), Callback);
    }
    return true;
  }

  // Sends bytes exactly as given.
  void SendRaw(const void* Bytes, std::size_t Count);
  // Closes the connection.
  void Drop();

 private:
  // Reads exactly Count bytes; False when the connection ended first.
  bool ReadExactly(Byte* Into, std::size_t Count);

  TDIRIDIServerClientSocketWrapper& FSocket;
  TDIRIDIRemoteEvents FEvents;
  TDIRIDIRemoteChannel FChannel{FEvents};
  std::vector<Byte> FRawRequest;
};

using TPeerScript = std::function<void(TPeerConnection& Connection)>;

class TLoopbackPeer {
 public:
  // Listens at once; every connection runs Script.
  explicit TLoopbackPeer(TPeerScript Script, Integer ThreadCacheSize = 10);
  ~TLoopbackPeer();

  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  Integer Port() { return FPort; }
  TDIRIDIServerSocket& Server() { return FServer; }
  // Connection threads made so far (each made thread is counted once).
  Integer ThreadsCreated() const;
  // Closes the server: every connection and thread ends.
  void Close() { FServer.Close(); }

 private:
  class TScriptThread;

  TPeerScript FScript;
  TDIRIDIServerSocket FServer;
  Integer FPort = 0;
  mutable std::mutex FLock;
  Integer FThreadsCreated = 0;  // guarded by FLock
};

// A thread-safe list of what happened, that a test waits on without
// sleeping.
template <typename T>
class TPeerLog {
 public:
  void Add(T Value) {
    {
      std::lock_guard Guard(FLock);
      FItems.push_back(std::move(Value));
    }
    FChanged.notify_all();
  }
  // Waits until at least Count items are there (at most TimeoutMs) and
  // returns a copy.
  std::vector<T> WaitFor(std::size_t Count, int TimeoutMs = 10000) {
    std::unique_lock Lock(FLock);
    FChanged.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                      [&] { return FItems.size() >= Count; });
    return FItems;
  }
  // Waits until Done holds for the items (at most TimeoutMs) and returns a
  // copy.
  template <typename TPredicate>
  std::vector<T> WaitUntil(TPredicate Done, int TimeoutMs = 10000) {
    std::unique_lock Lock(FLock);
    FChanged.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                      [&] { return Done(FItems); });
    return FItems;
  }
  std::vector<T> Items() {
    std::lock_guard Guard(FLock);
    return FItems;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<T> FItems;
};

// A session cipher keyed with the MD5 digest of Password, as both ends of
// an encrypted session make it.
TDIRIDICryptoContext MakeSessionCipher(const AnsiString& Password);

// Open descriptors and threads of this process, to check that a test left
// none behind.
int OpenDescriptorCount();
int ThreadCount();
// Waits (at most TimeoutMs) until the process has at most Count threads.
bool WaitForThreadCount(int Count, int TimeoutMs = 5000);

}  // namespace diridi::testing
