// TDIRIDISourceTable: one table a statement reads or changes, and the
// nested-loop reader of the tables joined to it.
//
// A source table resolves the name written in the statement to a database
// and a table (SetTableName), opens its own cursor on it (Open), and owns
// the joins that start from it (join.h). Joined tables are read as nested
// loops: for each current record of a table, each of its joins turns its
// condition into a filter on the target's cursor, with the source's current
// values as constants, and the target is read through that filter. The
// reader delivers one combination of joined records at a time: after a
// successful FirstRecordRead or NextRecordRead every table of the join tree
// holds its current record in its record buffer (CurRecordBuffer), a left
// outer join's target without a match standing at its end (EndOfTable).
//
// Naming (SetTableName, while the cursor is closed): "/" become "\"; a name
// with a path (":" or "\") gives the table name (file name without
// directory and data extension) and the database: in a server session the
// path stripped of its delimiters (a database name), else "Memory" for the
// in-memory database, else the directory. A plain name lives in the
// statement's own database. A table without a correlation name is known by
// its table name.
//
// Ownership: the query manager owns its source tables (its SourceTables and
// ExtraTables lists); a source table owns its joins, its join scan tokens,
// its record buffer, its cursor and its use of its database, and gives them
// all up in its destructor.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <span>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"
#include "engine/sql/model/query_list.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIDatabaseManager;
class TDIRIDICursor;
class TDIRIDIExprToken;
class TDIRIDIJoin;
class TDIRIDIKeyJoin;

class TDIRIDISourceTable : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDISourceTable(TDIRIDIQueryManager* Owner);
  // Frees the join scan tokens, the joins and the record buffer, closes and
  // frees the cursor and closes the database.
  ~TDIRIDISourceTable() override;
  TDIRIDISourceTable(const TDIRIDISourceTable&) = delete;
  TDIRIDISourceTable& operator=(const TDIRIDISourceTable&) = delete;

  // ==== Naming and opening (source_table.cpp) ====

  const AnsiString& TableName() const { return FTableName; }
  // Only while the cursor is not open, and only when the name changes
  // (see the header comment).
  void SetTableName(const AnsiString& Value);
  const AnsiString& DatabaseName() const { return FDatabaseName; }
  const AnsiString& AliasName() const { return FAliasName; }
  // Only while the cursor is not open.
  void SetAliasName(const AnsiString& Value);
  // Opens the database and a cursor on the table: read-only unless
  // WantLive, exclusive when Exclusive, flagged as a source table. In a
  // server session the user's rights on the database are fetched and the
  // read right is demanded before the cursor opens. ClientData is the
  // client object of the cursor's callbacks.
  void Open(void* ClientData, bool WantLive);
  bool IsOpen() const;
  // A zeroed buffer of the cursor's record size.
  void InitializeCurRecordBuffer();
  Byte* CurRecordBuffer() { return FCurRecordBuffer.empty() ? nullptr : FCurRecordBuffer.data(); }
  // The cursor's physical field of that name, 0 when there is none.
  Word FindField(const AnsiString& SourceFieldName) const;
  // The number and name of the first physical field.
  AnsiString FindFirstFieldName(Word& FieldNumber) const;

  // ==== Join list (join_list.cpp) ====

  // ANDs NextJoinToken onto a join to NewTargetTable of the same type (or
  // a cartesian one, which takes the new type); otherwise appends a new
  // join. Takes NextJoinToken.
  void AddJoin(TDIRIDIJoinType NewJoinType, TDIRIDIExprToken* NextJoinToken, TDIRIDISourceTable* NewTargetTable);
  // Every target of a typed join gets this table's join order + 1,
  // recursively through the target's own joins.
  void BumpJoinOrders();
  // ReduceJoinExpression on every join that has a condition.
  void ReduceJoins();
  // Verifies every join condition with the query's field callback.
  void VerifyJoins(bool AllowUnknownTypes);
  // The 1-based position just after the last join of this table whose
  // target ExistingJoin depends upon; 0 when it depends on none.
  Integer GetJoinPosition(const TDIRIDIJoin* ExistingJoin) const;
  bool IsJoinedTo(TDIRIDIJoinType NewJoinType, const TDIRIDISourceTable* NewTargetTable) const;
  TDIRIDIJoin* GetJoin(TDIRIDIJoinType NewJoinType, const TDIRIDISourceTable* NewTargetTable) const;
  // ANDs a condition onto the join scan tokens (takes it).
  void AddJoinScanTokens(TDIRIDIExprToken* NextJoinToken);

  // ==== Reading (join_reader.cpp) ====
  // One table: True when a matching record is current (its record status
  // 0 and, with join scan tokens, passing them); False at the end.
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  bool RefreshRecord();
  // The table with everything joined to it: True when a whole combination
  // is current.
  bool FirstRecordRead(TDIRIDIJoinType JoinType);
  bool LastRecordRead(TDIRIDIJoinType JoinType);
  bool NextRecordRead();
  bool PriorRecordRead();
  bool RefreshRecordRead();
  // Advance the joins from JoinPos (0-based) down to the first.
  bool PriorJoinReadNext(Integer JoinPos);
  bool PriorJoinReadPrior(Integer JoinPos);
  // The records (their physical numbers, visible in the cursor's view) the
  // one-table reads go through instead of the cursor's sequence: a hash
  // join's matches (kept by the caller until the next ReadThrough or
  // StopReadingThrough); StopReadingThrough: the cursor's sequence again.
  // From: the key join whose batch may hold the records' bytes already.
  void ReadThrough(std::span<const Integer> Records, TDIRIDIKeyJoin* From = nullptr) {
    FReadingThrough = true;
    FThrough = Records;
    FThroughPos = -1;
    FThroughJoin = From;
  }
  void StopReadingThrough() {
    FReadingThrough = false;
    FThrough = {};
    FThroughJoin = nullptr;
  }

  // ==== Fields ====

  TDIRIDIQueryManager* const FQueryManager;
  TDIRIDIDatabaseManager* FDatabaseManager = nullptr;
  TDIRIDICursor* FCursor = nullptr;
  Word FJoinOrder = 0;
  Word FOutputOrder = 0;
  bool FExclusive = false;
  Word FRecordSize = 0;
  TDIRIDIQueryList<TDIRIDIJoin> FJoins{true};
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  TDIRIDIExprToken* FJoinScanTokens = nullptr;
  Integer FLine = 0;
  Integer FColumn = 0;

 private:
  // Reads on from the current position until a matching record or the end.
  bool NextMatching();
  bool PriorMatching();
  bool PassesJoinScanTokens();
  // Records read ahead in the cursor's sequence for a key join
  // (key_join.h): the join that takes them when there is one (the only
  // join of this table, its source values this table's own columns, no
  // BLOB columns), else nullptr.
  TDIRIDIKeyJoin* AheadJoin() const;
  // The key join of a table whose only join is one, else nullptr.
  TDIRIDIKeyJoin* OnlyKeyJoin() const;
  // Reads the next batch ahead and looks its keys up; false when none is
  // left. TakeAhead makes the next one current.
  bool FillAhead(TDIRIDIKeyJoin& Join);
  bool TakeAhead();
  // Forgets the records read ahead; StepBack: the cursor goes back to the
  // current record first (a read backwards follows).
  void DropAhead(bool StepBack);
  // Makes record Number of FThrough current; False when it is not there.
  bool ReadThroughRecord(Integer Number);
  // Initialises every join in list order (Backwards: each target at its
  // last combination); StopAtFailure ends at the first that fails. True
  // when all succeeded.
  bool InitializeJoins(bool StopAtFailure, bool Backwards);
  bool IsMaster() const;

  AnsiString FDatabaseName;
  AnsiString FTableName;
  AnsiString FAliasName;
  std::vector<Byte> FCurRecordBuffer;
  bool FReadingThrough = false;
  std::span<const Integer> FThrough;
  // The place in FThrough of the current record: -1 before the first,
  // its size after the last.
  std::ptrdiff_t FThroughPos = -1;
  TDIRIDIKeyJoin* FThroughJoin = nullptr;
  // The records read ahead, one after the other, and after each the
  // number of cursor reads made up to and including it; Next: the next
  // one handed out, Reads: the reads made for the batch.
  struct TReadAhead {
    std::vector<Byte> Records;
    std::vector<Integer> ReadsUpTo;
    Integer Count = 0;
    Integer Next = 0;
    Integer Reads = 0;
  } FAhead;
};

}  // namespace diridi
