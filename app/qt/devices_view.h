#pragma once

#include <QLabel>

#include "app/qt/plain_text.h"
#include <QListWidget>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace app::qt {

// The receiver list: one row per online receiver (its name, with its model
// under it) and a last row for setting up a new receiver. Names and models
// come from the network and are shown as plain text. Main thread; owned by
// the main window while it is the current content view.
class DevicesView : public QWidget {
  Q_OBJECT
 public:
  explicit DevicesView(QWidget* parent = nullptr);
  // Shows these receivers and the network's name.
  void initialize(const std::vector<ReceiverRow>& receivers, const QString& networkLabel);

  QListWidget* table() const { return table_; }
  QLabel* ssidLabel() const { return ssid_; }

 signals:
  void deviceChosen(std::optional<std::string> deviceID, std::optional<std::string> friendlyName,
                    std::optional<std::string> modelName);
  void setupChosen();

 private:
  void choose(QListWidgetItem* item);

  PlainLabel* ssid_;
  QListWidget* table_;
  std::vector<ReceiverRow> devices_;
};

}  // namespace app::qt
