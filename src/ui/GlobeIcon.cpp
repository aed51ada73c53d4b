#include "ui/GlobeIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora::GlobeIcon {

QPixmap pixmap(double points, const QColor& color, qreal devicePixelRatio) {
  const int pixels = static_cast<int>(std::ceil(points * devicePixelRatio));
  QPixmap image(pixels, pixels);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double stroke = std::max(1.0, points / 12.0);
  QPen pen(color, stroke);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);

  // Inset by half a stroke so the outline stays inside the square.
  const double radius = points / 2.0 - stroke / 2.0;
  const QPointF centre(points / 2.0, points / 2.0);
  painter.drawEllipse(centre, radius, radius);
  // The meridians: the one facing us as a line, the others as an ellipse.
  painter.drawLine(QPointF(centre.x(), centre.y() - radius), QPointF(centre.x(), centre.y() + radius));
  painter.drawEllipse(centre, radius * 0.45, radius);
  // The equator and two parallels, each a chord of the outline.
  for (const double height : {0.0, -0.5, 0.5}) {
    const double y = centre.y() + height * radius;
    const double half = std::sqrt(radius * radius - (height * radius) * (height * radius));
    painter.drawLine(QPointF(centre.x() - half, y), QPointF(centre.x() + half, y));
  }
  return image;
}

}  // namespace velmora::GlobeIcon
