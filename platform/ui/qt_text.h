// The program's 16-bit texts as Qt's and back; both are UTF-16, so nothing
// is lost either way.
#pragma once

#include <QString>

#include "engine/foundation/base_types.h"

namespace diridi {

inline QString ToQString(const WideString& Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

inline WideString FromQString(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<std::size_t>(Text.size()));
}

}  // namespace diridi
