#pragma once

#include <QFont>
#include <QLabel>
#include <QRectF>
#include <QString>

#include <optional>

namespace velmora {

// A text on one line that never wraps. When its place is narrower than the text, the font
// first shrinks, down to a set fraction of its size (none by default), and only then is the
// end cut with "…". The text is drawn at the leading edge, in its own direction (an English
// figure stays left-to-right in an Arabic window), centred in the label's height, one pixel
// in from either side so that glyphs reaching past their advance are not clipped.
class FittedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit FittedLabel(QWidget* parent = nullptr);

  // `spoken`, when given, is what accessibility tools read instead of the text.
  void setFullText(const QString& text, const QString& spoken = {});
  const QString& fullText() const { return fullText_; }

  // The font at full size; the label may draw smaller, never larger.
  void setBaseFont(const QFont& font);
  const QFont& baseFont() const { return baseFont_; }

  // How far the font may shrink before the text is cut: 0.7 lets it go down to 70 %.
  void setMinimumScale(double scale);
  double scale() const { return scale_; }
  bool isCut() const { return text() != fullText_; }

  // Where the drawn glyphs' ink lies, in the label's coordinates.
  QRectF inkRect() const;
  // The least height that shows the full text's line and all of its ink, at the base font.
  // Scripts that reach far above or below the line (Arabic) need more than the system font's
  // own line height.
  int heightNeeded() const;

  // The full text at the base font: what the label would like; it accepts any width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Placed;
  Placed place() const;
  static Placed layOut(const QString& text, const QFont& font);
  void refit();

  QString fullText_;
  QFont baseFont_;
  double minimumScale_ = 1.0;
  double scale_ = 1.0;
  mutable std::optional<int> heightNeeded_;  // for the full text at the base font
};

}  // namespace velmora
