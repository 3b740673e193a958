#include "app/qt/devices_view.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>


namespace app::qt {
namespace {

// Draws a row's text a line at a time, each within its own line: a name
// whose marks reach far above or below it (combining accents piled on one
// letter) is cut at its line's edge rather than drawn over the model under
// it or the rows around it. The rest of the row (icon, selection, focus)
// the style draws as usual.
class LineClippingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The item's line break arrives as a line separator.
    const QStringList lines = opt.text.split(QChar::LineSeparator);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QFontMetrics metrics(opt.font);
    const int spacing = metrics.lineSpacing();
    // The lines sit in the middle of the text's rectangle, as the style
    // puts them.
    int top = text.top() + std::max(0, (text.height() - spacing * static_cast<int>(lines.size())) / 2);
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    for (const QString& line : lines) {
      const QRect box(text.left(), top, text.width(), spacing);
      painter->setClipRect(box.intersected(opt.rect));
      painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        metrics.elidedText(line, opt.textElideMode, box.width()));
      top += spacing;
    }
    painter->restore();
  }
};

PlainLabel* NetworkLabel(QWidget* parent) {
  auto* label = new PlainLabel(parent);
  label->setObjectName("ssidLabel");
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

DevicesView::DevicesView(QWidget* parent)
    : QWidget(parent), ssid_(NetworkLabel(this)), table_(new QListWidget(this)) {
  setObjectName("DevicesView");
  table_->setIconSize(QSize(32, 32));
  table_->setAccessibleName(tr("Skylet devices"));
  table_->setStyleSheet("QListWidget { background: transparent; }");
  table_->setItemDelegate(new LineClippingDelegate(table_));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ssid_);
  layout->addWidget(table_, 1);
  // A click, or Enter on the current row.
  connect(table_, &QListWidget::itemClicked, this, &DevicesView::choose);
  connect(table_, &QListWidget::itemActivated, this, &DevicesView::choose);
}

void DevicesView::initialize(const std::vector<ReceiverRow>& devices, const QString& networkLabel) {
  devices_ = devices;
  ssid_->setText(networkLabel);
  int current = table_->currentRow();
  table_->clear();
  for (size_t i = 0; i < devices_.size(); ++i) {
    const auto& d = devices_[i];
    // QListWidget draws item texts as plain text; the presenter made them
    // printable, so the only line break is the one between them.
    QString text = QString::fromStdString(d.shownName);
    QString model = QString::fromStdString(d.shownModel);
    auto* item = new QListWidgetItem(QIcon(":/images/cast.png"), text + "\n" + model, table_);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  auto* setup = new QListWidgetItem(QIcon(":/images/plus-circle.png"), tr("New Skylet") + "\n", table_);
  setup->setData(Qt::UserRole, -1);
  table_->setCurrentRow(std::clamp(current, 0, table_->count() - 1));
}

void DevicesView::choose(QListWidgetItem* item) {
  if (item == nullptr) return;
  int index = item->data(Qt::UserRole).toInt();
  table_->clearSelection();
  if (index < 0 || index >= static_cast<int>(devices_.size())) {
    emit setupChosen();
    return;
  }
  const auto& d = devices_[index];
  emit deviceChosen(d.deviceID, d.friendlyName, d.modelName);
}

}  // namespace app::qt
