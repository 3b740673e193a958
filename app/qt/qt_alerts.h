#pragma once

#include <QPointer>
#include <QWidget>

#include "app/alerts.h"

namespace app::qt {

// Alerts as window-modal message boxes opened with open(): no nested event
// loop, so the kit's callbacks and timers go on while one is up. The result
// comes from the box's finished signal, which also fires for Escape and the
// close button (then as Alerts::kDismissed). Texts are shown as plain text.
// Main thread; owned by the main window.
class QtAlerts final : public Alerts {
 public:
  explicit QtAlerts(QWidget* parent = nullptr) : parent_(parent) {}
  void setParentWidget(QWidget* parent) { parent_ = parent; }
  std::shared_ptr<OpenAlert> show(const Alert& alert,
                                  std::function<void(int action)> finished) override;
  // The message boxes now open, for tests.
  static QList<QWidget*> openAlerts();

 private:
  QPointer<QWidget> parent_;
};

}  // namespace app::qt
