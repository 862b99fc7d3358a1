// What a process did to the files of one directory, recorded call by call,
// and the disks a crash could have left of it.
//
// TDiskRecorder swaps the engine's system-call table (os_syscalls.h), the
// seam every file routine of the engine goes through, for one that passes
// each call on and notes, in order, every call that changes a file of the
// directory or its names: a create, a write (positional or at the handle's
// position), a truncation, a rename, a link, an unlink, and every
// fdatasync of one of its files or of the directory itself. Mark() notes
// that a call of the test returned. Files are followed by identity, so a
// write through a handle lands in the file whatever names it carries.
//
// TRecordedDisk rebuilds disks from a recording onto a directory:
//
//   Killed(K, Torn)  the process killed before call K: the kernel keeps
//                    what it was given, so calls 0..K-1 are whole, and
//                    with Torn half of write K reached the file too;
//   Cut(K, Kept, T)  the power lost after call K-1: a file holds exactly
//                    what was written to it and then synced, and a name
//                    (create, rename, link, unlink) stands only if its
//                    directory was synced after it. Of every other call
//                    Kept says whether it reached the disk anyway; the
//                    last one, a write in flight, may be torn at any
//                    512-byte boundary of the file (T: the part before or
//                    after it reached the disk).
//
// Nothing but the test's own process is recorded, one recorder at a time;
// the recorder must be gone before the engine opens a rebuilt disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi::testing {

struct TDiskCall {
  enum TKind { Create, Write, Truncate, Sync, SyncDirectory, Rename, Link, Unlink, Returned };
  TKind Kind = Returned;
  // The file (Create, Write, Truncate, Sync): its number in the recording.
  int File = -1;
  // Create, Rename, Link, Unlink: names in the directory.
  std::string Name;
  std::string Target;
  // Write: where; Truncate: the new length.
  LargeInt Position = 0;
  std::string Bytes;

  // A call that changes the disk: a process may die just before it.
  bool Mutating() const { return Kind != Sync && Kind != SyncDirectory && Kind != Returned; }
  bool NameCall() const { return Kind == Create || Kind == Rename || Kind == Link || Kind == Unlink; }

  static TDiskCall Make(TKind Kind, int File = -1, std::string Name = {}, std::string Target = {},
                        LargeInt Position = 0, std::string Bytes = {}) {
    TDiskCall Call;
    Call.Kind = Kind;
    Call.File = File;
    Call.Name = std::move(Name);
    Call.Target = std::move(Target);
    Call.Position = Position;
    Call.Bytes = std::move(Bytes);
    return Call;
  }
};

// Files and names as the recording starts, then the calls.
struct TDiskRecording {
  std::vector<std::string> Contents;           // by file number
  std::map<std::string, int> Names;            // name -> file number
  std::vector<TDiskCall> Calls;
  // Something the model does not follow happened (a name moved in or out
  // of the directory): what.
  std::string Unfollowed;

  // The index of the call after the Nth Returned mark (N from 1), or the
  // number of calls when there are fewer marks.
  std::size_t AfterMark(int N) const {
    int Seen = 0;
    for (std::size_t I = 0; I < Calls.size(); ++I) {
      if (Calls[I].Kind == TDiskCall::Returned && ++Seen == N) return I + 1;
    }
    return Calls.size();
  }
  // How many calls of the test had returned before call K.
  int MarksBefore(std::size_t K) const {
    int Seen = 0;
    for (std::size_t I = 0; I < K && I < Calls.size(); ++I) Seen += Calls[I].Kind == TDiskCall::Returned;
    return Seen;
  }
};

namespace recorded_disk_detail {

inline std::string Normal(const std::string& Path) {
  std::string Result = std::filesystem::path(Path).lexically_normal().string();
  while (Result.size() > 1 && Result.back() == '/') Result.pop_back();
  return Result;
}

inline std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace recorded_disk_detail

class TDiskRecorder {
 public:
  // Records the calls on the files directly in Directory (an OS path),
  // leaving out the names in Ignored (a lock file, say).
  explicit TDiskRecorder(const std::string& Directory, std::set<std::string> Ignored = {})
      : FDirectory(recorded_disk_detail::Normal(Directory)), FIgnored(std::move(Ignored)), FSaved(OSSyscalls()) {
    if (Active() != nullptr) throw std::logic_error("one disk recorder at a time");
    for (const auto& Entry : std::filesystem::directory_iterator(FDirectory)) {
      const std::string Name = Entry.path().filename().string();
      if (!Entry.is_regular_file() || FIgnored.count(Name) != 0) continue;
      struct stat Info {};
      if (::lstat(Entry.path().c_str(), &Info) != 0) continue;
      const int File = NewFile(Info.st_ino);
      FRecording.Contents[static_cast<std::size_t>(File)] = recorded_disk_detail::ReadAll(Entry.path().string());
      FRecording.Names[Name] = File;
    }
    Active() = this;
    TOSSyscalls& Calls = OSSyscalls();
    Calls.Open = &HookOpen;
    Calls.Close = &HookClose;
    Calls.Write = &HookWrite;
    Calls.PWrite = &HookPWrite;
    Calls.FTruncate = &HookFTruncate;
    Calls.FDataSync = &HookFDataSync;
    Calls.Unlink = &HookUnlink;
    Calls.Rename = &HookRename;
    Calls.RenameNoReplace = &HookRenameNoReplace;
    Calls.Link = &HookLink;
  }
  ~TDiskRecorder() { Stop(); }
  TDiskRecorder(const TDiskRecorder&) = delete;
  TDiskRecorder& operator=(const TDiskRecorder&) = delete;

  // Puts the system-call table back; the recording stays.
  void Stop() {
    if (Active() != this) return;
    OSSyscalls() = FSaved;
    Active() = nullptr;
  }
  // A call of the test returned here.
  void Mark() { FRecording.Calls.push_back(TDiskCall::Make(TDiskCall::Returned)); }
  const TDiskRecording& Recording() const { return FRecording; }

 private:
  static TDiskRecorder*& Active() {
    static TDiskRecorder* Recorder = nullptr;
    return Recorder;
  }

  int NewFile(ino_t Inode) {
    const int File = static_cast<int>(FRecording.Contents.size());
    FRecording.Contents.emplace_back();
    FInodes[Inode] = File;
    return File;
  }
  // The name of Path in the directory, or false for a path elsewhere (or
  // an ignored name). Directory: Path is the directory itself.
  bool InDirectory(const char* Path, std::string& Name, bool* Directory = nullptr) const {
    const std::string Normal = recorded_disk_detail::Normal(Path);
    if (Directory != nullptr) *Directory = Normal == FDirectory;
    if (Normal == FDirectory) return Directory != nullptr;
    const std::filesystem::path Parsed(Normal);
    if (Parsed.parent_path().string() != FDirectory) return false;
    Name = Parsed.filename().string();
    return FIgnored.count(Name) == 0;
  }
  void Add(TDiskCall Call) { FRecording.Calls.push_back(std::move(Call)); }
  int FileOf(int Fd) const {
    const auto Found = FFds.find(Fd);
    return Found == FFds.end() ? -1 : Found->second;
  }

  static int HookOpen(const char* Path, int Flags, mode_t Mode) {
    TDiskRecorder& R = *Active();
    std::string Name;
    bool IsDirectory = false;
    const bool Followed = R.InDirectory(Path, Name, &IsDirectory);
    struct stat Before {};
    const bool Existed = ::lstat(Path, &Before) == 0;
    const int Fd = R.FSaved.Open(Path, Flags, Mode);
    if (Fd < 0 || !Followed) return Fd;
    const int Saved = errno;
    if (IsDirectory) {
      R.FFds[Fd] = kDirectoryFd;
    } else {
      struct stat Info {};
      if (::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
        int File;
        if (!Existed) {
          File = R.NewFile(Info.st_ino);
          R.Add(TDiskCall::Make(TDiskCall::Create, File, Name));
        } else {
          const auto Known = R.FInodes.find(Info.st_ino);
          File = Known != R.FInodes.end() ? Known->second : R.NewFile(Info.st_ino);
          if ((Flags & O_TRUNC) != 0) R.Add(TDiskCall::Make(TDiskCall::Truncate, File, {}, {}, 0));
        }
        R.FFds[Fd] = File;
      }
    }
    errno = Saved;
    return Fd;
  }
  static int HookClose(int Fd) {
    TDiskRecorder& R = *Active();
    R.FFds.erase(Fd);
    return R.FSaved.Close(Fd);
  }
  static ssize_t HookPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
    TDiskRecorder& R = *Active();
    const ssize_t Done = R.FSaved.PWrite(Fd, Buffer, Count, Offset);
    const int File = R.FileOf(Fd);
    if (Done > 0 && File >= 0) {
      R.Add(TDiskCall::Make(TDiskCall::Write, File, {}, {}, Offset,
             std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Done))));
    }
    return Done;
  }
  static ssize_t HookWrite(int Fd, const void* Buffer, std::size_t Count) {
    TDiskRecorder& R = *Active();
    const off_t At = ::lseek(Fd, 0, SEEK_CUR);
    const ssize_t Done = R.FSaved.Write(Fd, Buffer, Count);
    const int File = R.FileOf(Fd);
    if (Done > 0 && File >= 0) {
      R.Add(TDiskCall::Make(TDiskCall::Write, File, {}, {}, At,
             std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Done))));
    }
    return Done;
  }
  static int HookFTruncate(int Fd, off_t Length) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.FTruncate(Fd, Length);
    const int File = R.FileOf(Fd);
    if (Result == 0 && File >= 0) R.Add(TDiskCall::Make(TDiskCall::Truncate, File, {}, {}, Length));
    return Result;
  }
  static int HookFDataSync(int Fd) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.FDataSync(Fd);
    const int File = R.FileOf(Fd);
    if (Result == 0 && File == kDirectoryFd) R.Add(TDiskCall::Make(TDiskCall::SyncDirectory));
    if (Result == 0 && File >= 0) R.Add(TDiskCall::Make(TDiskCall::Sync, File));
    return Result;
  }
  static int HookUnlink(const char* Path) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.Unlink(Path);
    std::string Name;
    if (Result == 0 && R.InDirectory(Path, Name)) R.Add(TDiskCall::Make(TDiskCall::Unlink, -1, Name));
    return Result;
  }
  static void NoteMove(TDiskRecorder& R, TDiskCall::TKind Kind, const char* From, const char* To) {
    std::string Source;
    std::string Target;
    const bool InFrom = R.InDirectory(From, Source);
    const bool InTo = R.InDirectory(To, Target);
    if (InFrom && InTo) {
      R.Add(TDiskCall::Make(Kind, -1, Source, Target));
    } else if (InFrom && Kind == TDiskCall::Rename) {
      R.Add(TDiskCall::Make(TDiskCall::Unlink, -1, Source));
    } else if (InTo) {
      R.FRecording.Unfollowed = std::string("a name came in from outside: ") + From + " -> " + To;
    }
  }
  static int HookRename(const char* From, const char* To) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.Rename(From, To);
    if (Result == 0) NoteMove(R, TDiskCall::Rename, From, To);
    return Result;
  }
  static int HookRenameNoReplace(const char* From, const char* To) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.RenameNoReplace(From, To);
    if (Result == 0) NoteMove(R, TDiskCall::Rename, From, To);
    return Result;
  }
  static int HookLink(const char* From, const char* To) {
    TDiskRecorder& R = *Active();
    const int Result = R.FSaved.Link(From, To);
    if (Result == 0) NoteMove(R, TDiskCall::Link, From, To);
    return Result;
  }

  static constexpr int kDirectoryFd = -2;

  const std::string FDirectory;
  const std::set<std::string> FIgnored;
  const TOSSyscalls FSaved;
  TDiskRecording FRecording;
  std::unordered_map<ino_t, int> FInodes;
  // Open handles of the directory's files: file number, or kDirectoryFd.
  std::unordered_map<int, int> FFds;
};

// How the write in flight at a power cut was torn: the part of it before
// (Front) or from (not Front) file position Boundary reached the disk.
struct TDiskTear {
  LargeInt Boundary = 0;
  bool Front = true;
};

// A disk: names and the bytes of their files.
using TDiskImage = std::map<std::string, std::string>;

class TRecordedDisk {
 public:
  explicit TRecordedDisk(const TDiskRecording& Recording) : FRecording(Recording) {}

  // The process killed just before call K (Torn: half of that write made).
  TDiskImage Killed(std::size_t K, bool Torn) const {
    TState State = Start();
    for (std::size_t I = 0; I < K && I < Calls().size(); ++I) Apply(State, Calls()[I]);
    if (Torn && K < Calls().size() && Calls()[K].Kind == TDiskCall::Write) {
      TDiskCall Half = Calls()[K];
      Half.Bytes.resize(Half.Bytes.size() / 2);
      Apply(State, Half);
    }
    return Image(State);
  }

  // The power lost once calls 0..K-1 were made. Durable calls always
  // count; Kept(I) says whether call I, which nothing made durable,
  // reached the disk anyway. Tear: the last call, a write, reached it
  // only in part.
  TDiskImage Cut(std::size_t K, const std::function<bool(std::size_t)>& Kept,
                 const TDiskTear* Tear = nullptr) const {
    const std::vector<bool> Durable = DurableBefore(K);
    TState State = Start();
    for (std::size_t I = 0; I < K && I < Calls().size(); ++I) {
      const TDiskCall& Call = Calls()[I];
      if (!Call.Mutating()) continue;
      if (!Durable[I] && !Kept(I)) continue;
      if (Tear != nullptr && I + 1 == K && Call.Kind == TDiskCall::Write) {
        Apply(State, TornPart(Call, *Tear));
        continue;
      }
      Apply(State, Call);
    }
    return Image(State);
  }

  // Which of calls 0..K-1 a later sync made durable before call K.
  std::vector<bool> DurableBefore(std::size_t K) const {
    std::vector<bool> Durable(Calls().size(), false);
    std::set<int> SyncedFiles;
    bool DirectorySynced = false;
    for (std::size_t I = std::min(K, Calls().size()); I-- > 0;) {
      const TDiskCall& Call = Calls()[I];
      if (Call.Kind == TDiskCall::Sync) SyncedFiles.insert(Call.File);
      if (Call.Kind == TDiskCall::SyncDirectory) DirectorySynced = true;
      if (Call.Kind == TDiskCall::Write || Call.Kind == TDiskCall::Truncate) {
        Durable[I] = SyncedFiles.count(Call.File) != 0;
      } else if (Call.NameCall()) {
        Durable[I] = DirectorySynced;
      }
    }
    return Durable;
  }

  // The 512-byte boundaries strictly inside write call I.
  std::vector<LargeInt> Boundaries(std::size_t I) const {
    std::vector<LargeInt> Result;
    const TDiskCall& Call = Calls()[I];
    if (Call.Kind != TDiskCall::Write) return Result;
    const LargeInt End = Call.Position + static_cast<LargeInt>(Call.Bytes.size());
    for (LargeInt B = (Call.Position / 512 + 1) * 512; B < End; B += 512) Result.push_back(B);
    return Result;
  }

  // Writes Image into Directory (emptied first).
  static void Materialise(const TDiskImage& Image, const std::string& Directory) {
    for (const auto& Entry : std::filesystem::directory_iterator(Directory)) std::filesystem::remove_all(Entry.path());
    for (const auto& [Name, Bytes] : Image) {
      std::ofstream Out(Directory + "/" + Name, std::ios::binary | std::ios::trunc);
      Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
  }

  const std::vector<TDiskCall>& Calls() const { return FRecording.Calls; }

 private:
  struct TState {
    std::vector<std::string> Contents;
    std::map<std::string, int> Names;
  };

  TState Start() const { return {FRecording.Contents, FRecording.Names}; }

  static void Apply(TState& State, const TDiskCall& Call) {
    const auto Content = [&](int File) -> std::string& {
      if (static_cast<std::size_t>(File) >= State.Contents.size()) State.Contents.resize(static_cast<std::size_t>(File) + 1);
      return State.Contents[static_cast<std::size_t>(File)];
    };
    switch (Call.Kind) {
      case TDiskCall::Create:
        Content(Call.File).clear();
        State.Names[Call.Name] = Call.File;
        break;
      case TDiskCall::Write: {
        std::string& Bytes = Content(Call.File);
        const auto End = static_cast<std::size_t>(Call.Position) + Call.Bytes.size();
        if (Bytes.size() < End) Bytes.resize(End, '\0');
        std::copy(Call.Bytes.begin(), Call.Bytes.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(Call.Position));
        break;
      }
      case TDiskCall::Truncate:
        Content(Call.File).resize(static_cast<std::size_t>(Call.Position), '\0');
        break;
      case TDiskCall::Rename: {
        const auto Found = State.Names.find(Call.Name);
        if (Found == State.Names.end()) break;
        const int File = Found->second;
        State.Names.erase(Found);
        State.Names[Call.Target] = File;
        break;
      }
      case TDiskCall::Link: {
        const auto Found = State.Names.find(Call.Name);
        if (Found != State.Names.end()) State.Names[Call.Target] = Found->second;
        break;
      }
      case TDiskCall::Unlink:
        State.Names.erase(Call.Name);
        break;
      default:
        break;
    }
  }

  static TDiskCall TornPart(const TDiskCall& Call, const TDiskTear& Tear) {
    TDiskCall Part = Call;
    const auto Split = static_cast<std::size_t>(std::clamp<LargeInt>(Tear.Boundary - Call.Position, 0,
                                                                      static_cast<LargeInt>(Call.Bytes.size())));
    if (Tear.Front) {
      Part.Bytes.resize(Split);
    } else {
      Part.Position += static_cast<LargeInt>(Split);
      Part.Bytes.erase(0, Split);
    }
    return Part;
  }

  static TDiskImage Image(const TState& State) {
    TDiskImage Result;
    for (const auto& [Name, File] : State.Names) {
      Result[Name] = static_cast<std::size_t>(File) < State.Contents.size()
                         ? State.Contents[static_cast<std::size_t>(File)]
                         : std::string();
    }
    return Result;
  }

  const TDiskRecording& FRecording;
};

}  // namespace diridi::testing
