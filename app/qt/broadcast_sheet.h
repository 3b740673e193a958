#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>

#include "app/broadcast_monitor.h"
#include "app/qt/plain_text.h"

namespace app::qt {

// The broadcast sheet, the desktop's stand-in for the system's broadcast
// picker: Start and Stop, and what the broadcast host says it does. Before a
// broadcast it names the chosen receiver; while one runs, the receiver the
// host works with. The main window tells it every state. Its lines wrap:
// the sheet takes the size its texts need, never wider than its screen,
// back to its own size when a text gets shorter, and stays on that screen
// whole, so Start and Stop can always be reached. Opened with open(); main
// thread; deletes itself when closed.
class BroadcastSheet : public QDialog {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> start;
    std::function<void()> stop;
    // Told the state line whenever the buttons change (the main window's
    // trace).
    std::function<void(const QString&)> stateShown;
  };
  BroadcastSheet(QWidget* parent, const QString& chosenName, Actions actions);

  void setState(const BroadcastState& state);
  // The chosen receiver's name, shown until a broadcast names its own.
  void setChosenName(const QString& name);

  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* nameLabel() const { return name_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The lines wrap at the screen's width at most; the sheet takes the
  // size its texts need and is moved back onto the screen where it grew
  // past its edge.
  void fitToScreen();

  Actions actions_;
  QString chosen_name_;
  QLabel* title_;
  PlainLabel* name_;
  PlainLabel* status_;
  QPushButton* start_;
  QPushButton* stop_;
  std::optional<bool> shown_running_;
  BroadcastState state_;
};

}  // namespace app::qt
