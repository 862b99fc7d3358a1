// TDIRIDITableFileMoves: renames of a table's files (and the deletion of
// what they leave over) that a crash never leaves half made.
//
// A rebuild puts its new files in place of the old ones, a rename moves a
// table's files to new names: several renames, and a process that dies
// between two of them would leave a table missing a file. So before the
// first rename the whole list goes into an intent file beside the table
// (the table's name with ".moves"), synced, and its directory synced. Then
// the moves are made in order, the directory synced, and the intent file
// removed. A process that dies on the way leaves the intent behind; the
// next one to open, create, delete, rename or look for the table
// (FinishTableFileMoves) makes the moves that are left and removes it. So
// a crash leaves the table whole: as it was, while no intent was written,
// or as the moves make it.
//
// While a live process makes the moves it holds its first intent file open
// exclusively; a process that comes to finish them waits for it (up to the
// engine's write lock timeout, then 11013). A rename of one table to
// another name writes the same intent under both tables' names, the first
// the one held, so that either name leads to it; the second goes first
// when the moves are done. Every name an intent moves belongs to the
// tables it is written for (their files, backups and reserved names), and
// every operation on those tables finishes the intent first: nothing else
// can take one of its names meanwhile.
//
// Which moves are made is read from the files: a rename whose source is
// gone was made, as was one whose source is a name a later rename of the
// list has (already) filled; a deletion whose file is gone was made.
//
// Intent file (little-endian):
//    0  magic "DIRMOVE1"
//    8  count of intent files (UInt16), count of moves (UInt16)
//   12  the intent files, then for each move: kind (Byte: 0 rename,
//       1 delete), its file, and for a rename the new name; each name a
//       length (UInt16) and its bytes: a bare name lies in the directory of
//       the intent file being read, any other is a whole engine path
//  end  CRC-32 of every byte before it (UInt32)
// A file that is not whole was never followed by a move: it is removed,
// and with it the others when one of several is missing or not whole
// (the moves begin once all are written, and the others go first when the
// moves are done).
//
// In memory (a database whose files die with the process) the moves are
// made without an intent. One thread per object.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

// One move: From renamed to To, or deleted (To empty).
struct TDIRIDIFileMove {
  AnsiString From;
  AnsiString To;
  bool IsRename() const { return !To.empty(); }
};

// The intent file of the table TableName in Directory (engine paths,
// Directory with its trailing delimiter).
AnsiString TableMovesFileName(const AnsiString& Directory, const AnsiString& TableName);

// Finishes the moves a process that died left for the table TableName of
// Directory (on disk); one look at the disk when there are none. Raises
// when a move cannot be made (the intent stays for a later try).
void FinishTableFileMoves(const AnsiString& Directory, const AnsiString& TableName);

class TDIRIDITableFileMoves {
 public:
  // IntentFiles: engine paths, the first the one held while moving; none
  // for files in memory.
  TDIRIDITableFileMoves(bool InMemory, std::vector<AnsiString> IntentFiles);
  ~TDIRIDITableFileMoves();
  TDIRIDITableFileMoves(const TDIRIDITableFileMoves&) = delete;
  TDIRIDITableFileMoves& operator=(const TDIRIDITableFileMoves&) = delete;

  // Engine paths. Deletions are made after every rename.
  void Rename(const AnsiString& From, const AnsiString& To);
  void Delete(const AnsiString& Name);

  // Writes the intent (on disk): from here on a crash is finished by the
  // next FinishTableFileMoves. A failure raises with nothing moved and no
  // intent left.
  void Commit();
  // Makes the moves (Commit first, on disk), AfterRename after each
  // rename. A rename that fails takes back the renames made, removes the
  // intent and raises; when one cannot be taken back the intent stays, to
  // be finished by the next open (Pending). A deletion that fails changes
  // nothing of the result.
  void Run(const std::function<void(const TDIRIDIFileMove&)>& AfterRename = {});
  // A failed Run left the moves to be finished by a later open.
  bool Pending() const { return FPending; }

 private:
  void RemoveIntent() noexcept;

  const bool FInMemory;
  std::vector<AnsiString> FIntentFiles;
  std::vector<TDIRIDIFileMove> FMoves;
  Integer FHeld = -1;  // the first intent file's handle while moving
  bool FPending = false;
};

}  // namespace diridi
