#ifndef PLATFORM_VIEW_QT_WIDGET_VIEW_H_
#define PLATFORM_VIEW_QT_WIDGET_VIEW_H_

#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/view/view.h"

namespace platform {

// A Qt widget (and its children) as a view: its size in device-independent
// pixels, its screen's refresh rate, and its rendering into a bitmap
// context through a painter over the context's memory. Holds the widget
// through a guarded pointer: a deleted widget has no size and draws nothing.
// GUI thread.
class WidgetView : public View {
 public:
  static std::shared_ptr<WidgetView> create(QWidget* widget);

  double width() const override;
  double height() const override;
  Screen screen() const override;
  bool drawHierarchy(BitmapContext& context, bool afterScreenUpdates) override;

 private:
  explicit WidgetView(QWidget* widget) : widget_(widget) {}
  QPointer<QWidget> widget_;
};

}  // namespace platform

#endif  // PLATFORM_VIEW_QT_WIDGET_VIEW_H_
