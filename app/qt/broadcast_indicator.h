#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/broadcast_monitor.h"

namespace app::qt {

// The broadcast's mark in the desktop's status area (a tray icon) while a
// broadcast host runs: the receiver's name and what the host does in its
// tooltip and menu, with Stop and a way back to the window. It plays the
// part of the phone's own indicator of a running screen broadcast, which
// stays when the app's window is gone. Desktops without a status area get
// none (available() is false); the window says so instead, and follows a
// status area that comes or goes (setAvailable). While the broadcast does
// not stream (starting, waiting, lost, idle) the icon is greyed, so a glance
// at the panel tells a stream that stopped flowing.
//
// Main thread; owned by the main window.
class BroadcastIndicator : public QObject {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> stop;
    std::function<void()> showWindow;
  };
  BroadcastIndicator(bool available, const QIcon& icon, Actions actions, QObject* parent);

  void setState(const BroadcastState& state);
  void setAvailable(bool available);

  bool available() const { return available_; }
  // The icon shown now: the app's own while streaming, greyed otherwise.
  QIcon icon() const { return tray_->icon(); }
  bool streamingLook() const { return streaming_look_; }
  // Shown now: available, and a broadcast host runs.
  bool shown() const { return shown_; }
  QString toolTip() const { return tray_->toolTip(); }
  QMenu* menu() const { return menu_.get(); }
  QAction* stopAction() const { return stop_; }
  QAction* receiverAction() const { return receiver_; }
  QAction* stateAction() const { return state_; }

 private:
  void update();

  bool available_;
  bool shown_ = false;
  bool host_running_ = false;
  bool streaming_look_ = true;
  QIcon streaming_icon_;
  QIcon idle_icon_;
  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_;
  QAction* receiver_;
  QAction* state_;
  QAction* stop_;
};

}  // namespace app::qt
