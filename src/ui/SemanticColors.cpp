#include "ui/SemanticColors.h"

namespace velmora::SemanticColors {
namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor color(Role role, const QPalette& palette) {
  const QColor text = palette.color(QPalette::WindowText);
  switch (role) {
    case Role::primaryLabel:
      return text;
    case Role::secondaryLabel:
      return withAlpha(text, 0.62);
    // Fainter than the secondary text, yet still readable at 10 points.
    case Role::tertiaryLabel:
      return withAlpha(text, 0.45);
    case Role::windowBackground:
      return palette.color(QPalette::Window);
    // Reds that keep a 4.5:1 contrast against their window background.
    case Role::red:
      return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xD7, 0x00, 0x15);
  }
  return text;
}

}  // namespace velmora::SemanticColors
