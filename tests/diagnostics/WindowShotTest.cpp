// Window captures: the VELMORA_WINDOW_SHOT value, the capture itself and the timed hook.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "diagnostics/WindowShot.h"
#include "support/RunProgram.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Delays = std::vector<double>;

// The first comma after the pattern ends it, and the rest is one delay text split at colons.
// Without that text a single delay of 2.0 applies. An empty delay list is still a plan, whereas a
// missing pattern gives none.
TEST(WindowShot, ReadsThePatternAndTheDelays) {
  struct Case {
    const char* value;
    std::string pattern;
    Delays delays;
  };
  // In the row with the odd spellings, a sign, an exponent and a bare leading point are read,
  // while a leading space, inf, nan, hex and a trailing unit are dropped. Nine pieces thus leave
  // four delays, and the negative one is kept.
  const Case cases[] = {
      {"shot-%d.png", "shot-%d.png", {2.0}},
      {"shot.png,1:5:30", "shot.png", {1, 5, 30}},
      {"shot.png,1:soon:3", "shot.png", {1, 3}},  // a piece that is no number is skipped
      {"shot.png,soon:later", "shot.png", {}},    // nothing left: no capture
      {",,shot.png,0.5", "shot.png", {0.5}},      // leading commas are skipped
      {"shot.png,", "shot.png", {2.0}},           // an empty delay text is no delay text
      {"shot.png,,1", "shot.png", {}},            // ",1" is the delay text, and no number
      {"shot.png,1::2:", "shot.png", {1, 2}},     // empty pieces are dropped
      {"shot.png,1,2", "shot.png", {}},           // "1,2" is one piece
      {"shot.png,+1:-1:1e1:.5: 2:inf:nan:0x10:2s", "shot.png", {1, -1, 10, 0.5}},
      {"/tmp/a b/shot %d.png,0", "/tmp/a b/shot %d.png", {0}},
  };
  for (const Case& each : cases) {
    const auto plan = WindowShot::parse(each.value);
    // Ends the test on an empty plan, because the next lines dereference it.
    ASSERT_TRUE(plan) << each.value;
    EXPECT_EQ(plan->pattern, each.pattern) << each.value;
    EXPECT_EQ(plan->delays, each.delays) << each.value;
  }
  // No pattern can be taken: nothing to schedule.
  for (const char* nothing : {"", ",", ",,,"}) EXPECT_FALSE(WindowShot::parse(nothing)) << nothing;
}

// The number replaces each %d as plain text: 12 turns "%d/s-%d.png" into "12/s-12.png", while %s
// and a lone % stay as they are. A pattern without %d comes back unchanged, so several captures
// would share one path.
TEST(WindowShot, NumbersEveryCapture) {
  EXPECT_EQ(WindowShot::pathFor("s-%d.png", 0), "s-0.png");
  EXPECT_EQ(WindowShot::pathFor("%d/s-%d.png", 12), "12/s-12.png");
  EXPECT_EQ(WindowShot::pathFor("s.png", 3), "s.png");
  EXPECT_EQ(WindowShot::pathFor("s-%s-%.png", 3), "s-%s-%.png");
}

// A window like the installer's: its content view fills it.
struct Window {
  Window() {
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(&frame);
    // The fixed size and the zero margins together give the 460 by 300 that the tests expect in
    // the message and in the image.
    content->setFixedSize(460, 300);
    content->setAutoFillBackground(true);
    layout->addWidget(content);
    frame.show();
  }
  QWidget frame;
  // Owned by `frame` through Qt's parent link, so it needs no delete here.
  QWidget* content = nullptr;
};

TEST(WindowShot, CapturesTheContentAreaAndSaysSo) {
  TempDir dir;
  Window window;
  const fs::path path = dir / "shot.png";
  testing::StdoutCapture capture;
  WindowShot::capture(&window.frame, path.string());
  const auto lines = testing::splitLines(capture.stop());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(testing::hasTimestamp(lines[0]));
  // The reported byte count has to equal the size of the finished file.
  EXPECT_EQ(testing::withoutTimestamp(lines[0]),
            "window shot -> " + path.string() + " (460x300, " + std::to_string(fs::file_size(path)) + " bytes)");
  EXPECT_EQ(QImage(QString::fromStdString(path.string())).size(), QSize(460, 300));
}

TEST(WindowShot, AFailedWriteStillSaysWhatWasTaken) {
  TempDir dir;
  Window window;
  // The folder "missing" is never created, so the image cannot be saved there.
  const fs::path path = dir / "missing" / "shot.png";
  testing::StdoutCapture capture;
  WindowShot::capture(&window.frame, path.string());
  const auto lines = testing::splitLines(capture.stop());
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, since there is no file to take the byte count from.
  EXPECT_EQ(testing::withoutTimestamp(lines[0]).rfind("window shot -> " + path.string() + " (460x300, ", 0), 0u);
  EXPECT_FALSE(fs::exists(path));
}

TEST(WindowShot, AWindowWithoutContentGivesNothing) {
  TempDir dir;
  QWidget bare;
  // As large as the other windows, so the missing content widget is what makes the difference.
  bare.resize(460, 300);
  bare.show();
  testing::StdoutCapture capture;
  WindowShot::capture(&bare, (dir / "shot.png").string());
  WindowShot::capture(nullptr, (dir / "shot.png").string());
  EXPECT_EQ(capture.stop(), "");
  EXPECT_FALSE(fs::exists(dir / "shot.png"));
}

// Runs the event loop until `done` holds; the limit is only a safety net.
bool runUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(10);
  // With `loop` as its context, this timer is dropped when the function returns early and cannot
  // reach a destroyed loop.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  // Checked before entering the loop, so a condition that already holds costs no wait.
  if (!done()) loop.exec();
  // Asked again because the loop may have ended at the time limit, in which case the result is
  // false.
  return done();
}

TEST(WindowShot, TheHookCapturesAfterEachDelayWithConsecutiveNumbers) {
  TempDir dir;
  Window window;
  QObject owner;
  // "later" is skipped and uses up no number: the delays 0.05 and 0.1 become shot-0 and shot-1.
  // Counting positions instead would have produced shot-2.
  qputenv(WindowShot::kVariable, QByteArray::fromStdString((dir / "shot-%d.png").string() + ",0.05:later:0.1"));
  testing::StdoutCapture capture;
  WindowShot::scheduleFromEnvironment(&owner, [&window] { return &window.frame; });
  // Cleared before the event loop runs: the captures still pending must not depend on the
  // variable, and later tests must not inherit it.
  qunsetenv(WindowShot::kVariable);
  EXPECT_TRUE(runUntil([&dir] { return fs::exists(dir / "shot-0.png") && fs::exists(dir / "shot-1.png"); }));
  const auto lines = testing::splitLines(capture.stop());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("shot-0.png (460x300"), std::string::npos);
  EXPECT_NE(lines[1].find("shot-1.png (460x300"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "shot-2.png"));
}

// A capture whose window has gone, or whose owner has, does nothing.
TEST(WindowShot, NothingIsCapturedOnceTheWindowOrItsOwnerIsGone) {
  TempDir dir;
  Window window;
  auto owner = std::make_unique<QObject>();
  QObject keeper;
  // A delay of 0 still needs the event loop, which leaves time to destroy the owner first.
  qputenv(WindowShot::kVariable, QByteArray::fromStdString((dir / "gone-%d.png").string() + ",0"));
  WindowShot::scheduleFromEnvironment(owner.get(), [&window] { return &window.frame; });
  // Same pattern but a living owner, so here only the null window prevents the capture.
  WindowShot::scheduleFromEnvironment(&keeper, []() -> QWidget* { return nullptr; });
  qputenv(WindowShot::kVariable, QByteArray::fromStdString((dir / "kept-%d.png").string() + ",0.01"));
  WindowShot::scheduleFromEnvironment(&keeper, [&window] { return &window.frame; });
  qunsetenv(WindowShot::kVariable);
  // Must come before runUntil, or the first capture would run with its owner still alive.
  owner.reset();
  // The last capture comes after the others were due.
  EXPECT_TRUE(runUntil([&dir] { return fs::exists(dir / "kept-0.png"); }));
  // Both dropped captures would have written this path, so one check covers the two.
  EXPECT_FALSE(fs::exists(dir / "gone-0.png"));
}

}  // namespace
}  // namespace velmora
