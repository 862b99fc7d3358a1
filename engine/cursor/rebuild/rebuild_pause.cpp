/*
 * Keeps one process-wide hook in an atomic pointer, null until set, and calls it with each point's
 * name.
 */
#include "engine/cursor/rebuild/rebuild_pause.h"

#include <atomic>

namespace diridi {

namespace {

std::atomic<pDIRIDIRebuildPauseHook> PauseHook{nullptr};

}  // namespace

void SetRebuildPauseHook(pDIRIDIRebuildPauseHook Hook) { PauseHook.store(Hook); }

void RebuildPause(const char* Point) {
  if (pDIRIDIRebuildPauseHook Hook = PauseHook.load(std::memory_order_relaxed)) Hook(Point);
}

}  // namespace diridi
