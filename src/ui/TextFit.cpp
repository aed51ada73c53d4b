/*
 * Measures, shortens and glues text without drawing it. One layout pass counts the lines and finds
 * words that stick out, the fit test judges that result, and the cutting function repeats the test
 * while it searches for how many characters to keep. Gluing Japanese phrases is a separate step: a
 * caller that wants it must glue first and pass the glued text on to be measured. Nothing but
 * constants is kept between calls.
 */
#include "ui/TextFit.h"

#include <algorithm>

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <vector>

namespace velmora::TextFit {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Where each character (grapheme cluster) ends, in order.
std::vector<qsizetype> characterEnds(const QString& text) {
  // The finder starts at 0, so the first boundary it returns is the end of the first character. It
  // returns -1 after the last one, which ends the loop; the final entry is the text's length.
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) ends.push_back(at);
  return ends;
}

// `kept` characters of the text around an ellipsis: all from the start, or half from each end.
QString shortened(const QString& text, const std::vector<qsizetype>& ends, std::size_t kept, Cut cut) {
  const std::size_t count = ends.size();
  // In a middle cut the odd character goes to the head: 5 kept of 10 gives 3 in front and 2
  // behind, the tail starting at ends[7], where the eighth character ends.
  const std::size_t headCount = cut == Cut::end ? kept : (kept + 1) / 2;
  const std::size_t tailCount = kept - headCount;
  const QString head = headCount == 0 ? QString() : text.left(ends[headCount - 1]);
  const qsizetype tailStart = tailCount == 0 ? text.size() : (tailCount == count ? 0 : ends[count - tailCount - 1]);
  const QString tail = text.mid(tailStart);
  QString result = head;
  while (!result.isEmpty() && result.back().isSpace()) result.chop(1);
  result += kEllipsis;
  qsizetype start = 0;
  while (start < tail.size() && tail.at(start).isSpace()) ++start;
  return result + tail.mid(start);
}

}  // namespace

Wrapped wrap(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  // WordWrap never breaks inside a word, so a word that is too wide shows up as a natural width
  // beyond the line's.
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  Wrapped result;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line is measured: it decides how much text the line takes,
    // and so where the next one starts.
    line.setLineWidth(width);
    ++result.lines;
    result.height += line.height();
    // The 0.01 keeps rounding in the width from counting as overflow.
    if (line.naturalTextWidth() > width + 0.01) result.overflows = true;
  }
  layout.endLayout();
  return result;
}

bool fits(const QString& text, const QFont& font, double width, int maximumLines) {
  const Wrapped wrapped = wrap(text, font, width);
  return wrapped.lines <= maximumLines && !wrapped.overflows;
}

QString cutToFit(const QString& text, const QFont& font, double width, int maximumLines, Cut cut) {
  if (fits(text, font, width, maximumLines)) return text;
  const auto ends = characterEnds(text);
  const std::size_t count = ends.size();
  // The longest shortening that fits; keeping fewer characters never needs more room.
  std::size_t low = 0, high = count;
  while (low < high) {
    // Rounding up makes the search end: with low 4 and high 5 the middle is 5, so either low rises
    // or high falls. Rounded down it would be 4, and a fit would leave low at 4 for ever.
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(shortened(text, ends, middle, cut), font, width, maximumLines)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // If no tested length fits, low is still 0 and the result is the ellipsis alone, even where that
  // is too wide.
  return shortened(text, ends, low, cut);
}

namespace {

bool isHiragana(QChar c) { return c.unicode() >= 0x3041 && c.unicode() <= 0x309F; }
bool isKatakana(QChar c) { return c.unicode() >= 0x30A0 && c.unicode() <= 0x30FF; }

bool mayBreakBetween(QChar before2, QChar before, QChar after) {
  static const QString closing = QStringLiteral("、。）」』】！？，．");
  static const QString opening = QStringLiteral("（「『【“");
  if (before.isSpace() || after.isSpace()) return true;
  // Marks in a row stay together: no break between 。 and 」, but one after 」 when ordinary text
  // follows.
  if (closing.contains(before)) return !closing.contains(after);
  if (opening.contains(after)) return !opening.contains(before);
  // U+30FC is the long vowel mark, which belongs to the kana before it, so no line may start with
  // it there.
  if (isHiragana(before) && !isHiragana(after) && !closing.contains(after) && after.unicode() != 0x30FC) {
    const bool honorific = (before == QChar(0x304A) || before == QChar(0x3054)) && !isHiragana(before2);
    return !honorific;
  }
  return false;
}

}  // namespace

QString phrased(const QString& text) {
  // Kana tell Japanese from Chinese, so a text of Han characters alone is returned unglued.
  const bool kana = std::any_of(text.begin(), text.end(), [](QChar c) { return isHiragana(c) || isKatakana(c); });
  if (!kana) return text;
  // Words whose kana meet a kanji inside them, which the particle rule would split.
  static const QStringList kWholeWords = {QStringLiteral("もう一度")};
  std::vector<bool> inWord(static_cast<std::size_t>(text.size()), false);
  for (const QString& word : kWholeWords) {
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
      // Marks each position of the word but its last: for the four characters of もう一度 the first
      // three, so that a line may still break after the word.
      for (qsizetype i = at; i + 1 < at + word.size(); ++i) inWord[static_cast<std::size_t>(i)] = true;
    }
  }
  QString glued;
  // At most one joiner follows each code unit, so twice the length is enough.
  glued.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    glued.append(text[i]);
    // A joiner between the two halves of a surrogate pair would destroy the character.
    if (i + 1 >= text.size() || text[i].isHighSurrogate()) continue;
    // At the start of the text this is a null character, which is not hiragana, so a leading お or
    // ご counts as honorific.
    const QChar before2 = i > 0 ? text[i - 1] : QChar();
    if (inWord[static_cast<std::size_t>(i)] || !mayBreakBetween(before2, text[i], text[i + 1])) {
      glued.append(QChar(0x2060));
    }
  }
  return glued;
}

}  // namespace velmora::TextFit
