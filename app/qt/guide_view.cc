/*
 * Lays pictures side by side on a wide strip inside a scroll area and keeps a row of radio buttons
 * in step with the scroll position. Both initialize() and a resize go through layoutPages(), which
 * makes a page exactly as wide as the viewport. scrolled() relies on that same width to turn a
 * scroll offset back into a page number.
 */
#include "app/qt/guide_view.h"

#include <QHBoxLayout>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace app::qt {

GuideView::GuideView(QWidget* parent)
    : QWidget(parent),
      name_(new PlainLabel(this)),
      scroll_(new QScrollArea(this)),
      strip_(new QWidget),
      dots_(new QButtonGroup(this)) {
  setObjectName("GuideView");
  name_->setObjectName("friendlyNameLabel");
  name_->setAlignment(Qt::AlignCenter);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(strip_);
  // The strip has to keep the width layoutPages() gives it, since being wider than the viewport is
  // what makes it scroll.
  scroll_->setWidgetResizable(false);
  auto* dotsRow = new QHBoxLayout;
  dotsRow->addStretch();
  for (int i = 0; i < kPages; ++i) {
    auto* page = new QLabel(strip_);
    page->setPixmap(QPixmap(QString(":/images/guide%1.png").arg(i + 1)));
    page->setAlignment(Qt::AlignCenter);
    page->setAccessibleName(tr("Setup step %1 of %2").arg(i + 1).arg(kPages));
    pages_.push_back(page);
    auto* dot = new QRadioButton(this);
    dot->setAccessibleName(tr("Page %1 of %2").arg(i + 1).arg(kPages));
    dot->setEnabled(false);
    // The button id is the page index, so checkedId() can serve as the current page.
    dots_->addButton(dot, i);
    dotsRow->addWidget(dot);
  }
  dotsRow->addStretch();
  dots_->button(0)->setChecked(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name_);
  layout->addWidget(scroll_, 1);
  layout->addLayout(dotsRow);
  connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &GuideView::scrolled);
}

void GuideView::initialize(const QString& friendlyName) {
  name_->setText(friendlyName);
  layoutPages();
}

void GuideView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPages();
}

void GuideView::layoutPages() {
  QSize page = scroll_->viewport()->size();
  strip_->resize(page.width() * kPages, page.height());
  for (int i = 0; i < kPages; ++i) pages_[i]->setGeometry(page.width() * i, 0, page.width(), page.height());
}

void GuideView::scrolled(int offset) {
  int width = scroll_->viewport()->width();
  if (width <= 0) return;
  // Rounds to the nearest page: at a width of 300, offset 140 gives page 0 and offset 160 gives
  // page 1.
  int page = static_cast<int>(std::lround(static_cast<double>(offset) / width));
  if (page != dots_->checkedId() && dots_->button(page)) dots_->button(page)->setChecked(true);
}

}  // namespace app::qt
