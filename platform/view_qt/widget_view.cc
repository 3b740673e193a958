/*
 * Presents a Qt widget through the view interface. The guarded pointer is tested on each use, so
 * after the widget is deleted the size is zero, the screen keeps its default rate and drawing
 * returns false. Drawing wraps the context's memory in an image without copying, so the painter
 * writes straight into the caller's pixels.
 */
#include "platform/view_qt/widget_view.h"

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTransform>

namespace platform {

std::shared_ptr<WidgetView> WidgetView::create(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return std::shared_ptr<WidgetView>(new WidgetView(widget));
}

double WidgetView::width() const { return widget_ ? widget_->width() : 0; }

double WidgetView::height() const { return widget_ ? widget_->height() : 0; }

Screen WidgetView::screen() const {
  Screen s;
  // With no screen or no positive rate, the default of 60 stays.
  if (widget_ && widget_->screen() && widget_->screen()->refreshRate() > 0) {
    s.refreshRate = widget_->screen()->refreshRate();
  }
  return s;
}

bool WidgetView::drawHierarchy(BitmapContext& context, bool afterScreenUpdates) {
  (void)afterScreenUpdates;  // the widget renders its current state either way
  if (!widget_) return false;
  // B, G, R, X in memory is Qt's 32-bit RGB on a little-endian host.
  QImage image(context.data(), context.width(), context.height(),
               static_cast<qsizetype>(context.bytesPerRow()), QImage::Format_RGB32);
  // Declared after the image, so it is destroyed first and painting ends while the image still
  // exists.
  QPainter painter(&image);
  const AffineTransform t = context.deviceTransform();
  // QTransform takes its elements in this same order, so no transposing is needed.
  painter.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty));
  // Relies on the enum running from lowest to highest quality.
  const bool smooth = context.interpolationQuality() >= InterpolationQuality::kMedium;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.setRenderHint(QPainter::Antialiasing, smooth);
  widget_->render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return true;
}

}  // namespace platform
