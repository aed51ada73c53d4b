#pragma once

#include <QColor>
#include <QPixmap>

// The language menu's globe, drawn here: an outline with two meridians, the equator and two
// parallels, in one colour, crisp at any pixel density.
namespace velmora::GlobeIcon {

// `points` wide and high, for a display of the given device pixel ratio.
QPixmap pixmap(double points, const QColor& color, qreal devicePixelRatio);

}  // namespace velmora::GlobeIcon
