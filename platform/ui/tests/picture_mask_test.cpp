// Picture masks: the discovery address mask and others against a table of
// inputs, and an edit box that refuses what cannot fit.
#include "platform/ui/picture_mask.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace diridi {
namespace {

struct TMaskCase {
  const char16_t* Mask;
  const char16_t* Text;
  TPictureMatch Expected;
};

// Four parts of one to three digits each, with the dots required.
constexpr const char16_t* kAddressMask = u"#[#][#].#[#][#].#[#][#].#[#][#]";

TEST(PictureMaskTest, TableOfInputs) {
  // In "#[[#]#]" the text "12" is complete because the inner group can be left out, and the 2 then
  // fills the outer digit. "1921.1.1.1" fails at its fourth digit, where only a dot fits. Empty
  // text is partial when a digit is required, but complete for "[#]", where nothing is.
  const std::vector<TMaskCase> Cases = {
      {kAddressMask, u"192.168.1.10", pmComplete},
      {kAddressMask, u"1.2.3.4", pmComplete},
      {kAddressMask, u"127.0.0.1", pmComplete},
      {kAddressMask, u"999.999.999.999", pmComplete},  // digits only: the mask knows no ranges
      {kAddressMask, u"", pmPartial},
      {kAddressMask, u"192", pmPartial},
      {kAddressMask, u"192.", pmPartial},
      {kAddressMask, u"192.168.1", pmPartial},
      {kAddressMask, u"192.168.1.", pmPartial},
      {kAddressMask, u"1921.1.1.1", pmInvalid},
      {kAddressMask, u"1..2.3", pmInvalid},
      {kAddressMask, u".1.2.3", pmInvalid},
      {kAddressMask, u"1.2.3.4.", pmInvalid},
      {kAddressMask, u"1.2.3.4567", pmInvalid},
      {kAddressMask, u"a.b.c.d", pmInvalid},
      {kAddressMask, u"10.0.0.1 ", pmInvalid},
      {u"(###) ###-####", u"(555) 123-4567", pmComplete},
      {u"(###) ###-####", u"(555) 12", pmPartial},
      {u"#[[#]#]", u"1", pmComplete},
      {u"#[[#]#]", u"123", pmComplete},
      {u"#[[#]#]", u"12", pmComplete},
      {u"#[[#]#]", u"1234", pmInvalid},
      {u";#;[#", u"#[5", pmComplete},
      {u"#[#", u"1", pmInvalid},   // unclosed group
      {u"#]", u"1", pmInvalid},    // stray close
      {u"[#]", u"", pmComplete},
  };
  for (const TMaskCase& C : Cases) {
    EXPECT_EQ(MatchPictureMask(C.Mask, C.Text), C.Expected)
        << QString::fromUtf16(C.Mask).toStdString() << " / " << QString::fromUtf16(C.Text).toStdString();
  }
}

TEST(PictureMaskTest, EditBoxRefusesWhatCannotFit) {
  QLineEdit Edit;
  TPictureMaskValidator Validator(kAddressMask);
  Edit.setValidator(&Validator);
  Edit.show();
  Edit.setFocus();
  // Four keys are refused: "a" and "x" are no digits, the second dot comes where a digit is
  // needed, and the last 5 would be a fourth digit. The keys after a refused one still go in.
  QTest::keyClicks(&Edit, "19a2.1x68..1.1005");
  EXPECT_EQ(Edit.text(), QStringLiteral("192.168.1.100"));
  EXPECT_TRUE(Edit.hasAcceptableInput());
  Edit.clear();
  QTest::keyClicks(&Edit, "10.0");
  // "10.0" is only the beginning of an address: the box keeps the text but does not count it as
  // acceptable input.
  EXPECT_FALSE(Edit.hasAcceptableInput());
}

}  // namespace
}  // namespace diridi
