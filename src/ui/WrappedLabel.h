#pragma once

#include <QLabel>
#include <QString>

#include "ui/TextFit.h"

namespace velmora {

// A text that wraps onto at most a set number of lines at its width; a longer text is cut
// with "…" at its end or in its middle. The label asks for the height of those lines; given
// less (a panel too full), it shows fewer lines, cut the same way, rather than clip one.
class WrappedLabel : public QLabel {
  Q_OBJECT

 public:
  WrappedLabel(int maximumLines, TextFit::Cut cut, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }
  int maximumLines() const { return maximumLines_; }
  // What is laid out: the full text, Japanese glued into phrases (TextFit::phrased).
  const QString& laidOutText() const { return laidOut_; }
  bool isCut() const { return text() != laidOut_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit();

  QString fullText_;
  QString laidOut_;
  int maximumLines_;
  TextFit::Cut cut_;
};

}  // namespace velmora
