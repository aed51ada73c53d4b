#pragma once

#include <QFont>
#include <QString>

// Fitting a text into a number of lines at a width, wrapped the way the window's labels wrap
// (at word boundaries, following the Unicode line-breaking rules, so between ideographs too).
namespace velmora::TextFit {

struct Wrapped {
  int lines = 0;
  double height = 0.0;     // of all lines together
  bool overflows = false;  // a word wider than the width sticks out of its line
};

Wrapped wrap(const QString& text, const QFont& font, double width);

// True when the text takes at most `maximumLines` lines and no word sticks out.
bool fits(const QString& text, const QFont& font, double width, int maximumLines);

// Japanese is wrapped between phrases, not inside a word: in a text with kana, every place
// where a line may not break is glued with U+2060 (word joiner). A line may break at a space,
// after a closing mark (、。）」』】！？), before an opening one (（「『【“), and where kana
// particles give way to the next word (hiragana before a kanji, katakana or Latin letter; an
// honorific お or ご stays with its word; "もう一度" is one word). Any other text comes back as it is.
QString phrased(const QString& text);

enum class Cut {
  end,     // keep the start: "The start of the te…"
  middle,  // keep both ends: "The start … the end."
};

// The text itself when it fits; otherwise the longest shortening with "…" that does, cut
// between whole characters (grapheme clusters) and without spaces next to the ellipsis.
QString cutToFit(const QString& text, const QFont& font, double width, int maximumLines, Cut cut);

}  // namespace velmora::TextFit
