#include "app/qt/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace app::qt {

SettingsDialog::SettingsDialog(QWidget* parent, Scheduler& scheduler, Alerts& alerts,
                               const BroadcastLauncher& launcher,
                               platform::analytics::Analytics& analytics)
    : QDialog(parent),
      audio_(new QCheckBox(tr("Send the sound of the screen"), this)),
      resolution_(new SegmentedControl({"480p", "720p", "1080p"}, this)),
      framerate_(new SegmentedControl({"15", "24", "25", "30", "60"}, this)),
      filter_(new SegmentedControl({tr("Linear"), tr("Lanczos 3"), tr("Lanczos 5")}, this)),
      delay_(new SegmentedControl({"25 ms", "50 ms", "100 ms", "400 ms"}, this)),
      analytics_(new QCheckBox(this)),
      analytics_label_(new QLabel(tr("Share anonymous usage data and crash reports"), this)),
      reset_(new QPushButton(tr("Reset to defaults"), this)),
      presenter_(std::make_unique<SettingsPresenter>(*this, scheduler, alerts, launcher, analytics)) {
  setWindowTitle(tr("Settings"));
  setObjectName("settings");
  setAttribute(Qt::WA_DeleteOnClose);
  // Segment defaults before the store is read: the values the broadcast
  // host uses when the store has none it knows.
  resolution_->setSegment(1);
  framerate_->setSegment(0);
  filter_->setSegment(0);
  delay_->setSegment(0);

  resolution_->setName(tr("Resolution"));
  framerate_->setName(tr("Frame rate"));
  filter_->setName(tr("Scaling filter"));
  delay_->setName(tr("Delay"));
  auto* form = new QFormLayout;
  form->addRow(tr("Sound"), audio_);
  form->addRow(tr("Resolution"), resolution_);
  form->addRow(tr("Frame rate"), framerate_);
  form->addRow(tr("Scaling filter"), filter_);
  form->addRow(tr("Delay"), delay_);
  auto* analyticsRow = new QHBoxLayout;
  analyticsRow->addWidget(analytics_);
  analyticsRow->addWidget(analytics_label_, 1);
  form->addRow(tr("Analytics"), analyticsRow);
  // The switch's words are in the label beside it.
  analytics_->setAccessibleName(analytics_label_->text());
  analytics_label_->setBuddy(analytics_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Enter closes the screen; it never reaches Reset, which a dialog would
  // otherwise make its default button as the first one in the focus chain.
  reset_->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Close)->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(reset_);
  layout->addWidget(buttons);

  SettingsPresenter* p = presenter_.get();
  connect(audio_, &QCheckBox::clicked, this, [p](bool on) { p->audioChanged(on); });
  connect(resolution_, &SegmentedControl::segmentChanged, this, [p](int s) { p->resolutionChanged(s); });
  connect(framerate_, &SegmentedControl::segmentChanged, this, [p](int s) { p->framerateChanged(s); });
  connect(filter_, &SegmentedControl::segmentChanged, this, [p](int s) { p->filterChanged(s); });
  connect(delay_, &SegmentedControl::segmentChanged, this, [p](int s) { p->delayChanged(s); });
  connect(analytics_, &QCheckBox::clicked, this, [p](bool on) { p->analyticsChanged(on); });
  connect(reset_, &QPushButton::clicked, this, [p] { p->resetClicked(); });
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  presenter_->viewWillAppear();
}

// `clicked` fires for the person's clicks only, so loading never saves.
void SettingsDialog::setAudio(bool on) { audio_->setChecked(on); }
void SettingsDialog::setAnalytics(bool on) { analytics_->setChecked(on); }

}  // namespace app::qt
