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
      return withAlpha(text, 0.76);
    // Fainter than the secondary text, yet at least 4.5:1 against the window, as every text.
    case Role::tertiaryLabel:
      return withAlpha(text, 0.68);
    case Role::windowBackground:
      return palette.color(QPalette::Window);
    // Reds that keep a 4.5:1 contrast against their window background, with some room.
    case Role::red:
      return isDark(palette) ? QColor(0xFF, 0x7B, 0x72) : QColor(0xC4, 0x00, 0x12);
  }
  return text;
}

}  // namespace velmora::SemanticColors
