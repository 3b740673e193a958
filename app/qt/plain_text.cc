#include "app/qt/plain_text.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace app::qt {
namespace {

// The narrowest a label asks to be, in average characters: enough for a
// word or two of a state line, and no more, so that no text sets its
// window's width.
constexpr int kMinimumCharacters = 12;
// A line as long as a text can be: "unbounded" for a layout.
constexpr int kUnbounded = 1 << 20;

// Line breaks in a text become line separators, which a layout breaks at.
QString Laid(QString text) { return text.replace('\n', QChar::LineSeparator); }

// Lays `text` out in lines of `width` pixels, breaking at word boundaries,
// and inside a word that is wider than a line; the lines' total size.
QSizeF LayOut(QTextLayout& layout, const QString& text, const QFont& font, int width,
              Qt::Alignment alignment) {
  layout.setText(Laid(text));
  layout.setFont(font);
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const qreal leading = QFontMetricsF(font).leading();
  qreal height = 0;
  qreal widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (height > 0) height += leading;
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return {widest, height};
}

// Half the screen's width: what a tooltip's or a menu's line may take.
int HalfScreen(const QScreen* screen) {
  return screen != nullptr ? std::max(1, screen->availableGeometry().width() / 2) : 400;
}

}  // namespace

PlainLabel::PlainLabel(QWidget* parent) : PlainLabel(QString(), parent) {}

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  QLabel::setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setText(text);
}

QSize PlainLabel::laidOut(int width) const {
  QTextLayout layout;
  const QSizeF size = LayOut(layout, text(), font(), width, alignment());
  const QMargins m = contentsMargins();
  const int extra = 2 * margin();
  return {static_cast<int>(std::ceil(size.width())) + m.left() + m.right() + extra,
          static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom() + extra};
}

QSize PlainLabel::sizeHint() const {
  // Its natural width, one line per paragraph, within its own maximum and
  // its screen; taller where that wraps.
  int widest = maximumWidth();
  if (const QScreen* s = screen()) widest = std::min(widest, s->availableGeometry().width());
  const QSize natural = laidOut(kUnbounded);
  if (natural.width() <= widest) return natural;
  return {widest, heightForWidth(widest)};
}

QSize PlainLabel::minimumSizeHint() const {
  const QSize natural = laidOut(kUnbounded);
  const int narrow = fontMetrics().averageCharWidth() * kMinimumCharacters;
  const int lineHeight = fontMetrics().height() + contentsMargins().top() +
                         contentsMargins().bottom() + 2 * margin();
  return {std::min(natural.width(), narrow), std::min(natural.height(), lineHeight)};
}

bool PlainLabel::hasHeightForWidth() const { return true; }

int PlainLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int inner = std::max(1, width - m.left() - m.right() - 2 * margin());
  return laidOut(inner).height();
}

void PlainLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  QTextLayout layout;
  const QSizeF size = LayOut(layout, text(), font(), area.width(), alignment());
  qreal top = area.top();
  if (alignment() & Qt::AlignVCenter) top += std::max(0.0, (area.height() - size.height()) / 2);
  if (alignment() & Qt::AlignBottom) top += std::max(0.0, area.height() - size.height());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  // Each line within its own line box: marks piled far above or below a
  // letter are cut there rather than drawn over the next line.
  const QPointF origin(area.left(), top);
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    const QRectF box(area.left(), top + line.y(), area.width(), line.height());
    painter.setClipRect(box.intersected(QRectF(area)));
    line.draw(&painter, origin);
  }
}

void SetPlainMessage(QMessageBox* box, const QString& title, const QString& message) {
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  // The body's label exists only once it has a text; the format set before
  // did not reach it.
  box->setTextFormat(Qt::PlainText);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->pixmap().isNull()) {
      label->setTextFormat(Qt::PlainText);
      label->setOpenExternalLinks(false);
      label->setTextInteractionFlags(label->textInteractionFlags() &
                                     ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    }
  }
}

QString PlainToolTip(const QString& heading, const QString& text, const QScreen* screen) {
  QStringList lines{heading};
  QTextLayout layout;
  LayOut(layout, text, QToolTip::font(), HalfScreen(screen), Qt::AlignLeft);
  const QString laid = layout.text();
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    QString piece = laid.mid(line.textStart(), line.textLength());
    piece.remove(QChar::LineSeparator);
    lines << piece.trimmed();
  }
  return lines.join('\n');
}

QString PlainMenuText(const QString& text, const QFont& font, const QScreen* screen) {
  QString shown = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, HalfScreen(screen));
  return shown.replace('&', "&&");
}

}  // namespace app::qt
