#include "app/qt/not_found_view.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace app::qt {

NotFoundView::NotFoundView(QWidget* parent)
    : QWidget(parent), ssid_(new QLabel(this)), setup_(new QPushButton(tr("Set up a new Skylet"), this)) {
  setObjectName("NotFoundView");
  ssid_->setObjectName("ssidLabel");
  ssid_->setTextFormat(Qt::PlainText);
  ssid_->setAlignment(Qt::AlignCenter);
  auto* message = new QLabel(tr("No Skylet found on your network."), this);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ssid_);
  layout->addStretch();
  layout->addWidget(message);
  layout->addWidget(setup_);
  layout->addStretch();
  connect(setup_, &QAbstractButton::clicked, this, &NotFoundView::setupChosen);
}

void NotFoundView::initialize(const QString& networkLabel) { ssid_->setText(networkLabel); }

}  // namespace app::qt
