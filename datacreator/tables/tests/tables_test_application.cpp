// The QApplication the tests of the central-office tables run in (the
// conversion and backup forms are widgets).
#include <QApplication>

#include "platform/testing/scratch.h"

namespace datacreator {
namespace {

[[maybe_unused]] ::testing::Environment* const gTablesApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);

}  // namespace
}  // namespace datacreator
