/*
 * Turns a template and its pipelines into a list of pages by walking the main pipeline once.
 * TPageBuilder keeps the running position FY: Build starts the first page and sends each record's
 * detail band and then the summary to Print, which breaks the page when needed, while Place turns
 * a band's elements into page items and moves the position down. Only the main pipeline is moved
 * here; other pipelines are read wherever they stand. Template sizes are converted from microns to
 * points, so 25400 become 72.
 */
#include "platform/report/layout/page_generator.h"

#include <map>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"
#include "platform/report/language/display_format.h"
#include "platform/report/language/report_expression.h"
#include "platform/report/layout/page_renderer.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

class TPageBuilder {
 public:
  TPageBuilder(const TReportTemplate& T, const TReportPipelines& P, TPageModel& Model)
      : FTemplate(T), FPipelines(P), FModel(Model) {
    const TReportPageSetup& S = T.PageSetup;
    FPageWidth = MicronsToPoints(S.PaperWidth);
    FPageHeight = MicronsToPoints(S.PaperHeight);
    FLeft = MicronsToPoints(S.MarginLeft);
    FTop = MicronsToPoints(S.MarginTop);
    FBottom = FPageHeight - MicronsToPoints(S.MarginBottom);
    if (!T.DataPipeline.empty()) {
      FMain = FindPipeline(P, T.DataPipeline);
      if (FMain == nullptr) RaiseReportError("The report's pipeline " + T.DataPipeline + " is not in the report");
    }
    const TReportBand* Footer = T.FindBand(bkFooter);
    // Body bands must end here; without a footer band the space down to the bottom margin is
    // theirs.
    FFooterTop = FBottom - (Footer != nullptr ? MicronsToPoints(Footer->Height) : 0);
  }

  void Build() {
    bool HasData = true;
    if (FMain != nullptr) {
      FMain->First();
      HasData = !FMain->Eof();
    }
    if (!HasData) {
      // The blank page bypasses StartPage, so it carries no title, header or footer.
      if (FTemplate.NoDataBehaviour == ndBlankPage) FModel.Pages.push_back(NewPage());
      return;
    }
    StartPage(true);
    if (const TReportBand* Detail = FTemplate.FindBand(bkDetail)) {
      if (FMain == nullptr) {
        Print(*Detail);
      } else {
        for (; !FMain->Eof(); FMain->Next()) Print(*Detail);
      }
    } else if (FMain != nullptr) {
      // The records are read all the same, so a failing criterion shows.
      for (; !FMain->Eof(); FMain->Next()) {
      }
    }
    if (const TReportBand* Summary = FTemplate.FindBand(bkSummary)) Print(*Summary);
    FinishPage();
  }

 private:
  TReportPage NewPage() const {
    TReportPage Page;
    Page.Width = FPageWidth;
    Page.Height = FPageHeight;
    return Page;
  }
  void StartPage(bool First) {
    FModel.Pages.push_back(NewPage());
    FY = FTop;
    if (const TReportBand* Title = FTemplate.FindBand(bkTitle); Title != nullptr && First) Place(*Title, FY);
    if (const TReportBand* Header = FTemplate.FindBand(bkHeader)) Place(*Header, FY);
    // Marks where the body begins, below whatever title and header were placed; Print compares FY
    // with it to tell whether the page has body content yet.
    FBodyTop = FY;
  }
  void FinishPage() {
    if (const TReportBand* Footer = FTemplate.FindBand(bkFooter)) {
      double Y = FFooterTop;
      Place(*Footer, Y);
    }
  }
  void Print(const TReportBand& Band) {
    const double H = MicronsToPoints(Band.Height);
    // With the footer at 700 and FY at 690, a band 20 high would end at 710 and goes to a new
    // page. The tiny tolerance keeps a band that fits exactly from being pushed on by rounding.
    // The FBodyTop test lets an over-tall band print on a fresh page instead of leaving that page
    // without a body.
    if (FY + H > FFooterTop + 1e-9 && FY > FBodyTop) {
      // When a detail band breaks the page, the footer and the next header are both evaluated with
      // the main pipeline on the record that did not fit.
      FinishPage();
      StartPage(false);
    }
    Place(Band, FY);
  }
  // Lays the band out at Y and moves Y below it.
  void Place(const TReportBand& Band, double& Y) {
    ++FBandNumber;
    TReportPage& Page = FModel.Pages.back();
    for (const TReportElement& E : Band.Elements) {
      TPageItem I;
      I.X = FLeft + MicronsToPoints(E.Left);
      I.Y = Y + MicronsToPoints(E.Top);
      I.Width = MicronsToPoints(E.Width);
      I.Height = MicronsToPoints(E.Height);
      I.BandKind = Band.Kind;
      I.BandNumber = FBandNumber;
      I.ElementName = E.Name;
      I.Save = E.Save;
      I.SaveOrder = E.SaveOrder;
      switch (E.Kind) {
        case ekLabel:
        case ekDataText:
        case ekCalcText: {
          I.Kind = TPageItem::ikText;
          Variant Value = E.Kind == ekLabel ? Variant(E.Caption) : ElementValue(E);
          // The number is kept from the raw value, before the display format turns it into text.
          if (IsNumericVariant(Value)) {
            I.IsNumber = true;
            I.Number = Value.AsDouble();
          }
          I.Text = Win1252ToUtf8(E.Kind == ekLabel ? E.Caption : FormatDisplayValue(Value, E.DisplayFormat));
          I.FontFamily = ReportFontFamily(E.Font.Name);
          I.FontSize = E.Font.Size;
          I.Bold = E.Font.Bold;
          I.Italic = E.Font.Italic;
          I.Underline = E.Font.Underline;
          I.Color = E.Font.Color;
          I.Alignment = E.Alignment;
          I.WordWrap = E.WordWrap;
          break;
        }
        case ekLine:
        case ekRectangle:
          I.Kind = E.Kind == ekLine ? TPageItem::ikLine : TPageItem::ikRectangle;
          I.PenWidth = MicronsToPoints(E.PenWidth);
          I.Color = E.PenColor;
          I.Filled = E.Filled;
          I.FillColor = E.FillColor;
          break;
        case ekPicture:
          I.Kind = TPageItem::ikPicture;
          I.Picture = E.Picture;
          break;
      }
      Page.Items.push_back(std::move(I));
    }
    // Only the template's height counts: long wrapped text does not stretch the band.
    Y += MicronsToPoints(Band.Height);
  }
  TReportPipeline& PipelineOf(const TReportElement& E, const AnsiString& Name) const {
    if (Name.empty()) {
      if (FMain == nullptr) RaiseReportError("Element " + E.Name + ": the report has no pipeline to read from");
      return *FMain;
    }
    TReportPipeline* P = FindPipeline(FPipelines, Name);
    if (P == nullptr) RaiseReportError("Element " + E.Name + ": pipeline " + Name + " is not in the report");
    return *P;
  }
  Variant ElementValue(const TReportElement& E) {
    try {
      if (E.Kind == ekDataText) return PipelineOf(E, E.DataPipeline).FieldValue(E.DataField);
      // Keyed by the element's address, which holds because the template is not changed while the
      // builder lives; a detail expression is built once, not once per record.
      auto It = FExpressions.find(&E);
      if (It == FExpressions.end()) It = FExpressions.emplace(&E, TReportExpression(E.Expression)).first;
      return It->second.Evaluate([&](const AnsiString& Pipeline, const AnsiString& Field) {
        return PipelineOf(E, Pipeline).FieldValue(Field);
      });
    } catch (const EReportError& Error) {
      // PipelineOf already names the element in its message, so those errors pass unchanged and
      // the prefix is not doubled.
      if (StartsWithNoCase(Error.Message(), "Element ")) throw;
      RaiseReportError("Element " + E.Name + ": " + Error.Message());
    }
  }

  const TReportTemplate& FTemplate;
  const TReportPipelines& FPipelines;
  TPageModel& FModel;
  TReportPipeline* FMain = nullptr;
  std::map<const TReportElement*, TReportExpression> FExpressions;
  double FPageWidth, FPageHeight, FLeft, FTop, FBottom, FFooterTop;
  double FY = 0, FBodyTop = 0;
  Integer FBandNumber = 0;
};

}  // namespace

TReportPipeline* FindPipeline(const TReportPipelines& Pipelines, const AnsiString& Name) {
  for (const auto& P : Pipelines) {
    if (SameTextAscii(P->Name(), Name)) return P.get();
  }
  return nullptr;
}

TPageModel GeneratePages(const TReportTemplate& Template, const TReportPipelines& Pipelines, const std::string& Title) {
  TPageModel Model;
  Model.Title = Title;
  // The list is const, but the main pipeline's position moves; Build calls First on it before
  // reading, so generating again does not depend on where the last run ended.
  TPageBuilder(Template, Pipelines, Model).Build();
  return Model;
}

}  // namespace diridi
