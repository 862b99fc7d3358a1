// TDIRIDIEngineHooks: the application hooks of the engine and their
// built-in defaults.
//
// The application may replace or observe some of the engine's work: the
// block cipher, compression, the filtering of text for full-text indexes,
// custom functions of the expression language, and triggers around record
// changes, transactions and SQL statements. Each hook is a pair of client
// data and a plain callback; a null callback means the engine's default
// (cipher, compression, text filtering) or no action (functions,
// triggers). The component layer installs relays that forward to its
// events.
//
// The engine manager is built on one TDIRIDIEngineHooks (a private base)
// and offers its Set... operations and calls under its own name. Failures
// are raised through the manager's error context given at construction
// (15001 compressing, 15002 uncompressing).
//
// Buffers: compression results go into a caller's std::vector (its size is
// the byte count); a cipher context is a TDIRIDICryptoContext owned by the
// caller (one per table or session).
//
// Threads: hooks are set while the engine is idle and read without locks
// afterwards. Callbacks run on the calling thread, inside whatever table and
// session locks the caller holds. A cipher context serves one thread at a
// time (its chain changes with every block).
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/storage/engine/custom_functions.h"

namespace diridi {

class TDIRIDIErrorContext;
class TDIRIDILocaleStringList;
// Types of the session, database, cursor and record layers; the hooks only
// pass them through.
class TDIRIDISessionManager;
class TDIRIDIDatabaseManager;
class TDIRIDICursor;
struct TDIRIDIFieldDefinition;

// Size of the default (Blowfish) cipher context.
inline constexpr Integer kDefaultCryptoContextBytes = 4184;

// The highest zlib level; 0 stores without compressing.
inline constexpr Byte kMaxCompressionLevel = 9;

// A cipher context made by CryptoInit: a zero-filled block of bytes, aligned
// for any type, that the cipher reads and writes. Its owner frees it; the
// bytes are wiped when it is freed or re-allocated, since they hold key
// material.
class TDIRIDICryptoContext {
 public:
  TDIRIDICryptoContext() = default;
  ~TDIRIDICryptoContext();
  TDIRIDICryptoContext(const TDIRIDICryptoContext&) = delete;
  TDIRIDICryptoContext& operator=(const TDIRIDICryptoContext&) = delete;
  TDIRIDICryptoContext(TDIRIDICryptoContext&& Other) noexcept;
  TDIRIDICryptoContext& operator=(TDIRIDICryptoContext&& Other) noexcept;

  // Wipes and frees the old bytes, then makes Bytes zero bytes (0 or
  // negative: none).
  void Allocate(Integer Bytes);
  void Free();

  void* Data() { return FStorage.get(); }
  const void* Data() const { return FStorage.get(); }
  // OutDataBytes of CryptoInit.
  Integer Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }

 private:
  std::unique_ptr<std::max_align_t[]> FStorage;
  Integer FSize = 0;
};

// ---- Callback types (ClientData is the value given with the callback) ----

// Makes the cipher context for the key: OutData.Allocate(n), then fills it.
using pDIRIDICryptoInitCallback = void (*)(void* ClientData, const void* Key, Integer KeyLen,
                                           TDIRIDICryptoContext& OutData);
// One 8-byte block in place; Data is the context's bytes.
using pDIRIDIEncryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
using pDIRIDIDecryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
// Restarts the context's chain.
using pDIRIDICryptoResetCallback = void (*)(void* ClientData, void* Data);
// OutBuffer is empty on entry; its size afterwards is OutBytes.
using pDIRIDICompressCallback = void (*)(void* ClientData, const void* InBuffer, Integer InBytes,
                                         Byte Level, std::vector<Byte>& OutBuffer);
using pDIRIDIDecompressCallback = void (*)(void* ClientData, const void* InBuffer,
                                           Integer InBytes, std::vector<Byte>& OutBuffer);
using pDIRIDITextIndexFilterCallback = void (*)(void* ClientData, const AnsiString& TableName,
                                                const AnsiString& FieldName,
                                                AnsiString& TextToIndex);
using pDIRIDITextIndexTokenFilterCallback = void (*)(void* ClientData,
                                                     const AnsiString& TableName,
                                                     const AnsiString& FieldName,
                                                     const AnsiString& TextIndexToken,
                                                     bool& Include);
// DataDirectory is the database manager.
using pDIRIDITriggerCallback = void (*)(void* ClientData, Byte TriggerType,
                                        TDIRIDISessionManager* SessionManager,
                                        TDIRIDIDatabaseManager* DataDirectory,
                                        TDIRIDICursor* DataCursor, Integer RecordNumber,
                                        Byte* RecordBuffer, Byte* OldRecordBuffer);
// Response: 0 fail, 1 abort, 2 retry; it comes in holding the caller's value.
using pDIRIDIErrorCallback = void (*)(void* ClientData, Byte ErrorType,
                                      TDIRIDISessionManager* SessionManager,
                                      TDIRIDIDatabaseManager* DataDirectory,
                                      TDIRIDICursor* DataCursor, Integer RecordNumber,
                                      Byte* RecordBuffer, const std::exception_ptr& E,
                                      Byte& Response);
// Tables: the tables of a restricted transaction, or nullptr.
using pDIRIDITransactionTriggerCallback = void (*)(void* ClientData, Byte TriggerType,
                                                   TDIRIDISessionManager* SessionManager,
                                                   TDIRIDIDatabaseManager* DataDirectory,
                                                   const std::vector<AnsiString>* Tables);
using pDIRIDISQLTriggerCallback = void (*)(void* ClientData,
                                           TDIRIDISessionManager* SessionManager,
                                           TDIRIDIDatabaseManager* DataDirectory,
                                           Byte StatementType, const AnsiString& SQL,
                                           double ExecutionTime, Integer RowsAffected);
// Appends the application's function definitions (at most MaxCount of them)
// to Definitions, which comes in empty.
using pDIRIDIGetFunctionsCallback = void (*)(void* ClientData,
                                             std::vector<TDIRIDIFunctionDefinition>& Definitions,
                                             Integer MaxCount);
// FunctionName is in upper case. ParamDefinitions[i - 1] describes
// parameter i (1..ParamCount), MaxParamPos (1023) being the last position
// the array could hold; ParamBuffer holds the argument values laid out as a
// record of those fields: at each definition's Offset a presence byte (1: a
// value) and DataSize bytes of value. A BLOB parameter (a memo also carries
// a String argument longer than 512 characters) holds there its length
// (int32) and a 32-bit slot that is always zero; its bytes are
// ParamBlobs[i - 1], which is nullptr for every other parameter and for an
// absent value. The callback leaves Result empty for "no result", or sets it
// to the result's bytes (its size is the result size; a String ends with its
// zero byte).
using pDIRIDIFunctionCallback = void (*)(void* ClientData, const AnsiString& FunctionName,
                                         Integer ParamCount,
                                         const TDIRIDIFieldDefinition* const* ParamDefinitions,
                                         Integer MaxParamPos, const Byte* ParamBuffer,
                                         const Byte* const* ParamBlobs, Byte ResultType,
                                         Byte ResultSubType,
                                         std::optional<std::vector<Byte>>& Result);

// How a trigger reaches the InsideEngine flag of its session. The session
// layer installs these once (SetInsideEngineAccess); until then, and for a
// trigger without a session, the flag is not touched.
struct TDIRIDIInsideEngineAccess {
  bool (*GetInsideEngine)(const TDIRIDISessionManager* Session) = nullptr;
  void (*SetInsideEngine)(TDIRIDISessionManager* Session, bool Value) = nullptr;
};
void SetInsideEngineAccess(const TDIRIDIInsideEngineAccess& Access) noexcept;

class TDIRIDIEngineHooks {
 public:
  explicit TDIRIDIEngineHooks(TDIRIDIErrorContext& ErrorContext);
  TDIRIDIEngineHooks(const TDIRIDIEngineHooks&) = delete;
  TDIRIDIEngineHooks& operator=(const TDIRIDIEngineHooks&) = delete;

  // ---- Setting hooks: a null callback restores the default ----
  void SetCryptoInitCallback(void* ClientData, pDIRIDICryptoInitCallback Callback);
  void SetEncryptBlockCallback(void* ClientData, pDIRIDIEncryptBlockCallback Callback);
  void SetDecryptBlockCallback(void* ClientData, pDIRIDIDecryptBlockCallback Callback);
  void SetCryptoResetCallback(void* ClientData, pDIRIDICryptoResetCallback Callback);
  void SetCompressCallback(void* ClientData, pDIRIDICompressCallback Callback);
  void SetDecompressCallback(void* ClientData, pDIRIDIDecompressCallback Callback);
  void SetTextIndexFilterCallback(void* ClientData, pDIRIDITextIndexFilterCallback Callback);
  void SetTextIndexTokenFilterCallback(void* ClientData,
                                       pDIRIDITextIndexTokenFilterCallback Callback);
  void SetCustomFunctionCallback(void* ClientData, pDIRIDIFunctionCallback Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, pDIRIDIGetFunctionsCallback Callback);
  void SetTriggerCallback(void* ClientData, pDIRIDITriggerCallback Callback);
  void SetErrorCallback(void* ClientData, pDIRIDIErrorCallback Callback);
  void SetTransactionTriggerCallback(void* ClientData,
                                     pDIRIDITransactionTriggerCallback Callback);
  void SetSQLTriggerCallback(void* ClientData, pDIRIDISQLTriggerCallback Callback);
  // Whether the record and the SQL trigger callbacks have anything to do:
  // their installer says so when it knows that no handler waits behind them,
  // and a trigger then costs its caller this test and no call. Setting a
  // callback makes its trigger wanted again.
  void SetTriggersWanted(bool Record, bool SQL) noexcept {
    FRecordTriggersWanted.store(Record, std::memory_order_relaxed);
    FSQLTriggerWanted.store(SQL, std::memory_order_relaxed);
  }
  bool RecordTriggersWanted() const noexcept {
    return FRecordTriggersWanted.load(std::memory_order_relaxed);
  }
  bool SQLTriggerWanted() const noexcept { return FSQLTriggerWanted.load(std::memory_order_relaxed); }
  // Whether a record trigger callback is installed at all.
  bool HasTriggerCallback() const noexcept { return FTrigger.Callback != nullptr; }

  // ---- Cipher ----
  // Callers pass the 16-byte MD5 digest of a password as the key and own
  // the context. Default: a zero-filled 4,184-byte Blowfish context keyed
  // with the key bytes and a zero chain (EDIRIDIError for a key of 0 or more
  // than 72 bytes).
  void CryptoInit(const void* Key, Integer KeyLen, TDIRIDICryptoContext& OutData);
  // One 8-byte block in place. Default: Blowfish CBC with the context's
  // chain; a context that is not a Blowfish context raises EDIRIDIError.
  void EncryptBlock(TDIRIDICryptoContext& Data, void* BlockBuffer);
  void DecryptBlock(TDIRIDICryptoContext& Data, void* BlockBuffer);
  // Default: the chain back to its zero initial vector.
  void CryptoReset(TDIRIDICryptoContext& Data);
  // Every whole 8-byte block of the buffer in order (BufferSize div 8); a
  // tail of fewer than 8 bytes stays as it is; then CryptoReset, also when
  // a block fails. Each buffer is thus enciphered from a fresh chain.
  void Encrypt(TDIRIDICryptoContext& Data, void* Buffer, Integer BufferSize);
  void Decrypt(TDIRIDICryptoContext& Data, void* Buffer, Integer BufferSize);

  // ---- Compression ----
  // OutBuffer := the compressed form of the input. Default: a zlib stream
  // (RFC 1950) at Level 0..9. Any failure, of the callback or the library,
  // and a level above 9 or a negative InBytes, raises 15001.
  void Compress(const void* InBuffer, Integer InBytes, Byte Level, std::vector<Byte>& OutBuffer);
  // OutBuffer := the inflated input. Default: zlib inflation, growing the
  // buffer in steps of 64 KiB but never beyond MaxOutBytes: input that
  // would inflate to more (a corrupt or hostile stream) raises 15002, as
  // does any other failure, of the callback or the library, a truncated
  // stream and a negative InBytes.
  void Decompress(const void* InBuffer, Integer InBytes, std::vector<Byte>& OutBuffer,
                  Integer MaxOutBytes);

  // ---- Full-text indexing ----
  // The text to index: InBuffer itself without a callback or when the
  // callback raises; otherwise the callback's replacement, kept in Filtered
  // (the returned view points into it).
  std::string_view TextIndexFilter(const AnsiString& TableName, const AnsiString& FieldName,
                                   std::string_view InBuffer, AnsiString& Filtered);
  // Include := the callback's answer; True without a callback or when it
  // raises.
  void TextIndexTokenFilter(const AnsiString& TableName, const AnsiString& FieldName,
                            const AnsiString& TextIndexToken, bool& Include);
  // Splits the text into words (text_index_words.h) and adds each word the
  // token filter accepts to WordList (cleared first): with Occurrences its
  // object is the word's count (at most 65,535), else the 0-based offset of
  // the word's first kept character.
  void BuildWordList(const AnsiString& TableName, const AnsiString& FieldName,
                     std::string_view WordBuffer, TDIRIDILocaleStringList& WordList,
                     const TDIRIDICharSet& SpaceChars, const TDIRIDICharSet& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // Adds the 22 default stop words to the list (capacity set to 22 first)
  // and returns the default space and include characters.
  static void GetDefaultTextIndexParams(TDIRIDILocaleStringList& StopWordsList,
                                        TDIRIDICharSet& TextSpaceChars,
                                        TDIRIDICharSet& TextIncludeChars);
  static TDIRIDICharSet GetDefaultTextIndexSpaceChars();
  static TDIRIDICharSet GetDefaultTextIndexIncludeChars();

  // ---- Custom functions ----
  // Fills the table from the GetFunctions callback (nothing without one).
  void LoadFunctionDefinitions();
  void FreeFunctionDefinitions();
  Word FunctionCount() const { return FFunctions.Count(); }
  const TDIRIDIFunctionDefinition* GetFunctionDefinitionByPos(Integer FunctionIndex) const {
    return FFunctions.ByPos(FunctionIndex);
  }
  const TDIRIDIFunctionDefinition* GetFunctionDefinitionByName(
      const AnsiString& NameOfFunction) const {
    return FFunctions.ByName(NameOfFunction);
  }
  // Result := empty; then, with a callback, calls it with the definition's
  // name in upper case and its ParamCount. An empty Result afterwards means
  // no result.
  void CustomFunction(const TDIRIDIFunctionDefinition& Definition,
                      const TDIRIDIFieldDefinition* const* ParamDefinitions,
                      const Byte* ParamBuffer, const Byte* const* ParamBlobs, Byte ResultType,
                      Byte ResultSubType, std::optional<std::vector<Byte>>& Result);

  // ---- Triggers ----
  // Without a callback nothing happens (Response keeps the caller's value).
  // With one, the session's InsideEngine flag is set while the callback
  // runs and reset afterwards only when it was not set before. Exceptions
  // of the callback pass on to the caller.
  void Trigger(Byte TriggerType, TDIRIDISessionManager* SessionManager,
               TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor,
               Integer RecordNumber, Byte* RecordBuffer, Byte* OldRecordBuffer);
  void Error(Byte ErrorType, TDIRIDISessionManager* SessionManager,
             TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor,
             Integer RecordNumber, Byte* RecordBuffer, const std::exception_ptr& E,
             Byte& Response);
  void TransactionTrigger(Byte TriggerType, TDIRIDISessionManager* SessionManager,
                          TDIRIDIDatabaseManager* DatabaseManager,
                          const std::vector<AnsiString>* Tables);
  void SQLTrigger(TDIRIDISessionManager* SessionManager, TDIRIDIDatabaseManager* DatabaseManager,
                  Byte StatementType, const AnsiString& SQL, double ExecutionTime,
                  Integer RowsAffected);

 private:
  template <typename TCallback>
  struct THook {
    void* ClientData = nullptr;
    TCallback Callback = nullptr;
  };

  [[noreturn]] void RaiseCompressError();
  [[noreturn]] void RaiseUncompressError();

  TDIRIDIErrorContext& FErrorContext;
  THook<pDIRIDICryptoInitCallback> FCryptoInit;
  THook<pDIRIDIEncryptBlockCallback> FEncryptBlock;
  THook<pDIRIDIDecryptBlockCallback> FDecryptBlock;
  THook<pDIRIDICryptoResetCallback> FCryptoReset;
  THook<pDIRIDICompressCallback> FCompress;
  THook<pDIRIDIDecompressCallback> FDecompress;
  THook<pDIRIDITextIndexFilterCallback> FTextIndexFilter;
  THook<pDIRIDITextIndexTokenFilterCallback> FTextIndexTokenFilter;
  THook<pDIRIDIFunctionCallback> FFunction;
  THook<pDIRIDIGetFunctionsCallback> FGetFunctions;
  THook<pDIRIDITriggerCallback> FTrigger;
  THook<pDIRIDIErrorCallback> FError;
  THook<pDIRIDITransactionTriggerCallback> FTransactionTrigger;
  THook<pDIRIDISQLTriggerCallback> FSQLTrigger;
  std::atomic<bool> FRecordTriggersWanted{true};
  std::atomic<bool> FSQLTriggerWanted{true};
  TDIRIDIFunctionTable FFunctions;
};

}  // namespace diridi
