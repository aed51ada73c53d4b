// How the window reads and answers: figures and folder names in the language's own style,
// contrast in both appearances, the keyboard, and a few language details.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTextLayout>
#include <QTest>

#include <cmath>

#include "WindowTest.h"
#include "model/Figures.h"
#include "ui/Appearance.h"
#include "ui/LanguageMenuButton.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::ViewHarness;
using testing::WindowRun;

// Sizes and speeds as each language writes them (no-break spaces between number and unit).
TEST(LookAndKeys, FiguresInTheLanguagesOwnStyle) {
  struct Case {
    Lang lang;
    const char* size;
    const char* speed;
  };
  const Case cases[] = {
      {Lang::en, "36.2\u00A0MB / 84.8\u00A0MB", "2.0\u00A0MB/s"},
      {Lang::de, "36,2\u00A0MB / 84,8\u00A0MB", "2,0\u00A0MB/s"},
      {Lang::fr, "36,2\u00A0Mo / 84,8\u00A0Mo", "2,0\u00A0Mo/s"},
      {Lang::ru, "36,2\u00A0МБ / 84,8\u00A0МБ", "2,0\u00A0МБ/с"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.lang.rawValue()));
    ViewHarness ui(each.lang);
    ui.enter(Kind::downloading);
    EXPECT_EQ(ui.find<FittedLabel>("sizeText")->fullText(), QString::fromUtf8(each.size));
    EXPECT_EQ(ui.find<FittedLabel>("speedText")->fullText(), QString::fromUtf8(each.speed));
  }
  // In a failure's text too, and again after a language switch.
  ViewHarness ui(Lang::de);
  ui.model.setPhase(InstallPhase::failed(
      L10nText{LKey::errDiskFull, {Figures::byteCountArg(254'490'348), Figures::byteCountArg(36'238'238)}}));
  ui.settle();
  EXPECT_EQ(ui.find<WrappedLabel>("failureText")->fullText(),
            q(LKey::errDiskFull, Lang::de, {"254,5\u00A0MB", "36,2\u00A0MB"}));
  ui.model.setLang(Lang::fr);
  ui.settle();
  EXPECT_EQ(ui.find<WrappedLabel>("failureText")->fullText(),
            q(LKey::errDiskFull, Lang::fr, {"254,5\u00A0Mo", "36,2\u00A0Mo"}));
}

// The Applications folder under the name the system shows in the language; another target
// folder under its own name.
TEST(LookAndKeys, TheApplicationsFolderByItsLocalName) {
  for (const auto& [lang, name] : {std::pair{Lang::en, "Applications"}, std::pair{Lang::de, "Programme"},
                                   std::pair{Lang::ru, "Программы"}, std::pair{Lang::zhCN, "应用程序"},
                                   std::pair{Lang::ja, "アプリケーション"}}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    ViewHarness ui(lang);
    ui.model.debugFillDone();
    ui.settle();
    EXPECT_TRUE(ui.find<WrappedLabel>("detailText")->fullText().endsWith(q(LKey::detailInstalled, lang, {name})))
        << ui.find<WrappedLabel>("detailText")->fullText().toStdString();
  }
  WindowRun run(Lang::de);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::done);
  const std::string own = run.world.target.filename().string();
  EXPECT_TRUE(run.line("detailText").endsWith(q(LKey::detailInstalled, Lang::de, {own})))
      << run.line("detailText").toStdString();
}

double luminance(const QColor& color) {
  const auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// WCAG contrast of a text colour, drawn with its alpha over the background.
double contrast(const QColor& text, const QColor& background) {
  const double alpha = text.alphaF();
  const QColor drawn = QColor::fromRgbF(static_cast<float>(text.redF() * alpha + background.redF() * (1 - alpha)),
                                        static_cast<float>(text.greenF() * alpha + background.greenF() * (1 - alpha)),
                                        static_cast<float>(text.blueF() * alpha + background.blueF() * (1 - alpha)));
  const double a = luminance(drawn) + 0.05;
  const double b = luminance(background) + 0.05;
  return std::max(a, b) / std::min(a, b);
}

// Every text shown, in the light and the dark appearance, at least 4.5:1 against what is
// behind it.
TEST(LookAndKeys, EveryTextHasEnoughContrastInBothAppearances) {
  for (const auto appearance : {Appearance::Kind::light, Appearance::Kind::dark}) {
    for (const Kind kind : {Kind::downloading, Kind::failed, Kind::done, Kind::cancelled}) {
      SCOPED_TRACE(std::string(appearance == Appearance::Kind::light ? "light " : "dark ") + caseName(kind));
      ViewHarness ui;
      ui.view.setPalette(Appearance::palette(appearance));
      ui.enter(kind);
      const QColor background = ui.view.palette().color(QPalette::Window);
      int texts = 0;
      for (QLabel* label : ui.view.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        ++texts;
        const double ratio = contrast(label->palette().color(QPalette::WindowText), background);
        EXPECT_GE(ratio, 4.5) << label->objectName().toStdString() << " " << ratio;
      }
      EXPECT_GE(texts, 3);
      for (QPushButton* button : ui.view.findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        const QPalette& palette = button->palette();
        EXPECT_GE(contrast(palette.color(QPalette::ButtonText), palette.color(QPalette::Button)), 4.5)
            << button->objectName().toStdString();
      }
      const QColor menuInk = ui.find<LanguageMenuButton>("languageMenu")->palette().color(QPalette::WindowText);
      EXPECT_GE(contrast(menuInk, background), 4.5);
    }
  }
}

// After a failure or a cancel, Return tries again and Escape closes, from wherever the focus is.
TEST(LookAndKeys, ReturnRetriesAndEscapeClosesAfterAFailure) {
  WindowRun run;
  run.world.answer({{"a", "http://127.0.0.1:1/Velmora-2.0.33.tar.xz"}},
                   static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
  EXPECT_TRUE(run.ui.button("retryButton")->isDefault());
  QSignalSpy closes(&run.ui.view, &InstallerView::closeRequested);
  QTest::keyClick(&run.ui.view, Qt::Key_Escape);
  EXPECT_EQ(closes.count(), 1);
  QTest::keyClick(&run.ui.view, Qt::Key_Return);
  EXPECT_TRUE(run.ui.model.isRunning());
  EXPECT_TRUE(run.ui.model.phase().isWorking());
  ASSERT_TRUE(run.finish());
}

QImage look(QWidget* widget) { return widget->grab().toImage(); }

// At launch no focus ring sits on the language menu; one shows when the keyboard brings the
// focus there, and a focused button looks focused.
TEST(LookAndKeys, FocusIsVisibleOnlyWhenTheKeyboardMovesIt) {
  ViewHarness ui;
  ui.enter(Kind::failed);
  auto* menu = ui.find<LanguageMenuButton>("languageMenu");
  const QImage unfocused = look(menu);
  ui.view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.view));
  // What a window does when it opens: the first control in the focus chain gets the focus.
  menu->setFocus(Qt::ActiveWindowFocusReason);
  ASSERT_TRUE(menu->hasFocus());
  EXPECT_FALSE(menu->showsFocusRing());
  EXPECT_EQ(look(menu), unfocused);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_TRUE(menu->hasFocus());
  EXPECT_TRUE(menu->showsFocusRing());
  EXPECT_NE(look(menu), unfocused);

  QPushButton* retry = ui.button("retryButton");
  const QImage plain = look(retry);
  while (QApplication::focusWidget() != retry) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_NE(look(retry), plain) << "a focused button looks like any other";
}

// Language details: French says source, Arabic writes milliseconds in full, Simplified Chinese
// says 服务器.
TEST(LookAndKeys, LanguageDetails) {
  ViewHarness fr(Lang::fr);
  fr.enter(Kind::probing);
  EXPECT_FALSE(fr.find<FittedLabel>("statusLine")->fullText().contains("route", Qt::CaseInsensitive));
  fr.enter(Kind::downloading);
  fr.model.setDetail(L10nText{LKey::routeLabel, {"1"}});
  for (const auto& [note, args] : {std::pair{LKey::routeFastest, std::vector<std::string>{"792"}},
                                   std::pair{LKey::routeUnprobed, std::vector<std::string>{}}}) {
    fr.model.setMirrorNote(L10nText{note, args});
    fr.settle();
    EXPECT_FALSE(fr.find<FittedLabel>("routeNote")->fullText().contains("route", Qt::CaseInsensitive));
    EXPECT_FALSE(fr.find<WrappedLabel>("detailText")->fullText().contains("route", Qt::CaseInsensitive));
  }

  ViewHarness ar(Lang::ar);
  ar.enter(Kind::downloading);
  EXPECT_TRUE(ar.find<FittedLabel>("routeNote")->fullText().contains(QString::fromUtf8("مللي ثانية")));

  ViewHarness zh(Lang::zhCN);
  zh.enter(Kind::downloading);
  zh.model.setChecksumNote(L10nText{LKey::checksumSkipped, {}});
  zh.settle();
  const QString note = zh.find<FittedLabel>("checksumNote")->fullText();
  EXPECT_TRUE(note.contains(QString::fromUtf8("服务器"))) << note.toStdString();
  EXPECT_FALSE(note.contains(QString::fromUtf8("服务端")));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// How wide the label draws the character at `at` of its text, in pixels.
double drawnWidth(const QLabel& label, int at) {
  QTextLayout layout(label.text(), label.font());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  return line.cursorToX(at + 1) - line.cursorToX(at);
}

// The middle dot between a version and a route is a narrow Latin dot in Chinese and Japanese
// texts too, not a full-width one.
TEST(LookAndKeys, TheMiddleDotIsNarrowInChineseAndJapanese) {
  for (const Lang lang : {Lang::zhCN, Lang::zhTW, Lang::ja}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    testing::ViewHarness ui(lang);
    ui.model.debugFillBusy();
    ui.settle();
    // The route note's own dot ("最快线路 · 792 ms") and the one between version and route.
    for (const char* name : {"routeNote", "detailText"}) {
      auto* label = ui.find<QLabel>(name);
      // The middle dot, or the word-separator dot drawn in its place.
      qsizetype dot = label->text().indexOf(QChar(0x00B7));
      if (dot < 0) dot = label->text().indexOf(QChar(0x2E31));
      ASSERT_GE(dot, 0) << name << ": " << label->text().toStdString();
      const double em = QFontMetricsF(label->font()).height();
      EXPECT_LT(drawnWidth(*label, static_cast<int>(dot)), 0.45 * em) << name << ": " << label->text().toStdString();
    }
  }
}


// The text of each line the label draws, without the glue between characters.
QStringList drawnLines(const WrappedLabel& label) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.contentsRect().width());
    lines.append(label.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)));
  }
  layout.endLayout();
  return lines;
}

// Japanese failure texts wrap between phrases: no word is split over two lines.
TEST(LookAndKeys, JapaneseWrapsBetweenWords) {
  const QStringList words = {"ダウンロード", "ネットワーク", "パッケージ", "インストール", "アプリケーション",
                             "フォルダ",     "アクセス権",   "ディスク",   "セルフチェック", "アーキテクチャ",
                             "確認",         "失敗",         "一致",       "必要",           "領域",
                             "実行中",       "終了",         "署名",       "警告",           "影響",
                             "展開",         "破損",         "お試し",     "書き込め",       "不完全",
                             "可能性",       "発生",         "ください",   "です",           "しません",
                             "もう一度"};
  const LKey failures[] = {LKey::errDownload, LKey::errSize,       LKey::errChecksum, LKey::errDiskFull,
                           LKey::errExtract,  LKey::errIncomplete, LKey::errArch,     LKey::errRunning,
                           LKey::errPermission, LKey::errCopy,     LKey::errGeneric,  LKey::signatureNote};
  int wrapped = 0;
  for (const LKey key : failures) {
    SCOPED_TRACE(std::string(rawName(key)));
    testing::ViewHarness ui(Lang::ja);
    const std::vector<std::string> args(static_cast<std::size_t>(placeholderCount(key)),
                                        Figures::byteCountArg(999'900'000));
    ui.model.setArchDisplay("Intel (x64)");
    ui.model.setPhase(InstallPhase::failed(L10nText{key, args}));
    ui.settle();
    auto* failure = ui.find<WrappedLabel>("failureText");
    ASSERT_EQ(failure->text().size(), failure->laidOutText().size()) << "cut";
    const QStringList lines = drawnLines(*failure);
    wrapped += lines.size() > 1 ? 1 : 0;
    EXPECT_EQ(lines.join(QString()), failure->fullText());
    for (const QString& word : words) {
      if (!failure->fullText().contains(word)) continue;
      const bool whole = std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(word); });
      EXPECT_TRUE(whole) << word.toStdString() << " split in: " << lines.join(" | ").toStdString();
    }
  }
  EXPECT_GE(wrapped, 3) << "too few texts wrap to tell";
}

}  // namespace
}  // namespace velmora
