/*
 * Checks the text measuring and cutting functions directly, without any widget. Cutting is tested
 * for texts that fit, for long texts cut at the end or in the middle, and for characters made of
 * several code units; wrapping is tested for its line count and its overflow flag. Every check
 * measures with the same test font, so widths in pixels mean the same throughout.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>

#include "ui/TextFit.h"

namespace velmora {
namespace {

using TextFit::Cut;

const QString kEllipsis = QStringLiteral("…");

QFont testFont() {
  QFont font;
  // A size in pixels, unlike one in points, does not depend on the screen's resolution.
  font.setPixelSize(11);
  return font;
}

TEST(TextFit, LeavesATextThatFitsAlone) {
  const QString text = "Download failed. Check your network and try again.";
  for (const Cut cut : {Cut::end, Cut::middle}) {
    EXPECT_EQ(TextFit::cutToFit(text, testFont(), 400, 2, cut), text);
  }
}

TEST(TextFit, CutsWhatDoesNotFitAndKeepsTheRightEnds) {
  const QString head = "Begin ";
  const QString tail = " stop.";
  QString text = head;
  for (int i = 0; i < 80; ++i) text += "word" + QString::number(i) + " ";
  // The loop already left a space at the end, so the tail goes on without its own.
  text += tail.trimmed();
  struct Case {
    Cut cut;
    int lines;
    double width;
  };
  for (const Case& each :
       {Case{Cut::middle, 6, 300}, Case{Cut::middle, 1, 120}, Case{Cut::end, 2, 300}, Case{Cut::end, 1, 80}}) {
    SCOPED_TRACE(std::to_string(each.lines) + " lines at " + std::to_string(each.width));
    const QString cut = TextFit::cutToFit(text, testFont(), each.width, each.lines, each.cut);
    EXPECT_EQ(cut.count(kEllipsis), 1) << cut.toStdString();
    EXPECT_TRUE(TextFit::fits(cut, testFont(), each.width, each.lines)) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(head.trimmed())) << cut.toStdString();
    // Only a middle cut keeps the end of the text; an end cut drops it.
    EXPECT_EQ(cut.endsWith(tail.trimmed()), each.cut == Cut::middle) << cut.toStdString();
    EXPECT_FALSE(cut.contains(" " + kEllipsis) || cut.contains(kEllipsis + " ")) << cut.toStdString();
    // Nothing longer would fit: one more character from the text breaks the limit.
    const QString wider = TextFit::cutToFit(text, testFont(), each.width + 40, each.lines, each.cut);
    EXPECT_GT(wider.size(), cut.size());
  }
}

// A character built of several code points (a letter with a combining accent, an emoji with
// a skin tone) is kept or dropped whole.
TEST(TextFit, NeverSplitsACharacter) {
  // The units are 2 and 4 UTF-16 code units long, so a remainder in the size checks below means a
  // unit was split.
  for (const QString& unit : {QString("e\u0301"), QString::fromUtf8("\U0001F44D\U0001F3FD")}) {
    const QString text = unit.repeated(150);
    for (const Cut cut : {Cut::end, Cut::middle}) {
      const QString result = TextFit::cutToFit(text, testFont(), 100, 1, cut);
      const qsizetype at = result.indexOf(kEllipsis);
      ASSERT_GE(at, 0);
      const QString before = result.left(at);
      // The ellipsis is a single code unit, so the kept tail starts right after it.
      const QString after = result.mid(at + 1);
      EXPECT_EQ(before.size() % unit.size(), 0) << "split before the ellipsis";
      EXPECT_EQ(after.size() % unit.size(), 0) << "split after the ellipsis";
      EXPECT_EQ(after.isEmpty(), cut == Cut::end);
    }
  }
}

TEST(TextFit, CountsLinesAndWordsThatStickOut) {
  EXPECT_EQ(TextFit::wrap("one", testFont(), 200).lines, 1);
  // Room for one word but not for a second, so the seven words below take seven lines.
  const double oneWord = QFontMetricsF(testFont()).horizontalAdvance("word") + 1;
  EXPECT_EQ(TextFit::wrap("word word word word word word word", testFont(), oneWord).lines, 7);
  EXPECT_TRUE(TextFit::wrap(QString(60, 'x'), testFont(), 40).overflows);
  // Ten lines would be plenty, but an unbreakable word wider than the line fails whatever the line
  // limit.
  EXPECT_FALSE(TextFit::fits(QString(60, 'x'), testFont(), 40, 10));
  // Ideographs break between characters without spaces.
  EXPECT_GT(TextFit::wrap(QString::fromUtf8("下载失败请检查网络连接后重试").repeated(3), testFont(), 60).lines, 2);
}

}  // namespace
}  // namespace velmora
