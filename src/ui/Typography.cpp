/*
 * Builds fonts whose family list starts with the system font and goes on with the installed script
 * fonts for the language. The lists for all languages are made together on first use and then only
 * looked up. Size and weight are set afresh for each font asked for.
 */
#include "ui/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <vector>

namespace velmora::Typography {
namespace {

// Script fonts by preference; the first installed ones are used. The UI cuts of Arabic and
// Devanagari have the tighter line height that one-line rows need.
std::vector<const char*> scriptFamilies(Lang lang) {
  switch (lang.code()) {
    case Lang::Code::zhCN:
      return {"Noto Sans CJK SC", "Source Han Sans SC", "PingFang SC"};
    case Lang::Code::zhTW:
      return {"Noto Sans CJK TC", "Source Han Sans TC", "PingFang TC"};
    case Lang::Code::ja:
      return {"Noto Sans CJK JP", "Source Han Sans JP", "Hiragino Sans"};
    case Lang::Code::ko:
      return {"Noto Sans CJK KR", "Source Han Sans KR", "Apple SD Gothic Neo"};
    case Lang::Code::ar:
      return {"Noto Sans Arabic UI", "Noto Sans Arabic", "Geeza Pro"};
    case Lang::Code::hi:
      return {"Noto Sans Devanagari UI", "Noto Sans Devanagari", "Kohinoor Devanagari"};
    default:
      // Other languages get no extra family and rely on the system font and its fallback.
      return {};
  }
}

double logicalDotsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, 96 dots per inch is assumed.
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

QStringList families(Lang lang) {
  // Filled once, at the first call, which needs a running QGuiApplication for the font database.
  // Fonts installed later are not picked up.
  static const auto table = [] {
    std::array<QStringList, Lang::count> lists;
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (Lang each : Lang::allCases()) {
      QStringList list{system};
      for (const char* family : scriptFamilies(each)) {
        if (QFontDatabase::hasFamily(family)) list.append(family);
      }
      lists[each.index()] = list;
    }
    return lists;
  }();
  return table[lang.index()];
}

QFont font(Lang lang, double points, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setFamilies(families(lang));
  // Qt turns point sizes into pixels with dpi / 72, and this factor cancels that: at 96 dpi, 11
  // becomes 8.25 points, which is drawn 11 pixels high.
  font.setPointSizeF(points * 72.0 / logicalDotsPerInch());
  font.setWeight(weight);
  return font;
}

}  // namespace velmora::Typography
