// The page model: a report's pages as they were generated once, before any
// device sees them. Every device, the archive and the preview work from it.
//
// Positions and sizes are points (1/72 inch) from the page's top left
// corner. Texts are UTF-8. Each text run knows the band instance it came
// from (its kind and a number counting every band printed in the report,
// so the rows of one detail band share a number), its element's name and
// export settings, and, when its value was a number, that number.
//
// A value type.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/template/report_template.h"

namespace diridi {

struct TPageItem {
  enum TKind : Byte { ikText, ikLine, ikRectangle, ikPicture };
  TKind Kind = ikText;
  double X = 0, Y = 0, Width = 0, Height = 0;  // a line: from (X, Y) by (Width, Height)
  // Text runs.
  std::string Text;
  std::string FontFamily;  // one of the DejaVu families
  double FontSize = 10;
  bool Bold = false, Italic = false, Underline = false;
  Integer Color = 0;  // 0xRRGGBB: text, pen
  TReportAlignment Alignment = raLeft;
  bool WordWrap = false;
  TReportBandKind BandKind = bkDetail;
  Integer BandNumber = 0;
  std::string ElementName;
  bool Save = false;
  Integer SaveOrder = 0;
  bool IsNumber = false;
  double Number = 0;
  // Lines and rectangles.
  double PenWidth = 0;
  bool Filled = false;
  Integer FillColor = 0xFFFFFF;
  // Pictures: JPEG bytes.
  std::vector<Byte> Picture;

  bool operator==(const TPageItem& Other) const = default;
};

struct TReportPage {
  double Width = 612, Height = 792;
  std::vector<TPageItem> Items;

  bool operator==(const TReportPage& Other) const = default;
};

struct TPageModel {
  std::string Title;
  std::vector<TReportPage> Pages;

  bool operator==(const TPageModel& Other) const = default;
};

// Thousandths of a millimetre as points.
inline double MicronsToPoints(Integer Microns) { return Microns * 72.0 / 25400.0; }

}  // namespace diridi
