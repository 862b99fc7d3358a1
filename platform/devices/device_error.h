// The failure of a device or an outside library, and the one for a device
// this computer does not have ("not available").
#pragma once

#include "engine/foundation/exceptions.h"

namespace diridi {

class EDeviceError : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

class EDeviceNotAvailable : public EDeviceError {
 public:
  using EDeviceError::EDeviceError;
};

}  // namespace diridi
