// UTF-8 as the page model holds it, read into code points and written back.
// A sequence cut short at the end reads as "?"; nothing else is checked, so
// any bytes read without failing.
#pragma once

#include <string>

namespace diridi {

std::u32string DecodeUtf8(const std::string& Text);
std::string EncodeUtf8(const std::u32string& Text);

}  // namespace diridi
