#pragma once

#include <QButtonGroup>
#include <QLabel>

#include "app/qt/plain_text.h"
#include <QScrollArea>
#include <QWidget>

namespace app::qt {

// The setup guide: the chosen receiver's name over a horizontal pager of
// five pictures, each as large as the pager, with a page control that
// follows the scrolling. Main thread; owned by the main window while it is
// the current content view.
class GuideView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPages = 5;

  explicit GuideView(QWidget* parent = nullptr);
  void initialize(const QString& friendlyName);

  QLabel* friendlyNameLabel() const { return name_; }
  QScrollArea* scrollView() const { return scroll_; }
  int currentPage() const { return dots_->checkedId(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutPages();
  void scrolled(int offset);

  PlainLabel* name_;
  QScrollArea* scroll_;
  QWidget* strip_;
  QList<QLabel*> pages_;
  QButtonGroup* dots_;
};

}  // namespace app::qt
