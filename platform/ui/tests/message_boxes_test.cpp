// Message dialogs: pre-answered in tests, and the real dialog's title,
// icon and buttons.
#include "platform/ui/message_boxes.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "platform/testing/scratch.h"

namespace diridi {
namespace {

class MessageBoxesTest : public ::testing::Test {
 protected:
  MessageBoxesTest() {
    auto Owned = std::make_unique<TScriptedMessageBoxes>();
    // SetMessageBoxes takes ownership, so this plain pointer is good only until the next call
    // replaces the fake.
    Boxes = Owned.get();
    SetMessageBoxes(std::move(Owned));
  }
  // Goes back to the real dialogs, so that the scripted answers do not reach later tests.
  ~MessageBoxesTest() override { SetMessageBoxes(nullptr); }
  TScriptedMessageBoxes* Boxes;
};

TEST_F(MessageBoxesTest, AnswersAsSetBeforehandAndRecords) {
  // Answers are used up in the order they were set: No for the first question, Yes for the second.
  Boxes->SetNextAnswer(mrNo);
  Boxes->SetNextAnswer(mrYes);
  const WideString Question = u"Shutting down will temporarily disable the\ntransmitting of data";
  EXPECT_EQ(MessageDlg(Question, mtWarning, {mbYes, mbNo}), mrNo);
  EXPECT_EQ(MessageDlg(u"Again?", mtConfirmation, {mbYes, mbNo}), mrYes);
  // None left: the first button, marked as not pre-answered.
  EXPECT_EQ(MessageDlg(u"Third", mtError, {mbOK}), mrOk);
  // Recorded like any other dialog, as an information box with a single OK button, which makes it
  // the fourth entry.
  ShowMessage(u"Test email was sent.");
  ASSERT_EQ(Boxes->Shown().size(), 4u);
  EXPECT_EQ(Boxes->Shown()[0].Text, Question);
  EXPECT_EQ(Boxes->Shown()[0].Type, mtWarning);
  EXPECT_EQ(Boxes->Shown()[0].Buttons, (TMsgDlgButtons{mbYes, mbNo}));
  EXPECT_TRUE(Boxes->Shown()[1].PreAnswered);
  EXPECT_FALSE(Boxes->Shown()[2].PreAnswered);
  EXPECT_EQ(Boxes->Shown()[3].Type, mtInformation);
  EXPECT_EQ(Boxes->Shown()[3].Buttons, (TMsgDlgButtons{mbOK}));
}

TEST(MessageDialogTest, RealDialogHasTheKindsTitleIconAndButtons) {
  const std::unique_ptr<QMessageBox> Box = CreateMessageDialog(u"Are you sure?", mtConfirmation, {mbYes, mbNo});
  EXPECT_EQ(Box->windowTitle(), QStringLiteral("Confirm"));
  EXPECT_EQ(Box->icon(), QMessageBox::Question);
  EXPECT_EQ(Box->text(), QStringLiteral("Are you sure?"));
  const QList<QAbstractButton*> Buttons = Box->buttons();
  ASSERT_EQ(Buttons.size(), 2);
  // The first button listed is the default and No is the one Escape presses.
  EXPECT_EQ(Box->defaultButton()->text(), QStringLiteral("&Yes"));
  EXPECT_EQ(Box->escapeButton()->text(), QStringLiteral("&No"));
  EXPECT_EQ(CreateMessageDialog(u"x", mtError, {})->windowTitle(), QStringLiteral("Error"));

  // The real one, answered by a click while it runs.
  SetMessageBoxes(nullptr);
  // MessageDlg blocks until it is answered, so the click must be queued beforehand. The timer
  // fires once the dialog runs its own event loop.
  QTimer::singleShot(0, [] {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      // Box from above is still alive and is a top-level message box too, with its own No button;
      // the visibility test passes over it because it was never shown.
      if (auto* M = qobject_cast<QMessageBox*>(W); M != nullptr && M->isVisible()) {
        for (QAbstractButton* B : M->buttons()) {
          // The button's text includes the "&" of its shortcut key, so a plain "No" would not
          // match.
          if (B->text() == QStringLiteral("&No")) B->click();
        }
      }
    }
  });
  EXPECT_EQ(MessageDlg(u"Do you want to continue?", mtWarning, {mbYes, mbNo}), mrNo);
}

// A program run by a test writes its messages to the transcript the
// environment names and takes each default button without waiting.
TEST(MessageTranscriptTest, WritesCaptionAndTextAndTakesTheDefaultButton) {
  // With no scripted boxes set, the call goes on to the code that looks at the environment.
  SetMessageBoxes(nullptr);
  TScratchDirectory Dir("transcript");
  const std::string File = Dir.Dir() + "/messages.txt";
  TScopedVariables Variables{{"PELLMORE_MESSAGE_TRANSCRIPT", File.c_str()}};
  EXPECT_EQ(MessageDlg(u"Normally this application should connect to server \"A\" which is not found\n"
                       u"(or was not selected).\r\n\tC:\\Pellmore \u00e9",
                       mtWarning, {mbYes, mbNo}),
            mrYes);
  // The default is the first button listed, whatever its meaning: with No in front the answer is
  // mrNo. An empty list, as further below, answers mrOk.
  EXPECT_EQ(MessageDlg(u"Stop?", mtConfirmation, {mbNo, mbYes}), mrNo);
  ShowMessage(u"Done.");
  EXPECT_EQ(MessageDlg(u"Failed", mtError, {}), mrOk);
  // Each message takes one line: caption, tab, text. Line feeds, carriage returns, tabs and
  // backslashes inside the text are escaped to keep it so, and the text is UTF-8, so é is the two
  // bytes C3 A9. The answer is not written.
  EXPECT_EQ(FileBytes(File),
            "Warning\tNormally this application should connect to server \"A\" which is not found\\n"
            "(or was not selected).\\r\\n\\tC:\\\\Pellmore \xc3\xa9\n"
            "Confirm\tStop?\n"
            "Information\tDone.\n"
            "Error\tFailed\n");
}

}  // namespace
}  // namespace diridi
