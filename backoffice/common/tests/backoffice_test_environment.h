// The environment of every test program of the main program's library: the
// QApplication the dialogs need, and the engine's components for the
// sessions the tests open. Including this header in one file of a test
// program registers both once (inline variables).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "engine/components/engine/engine_component.h"
#include "platform/testing/scratch.h"

namespace backoffice::testing {

class TComponentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { diridi::InitializeComponents(); }
  void TearDown() override { diridi::FinalizeComponents(); }
};

[[maybe_unused]] inline ::testing::Environment* const gBackofficeApp =
    ::testing::AddGlobalTestEnvironment(new diridi::TQtTestApplication<QApplication>);
[[maybe_unused]] inline ::testing::Environment* const gBackofficeComponents =
    ::testing::AddGlobalTestEnvironment(new TComponentsEnvironment);

}  // namespace backoffice::testing
