#pragma once

#include <QLabel>
#include <QString>

class QFont;
class QMessageBox;
class QScreen;

namespace app::qt {

// The one way a text that may hold words from the network (a receiver's
// name, the network's name, a reason, an error text of the desktop's
// portal) reaches a widget: as the words it is, never as markup, and never
// wider than the screen it is on. Qt reads a text as markup wherever it
// "looks like" markup (a label's or a message box's automatic format, a
// tooltip), and a label as wide as its longest word makes its window as
// wide; nothing here leaves either to the text.
//
// Main thread.

// A label whose text is always plain text: its format cannot be changed,
// and it draws its text itself, as the words it is, whatever a caller
// holding it as a QLabel might set; "<b>" or "&lt;" show as written.
// It wraps at word boundaries, and inside a word longer than its width, so
// it asks only for a few characters' width and never makes its window
// wider; its height follows its width. Each line draws within its own line
// box, however high its marks pile.
class PlainLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PlainLabel(QWidget* parent = nullptr);
  PlainLabel(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Always Qt::PlainText.
  using QLabel::setTextFormat;
  // The text's size laid out in `width` pixels (unbounded: one line per
  // paragraph).
  QSize laidOut(int width) const;
};

// A message box's texts, set as plain text: its title line and its body
// (the "informative text", which has a label of its own that a format set
// on the box before it existed does not reach), neither opening links.
void SetPlainMessage(QMessageBox* box, const QString& title, const QString& message);

// A tooltip: `heading` (our own words, never from the network) on the
// first line, then `text` wrapped to lines no wider than half of
// `screen` in the tooltip's font. Plain text for every tooltip Qt shows:
// a tooltip is read as markup only when its first line looks like it.
QString PlainToolTip(const QString& heading, const QString& text, const QScreen* screen);

// A menu entry: "&" kept as itself (not a shortcut mark), and elided in the
// middle to at most half of `screen`'s width in `font`.
QString PlainMenuText(const QString& text, const QFont& font, const QScreen* screen);

}  // namespace app::qt
