// "TextFile": one line per detail band, the texts of its saved elements in
// their save order; tab mode joins them with one TAB, unquoted; comma mode
// with ",", quoting a value that holds a comma or a quote. Values lose CR
// and LF; an empty or null value is an empty field; CR LF separates lines,
// none follows the last. UTF-8 without a byte-order mark.
//
// "ReportTextFile": each page on a grid of 10 characters to the inch and 6
// lines to the inch; every text run is set at the cell nearest its top left
// corner, cut to its width and aligned in it; lines end with CR LF and a
// form feed separates pages.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/report/devices/report_devices.h"
#include "platform/report/report_text.h"

namespace diridi {

namespace {

constexpr double kCellWidth = 7.2;   // points: 10 to the inch
constexpr double kCellHeight = 12;   // points: 6 to the inch

std::string WithoutLineBreaks(const std::string& S) {
  std::string Out;
  for (char C : S) {
    if (C != '\r' && C != '\n') Out += C;
  }
  return Out;
}

std::string CommaField(const std::string& S) {
  if (S.find_first_of(",\"") == std::string::npos) return S;
  std::string Out = "\"";
  for (char C : S) Out += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Out + "\"";
}

}  // namespace

std::string TextFileContents(const TPageModel& Model, TTextFileDelimiter Delimiter) {
  // The saved runs of each detail band, in the order the bands printed.
  std::vector<std::vector<const TPageItem*>> Rows;
  Integer LastBand = -1;
  for (const TReportPage& Page : Model.Pages) {
    for (const TPageItem& I : Page.Items) {
      if (I.Kind != TPageItem::ikText || I.BandKind != bkDetail || !I.Save) continue;
      if (Rows.empty() || I.BandNumber != LastBand) Rows.emplace_back();
      LastBand = I.BandNumber;
      Rows.back().push_back(&I);
    }
  }
  std::string Out;
  for (std::size_t R = 0; R < Rows.size(); ++R) {
    auto& Row = Rows[R];
    std::stable_sort(Row.begin(), Row.end(), [](const TPageItem* A, const TPageItem* B) { return A->SaveOrder < B->SaveOrder; });
    if (R > 0) Out += "\r\n";
    for (std::size_t F = 0; F < Row.size(); ++F) {
      if (F > 0) Out += Delimiter == tdTab ? '\t' : ',';
      const std::string Value = WithoutLineBreaks(Row[F]->Text);
      Out += Delimiter == tdTab ? Value : CommaField(Value);
    }
  }
  return Out;
}

std::string ReportTextContents(const TPageModel& Model) {
  std::string Out;
  for (std::size_t P = 0; P < Model.Pages.size(); ++P) {
    const TReportPage& Page = Model.Pages[P];
    const auto Columns = static_cast<std::size_t>(std::max(1.0, std::ceil(Page.Width / kCellWidth)));
    const auto Lines = static_cast<std::size_t>(std::max(1.0, std::ceil(Page.Height / kCellHeight)));
    std::vector<std::u32string> Grid(Lines, std::u32string(Columns, U' '));
    for (const TPageItem& I : Page.Items) {
      if (I.Kind != TPageItem::ikText || I.Text.empty()) continue;
      const long Col = std::lround(I.X / kCellWidth);
      long Row = std::lround(I.Y / kCellHeight);
      const auto Width = static_cast<std::size_t>(std::max(1L, std::lround(I.Width / kCellWidth)));
      const long LastRow = Row + std::max(0L, std::lround(I.Height / kCellHeight) - 1);
      std::string Rest = I.Text;
      for (; Row <= LastRow && !Rest.empty(); ++Row) {
        const std::size_t Break = Rest.find('\n');
        std::u32string Line = DecodeUtf8(Rest.substr(0, Break));
        Rest = Break == std::string::npos ? std::string() : Rest.substr(Break + 1);
        if (!Line.empty() && Line.back() == U'\r') Line.pop_back();
        if (Line.size() > Width) Line.resize(Width);
        std::size_t Pad = 0;
        if (I.Alignment == raRight) Pad = Width - Line.size();
        if (I.Alignment == raCenter) Pad = (Width - Line.size()) / 2;
        if (Row < 0 || static_cast<std::size_t>(Row) >= Lines) continue;
        for (std::size_t K = 0; K < Line.size(); ++K) {
          const long C = Col + static_cast<long>(Pad + K);
          if (C >= 0 && static_cast<std::size_t>(C) < Columns) Grid[static_cast<std::size_t>(Row)][static_cast<std::size_t>(C)] = Line[K];
        }
      }
    }
    if (P > 0) Out += "\f";
    std::size_t Used = Lines;
    while (Used > 0 && Grid[Used - 1].find_first_not_of(U' ') == std::u32string::npos) --Used;
    for (std::size_t L = 0; L < Used; ++L) {
      std::u32string& Line = Grid[L];
      const std::size_t End = Line.find_last_not_of(U' ');
      Line.resize(End == std::u32string::npos ? 0 : End + 1);
      Out += EncodeUtf8(Line) + "\r\n";
    }
  }
  return Out;
}

}  // namespace diridi
