/*
 * Decides whether a starting program may run, from a count in shared memory and byte locks on a
 * file, and lets a refused start reach the running one over a local socket. Start does all of its
 * deciding under one guard and ends in either Listen or SendShowYourself. SetOnShowYourself ties
 * the listening socket to the event loop, so it has to follow a Start that gave isRun. The
 * destructor takes back the count and the socket under the same guard.
 */
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/settings/user_directories.h"

namespace diridi {

namespace {

constexpr char kShowYourself[] = "show yourself\n";
constexpr off_t kInstanceByte = 0;
constexpr off_t kGuardByte = 1;

[[noreturn]] void RaiseSystem(const std::string& What) {
  throw EDIRIDIError(What + ": " + std::strerror(errno));
}

// "ZOZ.I_am_the_Eggman!" becomes "ZOZ.I_am_the_Eggman_". The loop variable is unsigned because
// isalnum is undefined for negative values.
std::string SafeName(const std::string& Name) {
  std::string Out;
  for (unsigned char C : Name) Out += std::isalnum(C) != 0 || C == '.' || C == '-' || C == '_' ? static_cast<char>(C) : '_';
  return Out;
}

// An open-file-description lock on one byte: F_WRLCK, F_RDLCK or F_UNLCK.
bool LockByte(int Fd, off_t Byte, short Type, bool Wait) {
  // These locks belong to the open file description, not to the process, so closing another
  // descriptor of the same file does not drop them. They require l_pid to be 0, which the braces
  // see to.
  struct flock L {};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = Byte;
  L.l_len = 1;
  // Without Wait a conflicting lock gives false at once; with it the call sleeps until the byte is
  // free.
  while (fcntl(Fd, Wait ? F_OFD_SETLKW : F_OFD_SETLK, &L) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Holds byte 1 of the lock file for a scope.
class TGuard {
 public:
  explicit TGuard(int Fd) : FFd(Fd) {
    if (!LockByte(FFd, kGuardByte, F_WRLCK, true)) RaiseSystem("Cannot lock the instance lock file");
  }
  ~TGuard() { LockByte(FFd, kGuardByte, F_UNLCK, false); }

 private:
  int FFd;
};

// The 8-byte block, mapped for a scope; Create makes it when missing.
class TCountBlock {
 public:
  TCountBlock(const std::string& Name, bool Create) {
    FFd = shm_open(Name.c_str(), Create ? O_RDWR | O_CREAT : O_RDWR, 0600);
    if (FFd < 0) {
      // Only a missing block that was not to be created leaves the object empty; other failures
      // raise.
      if (!Create && errno == ENOENT) return;
      RaiseSystem("Cannot open the instance block " + Name);
    }
    struct stat St {};
    // A new block has size 0 and grows to 8 zero bytes, so its pid and count both read 0.
    if (fstat(FFd, &St) != 0 || (St.st_size < 8 && ftruncate(FFd, 8) != 0)) {
      RaiseSystem("Cannot size the instance block " + Name);
    }
    void* P = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (P == MAP_FAILED) RaiseSystem("Cannot map the instance block " + Name);
    FBytes = static_cast<Byte*>(P);
  }
  // Unmapping leaves the named block and its numbers in place for other processes; shm_unlink is
  // what removes the name.
  ~TCountBlock() {
    if (FBytes != nullptr) munmap(FBytes, 8);
    if (FFd >= 0) close(FFd);
  }
  bool Exists() const { return FBytes != nullptr; }
  // Pid, Count and Set go straight to the mapping, so a block opened without Create needs Exists()
  // checked first.
  Integer Pid() const { return GetInt32LE(FBytes); }
  Integer Count() const { return GetInt32LE(FBytes + 4); }
  void Set(Integer Pid, Integer Count) {
    PutInt32LE(FBytes, Pid);
    PutInt32LE(FBytes + 4, Count);
  }

 private:
  int FFd = -1;
  Byte* FBytes = nullptr;
};

// Gives 32 lower-case digits for the 16 bytes, high half first: 0x3F becomes "3f".
std::string Md5Hex(const std::string& Text) {
  TMD5Digest Digest;
  MD5OfString(Text, Digest);
  static const char* kHex = "0123456789abcdef";
  std::string Out;
  for (Byte B : Digest) {
    Out += kHex[B >> 4];
    Out += kHex[B & 15];
  }
  return Out;
}

// The path and its terminating zero must fit sun_path; the constructor of TSingleInstance sees to
// that.
sockaddr_un SocketAddress(const std::string& Path) {
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  std::memcpy(A.sun_path, Path.c_str(), Path.size() + 1);
  return A;
}

}  // namespace

std::string TSingleInstance::CountBlockName(const std::string& ProgramPath) {
  std::string Stripped;
  for (char C : ProgramPath) {
    if (C != '/' && C != '\\') Stripped += C;
  }
  // The leading slash is the only one left, as shm_open wants: "/opt/Norvale/NorvaleRemote" gives
  // "/pellmore-optNorvaleNorvaleRemote".
  std::string Name = "/pellmore-" + Stripped;
  return Name.size() < NAME_MAX ? Name : "/pellmore-" + Md5Hex(ProgramPath);
}

// Takes no lock, so the answer is a snapshot. The count of a killed instance is still reported
// until the next start resets it.
Integer TSingleInstance::InstanceCount(const std::string& ProgramPath, Integer* Pid) {
  TCountBlock Block(CountBlockName(ProgramPath), false);
  if (Pid != nullptr) *Pid = Block.Exists() ? Block.Pid() : 0;
  return Block.Exists() ? Block.Count() : 0;
}

TSingleInstance::TSingleInstance(const std::string& MutexName, const std::string& ProgramPath)
    : FBlockName(CountBlockName(ProgramPath)) {
  const std::string Dir = UserRuntimeDirectory();
  FLockPath = Dir + "/" + SafeName(MutexName) + ".lock";
  FSocketPath = Dir + "/" + SafeName(MutexName) + ".sock";
  // A socket path longer than the address holds goes by its digest.
  if (FSocketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    FSocketPath = "/tmp/pellmore-" + std::to_string(getuid()) + "-" + Md5Hex(FSocketPath) + ".sock";
  }
}

TSingleInstance::~TSingleInstance() {
  // The notifier watches FListenFd, so it must go before that descriptor is closed.
  FNotifier.reset();
  if (FLockFd < 0) return;
  try {
    TGuard Guard(FLockFd);
    if (FCounted) {
      TCountBlock Block(FBlockName, false);
      if (Block.Exists()) {
        const Integer Left = Block.Count() - 1;
        // With a count of 2 the block stays and holds 1; with a count of 1 it drops to 0 and the
        // name is removed.
        Block.Set(Block.Pid(), Left > 0 ? Left : 0);
        if (Left <= 0) shm_unlink(FBlockName.c_str());
      }
    }
    if (FListenFd >= 0) {
      struct stat St {};
      // The path alone does not prove ownership: a socket file made there by another start has its
      // own inode and must stay.
      if (stat(FSocketPath.c_str(), &St) == 0 && St.st_ino == FSocketInode) unlink(FSocketPath.c_str());
    }
  } catch (...) {
    // Ending the instance never fails: the next start resets what is left.
  }
  if (FListenFd >= 0) close(FListenFd);
  // Lets go of byte 0 last, when the count and the socket have been dealt with.
  close(FLockFd);
}

TInstanceStart TSingleInstance::Start(Integer MaxInstances) {
  FLockFd = open(FLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FLockFd < 0) RaiseSystem("Cannot open " + FLockPath);
  TGuard Guard(FLockFd);
  // Taking the byte exclusively succeeds only when no other description holds it shared, which
  // means no other instance.
  const bool Alone = LockByte(FLockFd, kInstanceByte, F_WRLCK, false);
  TCountBlock Block(FBlockName, true);
  if (Alone) {
    Block.Set(0, 0);
    // bind fails on a path that exists, even when nobody listens there any more.
    unlink(FSocketPath.c_str());
  }
  // From here on this process holds byte 0 shared for its whole life.
  if (!LockByte(FLockFd, kInstanceByte, F_RDLCK, false)) RaiseSystem("Cannot lock " + FLockPath);

  TInstanceStart Result = isRun;
  if (Block.Count() < MaxInstances) {
    Block.Set(static_cast<Integer>(getpid()), Block.Count() + 1);
    FCounted = true;
  } else {
    Result = isRefusedByCount;
  }
  // The count is tested first, so it names the reason when both tests refuse. A start refused here
  // stays counted in its own block until the destructor runs.
  if (Result == isRun && !Alone) Result = isRefusedByLock;
  if (Result == isRun) {
    // Listening begins under the guard, so a start that gets the guard next finds the socket
    // ready.
    Listen();
  } else {
    SendShowYourself();
  }
  return Result;
}

void TSingleInstance::Listen() {
  // The socket must be non-blocking, because Accept calls accept4 until it fails.
  FListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) RaiseSystem("Cannot make the instance socket");
  const sockaddr_un A = SocketAddress(FSocketPath);
  if (bind(FListenFd, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0 || listen(FListenFd, 8) != 0) {
    RaiseSystem("Cannot listen on " + FSocketPath);
  }
  struct stat St {};
  if (stat(FSocketPath.c_str(), &St) == 0) FSocketInode = St.st_ino;
}

void TSingleInstance::SendShowYourself() {
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return;
  const sockaddr_un A = SocketAddress(FSocketPath);
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof A) == 0) {
    // A lost message only means the running window is not brought forward.
    [[maybe_unused]] const ssize_t N = send(Fd, kShowYourself, sizeof kShowYourself - 1, MSG_NOSIGNAL);
  }
  close(Fd);
}

void TSingleInstance::SetOnShowYourself(std::function<void()> Handler) {
  FOnShowYourself = std::move(Handler);
  // A later call only swaps the handler. Connections made before the first call wait in the listen
  // queue and are reported once the event loop runs.
  if (FListenFd < 0 || FNotifier) return;
  FNotifier = std::make_unique<QSocketNotifier>(FListenFd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

void TSingleInstance::Accept() {
  while (true) {
    const int Fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) return;
    // The sender writes its one line and closes; a peer that sends nothing
    // holds the instance no longer than this.
    const timeval Wait{0, 200000};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
    char Buffer[64];
    std::size_t Got = 0;
    // A stream may deliver the 14 bytes in pieces, so this reads until the sender closes, the wait
    // runs out or the buffer is full. The whole text must then match.
    while (Got < sizeof Buffer) {
      const ssize_t N = recv(Fd, Buffer + Got, sizeof Buffer - Got, 0);
      if (N <= 0) break;
      Got += static_cast<std::size_t>(N);
    }
    close(Fd);
    if (std::string_view(Buffer, Got) == kShowYourself && FOnShowYourself) FOnShowYourself();
  }
}

}  // namespace diridi
