#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <memory>

#include "app/intro_presenter.h"

namespace app::qt {

// The onboarding: a pager of one or two slides with a page control (the
// desktop's stand-in for swiping) and one button, thin over
// IntroPresenter. Window-modal over the main window, opened with open().
// Main thread; deletes itself once dismissed.
class IntroDialog : public QDialog, public IntroView {
  Q_OBJECT
 public:
  IntroDialog(QWidget* parent, bool isEEA, bool setupStep, IntroPresenter::Hooks hooks);
  ~IntroDialog() override;

  void setButtonTitle(const std::string& title, bool highlighted) override;
  void setSwipeEnabled(bool enabled) override;
  void scrollToPage(int page) override;
  void setDetail(int page, const std::string& detail) override;
  void dismiss(std::function<void()> closed) override;

  QPushButton* button() const { return button_; }
  QAbstractButton* pageDot(int page) const { return dots_->button(page); }
  int page() const { return pages_->currentIndex(); }
  IntroPresenter& presenter() { return *presenter_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Escape does not skip the onboarding: its button does.
  void reject() override {}

 private:
  void goToPage(int page);

  QStackedWidget* pages_;
  QButtonGroup* dots_;
  QPushButton* button_;
  std::unique_ptr<IntroPresenter> presenter_;
};

}  // namespace app::qt
