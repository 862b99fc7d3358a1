#include "engine/storage/database/table_file_moves.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/locks/lock_wait.h"

namespace diridi {

namespace {

constexpr char kMagic[8] = {'D', 'I', 'R', 'M', 'O', 'V', 'E', '1'};
constexpr const char* kMovesExtension = ".moves";
constexpr Byte kRenameMove = 0;
constexpr Byte kDeleteMove = 1;

// The directory part of an engine path, with its delimiter; empty for a
// bare name.
AnsiString DirectoryOf(const AnsiString& Path) {
  const std::size_t Slash = Path.find_last_of('\\');
  return Slash == AnsiString::npos ? AnsiString() : Path.substr(0, Slash + 1);
}

bool SameName(const AnsiString& A, const AnsiString& B) { return SameTextAscii(A, B); }

void PutName(const AnsiString& Path, const AnsiString& Directory, std::vector<Byte>& Out) {
  AnsiString Name = Path;
  if (SameName(DirectoryOf(Path), Directory)) Name = Path.substr(Directory.size());
  const auto Length = static_cast<std::uint16_t>(Name.size());
  Out.push_back(static_cast<Byte>(Length));
  Out.push_back(static_cast<Byte>(Length >> 8));
  Out.insert(Out.end(), Name.begin(), Name.end());
}

std::vector<Byte> IntentBytes(const std::vector<AnsiString>& Intents, const std::vector<TDIRIDIFileMove>& Moves,
                              const AnsiString& Directory) {
  std::vector<Byte> Out(kMagic, kMagic + 8);
  for (const std::size_t Count : {Intents.size(), Moves.size()}) {
    Out.push_back(static_cast<Byte>(Count));
    Out.push_back(static_cast<Byte>(Count >> 8));
  }
  for (const AnsiString& Intent : Intents) PutName(Intent, Directory, Out);
  for (const TDIRIDIFileMove& Move : Moves) {
    Out.push_back(Move.IsRename() ? kRenameMove : kDeleteMove);
    PutName(Move.From, Directory, Out);
    if (Move.IsRename()) PutName(Move.To, Directory, Out);
  }
  const auto Crc = static_cast<std::uint32_t>(crc32(0L, Out.data(), static_cast<uInt>(Out.size())));
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<Byte>(Crc >> (8 * I)));
  return Out;
}

struct TIntent {
  std::vector<AnsiString> Intents;
  std::vector<TDIRIDIFileMove> Moves;
};

// False when the bytes are not a whole intent.
bool ParseIntent(const std::vector<Byte>& Bytes, const AnsiString& Directory, TIntent& Intent) {
  if (Bytes.size() < 16 || std::memcmp(Bytes.data(), kMagic, 8) != 0) return false;
  const std::size_t End = Bytes.size() - 4;
  std::uint32_t Stored = 0;
  for (int I = 3; I >= 0; --I) Stored = (Stored << 8) | Bytes[End + static_cast<std::size_t>(I)];
  if (Stored != static_cast<std::uint32_t>(crc32(0L, Bytes.data(), static_cast<uInt>(End)))) return false;
  std::size_t At = 8;
  const auto Count = [&]() -> std::size_t {
    if (At + 2 > End) return 0;
    const std::size_t Value = Bytes[At] | (std::size_t{Bytes[At + 1]} << 8);
    At += 2;
    return Value;
  };
  bool Whole = true;
  const auto Name = [&]() -> AnsiString {
    const std::size_t Length = Count();
    if (Length == 0 || At + Length > End) {
      Whole = false;
      return {};
    }
    AnsiString Value(reinterpret_cast<const char*>(Bytes.data() + At), Length);
    At += Length;
    return Value.find('\\') == AnsiString::npos ? Directory + Value : Value;
  };
  const std::size_t Intents = Count();
  const std::size_t Moves = Count();
  if (Intents == 0) return false;
  for (std::size_t I = 0; I < Intents && Whole; ++I) Intent.Intents.push_back(Name());
  for (std::size_t I = 0; I < Moves && Whole; ++I) {
    if (At >= End) return false;
    const Byte Kind = Bytes[At++];
    if (Kind != kRenameMove && Kind != kDeleteMove) return false;
    TDIRIDIFileMove Move;
    Move.From = Name();
    if (Kind == kRenameMove) Move.To = Name();
    Intent.Moves.push_back(std::move(Move));
  }
  return Whole && At == End;
}

// Brings the names of the directory holding Path (an engine path) to the
// disk. A file system that cannot sync a directory has nothing more to
// give: the moves stand as they are.
void SyncDirectoryOf(const AnsiString& Path) { DirectorySyncA(EnginePathToOSPath(Path)); }

void SyncDirectoriesOf(const std::vector<AnsiString>& Paths) {
  std::set<AnsiString> Done;
  for (const AnsiString& Path : Paths) {
    if (Done.insert(DirectoryOf(Path)).second) SyncDirectoryOf(Path);
  }
}

[[noreturn]] void RaiseOSError(const AnsiString& Name) {
  GetEngineManager().RaiseTableError(static_cast<Word>(OSErrorToEngineError()), Name);
}

void Check(Integer Result, const AnsiString& Name) {
  if (Result < 0) GetEngineManager().RaiseTableError(static_cast<Word>(-Result), Name);
}

bool Exists(const AnsiString& Name, bool InMemory) {
  return GetEngineManager().FileExists(Name, InMemory, false);
}

// The intent file open (exclusively: what a live mover holds), waiting
// while another process holds it; InvalidFileHandle when it is gone.
TOSFileHandle OpenIntent(const AnsiString& Intent, bool Exclusive) {
  const std::string Path = EnginePathToOSPath(Intent);
  TOSFileHandle Handle = InvalidFileHandle;
  bool Gone = false;
  const Cardinal Timeout = Cardinal{GetEngineManager().WriteLockTimeout()} * 1000;
  const bool Taken = PollLock(Timeout, [&] {
    Handle = FileOpenShared(Path, !Exclusive, Exclusive ? TFileShareMode::Exclusive : TFileShareMode::Shared);
    if (Handle != InvalidFileHandle) return true;
    const Integer Code = OSErrorToEngineError();
    if (Code == DIRIDI_OSENOENT) return Gone = true;
    if (Code != DIRIDI_OSEACCES) RaiseOSError(Intent);
    return false;
  });
  if (!Taken) GetEngineManager().RaiseTableError(DIRIDI_OSEACCES, Intent);
  return Gone ? InvalidFileHandle : Handle;
}

bool ReadWhole(TOSFileHandle Handle, std::vector<Byte>& Bytes) {
  const LargeInt Size = FileSizeA(Handle);
  if (Size < 0 || Size > (1 << 20)) return false;
  Bytes.resize(static_cast<std::size_t>(Size));
  return Size == 0 || FileReadAtA(Handle, Bytes.data(), static_cast<Integer>(Size), 0) == Size;
}

void DeleteIntentFile(const AnsiString& Intent) noexcept { FileDeleteA(EnginePathToOSPath(Intent)); }

// Makes the moves of the list not made yet (on disk), in order.
void MakeRemainingMoves(const std::vector<TDIRIDIFileMove>& Moves) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  std::vector<bool> Made(Moves.size(), false);
  for (std::size_t I = Moves.size(); I-- > 0;) {
    const TDIRIDIFileMove& Move = Moves[I];
    // A deletion comes after every rename: it is made (again) at the end.
    if (!Move.IsRename()) continue;
    Made[I] = !Exists(Move.From, false);
    if (Made[I]) continue;
    // The source carries a name a later rename has filled already: the
    // file there is that rename's.
    for (std::size_t J = I + 1; J < Moves.size() && !Made[I]; ++J) {
      Made[I] = Made[J] && Moves[J].IsRename() && SameName(Moves[J].To, Move.From);
    }
  }
  std::vector<AnsiString> Touched;
  for (std::size_t I = 0; I < Moves.size(); ++I) {
    const TDIRIDIFileMove& Move = Moves[I];
    if (Made[I] || (!Move.IsRename() && !Exists(Move.From, false))) continue;
    if (Move.IsRename()) {
      if (Exists(Move.To, false)) Check(Engine.DeleteFile(Move.To, false), Move.To);
      Check(Engine.RenameFile(Move.From, false, Move.To), Move.To);
      Touched.push_back(Move.To);
    } else {
      Check(Engine.DeleteFile(Move.From, false), Move.From);
    }
    Touched.push_back(Move.From);
  }
  SyncDirectoriesOf(Touched);
}

bool SameMoves(const TIntent& A, const TIntent& B) {
  const auto Same = [](const std::vector<AnsiString>& X, const std::vector<AnsiString>& Y) {
    return std::equal(X.begin(), X.end(), Y.begin(), Y.end(), SameName);
  };
  if (!Same(A.Intents, B.Intents) || A.Moves.size() != B.Moves.size()) return false;
  for (std::size_t I = 0; I < A.Moves.size(); ++I) {
    if (!SameName(A.Moves[I].From, B.Moves[I].From) || !SameName(A.Moves[I].To, B.Moves[I].To)) return false;
  }
  return true;
}

// The intent file Other is whole and holds the moves of Intent.
bool SameIntent(const AnsiString& Other, const TIntent& Intent) {
  // Another process may hold it for a moment, finishing from its name.
  const TOSFileHandle Handle = OpenIntent(Other, false);
  if (Handle == InvalidFileHandle) return false;
  std::vector<Byte> Bytes;
  TIntent Parsed;
  const bool Whole = ReadWhole(Handle, Bytes) && ParseIntent(Bytes, DirectoryOf(Other), Parsed);
  FileCloseA(Handle);
  return Whole && SameMoves(Parsed, Intent);
}

// Finishes what the intent file Intent holds; Led: it was reached from
// another intent file naming it first (it is then taken as the first).
void FinishMovesOf(const AnsiString& Intent, bool Led) {
  const TOSFileHandle Handle = OpenIntent(Intent, true);
  if (Handle == InvalidFileHandle) return;
  std::vector<Byte> Bytes;
  TIntent Parsed;
  if (!ReadWhole(Handle, Bytes) || !ParseIntent(Bytes, DirectoryOf(Intent), Parsed)) {
    // Cut short: no move followed it.
    FileCloseA(Handle);
    DeleteIntentFile(Intent);
    SyncDirectoryOf(Intent);
    return;
  }
  const AnsiString& First = Parsed.Intents.front();
  if (!Led && !SameName(First, Intent)) {
    // The first intent file leads; this one is only a way to it. Without
    // it the moves were all made (it goes last), or none was (it had not
    // reached the disk when the power went).
    FileCloseA(Handle);
    if (Exists(First, false)) FinishMovesOf(First, true);
    DeleteIntentFile(Intent);
    SyncDirectoryOf(Intent);
    return;
  }
  try {
    // The moves began only once every intent file was whole; one missing
    // means they never began, or were all made (the others go first).
    if (std::all_of(Parsed.Intents.begin() + 1, Parsed.Intents.end(),
                    [&](const AnsiString& Other) { return SameIntent(Other, Parsed); })) {
      MakeRemainingMoves(Parsed.Moves);
    }
  } catch (...) {
    FileCloseA(Handle);
    throw;
  }
  for (const AnsiString& Other : Parsed.Intents) {
    if (!SameName(Other, Intent)) DeleteIntentFile(Other);
  }
  FileCloseA(Handle);
  DeleteIntentFile(Intent);
  SyncDirectoriesOf(Parsed.Intents);
}

}  // namespace

AnsiString TableMovesFileName(const AnsiString& Directory, const AnsiString& TableName) {
  return Directory + ReplaceFileExt(TableName, GetEngineManager().DataExtension(), kMovesExtension);
}

void FinishTableFileMoves(const AnsiString& Directory, const AnsiString& TableName) {
  const AnsiString Intent = TableMovesFileName(Directory, TableName);
  struct stat Info;
  if (OSSyscalls().Stat(EnginePathToOSPath(Intent).c_str(), &Info) != 0) return;
  FinishMovesOf(Intent, false);
}

// ---- TDIRIDITableFileMoves ----

TDIRIDITableFileMoves::TDIRIDITableFileMoves(bool InMemory, std::vector<AnsiString> IntentFiles)
    : FInMemory(InMemory), FIntentFiles(InMemory ? std::vector<AnsiString>() : std::move(IntentFiles)) {}

TDIRIDITableFileMoves::~TDIRIDITableFileMoves() {
  // Written but never followed by a move.
  if (FHeld != InvalidFileHandle) RemoveIntent();
}

void TDIRIDITableFileMoves::Rename(const AnsiString& From, const AnsiString& To) { FMoves.push_back({From, To}); }

void TDIRIDITableFileMoves::Delete(const AnsiString& Name) { FMoves.push_back({Name, AnsiString()}); }

void TDIRIDITableFileMoves::Commit() {
  if (FInMemory || FIntentFiles.empty() || FHeld != InvalidFileHandle) return;
  // Every name the moves take reaches the disk before the intent can: a
  // power loss must never keep an intent whose files it lost, which the
  // next open would take for moves already made.
  std::vector<AnsiString> Named;
  for (const TDIRIDIFileMove& Move : FMoves) {
    Named.push_back(Move.From);
    if (Move.IsRename()) Named.push_back(Move.To);
  }
  SyncDirectoriesOf(Named);
  std::vector<AnsiString> Written;
  try {
    for (std::size_t I = 0; I < FIntentFiles.size(); ++I) {
      const AnsiString& Intent = FIntentFiles[I];
      const std::vector<Byte> Bytes = IntentBytes(FIntentFiles, FMoves, DirectoryOf(Intent));
      const TOSFileHandle Handle = FileCreateA(EnginePathToOSPath(Intent), false, false);
      if (Handle == InvalidFileHandle) RaiseOSError(Intent);
      Written.push_back(Intent);
      if (I == 0) FHeld = Handle;
      const bool Whole = FileWriteAtA(Handle, Bytes.data(), static_cast<Integer>(Bytes.size()), 0) ==
                             static_cast<Integer>(Bytes.size()) &&
                         FileFlushA(Handle);
      // The others are read by whoever comes by them; the first is held.
      if (I > 0) FileCloseA(Handle);
      if (!Whole) RaiseOSError(Intent);
    }
  } catch (...) {
    if (FHeld != InvalidFileHandle) FileCloseA(FHeld);
    FHeld = InvalidFileHandle;
    for (const AnsiString& Intent : Written) DeleteIntentFile(Intent);
    throw;
  }
  // The intent's names reach the disk before the first move.
  SyncDirectoriesOf(FIntentFiles);
}

void TDIRIDITableFileMoves::Run(const std::function<void(const TDIRIDIFileMove&)>& AfterRename) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  Commit();
  std::vector<const TDIRIDIFileMove*> Made;
  std::vector<AnsiString> Touched;
  try {
    for (const TDIRIDIFileMove& Move : FMoves) {
      if (!Move.IsRename()) continue;
      Check(Engine.RenameFile(Move.From, FInMemory, Move.To), Move.To);
      Made.push_back(&Move);
      Touched.push_back(Move.From);
      Touched.push_back(Move.To);
      if (AfterRename) AfterRename(Move);
    }
  } catch (...) {
    // Taken back in the opposite order; a step back that fails leaves the
    // intent to finish the moves instead.
    bool Back = true;
    for (auto It = Made.rbegin(); It != Made.rend(); ++It) {
      Back = Back && Engine.RenameFile((*It)->To, FInMemory, (*It)->From) == 0;
    }
    if (Back) {
      if (!FInMemory) SyncDirectoriesOf(Touched);
      RemoveIntent();
    } else {
      FPending = !FInMemory;
      if (FHeld != InvalidFileHandle) FileCloseA(FHeld);
      FHeld = InvalidFileHandle;
    }
    throw;
  }
  if (!FInMemory) SyncDirectoriesOf(Touched);
  std::vector<AnsiString> Deleted;
  for (const TDIRIDIFileMove& Move : FMoves) {
    if (Move.IsRename()) continue;
    Engine.DeleteFile(Move.From, FInMemory);
    Deleted.push_back(Move.From);
  }
  // The deletions reach the disk before the intent goes, which would
  // otherwise leave what they delete behind for good.
  if (!FInMemory) SyncDirectoriesOf(Deleted);
  RemoveIntent();
}

void TDIRIDITableFileMoves::RemoveIntent() noexcept {
  if (FHeld != InvalidFileHandle) FileCloseA(FHeld);
  FHeld = InvalidFileHandle;
  if (FIntentFiles.empty()) return;
  // The first goes last: the others are only ways to it.
  for (std::size_t I = FIntentFiles.size(); I-- > 0;) DeleteIntentFile(FIntentFiles[I]);
  SyncDirectoriesOf(FIntentFiles);
}

}  // namespace diridi
