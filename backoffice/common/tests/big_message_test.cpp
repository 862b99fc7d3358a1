// The big message box offscreen: captions and buttons by type, the answers
// of its buttons and the space bar, the 55-second close, and the
// transcript of programs run by tests.
#include "backoffice/common/big_message.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/testing/scratch.h"
#include "platform/ui/qt_text.h"

namespace backoffice {
namespace {

// Runs Act on the box once it shows, then answers what ShowBigMessage gave.
bool ShowAndAct(diridi::Integer Type, std::function<void(TformBigMessage&)> Act, QString* Caption = nullptr) {
  // ShowBigMessage blocks in the box's own event loop, so the action has to be queued beforehand;
  // the zero timer fires once that loop runs and the box is the active modal widget. The captured
  // locals live until ShowBigMessage returns.
  QTimer::singleShot(0, [&] {
    auto* Box = dynamic_cast<TformBigMessage*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    if (Caption != nullptr) *Caption = Box->windowTitle();
    EXPECT_EQ(Box->MessageLabel()->text(), QStringLiteral("Line one\r\nline two"));
    Act(*Box);
  });
  return ShowBigMessage(nullptr, u"Line one\r\nline two", Type);
}

TEST(BigMessageTest, CaptionsAndButtonsByType) {
  struct TCase {
    diridi::Integer Type;
    const char* Caption;
    const char* OkText;
    bool NoShown;
    bool TimerRuns;
  };
  // Types 5 and -1 lie on either side of the known range 0 to 4 and must both fall back to
  // "Message" with a single button.
  const TCase Cases[] = {
      {0, "Error!", "OK", false, false},       {1, "Confirmation", "Yes", true, false},
      {2, "Information", "OK", false, false},  {3, "Warning!", "OK", false, false},
      {4, "Information", "OK", false, true},   {5, "Message", "OK", false, false},
      {-1, "Message", "OK", false, false},
  };
  for (const TCase& C : Cases) {
    QString Caption;
    const bool Answer = ShowAndAct(
        C.Type,
        [&](TformBigMessage& Box) {
          EXPECT_EQ(Box.OkButton()->text().toStdString(), C.OkText);
          EXPECT_EQ(Box.NoButton()->isVisible(), C.NoShown);
          EXPECT_EQ(Box.CloseTimer().isActive(), C.TimerRuns);
          // The constructor sets the interval whatever the type, so it reads 55000 even where the
          // timer is not running.
          EXPECT_EQ(Box.CloseTimer().interval(), 55000);
          Box.OkButton()->click();
        },
        &Caption);
    EXPECT_EQ(Caption.toStdString(), C.Caption) << C.Type;
    EXPECT_TRUE(Answer) << C.Type;
  }
}

// The key is sent to the form itself, not to a button, so it is the form's keyPressEvent that
// answers, with "Yes" for type 1 and "OK" for type 3.
TEST(BigMessageTest, NoAndTheSpaceBar) {
  EXPECT_FALSE(ShowAndAct(1, [](TformBigMessage& Box) { Box.NoButton()->click(); }));
  EXPECT_TRUE(ShowAndAct(1, [](TformBigMessage& Box) { QTest::keyClick(&Box, Qt::Key_Space); }));
  EXPECT_TRUE(ShowAndAct(3, [](TformBigMessage& Box) { QTest::keyClick(&Box, Qt::Key_Space); }));
}

TEST(BigMessageTest, TypeFourClosesItselfWithFalse) {
  EXPECT_FALSE(ShowAndAct(4, [](TformBigMessage& Box) {
    ASSERT_TRUE(Box.CloseTimer().isActive());
    // The margin of five seconds allows for a slow start between Prepare and this check.
    EXPECT_GT(Box.CloseTimer().remainingTime(), 50000);
    Box.CloseTimer().start(10);  // as when the 55 seconds have passed
  }));
}

// No box opens here, so no action is queued. The expected file has a tab between caption and text,
// and line breaks written out as backslash sequences, which keeps each message on one line.
TEST(BigMessageTest, TheTranscriptTakesOkAtOnce) {
  diridi::TScratchDirectory Scratch("big-message");
  const std::string Transcript = Scratch.Dir() + "/messages.txt";
  diridi::TScopedVariables Variables{{"PELLMORE_MESSAGE_TRANSCRIPT", Transcript.c_str()}};
  EXPECT_TRUE(ShowBigMessage(nullptr, u"Card not read\r\nTry again", 0));
  EXPECT_TRUE(ShowBigMessage(nullptr, u"Sure?", 1));
  EXPECT_EQ(diridi::FileBytes(Transcript), "Error!\tCard not read\\r\\nTry again\nConfirmation\tSure?\n");
}

TEST(BigMessageTest, AHandlerReplacesTheBox) {
  std::vector<std::string> Seen;
  SetBigMessageHandler([&](const diridi::WideString& Caption, const diridi::WideString& Text, diridi::Integer Type) {
    Seen.push_back(diridi::ToQString(Caption + u"|" + Text).toStdString() + "|" + std::to_string(Type));
    // False is the answer that neither the transcript nor the "OK" button would give, so it must
    // come from the handler.
    return false;
  });
  EXPECT_FALSE(ShowBigMessage(nullptr, u"In use", 3));
  // The handler refers to the local Seen but is kept in a static, so it has to be taken out before
  // this test ends; left in, it would also catch the messages of later tests.
  SetBigMessageHandler(nullptr);
  EXPECT_EQ(Seen, std::vector<std::string>{"Warning!|In use|3"});
}

}  // namespace
}  // namespace backoffice
