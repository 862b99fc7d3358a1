/*
 * Raises numbered engine errors through one process-wide function pointer that can be swapped at
 * run time. RaiseEngineError reads the atomic pointer once and calls what it finds, so a
 * concurrent exchange cannot change it between test and call. When the pointer is null, an
 * EDIRIDICodedError is thrown instead.
 */
#include "engine/foundation/engine_error_raiser.h"

#include <atomic>
#include <string>
#include <utility>

namespace diridi {

namespace {

std::atomic<TDIRIDIErrorRaiser> gErrorRaiser{nullptr};

std::string CodedMessage(Word ErrorCode, const TDIRIDIErrorDetails& Details) {
  std::string Text = "DIRIDI Engine Error # " + std::to_string(ErrorCode);
  if (!Details.Message.empty()) Text += " " + Details.Message;
  return Text;
}

}  // namespace

// The base is initialised first, so CodedMessage reads Details before the last initialiser moves
// it away.
EDIRIDICodedError::EDIRIDICodedError(Word ErrorCode, TDIRIDIErrorDetails Details)
    : EDIRIDIError(CodedMessage(ErrorCode, Details)),
      FErrorCode(ErrorCode),
      FDetails(std::move(Details)) {}

TDIRIDIErrorRaiser InstallErrorRaiser(TDIRIDIErrorRaiser Raiser) noexcept {
  return gErrorRaiser.exchange(Raiser, std::memory_order_acq_rel);
}

void RaiseEngineError(Word ErrorCode, const TDIRIDIErrorDetails& Details) {
  if (TDIRIDIErrorRaiser Raiser = gErrorRaiser.load(std::memory_order_acquire)) {
    Raiser(ErrorCode, Details);
  }
  // Also reached if an installed raiser returned instead of throwing.
  throw EDIRIDICodedError(ErrorCode, Details);
}

}  // namespace diridi
