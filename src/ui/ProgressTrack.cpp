#include "ui/ProgressTrack.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/SemanticColors.h"

namespace velmora {
namespace {

constexpr int kHeight = 6;
constexpr double kSmallestGlide = 0.08;  // of the bar's length

// The standard ease-out: quick at first, settling gently.
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace

ProgressTrack::ProgressTrack(QWidget* parent) : QProgressBar(parent), glide_(this, "shownFraction") {
  setRange(0, kSteps);
  setValue(0);
  setTextVisible(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // It paints its own background, so that a frame of the glide redraws the bar alone, not the
  // panel behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  glide_.setDuration(kGlideMilliseconds);
  glide_.setEasingCurve(easeOut());
}

void ProgressTrack::setFraction(double fraction, bool glide) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == target_) return;
  target_ = fraction;
  // The value is for accessibility tools; the base class would repaint at once for it, outside
  // the frame the glide is about to ask for.
  setUpdatesEnabled(false);
  // Whole percent as the phase line counts them: 99.6 % is not yet 100.
  setValue(static_cast<int>(fraction * kSteps));
  setUpdatesEnabled(true);
  glide_.stop();
  // A steady download moves the bar a few percent four times a second: drawn step by step, it
  // looks as continuous as a glide would, without a frame sixty times a second for the whole
  // download. A jump as long as a phase's start or end glides.
  if (glide && std::abs(fraction - shown_) >= kSmallestGlide) {
    glide_.setStartValue(shown_);
    glide_.setEndValue(fraction);
    glide_.start();
  } else {
    setShownFraction(fraction);
  }
}

void ProgressTrack::finishGlide() {
  glide_.stop();
  setShownFraction(target_);
}

double ProgressTrack::filledWidth(double fraction) const { return width() * fraction * devicePixelRatioF(); }

void ProgressTrack::setShownFraction(double fraction) {
  shown_ = fraction;
  // A glide asks for a frame sixty times a second; one that moves the fill by less than a
  // device pixel would show nothing new.
  const double filled = filledWidth(fraction);
  if (std::abs(filled - painted_) < 1.0 && fraction != target_) return;
  painted_ = filled;
  update();
}

void ProgressTrack::setDimmed(bool dimmed) {
  const double opacity = dimmed ? kDimmedOpacity : 1.0;
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

void ProgressTrack::setStopped(bool stopped) {
  if (stopped == stopped_) return;
  stopped_ = stopped;
  update();
}

QColor ProgressTrack::fillColor() const {
  if (!stopped_) return palette().color(QPalette::Highlight);
  QColor grey = SemanticColors::color(SemanticColors::Role::primaryLabel, palette());
  grey.setAlphaF(0.3F);
  return grey;
}

QSize ProgressTrack::sizeHint() const { return QSize(160, kHeight); }
QSize ProgressTrack::minimumSizeHint() const { return QSize(kHeight * 2, kHeight); }

void ProgressTrack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  painter.setPen(Qt::NoPen);
  const QRectF track(0, (height() - kHeight) / 2.0, width(), kHeight);
  const double radius = kHeight / 2.0;
  QColor groove = SemanticColors::color(SemanticColors::Role::primaryLabel, palette());
  groove.setAlphaF(0.12F);
  painter.setBrush(groove);
  painter.drawRoundedRect(track, radius, radius);
  if (shown_ <= 0.0) return;
  // The filled part grows from the leading edge.
  const double filled = std::max(track.height(), track.width() * shown_);
  QRectF fill(track.left(), track.top(), filled, track.height());
  if (layoutDirection() == Qt::RightToLeft) fill.moveRight(track.right());
  painter.setBrush(fillColor());
  painter.drawRoundedRect(fill, radius, radius);
}

}  // namespace velmora
