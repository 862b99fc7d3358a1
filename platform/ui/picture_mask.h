// Picture masks for edit boxes, and a validator that holds a box to one.
//
// A mask is a sequence of:
//   #        one digit
//   [...]    an optional part (a group that may be left out whole; groups
//            nest)
//   ;c       the character c as it stands (for "#", "[", "]" and ";")
//   any other character, which must be typed as it stands
// The address box of server discovery uses "#[#][#].#[#][#].#[#][#].#[#][#]".
//
// MatchPictureMask tells whether a text fills the mask (pmComplete), could
// still become one that does (pmPartial: it is the beginning of one), or
// neither (pmInvalid). The validator answers Acceptable, Intermediate and
// Invalid for those, so a box refuses characters that cannot fit. A mask
// with an unclosed "[" or a stray "]" matches nothing.
#pragma once

#include <QValidator>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TPictureMatch { pmInvalid, pmPartial, pmComplete };

TPictureMatch MatchPictureMask(std::u16string_view Mask, std::u16string_view Text);

class TPictureMaskValidator : public QValidator {
 public:
  explicit TPictureMaskValidator(WideString Mask, QObject* Parent = nullptr);
  State validate(QString& Input, int& Position) const override;
  const WideString& Mask() const { return FMask; }

 private:
  WideString FMask;
};

}  // namespace diridi
