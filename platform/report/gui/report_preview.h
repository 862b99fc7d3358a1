// TReportPreview: the window that shows a report's pages on the screen: a
// tool bar (print, save to a file, first, previous, next and last page, the
// zoom) over the current page. The page is cairo's rendering of the page
// model, the same drawing as the PDF and image devices, shown as an image:
// Qt lays out no text of its own. 100 % shows a point as 96/72 pixels.
//
// Print sends the pages to the printer of the options (the print sink);
// Save asks for a file name (AskFileName, a file dialog unless a caller
// replaces it) and writes the pages with the file device of its extension,
// when the options allow printing to a file.
//
// ShowReportPreview opens the window maximised at 100 % and waits until it
// is closed. User-interface thread only.
#pragma once

#include <functional>

#include <QDialog>

#include "platform/report/layout/page_model.h"
#include "platform/report/report_screen.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;

namespace diridi {

class TReportPreview : public QDialog {
 public:
  TReportPreview(const TPageModel& Pages, const TReportScreenOptions& Options, QWidget* Parent = nullptr);
  ~TReportPreview() override;

  const TPageModel& Pages() const { return FPages; }
  int PageIndex() const { return FPageIndex; }
  void SetPageIndex(int Index);
  int Zoom() const { return FZoom; }  // percent
  void SetZoom(int Percent);
  // The current page as drawn in the window.
  QImage PageImage() const;

  void PrintPages();
  // Writes the pages to an engine path with the device of its extension;
  // EReportError for an extension no device writes.
  void SaveToFile(const AnsiString& FileName);
  // Asks for the file name to save to (an engine path); empty: cancelled.
  std::function<AnsiString()> AskFileName;

  QToolButton* PrintButton() const { return FPrintButton; }
  QToolButton* SaveButton() const { return FSaveButton; }
  QComboBox* ZoomBox() const { return FZoomBox; }

 private:
  void Redraw();
  void Save();
  void ShowError(const std::exception& E);

  TPageModel FPages;
  TReportScreenOptions FOptions;
  int FPageIndex = 0;
  int FZoom = 100;
  QScrollArea* FScroll = nullptr;
  QLabel* FCanvas = nullptr;
  QLabel* FPageLabel = nullptr;
  QComboBox* FZoomBox = nullptr;
  QToolButton* FPrintButton = nullptr;
  QToolButton* FSaveButton = nullptr;
};

// Opens the preview maximised at 100 % and returns when it is closed.
void ShowReportPreview(const TPageModel& Pages, const TReportScreenOptions& Options);

}  // namespace diridi
