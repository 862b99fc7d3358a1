// The bitmaps of the search dialogs, by resource name: "MAGGLASS", the
// magnifying glass on the search button beside a lookup box (16 by 16,
// transparent around it). An unknown name gives a null pixmap.
//
// The user-interface thread only (QPixmap).
#pragma once

#include <QPixmap>

namespace backoffice {

QPixmap SearchBitmapResource(const char* Name);

}  // namespace backoffice
