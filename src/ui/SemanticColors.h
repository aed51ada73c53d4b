#pragma once

#include <QColor>
#include <QPalette>

// The window's colours by meaning, taken from the palette in effect, so that one view serves
// the light and the dark appearance alike.
namespace velmora::SemanticColors {

enum class Role {
  primaryLabel,      // ordinary text
  secondaryLabel,    // supporting text: the architecture line, details, figures
  tertiaryLabel,     // the faintest text: the checksum note
  windowBackground,  // behind everything
  red,               // the failed phase
};

QColor color(Role role, const QPalette& palette);

// True when the palette's window is dark (light text on a dark ground).
bool isDark(const QPalette& palette);

}  // namespace velmora::SemanticColors
