// TDIRIDIKeyJoin: a SELECT's join whose condition is equalities between
// target columns and source values, the leading columns of one of the
// target's indexes among them: for each source record it looks the
// source's values up in that index and reads the target through the
// records found, instead of resetting the join's filter.
//
// The records read are those the filter gives, in the same order: the
// visible records whose columns equal the source's values, in physical
// order. A blank source value finds the records whose column is blank, as
// the filter's index range for a NULL constant does. Equalities on columns
// past the index's leading ones are tested on each record found.
//
// Only equalities a hash join could serve qualify (hash_join.h: a type
// whose equal values are equal bytes, the very type of the column, the
// target local and read in physical order); the whole condition must be
// made of them, joined by AND.
//
// Ownership: owned by its join. Threads: a statement is used by one
// thread at a time.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/sql/sources/hash_join.h"

namespace diridi {

class TDIRIDIKeyProbe;
class TDIRIDISparseBitmap;

class TDIRIDIKeyJoin {
 public:
  // The join when Condition qualifies and an index of Target starts with
  // some of its columns (the one that starts with the most); nullptr
  // otherwise.
  static TDIRIDIKeyJoin* ForCondition(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition,
                                      TDIRIDISourceTable& Target);
  ~TDIRIDIKeyJoin();
  TDIRIDIKeyJoin(const TDIRIDIKeyJoin&) = delete;
  TDIRIDIKeyJoin& operator=(const TDIRIDIKeyJoin&) = delete;

  // The target's records matching the current source records (their
  // values evaluated here), in physical order; valid until the next call.
  std::span<const Integer> Matches(TDIRIDIQueryManager& Query);

  Integer IndexPos() const;

  // For tests, on the calling thread: Enabled false keeps every join on
  // its filter (what the look-ups replace); Made counts the key joins
  // made.
  static void SetEnabled(bool Value);
  static Integer Made();

 private:
  TDIRIDIKeyJoin(std::unique_ptr<TDIRIDIKeyProbe> Probe, std::vector<TDIRIDIByteEquality> Keyed,
                 std::vector<TDIRIDIByteEquality> Tested, Integer LocaleID);

  static bool PassesTested(void* Join, const Byte* Record);

  std::unique_ptr<TDIRIDIKeyProbe> FProbe;
  // The equalities on the index's leading columns, in key order, then the
  // others.
  std::vector<TDIRIDIByteEquality> FKeyed;
  std::vector<TDIRIDIByteEquality> FTested;
  Integer FLocaleID;
  Word FKeyLength;
  std::vector<Byte> FKey;
  std::vector<Integer> FNumbers;
  // The numbers found, ANDed with the target's other filters.
  std::unique_ptr<TDIRIDISparseBitmap> FCandidates;
};

}  // namespace diridi
