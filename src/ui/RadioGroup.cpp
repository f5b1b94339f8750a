#include "ui/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace quillmere {

RadioGroup::RadioGroup(QWidget* parent)
    : QGroupBox(parent), grid_(new QGridLayout(this)), group_(new QButtonGroup(this)) {
  grid_->setContentsMargins(6, 2, 6, 4);
  grid_->setHorizontalSpacing(4);
  grid_->setVerticalSpacing(2);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    index_ = id;
    updateTabFocus();
    emit clicked();
  });
}

void RadioGroup::setItems(const QStringList& items) {
  items_ = items;
  rebuild();
}

void RadioGroup::setColumns(int columns) {
  columns_ = columns < 1 ? 1 : columns;
  rebuild();
}

int RadioGroup::itemIndex() const { return index_; }

// The index may be set before the items exist (a form sets properties in any order); it takes
// effect when they do.
void RadioGroup::setItemIndex(int index) {
  index_ = index;
  if (index >= 0 && index < buttons_.size()) {
    buttons_[index]->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
  updateTabFocus();
}

void RadioGroup::placeWidget(QWidget* widget, int row, int column) { grid_->addWidget(widget, row, column); }

void RadioGroup::rebuild() {
  qDeleteAll(buttons_);
  buttons_.clear();
  const int perColumn = (static_cast<int>(items_.size()) + columns_ - 1) / columns_;
  for (int i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    button->setObjectName(objectName() + "Item" + QString::number(i));
    group_->addButton(button, i);
    grid_->addWidget(button, perColumn ? i % perColumn : 0, perColumn ? i / perColumn : 0);
    buttons_.append(button);
  }
  for (int c = 0; c < columns_; ++c) grid_->setColumnStretch(c, 1);
  setItemIndex(index_);
}

// Tab reaches the chosen item only; the arrow keys move between items.
void RadioGroup::updateTabFocus() {
  const int index = itemIndex();
  for (int i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setFocusPolicy(i == index || (index < 0 && i == 0) ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace quillmere
