/*
 * Keeps two process-wide pointers through which the evaluator reaches services installed by other
 * layers. The pointers are not owned: nothing here deletes what they refer to.
 */
#include "engine/foundation/expr/evaluator_services.h"

#include <atomic>

namespace diridi {

namespace {

std::atomic<TDIRIDIExprDataSources*> gDataSources{nullptr};
std::atomic<TDIRIDICustomFunctionCaller> gCustomFunctionCaller{nullptr};

}  // namespace

// The exchange releases and the load acquires, so a thread that sees the new pointer also sees
// everything written to the object before it was installed.
TDIRIDIExprDataSources* InstallExprDataSources(TDIRIDIExprDataSources* Sources) noexcept {
  return gDataSources.exchange(Sources, std::memory_order_acq_rel);
}

TDIRIDIExprDataSources* InstalledExprDataSources() noexcept {
  return gDataSources.load(std::memory_order_acquire);
}

TDIRIDICustomFunctionCaller InstallCustomFunctionCaller(TDIRIDICustomFunctionCaller Caller) noexcept {
  return gCustomFunctionCaller.exchange(Caller, std::memory_order_acq_rel);
}

TDIRIDICustomFunctionCaller InstalledCustomFunctionCaller() noexcept {
  return gCustomFunctionCaller.load(std::memory_order_acquire);
}

}  // namespace diridi
