// A real run that finds the product running: the window offers to quit it and go on, asks it
// to quit, waits for it, and places the bundle the run verified without downloading it again.
// Runs alone (see CMakeLists.txt): while the stand-in product runs, nothing else may place.
#include <gtest/gtest.h>

#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "WindowTest.h"
#include "install/InstallFixtures.h"
#include "install/Installer.h"
#include "l10n/L.h"
#include "support/ScopedEnvironment.h"
#include "ui/Announcer.h"
#include "ui/ProgressTrack.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::WindowRun;

constexpr const char* kProductID = "com.velmora.desktop";

// Texts as the window shows them, compared as UTF-8 so that a difference reads as words.
std::string en(LKey key) { return L::t(key, Lang::en); }
std::string en(const QString& text) { return text.toStdString(); }

using testing::contentOf;

// A process that looks like the running product: a copy of sleep in a bundle with the product's
// identifier. A deaf one has SIGTERM blocked (kept across exec), as an application busy saving
// would not end on it. Killed and reaped when destroyed.
class RunningProduct {
 public:
  RunningProduct(const fs::path& bundle, bool deaf) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    fixtures::writeInfoPlist(bundle / "Contents" / "Info.plist",
                             {{"CFBundleIdentifier", kProductID}, {"CFBundleExecutable", "Velmora"}},
                             fixtures::PlistFormat::xml);
    const fs::path executable = bundle / "Contents" / "MacOS" / "Velmora";
    fs::copy_file("/bin/sleep", executable);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (deaf) sigaddset(&blocked, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = executable.string(), seconds = "300";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, executable.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + executable.string());
  }
  ~RunningProduct() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  RunningProduct(const RunningProduct&) = delete;
  RunningProduct& operator=(const RunningProduct&) = delete;

 private:
  pid_t pid_ = -1;
};

// One test's window, product and desktop opener: the stand-in for xdg-open notes each item it
// is asked to open.
struct QuitWorld {
  explicit QuitWorld(bool deaf, std::optional<std::chrono::milliseconds> quitWait = std::nullopt)
      : product(run.world.root / "Elsewhere" / "Velmora.app", deaf),
        opener("PATH", (run.world.root / "opener").string() + ":" + std::string(std::getenv("PATH"))) {
    testing::writeScript(run.world.root / "opener", "xdg-open",
                         "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fixtures::BundleRecipe earlier;
    earlier.version = "1.9.0";
    fixtures::writeBundle(run.world.target / "Velmora.app", earlier);
    if (quitWait) {
      PipelineOptions options;
      options.quitWait = *quitWait;
      run.ui.model.setPipelineOptions(options);
    }
  }

  int downloads() const {
    return testing::downloadsOf(run.world.primaryPath) + testing::downloadsOf(run.world.mirrorPath);
  }
  std::string said(const char* announcer) const { return en(run.ui.find<Announcer>(announcer)->said()); }

  // The first run, refused by the running product: the offer, with the bundle kept.
  void failOnTheRunningProduct() {
    run.start();
    ASSERT_TRUE(run.finish());
    ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::failed));
    ASSERT_EQ(en(run.line("failureText")), en(LKey::errRunning));
    ASSERT_TRUE(run.shown("quitAndContinueButton"));
    ASSERT_EQ(run.world.workDirs().size(), 1u) << "the verified bundle is kept until the user chooses";
  }

  WindowRun run;
  fs::path opened = run.world.root / "opened";
  fs::path cache = run.world.root / "cache";
  testing::ScopedEnvironment cacheOn{"VELMORA_PARTIAL_CACHE", "1"};
  testing::ScopedEnvironment cacheHere{"XDG_CACHE_HOME", cache.string()};
  RunningProduct product;
  testing::ScopedEnvironment opener;
};

TEST(QuitAndContinue, TheProductQuitsAndTheVerifiedBundleIsPlacedAndOpenedAgain) {
  QuitWorld world(false);
  world.failOnTheRunningProduct();
  WindowRun& run = world.run;
  // The main action of the failure: labelled, the default, focused, beside Retry; the failure said.
  QPushButton* quit = run.ui.button("quitAndContinueButton");
  EXPECT_EQ(en(quit->text()), en(LKey::btnQuitAndContinue));
  EXPECT_TRUE(quit->isDefault());
  EXPECT_FALSE(run.ui.button("retryButton")->isDefault());
  EXPECT_EQ(run.ui.view.focusWidget(), quit);
  EXPECT_TRUE(run.shown("retryButton"));
  EXPECT_FALSE(run.shown("installForUserButton"));
  EXPECT_EQ(world.said("alertAnnouncer"), en(LKey::phaseFailed) + "\n" + en(LKey::errRunning));
  const int downloads = world.downloads();
  EXPECT_GT(downloads, 0);
  EXPECT_FALSE(fs::exists(world.opened)) << "opened before anything was placed";

  const testing::PhaseRecorder phases(run.ui.model);
  QTest::mouseClick(quit, Qt::LeftButton);
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::done)) << run.line("failureText").toStdString();
  EXPECT_EQ(phases.phases(), (std::vector<std::string>{"quitting", "copying", "done"}));
  EXPECT_FALSE(Installer::isRunning(kProductID));

  // The bundle the first run verified, in place of the earlier copy; nothing fetched again.
  EXPECT_EQ(world.downloads(), downloads);
  EXPECT_NE(contentOf(run.world.target / "Velmora.app" / "Contents" / "Info.plist").find("2.0.33"), std::string::npos);
  EXPECT_EQ(testing::entryNames(run.world.target), std::vector<std::string>{"Velmora.app"});
  EXPECT_TRUE(run.world.workDirs().empty());
  EXPECT_FALSE(run.ui.model.canQuitAndContinue());
  EXPECT_TRUE(!fs::exists(world.cache / "io.velmora.installer") || fs::is_empty(world.cache / "io.velmora.installer"))
      << "the placed package was left in the cache";

  // It was running before, so it is opened again, the way Open Velmora opens it.
  ASSERT_TRUE(run.until([&] { return fs::exists(world.opened); }));
  EXPECT_EQ(contentOf(world.opened), "file://" + (run.world.target / "Velmora.app").string() + "\n");
}

// A product that does not quit in its time: the run says so and leaves everything as it was, the
// offer stays, and every way out removes the bundle it kept (Retry, and Close: the model's end).
TEST(QuitAndContinue, AProductThatDoesNotQuitLeavesEverythingAsItWas) {
  QuitWorld world(true, 1s);
  world.failOnTheRunningProduct();
  WindowRun& run = world.run;
  const auto before = testing::treeContents(run.world.target);
  const std::vector<std::string> kept = run.world.workDirs();
  const int downloads = world.downloads();

  QTest::mouseClick(run.ui.button("quitAndContinueButton"), Qt::LeftButton);
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::failed));
  EXPECT_EQ(en(run.line("failureText")), en(LKey::errNotQuit));
  EXPECT_EQ(world.said("alertAnnouncer"), en(LKey::phaseFailed) + "\n" + en(LKey::errNotQuit));
  EXPECT_TRUE(Installer::isRunning(kProductID));
  EXPECT_EQ(testing::treeContents(run.world.target), before);
  EXPECT_EQ(world.downloads(), downloads);
  EXPECT_FALSE(fs::exists(world.opened));
  // Offered again, on the same bundle.
  EXPECT_TRUE(run.shown("quitAndContinueButton"));
  EXPECT_EQ(run.ui.view.focusWidget(), run.ui.button("quitAndContinueButton"));
  EXPECT_EQ(run.world.workDirs(), kept);

  // Retry: a new run, refused again, with a bundle of its own; the first one's is gone.
  QTest::mouseClick(run.ui.button("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(en(run.line("failureText")), en(LKey::errRunning));
  const std::vector<std::string> now = run.world.workDirs();
  EXPECT_EQ(now.size(), 1u);
  EXPECT_NE(now, kept);
  run.ui.model.shutdown();
  EXPECT_TRUE(run.world.workDirs().empty());
  EXPECT_EQ(testing::treeContents(run.world.target), before);
}

// Cancel ends the wait at once (the wait itself would outlast the test's patience), leaves the target and
// the product as they were and removes the kept bundle.
TEST(QuitAndContinue, CancelEndsTheWaitAndRemovesTheKeptBundle) {
  QuitWorld world(true, 90s);
  world.failOnTheRunningProduct();
  WindowRun& run = world.run;
  const auto before = testing::treeContents(run.world.target);

  QTest::mouseClick(run.ui.button("quitAndContinueButton"), Qt::LeftButton);
  // The wait is said and shown: its line, Cancel, and a bar that moves as the time passes.
  ASSERT_TRUE(run.until([&] { return en(run.line("statusLine")) == en(LKey::phaseQuitting); }));
  EXPECT_EQ(world.said("politeAnnouncer"), en(LKey::phaseQuitting));
  EXPECT_TRUE(run.shown("cancelButton"));
  EXPECT_FALSE(run.shown("quitAndContinueButton"));
  auto* bar = run.ui.find<ProgressTrack>("progressBar");
  ASSERT_TRUE(run.until([&] { return bar->fraction() > 0.0; }));
  EXPECT_EQ(bar->opacity(), 1.0);

  QTest::mouseClick(run.ui.button("cancelButton"), Qt::LeftButton);
  ASSERT_TRUE(run.finish()) << "the wait went on after the cancel";
  EXPECT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::cancelled));
  EXPECT_TRUE(run.world.workDirs().empty());
  EXPECT_FALSE(run.ui.model.canQuitAndContinue());
  EXPECT_TRUE(Installer::isRunning(kProductID));
  EXPECT_EQ(testing::treeContents(run.world.target), before);
  EXPECT_FALSE(fs::exists(world.opened));
}

}  // namespace
}  // namespace velmora
