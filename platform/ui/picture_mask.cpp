#include "platform/ui/picture_mask.h"

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/qt_text.h"

namespace diridi {

namespace {

struct TMaskItem {
  enum TKind { Digit, Literal, Optional };
  TMaskItem(TKind K, char16_t C = 0) : Kind(K), Char(C) {}
  TKind Kind;
  char16_t Char;
  std::vector<TMaskItem> Group;
};

// Parses items up to a "]" (Nested) or the end; false for a broken mask.
bool ParseItems(std::u16string_view Mask, std::size_t& Pos, bool Nested, std::vector<TMaskItem>& Items) {
  while (Pos < Mask.size()) {
    const char16_t C = Mask[Pos++];
    if (C == u'#') {
      Items.emplace_back(TMaskItem::Digit);
    } else if (C == u';' && Pos < Mask.size()) {
      Items.emplace_back(TMaskItem::Literal, Mask[Pos++]);
    } else if (C == u'[') {
      TMaskItem Group(TMaskItem::Optional);
      if (!ParseItems(Mask, Pos, true, Group.Group)) return false;
      Items.push_back(std::move(Group));
    } else if (C == u']') {
      return Nested;
    } else {
      Items.emplace_back(TMaskItem::Literal, C);
    }
  }
  return !Nested;
}

// What a text can still be: Complete when some way through the mask takes
// all of it and ends there, Partial when some way takes all of it with
// mask left over.
class TMatcher {
 public:
  explicit TMatcher(std::u16string_view Text) : FText(Text) {}

  // Walks Items from Index at text position Pos; Rest continues after them.
  void Walk(const std::vector<TMaskItem>& Items, std::size_t Index, std::size_t Pos,
            const std::function<void(std::size_t)>& Rest) {
    if (FComplete) return;
    if (Index == Items.size()) {
      Rest(Pos);
      return;
    }
    const TMaskItem& Item = Items[Index];
    if (Pos == FText.size()) {
      // The text ends inside the mask: a beginning of a match, and a whole
      // one when nothing but optional parts is left.
      FPartial = true;
      if (Item.Kind == TMaskItem::Optional) Walk(Items, Index + 1, Pos, Rest);
      return;
    }
    switch (Item.Kind) {
      case TMaskItem::Digit:
        if (FText[Pos] >= u'0' && FText[Pos] <= u'9') Walk(Items, Index + 1, Pos + 1, Rest);
        break;
      case TMaskItem::Literal:
        if (FText[Pos] == Item.Char) Walk(Items, Index + 1, Pos + 1, Rest);
        break;
      case TMaskItem::Optional:
        Walk(Item.Group, 0, Pos, [&](std::size_t After) { Walk(Items, Index + 1, After, Rest); });
        Walk(Items, Index + 1, Pos, Rest);
        break;
    }
  }

  void End(std::size_t Pos) {
    if (Pos == FText.size()) FComplete = true;
  }

  bool FComplete = false;
  bool FPartial = false;

 private:
  std::u16string_view FText;
};

}  // namespace

TPictureMatch MatchPictureMask(std::u16string_view Mask, std::u16string_view Text) {
  std::vector<TMaskItem> Items;
  std::size_t Pos = 0;
  if (!ParseItems(Mask, Pos, false, Items)) return pmInvalid;
  TMatcher M(Text);
  M.Walk(Items, 0, 0, [&M](std::size_t End) { M.End(End); });
  if (M.FComplete) return pmComplete;
  return M.FPartial || Text.empty() ? pmPartial : pmInvalid;
}

TPictureMaskValidator::TPictureMaskValidator(WideString Mask, QObject* Parent) : QValidator(Parent), FMask(std::move(Mask)) {}

QValidator::State TPictureMaskValidator::validate(QString& Input, int&) const {
  switch (MatchPictureMask(FMask, FromQString(Input))) {
    case pmComplete: return Acceptable;
    case pmPartial: return Intermediate;
    default: return Invalid;
  }
}

}  // namespace diridi
