// What the files of a table need from the objects above them.
//
// A table's data, index and blob files (buffered_file.h and its kinds) are
// owned by the table's manager and read on behalf of a cursor. Both live in
// higher layers (the table manager, the cursor), so the files see them only
// through these two small interfaces, which those layers implement. Tests
// implement them with simple fakes.
//
// Threads: a table manager and its files are used by one thread at a time
// (the owner serialises its cursors); none of these calls is made from
// another thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

class TDIRIDIBufferedFile;
class TDIRIDICryptoContext;

// The owner of a table's files: the table manager of one table in one
// database of one session. It outlives its files.
class TDIRIDITableFileOwner {
 public:
  virtual ~TDIRIDITableFileOwner() = default;

  // Names in error contexts: the table's name and its database's name.
  virtual AnsiString TableName() const = 0;
  virtual AnsiString ProperDatabaseName() const = 0;
  // The name the files give as their proper file name (the table name as
  // the database shows it).
  virtual AnsiString ProperTableName() const = 0;

  // True while the table takes part in an open transaction. The caches then
  // keep every changed block in memory (they grow rather than write), so
  // that a rollback, which drops the caches, leaves the files exactly as
  // they were; the commit flushes.
  virtual bool InTransaction() const = 0;

  // Set by the files whenever they change the file (a header, definitions
  // or blocks written, the file cut); the owner clears it when it has told
  // other users of the table about the change.
  virtual bool WrittenTo() const = 0;
  virtual void SetWrittenTo(bool Value) = 0;

  // The session asks that every header and definition write also reaches
  // the disk at once.
  virtual bool ForceBufferFlush() const = 0;

  // The cipher of an encrypted table (nullptr while the table has none);
  // set up by CheckTablePassword. Owned by the owner.
  virtual TDIRIDICryptoContext* CryptoContext() = 0;
  // Called when an encrypted table's file is opened, with the digest stored
  // in its header: the owner finds the session password that matches it and
  // keys CryptoContext with it, or raises 10498 (DIRIDI_NOTSUFFTABLERIGHTS).
  virtual void CheckTablePassword(const TMD5Digest& StoredDigest) = 0;

  // Told before File writes NumBytes at Position (0 bytes: the file is cut
  // there), so that what it overwrites can be saved first; with Announce
  // the write comes later in the same flush (nothing needs to reach the
  // disk yet). AfterFileWrite follows every write told of without
  // Announce (Failed when it raised). The default saves nothing.
  virtual void BeforeFileWrite(TDIRIDIBufferedFile& File, LargeInt Position, Integer NumBytes,
                               bool Announce) {
    (void)File;
    (void)Position;
    (void)NumBytes;
    (void)Announce;
  }
  virtual void AfterFileWrite(bool Failed) { (void)Failed; }
};

// The cursor on whose behalf a file is read. Calls that take a cursor accept
// nullptr (an internal read: no read-ahead, no change check, no log).
class TDIRIDITableFileCursor {
 public:
  virtual ~TDIRIDITableFileCursor() = default;

  // How many records (data file) or blob blocks (blob file) a cache miss
  // should read at once in Direction (1 forward, 2 backward); at least 1.
  virtual Integer GetRecordsToReadAhead(Byte Direction) = 0;
  virtual Integer GetBlocksToReadAhead(Byte Direction) = 0;
  // Told before each blob block fetch how many blocks the chain still
  // needs from that block on (1 for a chain's first block), so that
  // GetBlocksToReadAhead can answer for the read under way.
  virtual void SetBlocksToReadAhead(Integer BlocksNeeded) { (void)BlocksNeeded; }

  // Called before a cache miss reads the file. The cursor takes the table
  // read lock as its session's change detection asks (not when the session
  // detects changes strictly, nor for an exclusive or read-only cursor) and
  // answers True when that showed that another process changed the table:
  // the read is then not made, and the caller refreshes and asks again.
  virtual bool ReadLockTableChanged() = 0;

  // One line of the verify or repair log.
  virtual void DoLog(const AnsiString& Message) = 0;
};

}  // namespace diridi
