#include "app/qt/broadcast_sheet.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace app::qt {

BroadcastSheet::BroadcastSheet(QWidget* parent, const QString& chosenName, Actions actions)
    : QDialog(parent),
      actions_(std::move(actions)),
      chosen_name_(chosenName),
      title_(new QLabel(tr("Screen Broadcast to"), this)),
      name_(new PlainLabel(chosenName, this)),
      status_(new PlainLabel(this)),
      start_(new QPushButton(tr("Start Broadcast"), this)),
      stop_(new QPushButton(tr("Stop Broadcast"), this)) {
  setWindowTitle(tr("Broadcast"));
  setObjectName("broadcastSheet");
  setAttribute(Qt::WA_DeleteOnClose);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  name_->setAlignment(Qt::AlignCenter);
  // The text itself is the name a screen reader says; what it is goes in
  // the description, which does not hide it.
  name_->setAccessibleDescription(tr("Receiver"));
  QFont big = name_->font();
  big.setBold(true);
  name_->setFont(big);
  status_->setObjectName("status");
  status_->setAlignment(Qt::AlignCenter);
  status_->setAccessibleDescription(tr("Broadcast state"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  // The size its texts need, whenever they change: larger for a longer
  // state line (wrapped, so taller rather than wider), and back again.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(title_);
  layout->addWidget(name_);
  layout->addWidget(status_);
  layout->addLayout(buttons);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (actions_.start) actions_.start();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (actions_.stop) actions_.stop();
  });
  setState({});
}

void BroadcastSheet::setChosenName(const QString& name) {
  chosen_name_ = name;
  setState(state_);
}

void BroadcastSheet::setState(const BroadcastState& state) {
  state_ = state;
  const bool running = state.hostRunning;
  // The host's own receiver once there is a broadcast; before, the choice.
  const bool hostSpeaks = running || state.phase == BroadcastState::Phase::kEnded;
  name_->setText(hostSpeaks ? QString::fromStdString(state.receiverName) : chosen_name_);
  // A host that has not named its receiver yet gets no guessed one.
  title_->setVisible(!name_->text().isEmpty());
  name_->setVisible(!name_->text().isEmpty());
  const QString line = QString::fromStdString(DescribeBroadcast(state));
  status_->setText(line);
  start_->setEnabled(!running);
  stop_->setEnabled(running);
  if (shown_running_ != running) {
    // The button that makes sense now takes Enter and the focus.
    QPushButton* next = running ? stop_ : start_;
    start_->setDefault(!running);
    stop_->setDefault(running);
    next->setFocus();
    shown_running_ = running;
  }
  fitToScreen();
  if (actions_.stateShown) actions_.stateShown(line);
}

void BroadcastSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fitToScreen();
}

void BroadcastSheet::fitToScreen() {
  QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // What the window's frame and the layout's margins take beside the text.
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) * 2 +
                    (isVisible() ? frameGeometry().width() - geometry().width() : 0);
  const QMargins margins = layout()->contentsMargins();
  const int widest = std::max(1, area.width() - frame - margins.left() - margins.right());
  for (QLabel* label : {title_, static_cast<QLabel*>(name_), static_cast<QLabel*>(status_)}) {
    label->setMaximumWidth(widest);
  }
  layout()->activate();
  if (!isVisible()) return;
  // Grown past the screen's edge (its top-left stays where it was): back
  // onto it, whole.
  const QRect outer = frameGeometry();
  const int dx = std::min(0, area.right() - outer.right()) + std::max(0, area.left() - outer.left());
  const int dy = std::min(0, area.bottom() - outer.bottom()) + std::max(0, area.top() - outer.top());
  if (dx != 0 || dy != 0) move(pos() + QPoint(dx, dy));
}

}  // namespace app::qt
