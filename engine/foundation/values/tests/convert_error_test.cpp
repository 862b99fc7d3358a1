/*
 * Checks the message that ConvertErrorFmt raises, captured as text by ErrorOf, for matching,
 * missing and surplus arguments.
 */
#include "engine/foundation/values/convert_error.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::ErrorOf;

TEST(ConvertError, ArgumentsFillThePlaceholdersInOrder) {
  const struct {
    const char* Format;
    std::initializer_list<std::string_view> Args;
    const char* Message;
  } cases[] = {
      {"'%s' is not a valid date", {"2024-02-30"}, "'2024-02-30' is not a valid date"},
      {"%s and %s", {"a", "b"}, "a and b"},
      {"50%% of '%s'", {"x"}, "50% of 'x'"},
      {"'%s' or '%s'", {"only"}, "'only' or ''"},     // a missing argument stays empty
      {"no placeholder", {"unused"}, "no placeholder"},
      {"%d stays, and so does a last %", {}, "%d stays, and so does a last %"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ConvertErrorFmt(c.Format, c.Args); }), c.Message) << c.Format;
  }
}

// Inserted text must not be scanned again: otherwise the "%s" inside the first argument would take
// "c", and its "%%" would shrink to one percent sign.
TEST(ConvertError, PlaceholdersInsideAnArgumentStayAsTheyAre) {
  EXPECT_EQ(ErrorOf([] { ConvertErrorFmt("[%s] %s", {"a%sb%%", "c"}); }), "[a%sb%%] c");
}

}  // namespace
}  // namespace diridi
