/*
 * A row of checkable buttons in one exclusive group, where a button's id is its position in the
 * titles, both when set and when reported.
 */
#include "app/qt/segmented_control.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace app::qt {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < titles.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setText(titles[i]);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, i);
    layout->addWidget(button);
  }
  // idClicked comes from clicks, not from setChecked, so setSegment does not emit segmentChanged.
  connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::segmentChanged);
}

void SegmentedControl::setName(const QString& name) {
  setAccessibleName(name);
  // Combines both texts for screen readers: name "Size" and title "Large" give "Size: Large".
  for (QAbstractButton* b : group_->buttons()) b->setAccessibleName(name + ": " + b->text());
}

void SegmentedControl::setSegment(int segment) {
  // An id with no button, such as -1, gives null and so clears the selection.
  QAbstractButton* target = group_->button(segment);
  if (target) {
    target->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; let go of it for "none".
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
  // Restored last, so the next click again leaves just one button checked.
  group_->setExclusive(true);
}

}  // namespace app::qt
