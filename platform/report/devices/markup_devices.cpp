// "RTF" and "XHTML", both ours.
//
// RTF: the runs of each page gathered into lines (runs whose tops lie
// within two points of each other), each line a paragraph with a tab stop
// at every run's left edge; bold, italic, underline and size kept; a page
// break between pages. Characters past ASCII as the code page's \'hh
// escapes, those it lacks as \uN.
//
// XHTML: a well-formed XHTML 1.0 Strict document, each page a block of
// the page's size holding absolutely placed blocks: texts, lines (a border
// of the pen's width), rectangles, and pictures as JPEG data URIs.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/foundation/text/win1252.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/report_text.h"

namespace diridi {

namespace {

// The result is pure ASCII whatever the input. A carriage return adds nothing, so a CR LF pair
// gives one line break, not two.
std::string RtfEscape(const std::string& Utf8) {
  std::string Out;
  for (char32_t C : DecodeUtf8(Utf8)) {
    if (C == '\\' || C == '{' || C == '}') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C == '\n') {
      // The space ends the control word and is not shown; without it, a following letter would be
      // read as part of the word.
      Out += "\\line ";
    } else if (C == '\r') {
    } else if (C == '\t') {
      Out += "\\tab ";
    } else if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (Byte B = 0; UnicodeToWin1252(C, B)) {
      static const char kHex[] = "0123456789abcdef";
      Out += "\\'";
      // For example, U+00E9 is byte E9 in the code page and becomes \'e9.
      Out += kHex[B >> 4];
      Out += kHex[B & 15];
    } else {
      auto Unit = [&](char32_t U) { Out += "\\u" + std::to_string(static_cast<std::int16_t>(U)) + "?"; };
      if (C >= 0x10000) {
        Unit(0xD800 + ((C - 0x10000) >> 10));
        Unit(0xDC00 + ((C - 0x10000) & 0x3FF));
      } else {
        Unit(C);
      }
    }
  }
  return Out;
}

// RTF measures in twentieths of a point: 595.28 points become 11906.
long Twips(double Points) { return std::lround(Points * 20); }

// Quotes are escaped too, and line feeds become br elements while carriage returns are dropped.
std::string XmlEscape(const std::string& Utf8) {
  std::string Out;
  for (char32_t C : DecodeUtf8(Utf8)) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\r': break;
      case '\n': Out += "<br />"; break;
      default:
        // Characters XML does not allow are left out.
        if ((C < 0x20 && C != '\t') || (C >= 0xD800 && C < 0xE000) || C == 0xFFFE || C == 0xFFFF || C > 0x10FFFF) break;
        Out += EncodeUtf8(std::u32string(1, C));
    }
  }
  return Out;
}

std::string Pt(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.2fpt", V);
  return Buf;
}

// The mask keeps six hex digits, which with the # and the final zero exactly fill the buffer. Red
// is the highest of the three bytes: 0xFF8000 gives #FF8000.
std::string Colour(Integer C) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "#%06X", static_cast<unsigned>(C) & 0xFFFFFF);
  return Buf;
}

// Three bytes become four characters. At the end, missing bytes count as zero and their characters
// are replaced by "=": the single byte 0x4D gives "TQ==".
std::string Base64(const std::vector<Byte>& B) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  for (std::size_t I = 0; I < B.size(); I += 3) {
    const unsigned V = (B[I] << 16) | ((I + 1 < B.size() ? B[I + 1] : 0) << 8) | (I + 2 < B.size() ? B[I + 2] : 0);
    Out += kAlphabet[(V >> 18) & 63];
    Out += kAlphabet[(V >> 12) & 63];
    Out += I + 1 < B.size() ? kAlphabet[(V >> 6) & 63] : '=';
    Out += I + 2 < B.size() ? kAlphabet[V & 63] : '=';
  }
  return Out;
}

}  // namespace

std::string RtfDocument(const TPageModel& Model) {
  std::string Out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1"
      "{\\fonttbl{\\f0\\fswiss DejaVu Sans;}{\\f1\\froman DejaVu Serif;}{\\f2\\fmodern DejaVu Sans Mono;}}\n";
  if (!Model.Pages.empty()) {
    // RTF gets one paper size for the whole document, that of the first page. The zero margins
    // make tab stops count from the paper's left edge, so a run's X can be used as its stop
    // unchanged.
    Out += "\\paperw" + std::to_string(Twips(Model.Pages[0].Width)) + "\\paperh" +
           std::to_string(Twips(Model.Pages[0].Height)) + "\\margl0\\margr0\\margt0\\margb0\n";
  }
  for (std::size_t P = 0; P < Model.Pages.size(); ++P) {
    // Pointers into the model, so sorting rearranges only this list and the constant model keeps
    // its item order.
    std::vector<const TPageItem*> Runs;
    for (const TPageItem& I : Model.Pages[P].Items) {
      if (I.Kind == TPageItem::ikText) Runs.push_back(&I);
    }
    std::stable_sort(Runs.begin(), Runs.end(), [](const TPageItem* A, const TPageItem* B) { return A->Y < B->Y; });
    std::size_t I = 0;
    while (I < Runs.size()) {
      // The distance is taken from the line's first run, not from the previous one, so a line
      // cannot creep downwards: tops at 10, 11.5 and 13 give one line with the first two and
      // another with the third.
      std::size_t J = I + 1;
      while (J < Runs.size() && Runs[J]->Y - Runs[I]->Y < 2) ++J;
      // Within a line the order by top no longer matters. Tabs only move to the right, so the runs
      // have to be written by left edge.
      std::stable_sort(Runs.begin() + static_cast<long>(I), Runs.begin() + static_cast<long>(J),
                       [](const TPageItem* A, const TPageItem* B) { return A->X < B->X; });
      // \pard clears the tab stops of the line before, which would otherwise carry over into this
      // paragraph.
      Out += "\\pard\\plain";
      for (std::size_t K = I; K < J; ++K) {
        if (Runs[K]->X > 0) Out += "\\tx" + std::to_string(Twips(Runs[K]->X));
      }
      Out += " ";
      for (std::size_t K = I; K < J; ++K) {
        const TPageItem& R = *Runs[K];
        // This test must match the one that sets the stops above. A run at the left edge has
        // neither stop nor tab; an extra tab would push it and the runs after it one stop too far.
        if (R.X > 0) Out += "\\tab ";
        // The numbers are those of the font table in the header; a family not listed there falls
        // back to font 0.
        const int Font = R.FontFamily == "DejaVu Serif" ? 1 : (R.FontFamily == "DejaVu Sans Mono" ? 2 : 0);
        // \fs counts half points, so a size of 10.5 becomes 21. The braces around the run keep its
        // font and style from reaching the next one.
        Out += "{\\f" + std::to_string(Font) + "\\fs" + std::to_string(std::lround(R.FontSize * 2));
        if (R.Bold) Out += "\\b";
        if (R.Italic) Out += "\\i";
        if (R.Underline) Out += "\\ul";
        Out += " " + RtfEscape(R.Text) + "}";
      }
      Out += "\\par\n";
      I = J;
    }
    if (P + 1 < Model.Pages.size()) Out += "\\page\n";
  }
  return Out + "}\n";
}

std::string XhtmlDocument(const TPageModel& Model) {
  std::string Out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n<title>" +
      XmlEscape(Model.Title) +
      "</title>\n<style type=\"text/css\">\n"
      "div.page { position: relative; margin: 0 auto 12pt auto; background: #FFFFFF; border: 1px solid #999999; }\n"
      "div.page div { position: absolute; overflow: hidden; white-space: pre; }\n"
      "</style>\n</head>\n<body>\n";
  for (const TReportPage& Page : Model.Pages) {
    Out += "<div class=\"page\" style=\"width: " + Pt(Page.Width) + "; height: " + Pt(Page.Height) + ";\">\n";
    for (const TPageItem& I : Page.Items) {
      // Widths and heights can be negative in the model but not in CSS. Only the size is made
      // positive here; lines work out their own left and top below.
      std::string Box = "left: " + Pt(I.X) + "; top: " + Pt(I.Y) + "; width: " + Pt(std::fabs(I.Width)) +
                        "; height: " + Pt(std::fabs(I.Height)) + ";";
      switch (I.Kind) {
        case TPageItem::ikText: {
          std::string Style = Box + " font-family: '" + I.FontFamily + "'; font-size: " + Pt(I.FontSize) + "; color: " +
                              Colour(I.Color) + ";";
          if (I.Bold) Style += " font-weight: bold;";
          if (I.Italic) Style += " font-style: italic;";
          if (I.Underline) Style += " text-decoration: underline;";
          if (I.Alignment != raLeft) Style += I.Alignment == raRight ? " text-align: right;" : " text-align: center;";
          // This overrides the style sheet's "white-space: pre", which otherwise keeps the text's
          // own spaces and does not wrap.
          if (I.WordWrap) Style += " white-space: normal;";
          Out += "<div style=\"" + Style + "\">" + XmlEscape(I.Text) + "</div>\n";
          break;
        }
        case TPageItem::ikLine: {
          // A line is an empty box with no thickness whose single border is the stroke, on the
          // left when the height is the larger extent and otherwise on top.
          const bool Vertical = std::fabs(I.Width) < std::fabs(I.Height);
          // A line may run leftwards or upwards, so the box starts at the smaller end: X 150 with
          // width -100 gives left 50 and width 100.
          Out += "<div style=\"left: " + Pt(std::min(I.X, I.X + I.Width)) + "; top: " + Pt(std::min(I.Y, I.Y + I.Height)) +
                 "; width: " + Pt(Vertical ? 0 : std::fabs(I.Width)) + "; height: " + Pt(Vertical ? std::fabs(I.Height) : 0) +
                 "; border-" + (Vertical ? "left" : "top") + ": " + Pt(I.PenWidth) + " solid " + Colour(I.Color) +
                 ";\"></div>\n";
          break;
        }
        case TPageItem::ikRectangle:
          Out += "<div style=\"" + Box + " border: " + Pt(I.PenWidth) + " solid " + Colour(I.Color) + ";" +
                 (I.Filled ? " background: " + Colour(I.FillColor) + ";" : std::string()) + "\"></div>\n";
          break;
        case TPageItem::ikPicture:
          // The picture bytes are embedded as they stand and labelled JPEG, so the model has to
          // hold JPEG data. The image is stretched to fill its box.
          Out += "<div style=\"" + Box + "\"><img alt=\"\" style=\"width: 100%; height: 100%;\" src=\"data:image/jpeg;base64," +
                 Base64(I.Picture) + "\" /></div>\n";
          break;
      }
    }
    Out += "</div>\n";
  }
  return Out + "</body>\n</html>\n";
}

}  // namespace diridi
