// The small types every component shares: rights, statement types, the
// schedule types of server events, the server log record, the word list
// and the conversions between them and the engine's values.
//
// Rights travel and are stored as an Integer whose bit n is right n
// (TDatabaseRight and TProcedureRight order). Statement types arrive from
// the engine as codes 1..22 in the engine's own order and are mapped onto
// TSQLStatementType. Event days of month and of week are stored by the
// server one higher than their ordinals here.
//
// TLogRecord is one entry of a server's log, exchanged byte for byte as
// the 416-byte record laid out in engine/storage/engine/server_log_record.h.
//
// Pure functions; any thread.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/locale_string_list.h"
#include "engine/storage/engine/server_log_record.h"
#include "engine/storage/engine/user_rights.h"

namespace diridi {

enum TEngineType : Byte { etClient = 0, etServer = 1 };

// The engine's rights Integer and back: bit for bit; bits beyond the
// enumeration are dropped when read.
Integer DatabaseRightsToInteger(TDatabaseRights Rights);
TDatabaseRights IntegerToDatabaseRights(Integer Value);
Integer ProcedureRightsToInteger(TProcedureRights Rights);
TProcedureRights IntegerToProcedureRights(Integer Value);

enum TSQLStatementType : Byte {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stEmptyTable,
  stOptimizeTable,
  stExportTable,
  stImportTable,
  stVerifyTable,
  stRepairTable,
  stUpgradeTable,
  stDropIndex,
  stDropTable,
  stRenameTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction,
  stBackup,
  stRestore
};

// The engine's statement code (1..22) as a TSQLStatementType; stUnknown
// for any other code.
TSQLStatementType EngineToStatementType(Integer Code);

enum TEventRunType : Byte { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
// md1st .. md31st are 0..30.
enum TEventDayOfMonth : Byte {
  md1st = 0,
  md31st = 30,
  mdFirstDayOfWeek = 31,
  mdSecondDayOfWeek,
  mdThirdDayOfWeek,
  mdFourthDayOfWeek,
  mdLastDayOfWeek
};
enum TEventDayOfWeek : Byte {
  wdSunday,
  wdMonday,
  wdTuesday,
  wdWednesday,
  wdThursday,
  wdFriday,
  wdSaturday
};

// Indexed 1 (Sunday) .. 7 (Saturday); entry 0 is unused.
struct TEventDays {
  std::array<bool, 8> Days{};
  bool& operator[](int Day) { return Days.at(static_cast<std::size_t>(Day)); }
  bool operator[](int Day) const { return Days.at(static_cast<std::size_t>(Day)); }
  bool operator==(const TEventDays&) const = default;
};
// January first.
using TEventMonths = std::array<bool, 12>;

// The stored day of month and day of week (one higher) and back; a stored
// value out of range reads as the first member.
Byte EventDayOfMonthToStored(TEventDayOfMonth Value);
TEventDayOfMonth StoredToEventDayOfMonth(Byte Value);
Byte EventDayOfWeekToStored(TEventDayOfWeek Value);
TEventDayOfWeek StoredToEventDayOfWeek(Byte Value);


// One entry of a server's log (texts in Windows-1252, as they travel).
struct TLogRecord {
  TDateTime DateTime = 0;
  TLogCategory Category = lcInformation;
  TLogEventType EventType = leNone;
  AnsiString Text;
  Currency ServerVersion{};
  Currency ClientVersion{};
  AnsiString ClientAddress;
  bool ClientEncrypted = false;
  AnsiString ClientUser;
  Word ClientRequest = 0;
  AnsiString ClientRequestName;
  Integer ClientThread = 0;
  Integer ClientSession = 0;

  bool operator==(const TLogRecord&) const = default;
};
static_assert(LogRecordSize == 416);

// The 416 bytes of a log record and back (texts longer than their area
// are cut; a category or event type beyond the enumeration reads as the
// first member).
void PackLogRecord(const TLogRecord& Record, Byte* Into);
TLogRecord UnpackLogRecordBytes(const Byte* From);
TLogRecord ToLogRecord(const TDIRIDILogRecord& Record);
TDIRIDILogRecord ToEngineLogRecord(const TLogRecord& Record);

// The word list handed to BuildWordList: a locale string list.
class TDIRIDIStringList : public TDIRIDILocaleStringList {
 public:
  bool FindUsingPartials(const AnsiString& S, Integer& Index) const override {
    return TDIRIDILocaleStringList::FindUsingPartials(S, Index);
  }
  bool FindPartial(const AnsiString& S, Integer& Index, Integer PartialLength) const override {
    return TDIRIDILocaleStringList::FindPartial(S, Index, PartialLength);
  }
};

}  // namespace diridi
