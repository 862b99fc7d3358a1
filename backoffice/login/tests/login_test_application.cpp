// The QApplication every test of this program runs in, and the engine's
// components for the sessions the tests open.
#include <QApplication>

#include "engine/components/engine/engine_component.h"
#include "platform/testing/scratch.h"

namespace {

class TLoginComponentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { diridi::InitializeComponents(); }
  void TearDown() override { diridi::FinalizeComponents(); }
};

[[maybe_unused]] ::testing::Environment* const gLoginApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);
[[maybe_unused]] ::testing::Environment* const gLoginComponents =
    ::testing::AddGlobalTestEnvironment(new TLoginComponentsEnvironment);

}  // namespace
