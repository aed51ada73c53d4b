// The application delegate in this process, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "l10n/L.h"
#include "launch/AppDelegate.h"
#include "ui/InstallerView.h"
#include "ui/LanguageMenuButton.h"

namespace velmora {
namespace {

using Kind = InstallPhase::Kind;

QString title(Lang lang) { return QString::fromStdString(L::t(LKey::windowTitle, lang)); }

// Runs the event loop until the model's run has ended; the limit is only a safety net.
void waitForTheRun(InstallerModel& model) {
  QEventLoop loop;
  QObject::connect(&model, &InstallerModel::runEnded, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (model.isRunning()) loop.exec();
  ASSERT_FALSE(model.isRunning());
  QCoreApplication::sendPostedEvents();  // the view follows the model's last change
}

TEST(AppDelegate, OpensOneFixedCentredWindowAndStartsAtOnce) {
  AppDelegate delegate;
  delegate.model().assignLang(Lang::nl);
  EXPECT_EQ(delegate.window(), nullptr);
  delegate.didFinishLaunching();
  QWidget* window = delegate.window();
  ASSERT_NE(window, nullptr);

  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(460, 300));
  EXPECT_EQ(window->minimumSize(), QSize(460, 300));  // not resizable
  EXPECT_EQ(window->maximumSize(), QSize(460, 300));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window->windowTitle(), title(Lang::nl));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
  ASSERT_NE(window->layout(), nullptr);
  EXPECT_NE(qobject_cast<InstallerView*>(window->layout()->itemAt(0)->widget()), nullptr);

  // The install has begun without anyone pressing a button.
  EXPECT_TRUE(delegate.model().phase().isWorking());
  EXPECT_TRUE(delegate.model().isRunning());
  waitForTheRun(delegate.model());
}

TEST(AppDelegate, RetitlesAndRedirectsWhenTheUserPicksALanguage) {
  AppDelegate delegate;
  delegate.model().assignLang(Lang::en);
  delegate.didFinishLaunching();
  auto* menu = delegate.window()->findChild<LanguageMenuButton*>("languageMenu");
  menu->row(Lang::ko)->trigger();
  EXPECT_EQ(delegate.window()->windowTitle(), title(Lang::ko));
  menu->row(Lang::ko)->trigger();
  EXPECT_EQ(delegate.window()->windowTitle(), title(Lang::ko));
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  menu->row(Lang::ar)->trigger();
  EXPECT_EQ(delegate.window()->windowTitle(), title(Lang::ar));
  // The menu's popup is drawn the application's way: mirrored with the panel.
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  menu->row(Lang::en)->trigger();
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  waitForTheRun(delegate.model());
}

TEST(AppDelegate, ClosingTheWindowCancelsTheRun) {
  AppDelegate delegate;
  delegate.didFinishLaunching();
  ASSERT_TRUE(delegate.model().isRunning());
  delegate.window()->close();
  EXPECT_EQ(delegate.model().phase().kind(), Kind::cancelled);
  EXPECT_EQ(delegate.model().detail(), (L10nText{LKey::detailCancelled, {}}));
  waitForTheRun(delegate.model());
  EXPECT_EQ(delegate.model().phase().kind(), Kind::cancelled);
}

// The Close button ends the application the normal way, and ending it cancels the model.
TEST(AppDelegate, TheCloseButtonQuitsTheApplicationAndCancels) {
  AppDelegate delegate;
  delegate.didFinishLaunching();
  waitForTheRun(delegate.model());  // this machine's release service has no package: failed
  ASSERT_EQ(delegate.model().phase().kind(), Kind::failed);
  auto* close = delegate.window()->findChild<QPushButton*>("closeButton");
  ASSERT_TRUE(close->isVisible());
  QTimer::singleShot(0, close, &QPushButton::click);
  QTimer watchdog;  // only a safety net
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  watchdog.start(60000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(delegate.model().phase().kind(), Kind::cancelled);
}

}  // namespace
}  // namespace velmora
