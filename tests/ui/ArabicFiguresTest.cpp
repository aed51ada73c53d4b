// Figures inside Arabic sentences keep their own reading order: "84.8 MB" must not come out
// as "MB 84.8" in the right-to-left text.
#include <gtest/gtest.h>

#include <QTextLayout>

#include "ViewHarness.h"
#include "ui/WrappedLabel.h"

namespace velmora {
namespace {

// The x position of each character of the label's text, as it is drawn.
std::vector<double> positions(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(10000);
  layout.endLayout();
  std::vector<double> xs;
  for (int i = 0; i < text.size(); ++i) xs.push_back(line.cursorToX(i));
  return xs;
}

TEST(ArabicFigures, SizesReadLeftToRightInsideTheSentence) {
  for (const LKey key : {LKey::errSize, LKey::errDiskFull}) {
    SCOPED_TRACE(std::string(rawName(key)));
    testing::ViewHarness ui(Lang::ar);
    ui.model.setPhase(InstallPhase::failed(L10nText{key, {"84.8 MB", "12.5 GB"}}));
    ui.settle();
    auto* failure = ui.find<WrappedLabel>("failureText");
    const QString shown = failure->text();
    const auto xs = positions(shown, failure->font());
    for (const QString& figure : {QString("84.8 MB"), QString("12.5 GB")}) {
      const qsizetype at = shown.indexOf(figure);
      ASSERT_GE(at, 0);
      // Number first, unit after it, left to right. Positions inside the runs: at a run's
      // edge a position could belong to either side.
      EXPECT_LT(xs[at + 1], xs[at + 6]) << figure.toStdString();  // "8|4.8 MB" left of "84.8 M|B"
      EXPECT_LT(xs[at + 1], xs[at + 3]) << figure.toStdString();
    }
  }
}

}  // namespace
}  // namespace velmora
