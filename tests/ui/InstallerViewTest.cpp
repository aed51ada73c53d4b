// The installer view against a real model, drawn on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <map>

#include "ViewHarness.h"
#include "model/LanguagePreference.h"
#include "ui/Announcer.h"
#include "ui/FittedLabel.h"
#include "ui/LanguageMenuButton.h"
#include "ui/ProgressTrack.h"
#include "ui/SemanticColors.h"
#include "ui/TextFit.h"
#include "ui/WrappedLabel.h"

namespace velmora {
namespace {

using Kind = InstallPhase::Kind;
using Names = std::vector<std::string>;
using testing::q;
using testing::ViewHarness;

bool shown(const QWidget* widget) { return widget && widget->isVisible(); }

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

// Records the files the desktop is asked to open: the real route of QDesktopServices, with
// this object standing where the desktop's opener would be.
class OpenedFiles : public QObject {
  Q_OBJECT

 public:
  OpenedFiles() { QDesktopServices::setUrlHandler("file", this, "open"); }
  ~OpenedFiles() override { QDesktopServices::unsetUrlHandler("file"); }
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

struct PhaseCase {
  Kind kind;
  Names buttons;          // leading to trailing
  std::string returnKey;  // the button Return presses (drawn as default), or none
  std::string escapeKey;  // the button Escape presses, or none
  bool checksumNote;
  bool failureText;  // else the detail text
  bool dimmed;       // the progress bar at 0.45
};

void PrintTo(const PhaseCase& each, std::ostream* out) { *out << caseName(each.kind); }

const PhaseCase kPhaseCases[] = {
    {Kind::idle, {"installButton"}, "installButton", "", false, false, false},
    {Kind::detecting, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::resolving, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::probing, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::downloading, {"cancelButton"}, "", "cancelButton", true, false, false},
    {Kind::verifying, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::extracting, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::copying, {"cancelButton"}, "", "cancelButton", true, false, true},
    {Kind::done, {"revealButton", "openButton"}, "openButton", "", false, false, false},
    {Kind::failed, {"detailsButton", "retryButton", "closeButton"}, "retryButton", "closeButton", false, true, false},
    {Kind::cancelled, {"retryButton", "closeButton"}, "retryButton", "closeButton", false, false, false},
};

class EveryPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(EveryPhase, ShowsItsStatusTextsAndButtons) {
  const PhaseCase& expected = GetParam();
  ViewHarness ui;
  ui.enter(expected.kind);
  const Lang en = Lang::en;

  auto* status = ui.find<FittedLabel>("statusLine");
  // While downloading with a known size the percentage follows the phase.
  const QString percent = expected.kind == Kind::downloading ? QStringLiteral(" \u00B7 42%") : QString();
  EXPECT_EQ(status->fullText(), q(InstallPhase(expected.kind).statusKey(), en) + percent);
  const auto role = expected.kind == Kind::failed ? SemanticColors::Role::red : SemanticColors::Role::primaryLabel;
  EXPECT_EQ(textColor(status), SemanticColors::color(role, ui.view.palette()));

  auto* failure = ui.find<WrappedLabel>("failureText");
  auto* detail = ui.find<WrappedLabel>("detailText");
  EXPECT_EQ(shown(failure), expected.failureText);
  EXPECT_EQ(shown(detail), !expected.failureText);
  if (expected.failureText) {
    EXPECT_EQ(failure->fullText(), q(LKey::errDownload, en));
  } else {
    EXPECT_EQ(detail->fullText(), q(LKey::detailVersion, en, {"2.0.33", "Apple Silicon"}));
  }

  EXPECT_EQ(shown(ui.find("checksumNote")), expected.checksumNote);
  EXPECT_EQ(ui.shownButtons(), expected.buttons);
  const std::map<std::string, LKey> labels = {{"installButton", LKey::btnInstall}, {"cancelButton", LKey::btnCancel},
                                              {"revealButton", LKey::btnReveal},   {"openButton", LKey::btnOpen},
                                              {"retryButton", LKey::btnRetry},     {"closeButton", LKey::btnClose},
                                              {"detailsButton", LKey::btnDetails}};
  for (const auto& name : expected.buttons) {
    QPushButton* button = ui.button(name.c_str());
    EXPECT_EQ(button->text(), q(labels.at(name), en)) << name;
    EXPECT_EQ(button->isDefault(), name == expected.returnKey) << name;
  }

  auto* progress = ui.find<ProgressTrack>("progressBar");
  EXPECT_TRUE(shown(progress));
  EXPECT_DOUBLE_EQ(progress->opacity(), expected.dimmed ? 0.45 : 1.0);
}

// Return and Escape reach the view from whichever control has the focus.
TEST_P(EveryPhase, ReturnAndEscapePressTheirButtons) {
  const PhaseCase& expected = GetParam();
  for (const auto& [key, target] :
       {std::pair{Qt::Key_Return, expected.returnKey}, std::pair{Qt::Key_Enter, expected.returnKey},
        std::pair{Qt::Key_Escape, expected.escapeKey}}) {
    ViewHarness ui;
    ui.enter(expected.kind);
    std::map<std::string, std::unique_ptr<QSignalSpy>> clicks;
    for (QPushButton* each : ui.view.findChildren<QPushButton*>()) {
      clicks[each->objectName().toStdString()] = std::make_unique<QSignalSpy>(each, &QPushButton::clicked);
    }
    QWidget* focused = ui.button(expected.buttons.front().c_str());
    focused->setFocus();
    QTest::keyClick(focused, key);
    for (const auto& [name, spy] : clicks) EXPECT_EQ(spy->count(), name == target ? 1 : 0) << name << " key " << key;
  }
}

INSTANTIATE_TEST_SUITE_P(InstallerView, EveryPhase, ::testing::ValuesIn(kPhaseCases),
                         [](const auto& info) { return std::string(caseName(info.param.kind)); });

// What each button does to the model (or asks of the desktop and the application).
TEST(InstallerView, ButtonsCallTheModelsActions) {
  struct Case {
    Kind phase;
    const char* button;
    std::function<void(ViewHarness&, const OpenedFiles&, const QSignalSpy&)> check;
  };
  const auto running = [](ViewHarness& ui, const OpenedFiles&, const QSignalSpy&) {
    EXPECT_EQ(ui.model.phase().kind(), Kind::detecting);
    EXPECT_TRUE(ui.model.isRunning());
  };
  const Case cases[] = {
      {Kind::idle, "installButton", running},
      {Kind::downloading, "cancelButton",
       [](ViewHarness& ui, const OpenedFiles&, const QSignalSpy&) {
         EXPECT_EQ(ui.model.phase().kind(), Kind::cancelled);
         EXPECT_EQ(ui.model.detail(), (L10nText{LKey::detailCancelled, {}}));
       }},
      // No desktop session here: the file manager cannot be asked, so the folder opens.
      {Kind::done, "revealButton",
       [](ViewHarness&, const OpenedFiles& opened, const QSignalSpy&) {
         EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl::fromLocalFile("/Applications")});
       }},
      {Kind::done, "openButton",
       [](ViewHarness&, const OpenedFiles& opened, const QSignalSpy&) {
         EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl::fromLocalFile("/Applications/Velmora.app")});
       }},
      {Kind::failed, "retryButton", running},
      {Kind::cancelled, "retryButton", running},
      {Kind::failed, "closeButton",
       [](ViewHarness& ui, const OpenedFiles&, const QSignalSpy& closeRequests) {
         EXPECT_EQ(closeRequests.count(), 1);
         EXPECT_EQ(ui.model.phase().kind(), Kind::failed);  // the application cancels, not the view
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(caseName(each.phase)) + " " + each.button);
    ViewHarness ui;
    ui.enter(each.phase);
    if (each.phase == Kind::done) ui.model.setInstalledApp(std::filesystem::path("/Applications/Velmora.app"));
    OpenedFiles opened;
    QSignalSpy closeRequests(&ui.view, &InstallerView::closeRequested);
    QTest::mouseClick(ui.button(each.button), Qt::LeftButton);
    each.check(ui, opened, closeRequests);
  }
}

TEST(InstallerView, CutsALongFailureTextToSixLinesInTheMiddle) {
  ViewHarness ui;
  std::string words;
  for (int i = 1; i <= 60; ++i) words += "segment" + std::to_string(i) + " ";
  words += "final-words";
  ui.model.setPhase(InstallPhase::failed(L10nText{LKey::errHTTP, {words}}));
  ui.settle();

  auto* failure = ui.find<WrappedLabel>("failureText");
  const QString full = q(LKey::errHTTP, Lang::en, {words});
  EXPECT_EQ(failure->fullText(), full);
  const QString shownText = failure->text();
  EXPECT_EQ(shownText.count(QStringLiteral("…")), 1) << shownText.toStdString();
  EXPECT_TRUE(shownText.startsWith("Download failed (HTTP segment1 segment2")) << shownText.toStdString();
  EXPECT_TRUE(shownText.endsWith("final-words).")) << shownText.toStdString();
  EXPECT_EQ(TextFit::wrap(shownText, failure->font(), failure->contentsRect().width()).lines, 6);
  EXPECT_GE(failure->height(), failure->heightForWidth(failure->width()));  // all six lines, none clipped
  EXPECT_TRUE(failure->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(failure)->text(QAccessible::Name), full);

  // With the route note's row below it the panel has no room for six lines: fewer show, cut
  // the same way, and none is clipped.
  ui.model.setMirrorNote(L10nText{LKey::routeFastest, {"792"}});
  ui.settle();
  const int lines = TextFit::wrap(failure->text(), failure->font(), failure->contentsRect().width()).lines;
  EXPECT_GE(lines, 4);
  EXPECT_LE(lines, 6);
  EXPECT_TRUE(failure->text().endsWith("final-words).")) << failure->text().toStdString();
  EXPECT_GE(failure->contentsRect().height() + 0.5,
            TextFit::wrap(failure->text(), failure->font(), failure->contentsRect().width()).height);
  EXPECT_LE(ui.placeOf(failure).bottom(), ui.placeOf(ui.find("progressBar")).top());

  // A short one takes the lines it needs, uncut.
  ui.model.setPhase(InstallPhase::failed(L10nText{LKey::errHTTP, {"503"}}));
  ui.settle();
  EXPECT_EQ(failure->text(), q(LKey::errHTTP, Lang::en, {"503"}));
  EXPECT_EQ(TextFit::wrap(failure->text(), failure->font(), failure->contentsRect().width()).lines, 1);
}

// On a meta row too narrow for everything, the route note is cut, never the figures.
TEST(InstallerView, TheRouteNoteGivesWayToTheFigures) {
  ViewHarness ui;
  ui.enter(Kind::downloading);
  ui.model.setMirrorNote(L10nText{LKey::routeFastest, {std::string(60, '9')}});
  ui.settle();
  for (const char* figure : {"sizeText", "speedText"}) EXPECT_FALSE(ui.find<FittedLabel>(figure)->isCut()) << figure;
  auto* note = ui.find<FittedLabel>("routeNote");
  EXPECT_TRUE(note->isCut());
  EXPECT_TRUE(note->text().endsWith(QStringLiteral("…"))) << note->text().toStdString();
  EXPECT_LE(ui.placeOf(note).right(), InstallerView::kWidth - 22);
}

TEST(InstallerView, ArabicMirrorsThePanelAndAnotherLanguageRestoresIt) {
  ViewHarness ui(Lang::ar);
  ui.enter(Kind::failed);
  const auto x = [&ui](const char* name) { return ui.placeOf(ui.find(name)).center().x(); };
  // Where a label's text is drawn, not the label, which spans the row.
  const auto textX = [&ui](const char* name) {
    auto* label = ui.find<FittedLabel>(name);
    return label->mapTo(&ui.view, label->inkRect().center().toPoint()).x();
  };
  EXPECT_EQ(ui.view.layoutDirection(), Qt::RightToLeft);
  EXPECT_GT(x("title"), x("languageMenu"));
  EXPECT_GT(textX("statusLine"), InstallerView::kWidth / 2);
  EXPECT_GT(x("retryButton"), x("closeButton"));  // the first button is nearer the leading (right) edge
  ui.enter(Kind::downloading);
  EXPECT_GT(x("checksumNote"), x("cancelButton"));
  EXPECT_GT(x("sizeText"), x("routeNote"));

  ui.model.setLang(Lang::de);
  ui.settle();
  EXPECT_EQ(ui.view.layoutDirection(), Qt::LeftToRight);
  EXPECT_LT(x("title"), x("languageMenu"));
  EXPECT_LT(x("checksumNote"), x("cancelButton"));
  EXPECT_LT(textX("statusLine"), InstallerView::kWidth / 2);
}

// The bar fills from the leading edge: from the right in Arabic. Whether a point is filled is
// told by the same point of the bar drawn empty and drawn full, whatever colours the palette
// gives the groove and the fill.
TEST(InstallerView, TheProgressBarFillsFromTheLeadingEdge) {
  for (const Lang lang : {Lang::en, Lang::ar}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    ViewHarness ui(lang);
    ui.enter(Kind::downloading);
    auto* bar = ui.find<ProgressTrack>("progressBar");
    const auto drawnAt = [&](double fraction) {
      ui.model.setFraction(fraction);
      ui.settle();
      return bar->grab().toImage();
    };
    const QImage empty = drawnAt(0.0);
    const QImage full = drawnAt(1.0);
    const QImage partly = drawnAt(0.4);
    ASSERT_EQ(partly.size(), empty.size());
    const int row = partly.height() / 2;
    const int leftPoint = partly.width() * 20 / 100;
    const int rightPoint = partly.width() * 80 / 100;
    const auto colour = [row](const QImage& image, int x) {
      return image.pixelColor(x, row).name(QColor::HexArgb).toStdString();
    };
    for (const int x : {leftPoint, rightPoint}) ASSERT_NE(colour(full, x), colour(empty, x)) << x;

    const bool mirrored = lang.isRightToLeft();
    const int leading = mirrored ? rightPoint : leftPoint;
    const int trailing = mirrored ? leftPoint : rightPoint;
    EXPECT_EQ(colour(partly, leading), colour(full, leading)) << "at 40 % the leading side is filled";
    EXPECT_EQ(colour(partly, trailing), colour(empty, trailing)) << "at 40 % the trailing side is empty";
  }
}

// Tab walks the controls in reading order: in Arabic that order runs right to left.
TEST(InstallerView, FocusFollowsTheReadingOrder) {
  for (const Lang lang : {Lang::en, Lang::ar}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    ViewHarness ui(lang);
    ui.enter(Kind::failed);
    ui.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.view));
    ui.find("languageMenu")->setFocus();
    Names order{QApplication::focusWidget()->objectName().toStdString()};
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(order,
              (Names{"languageMenu", "failureText", "detailsButton", "retryButton", "closeButton", "languageMenu"}));
  }
}

TEST(InstallerView, LanguageMenuMarksTheCurrentLanguageAndSwitchesEveryText) {
  ViewHarness ui;
  ui.enter(Kind::cancelled);
  auto* menu = ui.find<LanguageMenuButton>("languageMenu");
  for (const Lang lang : Lang::allCases()) {
    ui.model.assignLang(lang);
    ui.followModel();
    int marked = 0;
    for (const Lang row : Lang::allCases()) {
      // The mark is drawn in a column of its own: every row reads the name alone.
      const QString endonym = QString::fromUtf8(row.endonym().data(), static_cast<qsizetype>(row.endonym().size()));
      EXPECT_EQ(menu->row(row)->text(), endonym);
      EXPECT_TRUE(menu->row(row)->isCheckable());
      EXPECT_EQ(menu->row(row)->isChecked(), row == lang) << row.rawValue();
      marked += menu->row(row)->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(menu->toolTip(), q(LKey::languageLabel, lang));
    EXPECT_EQ(menu->accessibleName(), q(LKey::languageLabel, lang));
  }
  EXPECT_EQ(menu->languageMenu()->actions().size(), static_cast<qsizetype>(Lang::count));

  ui.model.assignLang(Lang::en);
  ui.followModel();
  menu->row(Lang::ja)->trigger();
  ui.followModel();
  EXPECT_EQ(ui.model.lang(), Lang::ja);
  EXPECT_EQ(LanguagePreference::stored(), "ja");
  EXPECT_EQ(ui.find<FittedLabel>("title")->fullText(), q(LKey::windowTitle, Lang::ja));
  EXPECT_EQ(ui.find<FittedLabel>("statusLine")->fullText(), q(LKey::phaseCancelled, Lang::ja));
  EXPECT_EQ(ui.find<FittedLabel>("archLine")->fullText(), q(LKey::archDetected, Lang::ja, {"Apple Silicon (arm64)"}));
  EXPECT_EQ(ui.find<WrappedLabel>("detailText")->fullText(),
            q(LKey::detailVersion, Lang::ja, {"2.0.33", "Apple Silicon"}));
  EXPECT_EQ(ui.button("retryButton")->text(), q(LKey::btnRetry, Lang::ja));
  EXPECT_EQ(ui.button("closeButton")->text(), q(LKey::btnClose, Lang::ja));
  EXPECT_EQ(menu->row(Lang::ja)->text(), "日本語");
  EXPECT_TRUE(menu->row(Lang::ja)->isChecked());
  EXPECT_EQ(menu->text(), "日本語");

  // Picking the current language again changes nothing at all.
  QSignalSpy changes(&ui.model, &InstallerModel::changed);
  menu->row(Lang::ja)->trigger();
  EXPECT_EQ(changes.count(), 0);
}

TEST(InstallerView, EveryControlHasANameAndARole) {
  for (const Kind kind : {Kind::idle, Kind::downloading, Kind::done, Kind::failed}) {
    SCOPED_TRACE(caseName(kind));
    ViewHarness ui;
    ui.enter(kind);
    for (QWidget* widget : ui.view.findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->objectName() == "metaRow") continue;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr);
      const std::string name = widget->objectName().toStdString();
      const QAccessible::Role role = accessible->role();
      // An announcer is named by what it last said: nothing yet.
      if (auto* announcer = qobject_cast<Announcer*>(widget)) {
        EXPECT_EQ(role, announcer->politeness() == Announcer::Politeness::assertive ? QAccessible::AlertMessage
                                                                                     : QAccessible::StatusBar)
            << name;
        EXPECT_EQ(accessible->text(QAccessible::Name), announcer->said()) << name;
        continue;
      }
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << name;
      if (qobject_cast<QLabel*>(widget)) {
        EXPECT_EQ(role, QAccessible::StaticText) << name;  // read out as text, the status line included
      } else if (qobject_cast<QPushButton*>(widget)) {
        EXPECT_EQ(role, QAccessible::PushButton) << name;
      } else if (qobject_cast<LanguageMenuButton*>(widget)) {
        EXPECT_EQ(role, QAccessible::ButtonMenu) << name;
      } else if (qobject_cast<ProgressTrack*>(widget)) {
        EXPECT_EQ(role, QAccessible::ProgressBar) << name;
      } else {
        ADD_FAILURE() << "unexpected control " << name;
      }
    }
  }
}

TEST(InstallerView, ProgressGlidesToAFarFractionWhileShown) {
  ViewHarness ui;
  ui.enter(Kind::downloading);
  auto* progress = ui.find<ProgressTrack>("progressBar");
  ui.model.setFraction(0.9);
  ui.followModel();
  EXPECT_EQ(progress->value(), 90);  // what accessibility reads is the new value at once, in percent
  EXPECT_EQ(progress->glide().state(), QAbstractAnimation::Running);
  EXPECT_EQ(progress->glide().duration(), 200);
  EXPECT_EQ(progress->glide().endValue().toDouble(), 0.9);
  EXPECT_LT(progress->shownFraction(), 0.9);
  // Ease-out: most of the way is covered in the first half of the time.
  EXPECT_GT(progress->glide().easingCurve().valueForProgress(0.5), 0.6);
  ui.settle();
  EXPECT_EQ(progress->shownFraction(), 0.9);

  // Nobody sees a hidden panel: it jumps.
  ui.view.hide();
  ui.model.setFraction(0.2);
  ui.followModel();
  EXPECT_EQ(progress->glide().state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(progress->shownFraction(), 0.2);
}

// Counts the events of one type that reach the objects it filters.
struct EventCounter : QObject {
  explicit EventCounter(QEvent::Type counted) : type(counted) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type) ++count;
    return false;
  }
  QEvent::Type type;
  int count = 0;
};

// A download report changes four fields and a new run ten: the panel is synced once for all of
// them, on the next turn of the event loop, never once per field.
TEST(InstallerView, FollowsTheModelOncePerTurnOfTheEventLoop) {
  ViewHarness ui;
  ui.enter(Kind::downloading);
  EventCounter counter(QEvent::MetaCall);
  QCoreApplication::processEvents();  // what entering the phase left queued
  ui.view.installEventFilter(&counter);
  auto* size = ui.find<FittedLabel>("sizeText");
  const QString before = size->fullText();
  for (int report = 1; report <= 3; ++report) {
    ui.model.applyProgress({50000000 + report, 84830116, 3e6});
  }
  ui.model.setDetail(L10nText{LKey::routeLabel, {"2"}});
  EXPECT_EQ(size->fullText(), before) << "synced before the event loop turned";
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.count, 1);
  EXPECT_NE(size->fullText(), before);
  EXPECT_EQ(ui.find<WrappedLabel>("detailText")->fullText(), q(LKey::routeLabel, Lang::en, {"2"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.count, 1) << "synced again without a change";
  ui.view.removeEventFilter(&counter);
}

// A steady download's steps of a few percent are drawn once and at once; a long move glides,
// drawn as it goes, but only where the fill has moved. (A glide for every step repaints a dozen
// times even for a sub-pixel move.)
TEST(InstallerView, TheProgressBarIsRedrawnOnlyWhenItsFillMoves) {
  ViewHarness ui;
  ui.enter(Kind::downloading);
  auto* progress = ui.find<ProgressTrack>("progressBar");
  EventCounter counter(QEvent::Paint);
  progress->installEventFilter(&counter);
  const auto moveTo = [&](double fraction, QAbstractAnimation::State glide) {
    counter.count = 0;
    ui.model.setFraction(fraction);
    ui.followModel();
    EXPECT_EQ(progress->glide().state(), glide) << fraction;
    QTest::qWait(400);
    EXPECT_EQ(progress->shownFraction(), fraction);
    return counter.count;
  };
  EXPECT_LE(moveTo(0.4274, QAbstractAnimation::Stopped), 1);  // well under a pixel
  EXPECT_LE(moveTo(0.48, QAbstractAnimation::Stopped), 1);    // a few percent
  const int paints = moveTo(0.9, QAbstractAnimation::Running);
  EXPECT_GE(paints, 3);
  EXPECT_LE(paints, 14);  // no more than the glide's frames
  progress->removeEventFilter(&counter);
}

// A new palette (another appearance) recolours every text at once.
TEST(InstallerView, TextsTakeTheirColoursFromThePalette) {
  ViewHarness ui;
  ui.enter(Kind::failed);
  QPalette dark = ui.view.palette();
  dark.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
  dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
  ui.view.setPalette(dark);
  using Role = SemanticColors::Role;
  EXPECT_EQ(textColor(ui.find("title")), QColor(0xE8, 0xE8, 0xE8));
  EXPECT_EQ(textColor(ui.find("statusLine")), SemanticColors::color(Role::red, dark));
  EXPECT_EQ(textColor(ui.find("failureText")), SemanticColors::color(Role::secondaryLabel, dark));
  EXPECT_NE(SemanticColors::color(Role::red, dark), SemanticColors::color(Role::red, QApplication::palette()));
}

}  // namespace
}  // namespace velmora

#include "InstallerViewTest.moc"
