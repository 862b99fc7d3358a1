// The one place that raises the conversion error.
//
// Every reader of value text (dates, times, numbers, booleans, currency)
// reports a text it cannot read through ConvertErrorFmt, so the exception
// kind and the message layout stay the same everywhere. The message is the
// format with each "%s" replaced, in order, by the next argument ("%%" gives
// one "%"); a "%s" without an argument stays empty.
//
// Thread-safe: no state.
#pragma once

#include <initializer_list>
#include <string_view>

#include "engine/foundation/exceptions.h"

namespace diridi {

[[noreturn]] void ConvertErrorFmt(std::string_view Format,
                                  std::initializer_list<std::string_view> Args);

}  // namespace diridi
