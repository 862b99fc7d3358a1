// TLookupComboBox: a drop-down list of a lookup dataset's rows in several
// columns (the list fields), showing one of them (the display field) and
// giving the key field's value of the chosen row.
//
// Typing matches incrementally: the first row whose display text begins
// with what was typed (without regard to case) becomes the current one, and
// the rest of its text is filled in, selected, so that further typing goes
// on matching. The list shows 20 rows at a time. OnChange follows every
// change of the chosen row.
//
// The rows are those of a TDataSetGridModel over the dataset, so the list
// follows the dataset's changes. Not thread-safe.
#pragma once

#include <QComboBox>
#include <functional>

#include "platform/ui/grid_model.h"

class QTableView;

namespace diridi {

class TLookupComboBox : public QComboBox {
 public:
  explicit TLookupComboBox(QWidget* Parent = nullptr);

  // ListColumns: the columns of the drop-down list; KeyField and
  // DisplayField need not be among them.
  void SetLookup(TDataSet* DataSet, const WideString& KeyField, const WideString& DisplayField,
                 std::vector<TGridColumn> ListColumns);
  WideString Value() const;
  // False (and no row chosen) when no row has the key.
  bool SetValue(const WideString& Key);
  WideString DisplayText() const;
  // The picture mask (picture_mask.h) that what is typed must fit; an
  // empty mask takes any text.
  void SetPictureMask(const WideString& Mask);
  WideString PictureMask() const;
  TDataSetGridModel& GridModel() { return *FModel; }
  QTableView* ListView() const { return FView; }

  std::function<void()> OnChange;

 private:
  void Match(const QString& Typed);

  TDataSetGridModel* FModel;
  QTableView* FView;
  Integer FKeyColumn = -1;
  Integer FDisplayColumn = -1;
};

}  // namespace diridi
