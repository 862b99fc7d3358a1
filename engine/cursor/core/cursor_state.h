// TDIRIDICursorState: what a cursor holds (its table, open mode, position
// and tree path, range and filters, field copies, blob handles, remote
// plumbing, callbacks and cached-updates copy), and the constants and
// callback types of the cursor's interface. TDIRIDICursor (cursor.h)
// derives from it, the only class that does: the state is the cursor's
// own, and its operations live there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/key_removal_batch.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/containers/locale_string_list.h"
#include "engine/foundation/containers/object_list.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/storage/database/database_clients.h"
#include "engine/storage/database/remote_table_info.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"
#include "engine/storage/table/index_page.h"
#include "engine/storage/table/record.h"
#include "engine/storage/table/record_run.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

class TDIRIDIDatabaseManager;
class TDIRIDISessionManager;
class TDIRIDITableManager;
class TDIRIDIExprParser;
class TDIRIDIExprVerifier;
class TDIRIDIIndexTree;
class TDIRIDIKeyComparer;
class TDIRIDIBlobBuffer;
struct TDIRIDITableDefinition;
class TDIRIDICallbackFilterList;
struct TDIRIDIRebuildStructure;
class TDIRIDIDataLostAnswers;
class TDIRIDIProgressSteps;
class TDIRIDICursorRequest;
class TDIRIDIBlockParamRecord;
class EDIRIDIEngineError;

// Index positions of a cursor beyond the stored slots 0..31.
inline constexpr Byte NoIndexPos = 128;
inline constexpr Byte PhysicalIndexPos = 255;
inline constexpr Byte TextIndexCursorPos = 31;

inline constexpr Integer MaxKeyBufferSize = MaxKeyDataSize;
// Room for any key of the active index, on the stack (left uninitialised:
// users fill the KeySize bytes they read).
using TDIRIDIKeyBuffer = std::array<Byte, MaxKeyBufferSize>;
inline constexpr Integer BookmarkBufferSize = 4107;
inline constexpr Integer MaxTreeLevels = 64;
inline constexpr Integer MaxCursorFilters = 64;
inline constexpr Integer MaxCursorBlobs = 256;
// Longest table name a cursor keeps.
inline constexpr std::size_t MaxCursorTableName = 60;

// Arrays indexed from 1 (entry 0 unused).
using TDIRIDIKeyFields = std::array<Word, MaxKeyFields + 1>;
using TDIRIDIDescendingKeyFields = std::array<bool, MaxKeyFields + 1>;

// Callbacks: the client object comes first.
using pDIRIDICursorProgressCallback = void (*)(void* ClientData, Word PercentDone);
using pDIRIDICursorSteppedProgressCallback = void (*)(void* ClientData, const AnsiString& Step,
                                                      Word PercentDone);
using pDIRIDICursorLogCallback = void (*)(void* ClientData, const AnsiString& LogMessage);
using pDIRIDIDataLostCallback = void (*)(void* ClientData, Byte Cause,
                                         const AnsiString& ContextInfo, bool& Continue,
                                         bool& StopAsking);
// A change of cached updates failed: Response (0 on entry) says what to do
// (0 raise the error, 1 stop silently, 2 retry, other values skip). The
// record buffer is the apply's working copy: a handler may mend its fields
// other than blobs (a value, the key), and a retry writes them.
using pDIRIDICacheErrorCallback = void (*)(void* ClientData, Integer RecordNumber, Integer RecordSize,
                                           const Byte* RecordBuffer, const Byte* OldRecordBuffer,
                                           const EDIRIDIEngineError& E, Byte OperationType, bool Retrying,
                                           Byte& Response);

class TDIRIDICursor;

class TDIRIDICursorState {
 protected:
  explicit TDIRIDICursorState(TDIRIDIDatabaseManager* Owner) : FDatabaseManager(Owner) {}
  ~TDIRIDICursorState() = default;
  TDIRIDICursorState(const TDIRIDICursorState&) = delete;
  TDIRIDICursorState& operator=(const TDIRIDICursorState&) = delete;

  // ==== Identity and table ====
  TDIRIDIDatabaseManager* const FDatabaseManager;
  TDIRIDITableManager* FTableManager = nullptr;
  Integer FRemoteID = 0;
  AnsiString FTableName;
  AnsiString FErrorTableName;
  Integer FLocaleID = 0;
  const char* FCharMap = nullptr;

  // ==== Open mode and role flags ====
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;
  bool FSuppressFieldTrimming = false;
  bool FNoCursorChangeDetection = false;
  bool FServerSynched = true;

  // ==== Change detection ====
  Integer FLastDataUpdateStamp = 0;
  Integer FLastIndexUpdateStamp = 0;
  Integer FLastBlobUpdateStamp = 0;

  // ==== Record and page buffers (local, while open) ====
  std::unique_ptr<TDIRIDIRecord> FCurrentRecord;
  std::unique_ptr<TDIRIDIRecord> FLastRecord;
  std::unique_ptr<TDIRIDIRecord> FScratchRecord;
  std::unique_ptr<TDIRIDIRecord> FHashRecord;
  // The copy CurrentPage answers with; current while FCurrentPageTaken.
  std::unique_ptr<TDIRIDIPage> FCurrentPage;
  mutable bool FCurrentPageTaken = false;

  // ==== Index position and tree path ====
  AnsiString FIndexName;
  Byte FIndexPos = NoIndexPos;
  Word FKeySize = 0;
  Byte FKeyFieldCount = 0;
  TDIRIDIKeyFields FKeyFields{};
  std::array<const TDIRIDIFieldDefinition*, MaxKeyFields + 1> FKeyFieldDefinitions{};
  TDIRIDIDescendingKeyFields FKeyDescendingFields{};
  Byte FKeyCompressionType = 0;
  bool FKeyDescending = false;
  bool FKeyUnique = false;
  bool FKeyCaseInsensitive = false;
  bool FNoKeyStatistics = false;
  // The index position: the leaf (0: none), the entry in it and a copy of
  // its key (FKeySize bytes).
  Integer FCurLeafNumber = 0;
  Integer FCurKeyCounter = 0;
  std::vector<Byte> FCurKey;
  Byte FCurIndexLevel = 0;
  std::array<Integer, MaxTreeLevels + 1> FParentPages{};
  std::array<Integer, MaxTreeLevels + 1> FIndexKeyCounters{};
  Integer FCurRecordNumber = 0;
  Integer FSequenceNumber = 0;
  // The walk along the leaves that steps from leaf to leaf in one
  // direction make, across calls: the leaf it last entered and the leaves
  // entered so far (a step from another leaf, or the other way, starts a
  // new walk).
  Integer FWalkLeaf = 0;
  bool FWalkForward = true;
  Integer FWalkLeaves = 0;
  // FSequenceNumber of a position reached by a key search, until counted.
  static constexpr Integer UncountedSequence = -1;
  Integer FBeginSequenceNumber = 0;
  Integer FEndSequenceNumber = 0;
  bool FEOF = false;
  bool FBOF = false;
  std::array<Byte, BookmarkBufferSize> FBookmarkBuffer{};
  // The bytes of FBookmarkBuffer a reply may have made non-zero.
  std::size_t FBookmarkLength = 0;
  Integer FRecordCount = 0;
  // The active index's tree as navigation walks it (navigation/).
  std::unique_ptr<TDIRIDIIndexTree> FNavigationTree;
  // The record changes' trees, one per stored index position, made on
  // first use and kept while the index file's definitions stay as they
  // were selected under (FEditTreesFile, FEditTreesDefinitions); apart
  // from navigation's, so that a change leaves the cursor's path alone.
  std::vector<std::unique_ptr<TDIRIDIIndexTree>> FEditTrees;
  const TDIRIDIIndexFile* FEditTreesFile = nullptr;
  std::uint64_t FEditTreesDefinitions = 0;
  // The keys of the record an insert writes, each index's KeySize bytes
  // at its own offset.
  std::vector<Byte> FEditKeys;
  // The secondary keys of deleted records still to be removed while a
  // batch is open (BeginKeyRemovalBatch); nullptr otherwise.
  std::unique_ptr<TDIRIDIKeyRemovalBatch> FKeyRemovalBatch;
  // What an insert walks per stored index (positions 0..IndexCount), made
  // with the edit trees and kept while they are (FEditIndexesKnown): the
  // definition, the tree selected on it, the key's offset in FEditKeys,
  // and its key source's spans in FEditKeySpans ([SpanBegin, SpanEnd);
  // none known unless SpansKnown).
  struct TEditIndex {
    const TDIRIDIIndexDefinition* Definition;
    TDIRIDIIndexTree* Tree;
    std::size_t KeyOffset;
    bool Unique;
    bool SpansKnown;
    std::size_t SpanBegin;
    std::size_t SpanEnd;
  };
  std::vector<TEditIndex> FEditIndexes;
  std::vector<TKeySourceSpan> FEditKeySpans;
  // The spans of every index's key source together, merged, when all of
  // them are known (FEditAllSpansKnown).
  std::vector<TKeySourceSpan> FEditAllKeySpans;
  bool FEditAllSpansKnown = false;
  bool FEditIndexesKnown = false;
  // Whether the table has a full-text index (known with FEditIndexes).
  bool FEditTextIndex = false;

  // ==== Range and filters ====
  bool FRangeInEffect = false;
  std::array<Byte, MaxKeyBufferSize> FBeginBuffer{};
  std::array<Byte, MaxKeyBufferSize> FEndBuffer{};
  std::unique_ptr<TDIRIDISparseBitmap> FRangeBitmap;
  std::unique_ptr<TDIRIDIExprParser> FFilterExpressionParser;
  std::unique_ptr<TDIRIDIExprVerifier> FFilterExpressionVerifier;
  std::unique_ptr<TDIRIDIHandleObjects> FFilterHandles;
  std::unique_ptr<TDIRIDIObjectList> FFilters;
  bool FFiltersInEffect = false;
  std::unique_ptr<TDIRIDISparseBitmap> FFilterBitmap;
  // The leaf of FFilterBitmap that the last step in physical order looked
  // in: the next step mostly looks in it again.
  TDIRIDISparseBitmap::TLookupHint FFilterStepHint;
  Integer FFilterRecordCount = 0;
  // Physical order without active filters: FFilterBitmap and
  // FFilterRecordCount are to list the records in use, and are made when
  // next read (ListRecordsInUse).
  bool FRecordsInUsePending = false;
  Integer FFilterKeyIndexPos = 0;
  Integer FFilterKeyPos = 0;
  // Counts the changes of the filtered view (bitmap, count, key list, in
  // effect or not) that came from the filter set.
  Integer FFilterViewStamp = 0;
  // An index entry the cursor noted, with the table's stamps then: what a
  // later move may take instead of descending while they still stand.
  struct TEntryMark {
    Integer IndexPos = -1;
    Integer Leaf = 0;
    Integer Entry = 0;
    Integer RecordNumber = 0;
    Integer DataStamp = 0;
    Integer IndexStamp = 0;
    Integer BlobStamp = 0;
    Integer FilterStamp = 0;
  };
  // Where the filters' last key walk over the active index met its first
  // key: the seek of that key that usually follows takes its leaf from
  // here instead of descending (once, and only when the leaf still holds
  // the key and record there).
  TEntryMark FFilterWalkStart;
  // Where SetToBegin left the cursor (before its first key, that key's
  // record read): while the cursor and the table stand as they were, the
  // GetNextRecord that usually follows takes that record as it stands, and
  // another SetToBegin has nothing to do. Index order without range or
  // computed fields only; a filtered view as long as it has not changed.
  TEntryMark FBeginMark;
  // The entry a filter-key move last found in its leaf, with the table's
  // stamps then: while they stand, the leaf holds it still.
  TEntryMark FHeldEntry;
  // The table's stamps when RefreshCurrentRecord last filled the record
  // buffer from the table (record number 0: it holds no read record).
  TEntryMark FReadMark;
  // Records of a walk in physical order copied from the data file's memory
  // a run at a time, and the count of the walk's steps.
  TDIRIDIRecordRun FRecordRun;
  // Sorted by key (FindFilterKey); the filter set keeps it.
  TDIRIDIFilterKeyList FFilterKeys;
  double FFilterExecutionTime = 0;

  // ==== Fields and records ====
  // Positions 1..FieldCount; the cursor's own copies.
  std::array<std::unique_ptr<TDIRIDIFieldDefinition>, MaxFieldCount + 1> FFieldDefinitions;
  Word FFieldCount = 0;
  Word FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;
  // The own copies have no BLOB and no hidden field: the stored bytes are
  // hashed as they are (set where the copies are made, cleared when freed).
  bool FHashesRecordAsIs = false;
  // The positions of the own copies with a rule (required, minimum or
  // maximum), known while FCheckedFieldsKnown (made with the copies).
  std::vector<Word> FCheckedFields;
  bool FCheckedFieldsKnown = false;
  bool FCalculatingFields = false;
  // The expressions of a remote result set's computed fields, which the
  // definitions point to.
  std::vector<TDIRIDIExprTreePtr> FResultSetExpressions;

  // ==== Blobs and repair bitmaps ====
  std::unique_ptr<TDIRIDIHandleObjects> FBlobBuffers;
  std::unique_ptr<TDIRIDISparseBitmap> FRecordIDBitmap;
  std::unique_ptr<TDIRIDISparseBitmap> FBlockOffsetBitmap;

  // ==== Full-text index parameters ====
  std::unique_ptr<TDIRIDILocaleStringList> FTextStopWords;
  TDIRIDICharSet FTextSpaceChars;
  TDIRIDICharSet FTextIncludeChars;
  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;

  // ==== Filters (filters/cursor_filter_ops.cpp) ====
  // The set refers to the host: declared after it, it goes first.
  std::unique_ptr<TDIRIDIFilterHost> FFilterHost;
  std::unique_ptr<TDIRIDICursorFilters> FFilterSet;
  bool FRefreshingFilters = false;

  // ==== Remote plumbing ====
  TDIRIDIRequestHeader FLastRequestHeader{};
  // The local reply copy: its header, buffer (and size) and unpack
  // position; nullptr while there is none.
  std::unique_ptr<TDIRIDIIncomingMessage> FLocalReply;
  Integer FRecordsToRead = 1;
  Integer FReadAheadRecords = 1;
  bool FHoldTableRead = false;
  Integer FReadAheadBlocks = 0;
  // Blocks of next or prior records read one after another in one
  // direction, and the values of the next block's request when it went
  // out ahead (empty when none did).
  Integer FReadAheadRun = 0;
  std::vector<Byte> FEarlyReadValues;
  // An early request of this cursor went out and was not taken: the
  // server's cursor may stand a block past this one's.
  bool FServerPastBlock = false;
  Integer FTotalReadAheads = 0;
  Integer FTotalSizeReadAheads = 0;
  // The local read-ahead's run (GetRecordsToReadAhead): the records it may
  // ask for now (0: no run yet), and where and which way it last asked.
  Integer FReadAheadWindow = 0;
  Integer FReadAheadAt = 0;
  Byte FReadAheadDirection = 0;
  const TDIRIDICallbackFilterList* FCallbackFilterList = nullptr;

  // ==== Callbacks ====
  pDIRIDICursorProgressCallback FProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pDIRIDICursorSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pDIRIDICursorLogCallback FLogCallback = nullptr;
  void* FLogClientData = nullptr;
  pDIRIDIDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  pDIRIDICacheErrorCallback FCacheErrorCallback = nullptr;
  void* FCacheErrorClientData = nullptr;
  std::unique_ptr<TDIRIDIBaseObject> FCallbackRecordObject;
  std::unique_ptr<TDIRIDIBaseObject> FCacheCallbackRecordObject;

  // ==== Cached updates (the private copy) ====
  TDIRIDISessionManager* FCacheSessionManager = nullptr;
  TDIRIDIDatabaseManager* FCacheDatabaseManager = nullptr;
  TDIRIDICursor* FCacheCursor = nullptr;
};

}  // namespace diridi
