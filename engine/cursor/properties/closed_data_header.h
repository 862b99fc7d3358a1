// Reads a table's data header without opening the table: the properties
// of a closed table, and the checks that deleting or renaming a table
// makes first (the table must exist, be a table of this engine and, when
// encrypted, have a password the session knows).
//
// The data file is opened shared for reading and writing, its first 512
// bytes read under the file's in-process lock, and the file closed again.
// A current header (version 6) must carry the engine's signature; an older
// one (versions 0 to 5, older_data_header.h) is converted; a later version
// is not a table of this engine.
//
// Errors: 11010 (no such file, from the file layer), 12036 (not a valid
// table), 10498 (encrypted and no password known or given by the hook),
// each naming the table and database given in Names.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

// What the header reader needs of the session's passwords.
class TDIRIDIHeaderPasswords {
 public:
  virtual ~TDIRIDIHeaderPasswords() = default;
  // The text of the session password that fits a current header's Digest.
  virtual bool FindPasswordByDigest(const TMD5Digest& Digest, AnsiString& Password) = 0;
  // Whether the session holds this password text.
  virtual bool HoldsPassword(const AnsiString& Password) = 0;
  // The password hook: True when it gave the session a password to try.
  virtual bool AskForPassword() = 0;
};

// Header and the matching password (empty for a table that is not
// encrypted).
void ReadClosedDataHeader(const AnsiString& FileName, bool InMemory,
                          const TDIRIDITableErrorNames& Names, TDIRIDIHeaderPasswords& Passwords,
                          TDIRIDIDataHeader& Header, AnsiString& Password);

}  // namespace diridi
