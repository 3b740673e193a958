#pragma once

#include <QLabel>

#include "app/qt/plain_text.h"
#include <QPushButton>
#include <QWidget>

namespace app::qt {

// The broadcast picker for the chosen receiver: its name, the broadcast
// button (which opens the Start/Stop sheet) and the settings button. The
// button's press goes to the main screen first (the delayed rating
// request), which then opens the sheet: one sheet per press.
// Main thread; owned by the main window while it is the current content
// view.
class PickerView : public QWidget {
  Q_OBJECT
 public:
  explicit PickerView(QWidget* parent = nullptr);
  void initialize(const QString& friendlyName);

  QPushButton* pickerButton() const { return picker_; }
  QPushButton* settingsButton() const { return settings_; }
  QLabel* friendlyNameLabel() const { return name_; }

 signals:
  void pickerPressed();
  void settingsPressed();

 private:
  PlainLabel* name_;
  QPushButton* picker_;
  QPushButton* settings_;
};

}  // namespace app::qt
