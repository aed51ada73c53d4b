#pragma once

#include <QProgressBar>
#include <QPropertyAnimation>

namespace velmora {

// The run's progress: a thin determinate bar. A move of at least 8 % of its length glides in
// over 0.2 s with an ease-out curve; a smaller step (or any, when asked to) is drawn at once.
// During a glide the bar is redrawn only when the fill has moved by a device pixel or more, or
// the glide has arrived. It can be dimmed to
// 45 % while the progress is not really known. The value seen by accessibility tools is the new fraction
// at once, in whole percent, with the words that say it.
class ProgressTrack : public QProgressBar {
  Q_OBJECT
  Q_PROPERTY(double shownFraction READ shownFraction WRITE setShownFraction)

 public:
  static constexpr int kSteps = 100;
  static constexpr int kGlideMilliseconds = 200;
  static constexpr double kDimmedOpacity = 0.45;

  explicit ProgressTrack(QWidget* parent = nullptr);

  void setFraction(double fraction, bool glide);
  // What a screen reader says for the value ("43 percent"), in the window's language.
  void setValueText(const QString& text) { valueText_ = text; }
  const QString& valueText() const { return valueText_; }
  double fraction() const { return target_; }
  // What the bar draws now: behind the fraction while it glides.
  double shownFraction() const { return shown_; }
  void finishGlide();

  void setDimmed(bool dimmed);
  double opacity() const { return opacity_; }

  // A run that has stopped (cancelled, failed): the fill turns grey, so that it does not look
  // like a download that is still going.
  void setStopped(bool stopped);
  bool isStopped() const { return stopped_; }
  QColor fillColor() const;

  const QPropertyAnimation& glide() const { return glide_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setShownFraction(double fraction);

  double filledWidth(double fraction) const;

  QPropertyAnimation glide_;
  QString valueText_;
  double target_ = 0.0;
  double shown_ = 0.0;
  double painted_ = -1.0;  // the filled width last asked to be drawn, in device pixels
  double opacity_ = 1.0;
  bool stopped_ = false;
};

}  // namespace velmora
