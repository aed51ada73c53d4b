/*
 * Fits one line of text to the label's width and paints it with a text layout in place of QLabel's
 * own drawing. A change of text, base font, minimum scale or size leads to refit(), which picks
 * the drawn font and the shown text. Painting and ink measurement both go through place(), so they
 * agree on position. Size hints come from the full text at the base font, not from what is drawn,
 * so shrinking does not feed back into them.
 */
#include "ui/FittedLabel.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora {
namespace {

constexpr double kScaleStep = 0.02;

// The font must have its size in points: pointSizeF() is -1 for a font sized in pixels.
QFont scaled(const QFont& font, double scale) {
  QFont result = font;
  result.setPointSizeF(font.pointSizeF() * scale);
  return result;
}

double advance(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

}  // namespace

// The shown text laid out as one line, and where that line is drawn.
struct FittedLabel::Placed {
  std::shared_ptr<QTextLayout> layout;
  QPointF origin;
};

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent), baseFont_(font()) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setContentsMargins(1, 0, 1, 0);
}

void FittedLabel::setFullText(const QString& text, const QString& spoken) {
  const QString& name = spoken.isEmpty() ? text : spoken;
  // Done before the early return below, so a new spoken text reaches the tools even when the shown
  // text stays the same.
  if (accessibleName() != name) setAccessibleName(name);
  if (text == fullText_) return;
  fullText_ = text;
  // The cached height belongs to the old text and must go before the layout asks for a new size
  // hint.
  heightNeeded_.reset();
  updateGeometry();
  refit();
}

void FittedLabel::setBaseFont(const QFont& font) {
  if (font == baseFont_ && font == this->font()) return;
  baseFont_ = font;
  heightNeeded_.reset();
  setFont(font);
  updateGeometry();
  refit();
}

void FittedLabel::setMinimumScale(double scale) {
  minimumScale_ = scale;
  refit();
}

QSize FittedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int height = std::max(static_cast<int>(std::ceil(QFontMetricsF(baseFont_).height())), heightNeeded());
  // Rounded up so that the hinted width never forces a shrink: an advance of 80.3 gives 81 plus
  // the two margins, 83, which leaves 81 for the text.
  return QSize(static_cast<int>(std::ceil(advance(fullText_, baseFont_))) + margins.left() + margins.right(), height);
}

QSize FittedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return QSize(margins.left() + margins.right(), sizeHint().height());
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void FittedLabel::refit() {
  const double width = contentsRect().width();
  // Starting from full size each time lets a label that gains room grow back.
  double scale = 1.0;
  // Shrink in small steps: text width is not quite proportional to the font size.
  while (scale > minimumScale_ && advance(fullText_, scaled(baseFont_, scale)) > width) {
    // The last step lands on the minimum itself: with 0.75, the scale goes from 0.76 to 0.75, not
    // 0.74.
    scale = std::max(minimumScale_, scale - kScaleStep);
  }
  const QFont font = scaled(baseFont_, scale);
  QString shown = fullText_;
  if (advance(fullText_, font) > width) shown = QFontMetricsF(font).elidedText(fullText_, Qt::ElideRight, width);
  scale_ = scale;
  if (this->font() != font) setFont(font);
  // isCut() compares this text with the full one, so the shortened form has to be stored here.
  if (text() != shown) setText(shown);
  update();
}

FittedLabel::Placed FittedLabel::layOut(const QString& text, const QFont& font) {
  auto layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  // Far wider than a label's text, so the line holds all of it; place() subtracts the offset at
  // which the text starts.
  if (line.isValid()) line.setLineWidth(1.0e6);
  layout->endLayout();
  return {layout, QPointF()};
}

FittedLabel::Placed FittedLabel::place() const {
  Placed placed = layOut(text(), font());
  const QTextLine line = placed.layout->lineAt(0);
  const QRectF area = contentsRect();
  const double width = line.isValid() ? line.naturalTextWidth() : 0.0;
  const double height = line.isValid() ? line.height() : 0.0;
  // Where the text begins inside its (wide) line, whichever its direction.
  const double lineStart = line.isValid() ? line.naturalTextRect().left() : 0.0;
  const double x = layoutDirection() == Qt::RightToLeft ? area.right() + 1 - width : area.left();
  // A line of 16 in a height of 20 starts 2 down; one taller than the area overhangs equally above
  // and below.
  const double y = area.top() + (area.height() - height) / 2.0;
  placed.origin = QPointF(x - lineStart, y);
  return placed;
}

namespace {

QRectF inkOf(const QTextLayout& layout) {
  QRectF ink;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const auto glyphs = run.glyphIndexes();
    const auto positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      const QRectF glyph = font.boundingRect(glyphs[i]);
      // Glyphs without ink, such as spaces, are skipped; a text of nothing else gives an empty
      // rectangle.
      if (!glyph.isEmpty()) ink = ink.united(glyph.translated(positions[i]));
    }
  }
  return ink;
}

}  // namespace

int FittedLabel::heightNeeded() const {
  if (heightNeeded_) return *heightNeeded_;
  const Placed placed = layOut(fullText_, baseFont_);
  const QTextLine line = placed.layout->lineAt(0);
  if (!line.isValid()) return *(heightNeeded_ = 0);
  // Centred in a height h, the line starts at (h - line) / 2: h must keep the ink's top and
  // bottom (relative to the line's top) inside.
  const QRectF ink = inkOf(*placed.layout);
  const double lineHeight = line.height();
  // With a line of 16 and ink from -3 to 18 the terms are 16, 22 and 20. At 22 the line starts at
  // 3, so the ink runs from 0 to 21.
  const double needed = std::max({lineHeight, lineHeight - 2.0 * ink.top(), 2.0 * ink.bottom() - lineHeight});
  // The small subtraction keeps rounding noise from adding a pixel: 16.0000001 stays 16.
  heightNeeded_ = static_cast<int>(std::ceil(needed - 1e-6));
  return *heightNeeded_;
}

QRectF FittedLabel::inkRect() const {
  const Placed placed = place();
  return inkOf(*placed.layout).translated(placed.origin);
}

void FittedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const Placed placed = place();
  placed.layout->draw(&painter, placed.origin);
}

}  // namespace velmora
