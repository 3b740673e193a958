#include "app/qt/devices_view.h"

#include <QVBoxLayout>


namespace app::qt {
namespace {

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
