// Two users editing one record, each through a cursor of its own: the
// cases the local cursor (two sessions, two processes) and the remote
// cursor (two clients of one server) must answer alike. Both cursors are
// open on a table whose field 1 is an Integer and field 2 a String, with
// at least two records; each user's session made ready by
// PrepareEditSession.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi::testing {

// The error code an operation raises; 0 when it succeeds.
inline Word EditCodeOf(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& Error) {
    return Error.ErrorCode();
  }
  return 0;
}

// Each user reads what the table holds (its caches checked on every read)
// and waits little for the other's locks.
inline void PrepareEditSession(TDIRIDISessionManager& Session) {
  Session.SetStrictChangeDetection(true);
  Session.SetLockRetries(1);
  Session.SetLockWait(1);
}

// Cursor's copy of its second record (read without a lock).
inline std::vector<Byte> ReadSecond(TDIRIDICursor& Cursor) {
  std::vector<Byte> Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  EXPECT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  return Record;
}

inline void PutName(TDIRIDICursor& Cursor, std::vector<Byte>& Record, const char* Name) {
  Cursor.PutField(2, Record.data(), Name, false, false);
}

// The name the table holds for the second record now.
inline AnsiString StoredName(TDIRIDICursor& Cursor) {
  std::vector<Byte> Record = ReadSecond(Cursor);
  char Name[32] = {};
  bool Blank = true;
  Cursor.GetField(2, Record.data(), Name, Blank);
  return Blank ? AnsiString() : AnsiString(Name);
}

// How the first user ends its edit of the second record.
enum class TEditEnd { Cancel, Unlock, PostUnchanged, PostChanged };

struct TLockedReadCase {
  const char* Name;
  TEditEnd End;
  Word Expected;  // what the second user's locked read of its copy gives
};

// The second user read the record before the first locked it; after the
// first user's edit ends, the second locks its copy. Only a change of the
// record since the second user read it makes that copy stale.
inline const std::vector<TLockedReadCase>& LockedReadCases() {
  static const std::vector<TLockedReadCase> Cases = {
      {"cancel", TEditEnd::Cancel, 0},
      {"unlock", TEditEnd::Unlock, 0},
      {"post without a change", TEditEnd::PostUnchanged, 0},
      {"post with a change", TEditEnd::PostChanged, DIRIDI_KEYORRECDELETED},
  };
  return Cases;
}

inline void RunLockedReadCase(TDIRIDICursor& First, TDIRIDICursor& Second, const TLockedReadCase& Case) {
  SCOPED_TRACE(Case.Name);
  std::vector<Byte> Theirs = ReadSecond(Second);
  std::vector<Byte> Mine = ReadSecond(First);
  ASSERT_EQ(First.GetCurrentRecord(Mine.data(), true), 0);
  ASSERT_TRUE(First.RecordIsLocked());
  switch (Case.End) {
    case TEditEnd::Cancel: First.CancelRecord(); break;
    case TEditEnd::Unlock: First.UnlockRecord(First.PhysicalRecordNumber(), false); break;
    case TEditEnd::PostUnchanged: First.ModifyRecord(Mine.data(), true, false, false); break;
    case TEditEnd::PostChanged:
      PutName(First, Mine, Case.Name);
      First.ModifyRecord(Mine.data(), true, false, false);
      break;
  }
  EXPECT_FALSE(First.RecordIsLocked());

  Word Code = 0;
  const Word Raised = EditCodeOf([&] { Code = Second.GetCurrentRecord(Theirs.data(), true); });
  EXPECT_EQ(Raised != 0 ? Raised : Code, Case.Expected);
  if (Case.Expected == 0) {
    // The second user holds the record now and its change stands.
    EXPECT_TRUE(Second.RecordIsLocked());
    PutName(Second, Theirs, "second");
    EXPECT_EQ(EditCodeOf([&] { Second.ModifyRecord(Theirs.data(), true, false, false); }), 0);
    EXPECT_EQ(StoredName(First), "second");
  } else {
    // A refused locked read leaves no lock: the first user locks again.
    EXPECT_FALSE(Second.RecordIsLocked());
    std::vector<Byte> Again = ReadSecond(First);
    ASSERT_EQ(First.GetCurrentRecord(Again.data(), true), 0);
    First.CancelRecord();
  }
}

inline void RunLockedReadCases(TDIRIDICursor& First, TDIRIDICursor& Second) {
  for (const TLockedReadCase& Case : LockedReadCases()) RunLockedReadCase(First, Second, Case);
}

// A change written from a copy read without a lock: it stands only while
// the record is still what the copy was read from and nobody holds it.
inline void RunUnlockedModifyCases(TDIRIDICursor& First, TDIRIDICursor& Second) {
  {
    SCOPED_TRACE("nobody else changed the record");
    std::vector<Byte> Theirs = ReadSecond(Second);
    PutName(Second, Theirs, "quiet");
    EXPECT_EQ(EditCodeOf([&] { Second.ModifyRecord(Theirs.data(), true, false, false); }), 0);
    EXPECT_EQ(StoredName(First), "quiet");
  }
  {
    SCOPED_TRACE("the first user changed it after the copy was read");
    std::vector<Byte> Theirs = ReadSecond(Second);
    std::vector<Byte> Mine = ReadSecond(First);
    ASSERT_EQ(First.GetCurrentRecord(Mine.data(), true), 0);
    PutName(First, Mine, "first");
    First.ModifyRecord(Mine.data(), true, false, false);
    PutName(Second, Theirs, "stale");
    EXPECT_EQ(EditCodeOf([&] { Second.ModifyRecord(Theirs.data(), true, false, false); }),
              DIRIDI_KEYORRECDELETED);
    EXPECT_EQ(StoredName(First), "first");
    EXPECT_FALSE(Second.RecordIsLocked());
  }
  {
    SCOPED_TRACE("the first user holds the record");
    std::vector<Byte> Theirs = ReadSecond(Second);
    std::vector<Byte> Mine = ReadSecond(First);
    ASSERT_EQ(First.GetCurrentRecord(Mine.data(), true), 0);
    PutName(Second, Theirs, "intruder");
    EXPECT_EQ(EditCodeOf([&] { Second.ModifyRecord(Theirs.data(), true, false, false); }),
              DIRIDI_RECLOCKFAILED);
    EXPECT_EQ(StoredName(Second), "first");
    PutName(First, Mine, "holder");
    First.ModifyRecord(Mine.data(), true, false, false);
    EXPECT_EQ(StoredName(Second), "holder");
  }
}

// Without strict change detection a user's read may come from its caches
// after another user's change (by design: the caches are checked when they
// miss). Such a copy is stale: locking it is refused with 8708, which also
// brings the user's view up to date, and nothing is written from it.
inline void RunCachedCopyCase(TDIRIDICursor& First, TDIRIDICursor& Second) {
  First.SessionManager()->SetStrictChangeDetection(false);
  ReadSecond(First);  // now in First's caches
  std::vector<Byte> Theirs = ReadSecond(Second);
  ASSERT_EQ(Second.GetCurrentRecord(Theirs.data(), true), 0);
  PutName(Second, Theirs, "changed");
  Second.ModifyRecord(Theirs.data(), true, false, false);

  std::vector<Byte> Cached = ReadSecond(First);
  ASSERT_NE(StoredName(First), "changed") << "the cached copy was expected";
  EXPECT_EQ(EditCodeOf([&] { First.GetCurrentRecord(Cached.data(), true); }), DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First.RecordIsLocked());
  PutName(First, Cached, "from the cache");
  EXPECT_EQ(EditCodeOf([&] { First.ModifyRecord(Cached.data(), true, false, false); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(StoredName(First), "changed");
  std::vector<Byte> Fresh = ReadSecond(First);
  EXPECT_EQ(First.GetCurrentRecord(Fresh.data(), true), 0);
  First.CancelRecord();
  First.SessionManager()->SetStrictChangeDetection(true);
}

}  // namespace diridi::testing
