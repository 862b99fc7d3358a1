// The report widgets offscreen: the standard search dialog and its panels,
// a program's replacement dialog made in its place, and the preview of an
// archive, opened maximised at 100 % and drawing what the PDF shows.
//
// With REPORT_GUI_SHOTS set to a directory, the test leaves screenshots of
// the dialog and the preview there for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include "engine/foundation/os/path_mapping.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/archive/archive_reader.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/devices/tests/device_test_support.h"
#include "platform/report/gui/report_forms.h"
#include "platform/report/gui/report_preview.h"
#include "platform/report/gui/search_dialog.h"
#include "platform/report/report.h"

namespace diridi {
namespace {

using testing::MeanDifference;
using testing::TScratchDir;

// Gives the tests one QApplication, which Qt requires before any widget is made, and a report
// whose four search fields cover the standard panel choices.
class ReportGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A platform chosen from outside is kept, so the tests can also be run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's runtime directory in a scratch directory of the test's own.
    static TScratchDir Runtime;
    // Qt expects the runtime directory to be open to its owner only and complains about wider
    // permissions.
    std::filesystem::permissions(Runtime.Path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", Runtime.Path().c_str());
    // QApplication keeps references to argc and argv, so these must live as long as it does;
    // locals on the stack would dangle.
    static int Argc = 1;
    static char Name[] = "report_gui_test";
    static char* Argv[] = {Name, nullptr};
    // Made once and not deleted, so it stays for the suites that follow in the same process.
    if (QApplication::instance() == nullptr) new QApplication(Argc, Argv);
  }
  static void Shot(QWidget& W, const char* Name) {
    // Does nothing unless the variable names a directory, so ordinary runs write no pictures.
    const QByteArray Dir = qgetenv("REPORT_GUI_SHOTS");
    if (!Dir.isEmpty()) W.grab().save(QString::fromUtf8(Dir) + "/" + Name);
  }
  static TReportSearchField Field(const char* Name, TSearchDataType Type, TSearchOperator Op, const char* Value,
                                  bool ShowAll, bool Mandatory = false) {
    TReportSearchField F;
    F.FieldName = Name;
    F.DataPipeline = "Orders";
    F.DataType = Type;
    F.Operator = Op;
    F.SearchExpression = Value;
    F.ShowAllValues = ShowAll;
    F.Mandatory = Mandatory;
    return F;
  }
  static TReport SearchReport() {
    TReport R;
    // In order: a simple panel showing all, a between panel with both ends, a list panel that has
    // values but shows all, and a mandatory field with no value, which must block acceptance until
    // one is entered.
    R.Template().SearchFields = {Field("Customer Name", sdString, soLike, "", true),
                                 Field("Total Amount", sdFloat, soBetween, "10,20", false),
                                 Field("Status", sdString, soInList, "Open,Closed", true),
                                 Field("Business Day", sdDate, soEqual, "", false, true)};
    return R;
  }
};

// Follows the fields through a full round: Init loads the controls, the test answers as a user
// would, and AcceptValues writes the answers back to the same report.
TEST_F(ReportGuiTest, StandardDialogBuildsPanelsAndValidWritesTheFields) {
  TReport R = SearchReport();
  std::unique_ptr<TppCustomAutoSearchDialog> Made = CreateAutoSearchDialog();
  auto* Dialog = dynamic_cast<TppAutoSearchDialog*>(Made.get());
  ASSERT_NE(Dialog, nullptr);
  Dialog->Init(R);
  const auto& Panels = Dialog->Panels();
  ASSERT_EQ(4u, Panels.size());
  auto* Simple = dynamic_cast<TppSimpleSearchPanel*>(Panels[0]);
  auto* Between = dynamic_cast<TppBetweenSearchPanel*>(Panels[1]);
  auto* List = dynamic_cast<TppInListSearchPanel*>(Panels[2]);
  auto* Mandatory = dynamic_cast<TppSimpleSearchPanel*>(Panels[3]);
  ASSERT_TRUE(Simple && Between && List && Mandatory);
  // The other panels derive from the simple one, so the cast above would succeed for them too;
  // this shows the first panel is not a between panel.
  EXPECT_EQ(nullptr, dynamic_cast<TppBetweenSearchPanel*>(Panels[0]));

  // What Init showed.
  EXPECT_TRUE(Simple->ShowAllValuesBox()->isChecked());
  EXPECT_FALSE(Simple->EditBox()->isEnabled());
  EXPECT_EQ("10", Between->EditBox()->text().toStdString());
  EXPECT_EQ("20", Between->EditBox2()->text().toStdString());
  EXPECT_EQ(2, List->ListBox()->count());
  // isHidden tells that the box was hidden explicitly; isVisible would be false for every control
  // here, as the dialog is not shown yet.
  EXPECT_TRUE(Mandatory->ShowAllValuesBox()->isHidden());

  // The user's answers.
  Simple->ShowAllValuesBox()->setChecked(false);
  // Unchecking the box emitted toggled, which ran ShowAllValuesChanged and enabled the edit box.
  EXPECT_TRUE(Simple->EditBox()->isEnabled());
  // The two UTF-8 bytes C3 A9 are one character, which must arrive in the field as the single
  // Windows-1252 byte E9.
  Simple->EditBox()->setText(QString::fromUtf8("Caf\xC3\xA9%"));
  Between->EditBox2()->setText("25");
  List->ShowAllValuesBox()->setChecked(false);
  List->EditBox()->setText("Void");
  List->AddValue();
  // Open is already in the list from Init, so this second AddValue must leave it with three
  // entries and not four.
  List->EditBox()->setText("Open");
  List->AddValue();
  // The dialog has to be on screen before AcceptValues: the simple panel refuses an empty
  // mandatory value only while its edit box is visible.
  Dialog->show();
  Shot(*Dialog, "search_dialog.png");
  // A mandatory field without a value keeps the dialog open.
  EXPECT_FALSE(Dialog->AcceptValues());
  Mandatory->EditBox()->setText("3/1/2024");
  EXPECT_TRUE(Dialog->AcceptValues());
  EXPECT_EQ(QDialog::Accepted, Dialog->result());

  // Refers to the report's own fields, the ones the panels write, so later changes show through it
  // as well.
  const auto& F = R.Template().SearchFields;
  EXPECT_FALSE(F[0].ShowAllValues);
  EXPECT_EQ("Caf\xE9%", F[0].SearchExpression);
  EXPECT_EQ("10,25", F[1].SearchExpression);
  EXPECT_FALSE(F[2].ShowAllValues);
  EXPECT_EQ("Open,Closed,Void", F[2].SearchExpression);
  EXPECT_FALSE(F[3].ShowAllValues);
  EXPECT_EQ("3/1/2024", F[3].SearchExpression);

  // Show all again: the field keeps no restriction.
  Simple->ShowAllValuesBox()->setChecked(true);
  // Valid is called on the panel alone, since the dialog has already been accepted.
  EXPECT_TRUE(Simple->Valid());
  EXPECT_TRUE(F[0].ShowAllValues);
}

// A program's own panel for dates (a list of presets) and its dialog.
class TPresetPanel : public TppSimpleSearchPanel {
 public:
  TPresetPanel(QWidget* Parent, TReportSearchField& Field) : TppSimpleSearchPanel(Parent, Field), Presets(new QComboBox(this)) {}
  void Init() override {
    TppSimpleSearchPanel::Init();
    // The inherited edit box stays as a hidden member of the panel; the combo box takes over the
    // value.
    EditBox()->hide();
    Presets->addItems({"All", "Today", "This Week"});
    // The expression holds the preset's index as text: "2" selects This Week, and an empty one
    // selects All at index 0.
    Presets->setCurrentIndex(Field().SearchExpression.empty() ? 0 : std::stoi(Field().SearchExpression));
  }
  bool Valid() override {
    // Replaces the inherited Valid completely, so the hidden edit box is not read and the panel
    // never refuses, even for a mandatory field.
    Field().ShowAllValues = ShowAllValuesBox()->isChecked();
    Field().SearchExpression = std::to_string(Presets->currentIndex());
    return true;
  }
  QComboBox* Presets;
};

class TMyDialog : public TppAutoSearchDialog {
 protected:
  void GetPanelClass(TReportSearchField& Field, TppAutoSearchPanelClass& PanelClass) override {
    // Sets the class for date fields only; for others PanelClass keeps the standard choice that
    // Init put there before the call.
    if (Field.DataType == sdDate) PanelClass = CreateSearchPanel<TPresetPanel>;
  }
};

TEST_F(ReportGuiTest, RegisteredReplacementIsMadeInstead) {
  RegisterAutoSearchDialogClass([](QWidget* Parent) { return std::make_unique<TMyDialog>(); });
  std::unique_ptr<TppCustomAutoSearchDialog> Made = CreateAutoSearchDialog();
  auto* Dialog = dynamic_cast<TMyDialog*>(Made.get());
  ASSERT_NE(Dialog, nullptr);
  TReport R = SearchReport();
  // Set before Init, because the panel reads the expression only when it is loaded.
  R.Template().SearchFields[3].SearchExpression = "2";
  Dialog->Init(R);
  auto* Preset = dynamic_cast<TPresetPanel*>(Dialog->Panels()[3]);
  ASSERT_NE(Preset, nullptr);
  // Fields the program does not choose for keep the standard panels.
  EXPECT_NE(nullptr, dynamic_cast<TppBetweenSearchPanel*>(Dialog->Panels()[1]));
  EXPECT_EQ(2, Preset->Presets->currentIndex());
  Preset->Presets->setCurrentIndex(1);
  EXPECT_TRUE(Dialog->AcceptValues());
  EXPECT_EQ("1", R.Template().SearchFields[3].SearchExpression);
  // The registration lasts for the whole process, so it is taken back here; otherwise later tests
  // would get this dialog in place of the standard one.
  UnregisterAutoSearchDialogClass();
  EXPECT_EQ(nullptr, dynamic_cast<TMyDialog*>(CreateAutoSearchDialog().get()));
}

// Publishes the same sample pages as an archive and as a PDF, previews the archive, and compares
// the preview's drawing with a separate renderer's picture of the PDF.
TEST_F(ReportGuiTest, ArchivePreviewOpensAt100AndDrawsThePdfPage) {
  TScratchDir Dir;
  TDeviceSettings S;
  S.FileName = OSPathToEnginePath(Dir.File("7.raf"));
  PublishPages("ArchiveFile", testing::SamplePages(), S);
  S.FileName = OSPathToEnginePath(Dir.File("7.pdf"));
  PublishPages("PDF", testing::SamplePages(), S);
  // Renders only the first page, at 48 dots to the inch, to match the preview at 50 % zoom.
  testing::RunCommand("pdftoppm -r 48 -f 1 -l 1 " + testing::Quoted(Dir.File("7.pdf")) + " " +
                      testing::Quoted(Dir.File("ref")));
  const TRgbImage Reference = testing::ReadPpm(Dir.File("ref-1.ppm"));

  InstallReportScreen();
  TArchiveReader Reader;
  Reader.ArchiveFileName = OSPathToEnginePath(Dir.File("7.raf"));
  Reader.AllowPrintToFile = true;
  // The archive must give back the very pages that were published, so that a later difference in
  // the picture comes from the drawing.
  EXPECT_EQ(testing::SamplePages(), Reader.ReadPages());
  bool Seen = false;
  // Print blocks in the preview's modal loop, so the checks are queued beforehand and run inside
  // that loop once the window is open.
  QTimer::singleShot(0, [&] {
    auto* Preview = dynamic_cast<TReportPreview*>(QApplication::activeModalWidget());
    ASSERT_NE(Preview, nullptr);
    Seen = true;
    EXPECT_TRUE(Preview->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(100, Preview->Zoom());
    EXPECT_EQ("100 %", Preview->ZoomBox()->currentText().toStdString());
    // 816 pixels at 96 to the inch is a page 8.5 inches wide.
    EXPECT_EQ(816, Preview->PageImage().width());
    EXPECT_TRUE(Preview->SaveButton()->isEnabled());
    Shot(*Preview, "preview.png");
    // At 50 % (48 dots to the inch) the page is what pdftoppm draws.
    Preview->SetZoom(50);
    const QImage Page = Preview->PageImage().convertToFormat(QImage::Format_RGB888);
    TRgbImage Shown;
    Shown.Width = Page.width();
    Shown.Height = Page.height();
    for (int Y = 0; Y < Page.height(); ++Y) {
      const uchar* Row = Page.constScanLine(Y);
      // Qt pads each RGB888 scan line to a multiple of four bytes, so only the width times three
      // bytes are taken from each row, giving tightly packed pixels.
      Shown.Pixels.insert(Shown.Pixels.end(), Row, Row + Page.width() * 3);
    }
    // Small glyphs differ more between poppler's rasteriser and cairo's
    // than at 96 dots to the inch; a blank page stands at about 48.
    EXPECT_LT(MeanDifference(Reference, Shown), 20);
    // A white page of the same size is the counter-check: it must differ clearly from the
    // reference, or the limit of 20 above would prove little.
    TRgbImage Blank = Shown;
    std::fill(Blank.Pixels.begin(), Blank.Pixels.end(), Byte{255});
    EXPECT_GT(MeanDifference(Reference, Blank), 40);
    // Saved through the device of the file's extension.
    Preview->SaveToFile(OSPathToEnginePath(Dir.File("again.txt")));
    // Closes the preview, which ends its modal loop and lets the Print call below return.
    Preview->accept();
  });
  Reader.Print();
  // Fails the test if the queued checks did not get as far as finding the preview.
  EXPECT_TRUE(Seen);
  EXPECT_EQ(TextFileContents(testing::SamplePages(), tdTab), testing::ReadWholeFile(Dir.File("again.txt")));
  // Clears both hooks so that later tests do not start with the ones installed here.
  SetReportScreenHook(nullptr);
  SetReportSearchHook(nullptr);
}

// The search hook returns false when the dialog is rejected, and the report must then stop before
// its device writes a file.
TEST_F(ReportGuiTest, CancelledSearchDialogPrintsNothing) {
  InstallReportScreen();
  TScratchDir Dir;
  TReport R = SearchReport();
  R.DeviceType = "PDF";
  R.AllowPrintToFile = true;
  R.ShowAutoSearchDialog = true;
  R.TextFileName = OSPathToEnginePath(Dir.File("out.pdf"));
  // Queued before Print for the same reason as in the preview test: the search dialog's modal loop
  // is what runs it, and rejecting the dialog lets Print go on.
  QTimer::singleShot(0, [] {
    if (QWidget* W = QApplication::activeModalWidget()) static_cast<QDialog*>(W)->reject();
  });
  R.Print();
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out.pdf")));
  SetReportScreenHook(nullptr);
  SetReportSearchHook(nullptr);
}

}  // namespace
}  // namespace diridi
