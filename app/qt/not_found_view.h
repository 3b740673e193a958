#pragma once

#include <QAbstractButton>
#include <QLabel>

#include "app/qt/plain_text.h"
#include <QWidget>

namespace app::qt {

// Shown when no receiver was found: the network's name and a button to set
// up a receiver. While the search itself cannot run (no DNS-SD daemon) it
// says that instead of "none found".
class NotFoundView : public QWidget {
  Q_OBJECT
 public:
  explicit NotFoundView(QWidget* parent = nullptr);
  void initialize(const QString& networkLabel);
  void setSearchDown(bool down);
  QLabel* ssidLabel() const { return ssid_; }
  QLabel* messageLabel() const { return message_; }
  QAbstractButton* setupButton() const { return setup_; }

 signals:
  void setupChosen();

 private:
  PlainLabel* ssid_;
  QLabel* message_;
  QAbstractButton* setup_;
};

}  // namespace app::qt
