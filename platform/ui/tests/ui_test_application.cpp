// The QApplication every test of this program runs in.
#include <QApplication>

#include "platform/testing/scratch.h"

namespace diridi {
namespace {

[[maybe_unused]] ::testing::Environment* const gWidgetsApp =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication<QApplication>);

}  // namespace
}  // namespace diridi
