/*
 * Joins the window and the presenter's view in one class. The set functions are the presenter's
 * way in: they pass a stored or default value to a widget without reporting it as a click. Clicks
 * go the other way, from the widgets to presenter_, which decides whether to save. Each show event
 * makes the presenter load the values again.
 */
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "app/qt/segmented_control.h"
#include "app/settings_presenter.h"

namespace app::qt {

// The settings screen: thin over SettingsPresenter, which reads and writes
// the shared store. Opened with open() (no nested loop). Main thread;
// deletes itself when closed.
class SettingsDialog : public QDialog, public SettingsView {
  Q_OBJECT
 public:
  SettingsDialog(QWidget* parent, Scheduler& scheduler, Alerts& alerts,
                 const BroadcastLauncher& launcher, platform::analytics::Analytics& analytics);
  ~SettingsDialog() override;

  void setAudio(bool on) override;
  void setResolutionSegment(int segment) override { resolution_->setSegment(segment); }
  void setFramerateSegment(int segment) override { framerate_->setSegment(segment); }
  void setFilterSegment(int segment) override { filter_->setSegment(segment); }
  void setDelaySegment(int segment) override { delay_->setSegment(segment); }
  void setAnalytics(bool on) override;

  QCheckBox* audioSwitch() const { return audio_; }
  SegmentedControl* resolutionControl() const { return resolution_; }
  SegmentedControl* framerateControl() const { return framerate_; }
  SegmentedControl* filterControl() const { return filter_; }
  SegmentedControl* delayControl() const { return delay_; }
  QCheckBox* analyticsSwitch() const { return analytics_; }
  QPushButton* resetButton() const { return reset_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The dialog is the Qt parent of these widgets and deletes them in its base class destructor.
  // presenter_ is a plain member, so it goes before they do.
  QCheckBox* audio_;
  SegmentedControl* resolution_;
  SegmentedControl* framerate_;
  SegmentedControl* filter_;
  SegmentedControl* delay_;
  QCheckBox* analytics_;
  QLabel* analytics_label_;
  QPushButton* reset_;
  std::unique_ptr<SettingsPresenter> presenter_;
};

}  // namespace app::qt
