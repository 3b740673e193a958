/*
 * Keeps the network label at the top and the message with its button centred below, between two
 * stretches; a press leaves only as setupChosen, with no action taken here.
 */
#include "app/qt/not_found_view.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace app::qt {

NotFoundView::NotFoundView(QWidget* parent)
    : QWidget(parent),
      ssid_(new PlainLabel(this)),
      message_(new QLabel(this)),
      setup_(new QPushButton(tr("Set up a new Skylet"), this)) {
  setObjectName("NotFoundView");
  ssid_->setObjectName("ssidLabel");
  ssid_->setAlignment(Qt::AlignCenter);
  message_->setObjectName("notFoundMessage");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  // Gives the message its ordinary text from the start, so the view reads correctly even if no
  // search state is ever reported.
  setSearchDown(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ssid_);
  layout->addStretch();
  layout->addWidget(message_);
  layout->addWidget(setup_);
  layout->addStretch();
  connect(setup_, &QAbstractButton::clicked, this, &NotFoundView::setupChosen);
}

void NotFoundView::initialize(const QString& networkLabel) { ssid_->setText(networkLabel); }

// Replaces the whole text on each call, so it may be called repeatedly and in either direction.
void NotFoundView::setSearchDown(bool down) {
  message_->setText(down ? tr("The search for Skylet devices is not running, so none can be "
                              "found now.")
                         : tr("No Skylet found on your network."));
}

}  // namespace app::qt
