/*
 * Shows a copy of a report's pages in a modal window and sends them on to a printer or file
 * device. The buttons and the zoom box change the page index or the zoom, and both paths end in
 * Redraw, which renders the current page through cairo into a label inside a scroll area. Printing
 * and saving publish the whole page model, not the rendered image. Errors raised behind the
 * buttons end in a message box, while direct callers of the print and save methods get the
 * exception.
 */
#include "platform/report/gui/report_preview.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/win1252.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/layout/page_renderer.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

// The constructor selects the starting zoom by position: entry 3 is 100. An entry added before it
// would change the zoom the window opens with.
constexpr int kZooms[] = {25, 50, 75, 100, 150, 200, 400};

QToolButton* ToolButton(const QString& Text, QWidget* Parent) {
  auto* B = new QToolButton(Parent);
  B->setText(Text);
  B->setAutoRaise(true);
  return B;
}

}  // namespace

TReportPreview::TReportPreview(const TPageModel& Pages, const TReportScreenOptions& Options, QWidget* Parent)
    : QDialog(Parent), FPages(Pages), FOptions(Options) {
  setWindowTitle(FPages.Title.empty() ? QStringLiteral("Report Preview")
                                      : QString::fromUtf8(FPages.Title.c_str()) + QStringLiteral(" - Preview"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  auto* Bar = new QHBoxLayout;
  Bar->setContentsMargins(4, 4, 4, 4);
  FPrintButton = ToolButton(QStringLiteral("Print"), this);
  FSaveButton = ToolButton(QStringLiteral("Save..."), this);
  FSaveButton->setEnabled(FOptions.AllowPrintToFile);
  QToolButton* First = ToolButton(QStringLiteral("|<"), this);
  QToolButton* Prior = ToolButton(QStringLiteral("<"), this);
  QToolButton* Next = ToolButton(QStringLiteral(">"), this);
  QToolButton* Last = ToolButton(QStringLiteral(">|"), this);
  FPageLabel = new QLabel(this);
  FZoomBox = new QComboBox(this);
  // Each entry carries its percentage as item data, which the change handler reads back and
  // SetZoom searches for; the visible text is never parsed.
  for (int Z : kZooms) FZoomBox->addItem(QString::number(Z) + QStringLiteral(" %"), Z);
  QToolButton* Close = ToolButton(QStringLiteral("Close"), this);
  for (QWidget* W : std::initializer_list<QWidget*>{FPrintButton, FSaveButton, First, Prior, FPageLabel, Next, Last, FZoomBox}) {
    Bar->addWidget(W);
  }
  Bar->addStretch(1);
  Bar->addWidget(Close);
  Layout->addLayout(Bar);
  FScroll = new QScrollArea(this);
  FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FScroll->setBackgroundRole(QPalette::Dark);
  FCanvas = new QLabel;
  FCanvas->setMargin(12);
  // The scroll area takes ownership of the canvas, which is why it was made without a parent.
  FScroll->setWidget(FCanvas);
  Layout->addWidget(FScroll, 1);

  // PrintPages may throw, and an exception must not travel out of a slot into Qt's event loop.
  connect(FPrintButton, &QToolButton::clicked, this, [this] {
    try {
      PrintPages();
    } catch (const std::exception& E) {
      ShowError(E);
    }
  });
  connect(FSaveButton, &QToolButton::clicked, this, [this] { Save(); });
  connect(First, &QToolButton::clicked, this, [this] { SetPageIndex(0); });
  connect(Prior, &QToolButton::clicked, this, [this] { SetPageIndex(FPageIndex - 1); });
  connect(Next, &QToolButton::clicked, this, [this] { SetPageIndex(FPageIndex + 1); });
  connect(Last, &QToolButton::clicked, this, [this] { SetPageIndex(static_cast<int>(FPages.Pages.size()) - 1); });
  connect(FZoomBox, &QComboBox::currentIndexChanged, this, [this](int I) { SetZoom(FZoomBox->itemData(I).toInt()); });
  connect(Close, &QToolButton::clicked, this, &QDialog::accept);

  // Set as a member so that a caller can put its own function here after construction. A cancelled
  // file dialog gives an empty name, which Save takes as nothing to do.
  AskFileName = [this]() -> AnsiString {
    const QString Name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Report"), QString(),
        QStringLiteral("PDF File (*.pdf);;Archive (*.raf);;Text File (*.txt);;Excel File (*.xls);;"
                       "HTML File (*.htm);;RTF File (*.rtf);;Graphic File (*.jpg *.bmp);;Report Emulation Text File (*.ret)"));
    if (Name.isEmpty()) return {};
    return OSPathToEnginePath(Name.toStdString());
  };
  // The box stood at entry 0 since its first item was added, so this is a real change and runs
  // SetZoom(100) through the connection made above.
  FZoomBox->setCurrentIndex(3);
  Redraw();
}

TReportPreview::~TReportPreview() = default;

void TReportPreview::SetPageIndex(int Index) {
  const int Count = static_cast<int>(FPages.Pages.size());
  // With 3 pages, -1 becomes 0 and 5 becomes 2, so the Prior and Next buttons need no checks at
  // the ends. With no pages the inner minimum is -1 and the outer maximum brings it back to 0.
  FPageIndex = std::max(0, std::min(Index, Count - 1));
  Redraw();
}

void TReportPreview::SetZoom(int Percent) {
  FZoom = std::max(10, std::min(Percent, 800));
  const int At = FZoomBox->findData(FZoom);
  // Changing the box calls SetZoom again through its signal; that nested call finds the index
  // already equal, which ends the recursion. A zoom not in the list, such as 10, leaves the box's
  // entry as it was.
  if (At >= 0 && At != FZoomBox->currentIndex()) FZoomBox->setCurrentIndex(At);
  Redraw();
}

QImage TReportPreview::PageImage() const {
  if (FPages.Pages.empty()) return QImage();
  // The resolution scales with the zoom: 100 % gives 96 dots to the inch, 50 % gives 48.
  cairo_surface_t* Surface = RenderPageImage(FPages.Pages[static_cast<std::size_t>(FPageIndex)], 96.0 * FZoom / 100);
  // cairo's RGB24 is Qt's RGB32: a 32-bit word per pixel, the top byte unused.
  const QImage View(cairo_image_surface_get_data(Surface), cairo_image_surface_get_width(Surface),
                    cairo_image_surface_get_height(Surface), cairo_image_surface_get_stride(Surface), QImage::Format_RGB32);
  // View only points into the surface's memory, so the deep copy has to be made before the surface
  // is destroyed.
  QImage Copy = View.copy();
  cairo_surface_destroy(Surface);
  return Copy;
}

void TReportPreview::Redraw() {
  const int Count = static_cast<int>(FPages.Pages.size());
  FPageLabel->setText(Count == 0 ? QStringLiteral("No pages")
                                 : QStringLiteral("Page %1 of %2").arg(FPageIndex + 1).arg(Count));
  try {
    FCanvas->setPixmap(QPixmap::fromImage(PageImage()));
  } catch (const std::exception& E) {
    FCanvas->setText(QString::fromUtf8(E.what()));
  }
  // The scroll area does not resize its widget by default, so the label must take the new pixmap's
  // size itself for the scroll bars to fit.
  FCanvas->adjustSize();
}

void TReportPreview::PrintPages() {
  TDeviceSettings S;
  S.PrinterName = FOptions.PrinterName;
  S.Copies = FOptions.Copies;
  PublishPages("Printer", FPages, S);
}

void TReportPreview::SaveToFile(const AnsiString& FileName) {
  const AnsiString Device = DeviceForFileName(FileName);
  // The device is settled before anything is published, so an unknown extension raises an error
  // and no file is started.
  if (Device.empty()) RaiseReportError("No output device writes files like " + FileName);
  TDeviceSettings S;
  S.FileName = FileName;
  PublishPages(Device, FPages, S);
}

void TReportPreview::Save() {
  // A caller may have cleared AskFileName, and calling an empty std::function would throw.
  if (!FOptions.AllowPrintToFile || !AskFileName) return;
  try {
    const AnsiString Name = AskFileName();
    if (!Name.empty()) SaveToFile(Name);
  } catch (const std::exception& E) {
    ShowError(E);
  }
}

void TReportPreview::ShowError(const std::exception& E) {
  QMessageBox::critical(this, windowTitle(), QString::fromStdString(Win1252ToUtf8(E.what())));
}

void ShowReportPreview(const TPageModel& Pages, const TReportScreenOptions& Options) {
  TReportPreview Preview(Pages, Options);
  Preview.setWindowState(Preview.windowState() | Qt::WindowMaximized);
  Preview.exec();
}

}  // namespace diridi
