// A picture of a dialog drawn offscreen: with PELLMORE_SCREENSHOT_DIR set
// it is written there as NAME.png to look at.
#pragma once

#include <gtest/gtest.h>

#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace backoffice::testing {

inline void KeepScreenshot(QWidget& Form, const char* Name) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form)) << Name;
  const QPixmap Picture = Form.grab();
  EXPECT_GT(Picture.width(), 50) << Name;
  const QByteArray Dir = qgetenv("PELLMORE_SCREENSHOT_DIR");
  if (!Dir.isEmpty()) {
    EXPECT_TRUE(Picture.save(QString::fromUtf8(Dir) + "/" + Name + ".png")) << Name;
  }
  Form.hide();
}

// A child widget by its object name (a failure when there is none).
template <typename T>
T* FindChild(QWidget& Form, const char* Name) {
  T* W = Form.findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(W, nullptr) << Name;
  return W;
}

}  // namespace backoffice::testing
