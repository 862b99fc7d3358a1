#include "engine/storage/engine/engine_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/storage/engine/custom_function_call.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

constexpr LargeInt kMaximumFileSize = 128'000'000'000LL;
constexpr Integer kMaximumNumRecords = 1'000'000'000;

std::atomic<TDIRIDIEngineManager*> gEngineManager{nullptr};

// Numbered errors raised below the storage layer go through the installed
// manager, so that they carry its texts and become its last error. With no
// manager installed this returns and the foundation's default throws.
void RaiseThroughManager(Word ErrorCode, const TDIRIDIErrorDetails& Details) {
  if (TDIRIDIEngineManager* Manager = gEngineManager.load(std::memory_order_acquire)) {
    Manager->RaiseError(ErrorCode, Details.RemoteName, Details.UserName, Details.DatabaseName,
                        Details.TableName, Details.FieldName, Details.IndexName,
                        Details.Message, Details.ProcedureName, {}, Details.Line,
                        Details.Column);
  }
}

const TDIRIDIFunctionDefinition* FindThroughManager(const AnsiString& Name) {
  TDIRIDIEngineManager* Manager = gEngineManager.load(std::memory_order_acquire);
  return Manager != nullptr ? Manager->GetFunctionDefinitionByName(Name) : nullptr;
}

// The evaluator's custom-function calls run the installed manager's hook.
void CallThroughManager(const TDIRIDIFunctionDefinition& Definition,
                        const std::vector<TDIRIDICustomFunctionParam>& Params,
                        const Byte* ParamBuffer, Byte ResultType, Byte ResultSubType,
                        std::optional<std::vector<Byte>>& Result) {
  Result.reset();
  if (TDIRIDIEngineManager* Manager = gEngineManager.load(std::memory_order_acquire)) {
    CallCustomFunction(*Manager, Definition, Params, ParamBuffer, ResultType, ResultSubType,
                       Result);
  }
}

}  // namespace

TDIRIDIEngineManager::TDIRIDIEngineManager()
    // A conversion, not a call of ErrorContext(): no member function may run
    // before every base is constructed.
    : TDIRIDILocaleList(this),
      TDIRIDIEngineHooks(static_cast<TDIRIDIErrorContext&>(*this)),
      TDIRIDIServerFacade(static_cast<TDIRIDIErrorContext&>(*this)) {
  SetSignature(AnsiString(DIRIDI_ENGINE_SIGNATURE));
}

void TDIRIDIEngineManager::KeepSparePagesForCaches() const {
  // A rebuild of a table the caches may hold whole takes about as much
  // fresh memory as they may: that much of what a deleted or replaced
  // table gave back waits for it.
  const auto Bytes = [](Integer Size) { return static_cast<std::size_t>(std::max(Size, 0)); };
  KeepSpareLargePages(Bytes(FMaxDataBufferSize) + Bytes(FMaxIndexBufferSize));
}

TDIRIDIEngineManager::~TDIRIDIEngineManager() {
  try {
    Reset();
  } catch (...) {
    // A destructor must not throw; Reset only frees what the manager owns.
  }
  // Without an engine no large page waits spare (caches closed after it
  // give theirs back to the system).
  try {
    KeepSpareLargePages(0);
  } catch (...) {
    // No room to list the spares: they stay until the next bound is set.
  }
}

void TDIRIDIEngineManager::Initialize(const AnsiString& LockFile,
                                      const TDIRIDIServerSettings& Server) {
  PopulateLocales();
  {
    std::lock_guard<std::mutex> Guard(FRandomLock);
    std::random_device Seed;
    FRandom.seed(Seed());
  }
  FLockFileName = LockFile;
  FMaximumFileSize = kMaximumFileSize;
  FMaximumNumRecords = kMaximumNumRecords;
  SetLockLayout();
  FPhysicalFileList.SetMaximumFileSize(FMaximumFileSize);
  FMemoryFileList.SetMaximumFileSize(FMaximumFileSize);
  LoadFunctionDefinitions();
  FServerSettings = Server;
  CreateServerManager(Server);
  FInitialized = true;
}

void TDIRIDIEngineManager::Reset() {
  // The server goes first (its threads work in sessions); then the
  // sessions, which hold files of both registries open.
  FreeServerManager();
  CloseAllSessions();
  FreeFunctionDefinitions();
  // One registry after the other, never both locks at once.
  FPhysicalFileList.Clear();
  FMemoryFileList.Clear();
  TDIRIDILocaleList::Clear();
  FInitialized = false;
}

void TDIRIDIEngineManager::SetLockLayout() {
  // The lock file is never that large: its locks sit at the top of the
  // 64-bit offset range, counting downward, so they never touch data.
  FFileLockByte = 0x7FFFFFFFFFFFFFFFLL;
  FRecordLockByte = 0x7FFFFFFFFFFFFFFFLL;
  FFileLockRange = 65535;
  FTransLockRange = 4096;
  FReadLockRange = 65535;
  FWriteLockRange = 65535;
  FTransWriteLockRange = 4096 * FWriteLockRange;
  FRecordLockRange = FMaximumNumRecords;
  FTransLockByte = FFileLockByte - FFileLockRange;
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FReadLockByte;
  FTransWriteLockByte = FReadLockByte;
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
  FSemaphoreLockRange = 1024;
}

void TDIRIDIEngineManager::SetSignature(const AnsiString& Value) {
  FSignature = Value;
  MD5OfString(FSignature, FSignatureDigest);
}

bool TDIRIDIEngineManager::ValidVersion(Byte VersionByte) {
  return VersionByte < DIRIDI_TABLE_VERSION_COUNT;
}

AnsiString TDIRIDIEngineManager::VersionToStr(Byte VersionByte) {
  static constexpr const char* kVersions[DIRIDI_TABLE_VERSION_COUNT] = {
      "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  if (!ValidVersion(VersionByte)) return {};
  return kVersions[VersionByte];
}

Integer TDIRIDIEngineManager::OSError() {
  const Integer SystemError = GetOSError();
  const Integer Code = ErrnoToEngineError(SystemError);
  TDIRIDIErrorContext::SetPendingOSError(Code, SystemError);
  return Code;
}

AnsiString TDIRIDIEngineManager::TranslateErrorConstant(Integer Value) {
  return diridi::TranslateErrorConstant(Value);
}

AnsiString TDIRIDIEngineManager::TranslateRequestConstant(Word Value) {
  return diridi::TranslateRequestConstant(Value);
}

void TDIRIDIEngineManager::SetMaxRemoteMessageSize(Integer Value) {
  constexpr Integer kSmallestMessage = 32;
  // Message buffers grow in 64 KiB steps and their sizes stay Integers.
  constexpr Integer kLargestMessage = 0x7FFF0000;
  if (Value < kSmallestMessage) Value = kSmallestMessage;
  if (Value > kLargestMessage) Value = kLargestMessage;
  FMaxRemoteMessageSize = Value - Value % 8;
}

Word TDIRIDIEngineManager::ConvertExceptionToCode(const std::exception& E) noexcept {
  return diridi::ConvertExceptionToCode(E);
}

Word TDIRIDIEngineManager::ConvertExceptionToCode(const std::exception_ptr& E) noexcept {
  return diridi::ConvertExceptionToCode(E);
}

Integer TDIRIDIEngineManager::Random(Integer Range) {
  if (Range < 1) return 0;
  std::lock_guard<std::mutex> Guard(FRandomLock);
  std::uniform_int_distribution<Integer> Distribution(0, Range - 1);
  return Distribution(FRandom);
}

// ---- The installed manager ----

TDIRIDIEngineManager& GetEngineManager() {
  TDIRIDIEngineManager* Manager = gEngineManager.load(std::memory_order_acquire);
  if (Manager == nullptr) {
    throw EDIRIDIError(
        "The engine is not available: no engine manager has been installed (create the engine "
        "instance first)");
  }
  return *Manager;
}

TDIRIDIEngineManager* FindEngineManager() noexcept {
  return gEngineManager.load(std::memory_order_acquire);
}

TDIRIDIEngineManager* InstallEngineManager(TDIRIDIEngineManager* Manager) noexcept {
  if (Manager != nullptr) {
    InstallErrorRaiser(&RaiseThroughManager);
    InstallFunctionLookup(&FindThroughManager);
    InstallCustomFunctionCaller(&CallThroughManager);
  }
  return gEngineManager.exchange(Manager, std::memory_order_acq_rel);
}

void UninstallEngineManager(TDIRIDIEngineManager* Manager) noexcept {
  TDIRIDIEngineManager* Expected = Manager;
  gEngineManager.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

namespace {

// The scoped managers alive, so that one ending out of order hands its
// place in the chain of earlier managers to the scopes that come back to
// it. Never freed: a scope may end after the program's other statics.
struct TScopedManagers {
  std::mutex Lock;
  std::vector<TDIRIDIScopedEngineManager*> Scopes;
};

TScopedManagers& ScopedManagers() {
  static auto* Managers = new TScopedManagers;
  return *Managers;
}

}  // namespace

TDIRIDIScopedEngineManager::TDIRIDIScopedEngineManager(bool Initialize,
                                                       const AnsiString& LockFile)
    : FManager(std::make_unique<TDIRIDIEngineManager>()),
      FPrevious(InstallEngineManager(FManager.get())) {
  if (Initialize) {
    try {
      FManager->Initialize(LockFile);
    } catch (...) {
      InstallEngineManager(FPrevious);
      throw;
    }
  }
  TScopedManagers& Managers = ScopedManagers();
  std::lock_guard Guard(Managers.Lock);
  Managers.Scopes.push_back(this);
}

TDIRIDIScopedEngineManager::~TDIRIDIScopedEngineManager() {
  // A scope that would put this manager back when it ends puts back the
  // one before it instead, since this one goes now.
  {
    TScopedManagers& Managers = ScopedManagers();
    std::lock_guard Guard(Managers.Lock);
    std::erase(Managers.Scopes, this);
    for (TDIRIDIScopedEngineManager* Scope : Managers.Scopes) {
      if (Scope->FPrevious == FManager.get()) Scope->FPrevious = FPrevious;
    }
  }
  // Put back what was there, but only if nobody replaced this manager in
  // the meantime.
  TDIRIDIEngineManager* Expected = FManager.get();
  gEngineManager.compare_exchange_strong(Expected, FPrevious, std::memory_order_acq_rel);
}

}  // namespace diridi
