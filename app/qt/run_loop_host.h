#pragma once

#include <QObject>
#include <optional>

#include "platform/runloop/clock.h"
#include <QSocketNotifier>
#include <QTimer>

namespace platform {
class RunLoop;
}

namespace app::qt {

// Lets Qt's event loop drive the kit's main run loop, so discovery, timers
// and the main queue go on while menus and dialogs are open (their nested
// Qt loops serve the same notifier and timer). Watches the loop's pollable
// descriptor and wakes at its next deadline, then runs one non-blocking pass
// and re-arms; it also re-arms each time Qt is about to sleep, since Qt code
// may have scheduled run-loop timers in between.
//
// Main thread; owned by main(), living as long as the Qt application.
class RunLoopHost : public QObject {
  Q_OBJECT
 public:
  explicit RunLoopHost(platform::RunLoop& loop, QObject* parent = nullptr);
  ~RunLoopHost() override;

  // Passes run so far (for tests).
  uint64_t passes() const { return passes_; }

 public slots:
  // One pass and a re-arm; also called once at start.
  void service();

 private:
  void rearm();

  platform::RunLoop& loop_;
  QSocketNotifier* notifier_;
  QTimer* timer_;
  // The deadline the Qt timer was last armed for.
  std::optional<platform::TimePoint> armed_;
  uint64_t passes_ = 0;
  bool servicing_ = false;
};

}  // namespace app::qt
