// Helpers of the device tests: a page model of two pages with every kind
// of item and the awkward values (an accented name, a line break inside a
// value, a null, a negative amount), running the outside readers, and
// comparing images.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/os/tests/os_test_support.h"
#include "platform/report/layout/jpeg_codec.h"
#include "platform/report/layout/page_model.h"

namespace diridi::testing {

inline std::vector<Byte> SampleJpeg() {
  TRgbImage Image;
  Image.Width = Image.Height = 16;
  for (int Y = 0; Y < 16; ++Y) {
    for (int X = 0; X < 16; ++X) {
      const bool On = ((X / 4) + (Y / 4)) % 2 == 1;
      Image.Pixels.insert(Image.Pixels.end(), {Byte(On ? 200 : 20), Byte(On ? 40 : 120), Byte(On ? 40 : 200)});
    }
  }
  return EncodeJpeg(Image, 90);
}

inline TPageItem TextRun(double X, double Y, double W, const std::string& Text, TReportBandKind Band, Integer Number,
                         const std::string& Element, bool Save = false, Integer SaveOrder = 0) {
  TPageItem I;
  I.Kind = TPageItem::ikText;
  I.X = X;
  I.Y = Y;
  I.Width = W;
  I.Height = 14;
  I.Text = Text;
  I.FontFamily = "DejaVu Sans";
  I.FontSize = 10;
  I.BandKind = Band;
  I.BandNumber = Number;
  I.ElementName = Element;
  I.Save = Save;
  I.SaveOrder = SaveOrder;
  return I;
}

inline void AddDetail(TReportPage& Page, double Y, Integer Number, const std::string& Day, const std::string& Customer,
                      const std::string& Amount, double Value) {
  // Items stand in another order than their save order.
  TPageItem A = TextRun(400, Y, 100, Amount, bkDetail, Number, "Amount", true, 2);
  A.Alignment = raRight;
  A.IsNumber = true;
  A.Number = Value;
  Page.Items.push_back(A);
  Page.Items.push_back(TextRun(36, Y, 80, Day, bkDetail, Number, "Day", true, 0));
  Page.Items.push_back(TextRun(130, Y, 250, Customer, bkDetail, Number, "Customer", true, 1));
  Page.Items.push_back(TextRun(520, Y, 40, "x", bkDetail, Number, "Mark", false));
}

inline TPageModel SamplePages() {
  TPageModel M;
  M.Title = "Sales by Day";
  TReportPage P1;
  TPageItem Title = TextRun(36, 30, 400, "Sales by Day", bkTitle, 1, "TitleLabel");
  Title.FontSize = 18;
  Title.Bold = true;
  Title.Height = 26;
  P1.Items.push_back(Title);
  TPageItem Logo;
  Logo.Kind = TPageItem::ikPicture;
  Logo.X = 530;
  Logo.Y = 24;
  Logo.Width = Logo.Height = 40;
  Logo.Picture = SampleJpeg();
  P1.Items.push_back(Logo);
  for (TReportPage* P : {&P1}) {
    P->Items.push_back(TextRun(36, 70, 80, "Day", bkHeader, 2, "DayHeading"));
    P->Items.push_back(TextRun(130, 70, 250, "Customer", bkHeader, 2, "CustomerHeading"));
    P->Items.push_back(TextRun(400, 70, 100, "Amount", bkHeader, 2, "AmountHeading"));
  }
  TPageItem Rule;
  Rule.Kind = TPageItem::ikLine;
  Rule.X = 36;
  Rule.Y = 86;
  Rule.Width = 540;
  Rule.PenWidth = 1;
  P1.Items.push_back(Rule);
  AddDetail(P1, 92, 3, "2024-03-01", "Caf\xC3\xA9 M\xC3\xBCller", "1,234.50", 1234.5);
  AddDetail(P1, 108, 4, "2024-03-02", "Line one\r\nLine two", "-12.50", -12.5);
  AddDetail(P1, 124, 5, "2024-03-03", "", "0.00", 0);
  TPageItem Box;
  Box.Kind = TPageItem::ikRectangle;
  Box.X = 36;
  Box.Y = 150;
  Box.Width = 540;
  Box.Height = 30;
  Box.PenWidth = 1;
  Box.Filled = true;
  Box.FillColor = 0xDDEEFF;
  P1.Items.push_back(Box);
  M.Pages.push_back(P1);
  TReportPage P2;
  P2.Items.push_back(TextRun(36, 36, 80, "Day", bkHeader, 6, "DayHeading"));
  AddDetail(P2, 60, 7, "2024-03-04", "O'Brien & <Sons>", "7.25", 7.25);
  P2.Items.push_back(TextRun(36, 740, 540, "End of report", bkFooter, 8, "FooterLabel"));
  M.Pages.push_back(P2);
  return M;
}

// The output of a shell command; its exit status in Status.
inline std::string RunCommand(const std::string& Command, int* Status = nullptr) {
  std::string Out;
  FILE* P = ::popen(Command.c_str(), "r");
  if (P == nullptr) return Out;
  char Buf[4096];
  for (std::size_t N; (N = std::fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
  const int S = ::pclose(P);
  if (Status != nullptr) *Status = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
  return Out;
}

// The value of a "Name: value" line of pdfinfo's output.
inline std::string InfoField(const std::string& Info, const std::string& Name) {
  const std::size_t At = Info.find("\n" + Name + ":");
  const std::size_t Start = At == std::string::npos ? (Info.rfind(Name + ":", 0) == 0 ? 0 : std::string::npos) : At + 1;
  if (Start == std::string::npos) return {};
  std::size_t V = Start + Name.size() + 1;
  while (V < Info.size() && Info[V] == ' ') ++V;
  return Info.substr(V, Info.find('\n', V) - V);
}

inline std::string Quoted(const std::string& Path) { return "'" + Path + "'"; }

// A binary PPM (P6) as RGB.
inline TRgbImage ReadPpm(const std::string& Path) {
  const std::string S = ReadWholeFile(Path);
  TRgbImage Image;
  int MaxValue = 0, Used = 0;
  if (std::sscanf(S.c_str(), "P6 %d %d %d%n", &Image.Width, &Image.Height, &MaxValue, &Used) != 3) return Image;
  const std::size_t Start = static_cast<std::size_t>(Used) + 1;
  Image.Pixels.assign(S.begin() + static_cast<long>(Start), S.end());
  return Image;
}

// How far two renderings of one page differ, as an eye sees them: both
// are averaged over blocks of Block x Block pixels (so antialiased edges
// drawn by two rasterisers count as alike), and the result is the mean
// absolute difference of the channels over the blocks where either image
// has ink. 255 when the sizes differ by more than a pixel of rounding or
// neither has ink.
inline double MeanDifference(const TRgbImage& A, const TRgbImage& B, int Block = 4) {
  if (std::abs(A.Width - B.Width) > 1 || std::abs(A.Height - B.Height) > 1 || A.Width == 0 || B.Width == 0) return 255;
  const int W = std::min(A.Width, B.Width) / Block, H = std::min(A.Height, B.Height) / Block;
  double Sum = 0;
  long Inked = 0;
  for (int BY = 0; BY < H; ++BY) {
    for (int BX = 0; BX < W; ++BX) {
      double MA[3] = {0, 0, 0}, MB[3] = {0, 0, 0};
      for (int Y = BY * Block; Y < (BY + 1) * Block; ++Y) {
        for (int X = BX * Block; X < (BX + 1) * Block; ++X) {
          const Byte* P = A.Pixels.data() + (static_cast<std::size_t>(Y) * A.Width + X) * 3;
          const Byte* Q = B.Pixels.data() + (static_cast<std::size_t>(Y) * B.Width + X) * 3;
          for (int C = 0; C < 3; ++C) {
            MA[C] += P[C];
            MB[C] += Q[C];
          }
        }
      }
      const double N = Block * Block;
      if (MA[0] + MA[1] + MA[2] > 760 * N && MB[0] + MB[1] + MB[2] > 760 * N) continue;
      ++Inked;
      for (int C = 0; C < 3; ++C) Sum += std::abs(MA[C] - MB[C]) / N;
    }
  }
  return Inked == 0 ? 255 : Sum / (static_cast<double>(Inked) * 3);
}

}  // namespace diridi::testing
