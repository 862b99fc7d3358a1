// The QApplication the data creator's run tests run in.
#include <QApplication>

#include "platform/testing/scratch.h"

namespace datacreator {
namespace {

[[maybe_unused]] ::testing::Environment* const gRunApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);

}  // namespace
}  // namespace datacreator
