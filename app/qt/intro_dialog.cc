/*
 * Builds the slides and their dots from the presenter's list and carries out the presenter's view
 * calls on them. A click on a dot enters goToPage(), which switches the slide, checks the dot and
 * reports the page back; the presenter's own scrollToPage() takes the same path. A click on the
 * button goes straight to the presenter, which can end the dialog through dismiss().
 */
#include "app/qt/intro_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app::qt {
namespace {

// Builds one slide as a child of the given parent, with stretches above and below to centre it
// vertically. The object name "detail" matters beyond styling: setDetail() finds the label by it.
// Plain text format keeps markup characters in the slide's strings from being interpreted.
QWidget* MakeSlide(const IntroPresenter::Slide& slide, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromStdString(slide.nib));
  auto* layout = new QVBoxLayout(page);
  auto* image = new QLabel(page);
  image->setPixmap(QPixmap(":/images/" + QString::fromStdString(slide.image) + ".png")
                       .scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  image->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(QString::fromStdString(slide.title), page);
  title->setObjectName("title");
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  QFont big = title->font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  title->setFont(big);
  auto* detail = new QLabel(QString::fromStdString(slide.detail), page);
  detail->setObjectName("detail");
  detail->setTextFormat(Qt::PlainText);
  detail->setWordWrap(true);
  detail->setAlignment(Qt::AlignCenter);
  // The privacy slide's address can be selected and copied.
  detail->setTextInteractionFlags(slide.selectable ? Qt::TextSelectableByMouse
                                                   : Qt::NoTextInteraction);
  layout->addStretch();
  layout->addWidget(image);
  layout->addWidget(title);
  layout->addWidget(detail);
  layout->addStretch();
  return page;
}

}  // namespace

IntroDialog::IntroDialog(QWidget* parent, bool isEEA, bool setupStep, IntroPresenter::Hooks hooks)
    : QDialog(parent),
      pages_(new QStackedWidget(this)),
      dots_(new QButtonGroup(this)),
      button_(new QPushButton(tr("Next"), this)) {
  setWindowTitle(tr("Welcome"));
  setObjectName("intro");
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet("QDialog { background: white; }");
  resize(420, 560);
  // The presenter must exist before the loop below, which takes the page count and slides from it.
  // It receives this dialog as its view, and the stack, dots and button were already created in
  // the initializer list.
  presenter_ = std::make_unique<IntroPresenter>(*this, isEEA, setupStep, std::move(hooks));

  auto* dotsRow = new QHBoxLayout;
  dotsRow->addStretch();
  for (int i = 0; i < presenter_->numberOfPages(); ++i) {
    pages_->addWidget(MakeSlide(presenter_->slides()[i], pages_));
    auto* dot = new QRadioButton(this);
    dot->setAccessibleName(tr("Page %1 of %2").arg(i + 1).arg(presenter_->numberOfPages()));
    dots_->addButton(dot, i);
    dotsRow->addWidget(dot);
  }
  dotsRow->addStretch();
  dots_->button(0)->setChecked(true);
  // idClicked comes from the person's clicks, not from setChecked(), so goToPage() can check a dot
  // without calling itself again.
  connect(dots_, &QButtonGroup::idClicked, this, &IntroDialog::goToPage);
  connect(button_, &QPushButton::clicked, this, [this] { presenter_->buttonClicked(); });
  button_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_, 1);
  layout->addLayout(dotsRow);
  layout->addWidget(button_);
}

IntroDialog::~IntroDialog() = default;

void IntroDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  presenter_->layoutPass();
}

void IntroDialog::goToPage(int page) {
  pages_->setCurrentIndex(page);
  if (QAbstractButton* dot = dots_->button(page)) dot->setChecked(true);
  presenter_->pageScrolled(page);
}

void IntroDialog::setButtonTitle(const std::string& title, bool highlighted) {
  button_->setText(QString::fromStdString(title));
  // The style is only ever added here: a later call with highlighted false changes the text and
  // leaves the colours.
  if (highlighted) button_->setStyleSheet("QPushButton { background: black; color: white; }");
}

void IntroDialog::setSwipeEnabled(bool enabled) {
  for (QAbstractButton* dot : dots_->buttons()) dot->setEnabled(enabled);
}

void IntroDialog::scrollToPage(int page) { goToPage(page); }

void IntroDialog::setDetail(int page, const std::string& detail) {
  // A page without a slide gives a null widget, and the call then does nothing.
  if (QWidget* slide = pages_->widget(page)) {
    if (auto* label = slide->findChild<QLabel*>("detail")) {
      label->setText(QString::fromStdString(detail));
    }
  }
}

void IntroDialog::dismiss(std::function<void()> closed) {
  hide();
  // The hook runs after the dismissal, from the event loop, never inside
  // the click that caused it; then the dialog goes.
  QTimer::singleShot(0, this, [this, closed] {
    if (closed) closed();
    deleteLater();
  });
}

}  // namespace app::qt
