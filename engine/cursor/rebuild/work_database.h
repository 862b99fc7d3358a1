// TDIRIDIWorkDatabase: where a table rebuild (optimise, alter, upgrade)
// makes its new table before it takes the old one's place.
//
//   table in the in-memory database      the database "Memory" at "Temp"
//   temporary tables kept in databases   the table's own directory
//   otherwise                            the session's private directory
//
// The work database is opened through the table's session (an open
// database of the same directory is shared, its use count raised) and
// released again when the object goes, whatever ended the rebuild.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIDatabaseManager;

class TDIRIDIWorkDatabase {
 public:
  explicit TDIRIDIWorkDatabase(TDIRIDIDatabaseManager& TableDatabase);
  ~TDIRIDIWorkDatabase();
  TDIRIDIWorkDatabase(const TDIRIDIWorkDatabase&) = delete;
  TDIRIDIWorkDatabase& operator=(const TDIRIDIWorkDatabase&) = delete;

  TDIRIDIDatabaseManager& Database() const { return *FDatabase; }
  // The work database's files lie in the table's own directory.
  bool SharesTableDirectory() const;

  // The directory the rule above picks for TableDatabase.
  static AnsiString Directory(const TDIRIDIDatabaseManager& TableDatabase);

 private:
  TDIRIDIDatabaseManager& FTableDatabase;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
};

}  // namespace diridi
