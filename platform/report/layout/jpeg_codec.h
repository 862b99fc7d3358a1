// JPEG through libjpeg: pictures of templates are decoded for drawing, and
// the "JPEG" device encodes its pages. Pixels are 8-bit RGB, rows packed.
//
// A damaged or oversized image (more than 16 million pixels) raises
// EReportError; libjpeg's own failures never leave it as a C++ exception.
// Thread-safe (no shared state).
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TRgbImage {
  int Width = 0, Height = 0;
  std::vector<Byte> Pixels;  // Width * Height * 3
};

TRgbImage DecodeJpeg(const std::vector<Byte>& Jpeg);
std::vector<Byte> EncodeJpeg(const TRgbImage& Image, int Quality);

}  // namespace diridi
