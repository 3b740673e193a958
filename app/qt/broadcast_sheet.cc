#include "app/qt/broadcast_sheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app::qt {

BroadcastSheet::BroadcastSheet(QWidget* parent, const QString& friendlyName, Actions actions)
    : QDialog(parent),
      actions_(std::move(actions)),
      status_(new QLabel(this)),
      start_(new QPushButton(tr("Start Broadcast"), this)),
      stop_(new QPushButton(tr("Stop Broadcast"), this)),
      poll_(new QTimer(this)) {
  setWindowTitle(tr("Broadcast"));
  setObjectName("broadcastSheet");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* title = new QLabel(tr("Screen Broadcast to"), this);
  title->setAlignment(Qt::AlignCenter);
  auto* name = new QLabel(friendlyName, this);
  name->setTextFormat(Qt::PlainText);
  name->setAlignment(Qt::AlignCenter);
  QFont big = name->font();
  big.setBold(true);
  name->setFont(big);
  status_->setObjectName("status");
  status_->setAlignment(Qt::AlignCenter);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(name);
  layout->addWidget(status_);
  layout->addLayout(buttons);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (actions_.start) actions_.start();
    refresh();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (actions_.stop) actions_.stop();
    refresh();
  });
  connect(poll_, &QTimer::timeout, this, &BroadcastSheet::refresh);
  poll_->start(250);
  refresh();
}

void BroadcastSheet::refresh() {
  std::optional<pid_t> pid = actions_.runningPid ? actions_.runningPid() : std::nullopt;
  bool running = pid.has_value();
  status_->setText(running ? tr("Broadcasting (process %1)").arg(*pid) : tr("Not broadcasting"));
  start_->setEnabled(!running);
  stop_->setEnabled(running);
  if (shown_running_ != running) {
    // The button that makes sense now takes Enter and the focus.
    QPushButton* next = running ? stop_ : start_;
    start_->setDefault(!running);
    stop_->setDefault(running);
    next->setFocus();
    shown_running_ = running;
    if (actions_.stateShown) actions_.stateShown(running ? "broadcasting" : "not broadcasting");
  }
}

}  // namespace app::qt
