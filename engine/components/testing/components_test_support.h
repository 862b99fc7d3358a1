// Test helpers of the components: a fresh component layer per test (the
// global engine component and the default session "Default"), scratch
// directories named as the engine names paths, and a check of an error's
// class and message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/engine/engine_component.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi::testing {

// The component layer as a fresh process has it.
class ComponentsTest : public ::testing::Test {
 protected:
  ComponentsTest() { InitializeComponents(); }
  ~ComponentsTest() override { FinalizeComponents(); }
};

// A scratch directory and its name as the engine writes paths.
class TEngineDir {
 public:
  WideString Path() const { return ToWide(OSPathToEnginePath(FDir.Path())); }
  const std::string& OSPath() const { return FDir.Path(); }
  std::string File(const std::string& Name) const { return FDir.File(Name); }

 private:
  TScratchDir FDir;
};

// The message of the EDIRIDIError (or subclass) Call raises; "" when it
// raises nothing, "<other>" for another exception.
inline std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIError& E) {
    return E.what();
  } catch (...) {
    return "<other>";
  }
  return {};
}

// The engine error code Call raises; 0 when it raises no engine error.
inline Word EngineCodeOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

inline std::vector<WideString> Items(const TStrings& List) { return List.ToVector(); }

}  // namespace diridi::testing
