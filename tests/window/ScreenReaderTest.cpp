// What a screen reader hears from the real window: read from its accessibility interface in
// this process, with an update handler standing where the platform's bridge would be.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "AccessibilitySwitch.h"
#include "WindowTest.h"
#include "ui/Announcer.h"
#include "ui/LanguageMenuButton.h"
#include "ui/ProgressTrack.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::WindowRun;

// Port 1 on the loopback address normally has no listener, so a download from here is refused at
// once, without waiting for a timeout and without needing a network.
const std::string kNobody = "http://127.0.0.1:1/Velmora-2.0.33.tar.xz";

// Every accessibility event the window sends, as the platform's bridge would receive it.
class Listener {
 public:
  // Everything is copied while the event is being delivered. The sender may be renamed or
  // destroyed before the test looks, so nothing here points back to it.
  struct Heard {
    QAccessible::Event type;
    QString object;  // the sender's object name
    QString name;    // its accessible name at that moment
    QAccessible::Role role;
  };

  // The order matters: `current_` is set before the handler goes in, so that `hear` has somewhere
  // to write, and the earlier active state is read before accessibility is switched on. There is a
  // single `current_`, so only one Listener may live at a time.
  Listener() {
    current_ = this;
    wasActive_ = QAccessible::isActive();
    previous_ = QAccessible::installUpdateHandler(&Listener::hear);
    EXPECT_TRUE(testing::setAccessibilityActive(true)) << "the platform has no accessibility";
  }
  // Undoes the constructor, with the handler first, so that switching the active state back is no
  // longer recorded. The tests declare their Listener after the window, so it goes before the
  // window does and hears nothing of the teardown.
  ~Listener() {
    QAccessible::installUpdateHandler(previous_);
    testing::setAccessibilityActive(wasActive_);
    current_ = nullptr;
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // What the announcers said, in order; `assertive` picks the alerts or the polite ones.
  QStringList said(bool assertive) const {
    // An announcer speaks by changing its accessible name, so each NameChanged event is one
    // message, with the text it had at that moment. Senders are told apart by role, not by object
    // name: any sender with the wanted role counts.
    QStringList texts;
    const QAccessible::Role wanted = assertive ? QAccessible::AlertMessage : QAccessible::StatusBar;
    for (const Heard& each : heard_) {
      if (each.type == QAccessible::NameChanged && each.role == wanted) texts.append(each.name);
    }
    return texts;
  }
  // How many alert events an alert announcer sent.
  int alerts() const {
    // The role is checked as well, so an Alert event sent by anything other than an alert
    // announcer is not counted.
    return static_cast<int>(std::count_if(heard_.begin(), heard_.end(), [](const Heard& each) {
      return each.type == QAccessible::Alert && each.role == QAccessible::AlertMessage;
    }));
  }
  // The controls the focus went to, in order.
  QStringList focused() const {
    // This is the whole path of the focus, including controls it only passed through. A sender
    // without an object name appears as an empty string.
    QStringList names;
    for (const Heard& each : heard_) {
      if (each.type == QAccessible::Focus) names.append(each.object);
    }
    return names;
  }
  int count(QAccessible::Event type, const QString& object) const {
    return static_cast<int>(std::count_if(heard_.begin(), heard_.end(), [&](const Heard& each) {
      return each.type == type && each.object == object;
    }));
  }
  // Drops what was heard so far and keeps listening, so that the next check sees only the events
  // that follow.
  void forget() { heard_.clear(); }

 private:
  // Static because Qt takes a plain function pointer here; `current_` leads back to the object. An
  // event may come without an object or an interface, and is then kept with empty names and
  // NoRole. The earlier handler is not called while this one is installed.
  static void hear(QAccessibleEvent* event) {
    if (!current_) return;
    QAccessibleInterface* accessible = event->accessibleInterface();
    QObject* object = event->object();
    current_->heard_.push_back({event->type(), object ? object->objectName() : QString(),
                                accessible ? accessible->text(QAccessible::Name) : QString(),
                                accessible ? accessible->role() : QAccessible::NoRole});
  }

  static inline Listener* current_ = nullptr;
  QAccessible::UpdateHandler previous_ = nullptr;
  bool wasActive_ = false;
  std::vector<Heard> heard_;
};

// Builds the expected text of an outcome: the status in the given language, a line break, then
// `more`, which the caller passes already translated.
QString joined(LKey status, const QString& more, Lang lang = Lang::en) { return q(status, lang) + '\n' + more; }

// Without an active window QApplication::focusWidget() is null, and the tests send their keys to
// that widget. The function returns void because ASSERT_TRUE needs that.
void activate(QWidget& view) {
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
}

// An empty string stands for no focus at all, so a comparison then fails with readable text and no
// null pointer is followed.
std::string focusName() {
  return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string();
}

// How a run ends from the keyboard: the focus lands on the outcome's main button, never on the
// language menu, and the outcome is said once, in full.
TEST(ScreenReader, EachOutcomeIsSaidAndFocusesItsMainButton) {
  struct Case {
    const char* name;
    bool slowDownload;  // the run waits in the download for the keys
    std::function<void()> keys;
    Kind outcome;
    const char* focus;
  };
  // Looks the focused widget up at each press, so the same helper presses Install first and later
  // whatever button has taken the focus.
  const auto key = [](Qt::Key each) { QTest::keyClick(QApplication::focusWidget(), each); };
  const Case cases[] = {
      {"Space on Cancel", true, [&] { key(Qt::Key_Space); }, Kind::cancelled, "retryButton"},
      {"Escape while downloading", true, [&] { key(Qt::Key_Escape); }, Kind::cancelled, "retryButton"},
      {"a route with no network", false, [] {}, Kind::failed, "retryButton"},
      {"a run that completes", false, [] {}, Kind::done, "openButton"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    WindowRun run;
    // Built only for the rows that must be caught in mid-download. It is declared after `run`,
    // whose world it uses, and so is destroyed before it.
    std::optional<testing::SlowStep> slow;
    if (each.slowDownload) {
      slow.emplace(run.world, Kind::downloading);
      if (!slow->unavailable().empty()) GTEST_SKIP() << slow->unavailable();
    }
    // Must be set before Space starts the run. Only the address is bad; the size and digest are
    // still those of the real package.
    if (each.outcome == Kind::failed) {
      run.world.answer({{"a", kNobody}}, static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
    }
    // Made before the window is activated, so the record of the focus begins with the opening of
    // the window.
    Listener listener;
    activate(run.ui.view);
    // The window opens on its main button; Space presses it.
    ASSERT_EQ(focusName(), "installButton");
    key(Qt::Key_Space);
    // No wait is needed: QTest delivers the key before it returns, so the run must have started
    // within the press.
    ASSERT_TRUE(run.ui.model.isRunning());
    if (each.slowDownload) {
      // The row's keys are meant for the download, so they wait until it has begun; by then the
      // focus must have moved from Install to Cancel.
      ASSERT_TRUE(run.until([&] { return run.ui.model.phase().kind() == Kind::downloading; }));
      EXPECT_EQ(focusName(), "cancelButton");
    }
    each.keys();
    ASSERT_TRUE(run.finish());
    ASSERT_EQ(run.ui.model.phase().kind(), each.outcome);

    EXPECT_EQ(focusName(), each.focus);
    // The final focus alone would not show a detour. Qt passes the focus on along the tab order
    // when the focused button is hidden, so the whole history is searched for the language menu.
    EXPECT_FALSE(listener.focused().contains("languageMenu")) << listener.focused().join(", ").toStdString();
    ASSERT_FALSE(listener.focused().isEmpty());
    EXPECT_EQ(listener.focused().back().toStdString(), each.focus);
    // Exactly one of the three conditions holds for each row. The second part comes from the model
    // where it depends on the run, such as the cause of a failure.
    QString outcome;
    if (each.outcome == Kind::failed) outcome = joined(LKey::phaseFailed, q(*run.ui.model.failureText()));
    if (each.outcome == Kind::cancelled) outcome = joined(LKey::phaseCancelled, q(LKey::detailCancelled, Lang::en));
    if (each.outcome == Kind::done) outcome = joined(LKey::phaseDone, q(*run.ui.model.detailText()));
    // Comparing the joined list also checks the count: an outcome said twice would read "x | x"
    // and differ from "x".
    EXPECT_EQ(listener.said(true).join(" | ").toStdString(), outcome.toStdString());
    EXPECT_EQ(listener.alerts(), 1);
  }
}

// A second failure after Retry is said again; Return after a cancel starts again with the
// focus on Cancel.
TEST(ScreenReader, RetryingSaysTheNextOutcomeToo) {
  WindowRun run;
  run.world.answer({{"a", kNobody}}, static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
  Listener listener;
  activate(run.ui.view);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
  ASSERT_EQ(focusName(), "retryButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(run.ui.model.isRunning());
  run.ui.settle();
  EXPECT_EQ(focusName(), "cancelButton");
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
  const QString failure = joined(LKey::phaseFailed, q(*run.ui.model.failureText()));
  // Both failures have the same words, so this also proves that an announcer does not stay silent
  // because its text is unchanged: two equal messages must be heard.
  EXPECT_EQ(listener.said(true).join(" | ").toStdString(), (failure + " | " + failure).toStdString());
  EXPECT_EQ(focusName(), "retryButton");

  run.ui.model.cancel();
  run.ui.settle();
  ASSERT_EQ(focusName(), "retryButton");
  // The key goes to the view and not to the focused Retry button, so the window itself has to turn
  // Return into a new start.
  QTest::keyClick(&run.ui.view, Qt::Key_Return);
  run.ui.settle();
  EXPECT_TRUE(run.ui.model.phase().isWorking());
  EXPECT_EQ(focusName(), "cancelButton");
  ASSERT_TRUE(run.finish());
  EXPECT_FALSE(listener.focused().contains("languageMenu")) << listener.focused().join(", ").toStdString();
}

// The working phases are said politely, each once, without the percent that changes many times
// while the download runs; a language switch says nothing new.
TEST(ScreenReader, PhasesAreSaidOnceEachNotEveryPercent) {
  WindowRun run;
  testing::SlowStep slow(run.world, Kind::downloading);
  if (!slow.unavailable().empty()) GTEST_SKIP() << slow.unavailable();
  Listener listener;
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::done);
  const QStringList polite = listener.said(false);
  EXPECT_EQ(polite.count(q(LKey::phaseDownloading, Lang::en)), 1) << polite.join(" | ").toStdString();
  // Shows that the percentage really did move during the run; without that, hearing the phase only
  // once would prove nothing.
  EXPECT_GT(listener.count(QAccessible::ValueChanged, "progressBar"), 2) << "the download moved the bar too little";
  // The bare phase texts are the only polite messages allowed, so one with a percentage or a time
  // left added fails the lookup below. Not every phase has to be heard: only downloading and
  // copying are required.
  std::set<QString> phaseTexts;
  for (const LKey key : {LKey::phaseDetecting, LKey::phaseResolving, LKey::phaseProbing, LKey::phaseDownloading,
                         LKey::phaseVerifying, LKey::phaseExtracting, LKey::phaseCopying}) {
    phaseTexts.insert(q(key, Lang::en));
  }
  for (qsizetype i = 0; i < polite.size(); ++i) {
    EXPECT_TRUE(phaseTexts.count(polite[i])) << polite[i].toStdString();
    if (i > 0) {
      EXPECT_NE(polite[i], polite[i - 1]);
    }
  }
  EXPECT_TRUE(polite.contains(q(LKey::phaseCopying, Lang::en))) << polite.join(" | ").toStdString();

  // Clears the run's messages, so that anything heard from here on was caused by the language
  // switch.
  listener.forget();
  run.ui.model.setLang(Lang::de);
  run.ui.settle();
  EXPECT_TRUE(listener.said(true).isEmpty());
  EXPECT_TRUE(listener.said(false).isEmpty());
}

// The bar is a value from 0 to 100 with its words, named for what it measures, that the user
// cannot change.
TEST(ScreenReader, TheProgressBarIsAPercentWithItsWords) {
  // The expected words are written out instead of being looked up by key, so a wrong translation
  // is noticed too.
  const struct {
    Lang lang;
    const char* name;
    const char* value;
  } cases[] = {
      {Lang::en, "Download progress", "42 percent"},
      {Lang::de, "Download-Fortschritt", "42 Prozent"},
      {Lang::ru, "Ход загрузки", "42 из 100"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.lang.rawValue()));
    testing::ViewHarness ui(each.lang);
    ui.enter(Kind::downloading);  // 42.7 % received
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui.find("progressBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), QString::fromUtf8(each.name));
    EXPECT_EQ(bar->text(QAccessible::Value), QString::fromUtf8(each.value));
    QAccessibleValueInterface* value = bar->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    // The fraction is cut off, not rounded: 42.7 % is reported as 42, never 43, in agreement with
    // the spoken value above.
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_EQ(bar->actionInterface(), nullptr);
    // What a tool's Increase would do.
    value->setCurrentValue(100);
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_FALSE(bar->state().focusable);
  }
}

// Returns null when there is no such widget, so callers can report its name. Qt owns the
// interface; it must not be deleted here.
QAccessibleInterface* accessibleOf(const testing::ViewHarness& ui, const char* name) {
  QWidget* widget = ui.find(name);
  return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// Every control's name, in English and German: the buttons and texts by what they show, the
// language menu by what it chooses with the language as its value, the route note without its
// milliseconds, and the rows of the menu checkable and described in words any voice can say.
TEST(ScreenReader, EveryControlIsNamedInTheWindowsLanguage) {
  for (const Lang lang : {Lang::en, Lang::de}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    testing::ViewHarness ui(lang);
    ui.enter(Kind::downloading);
    // The status and size texts are taken from the labels, since their words change with the
    // progress; the others come from fixed keys.
    const std::pair<const char*, QString> names[] = {
        {"title", q(LKey::windowTitle, lang)},
        {"statusLine", ui.find<FittedLabel>("statusLine")->fullText()},
        {"languageMenu", q(LKey::languageLabel, lang)},
        {"progressBar", q(LKey::progressLabel, lang)},
        {"routeNote", q(LKey::routeFastestSpoken, lang)},
        {"cancelButton", q(LKey::btnCancel, lang)},
        {"sizeText", ui.find<FittedLabel>("sizeText")->fullText()},
    };
    for (const auto& [name, expected] : names) {
      QAccessibleInterface* accessible = accessibleOf(ui, name);
      ASSERT_NE(accessible, nullptr) << name;
      EXPECT_EQ(accessible->text(QAccessible::Name), expected) << name;
    }
    // The comparison above would still pass if the translation itself held the unit, so its
    // absence is checked separately.
    EXPECT_FALSE(accessibleOf(ui, "routeNote")->text(QAccessible::Name).contains("ms"));
    EXPECT_EQ(accessibleOf(ui, "sizeText")->text(QAccessible::Description), q(LKey::sizeLabel, lang));
    QAccessibleInterface* menu = accessibleOf(ui, "languageMenu");
    EXPECT_EQ(menu->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(menu->text(QAccessible::Value), lang == Lang::en ? "English" : "Deutsch");
    EXPECT_TRUE(menu->state().hasPopup);
    ASSERT_NE(menu->actionInterface(), nullptr);
    EXPECT_TRUE(menu->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

    // The same view is moved on through the phases, because the buttons checked next belong to the
    // outcomes and not to the download.
    ui.enter(Kind::done);
    for (const auto& [name, key] : {std::pair{"openButton", LKey::btnOpen}, std::pair{"revealButton", LKey::btnReveal}}) {
      EXPECT_EQ(accessibleOf(ui, name)->text(QAccessible::Name), q(key, lang)) << name;
    }
    ui.enter(Kind::failed);
    for (const auto& [name, key] : {std::pair{"detailsButton", LKey::btnDetails}, std::pair{"retryButton", LKey::btnRetry},
                                    std::pair{"closeButton", LKey::btnClose}, std::pair{"failureText", LKey::errDownload}}) {
      EXPECT_EQ(accessibleOf(ui, name)->text(QAccessible::Name), q(key, lang)) << name;
    }
    ui.model.debugFillFailed();
    ui.settle();
    ui.view.showDetails();
    QAccessibleInterface* details =
        QAccessible::queryAccessibleInterface(ui.view.detailsDialog()->findChild<QPlainTextEdit*>("detailsText"));
    EXPECT_EQ(details->text(QAccessible::Name), q(LKey::detailsLabel, lang));

    auto* button = ui.find<LanguageMenuButton>("languageMenu");
    // Each row is named in its own language but described in English, even in the German window:
    // "Deutsch" is described as "German". The last row is the window's own language, the only one
    // expected to be checked.
    const std::tuple<Lang, const char*, const char*> rows[] = {
        {Lang::ja, "日本語", "Japanese"},
        {Lang::zhTW, "繁體中文", "Chinese (Taiwan)"},
        {Lang::ar, "العربية", "Arabic"},
        {lang, lang == Lang::en ? "English" : "Deutsch", lang == Lang::en ? "English" : "German"},
    };
    for (const auto& [row, name, description] : rows) {
      QAccessibleInterface* item = QAccessible::queryAccessibleInterface(button->row(row));
      ASSERT_NE(item, nullptr) << name;
      EXPECT_EQ(item->role(), QAccessible::MenuItem) << name;
      EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(name));
      EXPECT_EQ(item->text(QAccessible::Description), QString::fromUtf8(description));
      EXPECT_TRUE(item->state().checkable) << name;
      EXPECT_EQ(item->state().checked, row == lang) << name;
      EXPECT_EQ(item->parent()->object(), button->languageMenu()) << name;
    }
  }
}

// Copy says that it copied, in the window's language.
TEST(ScreenReader, CopyingTheDetailsIsConfirmed) {
  for (const Lang lang : {Lang::en, Lang::ar}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    testing::ViewHarness ui(lang);
    ui.model.debugFillFailed();
    ui.settle();
    ui.view.showDetails();
    // Made after the dialog is open, so whatever opening it announces is not recorded and the
    // confirmation must be the only polite message.
    Listener listener;
    QTest::mouseClick(ui.view.detailsDialog()->findChild<QPushButton*>("copyButton"), Qt::LeftButton);
    EXPECT_EQ(listener.said(false).join(" | ").toStdString(), q(LKey::copiedNote, lang).toStdString());
  }
}

}  // namespace
}  // namespace velmora
