#pragma once

#include <sys/types.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>

namespace app::qt {

// The broadcast sheet, the desktop's stand-in for the system's broadcast
// picker: Start and Stop for the chosen receiver and whether a broadcast
// runs. The broadcast host starts and ends on its own time, so the sheet
// looks again every quarter second while it is open. Opened with open();
// main thread; deletes itself when closed.
class BroadcastSheet : public QDialog {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<std::optional<pid_t>()> runningPid;
    // Told "broadcasting" or "not broadcasting" whenever the sheet's state
    // changes (the main window's trace).
    std::function<void(const QString&)> stateShown;
  };
  BroadcastSheet(QWidget* parent, const QString& friendlyName, Actions actions);

  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QLabel* statusLabel() const { return status_; }
  // Reads the running state now.
  void refresh();

 private:
  Actions actions_;
  QLabel* status_;
  QPushButton* start_;
  QPushButton* stop_;
  QTimer* poll_;
  std::optional<bool> shown_running_;
};

}  // namespace app::qt
