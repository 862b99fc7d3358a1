// DISTINCT rows and the merging of UNION, INTERSECT and EXCEPT queries.
//
// Rows are told apart by their hash (the digest of the row's visible,
// non-BLOB values). Before a merge without ALL the rows already in the
// result lose their duplicates, so that the unique "Merge" index is built
// over a set; the ALL forms keep every row and count multiplicities
// through the intersect mark.
#include <set>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/sql/execution/row_production.h"
#include "engine/sql/model/query_manager.h"

namespace diridi {

namespace {

constexpr Byte DuplicateByteCompression = 1;
constexpr Integer ValueBufferSize = 1024;

// Used twice per merge, to decide whether duplicates already in the result survive and whether the
// "Merge" index may be unique. The two must agree, since a unique index cannot hold two equal
// hashes.
bool WithAll(TDIRIDIMergeType Type) { return Type == mtUnionAll || Type == mtIntersectAll || Type == mtExceptAll; }

bool IsIntersect(TDIRIDIMergeType Type) { return Type == mtIntersect || Type == mtIntersectAll; }

// The order of FResultFields is kept, because BuildMergedRow pairs the columns of two queries by
// position. The pointers still belong to the query.
std::vector<const TDIRIDIResultField*> VisibleColumns(const TDIRIDIQueryManager& Query) {
  std::vector<const TDIRIDIResultField*> Columns;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (!Field->FIsHidden) Columns.push_back(Field);
  }
  return Columns;
}

// Only the last physical field is examined, and only the start of its name. Zero means that the
// result has no mark column, and callers test for it before touching a mark.
Word MarkField(TDIRIDICursor& Result) {
  const Integer Count = Result.PhysicalFieldCount();
  const TDIRIDIFieldDefinition* Last = Result.GetPhysicalFieldDefinitionByPos(Count);
  return Last != nullptr && Last->FieldName.rfind("Sys__Intersect__Mark", 0) == 0 ? Last->FieldNum : Word{0};
}

// A mark is the difference between NULL and not NULL; the stored value itself is never looked at.
bool Marked(TDIRIDICursor& Result, Word Mark, const Byte* Record) {
  Byte Value[8] = {};
  bool Blank = true;
  Result.GetPhysicalField(Mark, Record, Value, Blank);
  return !Blank;
}

// This changes the record buffer alone, so the caller has to follow it with ModifyRecord for the
// mark to reach the table.
void SetMark(TDIRIDICursor& Result, Word Mark, Byte* Record, bool On) {
  Byte Value[2] = {0xFF, 0xFF};
  Result.PutPhysicalField(Mark, Record, On ? Value : nullptr, false);
}

// Gives every row its hash; without ALL, a row whose hash was seen goes.
void PrepareRowsForMerge(TDIRIDIQueryManager& Query, bool KeepDuplicates) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  Result.SetIndexPos(0);
  std::vector<Byte> Record(Result.RecordSize());
  std::set<TMD5Digest> Seen;
  // Rows are reached through bookmarks and not by stepping the cursor, as the body deletes and
  // rewrites rows on its way.
  for (const std::vector<Byte>& Bookmark : RowBookmarks(Result)) {
    if (!ReadBookmarked(Result, Bookmark, Record.data())) continue;
    const TMD5Digest Hash = Result.CalcRecordHash(Record.data());
    // The first row of each hash stays: for hashes A, B, A the third row is deleted. With
    // KeepDuplicates the test stops early and Seen stays empty.
    if (!KeepDuplicates && !Seen.insert(Hash).second) {
      Result.DeleteRecord(Record.data(), false);
      continue;
    }
    // A row that already carries its computed hash is not written again.
    if (TDIRIDICursor::GetRecordHash(Record.data()) != Hash) Result.ModifyRecord(Record.data(), true, false, false);
  }
}

void CreateMergeIndex(TDIRIDICursor& Result, bool Unique) {
  TDIRIDIIndexDefinition Merge;
  Merge.IndexName = "Merge";
  Merge.KeyUnique = Unique;
  Merge.KeyCompressionType = DuplicateByteCompression;
  Merge.NoKeyStatistics = true;
  Merge.KeyFieldCount = 1;
  Merge.KeyFields[0] = RecordHashFieldNumber;
  Result.AddSecondaryIndex(Merge, true, false, false);
  // With this index active, Find in MergeOne searches by hash and GetNextRecord steps through rows
  // of equal hash one after another, which INTERSECT ALL depends on.
  Result.SetIndexName("Merge");
}

// The merged query's row in the result's layout.
void BuildMergedRow(TDIRIDIQueryManager& Query, TDIRIDIQueryManager& Merge, Byte* Source, Byte* Row) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  TDIRIDICursor& From = *Merge.FResultCursor;
  const bool Live = Merge.FLiveResult;
  const std::vector<const TDIRIDIResultField*> Mine = VisibleColumns(Query);
  const std::vector<const TDIRIDIResultField*> Theirs = VisibleColumns(Merge);
  Result.InitRecord(Row);
  std::vector<Byte> Value(ValueBufferSize);
  // Columns correspond by position, not by name, and any surplus on the longer side is ignored.
  for (std::size_t I = 0; I < Mine.size() && I < Theirs.size(); ++I) {
    const Word SourceNum = Theirs[I]->FResultNum;
    const Word TargetNum = Mine[I]->FResultNum;
    const TDIRIDIFieldDefinition* SourceField =
        Live ? From.FieldDefinition(SourceNum) : From.GetPhysicalFieldDefinition(SourceNum);
    const TDIRIDIFieldDefinition* TargetField = Result.GetPhysicalFieldDefinition(TargetNum);
    if (SourceField == nullptr || TargetField == nullptr) continue;
    if (SourceField->DataType == DIRIDI_BLOB) {
      std::vector<Byte> Contents;
      From.ReadBlobField(SourceNum, Source, !Live, Contents);
      if (Contents.empty()) continue;
      Integer Size = 0;
      Result.OpenBlob(TargetNum, Row, DIRIDI_BLOB_READWRITE, true, false, Size, false);
      Result.PutBlob(TargetNum, Row, 0, Contents.data(), static_cast<Integer>(Contents.size()), true);
      continue;
    }
    // One buffer serves all columns, so it is cleared to keep the tail of a longer earlier value
    // from following a shorter one into the conversion or the row.
    std::fill(Value.begin(), Value.end(), Byte{0});
    bool Blank = true;
    if (Live) {
      From.GetField(SourceNum, Source, Value.data(), Blank);
    } else {
      From.GetPhysicalField(SourceNum, Source, Value.data(), Blank);
    }
    // A NULL is not written; the column stays as InitRecord left it.
    if (Blank) continue;
    if (SourceField->DataType != TargetField->DataType || SourceField->DataSize != TargetField->DataSize) {
      if (!ConvertDataValue(SourceField->DataType, SourceField->DataSize, SourceField->DataDecimals,
                            TargetField->DataType, TargetField->DataSize, TargetField->DataDecimals, Value.data(),
                            ValueBufferSize)) {
        Query.ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
      }
    }
    Result.PutPhysicalField(TargetNum, Row, Value.data(), false);
  }
  // The hash comes last because it is computed from the finished row, and MergeOne looks the row
  // up by it.
  TDIRIDICursor::PutRecordHash(Row, Result.CalcRecordHash(Row));
}

void MergeOne(TDIRIDIQueryManager& Query, TDIRIDIQueryManager& Merge, bool HasIndex) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  TDIRIDICursor& From = *Merge.FResultCursor;
  const Word Mark = MarkField(Result);
  std::vector<Byte> Source(From.RecordSize());
  std::vector<Byte> Row(Result.RecordSize());
  std::vector<Byte> Found(Result.RecordSize());
  From.SetToBegin();
  while (From.GetNextRecord(Source.data()) == 0) {
    if (TDIRIDICursor::GetRecordStatus(Source.data()) != 0) continue;
    BuildMergedRow(Query, Merge, Source.data(), Row.data());
    // Without an index no search is made and Exists is false, which suits UNION ALL, the one case
    // that ignores it. On a hit, Found holds the result's matching row for the cases below to mark
    // or delete.
    const bool Exists = HasIndex && Result.Find(false, Row.data(), 1, false, 0, Found.data());
    switch (Merge.FMergeType) {
      case mtUnion:
        if (!Exists) Result.AppendRecord(Row.data(), false, true, false, true, false);
        break;
      case mtUnionAll:
        Result.AppendRecord(Row.data(), false, true, false, true, false);
        break;
      case mtIntersect:
        // A row is marked once; further equal rows of the merged query change nothing.
        if (Exists && Mark != 0 && !Marked(Result, Mark, Found.data())) {
          SetMark(Result, Mark, Found.data(), true);
          Result.ModifyRecord(Found.data(), true, false, false);
        }
        break;
      case mtIntersectAll: {
        if (!Exists || Mark == 0) break;
        const TMD5Digest Hash = TDIRIDICursor::GetRecordHash(Row.data());
        bool More = true;
        // Each merged row claims one unmarked row among those of equal hash. With A, A, A in the
        // result and A, A merged, two rows get marks and FinishIntersect deletes the third,
        // leaving the smaller count.
        while (More && TDIRIDICursor::GetRecordHash(Found.data()) == Hash) {
          if (!Marked(Result, Mark, Found.data())) {
            SetMark(Result, Mark, Found.data(), true);
            Result.ModifyRecord(Found.data(), true, false, false);
            break;
          }
          More = Result.GetNextRecord(Found.data()) == 0;
        }
        break;
      }
      case mtExcept:
      case mtExceptAll:
        // One merged row removes one result row. EXCEPT starts from a set, so the value is gone;
        // EXCEPT ALL turns A, A, A less one A into A, A.
        if (Exists) Result.DeleteRecord(Found.data(), false);
        break;
      default:
        break;
    }
    // BuildMergedRow may have opened BLOBs for this row, so they are released before the next one.
    if (Query.FHasBlobFields) Result.FreeAllBlobs(true, true);
  }
}

// After an INTERSECT: the rows no merged row matched go; the marks are
// cleared for a following INTERSECT.
void FinishIntersect(TDIRIDIQueryManager& Query, bool ClearMarks) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  const Word Mark = MarkField(Result);
  if (Mark == 0) return;
  Result.SetIndexPos(0);
  std::vector<Byte> Record(Result.RecordSize());
  for (const std::vector<Byte>& Bookmark : RowBookmarks(Result)) {
    if (!ReadBookmarked(Result, Bookmark, Record.data())) continue;
    if (!Marked(Result, Mark, Record.data())) {
      Result.DeleteRecord(Record.data(), false);
    } else if (ClearMarks) {
      // A mark left standing would count as a match in the next INTERSECT, and a row absent from
      // that query would survive.
      SetMark(Result, Mark, Record.data(), false);
      Result.ModifyRecord(Record.data(), true, false, false);
    }
  }
}

}  // namespace

void SetRowHash(TDIRIDIQueryManager& Query, Byte* Record) {
  TDIRIDICursor::PutRecordHash(Record, Query.FResultCursor->CalcRecordHash(Record));
}

// No index is created here, so the result must already be searchable by row hash when this runs.
bool ProduceDistinctRows(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  TRowProducer Producer(Query);
  Integer Stored = 0;
  const bool Completed = Producer.Run([&] {
    // Stored counts new rows only, so duplicates do not use up the limit.
    if (RowLimitReached(Query, Stored)) return false;
    Producer.FillResultRow(Producer.FRow.data());
    SetRowHash(Query, Producer.FRow.data());
    if (!Result.Find(false, Producer.FRow.data(), 1, false, 0, nullptr)) {
      Result.AppendRecord(Producer.FRow.data(), false, true, false, true, false);
      ++Stored;
    }
    return true;
  });
  // With merges pending the cut is left to MergeResults, as merging can still add or remove rows.
  // A negative FTopRows means no limit.
  if (Completed && Query.FTopRows >= 0 && Query.FMergeQueries.Empty()) CutRows(Query, Query.FTopRows);
  return Completed;
}

void MergeResults(TDIRIDIQueryManager& Query) {
  if (Query.FMergeQueries.Empty()) return;
  TDIRIDICursor& Result = *Query.FResultCursor;
  Result.ForceRefresh();
  const TDIRIDIMergeType LastType = Query.FMergeQueries.LastItem()->FMergeType;
  for (Integer I = 0; I < Query.FMergeQueries.Count(); ++I) {
    TDIRIDIQueryManager& Merge = *Query.FMergeQueries.Items(I);
    if (Merge.FResultCursor == nullptr) continue;
    // Hashing and indexing are skipped only when both this merge and the last one are UNION ALL. A
    // UNION ALL in a chain that ends in EXCEPT still gets them.
    const bool HasIndex = !(Merge.FMergeType == mtUnionAll && LastType == mtUnionAll);
    if (HasIndex) {
      PrepareRowsForMerge(Query, WithAll(Merge.FMergeType));
      CreateMergeIndex(Result, !WithAll(Merge.FMergeType));
    }
    MergeOne(Query, Merge, HasIndex);
    if (IsIntersect(Merge.FMergeType)) {
      const bool NextIntersect =
          I + 1 < Query.FMergeQueries.Count() && IsIntersect(Query.FMergeQueries.Items(I + 1)->FMergeType);
      FinishIntersect(Query, NextIntersect);
    }
    // The index is dropped after each merge because the next one reuses its name and may need the
    // other uniqueness.
    if (Result.IndexExists("Merge")) Result.DeleteIndex("Merge");
    Result.SetIndexPos(0);
  }
  if (Query.FTopRows >= 0) CutRows(Query, Query.FTopRows);
}

}  // namespace diridi
