// Grouped results: the single grouped row, the rows of GROUP BY, the
// aggregate rules, running sums, AVG and STDDEV, expressions over
// aggregates and HAVING.
//
// Sums wrap as 32- and 64-bit adds do (computed unsigned, so that an
// overflow is defined); STDDEV of no values is blank and a variance that
// rounding puts below zero counts as zero. Every candidate is aggregated;
// the row cap then cuts the result's rows (select_execution.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/bcd.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/execution/group_rows.h"
#include "engine/sql/execution/row_production.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/result_fields.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

// A value's bytes, zero-filled: in place for the sizes of numbers (every
// row of a group passes here), on the heap beyond.
class TValueBytes {
 public:
  // Must be called before the bytes are used, since FInline starts uninitialised. A size of up to
  // 48 stays inline and 49 goes to the heap: an 8-byte number read with 9 spare bytes takes 17, a
  // 40-byte text 49.
  void assign(std::size_t Size) {
    FSize = Size;
    if (Size > FInline.size()) {
      FHeap.assign(Size, 0);
    } else {
      std::fill_n(FInline.begin(), Size, Byte{0});
    }
  }
  // The size alone tells which buffer holds the value, so a pointer taken earlier is no longer
  // valid after another assign.
  Byte* data() { return FSize > FInline.size() ? FHeap.data() : FInline.data(); }
  const Byte* data() const { return FSize > FInline.size() ? FHeap.data() : FInline.data(); }
  std::size_t size() const { return FSize; }
  Byte* begin() { return data(); }
  Byte* end() { return data() + FSize; }
  const Byte* begin() const { return data(); }
  const Byte* end() const { return data() + FSize; }

 private:
  std::array<Byte, 48> FInline;
  std::vector<Byte> FHeap;
  std::size_t FSize = 0;
};

struct TValue {
  TValueBytes Bytes;
  bool Blank = true;
};

// Reads one physical field of a record. The 9 spare bytes keep an 8-byte number read within the
// buffer even when the field is smaller or has no definition; in the latter case the value stays
// blank and its bytes are zero.
TValue ReadValue(TDIRIDICursor& Cursor, Word FieldNum, const Byte* Record) {
  TValue Value;
  const TDIRIDIFieldDefinition* Definition = Cursor.GetPhysicalFieldDefinition(FieldNum);
  Value.Bytes.assign(static_cast<std::size_t>(Definition != nullptr ? Definition->DataSize : 0) + 9);
  if (Definition != nullptr) ReadFieldData(*Definition, Record, Value.Blank, Value.Bytes.data());
  return Value;
}

// Widens a whole number to 64 bits with the sign its type has: the bytes FF FF are -1 as a
// SMALLINT but 65535 as a WORD. Types without a case of their own are read as signed 32 bits,
// which covers dates and times.
LargeInt ReadNumber(Byte DataType, const Byte* Value) {
  switch (DataType) {
    case DIRIDI_SMALLINT:
      return static_cast<SmallInt>(GetUInt16LE(Value));
    case DIRIDI_WORD:
      return GetUInt16LE(Value);
    case DIRIDI_LARGEINT:
      return static_cast<LargeInt>(GetUInt64LE(Value));
    default:
      return GetInt32LE(Value);
  }
}

bool IsWholeType32(Byte DataType) {
  return DataType == DIRIDI_DATE || DataType == DIRIDI_INTEGER || DataType == DIRIDI_TIME;
}

bool IsFloatType(Byte DataType) { return DataType == DIRIDI_FLOAT || DataType == DIRIDI_TIMESTAMP; }

// -1, 0, 1: the new value against the group's, by the result type.
Integer CompareValues(Byte Type, const Byte* Group, const Byte* New, Cardinal Locale) {
  // The new value is the first operand throughout, so a negative result means that it sorts before
  // the group's value.
  if (Type == DIRIDI_STRING) {
    return CompareLocaleStr(Locale, reinterpret_cast<const char*>(New), reinterpret_cast<const char*>(Group), false);
  }
  if (IsFloatType(Type)) {
    const double A = GetDoubleLE(New);
    const double B = GetDoubleLE(Group);
    return A < B ? -1 : (A > B ? 1 : 0);
  }
  if (Type == DIRIDI_BCD) {
    const Currency A = BcdToCurrency(New);
    const Currency B = BcdToCurrency(Group);
    return A < B ? -1 : (A > B ? 1 : 0);
  }
  // Any bits set mean true, so two different nonzero patterns compare equal.
  if (Type == DIRIDI_BOOLEAN) {
    const Integer A = GetUInt16LE(New) != 0;
    const Integer B = GetUInt16LE(Group) != 0;
    return A < B ? -1 : (A > B ? 1 : 0);
  }
  const LargeInt A = ReadNumber(Type, New);
  const LargeInt B = ReadNumber(Type, Group);
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Adds New into Group in the type's stored form. The group must already hold a valid value,
// because blanks are dealt with by the callers. A type with no branch here leaves the group as it
// was.
void AddInto(Byte Type, Byte Decimals, Byte* Group, const Byte* New) {
  if (IsWholeType32(Type)) {
    PutUInt32LE(Group, GetUInt32LE(Group) + GetUInt32LE(New));
  } else if (IsFloatType(Type)) {
    PutDoubleLE(Group, GetDoubleLE(Group) + GetDoubleLE(New));
  } else if (Type == DIRIDI_BCD) {
    // The scaled values are added rather than doubles, so no cents are lost to rounding; Decimals
    // sets the form in which the sum is written back.
    CurrencyToBcd(Decimals, Group,
                  Currency::FromScaled(static_cast<LargeInt>(static_cast<std::uint64_t>(BcdToCurrency(Group).Scaled) +
                                                             static_cast<std::uint64_t>(BcdToCurrency(New).Scaled))));
  } else if (Type == DIRIDI_LARGEINT) {
    PutUInt64LE(Group, GetUInt64LE(Group) + GetUInt64LE(New));
  } else if (Type == DIRIDI_SMALLINT || Type == DIRIDI_WORD) {
    PutUInt16LE(Group, static_cast<std::uint16_t>(GetUInt16LE(Group) + GetUInt16LE(New)));
  }
}

// Adds the row's own count to the group's, a blank group counting as 0: 4 in the group and 1 in
// the row give 5. A field number of 0 means the column has no count field.
void AddCount(TDIRIDICursor& Result, Word FieldNum, Byte* Group, const Byte* Row) {
  if (FieldNum == 0) return;
  const TValue New = ReadValue(Result, FieldNum, Row);
  if (New.Blank) return;
  TValue Old = ReadValue(Result, FieldNum, Group);
  const std::uint32_t Sum = (Old.Blank ? 0u : GetUInt32LE(Old.Bytes.data())) + GetUInt32LE(New.Bytes.data());
  Byte Bytes[4];
  PutUInt32LE(Bytes, Sum);
  Result.PutPhysicalField(FieldNum, Group, Bytes, false);
}

// Appends the row's text to the group's list. An empty text is skipped, and the separator is added
// only once the group has contents, so "a", "" and "b" with a comma give "a,b".
void AppendList(TDIRIDICursor& Result, const TDIRIDIResultField& Field, Byte* Group, Byte* Row) {
  std::vector<Byte> Added;
  Result.ReadBlobField(Field.FResultNum, Row, true, Added);
  if (Added.empty()) return;
  std::vector<Byte> Contents;
  Result.ReadBlobField(Field.FResultNum, Group, true, Contents);
  if (!Contents.empty()) Contents.insert(Contents.end(), Field.FListSeparator.begin(), Field.FListSeparator.end());
  Contents.insert(Contents.end(), Added.begin(), Added.end());
  Integer Size = 0;
  Result.OpenBlob(Field.FResultNum, Group, DIRIDI_BLOB_READWRITE, true, false, Size, false);
  // The whole list is written again from offset 0, so the old contents are cut first.
  Result.TruncateBlob(Field.FResultNum, Group, 0, true);
  Result.PutBlob(Field.FResultNum, Group, 0, Contents.data(), static_cast<Integer>(Contents.size()), true);
}

// The filled row's BLOB columns, once combined into their group row: their
// unwritten buffers go, so that posting the group row writes only its own.
void FreeRowBlobs(TDIRIDIQueryManager& Query, Byte* Row) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FResultDataType != DIRIDI_BLOB || Field->FResultNum == 0) continue;
    if (Result.ValidBlobHandle(Field->FResultNum, Row, true)) Result.FreeBlob(Field->FResultNum, Row, true, false);
  }
}

// Adds a row's value (never blank) into its group's value (Group, room for
// the result column's value) by the aggregate's rule: MIN and MAX keep the
// smaller or larger (a blank group takes the new value), the others add,
// a blank group counting as zero. False when the group's value stays.
bool CombineAggregateValue(TDIRIDIResultCalculation Kind, Byte ResultType, bool GroupBlank, Byte* Group,
                           const Byte* New, Byte Decimals, Cardinal Locale, std::size_t Size) {
  if (Kind == rcMin || Kind == rcMax) {
    if (!GroupBlank) {
      // Order is the new value against the group's. With 5 in the group and 3 in the row it is -1,
      // so MIN takes the 3 and MAX keeps the 5. A tie keeps the group's value and saves the write.
      const Integer Order = CompareValues(ResultType, Group, New, Locale);
      if (Kind == rcMin ? Order >= 0 : Order <= 0) return false;
    }
    // Size is the group buffer's size. The caller reads both values from the same column, so both
    // buffers are that long.
    std::memcpy(Group, New, Size);
    return true;
  }
  if (GroupBlank) {
    // The bytes of a blank value can't be relied on as a number, so the sum starts from zero. A
    // BCD zero is written through its own conversion, which gives it the column's decimals.
    std::memset(Group, 0, Size);
    if (ResultType == DIRIDI_BCD) CurrencyToBcd(Decimals, Group, Currency{});
  }
  // A count adds as an integer and the squares of STDDEV as doubles, whatever type the result
  // column has.
  const Byte Type = Kind == rcCount    ? Byte{DIRIDI_INTEGER}
                    : Kind == rcStdDev ? Byte{DIRIDI_FLOAT}
                                       : ResultType;
  AddInto(Type, Decimals, Group, New);
  return true;
}

// Adds one filled row into its group row.
void CombineRow(TDIRIDIQueryManager& Query, Byte* Group, Byte* Row) {
  // Group and Row are both records of the result table, so a column has the same field number in
  // each. The group changes in memory here; the callers store it.
  TDIRIDICursor& Result = *Query.FResultCursor;
  const Cardinal Locale = Query.EvaluationLocale();
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    // Other columns keep the value of the row that began the group.
    if (!IsAggregateColumn(*Field)) continue;
    if (Field->FCalculationType == rcList) {
      AppendList(Result, *Field, Group, Row);
      continue;
    }
    const Word Num = Field->FResultNum;
    const TValue New = ReadValue(Result, Num, Row);
    // A blank value leaves the group's value, count and sum untouched, so AVG and STDDEV divide by
    // the number of values and not by the number of rows.
    if (New.Blank) continue;
    TValue Old = ReadValue(Result, Num, Group);
    if (CombineAggregateValue(Field->FCalculationType, Field->FResultDataType, Old.Blank, Old.Bytes.data(),
                              New.Bytes.data(), Field->FResultDataDecimals, Locale, Old.Bytes.size())) {
      Result.PutPhysicalField(Num, Group, Old.Bytes.data(), false);
    }
    if (Field->FCalculationType == rcAvg || Field->FCalculationType == rcStdDev) {
      AddCount(Result, Field->FCountNum, Group, Row);
    }
    // While rows are gathered, the STDDEV column itself holds the sum of squares and FSumNum the
    // plain sum. FinishAggregates needs both.
    if (Field->FCalculationType == rcStdDev && Field->FSumNum != 0) {
      const TValue NewSum = ReadValue(Result, Field->FSumNum, Row);
      if (!NewSum.Blank) {
        TValue OldSum = ReadValue(Result, Field->FSumNum, Group);
        const double Sum = (OldSum.Blank ? 0.0 : GetDoubleLE(OldSum.Bytes.data())) + GetDoubleLE(NewSum.Bytes.data());
        Byte Bytes[8];
        PutDoubleLE(Bytes, Sum);
        Result.PutPhysicalField(Field->FSumNum, Group, Bytes, false);
      }
    }
  }
}

// A missing count field and a blank count both read as 0, which the callers test before dividing.
Integer ReadCount(TDIRIDICursor& Result, Word FieldNum, const Byte* Record) {
  if (FieldNum == 0) return 0;
  const TValue Count = ReadValue(Result, FieldNum, Record);
  return Count.Blank ? 0 : GetInt32LE(Count.Bytes.data());
}

// AVG and STDDEV computed, then the expressions over aggregates.
void FinishAggregates(TDIRIDIQueryManager& Query, Byte* Record) {
  // Turns the gathered sums into results, in place. It must run once per group row: a second run
  // would divide an average again. The expressions wait for a second loop because they may read
  // averages and deviations that the first has to finish, whatever the order of the columns.
  TDIRIDICursor& Result = *Query.FResultCursor;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    const Word Num = Field->FResultNum;
    if (Field->FCalculationType == rcAvg && !Field->FIsAggregateExpression) {
      TValue Sum = ReadValue(Result, Num, Record);
      // No value was added, so the average stays blank.
      if (Sum.Blank) continue;
      const Integer Count = ReadCount(Result, Field->FCountNum, Record);
      Byte* Bytes = Sum.Bytes.data();
      const Byte Type = Field->FResultDataType;
      // A sum with a count of 0 becomes zero, which also keeps the divisions below from dividing
      // by 0.
      if (Count == 0) {
        std::fill(Sum.Bytes.begin(), Sum.Bytes.end(), Byte{0});
        if (Type == DIRIDI_BCD) CurrencyToBcd(Field->FResultDataDecimals, Bytes, Currency{});
      } else if (IsWholeType32(Type)) {
        // Whole averages drop the fraction towards zero: 7 over 2 is 3 and -7 over 2 is -3.
        PutInt32LE(Bytes, static_cast<Integer>(LargeInt{GetInt32LE(Bytes)} / Count));
      } else if (IsFloatType(Type)) {
        PutDoubleLE(Bytes, GetDoubleLE(Bytes) / Count);
      } else if (Type == DIRIDI_BCD) {
        const Currency Total = BcdToCurrency(Bytes);
        // Unlike the whole types, the scaled amount is rounded to nearest, halves away from zero:
        // 10001 over 2 is stored as 5001.
        CurrencyToBcd(Field->FResultDataDecimals, Bytes,
                      Currency::FromScaled(std::llround(static_cast<double>(Total.Scaled) / Count)));
      } else if (Type == DIRIDI_LARGEINT) {
        PutUInt64LE(Bytes, static_cast<std::uint64_t>(static_cast<LargeInt>(GetUInt64LE(Bytes)) / Count));
      }
      Result.PutPhysicalField(Num, Record, Bytes, false);
    } else if (Field->FCalculationType == rcStdDev && !Field->FIsAggregateExpression) {
      const Integer Count = ReadCount(Result, Field->FCountNum, Record);
      if (Count <= 0) {
        Result.PutPhysicalField(Num, Record, nullptr, false);
        continue;
      }
      double Deviation = 0;
      // A single value has deviation 0, and the division by Count - 1 below would fail on it.
      if (Count > 1) {
        const TValue Squares = ReadValue(Result, Num, Record);
        const TValue Sum = ReadValue(Result, Field->FSumNum, Record);
        const double S2 = Squares.Blank ? 0.0 : GetDoubleLE(Squares.Bytes.data());
        const double S = Sum.Blank ? 0.0 : GetDoubleLE(Sum.Bytes.data());
        // The sample variance from the two sums. For 2, 4 and 6, S2 is 56 and S is 12, so (56 -
        // 144 / 3) / 2 is 4 and the deviation 2.
        const double Variance = (S2 - S * S / Count) / (Count - 1);
        // Written as "greater than zero" so that a NaN gives 0 as well.
        Deviation = Variance > 0 ? std::sqrt(Variance) : 0.0;
      }
      Byte Bytes[8];
      PutDoubleLE(Bytes, Deviation);
      Result.PutPhysicalField(Num, Record, Bytes, false);
    }
  }
  const Cardinal Locale = Query.EvaluationLocale();
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (!Field->FIsAggregateExpression) continue;
    TDIRIDIExprToken* Tree = Field->FExpressionTokens;
    // The tree reads its columns from Record, so it sees the values the loop above has just stored
    // there.
    EvaluateExpression(Tree, Record, &Query, &ResultFieldValueCallback, Locale);
    if (Tree->IsNull) {
      Result.PutPhysicalField(Field->FResultNum, Record, nullptr, false);
      continue;
    }
    if (Field->FResultDataType == DIRIDI_BLOB) {
      Integer Size = 0;
      const Integer Bytes = StoredBlobLength(*Tree);
      Result.OpenBlob(Field->FResultNum, Record, DIRIDI_BLOB_READWRITE, true, false, Size, false);
      // Cut to nothing first, so an empty result leaves an empty BLOB instead of earlier contents.
      Result.TruncateBlob(Field->FResultNum, Record, 0, true);
      if (Bytes > 0) Result.PutBlob(Field->FResultNum, Record, 0, Tree->Value(), Bytes, true);
      continue;
    }
    Result.PutPhysicalField(Field->FResultNum, Record, Tree->Value(), false);
  }
}

// Tells whether the group rows need another pass at all. Plain sums, counts, minimums and maximums
// are already final once gathered.
bool NeedsFinishing(const TDIRIDIQueryManager& Query) {
  if (Query.FHasAvgs || Query.FHasStdDevs) return true;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FIsAggregateExpression) return true;
  }
  return false;
}

// Positions of named indexes start at 1. The 0 for an unknown name is the position that the
// running sums and HAVING use for their walks.
Byte IndexPosOf(TDIRIDICursor& Result, const AnsiString& Name) {
  for (Integer Pos = 1; Pos <= Result.IndexCount(); ++Pos) {
    const TDIRIDIIndexDefinition* Index = Result.GetIndexDefinition(static_cast<Byte>(Pos));
    if (Index != nullptr && Index->IndexName == Name) return static_cast<Byte>(Pos);
  }
  return 0;
}

// Replaces each value of the running columns by the total so far, walking the rows at index
// position 0. The order of the walk decides the results, and the totals run on across groups.
void ApplyRunningSums(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  std::vector<Byte> Record(Result.RecordSize());
  std::vector<std::vector<Byte>> Totals;
  std::vector<bool> Started;
  std::vector<const TDIRIDIResultField*> Columns;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FCalculationType == rcRunSum) Columns.push_back(Field);
  }
  Totals.assign(Columns.size(), std::vector<Byte>(40, 0));
  Started.assign(Columns.size(), false);
  Result.SetIndexPos(0);
  // RowBookmarks is called once, before the first row is changed, and each row is then read again
  // through its bookmark; one that can't be read is passed over.
  for (const std::vector<Byte>& Bookmark : RowBookmarks(Result)) {
    if (!ReadBookmarked(Result, Bookmark, Record.data())) continue;
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      const TDIRIDIResultField& Field = *Columns[I];
      const TValue Value = ReadValue(Result, Field.FResultNum, Record.data());
      if (!Value.Blank) {
        // The first value is copied instead of added, so the total starts in the type's own stored
        // form. At most the 40 bytes of the total's buffer are taken.
        if (!Started[I]) {
          std::copy(Value.Bytes.begin(), Value.Bytes.begin() + std::min<std::size_t>(Value.Bytes.size(), 40),
                    Totals[I].begin());
          Started[I] = true;
        } else {
          AddInto(Field.FResultDataType, Field.FResultDataDecimals, Totals[I].data(), Value.Bytes.data());
        }
      }
      // A blank row after the first value shows the total so far, while blanks before it stay
      // blank: blank, 10, blank, 5 becomes blank, 10, 10, 15.
      if (Started[I]) Result.PutPhysicalField(Field.FResultNum, Record.data(), Totals[I].data(), false);
    }
    Result.ModifyRecord(Record.data(), true, false, false);
  }
}

// Finishes the stored group rows one by one. Both steps work on the row in memory, which is then
// written back once.
void FinishGroupRows(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  std::vector<Byte> Record(Result.RecordSize());
  Result.SetIndexPos(IndexPosOf(Result, "GroupBy"));
  for (const std::vector<Byte>& Bookmark : RowBookmarks(Result)) {
    if (!ReadBookmarked(Result, Bookmark, Record.data())) continue;
    FinishAggregates(Query, Record.data());
    Result.ModifyRecord(Record.data(), true, false, false);
  }
}

// Deletes the group rows that fail HAVING. It reads finished columns, so it has to follow
// FinishGroupRows.
void ApplyHaving(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  std::vector<Byte> Record(Result.RecordSize());
  TDIRIDIExprToken* Having = Query.FHavingExpressionTokens;
  Result.SetIndexPos(0);
  for (const std::vector<Byte>& Bookmark : RowBookmarks(Result)) {
    if (!ReadBookmarked(Result, Bookmark, Record.data())) continue;
    EvaluateExpression(Having, Record.data(), &Query, &ResultFieldValueCallback, Query.EvaluationLocale());
    // An unknown result drops the row just as false does. The boolean takes two bytes, and either
    // being nonzero means true.
    const bool Keep = !Having->IsNull && (Having->Value()[0] != 0 || Having->Value()[1] != 0);
    if (!Keep) Result.DeleteRecord(Record.data(), false);
  }
}

// Answers a lone COUNT, MIN or MAX without reading all the rows: the count comes from the cursor,
// the others from one end of an index. Just the first result column is filled, so the query must
// have been marked for this beforehand.
bool ProduceSimpleFunctionRow(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  TDIRIDISourceTable& Master = *Query.MasterSourceTable();
  TDIRIDICursor& Source = *Master.FCursor;
  const TDIRIDIResultField& Field = *Query.FResultFields.FirstItem();
  std::vector<Byte> Row(Result.RecordSize());
  Result.InitRecord(Row.data());
  if (Field.FCalculationType == rcCount) {
    Byte Count[4];
    PutInt32LE(Count, Source.RecordCount());
    Result.PutPhysicalField(Field.FResultNum, Row.data(), Count, false);
  } else {
    Source.SetIndexPos(Query.FSimpleFunctionIndexPos);
    const TDIRIDIIndexDefinition* Index = Source.GetIndexDefinition(Query.FSimpleFunctionIndexPos);
    // The first key field's own direction puts the smallest value first or
    // last; the index-wide flag only says some field is descending.
    const bool Descending = Index != nullptr && Index->KeyDescendingFields[0];
    // MIN reads from the start of an ascending index and from the end of a descending one, and MAX
    // the other way round: MAX with Descending true gives false != true, so it starts at the
    // beginning.
    const bool FromStart = (Field.FCalculationType == rcMin) != Descending;
    const TDIRIDIFieldDefinition* Definition = Source.GetPhysicalFieldDefinition(Field.FFieldNum);
    std::vector<Byte> Record(Source.RecordSize());
    std::vector<Byte> Value(static_cast<std::size_t>(Definition->DataSize) + 1, 0);
    if (FromStart) {
      Source.SetToBegin();
    } else {
      Source.SetToEnd();
    }
    // Blank values at that end are passed over until the first real one. If there is none, the
    // column stays as InitRecord left it.
    while ((FromStart ? Source.GetNextRecord(Record.data()) : Source.GetPriorRecord(Record.data())) == 0) {
      bool Blank = true;
      ReadFieldData(*Definition, Record.data(), Blank, Value.data());
      if (Blank) continue;
      Result.PutPhysicalField(Field.FResultNum, Row.data(), Value.data(), false);
      break;
    }
    // The index was chosen for this lookup alone, so the source goes back to its physical order.
    Source.SetIndexPos(PhysicalIndexPos);
  }
  if (Query.FMaxNumOfRows != 0) Result.AppendRecord(Row.data(), false, false, false, true, false);
  bool Abort = false;
  // The answer in Abort isn't used, as the work is already done.
  Query.DoAbortProgress(100, Abort);
  return true;
}

}  // namespace

// One row for a query without GROUP BY. FOther gathers the group while FRow takes each further
// candidate, and nothing is stored in the table until the end.
bool ProduceSingleGroupedRow(TDIRIDIQueryManager& Query) {
  if (Query.FSimpleFunctionResult) return ProduceSimpleFunctionRow(Query);
  TDIRIDICursor& Result = *Query.FResultCursor;
  TRowProducer Producer(Query);
  bool First = true;
  const bool Completed = Producer.Run([&] {
    // The first candidate is filled straight into FOther and becomes the group, so the aggregates
    // start with its values and don't need a start value of their own.
    Producer.FillResultRow(First ? Producer.FOther.data() : Producer.FRow.data());
    if (!First) {
      CombineRow(Query, Producer.FOther.data(), Producer.FRow.data());
      if (Query.FHasBlobFields) FreeRowBlobs(Query, Producer.FRow.data());
    }
    First = false;
    return true;
  });
  // An aborted run leaves before the append, so no half-gathered row is stored.
  if (!Completed) return false;
  // With no candidates there is still a row: its counts are 0, and the other columns stay as
  // InitRecord leaves them. Expressions over aggregates are computed from these just below.
  if (First) {
    Result.InitRecord(Producer.FOther.data());
    Byte Zero[4];
    PutInt32LE(Zero, 0);
    for (const TDIRIDIResultField* Field : Query.FResultFields) {
      if (Field->FCalculationType == rcCount && !Field->FIsAggregateExpression) {
        Result.PutPhysicalField(Field->FResultNum, Producer.FOther.data(), Zero, false);
      }
    }
  }
  FinishAggregates(Query, Producer.FOther.data());
  if (Query.FMaxNumOfRows != 0) Result.AppendRecord(Producer.FOther.data(), false, false, false, true, false);
  // The BLOB buffers go only now, because the append still needs the group row's.
  if (Query.FHasBlobFields) Result.FreeAllBlobs(true, true);
  return true;
}

// Gathers the groups, in memory first and in the result table when that isn't possible, then
// completes the stored rows in a fixed order of passes.
bool ProduceGroupedRows(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  const Integer GroupColumns = Query.FGroupByFields.Count();
  TRowProducer Producer(Query);
  // The groups gather in memory, unless their rows hold blobs; past the
  // memory bound, those gathered are written and the rest of the rows go
  // to their groups in the table.
  std::optional<TGroupRows> Groups;
  // The memory path finds groups by the index key, so the grouping columns must fit within the key
  // fields of the result's current index.
  if (!Query.FHasBlobFields && GroupColumns >= 1 && GroupColumns <= Result.KeyFieldCount()) {
    Groups.emplace(Result, GroupColumns);
  }
  const bool Completed = Producer.Run([&] {
    Producer.FillResultRow(Producer.FRow.data());
    if (Groups) {
      if (TGroupRows::TGroup* Group = Groups->Find(Producer.FRow.data())) {
        CombineRow(Query, Group->Row.data(), Producer.FRow.data());
        // Tells Write that this row no longer equals the one that began the group.
        Group->Combined = true;
      } else if (Groups->Full()) {
        // The groups must be in the table before the object goes: with Groups empty, later rows
        // look for their group there, and one that wasn't written would begin a second time.
        Groups->Write();
        Groups.reset();
      }
      return true;
    }
    // The table path: the index finds the group by its leading GroupColumns key fields and reads
    // it into FOther, where the row is combined and then written back.
    if (Result.Find(false, Producer.FRow.data(), GroupColumns, false, 0, Producer.FOther.data())) {
      CombineRow(Query, Producer.FOther.data(), Producer.FRow.data());
      if (Query.FHasBlobFields) FreeRowBlobs(Query, Producer.FRow.data());
      Result.ModifyRecord(Producer.FOther.data(), true, false, false);
    } else {
      Result.AppendRecord(Producer.FRow.data(), false, false, false, true, false);
    }
    if (Query.FHasBlobFields) Result.FreeAllBlobs(true, true);
    return true;
  });
  // An abort keeps the groups made so far, as the table would have.
  if (Groups) Groups->Write();
  // After an abort the passes below are skipped, so an AVG column in the rows kept still holds its
  // sum.
  if (!Completed) return false;
  // The order of these passes counts. Running sums go over all groups, so a group that HAVING
  // removes later has still added to the totals. AVG, STDDEV and expressions are finished before
  // HAVING tests them.
  if (Query.FHasRunSums) ApplyRunningSums(Query);
  if (NeedsFinishing(Query)) FinishGroupRows(Query);
  if (Query.FHasHavingExpression && Query.FHavingExpressionTokens != nullptr) ApplyHaving(Query);
  Result.SetIndexPos(0);
  // The cut comes last, so TOP counts the groups that passed HAVING. With merged queries pending
  // it isn't made here, and a negative FTopRows means no cut.
  if (Query.FMergeQueries.Empty() && Query.FTopRows >= 0) CutRows(Query, Query.FTopRows);
  return true;
}

}  // namespace diridi
