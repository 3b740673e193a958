/*
 * Shows a broadcast host's state as a tray icon with a menu. The constructor builds the menu and
 * both icon looks once; setState then rewrites the texts, enables or disables Stop and swaps the
 * icon, while setAvailable records whether there is a status area. Both end in update, which shows
 * the icon only while a host runs and an area is available.
 */
#include "app/qt/broadcast_indicator.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/qt/plain_text.h"

namespace app::qt {

BroadcastIndicator::BroadcastIndicator(bool available, const QIcon& icon, Actions actions,
                                       QObject* parent)
    : QObject(parent),
      available_(available),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      tray_(new QSystemTrayIcon(icon, this)) {
  streaming_icon_ = icon;
  // The same picture greyed out, as the desktop's style greys a disabled
  // icon: the same shape, plainly not the streaming one.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    idle_icon_.addPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
  }
  menu_->setObjectName("broadcastIndicatorMenu");
  receiver_ = menu_->addAction(QString());
  // Disabled because this entry and state_ only carry text, which setState fills in.
  receiver_->setEnabled(false);
  state_ = menu_->addAction(QString());
  state_->setEnabled(false);
  menu_->addSeparator();
  stop_ = menu_->addAction(tr("Stop Broadcast"));
  QAction* show = menu_->addAction(tr("Show Beamtide+"));
  connect(stop_, &QAction::triggered, this, [this] {
    if (actions_.stop) actions_.stop();
  });
  connect(show, &QAction::triggered, this, [this] {
    if (actions_.showWindow) actions_.showWindow();
  });
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trigger is the plain click; a request for the context menu must not raise the window as
    // well.
    if (reason == QSystemTrayIcon::Trigger && actions_.showWindow) actions_.showWindow();
  });
  // The tray icon does not take ownership of the menu; menu_ keeps it.
  tray_->setContextMenu(menu_.get());
}

void BroadcastIndicator::setState(const BroadcastState& state) {
  const QString name = QString::fromStdString(state.receiverName);
  const QString line = QString::fromStdString(DescribeBroadcast(state));
  // The screen the icon is on, else the main one: a long name or state
  // line never makes the menu or the tooltip wider than it.
  const QScreen* screen = QGuiApplication::screenAt(tray_->geometry().center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QFont font = menu_->font();
  receiver_->setText(PlainMenuText(
      name.isEmpty() ? tr("Screen broadcast") : tr("Screen broadcast to %1").arg(name), font, screen));
  state_->setText(PlainMenuText(line, font, screen));
  // Follows the host, not the stream, so a broadcast that runs without streaming can be stopped
  // too.
  stop_->setEnabled(state.hostRunning);
  tray_->setToolTip(PlainToolTip("Beamtide+", line, screen));
  const bool streaming = state.phase == BroadcastState::Phase::kStreaming;
  // streaming_look_ starts true to match the icon the tray was built with. A first state that is
  // not streaming therefore differs and sets idle_icon_; a second such state leaves the icon
  // alone.
  if (streaming != streaming_look_) {
    streaming_look_ = streaming;
    tray_->setIcon(streaming ? streaming_icon_ : idle_icon_);
  }
  host_running_ = state.hostRunning;
  update();
}

void BroadcastIndicator::setAvailable(bool available) {
  available_ = available;
  update();
}

void BroadcastIndicator::update() {
  // host_running_ is kept while there is no area, so a later setAvailable(true) shows the icon
  // without a new state.
  const bool show = available_ && host_running_;
  if (show == shown_) return;
  shown_ = show;
  tray_->setVisible(show);
}

}  // namespace app::qt
