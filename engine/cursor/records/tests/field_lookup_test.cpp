/*
 * Checks that a field is found by its number, its 1-based position or its name, and that the
 * out-of-range error quotes what was asked for. The fixture supplies three definitions, the first
 * and last sharing number 7 and differing in name only by case, so each search has to show which
 * of two matches it returns.
 */
#include "engine/cursor/records/field_lookup.h"

#include <gtest/gtest.h>

#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"

namespace diridi::testing {
namespace {

class FieldLookup : public ::testing::Test {
 protected:
  FieldLookup() {
    const std::pair<const char*, Word> Made[] = {{"Name", 7}, {"Qty", 3}, {"name", 7}};
    for (int I = 0; I < 3; ++I) {
      // FPointers owns the definitions; FFields keeps plain pointers to the same objects, so a
      // test compares the address found with the slot expected.
      FPointers[I] = std::make_unique<TDIRIDIFieldDefinition>(MakeField(Made[I].first, DIRIDI_INTEGER));
      FPointers[I]->FieldNum = Made[I].second;
      FFields[I] = FPointers[I].get();
    }
  }

  TDIRIDIScopedEngineManager FEngine;
  std::unique_ptr<TDIRIDIFieldDefinition> FPointers[3];
  TDIRIDIFieldDefinition* FFields[3] = {};
};

TEST_F(FieldLookup, NumbersPositionsAndNamesFindTheFirstMatch) {
  EXPECT_EQ(FindFieldByNumber(FPointers, 7), FFields[0]);
  EXPECT_EQ(FindFieldByNumber(FPointers, 3), FFields[1]);
  EXPECT_EQ(FindFieldByNumber(FPointers, 1), nullptr);
  EXPECT_EQ(FindFieldByPos(FPointers, 1), FFields[0]);
  EXPECT_EQ(FindFieldByPos(FPointers, 3), FFields[2]);
  // With three fields the valid positions are 1 to 3, so 0 and 4 lie just outside.
  for (Integer Outside : {0, 4, -1, 65535}) EXPECT_EQ(FindFieldByPos(FPointers, Outside), nullptr) << Outside;
  EXPECT_EQ(FindFieldByName(FPointers, "NAME", 0), FFields[0]);
  EXPECT_EQ(FindFieldByName(FPointers, "qTY", 1033), FFields[1]);
  EXPECT_EQ(FindFieldByName(FPointers, "Nam", 0), nullptr);
}

TEST_F(FieldLookup, TheErrorNamesWhatWasAskedFor) {
  const TRaisedError Error = RaisedError([] { RaiseFieldOutOfRange({"Orders", "Shop"}, "12"); });
  EXPECT_EQ(Error.Code, DIRIDI_OUTOFRANGE);
  EXPECT_EQ(Error.Message,
            "DIRIDI Engine Error # 9985 Invalid field number or name '12' specified for the table 'Orders'");
}

}  // namespace
}  // namespace diridi::testing
