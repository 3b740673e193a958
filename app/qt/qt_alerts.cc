#include "app/qt/qt_alerts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/qt/plain_text.h"

namespace app::qt {
namespace {

// A message box that Escape and the window's close button always end. A
// plain QMessageBox ignores both when no button is a cancel button (the
// share alert's two links), and with a single button takes Escape for a
// press of it ("Settings" for the permission alert); here both are a
// dismissal unless the alert has a cancel action, which they then choose.
class AlertBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;
  bool dismissed() const { return dismissed_; }
  // Ended from the program, not by the person: a dismissal.
  void withdraw() { dismiss(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel) && escapeButton() == nullptr) {
      dismiss();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    // QMessageBox would name its cancel button as the one pressed only
    // after the box has reported its end.
    if (QAbstractButton* cancel = escapeButton()) {
      cancel->click();
      return;
    }
    dismiss();
  }

 private:
  void dismiss() {
    dismissed_ = true;
    done(QDialog::Rejected);
  }
  bool dismissed_ = false;
};

// The narrowest an alert may be, in average characters: a message box sizes
// itself to its word-wrapped labels' minimum, which for a short title and a
// long body is a column a dozen characters wide.
constexpr int kMinimumAlertCharacters = 48;

// An open message box's handle; empty once the box is gone.
class OpenBox final : public OpenAlert {
 public:
  explicit OpenBox(AlertBox* box, std::string title) : box_(box), title_(std::move(title)) {}
  void setMessage(const std::string& message) override {
    if (box_ && box_->isVisible()) {
      SetPlainMessage(box_, QString::fromStdString(title_), QString::fromStdString(message));
    }
  }
  void withdraw() override {
    if (box_ && box_->isVisible()) box_->withdraw();
  }

 private:
  QPointer<AlertBox> box_;
  std::string title_;
};

}  // namespace

std::shared_ptr<OpenAlert> QtAlerts::show(const Alert& alert,
                                          std::function<void(int action)> finished) {
  auto* box = new AlertBox(parent_);
  box->setObjectName("alert");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(alert.title.empty() ? QStringLiteral("Beamtide+")
                                           : QString::fromStdString(alert.title));
  SetPlainMessage(box, QString::fromStdString(alert.title), QString::fromStdString(alert.message));
  auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
  for (const AlertAction& action : alert.actions) {
    auto role = action.style == AlertAction::Style::kCancel ? QMessageBox::RejectRole
                                                              : QMessageBox::AcceptRole;
    QPushButton* button = box->addButton(QString::fromStdString(action.title), role);
    buttons->push_back(button);
    if (action.style == AlertAction::Style::kCancel) {
      box->setEscapeButton(button);
      // Enter takes the harmless way out where there is one.
      box->setDefaultButton(button);
    }
  }
  auto done = std::make_shared<std::function<void(int)>>(std::move(finished));
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done](int) {
    if (!*done) return;
    int index = Alerts::kDismissed;
    QAbstractButton* clicked = box->dismissed() ? nullptr : box->clickedButton();
    for (size_t i = 0; i < buttons->size(); ++i) {
      if ((*buttons)[i] == clicked) index = static_cast<int>(i);
    }
    // Runs once however the box ended; later signals find it empty.
    auto callback = std::move(*done);
    *done = nullptr;
    callback(index);
  });
  // A spacer across the box's grid holds it at a readable width (and so
  // the title unelided); the box still grows for longer texts.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const int width = box->fontMetrics().averageCharWidth() * kMinimumAlertCharacters;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box->setWindowModality(Qt::WindowModal);
  box->open();
  return std::make_shared<OpenBox>(box, alert.title);
}

QList<QWidget*> QtAlerts::openAlerts() {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "alert" && w->isVisible()) out.push_back(w);
  }
  return out;
}

}  // namespace app::qt
