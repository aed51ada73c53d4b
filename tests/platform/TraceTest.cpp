#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/Trace.h"
#include "support/RunProgram.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using testing::TempDir;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void expectWholeLines(const std::vector<std::string>& lines, size_t count) {
  ASSERT_EQ(lines.size(), count);
  for (const auto& line : lines) {
    const std::string body = testing::withoutTimestamp(line);
    ASSERT_EQ(body.size(), 3000u);
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "mixed line";
  }
}

TEST(Trace, FormatsTheClockModulo10000WithThreeDecimals) {
  EXPECT_EQ(Trace::formatLine(0.25, "x"), "[0.250] x\n");
  EXPECT_EQ(Trace::formatLine(4321.5, "x"), "[4321.500] x\n");
  EXPECT_EQ(Trace::formatLine(1765000000.0 + 4821.337, "probed"), "[4821.337] probed\n");
  EXPECT_EQ(Trace::formatLine(19999.9996, "y"), "[10000.000] y\n");
  EXPECT_EQ(Trace::formatLine(20000.0, "a\nb"), "[0.000] a\nb\n");
}

TEST(Trace, AppendsToAFileCreatedWith0644) {
  TempDir dir;
  const auto path = dir / "trace.log";
  const mode_t old = ::umask(022);
  Trace::log("first", path.string());
  Trace::log("second", path.string());
  ::umask(old);
  const auto lines = testing::splitLines(readAll(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(testing::hasTimestamp(lines[0]));
  EXPECT_EQ(testing::withoutTimestamp(lines[0]), "first");
  EXPECT_EQ(testing::withoutTimestamp(lines[1]), "second");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  std::ofstream(path, std::ios::app) << "foreign\n";
  Trace::log("third", path.string());
  const auto after = testing::splitLines(readAll(path));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2], "foreign");
  EXPECT_EQ(testing::withoutTimestamp(after[3]), "third");
}

// A trace file holds one line per message: a checker's closing line break or an error's lines
// never leave empty or unstamped lines in it.
TEST(Trace, AFileGetsOneLinePerMessage) {
  TempDir dir;
  const auto path = dir / "trace.log";
  Trace::log("codesign note: bundle is unsigned\n", path.string());
  Trace::log("run failed: 校验不通过：SHA-256 不一致。\n期望 a\r\n实际 b", path.string());
  const auto lines = testing::splitLines(readAll(path));
  ASSERT_EQ(lines.size(), 2u) << readAll(path);
  EXPECT_EQ(testing::withoutTimestamp(lines[0]), "codesign note: bundle is unsigned");
  EXPECT_EQ(testing::withoutTimestamp(lines[1]), "run failed: 校验不通过：SHA-256 不一致。 期望 a 实际 b");
}

TEST(Trace, AnUnopenablePathLosesTheLineSilently) {
  TempDir dir;
  Trace::log("lost", (dir / "missing" / "trace.log").string());
  Trace::log("lost", std::string());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Trace, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const auto path = (dir / "trace.log").string();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  testing::StdoutCapture capture;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string body(3000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          Trace::log(body, path);
          Trace::log(body);  // the standard output shares the same lock
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::string out = capture.stop();
  expectWholeLines(testing::splitLines(readAll(path)), kThreads * kLines);
  expectWholeLines(testing::splitLines(out), kThreads * kLines);
}

// A link to a regular file is followed, as a path to it would be.
TEST(Trace, AppendsThroughALinkToARegularFile) {
  TempDir dir;
  const auto file = dir / "trace.log";
  std::ofstream(file) << "";
  std::filesystem::create_symlink(file, dir / "link.log");
  Trace::log("through the link", (dir / "link.log").string());
  const auto lines = testing::splitLines(readAll(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::withoutTimestamp(lines[0]), "through the link");
}

// A FIFO without a reader would block the open for good, with the trace lock held; one with a
// reader would take lines meant for a file. Neither is written to, and the call returns at once.
TEST(Trace, NeverWaitsForNorWritesToAFifo) {
  TempDir dir;
  const auto fifo = dir / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
    const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::promise<void> logged;
    auto done = logged.get_future();
    std::thread writer([&] {
      Trace::log("into a fifo", fifo.string());
      logged.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the log call is still waiting";
    if (!returned) {
      // Lets the stuck open finish, so the thread can be joined.
      const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer.join();
      ::close(unblock);
    } else {
      writer.join();
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the fifo";
      ::close(reader);
    }
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

TEST(Trace, WithoutAPathWritesToTheStandardOutputDescriptor) {
  testing::StdoutCapture capture;
  Trace::log("to stdout");
  const auto lines = testing::splitLines(capture.stop());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::withoutTimestamp(lines[0]), "to stdout");
}

}  // namespace
}  // namespace velmora
