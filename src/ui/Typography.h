#pragma once

#include <QFont>
#include <QStringList>

#include "l10n/Lang.h"

// The interface's type: the system font at sizes given in points, with the script fonts a
// language needs right behind it. Left to the system's fallback, Han text would take whatever
// regional form the system locale prefers, and Arabic or Devanagari a font made for print.
namespace velmora::Typography {

// A point is a device-independent pixel, as on the platform the window was drawn for: the
// 460-point panel is 460 pixels wide at 1x and 920 at 2x, and an 11-point text is 11 pixels
// high at 1x, whatever the screen's nominal dots per inch.
QFont font(Lang lang, double points, QFont::Weight weight = QFont::Normal);

// The families tried for a language's text, in order: the system font, then the installed
// script fonts for that language.
QStringList families(Lang lang);

}  // namespace velmora::Typography
