/*
 * Builds the broadcast screen and turns its two button presses into signals, leaving what they do
 * to whoever is connected.
 */
#include "app/qt/picker_view.h"

#include <QVBoxLayout>

namespace app::qt {

PickerView::PickerView(QWidget* parent)
    : QWidget(parent),
      name_(new PlainLabel(this)),
      picker_(new QPushButton(QIcon(":/images/cast.png"), tr("Broadcast"), this)),
      settings_(new QPushButton(QIcon(":/images/settings.png"), tr("Settings"), this)) {
  setObjectName("PickerView");
  name_->setObjectName("friendlyNameLabel");
  name_->setAlignment(Qt::AlignCenter);
  QFont big = name_->font();
  // Sized relative to the label's own font, so it follows the desktop's setting: 10 points become
  // 14.
  big.setPointSize(big.pointSize() + 4);
  name_->setFont(big);
  picker_->setIconSize(QSize(48, 48));
  picker_->setMinimumHeight(72);
  picker_->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(name_);
  layout->addWidget(picker_);
  layout->addStretch();
  // Added after the second stretch, which pushes it to the bottom edge, away from the centred name
  // and broadcast button.
  layout->addWidget(settings_);
  connect(picker_, &QPushButton::clicked, this, &PickerView::pickerPressed);
  connect(settings_, &QPushButton::clicked, this, &PickerView::settingsPressed);
}

void PickerView::initialize(const QString& friendlyName) {
  name_->setText(friendlyName);
  // Lets the keyboard press the broadcast button without tabbing to it first.
  picker_->setFocus();
}

}  // namespace app::qt
