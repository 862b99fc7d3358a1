/*
 * Checks both ways RaiseEngineError can end: in the exception of an installed raiser, or in an
 * EDIRIDICodedError when no raiser is installed or the installed one returns. The raiser outlives
 * a single call, so the second test keeps the previous one and puts it back at the end.
 */
#include "engine/foundation/engine_error_raiser.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

// Unrelated to EDIRIDICodedError, so catching it shows that the installed raiser threw.
struct TRaised {
  Word Code;
  Integer Line;
};

void ThrowingRaiser(Word ErrorCode, const TDIRIDIErrorDetails& Details) {
  throw TRaised{ErrorCode, Details.Line};
}

void ReturningRaiser(Word, const TDIRIDIErrorDetails&) {}

TEST(EngineErrorRaiserTest, WithoutRaiserThrowsCodedErrorWithDetails) {
  InstallErrorRaiser(nullptr);
  TDIRIDIErrorDetails Details;
  Details.Message = "Expected ) but found end";
  Details.Line = 1;
  Details.Column = 7;
  try {
    RaiseEngineError(10051, Details);
    FAIL() << "nothing raised";
  } catch (const EDIRIDICodedError& E) {
    EXPECT_EQ(E.ErrorCode(), 10051);
    EXPECT_EQ(E.Details().Column, 7);
    // The text carries the code and message; the column is read from Details.
    EXPECT_STREQ(E.what(), "DIRIDI Engine Error # 10051 Expected ) but found end");
  }
}

TEST(EngineErrorRaiserTest, InstalledRaiserIsUsedAndOneThatReturnsStillThrows) {
  TDIRIDIErrorRaiser Previous = InstallErrorRaiser(&ThrowingRaiser);
  TDIRIDIErrorDetails Details;
  Details.Line = 3;
  try {
    RaiseEngineError(9985, Details);
    FAIL() << "nothing raised";
  } catch (const TRaised& R) {
    EXPECT_EQ(R.Code, 9985);
    EXPECT_EQ(R.Line, 3);
  }
  InstallErrorRaiser(&ReturningRaiser);
  EXPECT_THROW(RaiseEngineError(9985), EDIRIDICodedError);
  InstallErrorRaiser(Previous);
}

}  // namespace
}  // namespace diridi
