/*
 * Turns an appearance name into a kind, and a kind into a fixed set of Qt colours. The palette
 * starts from a button and a window colour, and single roles are then set on top of what Qt
 * derived from these two.
 */
#include "ui/Appearance.h"

namespace velmora::Appearance {

// The comparison is case-sensitive: "Dark" gives no value.
std::optional<Kind> fromName(std::string_view name) {
  if (name == "light") return Kind::light;
  if (name == "dark") return Kind::dark;
  return std::nullopt;
}

QPalette palette(Kind kind) {
  const bool dark = kind == Kind::dark;
  const QColor window = dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC);
  const QColor button = dark ? QColor(0x5A, 0x5A, 0x5A) : QColor(0xFC, 0xFC, 0xFC);
  const QColor text = dark ? QColor(0xE8, 0xE8, 0xE8) : QColor(0x22, 0x22, 0x22);
  const QColor base = dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xFF, 0xFF, 0xFF);
  const QColor accent = dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x6F, 0xE6);
  const QColor disabledText = dark ? QColor(0x80, 0x80, 0x80) : QColor(0x9A, 0x9A, 0x9A);

  // The two-colour constructor derives the bevel shades (light, mid, dark, shadow).
  QPalette palette(button, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF5, 0xF5, 0xF5));
  palette.setColor(QPalette::ToolTipBase, dark ? QColor(0x46, 0x46, 0x46) : QColor(0xFF, 0xFF, 0xF0));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabledText);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, accent);
  // A factor of 120 divides the brightness by 1.2, so the dark accent's strongest channel drops
  // from 255 to about 212.
  palette.setColor(QPalette::LinkVisited, accent.darker(120));
  // Has to follow the calls above: setColor() without a group writes to every group, Disabled
  // included, and would overwrite these greys.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  return palette;
}

}  // namespace velmora::Appearance
