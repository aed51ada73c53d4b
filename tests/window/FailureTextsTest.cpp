// What the window says when a real run fails or is cancelled: the cause it names, its figures,
// the details for support, and the done state's actions that the desktop cannot carry out.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "WindowTest.h"
#include "model/Figures.h"
#include "support/TempDir.h"
#include "ui/ProgressTrack.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::releaseService;
using testing::WindowRun;
using Route = testing::ModelWorld::Route;

// A port on 127.0.0.1 where nothing listens: a route there fails at the network.
const std::string kNobody = "http://127.0.0.1:1/Velmora-2.0.33.tar.xz";

// Two sizes that round to the same figure differ in every language's window by their bytes;
// sizes that read differently keep their rounded figures.
TEST(FailureTexts, ASizeMismatchShowsWhatDiffers) {
  for (const Lang lang : {Lang::en, Lang::de, Lang::fr}) {
    for (const std::int64_t extra : {std::int64_t{1}, std::int64_t{-1}}) {
      SCOPED_TRACE(std::string(lang.rawValue()) + " " + std::to_string(extra));
      WindowRun run(lang);
      const auto size = static_cast<std::int64_t>(run.world.packageBytes.size());
      // Half the size, or one byte more.
      const std::int64_t expected = extra > 0 ? size + 1 : size / 2;
      run.world.answer({{"github", run.world.primaryPath}}, expected, run.world.digest);
      run.start();
      ASSERT_TRUE(run.finish());
      ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
      const bool sameFigure = Figures::byteCount(expected, lang) == Figures::byteCount(size, lang);
      EXPECT_EQ(sameFigure, extra > 0);
      const auto figure = sameFigure ? Figures::exactByteCount : Figures::byteCount;
      EXPECT_EQ(run.line("failureText"), q(LKey::errSize, lang, {figure(expected, lang), figure(size, lang)}));
      const QString failure = run.line("failureText");
      if (sameFigure) {
        const char* bytes = lang == Lang::en ? "bytes" : lang == Lang::de ? "Bytes" : "octets";
        EXPECT_EQ(failure.count(QString::fromUtf8(bytes)), 2) << failure.toStdString();
      }
    }
  }
}

struct CauseCase {
  std::string name;
  std::function<std::vector<Route>(testing::ModelWorld&)> routes;
  L10nText expected;
};

// A route path that answers HEAD (so the probe takes it) and GET with `status`.
std::string failingRoute(testing::ModelWorld& world, const std::string& name, int status) {
  const std::string path = world.routePath(name + "/Velmora-2.0.33.tar.xz");
  releaseService().route(path, {.status = status, .body = "no", .headStatus = 200});
  return path;
}

// Same size, other bytes: the route fails its check.
std::string wrongBytesRoute(testing::ModelWorld& world) {
  const std::string path = world.routePath("wrong/Velmora-2.0.33.tar.xz");
  std::string bytes = world.packageBytes;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
  releaseService().route(path, {.body = bytes});
  return path;
}

// The failure names the most telling thing the routes said; only when every route failed at
// the network does it send the user to the network.
TEST(FailureTexts, TheFailureNamesTheMostTellingCause) {
  const CauseCase cases[] = {
      {"every route 404",
       [](testing::ModelWorld& w) {
         return std::vector<Route>{{"a", failingRoute(w, "a", 404)}, {"b", failingRoute(w, "b", 404)}};
       },
       {LKey::errHTTP, {"404"}}},
      {"a network failure and a 410",
       [](testing::ModelWorld& w) {
         return std::vector<Route>{{"a", kNobody}, {"b", failingRoute(w, "b", 410)}};
       },
       {LKey::errHTTP, {"410"}}},
      {"wrong bytes, then no network",
       [](testing::ModelWorld& w) {
         return std::vector<Route>{{"a", wrongBytesRoute(w)}, {"b", kNobody}};
       },
       {LKey::errChecksum, {}}},
      {"no network anywhere",
       [](testing::ModelWorld&) {
         return std::vector<Route>{{"a", kNobody}, {"b", "http://127.0.0.1:1/other/Velmora-2.0.33.tar.xz"}};
       },
       {LKey::errDownload, {}}},
  };
  for (const CauseCase& each : cases) {
    SCOPED_TRACE(each.name);
    WindowRun run;
    run.world.answer(each.routes(run.world), static_cast<std::int64_t>(run.world.packageBytes.size()),
                     run.world.digest);
    run.start();
    ASSERT_TRUE(run.finish());
    ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
    EXPECT_EQ(run.line("failureText"), q(each.expected.key, Lang::en, each.expected.args));
  }
}

// The details tell route by route what happened, in the interface language, and copy as
// they read.
TEST(FailureTexts, DetailsTellEachRouteAndCopyForSupport) {
  WindowRun run(Lang::fr);
  run.world.answer({{"a", failingRoute(run.world, "a", 404)}, {"b", kNobody}},
                   static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
  ASSERT_TRUE(run.shown("detailsButton"));
  EXPECT_EQ(run.ui.button("detailsButton")->text(), q(LKey::btnDetails, Lang::fr));
  QTest::mouseClick(run.ui.button("detailsButton"), Qt::LeftButton);

  QDialog* dialog = run.ui.view.detailsDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  const QString details = dialog->findChild<QPlainTextEdit*>("detailsText")->toPlainText();
  const QStringList lines = details.split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3) << details.toStdString();
  EXPECT_EQ(lines.front(), "Velmora 2.0.33 \u00B7 " + q(run.ui.model.archDisplay()));
  EXPECT_TRUE(details.contains(q(LKey::detailsRoute, Lang::fr, {"1", "127.0.0.1", "HTTP 404"})))
      << details.toStdString();
  // The route without a network: its cause in French, and nothing of the network layer's English
  // words (they are in the trace), nor marks that a left-to-right text has no use for.
  EXPECT_TRUE(lines.contains(q(LKey::detailsRoute, Lang::fr, {"2", "127.0.0.1", L::t(LKey::causeNetwork, Lang::fr)})))
      << details.toStdString();
  EXPECT_FALSE(details.contains(QChar(0x2068)) || details.contains(QChar(0x2069))) << details.toStdString();
  EXPECT_EQ(lines.back(), q(LKey::phaseFailed, Lang::fr) + ": " + q(LKey::errHTTP, Lang::fr, {"404"}));
  EXPECT_FALSE(details.contains("Route")) << "French says source";

  auto* copy = dialog->findChild<QPushButton*>("copyButton");
  EXPECT_EQ(copy->text(), q(LKey::btnCopy, Lang::fr));
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), details);

  // Escape closes the details first; the failed window stays, with its Close still there.
  QSignalSpy closing(&run.ui.view, &InstallerView::closeRequested);
  QTest::keyClick(&run.ui.view, Qt::Key_Escape);
  run.ui.settle();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(closing.count(), 0);
  EXPECT_EQ(run.ui.model.phase().kind(), Kind::failed);
  EXPECT_TRUE(run.shown("closeButton"));
  QTest::mouseClick(run.ui.button("detailsButton"), Qt::LeftButton);
  ASSERT_TRUE(dialog->isVisible());

  // Retry closes them: they belong to the failure.
  QTest::mouseClick(run.ui.button("retryButton"), Qt::LeftButton);
  run.ui.settle();
  EXPECT_FALSE(dialog->isVisible());
}

// The route a run ends on has its line too: the last route's wrong bytes are named with the
// digest that was expected and the one that arrived.
TEST(FailureTexts, DetailsNameTheLastRoutesDigests) {
  WindowRun run;
  run.world.answer({{"a", wrongBytesRoute(run.world)}}, static_cast<std::int64_t>(run.world.packageBytes.size()),
                   run.world.digest);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::failed);
  const std::string details = run.ui.model.failureDetails();
  const auto& failures = run.ui.model.routeFailures();
  ASSERT_EQ(failures.size(), 1u) << details;
  const auto* mismatch = failures[0].error ? failures[0].error->as<DownloadError::ChecksumMismatch>() : nullptr;
  ASSERT_NE(mismatch, nullptr) << details;
  EXPECT_EQ(mismatch->expected, run.world.digest);
  const std::string line = L::t(LKey::detailsRoute, Lang::en,
                                {"1", "127.0.0.1", L::t(LKey::causeChecksumDetail, Lang::en, {run.world.digest, mismatch->actual})});
  EXPECT_NE(details.find(line + "\n"), std::string::npos) << details;
}

// One statement for a cancel, and a bar that has stopped looking alive, in every language.
TEST(FailureTexts, ACancelSaysItOnceAndItsBarStopsLookingAlive) {
  for (const Lang lang : Lang::allCases()) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    testing::ViewHarness ui(lang);
    ui.enter(Kind::downloading);
    QTest::mouseClick(ui.button("cancelButton"), Qt::LeftButton);
    ui.settle();
    const QString status = ui.find<FittedLabel>("statusLine")->fullText();
    const QString detail = ui.find<WrappedLabel>("detailText")->fullText();
    EXPECT_EQ(status, q(LKey::phaseCancelled, lang));
    EXPECT_FALSE(detail.contains(status)) << detail.toStdString();
    // Without the trailing full stop some languages put after it.
    EXPECT_FALSE(detail.contains(status.left(status.size() - 1))) << detail.toStdString();

    auto* bar = ui.find<ProgressTrack>("progressBar");
    EXPECT_TRUE(bar->isStopped());
    // The fill, as drawn, is a grey: no trace of the accent colour.
    const QImage image = bar->grab().toImage();
    const QColor fill = image.pixelColor(ui.view.layoutDirection() == Qt::RightToLeft ? image.width() - 4 : 3,
                                         image.height() / 2);
    EXPECT_LT(fill.hsvSaturation(), 20) << fill.name().toStdString();
  }
}

// A failed run's bar stops too; a running one keeps the accent.
TEST(FailureTexts, AFailedBarIsGreyARunningOneIsNot) {
  testing::ViewHarness ui;
  ui.enter(Kind::downloading);
  auto* bar = ui.find<ProgressTrack>("progressBar");
  EXPECT_EQ(bar->fillColor(), ui.view.palette().color(QPalette::Highlight));
  ui.enter(Kind::failed);
  EXPECT_TRUE(bar->isStopped());
  EXPECT_NE(bar->fillColor(), ui.view.palette().color(QPalette::Highlight));
}

// A desktop that cannot show the folder or open the application: the window says so.
TEST(FailureTexts, DoneActionsThatTheDesktopCannotDoSaySo) {
  testing::TempDir bin;
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nexit 4\n";
  }
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  testing::ScopedEnvironment failingOpener("PATH", (bin.path().string() + ":" + path).c_str());

  for (const auto& [button, key] : {std::pair{"revealButton", LKey::errReveal}, std::pair{"openButton", LKey::errOpen}}) {
    SCOPED_TRACE(button);
    testing::ViewHarness ui(Lang::de);
    ui.model.debugFillDone();
    ui.settle();
    QTest::mouseClick(ui.button(button), Qt::LeftButton);
    ASSERT_TRUE(testing::runEventsUntil([&] {
      ui.settle();
      return ui.find<WrappedLabel>("detailText")->fullText() == q(key, Lang::de);
    }, std::chrono::seconds(20)))
        << ui.find<WrappedLabel>("detailText")->fullText().toStdString();
    EXPECT_EQ(ui.model.phase().kind(), Kind::done);
  }
}

}  // namespace
}  // namespace velmora
