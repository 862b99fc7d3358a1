// The About box's labels from the version information, and the build
// number's label.
#include "backoffice/about/about_box.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "backoffice/common/tests/dialog_screenshot.h"
#include "platform/os/program_info.h"

namespace backoffice {
namespace {

using testing::FindChild;

// Finds the label by its object name, so renaming one in the form breaks these tests.
std::string LabelText(QWidget& Form, const char* Name) { return FindChild<QLabel>(Form, Name)->text().toStdString(); }

TEST(AboutBoxTest, BuildLabelIsTheFourthVersionNumber) {
  // Covers the edges of the dot count: too few dots or no text at all leave the number out, and a
  // fifth number is ignored.
  const std::pair<const char*, const char*> Cases[] = {
      {"1.2.3.456", "Build 456"}, {"4.45.0.5", "Build 5"}, {"1.2.3", "Build "}, {"", "Build "}, {"1.2.3.4.5", "Build 4"},
  };
  for (const auto& [Version, Label] : Cases) EXPECT_EQ(BuildLabelText(Version), Label) << Version;
}

TEST(AboutBoxTest, LabelsFromTheVersionInformation) {
  TVersionResource V;
  V.ProductName = "Norvale Remote";
  V.CompanyName = "Pellmore";
  V.ProductVersion = "2.1";
  // Differs from ProductVersion on purpose of the checks below: "2.1" must reach lblVersion, and
  // only the 77 of this text lblBuild.
  V.FileVersion = "2.1.0.77";
  V.LegalCopyright = "Copyright (c) Pellmore";
  V.LegalTrademarks = "Norvale";
  TformAbout Form(nullptr);
  Form.Fill(V, false);
  EXPECT_EQ(Form.windowTitle().toStdString(), "About Norvale Remote");
  EXPECT_EQ(LabelText(Form, "lblProductName"), "Norvale Remote");
  EXPECT_EQ(LabelText(Form, "lblCompany"), "A product of Pellmore");
  EXPECT_EQ(LabelText(Form, "lblVersion"), "2.1");
  EXPECT_EQ(LabelText(Form, "lblBuild"), "Build 77");
  EXPECT_EQ(LabelText(Form, "lblLegalNotice"), "Copyright (c) Pellmore");
  EXPECT_EQ(LabelText(Form, "lblTrademarks"), "Trademarks: Norvale");
  // isHidden() tells the label's own state; isVisible() would be false for any label here, as the
  // form is never shown.
  EXPECT_TRUE(FindChild<QLabel>(Form, "lblPlatformCredit")->isHidden());

  // The second Fill on the same form must replace the old trademarks and bring the credit line
  // out.
  V.LegalTrademarks.clear();
  Form.Fill(V, true);
  EXPECT_EQ(LabelText(Form, "lblTrademarks"), "Trademarks: ");
  EXPECT_FALSE(FindChild<QLabel>(Form, "lblPlatformCredit")->isHidden());
}

TEST(AboutBoxTest, TheProgramsOwnVersion) {
  const TVersionResource V = ProgramVersionResource();
  EXPECT_EQ(V.ProductName, "Norvale Remote");
  EXPECT_EQ(V.FileVersion, diridi::ProgramVersionText());
  TformAbout Form(nullptr);
  Form.Fill(V, false);
  // Compares the number cut out of the version text with the Build field, so the two sources have
  // to agree.
  EXPECT_EQ(LabelText(Form, "lblBuild"), "Build " + std::to_string(diridi::ProgramVersion().Build));
  testing::KeepScreenshot(Form, "about");
}

}  // namespace
}  // namespace backoffice
