// The QApplication every test of this program runs in, and the engine's
// components for the remote sessions discovery opens.
#include <QApplication>

#include "engine/components/engine/engine_component.h"
#include "platform/testing/scratch.h"

namespace {

class TComponentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { diridi::InitializeComponents(); }
  void TearDown() override { diridi::FinalizeComponents(); }
};

[[maybe_unused]] ::testing::Environment* const gDiscoveryApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);
[[maybe_unused]] ::testing::Environment* const gDiscoveryComponents =
    ::testing::AddGlobalTestEnvironment(new TComponentsEnvironment);

}  // namespace
