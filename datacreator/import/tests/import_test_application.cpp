// The QApplication the import tests run in (the import's form is a widget).
#include <QApplication>

#include "platform/testing/scratch.h"

namespace datacreator {
namespace {

[[maybe_unused]] ::testing::Environment* const gImportApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);

}  // namespace
}  // namespace datacreator
