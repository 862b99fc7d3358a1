/*
 * Runs the server end of a remote session inside the test process, with a script in place of the
 * engine's request handling. The listening socket asks for a thread per connection, and that
 * thread wraps its socket in a TPeerConnection and runs the script to its end. The channel is
 * built from the client's point of view, so here its Reply message holds the request received and
 * its Request message is packed with the answer. Small helpers make session ciphers and count this
 * process's descriptors and threads.
 */
#include "engine/storage/remote/tests/loopback_peer.h"

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/error_reply.h"

namespace diridi::testing {

// ---- TPeerConnection ----

TPeerConnection::TPeerConnection(TDIRIDIServerClientSocketWrapper& Socket) : FSocket(Socket) {
  FChannel.SetSocket(&FSocket);
  FChannel.SetWaitForever();
  FChannel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
}

bool TPeerConnection::ReadExactly(Byte* Into, std::size_t Count) {
  std::size_t Got = 0;
  while (Got < Count) {
    FSocket.WaitForData(InfiniteTimeout);
    // A stream socket may deliver fewer bytes than asked for, so the loop goes on from Got until
    // Count is reached; zero or less means the connection has ended.
    const Integer Read = FSocket.ReceiveBuffer(Into + Got, static_cast<Integer>(Count - Got));
    if (Read <= 0) return false;
    Got += static_cast<std::size_t>(Read);
  }
  return true;
}

bool TPeerConnection::NextRequest() {
  try {
    // These 20 bytes end with the total size at offset 16, which has to be checked before it sizes
    // the buffer. A total of 32 leaves 12 bytes to read.
    Byte Prefix[20];
    if (!ReadExactly(Prefix, sizeof Prefix)) return false;
    const Integer Total = GetInt32LE(Prefix + 16);
    if (!ValidMessageTotalSize(Total, GetEngineManager().MaxRemoteMessageSize())) return false;
    FRawRequest.assign(Prefix, Prefix + sizeof Prefix);
    FRawRequest.resize(static_cast<std::size_t>(Total));
    if (!ReadExactly(FRawRequest.data() + sizeof Prefix, FRawRequest.size() - sizeof Prefix)) {
      return false;
    }
    FChannel.Reply().Load(FRawRequest.data(), Total, FChannel.IncomingCoding());
    return true;
  } catch (const std::exception&) {
    // A message that Load refuses looks to the script like a closed connection.
    return false;
  }
}

TDIRIDIOutgoingMessage& TPeerConnection::BeginReply(Word ResultCode) {
  FChannel.SetRequestCode(ResultCode);
  FChannel.BeginPack();
  return FChannel.Request();
}

void TPeerConnection::SendReply() {
  FChannel.EndPack();
  FChannel.Send();
}

void TPeerConnection::Reply(Word ResultCode) {
  BeginReply(ResultCode);
  SendReply();
}

void TPeerConnection::ReplyError(Word ResultCode, const TDIRIDIRemoteErrorContext& Context) {
  PackErrorReply(FChannel.Request(), ResultCode, Context, FChannel.PeerVersion());
  SendReply();
}

void TPeerConnection::SendRaw(const void* Bytes, std::size_t Count) {
  const auto* At = static_cast<const Byte*>(Bytes);
  std::size_t Out = 0;
  while (Out < Count) {
    const Integer Sent = FSocket.SendBuffer(At + Out, static_cast<Integer>(Count - Out));
    if (Sent <= 0) return;
    Out += static_cast<std::size_t>(Sent);
  }
}

void TPeerConnection::Drop() { FSocket.Disconnect(); }

// ---- TLoopbackPeer ----

class TLoopbackPeer::TScriptThread : public TDIRIDIServerClientThread {
 public:
  TScriptThread(TDIRIDIServerSocketWrapper* Server, TLoopbackPeer& Peer)
      : TDIRIDIServerClientThread(Server), FPeer(Peer) {}
  // Waits here, while FPeer and the ProcessConnection override still exist; by the time the base
  // destructor runs, both are gone.
  ~TScriptThread() override { TerminateAndWait(); }

 protected:
  void ProcessConnection() override {
    TPeerConnection Connection(*ClientSocketWrapper());
    FPeer.FScript(Connection);
  }

 private:
  TLoopbackPeer& FPeer;
};

TLoopbackPeer::TLoopbackPeer(TPeerScript Script, Integer ThreadCacheSize)
    : FScript(std::move(Script)) {
  FServer.SetAddress(kLoopbackAddress);
  FServer.SetPort(0);
  FServer.SetThreadCacheSize(ThreadCacheSize);
  // Set before Open, since a connection may arrive as soon as the server listens.
  FServer.SetOnGetThread([this](TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread*& Thread) {
    Thread = new TScriptThread(Sender, *this);
    std::lock_guard Guard(FLock);
    ++FThreadsCreated;
  });
  FServer.Open();
  // Port 0 lets the system choose, so the real port can be read only after Open.
  FPort = FServer.SocketWrapper().LocalPort();
}

// FLock and FThreadsCreated are declared after FServer and so are destroyed before it; closing
// here first ends the threads that may still use them.
TLoopbackPeer::~TLoopbackPeer() { FServer.Close(); }

Integer TLoopbackPeer::ThreadsCreated() const {
  std::lock_guard Guard(FLock);
  return FThreadsCreated;
}

// ---- Helpers ----

TDIRIDICryptoContext MakeSessionCipher(const AnsiString& Password) {
  TMD5Digest Digest;
  MD5OfString(Password, Digest);
  TDIRIDICryptoContext Context;
  GetEngineManager().CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), Context);
  return Context;
}

namespace {

int CountEntries(const char* Directory) {
  DIR* Dir = ::opendir(Directory);
  if (Dir == nullptr) return -1;
  int Count = 0;
  while (const dirent* Entry = ::readdir(Dir)) {
    if (Entry->d_name[0] != '.') ++Count;
  }
  ::closedir(Dir);
  return Count;
}

}  // namespace

int OpenDescriptorCount() {
  // The directory stream itself holds one descriptor while it is read.
  return CountEntries("/proc/self/fd") - 1;
}

int ThreadCount() { return CountEntries("/proc/self/task"); }

bool WaitForThreadCount(int Count, int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (ThreadCount() > Count) {
    // A thread that freed itself is gone from the engine's books a moment
    // before the OS forgets it.
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace diridi::testing
