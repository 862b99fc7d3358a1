/*
 * Sends cipher, compression, text filter, custom function and trigger work to the application's
 * callback when one is set, and otherwise to a default: Blowfish, zlib, the unchanged text, or no
 * action. A cipher context must pass through CryptoInit before blocks are processed, and each
 * whole-buffer operation ends by resetting the chain. Failures are handled by kind: those of
 * compression become engine errors, those of text filters are swallowed, and those of functions
 * and triggers reach the caller, after the session's inside-engine mark has been put back.
 */
#include "engine/storage/engine/engine_hooks.h"

#include <atomic>
#include <new>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/error_context.h"
#include "engine/storage/engine/zlib_compression.h"

namespace diridi {

// CryptoInit allocates the constant's number of bytes and constructs a TBlowfishContext in them,
// and BlowfishOf recognises a context by that size, so the two must agree.
static_assert(sizeof(TBlowfishContext) == static_cast<std::size_t>(kDefaultCryptoContextBytes),
              "the default cipher context keeps its documented size");

// ---- TDIRIDICryptoContext ----

TDIRIDICryptoContext::~TDIRIDICryptoContext() { Free(); }

// Moving the pointer empties Other's storage but not its size, which must be zeroed by hand for
// Other to read as empty.
TDIRIDICryptoContext::TDIRIDICryptoContext(TDIRIDICryptoContext&& Other) noexcept
    : FStorage(std::move(Other.FStorage)), FSize(Other.FSize) {
  Other.FSize = 0;
}

TDIRIDICryptoContext& TDIRIDICryptoContext::operator=(TDIRIDICryptoContext&& Other) noexcept {
  // Without this test a self-move would wipe the context it is meant to keep. Free runs first so
  // that the old key material is zeroed before its storage is replaced.
  if (this != &Other) {
    Free();
    FStorage = std::move(Other.FStorage);
    FSize = Other.FSize;
    Other.FSize = 0;
  }
  return *this;
}

void TDIRIDICryptoContext::Allocate(Integer Bytes) {
  // The previous content is wiped even when Bytes is zero or negative, which leaves the context
  // empty.
  Free();
  if (Bytes <= 0) return;
  // Rounds up to whole units, so that the storage is aligned for ordinary types: with 16-byte
  // units, 20 bytes take (20 + 15) / 16 = 2 units. FSize still records the 20 asked for, which
  // keeps size comparisons exact.
  const std::size_t Units =
      (static_cast<std::size_t>(Bytes) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  FStorage = std::make_unique<std::max_align_t[]>(Units);  // value-initialised: zero
  FSize = Bytes;
}

void TDIRIDICryptoContext::Free() {
  // The wipe needs both the storage and FSize, so it comes before either is given up.
  if (FStorage) SecureZeroBytes(FStorage.get(), static_cast<std::size_t>(FSize));
  FStorage.reset();
  FSize = 0;
}

namespace {

// The default cipher works only on a context the default CryptoInit made
// (or one of the same size); anything else would be read out of bounds.
TBlowfishContext& BlowfishOf(TDIRIDICryptoContext& Data) {
  if (Data.Size() != kDefaultCryptoContextBytes || Data.Data() == nullptr) {
    throw EDIRIDIError("Invalid cipher context: the default cipher needs a context of " +
                       std::to_string(kDefaultCryptoContextBytes) + " bytes, not " +
                       std::to_string(Data.Size()));
  }
  // The storage was created as max_align_t units and the context was constructed inside it later,
  // so launder is needed to reach that object through the storage's address.
  return *std::launder(static_cast<TBlowfishContext*>(Data.Data()));
}

// Both pointers are null until SetInsideEngineAccess installs them; while either is null, the
// scope below does nothing.
std::atomic<bool (*)(const TDIRIDISessionManager*)> gGetInsideEngine{nullptr};
std::atomic<void (*)(TDIRIDISessionManager*, bool)> gSetInsideEngine{nullptr};

// Marks the session as running inside the engine for the life of the scope,
// unless it already was: nested triggers leave the flag to the outermost.
class TInsideEngineScope {
 public:
  explicit TInsideEngineScope(TDIRIDISessionManager* Session) {
    // Each pointer is loaded once, so the one tested is the one called, even if another thread
    // installs new ones meanwhile.
    auto Get = gGetInsideEngine.load();
    auto Set = gSetInsideEngine.load();
    if (Session == nullptr || Get == nullptr || Set == nullptr) return;
    // When an outer trigger has already set the flag, FSession stays null and this scope's
    // destructor leaves the flag alone; the outer scope clears it.
    if (Get(Session)) return;
    Set(Session, true);
    FSession = Session;
    // The setter is kept, so that the flag is cleared through the same function that set it.
    FSet = Set;
  }
  ~TInsideEngineScope() {
    if (FSession != nullptr) FSet(FSession, false);
  }
  TInsideEngineScope(const TInsideEngineScope&) = delete;
  TInsideEngineScope& operator=(const TInsideEngineScope&) = delete;

 private:
  TDIRIDISessionManager* FSession = nullptr;
  void (*FSet)(TDIRIDISessionManager*, bool) = nullptr;
};

// The bytes of the whole 8-byte blocks in a buffer of BufferSize bytes.
std::size_t WholeBlockBytes(Integer BufferSize) {
  // Integer division drops the remainder: 20 bytes give 16, and 7 give 0. Bytes past the last
  // whole block are left as they are, by Encrypt and Decrypt alike.
  return BufferSize > 0 ? static_cast<std::size_t>(BufferSize / 8) * 8 : 0;
}

// Step on each 8-byte block in order, then Reset, also when a block fails:
// every buffer is thus enciphered from a fresh chain.
template <typename TStep, typename TReset>
void EachBlockThenReset(void* Buffer, std::size_t Bytes, TStep Step, TReset Reset) {
  // Blocks are changed in place, so when one fails, those before it stay transformed; the reset
  // keeps the broken chain from reaching the next buffer.
  Byte* P = static_cast<Byte*>(Buffer);
  try {
    for (std::size_t Offset = 0; Offset < Bytes; Offset += 8) Step(P + Offset);
  } catch (...) {
    Reset();
    throw;
  }
  Reset();
}

// A null Callback brings back the default behaviour. The two fields are written one after the
// other without a lock, so a hook must not be in use by another thread while it is set.
template <typename THookT, typename TCallback>
void Store(THookT& Hook, void* ClientData, TCallback Callback) {
  Hook.ClientData = ClientData;
  Hook.Callback = Callback;
}

}  // namespace

void SetInsideEngineAccess(const TDIRIDIInsideEngineAccess& Access) noexcept {
  gGetInsideEngine.store(Access.GetInsideEngine);
  gSetInsideEngine.store(Access.SetInsideEngine);
}

// ---- TDIRIDIEngineHooks ----

TDIRIDIEngineHooks::TDIRIDIEngineHooks(TDIRIDIErrorContext& ErrorContext)
    : FErrorContext(ErrorContext) {}

void TDIRIDIEngineHooks::SetCryptoInitCallback(void* ClientData,
                                               pDIRIDICryptoInitCallback Callback) {
  Store(FCryptoInit, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetEncryptBlockCallback(void* ClientData,
                                                 pDIRIDIEncryptBlockCallback Callback) {
  Store(FEncryptBlock, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetDecryptBlockCallback(void* ClientData,
                                                 pDIRIDIDecryptBlockCallback Callback) {
  Store(FDecryptBlock, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetCryptoResetCallback(void* ClientData,
                                                pDIRIDICryptoResetCallback Callback) {
  Store(FCryptoReset, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetCompressCallback(void* ClientData, pDIRIDICompressCallback Callback) {
  Store(FCompress, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetDecompressCallback(void* ClientData,
                                               pDIRIDIDecompressCallback Callback) {
  Store(FDecompress, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetTextIndexFilterCallback(void* ClientData,
                                                    pDIRIDITextIndexFilterCallback Callback) {
  Store(FTextIndexFilter, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetTextIndexTokenFilterCallback(
    void* ClientData, pDIRIDITextIndexTokenFilterCallback Callback) {
  Store(FTextIndexTokenFilter, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetCustomFunctionCallback(void* ClientData,
                                                   pDIRIDIFunctionCallback Callback) {
  Store(FFunction, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetGetCustomFunctionsCallback(void* ClientData,
                                                       pDIRIDIGetFunctionsCallback Callback) {
  Store(FGetFunctions, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetTriggerCallback(void* ClientData, pDIRIDITriggerCallback Callback) {
  Store(FTrigger, ClientData, Callback);
  // Setting a callback also switches record triggers on, even if they had been switched off
  // before. The relaxed store orders nothing else: seeing the flag does not promise another thread
  // that it sees the new callback.
  FRecordTriggersWanted.store(true, std::memory_order_relaxed);
}
void TDIRIDIEngineHooks::SetErrorCallback(void* ClientData, pDIRIDIErrorCallback Callback) {
  Store(FError, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetTransactionTriggerCallback(
    void* ClientData, pDIRIDITransactionTriggerCallback Callback) {
  Store(FTransactionTrigger, ClientData, Callback);
}
void TDIRIDIEngineHooks::SetSQLTriggerCallback(void* ClientData,
                                               pDIRIDISQLTriggerCallback Callback) {
  Store(FSQLTrigger, ClientData, Callback);
  // As with record triggers, a newly set callback starts out wanted.
  FSQLTriggerWanted.store(true, std::memory_order_relaxed);
}

// ---- Cipher ----

void TDIRIDIEngineHooks::CryptoInit(const void* Key, Integer KeyLen,
                                    TDIRIDICryptoContext& OutData) {
  if (FCryptoInit.Callback != nullptr) {
    // The callback receives an empty context and chooses its own size; the previous key material
    // is wiped first.
    OutData.Free();
    FCryptoInit.Callback(FCryptoInit.ClientData, Key, KeyLen, OutData);
    return;
  }
  // A null key is accepted with length 0 alone. A negative length would become a huge size_t in
  // the cast below.
  if (KeyLen < 0 || (Key == nullptr && KeyLen > 0)) {
    throw EDIRIDIError("Invalid cipher key length (" + std::to_string(KeyLen) + ")");
  }
  OutData.Allocate(kDefaultCryptoContextBytes);
  auto* Context = new (OutData.Data()) TBlowfishContext{};
  // If the key set-up fails, the half-built context is wiped and freed, and the default cipher
  // then refuses it as empty.
  try {
    BlowfishInit(*Context, Key, static_cast<std::size_t>(KeyLen));
  } catch (...) {
    OutData.Free();
    throw;
  }
}

void TDIRIDIEngineHooks::EncryptBlock(TDIRIDICryptoContext& Data, void* BlockBuffer) {
  if (FEncryptBlock.Callback != nullptr) {
    // The size check in BlowfishOf is left out here, because a custom context may have any size.
    FEncryptBlock.Callback(FEncryptBlock.ClientData, Data.Data(), BlockBuffer);
    return;
  }
  Byte* Block = static_cast<Byte*>(BlockBuffer);
  // Input and output are the same block. The call advances the chain held in Data, so successive
  // calls form one CBC sequence until CryptoReset.
  BlowfishEncryptCBC(BlowfishOf(Data), Block, Block);
}

// Blocks must arrive in the order in which they were enciphered, starting from a reset chain,
// because CBC deciphering depends on the preceding cipher block.
void TDIRIDIEngineHooks::DecryptBlock(TDIRIDICryptoContext& Data, void* BlockBuffer) {
  if (FDecryptBlock.Callback != nullptr) {
    FDecryptBlock.Callback(FDecryptBlock.ClientData, Data.Data(), BlockBuffer);
    return;
  }
  Byte* Block = static_cast<Byte*>(BlockBuffer);
  BlowfishDecryptCBC(BlowfishOf(Data), Block, Block);
}

void TDIRIDIEngineHooks::CryptoReset(TDIRIDICryptoContext& Data) {
  if (FCryptoReset.Callback != nullptr) {
    FCryptoReset.Callback(FCryptoReset.ClientData, Data.Data());
    return;
  }
  BlowfishResetChain(BlowfishOf(Data));
}

void TDIRIDIEngineHooks::Encrypt(TDIRIDICryptoContext& Data, void* Buffer, Integer BufferSize) {
  const std::size_t Bytes = WholeBlockBytes(BufferSize);
  // The direct path is open when neither hook is set, since the buffer routine would bypass both.
  // With just a reset hook set, for example, the blocks go through the default cipher one at a
  // time and the hook then resets.
  if (FEncryptBlock.Callback == nullptr && FCryptoReset.Callback == nullptr) {
    // The buffer routine enciphers the whole blocks and resets the chain.
    BlowfishEncryptBuffer(BlowfishOf(Data), Buffer, Bytes);
    return;
  }
  EachBlockThenReset(
      Buffer, Bytes, [&](Byte* Block) { EncryptBlock(Data, Block); }, [&] { CryptoReset(Data); });
}

void TDIRIDIEngineHooks::Decrypt(TDIRIDICryptoContext& Data, void* Buffer, Integer BufferSize) {
  const std::size_t Bytes = WholeBlockBytes(BufferSize);
  // The encrypt hook plays no part in this choice. A buffer shorter than one block is left
  // unchanged.
  if (FDecryptBlock.Callback == nullptr && FCryptoReset.Callback == nullptr) {
    BlowfishDecryptBuffer(BlowfishOf(Data), Buffer, Bytes);
    return;
  }
  EachBlockThenReset(
      Buffer, Bytes, [&](Byte* Block) { DecryptBlock(Data, Block); }, [&] { CryptoReset(Data); });
}

// ---- Compression ----

void TDIRIDIEngineHooks::RaiseCompressError() { FErrorContext.RaiseError(DIRIDI_COMPRESS); }

void TDIRIDIEngineHooks::RaiseUncompressError() { FErrorContext.RaiseError(DIRIDI_UNCOMPRESS); }

void TDIRIDIEngineHooks::Compress(const void* InBuffer, Integer InBytes, Byte Level,
                                  std::vector<Byte>& OutBuffer) {
  OutBuffer.clear();
  // The raise ends the call; a negative count would otherwise turn into a huge size_t further
  // down.
  if (InBytes < 0) RaiseCompressError();
  if (FCompress.Callback != nullptr) {
    try {
      FCompress.Callback(FCompress.ClientData, InBuffer, InBytes, Level, OutBuffer);
    } catch (...) {
      // Partial output is dropped, and the callback's own exception is replaced by the engine's
      // compression error.
      OutBuffer.clear();
      RaiseCompressError();
    }
    return;
  }
  // Level is checked for zlib alone; a callback gets it as passed and must judge it itself. The
  // test comes first, so ZlibCompress never sees a level above the maximum.
  if (Level > kMaxCompressionLevel ||
      !ZlibCompress(InBuffer, static_cast<std::size_t>(InBytes), Level, OutBuffer)) {
    RaiseCompressError();
  }
}

void TDIRIDIEngineHooks::Decompress(const void* InBuffer, Integer InBytes,
                                    std::vector<Byte>& OutBuffer, Integer MaxOutBytes) {
  OutBuffer.clear();
  if (InBytes < 0) RaiseUncompressError();
  // A limit of zero or less becomes 0, with which a callback's output is accepted just when it is
  // empty.
  const std::size_t Max = MaxOutBytes > 0 ? static_cast<std::size_t>(MaxOutBytes) : 0;
  if (FDecompress.Callback != nullptr) {
    try {
      FDecompress.Callback(FDecompress.ClientData, InBuffer, InBytes, OutBuffer);
    } catch (...) {
      OutBuffer.clear();
      RaiseUncompressError();
    }
    // The callback is not told the limit, so its output is measured afterwards: with a limit of
    // 100, 100 bytes pass and 101 are discarded with an error. The default routine is given the
    // limit instead.
    if (OutBuffer.size() > Max) {
      OutBuffer.clear();
      RaiseUncompressError();
    }
    return;
  }
  if (ZlibDecompress(InBuffer, static_cast<std::size_t>(InBytes), OutBuffer, Max) !=
      TZlibInflateResult::Ok) {
    RaiseUncompressError();
  }
}

// ---- Full-text filters ----

std::string_view TDIRIDIEngineHooks::TextIndexFilter(const AnsiString& TableName,
                                                     const AnsiString& FieldName,
                                                     std::string_view InBuffer,
                                                     AnsiString& Filtered) {
  // The returned view points into InBuffer here and into Filtered after a successful callback, so
  // the caller must keep both alive and unchanged while using it.
  if (FTextIndexFilter.Callback == nullptr) return InBuffer;
  try {
    // The callback edits a copy, which keeps the original intact for the fallback below.
    Filtered.assign(InBuffer);
    FTextIndexFilter.Callback(FTextIndexFilter.ClientData, TableName, FieldName, Filtered);
  } catch (...) {
    // A failing filter must not stop the indexing: the text goes in as it is.
    return InBuffer;
  }
  return Filtered;
}

void TDIRIDIEngineHooks::TextIndexTokenFilter(const AnsiString& TableName,
                                              const AnsiString& FieldName,
                                              const AnsiString& TextIndexToken, bool& Include) {
  Include = true;
  if (FTextIndexTokenFilter.Callback == nullptr) return;
  // The callback writes to a local, so an answer given before it throws is ignored and the token
  // stays included.
  bool Answer = true;
  try {
    FTextIndexTokenFilter.Callback(FTextIndexTokenFilter.ClientData, TableName, FieldName,
                                   TextIndexToken, Answer);
  } catch (...) {
    return;
  }
  Include = Answer;
}

// ---- Custom functions ----

void TDIRIDIEngineHooks::LoadFunctionDefinitions() {
  // Emptied first, so that a missing or failing hook leaves no definitions from an earlier load.
  FFunctions.Free();
  if (FGetFunctions.Callback == nullptr) return;
  std::vector<TDIRIDIFunctionDefinition> Definitions;
  // The last argument tells the callback the limit; Load enforces it.
  FGetFunctions.Callback(FGetFunctions.ClientData, Definitions, kMaxFunctionDefinitions);
  FFunctions.Load(std::move(Definitions));
}

void TDIRIDIEngineHooks::FreeFunctionDefinitions() { FFunctions.Free(); }

void TDIRIDIEngineHooks::CustomFunction(const TDIRIDIFunctionDefinition& Definition,
                                        const TDIRIDIFieldDefinition* const* ParamDefinitions,
                                        const Byte* ParamBuffer,
                                        const Byte* const* ParamBlobs, Byte ResultType,
                                        Byte ResultSubType,
                                        std::optional<std::vector<Byte>>& Result) {
  // With no hook installed the call thus ends as "no result" and not as an error.
  Result.reset();
  if (FFunction.Callback == nullptr) return;
  // A copy is upper-cased, so the callback receives MYFUNC for a function defined as MyFunc, while
  // the definition keeps its spelling.
  AnsiString Name = Definition.Name();
  SystemUpperCase(Name);
  // The count passed is the one the definition declares. The array bound passed is the highest
  // position, 1,023, so callers must supply arrays of 1,024 entries, as CallCustomFunction does.
  FFunction.Callback(FFunction.ClientData, Name, Definition.ParamCount, ParamDefinitions,
                     kMaxFunctionDefinitions, ParamBuffer, ParamBlobs, ResultType, ResultSubType,
                     Result);
}

// ---- Triggers ----

void TDIRIDIEngineHooks::Trigger(Byte TriggerType, TDIRIDISessionManager* SessionManager,
                                 TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor,
                                 Integer RecordNumber, Byte* RecordBuffer,
                                 Byte* OldRecordBuffer) {
  // Both tests come before the scope, so the session's flag is not touched when there is nothing
  // to call.
  if (FTrigger.Callback == nullptr || !RecordTriggersWanted()) return;
  // The scope's destructor also runs when the callback throws, so the flag does not stay set after
  // a failed trigger.
  TInsideEngineScope Inside(SessionManager);
  FTrigger.Callback(FTrigger.ClientData, TriggerType, SessionManager, DatabaseManager, Cursor,
                    RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TDIRIDIEngineHooks::Error(Byte ErrorType, TDIRIDISessionManager* SessionManager,
                               TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor,
                               Integer RecordNumber, Byte* RecordBuffer,
                               const std::exception_ptr& E, Byte& Response) {
  // Without a callback Response keeps the caller's value, so the caller must put its default
  // answer there beforehand.
  if (FError.Callback == nullptr) return;
  TInsideEngineScope Inside(SessionManager);
  FError.Callback(FError.ClientData, ErrorType, SessionManager, DatabaseManager, Cursor,
                  RecordNumber, RecordBuffer, E, Response);
}

void TDIRIDIEngineHooks::TransactionTrigger(Byte TriggerType,
                                            TDIRIDISessionManager* SessionManager,
                                            TDIRIDIDatabaseManager* DatabaseManager,
                                            const std::vector<AnsiString>* Tables) {
  // Transaction triggers have no switch of their own: they run whenever a callback is set.
  if (FTransactionTrigger.Callback == nullptr) return;
  TInsideEngineScope Inside(SessionManager);
  FTransactionTrigger.Callback(FTransactionTrigger.ClientData, TriggerType, SessionManager,
                               DatabaseManager, Tables);
}

void TDIRIDIEngineHooks::SQLTrigger(TDIRIDISessionManager* SessionManager,
                                    TDIRIDIDatabaseManager* DatabaseManager, Byte StatementType,
                                    const AnsiString& SQL, double ExecutionTime,
                                    Integer RowsAffected) {
  // The callback can stay installed while its switch is off, in which case statements go
  // unreported.
  if (FSQLTrigger.Callback == nullptr || !SQLTriggerWanted()) return;
  TInsideEngineScope Inside(SessionManager);
  FSQLTrigger.Callback(FSQLTrigger.ClientData, SessionManager, DatabaseManager, StatementType,
                       SQL, ExecutionTime, RowsAffected);
}

}  // namespace diridi
