#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

struct AlertAction {
  enum class Style { kDefault, kCancel };
  std::string title;
  Style style = Style::kDefault;
};

struct Alert {
  std::string title;
  std::string message;
  std::vector<AlertAction> actions;
};

// An alert while it is open: its message can be changed, so that a
// question about something that changes says what is true now, and it can
// be withdrawn (it ends as Alerts::kDismissed). Both do nothing once the
// alert has ended. Main thread.
class OpenAlert {
 public:
  virtual ~OpenAlert() = default;
  virtual void setMessage(const std::string& message) = 0;
  virtual void withdraw() = 0;
};

// Shows alerts without nested event loops: show() returns at once and
// `finished` runs later with the index of the chosen action, or -1 when the
// alert was closed another way (Escape, the window's close button,
// withdrawn). It runs exactly once however the alert ends, so a presenter's
// "alert is up" flag always clears. The open alert it returns may be
// nullptr where alerts are shown nowhere. Texts are plain text, never
// markup. Main thread.
class Alerts {
 public:
  static constexpr int kDismissed = -1;
  virtual ~Alerts() = default;
  virtual std::shared_ptr<OpenAlert> show(const Alert& alert,
                                          std::function<void(int action)> finished) = 0;
};

// Opens addresses in the desktop's handler for them. Main thread.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no handler took it.
  virtual bool open(const std::string& url) = 0;
  // True when the desktop has a handler for the address's scheme.
  virtual bool canOpen(const std::string& url) = 0;
};

}  // namespace app
