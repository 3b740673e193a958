#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace app::qt {

// A row of exclusive buttons: segment i is the i-th title. Only the
// person's clicks emit segmentChanged; setSegment() is silent, so loading
// a value never writes it back. Main thread.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);
  // -1 selects none.
  void setSegment(int segment);
  // What a screen reader says for the control and each segment
  // ("Resolution", "Resolution: 720p").
  void setName(const QString& name);
  int segment() const { return group_->checkedId(); }
  QAbstractButton* button(int segment) const { return group_->button(segment); }

 signals:
  void segmentChanged(int segment);

 private:
  QButtonGroup* group_;
};

}  // namespace app::qt
