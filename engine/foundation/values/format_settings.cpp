/*
 * Keeps one settings object per thread, built from the struct's own initialisers on first use; the
 * reader, the setter and the guard reach it through ThreadSettings().
 */
#include "engine/foundation/values/format_settings.h"

namespace diridi {

namespace {

TDIRIDIFormatSettings& ThreadSettings() {
  thread_local TDIRIDIFormatSettings settings;
  return settings;
}

}  // namespace

const TDIRIDIFormatSettings& DefaultFormatSettings() {
  static const TDIRIDIFormatSettings defaults;
  return defaults;
}

const TDIRIDIFormatSettings& CurrentFormatSettings() { return ThreadSettings(); }

void SetCurrentFormatSettings(const TDIRIDIFormatSettings& Settings) {
  ThreadSettings() = Settings;
}

// FSaved is copied before the body overwrites the settings. Nested guards must end in reverse
// order.
TDIRIDIFormatSettingsGuard::TDIRIDIFormatSettingsGuard(const TDIRIDIFormatSettings& Settings)
    : FSaved(ThreadSettings()) {
  ThreadSettings() = Settings;
}

TDIRIDIFormatSettingsGuard::~TDIRIDIFormatSettingsGuard() { ThreadSettings() = std::move(FSaved); }

}  // namespace diridi
