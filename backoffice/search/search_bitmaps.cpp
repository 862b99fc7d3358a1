#include "backoffice/search/search_bitmaps.h"

#include <cstring>

namespace backoffice {

namespace {

// A lens with a light glint, its rim and a handle to the lower right.
const char* const kMagGlass[] = {
    "16 16 5 1",
    ". c None",
    "# c #303038",
    "o c #C8E0F8",
    "w c #FFFFFF",
    "h c #7A4A20",
    "................",
    ".....###........",
    "...#######......",
    "..###ooo###.....",
    "..##wwooo##.....",
    ".##owwoooo##....",
    ".##ooooooo##....",
    ".##ooooooo##....",
    "..##ooooo##.....",
    "..###ooo###.....",
    "...#######hh....",
    ".....###..hhh...",
    "...........hhh..",
    "............hhh.",
    ".............hhh",
    "..............h."};

}  // namespace

QPixmap SearchBitmapResource(const char* Name) {
  if (Name != nullptr && std::strcmp(Name, "MAGGLASS") == 0) return QPixmap(kMagGlass);
  return {};
}

}  // namespace backoffice
