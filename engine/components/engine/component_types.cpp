/*
 * Converts the components' small types to and from the engine's numbers and records. Values coming
 * from the engine are range checked or mapped before they become enumeration members, while values
 * going to it are cast or shifted directly. Log records pass through TDIRIDILogRecord on their way
 * to and from packed bytes.
 */
#include "engine/components/engine/component_types.h"

namespace diridi {

// The set's bits become the number itself: a set holding the rights with ordinals 0 and 2 gives 1
// + 4 = 5.
Integer DatabaseRightsToInteger(TDatabaseRights Rights) { return static_cast<Integer>(Rights.Bits()); }
TDatabaseRights IntegerToDatabaseRights(Integer Value) {
  return TDatabaseRights::FromBits(static_cast<unsigned>(Value));
}
Integer ProcedureRightsToInteger(TProcedureRights Rights) { return static_cast<Integer>(Rights.Bits()); }
TProcedureRights IntegerToProcedureRights(Integer Value) {
  return TProcedureRights::FromBits(static_cast<unsigned>(Value));
}

// A cast would not do, because the two orders differ after code 5: code 6 is stAlterTable, whereas
// the enumerator with value 6 is stCreateIndex.
TSQLStatementType EngineToStatementType(Integer Code) {
  switch (Code) {
    case 1: return stSelect;
    case 2: return stInsert;
    case 3: return stUpdate;
    case 4: return stDelete;
    case 5: return stCreateTable;
    case 6: return stAlterTable;
    case 7: return stEmptyTable;
    case 8: return stOptimizeTable;
    case 9: return stExportTable;
    case 10: return stImportTable;
    case 11: return stVerifyTable;
    case 12: return stRepairTable;
    case 13: return stUpgradeTable;
    case 14: return stDropTable;
    case 15: return stRenameTable;
    case 16: return stCreateIndex;
    case 17: return stDropIndex;
    case 18: return stStartTransaction;
    case 19: return stRollbackTransaction;
    case 20: return stCommitTransaction;
    case 21: return stBackup;
    case 22: return stRestore;
    default: return stUnknown;
  }
}

Byte EventDayOfMonthToStored(TEventDayOfMonth Value) { return static_cast<Byte>(Value + 1); }
TEventDayOfMonth StoredToEventDayOfMonth(Byte Value) {
  // Accepts 1 to 36, since mdLastDayOfWeek is 35. Thus 31 reads as md31st and 36 as
  // mdLastDayOfWeek, while 0 and 37 read as md1st. The check must come first, as 0 - 1 would not
  // be a member.
  if (Value < 1 || Value > mdLastDayOfWeek + 1) return md1st;
  return static_cast<TEventDayOfMonth>(Value - 1);
}
Byte EventDayOfWeekToStored(TEventDayOfWeek Value) { return static_cast<Byte>(Value + 1); }
TEventDayOfWeek StoredToEventDayOfWeek(Byte Value) {
  // Accepts 1 to 7: 7 reads as wdSaturday, 0 and 8 as wdSunday.
  if (Value < 1 || Value > wdSaturday + 1) return wdSunday;
  return static_cast<TEventDayOfWeek>(Value - 1);
}

// Category and event type are the only fields adjusted. An unknown number is replaced, so
// converting the result back does not restore it.
TLogRecord ToLogRecord(const TDIRIDILogRecord& R) {
  TLogRecord L;
  L.DateTime = R.DateTime;
  L.Category = R.Category <= lcError ? static_cast<TLogCategory>(R.Category) : lcInformation;
  L.EventType = R.EventType <= leVersionMismatch ? static_cast<TLogEventType>(R.EventType) : leNone;
  L.Text = R.Text;
  L.ServerVersion = R.ServerVersion;
  L.ClientVersion = R.ClientVersion;
  L.ClientAddress = R.ClientAddress;
  L.ClientEncrypted = R.ClientEncrypted;
  L.ClientUser = R.ClientUser;
  L.ClientRequest = R.ClientRequest;
  L.ClientRequestName = R.ClientRequestName;
  L.ClientThread = R.ClientThread;
  L.ClientSession = R.ClientSession;
  return L;
}

TDIRIDILogRecord ToEngineLogRecord(const TLogRecord& L) {
  TDIRIDILogRecord R;
  R.DateTime = L.DateTime;
  R.Category = L.Category;
  R.EventType = L.EventType;
  R.Text = L.Text;
  R.ServerVersion = L.ServerVersion;
  R.ClientVersion = L.ClientVersion;
  R.ClientAddress = L.ClientAddress;
  R.ClientEncrypted = L.ClientEncrypted;
  R.ClientUser = L.ClientUser;
  R.ClientRequest = L.ClientRequest;
  R.ClientRequestName = L.ClientRequestName;
  R.ClientThread = L.ClientThread;
  R.ClientSession = L.ClientSession;
  return R;
}

void PackLogRecord(const TLogRecord& Record, Byte* Into) {
  // The argument is a TDIRIDILogRecord, which selects the engine's overload of the same name, so
  // this is not a recursive call. Into must have room for LogRecordSize bytes.
  diridi::PackLogRecord(ToEngineLogRecord(Record), Into);
}

// From must point to a whole packed record, as no length is passed.
TLogRecord UnpackLogRecordBytes(const Byte* From) {
  TDIRIDILogRecord R;
  UnpackLogRecord(From, R);
  return ToLogRecord(R);
}

}  // namespace diridi
