// TformAbout: the About box of the main window, filled from the program's
// version information:
//   caption "About " + product name; product label: the product name;
//   "A product of " + company; the product version; "Build " + the fourth
//   number of the version; the legal notice; "Trademarks: " + trademarks
//   (alone when there are none).
// The platform credit line is hidden unless asked for.
//
// The version information is the build's (platform/os/program_info.h) with
// the product's fixed texts; tests give their own.
//
// Object names for tests: lblProductName, lblVersion, lblBuild, lblCompany,
// lblLegalNotice, lblTrademarks, lblWebLink, lblPlatformCredit, imgLogo,
// btnClose.
//
// The user-interface thread only.
#pragma once

#include <QDialog>

#include "engine/foundation/base_types.h"

class QLabel;
class QPushButton;

namespace backoffice {

struct TVersionResource {
  diridi::AnsiString ProductName;
  diridi::AnsiString CompanyName;
  diridi::AnsiString ProductVersion;
  diridi::AnsiString FileVersion;  // "1.2.3.4"
  diridi::AnsiString LegalCopyright;
  diridi::AnsiString LegalTrademarks;
};

// This program's version information.
TVersionResource ProgramVersionResource();

// "Build " + the fourth number of "1.2.3.4" (empty when it has none).
diridi::AnsiString BuildLabelText(const diridi::AnsiString& FileVersion);

class TformAbout : public QDialog {
 public:
  explicit TformAbout(QWidget* Owner);
  void Fill(const TVersionResource& Version, bool ShowPlatformCredit);

 private:
  QLabel* imgLogo = nullptr;
  QLabel* lblProductName = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblBuild = nullptr;
  QLabel* lblCompany = nullptr;
  QLabel* lblLegalNotice = nullptr;
  QLabel* lblTrademarks = nullptr;
  QLabel* lblWebLink = nullptr;
  QLabel* lblPlatformCredit = nullptr;
  QPushButton* btnClose = nullptr;
};

void ShowAbout(QWidget* Owner, bool ShowPlatformCredit);

}  // namespace backoffice
