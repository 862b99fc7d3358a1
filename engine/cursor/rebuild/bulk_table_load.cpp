#include "engine/cursor/rebuild/bulk_table_load.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/record.h"

namespace diridi {

bool TDIRIDIBulkLoad::Possible(TDIRIDICursor& Target) {
  TDIRIDITableManager* Table = Target.TableManager();
  if (Table == nullptr || Target.IsRemote() || Table->HasBlobFields()) return false;
  for (Integer Pos = 1; Pos <= Target.PhysicalFieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = Target.GetPhysicalFieldDefinitionByPos(Pos);
    if (Field == nullptr || Field->DataType == DIRIDI_BLOB || Target.IsTextIndexField(Field->FieldNum)) return false;
  }
  return Table->RecordCount() == 0 && Table->PhysicalRecordsUsed() == 0;
}

TDIRIDIBulkLoad::TDIRIDIBulkLoad(TDIRIDICursor& Target) : FTarget(Target), FTable(*Target.TableManager()) {
  const Integer Indexes = FTable.IndexCount();
  for (Integer Pos = 0; Pos <= Indexes; ++Pos) FKeySizes.push_back(FTable.GetIndexDefinition(Pos).KeySize);
  FKeys.resize(FKeySizes.size());
  FKey.resize(MaxKeyBufferSize);
}

void TDIRIDIBulkLoad::Append(Byte* Record) {
  const Integer Size = FTarget.RecordSize();
  // As the cursor's append stores a record: checked, number 0, the hash
  // of that.
  if (FTarget.HasValidityChecks()) FTarget.CheckRecordValidity(Record);
  TDIRIDICursor::PutRecordNo(Record, 0);
  TDIRIDICursor::PutRecordHash(Record, FTarget.CalcRecordHash(Record));
  const Integer Number = FTable.GetNextFreeRecordNumber();
  TDIRIDIRecord* Slot = nullptr;
  FTable.GetRecord(nullptr, Number, false, 0, Slot);
  if (Slot == nullptr || Slot->Number() != Number) FTarget.RaiseCursorError(DIRIDI_READERR);
  FTable.SetNextFreeRecordNumber(Slot->Status() == RecordStatusFree ? Slot->NextFreeNumber() : 0);
  const Integer SlotSize = Slot->Size();
  std::fill_n(Slot->Buffer(), SlotSize, Byte{0});
  std::copy_n(Record, std::min(SlotSize, Size), Slot->Buffer());
  Slot->SetStatus(RecordStatusUsed);
  Slot->SetIsDirty(true);
  FTable.IncRecordCount();
  try {
    // The keys of every index, from the record as stored.
    for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
      BuildRecordKey(FTable, FTable.GetIndexDefinition(static_cast<Integer>(Pos)), Slot->Buffer(), FKey.data());
      FKeys[Pos].insert(FKeys[Pos].end(), FKey.begin(), FKey.begin() + FKeySizes[Pos]);
    }
  } catch (...) {
    FTable.PutRecord(Slot);
    throw;
  }
  FTable.PutRecord(Slot);
  FNumbers.push_back(Number);
}

void TDIRIDIBulkLoad::Finish() {
  TDIRIDIIndexTree Tree(&FTable.IndexFile(), &FTable.DataFile());
  std::vector<Integer> Order;
  std::vector<Byte> Sorted;
  std::vector<Integer> Records;
  const auto Count = static_cast<Integer>(FNumbers.size());
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    Tree.SelectIndex(static_cast<Integer>(Pos));
    const std::size_t Size = FKeySizes[Pos];
    if (Size != Tree.KeySize()) FTarget.RaiseCursorError(DIRIDI_HEADERCORRUPT);
    Tree.SortKeys(FKeys[Pos].data(), Count, Order);
    Sorted.resize(FNumbers.size() * Size);
    Records.resize(FNumbers.size());
    for (std::size_t I = 0; I < Order.size(); ++I) {
      const auto From = static_cast<std::size_t>(Order[I]);
      std::copy_n(FKeys[Pos].data() + From * Size, Size, Sorted.data() + I * Size);
      Records[I] = FNumbers[From];
    }
    // Each index's keys go as soon as it is built.
    std::vector<Byte>().swap(FKeys[Pos]);
    Tree.BuildIndex(Sorted.data(), Records.data(), Count);
  }
  FTarget.FlushBuffers(false, false, true, true, false);
}

}  // namespace diridi
