/*
 * Checks that Currency counts in ten-thousandths, so 3 is stored as 30000, and that an
 * EDIRIDIAbort built without arguments has an empty message.
 */
#include "engine/foundation/base_types.h"

#include <gtest/gtest.h>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

TEST(BaseTypes, CurrencyKeepsFourDecimals) {
  EXPECT_EQ(Currency::FromInt(3).Scaled, 30000);
  EXPECT_LT(Currency::FromScaled(44500), Currency::FromScaled(44501));
}

TEST(BaseTypes, SilentAbortCarriesNoMessage) {
  try {
    throw EDIRIDIAbort();
  } catch (const EDIRIDIException& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace diridi
