#include "ui/TextFit.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <vector>

namespace velmora::TextFit {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Where each character (grapheme cluster) ends, in order.
std::vector<qsizetype> characterEnds(const QString& text) {
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) ends.push_back(at);
  return ends;
}

// `kept` characters of the text around an ellipsis: all from the start, or half from each end.
QString shortened(const QString& text, const std::vector<qsizetype>& ends, std::size_t kept, Cut cut) {
  const std::size_t count = ends.size();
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
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  Wrapped result;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++result.lines;
    result.height += line.height();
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
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(shortened(text, ends, middle, cut), font, width, maximumLines)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return shortened(text, ends, low, cut);
}

}  // namespace velmora::TextFit
