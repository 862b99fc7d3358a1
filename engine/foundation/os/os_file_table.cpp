/*
 * Holds two process-wide tables, each under its own mutex: handle numbers to open file objects,
 * and device and inode pairs to shared identities. A TOSFile takes over one use of an identity
 * that was acquired beforehand and gives it back in its destructor. Unregistering a handle only
 * removes the table's reference, so the object lives on until the last thread using it lets go.
 */
#include "engine/foundation/os/os_file_table.h"

#include <cerrno>
#include <limits>
#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

struct TIdentityRegistry {
  std::mutex Mutex;
  // Keying by device and inode lets different paths to one file, such as hard links, share a
  // single identity.
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<TFileIdentity>> Identities;
};

TIdentityRegistry& Identities() {
  static TIdentityRegistry Registry;
  return Registry;
}

struct THandleTable {
  std::shared_mutex Mutex;
  std::unordered_map<Integer, std::shared_ptr<TOSFile>> Files;
  Integer LastHandle = 0;
};

THandleTable& Handles() {
  static THandleTable Table;
  return Table;
}

}  // namespace

std::shared_ptr<TFileIdentity> AcquireFileIdentity(dev_t Device, ino_t Inode) {
  TIdentityRegistry& Registry = Identities();
  std::lock_guard Guard(Registry.Mutex);
  // Indexing inserts an empty pointer for a new key, which is how first use is recognised.
  std::shared_ptr<TFileIdentity>& Slot = Registry.Identities[{Device, Inode}];
  if (!Slot) {
    Slot = std::make_shared<TFileIdentity>();
    Slot->Device = Device;
    Slot->Inode = Inode;
  }
  ++Slot->Users;
  return Slot;
}

void ReleaseFileIdentity(const std::shared_ptr<TFileIdentity>& Identity) {
  if (!Identity) return;
  TIdentityRegistry& Registry = Identities();
  std::lock_guard Guard(Registry.Mutex);
  // The registry's own reference keeps the shared count above zero, so Users decides when the
  // entry goes.
  if (--Identity->Users <= 0) Registry.Identities.erase({Identity->Device, Identity->Inode});
}

TOSFile::TOSFile(int Fd, bool Writable, AnsiString Path, std::shared_ptr<TFileIdentity> Identity)
    : Fd(Fd), Writable(Writable), Path(std::move(Path)), Identity(std::move(Identity)) {}

TOSFile::~TOSFile() {
  CloseDescriptors();
  ReleaseFileIdentity(Identity);
}

bool TOSFile::CloseDescriptors() {
  if (FClosed) return true;
  // Set before closing, so the destructor's later call does not close the descriptors again.
  FClosed = true;
  // LockFd may be the same number as Fd; OwnsLockFd keeps it from being closed twice.
  if (OwnsLockFd && LockFd >= 0) OSSyscalls().Close(LockFd);
  LockFd = -1;
  OwnsLockFd = false;
  // Linux releases the descriptor even when close reports an error, so a
  // retry could close a number that another thread has been given since.
  if (OSSyscalls().Close(Fd) != 0 && errno != EINTR) {
    SetOSErrorFromErrno();
    return false;
  }
  return true;
}

std::shared_ptr<TOSFile> FindOSFile(Integer Handle) {
  THandleTable& Table = Handles();
  {
    std::shared_lock Guard(Table.Mutex);
    auto It = Table.Files.find(Handle);
    // The pointer is copied while the lock is held, so a concurrent unregister cannot destroy the
    // file in between.
    if (It != Table.Files.end()) return It->second;
  }
  SetOSError(EBADF);
  return nullptr;
}

Integer RegisterOSFile(std::shared_ptr<TOSFile> File) {
  THandleTable& Table = Handles();
  std::unique_lock Guard(Table.Mutex);
  Integer Handle = Table.LastHandle;
  do {
    // The first handle is 1; after 2147483647 the search restarts at 1 and skips numbers still in
    // use.
    Handle = Handle == std::numeric_limits<Integer>::max() ? 1 : Handle + 1;
  } while (Table.Files.count(Handle) != 0);
  Table.LastHandle = Handle;
  Table.Files.emplace(Handle, std::move(File));
  return Handle;
}

std::shared_ptr<TOSFile> UnregisterOSFile(Integer Handle) {
  THandleTable& Table = Handles();
  std::unique_lock Guard(Table.Mutex);
  auto It = Table.Files.find(Handle);
  if (It == Table.Files.end()) return nullptr;
  // Moving the pointer out leaves the destructor, with its close calls, to run outside the table's
  // lock.
  std::shared_ptr<TOSFile> File = std::move(It->second);
  Table.Files.erase(It);
  return File;
}

}  // namespace diridi
