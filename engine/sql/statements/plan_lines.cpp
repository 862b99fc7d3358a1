/*
 * Breaks plan text into lines of limited width and joins stored entries into one text.
 * WrapPlanLine splits its input at the line breaks already there and hands each part to
 * WrapOneLine, which appends the wrapped pieces to the shared output string. PlanText does no
 * wrapping, so its entries must arrive already wrapped.
 */
#include "engine/sql/statements/plan_lines.h"

namespace diridi {

namespace {

bool IsBreakChar(char Ch) { return Ch == ' ' || Ch == ',' || Ch == '-'; }

// Appends one line without breaks, wrapped.
void WrapOneLine(std::string_view Line, Integer MaxColumns, AnsiString& Out) {
  // Raising a limit below 1 to 1 keeps a negative value from becoming a huge unsigned width.
  const std::size_t Width = MaxColumns < 1 ? 1 : static_cast<std::size_t>(MaxColumns);
  bool First = true;
  while (true) {
    if (!First) {
      // The blanks at a break belong to neither piece.
      while (!Line.empty() && Line.front() == ' ') Line.remove_prefix(1);
    }
    if (Line.size() <= Width) {
      if (!First) Out += "\r\n";
      Out.append(Line);
      return;
    }
    // Break after the last break character that leaves the piece within
    // Width; without one, after the first one beyond it.
    std::size_t Cut = std::string_view::npos;
    // Line is longer than Width here, so each index is valid. With Width 5, "ab cd,ef" breaks
    // after index 2: Cut is 3, giving "ab" and "cd,ef".
    for (std::size_t I = Width; I-- > 0;) {
      if (IsBreakChar(Line[I])) {
        Cut = I + 1;
        break;
      }
    }
    if (Cut == std::string_view::npos) {
      for (std::size_t I = Width; I < Line.size(); ++I) {
        if (IsBreakChar(Line[I])) {
          Cut = I + 1;
          break;
        }
      }
    }
    if (Cut == std::string_view::npos || Cut >= Line.size()) {
      if (!First) Out += "\r\n";
      Out.append(Line);
      return;
    }
    std::string_view Piece = Line.substr(0, Cut);
    while (!Piece.empty() && Piece.back() == ' ') Piece.remove_suffix(1);
    if (!First) Out += "\r\n";
    Out.append(Piece);
    Line.remove_prefix(Cut);
    First = false;
    // Stops when only blanks remain, which would otherwise add an empty last piece.
    if (Line.find_first_not_of(' ') == std::string_view::npos) return;
  }
}

}  // namespace

AnsiString WrapPlanLine(const AnsiString& Line, Integer MaxColumns) {
  AnsiString Out;
  std::string_view Rest(Line);
  bool First = true;
  while (true) {
    const std::size_t Break = Rest.find_first_of("\r\n");
    if (!First) Out += "\r\n";
    First = false;
    WrapOneLine(Rest.substr(0, Break), MaxColumns, Out);
    if (Break == std::string_view::npos) return Out;
    // CR LF must be skipped as a pair, or it would yield an extra empty line.
    const std::size_t Skip = Rest[Break] == '\r' && Break + 1 < Rest.size() && Rest[Break + 1] == '\n' ? 2 : 1;
    Rest.remove_prefix(Break + Skip);
  }
}

AnsiString PlanText(const std::vector<AnsiString>& Entries) {
  AnsiString Text;
  for (const AnsiString& Entry : Entries) {
    Text += Entry;
    Text += "\r\n";
  }
  return Text;
}

}  // namespace diridi
