// SetToBeginOnAppendedOnly: a refilled one-row result placed before its
// row without reading it again.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

bool TDIRIDICursor::SetToBeginOnAppendedOnly() {
  CheckOpen();
  // The record held is the one stored only while no other process can
  // write the table: an exclusive local one.
  if (IsRemote() || FTableManager == nullptr || !FExclusive) return false;
  if (IsPhysicalNavigation() || FIndexPos == NoIndexPos || FRangeInEffect || FFiltersInEffect ||
      FHasExpressionFields || FCachedUpdates || FRecordsInUsePending || FilterKeyMode() || FBOF || FEOF ||
      FCurrentRecord == nullptr || FCurRecordNumber < 1 || FCurrentRecord->Number() != FCurRecordNumber ||
      FCurrentRecord->Size() != FRecordSize || GetRecordStatus(FCurrentRecord->Buffer()) == RecordStatusFree) {
    return false;
  }
  bool Placed = false;
  {
    TDIRIDITableReadBracket Read(*this);
    const TDIRIDIDataHeader& Header = FTableManager->DataFile().Header();
    if (PhysicalRecordsUsed() != 1 || TotalRecordCount() != 1 || Header.RecordCount != 1 ||
        Header.NextFreeRecord != 0) {
      return false;
    }
    const Integer Appended = FCurRecordNumber;
    // What SetToBegin does, the read of the first record aside: the first
    // key is the appended record's, and the whole index's first.
    SetToFirst();
    if (!FBOF && !FEOF && FCurRecordNumber == Appended && FCurKeyCounter == 1 && FCurLeafNumber >= 1) {
      FReadMark = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
      FBOF = true;
      NoteBeginMark();
      Placed = true;
    }
  }
  // Placed elsewhere: the record held is not the one found.
  if (!Placed) SetToBegin();
  return true;
}

}  // namespace diridi
