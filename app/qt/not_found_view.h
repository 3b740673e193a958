#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace app::qt {

// Shown when no receiver was found: the network's name and a button to set
// up a receiver.
class NotFoundView : public QWidget {
  Q_OBJECT
 public:
  explicit NotFoundView(QWidget* parent = nullptr);
  void initialize(const QString& networkLabel);
  QLabel* ssidLabel() const { return ssid_; }
  QAbstractButton* setupButton() const { return setup_; }

 signals:
  void setupChosen();

 private:
  QLabel* ssid_;
  QAbstractButton* setup_;
};

}  // namespace app::qt
