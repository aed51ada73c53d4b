#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>
#include <QTextLayout>

#include "ui/Typography.h"

namespace velmora {
namespace {

// A point is a device-independent pixel: the sizes of the window's design are met exactly.
TEST(Typography, PointsArePixelsAtOneToOne) {
  for (const double points : {10.0, 11.0, 13.0, 18.0}) {
    EXPECT_EQ(QFontInfo(Typography::font(Lang::en, points)).pixelSize(), static_cast<int>(points));
  }
}

// The family that actually draws a sample of the language's script.
QString drawingFamily(Lang lang, const QString& sample) {
  QTextLayout layout(sample, Typography::font(lang, 13));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  return runs.isEmpty() ? QString() : runs.front().rawFont().familyName();
}

// Han characters take their regional form, and each script its own font, whatever the
// system's locale prefers.
TEST(Typography, EachLanguageDrawsItsScriptInItsOwnFont) {
  struct Case {
    Lang lang;
    const char* sample;
    const char* family;
  };
  for (const Case& each :
       {Case{Lang::zhCN, "安装程序", "Noto Sans CJK SC"}, Case{Lang::zhTW, "安裝程式", "Noto Sans CJK TC"},
        Case{Lang::ja, "インストーラ", "Noto Sans CJK JP"}, Case{Lang::ko, "설치 프로그램", "Noto Sans CJK KR"},
        Case{Lang::ar, "مثبّت", "Noto Sans Arabic UI"}, Case{Lang::hi, "इंस्टॉलर", "Noto Sans Devanagari UI"},
        Case{Lang::ru, "Установщик", "Noto Sans"}, Case{Lang::vi, "Trình cài đặt", "Noto Sans"}}) {
    EXPECT_EQ(drawingFamily(each.lang, QString::fromUtf8(each.sample)), each.family) << each.lang.rawValue();
  }
}

}  // namespace
}  // namespace velmora
