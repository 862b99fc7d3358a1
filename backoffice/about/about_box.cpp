/*
 * Gathers the program's version texts, builds the About dialog and shows it modally. ShowAbout is
 * the whole path: the constructor makes the labels and the layout, ProgramVersionResource supplies
 * the texts, and Fill writes them into the labels before the dialog runs. Until Fill is called the
 * version labels are empty, so it has to come first.
 */
#include "backoffice/about/about_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/common/ansi_qt_text.h"
#include "platform/os/program_info.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

QLabel* AboutLabel(QWidget* Parent, const char* Name) {
  auto* L = new QLabel(Parent);
  L->setObjectName(QString::fromLatin1(Name));
  return L;
}

// The product's mark: a rounded square with the letters "NR".
QPixmap AboutLogoPicture() {
  // The square leaves a 2 pixel margin on each side, and the letters are centred in the full 64 by
  // 64 area, so both share one centre. The font is sized in pixels to keep its proportion to the
  // square whatever the screen's resolution.
  QPixmap Picture(64, 64);
  Picture.fill(Qt::transparent);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  P.setBrush(QColor(0x41, 0x41, 0x41));
  P.setPen(Qt::NoPen);
  P.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  QFont Font = P.font();
  Font.setBold(true);
  Font.setPixelSize(26);
  P.setFont(Font);
  P.setPen(Qt::white);
  P.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QStringLiteral("NR"));
  return Picture;
}

}  // namespace

// File and product version carry the same text here; Fill takes the version label from one and the
// build label from the other, so a caller with its own resource may let them differ.
TVersionResource ProgramVersionResource() {
  TVersionResource V;
  V.ProductName = "Norvale Remote";
  V.CompanyName = "Pellmore";
  V.FileVersion = diridi::ProgramVersionText();
  V.ProductVersion = V.FileVersion;
  V.LegalCopyright = "Copyright (c) Pellmore. All rights reserved.";
  V.LegalTrademarks = "Pellmore and Norvale are trademarks of Pellmore.";
  return V;
}

AnsiString BuildLabelText(const AnsiString& FileVersion) {
  std::size_t Start = 0;
  for (int Dots = 0; Dots < 3; ++Dots) {
    const std::size_t Dot = FileVersion.find('.', Start);
    if (Dot == AnsiString::npos) return "Build ";
    Start = Dot + 1;
  }
  const std::size_t End = FileVersion.find('.', Start);
  return "Build " + FileVersion.substr(Start, End == AnsiString::npos ? AnsiString::npos : End - Start);
}

TformAbout::TformAbout(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formAbout"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  imgLogo = AboutLabel(this, "imgLogo");
  imgLogo->setPixmap(AboutLogoPicture());
  imgLogo->setAlignment(Qt::AlignTop);
  lblProductName = AboutLabel(this, "lblProductName");
  QFont Big = lblProductName->font();
  Big.setPointSizeF(Big.pointSizeF() * 1.6);
  Big.setBold(true);
  lblProductName->setFont(Big);
  lblVersion = AboutLabel(this, "lblVersion");
  lblBuild = AboutLabel(this, "lblBuild");
  lblCompany = AboutLabel(this, "lblCompany");
  lblLegalNotice = AboutLabel(this, "lblLegalNotice");
  lblLegalNotice->setWordWrap(true);
  lblTrademarks = AboutLabel(this, "lblTrademarks");
  lblTrademarks->setWordWrap(true);
  lblWebLink = AboutLabel(this, "lblWebLink");
  lblWebLink->setText(QStringLiteral("<a href=\"https://www.pellmore.com\">www.pellmore.com</a>"));
  // Lets the label open the address itself; otherwise a click would only emit linkActivated.
  lblWebLink->setOpenExternalLinks(true);
  lblPlatformCredit = AboutLabel(this, "lblPlatformCredit");
  lblPlatformCredit->setText(QStringLiteral("Reports by the Pellmore report platform"));
  // An explicit hide() keeps the line hidden when the dialog is shown, which would otherwise show
  // its children too.
  lblPlatformCredit->hide();
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* Texts = new QVBoxLayout;
  for (QLabel* L : {lblProductName, lblVersion, lblBuild, lblCompany}) Texts->addWidget(L);
  Texts->addSpacing(8);
  for (QLabel* L : {lblLegalNotice, lblTrademarks, lblWebLink, lblPlatformCredit}) Texts->addWidget(L);
  auto* Top = new QHBoxLayout;
  Top->addWidget(imgLogo);
  Top->addSpacing(12);
  Top->addLayout(Texts, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnClose);
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Top);
  Main->addStretch();
  Main->addLayout(Buttons);
  resize(420, 240);
}

// Can be called again on the same form: each text that depends on Version is replaced, and the
// credit line follows the flag in both directions.
void TformAbout::Fill(const TVersionResource& Version, bool ShowPlatformCredit) {
  setWindowTitle(AnsiToQ("About " + Version.ProductName));
  lblProductName->setText(AnsiToQ(Version.ProductName));
  lblCompany->setText(AnsiToQ("A product of " + Version.CompanyName));
  lblVersion->setText(AnsiToQ(Version.ProductVersion));
  lblBuild->setText(AnsiToQ(BuildLabelText(Version.FileVersion)));
  lblLegalNotice->setText(AnsiToQ(Version.LegalCopyright));
  lblTrademarks->setText(AnsiToQ("Trademarks: " + Version.LegalTrademarks));
  lblPlatformCredit->setVisible(ShowPlatformCredit);
}

void ShowAbout(QWidget* Owner, bool ShowPlatformCredit) {
  TformAbout Form(Owner);
  Form.Fill(ProgramVersionResource(), ShowPlatformCredit);
  Form.exec();
}

}  // namespace backoffice
