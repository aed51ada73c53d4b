/*
 * A label that keeps the full text apart from what it shows, and works out the shown text again
 * when the text, the size or the font changes. Cuts are made from the stored text, never from an
 * earlier cut, so a label that grows gets its words back.
 */
#include "ui/WrappedLabel.h"

#include <QEvent>
#include <QFontMetricsF>

#include <cmath>

namespace velmora {

WrappedLabel::WrappedLabel(int maximumLines, TextFit::Cut cut, QWidget* parent)
    : QLabel(parent), maximumLines_(maximumLines), cut_(cut) {
  setWordWrap(true);
  // Plain text keeps QLabel from reading markup into the text, which is measured as plain
  // characters.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // The same inset as the one-line texts, so that all texts start at one edge.
  setContentsMargins(1, 0, 1, 0);
}

void WrappedLabel::setFullText(const QString& text) {
  if (text == fullText_) return;
  fullText_ = text;
  laidOut_ = TextFit::phrased(text);
  // Screen readers get the whole text, without joiners or ellipsis, even when the label shows a
  // cut one.
  setAccessibleName(text);
  updateGeometry();
  refit();
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void WrappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refit();
}

int WrappedLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int textWidth = width - margins.left() - margins.right();
  // Measures from the stored text rather than the one on show, so the answer does not depend on
  // how the label is cut now.
  const QString shown = TextFit::cutToFit(laidOut_, font(), textWidth, maximumLines_, cut_);
  return static_cast<int>(std::ceil(TextFit::wrap(shown, font(), textWidth).height)) + margins.top() + margins.bottom();
}

QSize WrappedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // One line is enough as a minimum, since refit can go down to that.
  return QSize(QLabel::minimumSizeHint().width(),
               static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + margins.top() + margins.bottom());
}

void WrappedLabel::refit() {
  const QRect area = contentsRect();
  // Until the layout has given the label its width there is nothing to measure against.
  if (area.width() <= 0) {
    if (text() != laidOut_) setText(laidOut_);
    return;
  }
  int lines = maximumLines_;
  QString shown = TextFit::cutToFit(laidOut_, font(), area.width(), lines, cut_);
  // Drops one line at a time until the text fits the height: with three lines allowed and room for
  // two, the second cut is kept. Half a pixel of excess is accepted, and a single line stays even
  // if it is too tall.
  while (lines > 1 && area.height() > 0 && TextFit::wrap(shown, font(), area.width()).height > area.height() + 0.5) {
    shown = TextFit::cutToFit(laidOut_, font(), area.width(), --lines, cut_);
  }
  // Setting a text makes QLabel ask for a new layout, which can resize it and lead back here;
  // skipping an unchanged text ends that circle.
  if (text() != shown) setText(shown);
}

}  // namespace velmora
