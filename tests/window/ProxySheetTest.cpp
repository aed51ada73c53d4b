// A proxy that asks for a login the variable does not carry: the window asks for it in a sheet
// of its own, tries the run again through the proxy with it, asks once more after a refusal and
// then names the proxy in the failure. The password is never written anywhere.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "WindowTest.h"
#include "platform/ProxyResolver.h"
#include "support/ScopedEnvironment.h"
#include "support/SquidProxy.h"
#include "support/StdoutCapture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::SquidProxy;
using testing::WindowRun;

constexpr const char* kUser = "velmora";
// It differs from the wrong password, so the search at the end can tell which of the two turned up
// in a text.
constexpr const char* kPassword = "p4ss-w0rd%Z";
constexpr const char* kWrong = "wr0ng-s3cret-Q";

using testing::contentOf;

// The standard error descriptor into a file while alive.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    // Text still buffered belongs to the time before the capture, so it is pushed out while the
    // descriptor still leads to its old place.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { stop(); }
  // Puts the old descriptor back and returns what the file holds. A saved_ of -1 marks that as
  // done, so the destructor's call after an explicit stop only reads the file again.
  std::string stop() {
    if (saved_ >= 0) {
      // Flushed before the descriptor moves back, or the last buffered words would miss the file.
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return contentOf(file_);
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// The proxy variables name squid without a login; nothing goes around it.
class ThroughSquid {
 public:
  ThroughSquid(const SquidProxy& squid, const fs::path& trace) : trace_("VELMORA_DL_TRACE", trace.string()) {
    // Each spelling is cleared first, so that an inherited no_proxy or all_proxy cannot decide the
    // way in place of the two set below.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      entries_.push_back(std::make_unique<testing::ScopedEnvironment>(name, std::nullopt));
    }
    for (const char* name : {"http_proxy", "https_proxy"}) {
      entries_.push_back(std::make_unique<testing::ScopedEnvironment>(name, squid.url()));
    }
    http::proxy_detail::forgetAnswers();
  }
  ~ThroughSquid() { http::proxy_detail::forgetAnswers(); }

 private:
  testing::ScopedEnvironment trace_;
  std::vector<std::unique_ptr<testing::ScopedEnvironment>> entries_;
};

struct Answer {
  const char* password;  // nullptr: Cancel
};

struct SheetCase {
  const char* name;
  // Its length is also the number of asks the test demands: WrongTwice has two entries, so a third
  // sheet fails it.
  std::vector<Answer> answers;  // what the user does at each ask, in turn
  Kind ending;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SheetCase& row, std::ostream* out) { *out << row.name; }

class ProxySheet : public ::testing::TestWithParam<SheetCase> {};

// The handler plays the user while the run waits: it notes how each sheet looks, then types the
// case's next answer or cancels. The notes, the ending and the written texts are checked only once
// the run is over.
TEST_P(ProxySheet, AsksForTheLoginTriesAgainWithItAndNamesTheProxyWhenItIsRefused) {
  const SheetCase& row = GetParam();
  if (!SquidProxy::available(SquidProxy::Auth::basic)) GTEST_SKIP() << "squid or its Basic helper is missing";
  SquidProxy squid(SquidProxy::Auth::basic, kUser, kPassword);
  WindowRun run;
  testing::ModelWorld& world = run.world;
  const fs::path trace = world.root / "dl-trace";
  const ThroughSquid proxied(squid, trace);
  world.answerStandard();

  // What a sheet showed when it opened, copied because the checks come after the run. The defaults
  // of the three flags are not a passing set: passwordMasked and keepShown start at the value the
  // test rejects.
  struct Seen {
    QString prompt;
    bool retryNote = false;
    bool passwordMasked = false;
    QString userName;
    QString passwordName;
    bool keepShown = true;
  };
  std::vector<Seen> asks;
  // An ASSERT in here leaves only this handler, not the test. The sheet then stays unanswered and
  // the wait below runs into its limit.
  run.ui.view.setProxySheetOpened([&](QDialog& sheet) {
    auto* user = sheet.findChild<QLineEdit*>("proxyUser");
    auto* password = sheet.findChild<QLineEdit*>("proxyPassword");
    ASSERT_TRUE(user && password);
    // Noted before any click changes the sheet. isVisibleTo asks whether the widget would show
    // once the sheet does, so it does not depend on the sheet being on screen yet.
    asks.push_back({sheet.findChild<WrappedLabel*>("proxyPrompt")->fullText(),
                    sheet.findChild<WrappedLabel*>("proxyRetryNote")->isVisibleTo(&sheet),
                    password->echoMode() == QLineEdit::Password, user->accessibleName(), password->accessibleName(),
                    sheet.findChild<QCheckBox*>("proxyKeep")->isVisibleTo(&sheet)});
    // One ask too many is answered with Cancel, so that the run still ends.
    const bool tooMany = asks.size() > row.answers.size();
    // This ask is already counted, so its answer is at size minus one: in WrongThenRight the
    // second ask has size 2 and takes index 1, the right password. tooMany is tested first, which
    // keeps the index inside the answers.
    if (tooMany || !row.answers[asks.size() - 1].password) {
      QTest::mouseClick(sheet.findChild<QPushButton*>("proxyCancelButton"), Qt::LeftButton);
      return;
    }
    // keyClicks adds to what the field holds, so a name already filled in would mix with the typed
    // one.
    user->clear();
    QTest::keyClicks(user, kUser);
    QTest::keyClicks(password, row.answers[asks.size() - 1].password);
    QTest::mouseClick(sheet.findChild<QPushButton*>("proxyOkButton"), Qt::LeftButton);
  });

  // Both captures start before the run, so that its first output is searched too.
  testing::StdoutCapture stdoutCapture;
  StderrCapture stderrCapture(world.root / "stderr");
  run.start();
  // The result is only kept here and asserted after the captures stop. That way finish() is called
  // even when the time ran out, and the message reaches the real output.
  const bool ended = run.until([&] { return run.ui.model.phase().isFinal(); }, std::chrono::seconds(120));
  ASSERT_TRUE(run.finish());
  const std::string out = stdoutCapture.stop();
  const std::string err = stderrCapture.stop();
  ASSERT_TRUE(ended) << caseName(run.ui.model.phase().kind());

  ASSERT_EQ(asks.size(), row.answers.size());
  for (std::size_t i = 0; i < asks.size(); ++i) {
    SCOPED_TRACE("ask " + std::to_string(i + 1));
    EXPECT_EQ(asks[i].prompt, q(LKey::proxyPrompt, Lang::en, {squid.address()}));
    // The first sheet has no refusal to report; the second one follows a refused login.
    EXPECT_EQ(asks[i].retryNote, i > 0);
    EXPECT_TRUE(asks[i].passwordMasked);
    EXPECT_EQ(asks[i].userName, q(LKey::proxyUser, Lang::en));
    EXPECT_EQ(asks[i].passwordName, q(LKey::proxyPassword, Lang::en));
    EXPECT_FALSE(asks[i].keepShown) << "there is no Keychain here";
  }
  EXPECT_FALSE(run.ui.view.proxyDialog()->isVisible());
  // Comparing the names makes a mismatch readable, and stopping here keeps the checks below on the
  // branch that fits the ending.
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(row.ending));
  if (row.ending == Kind::done) {
    // The release service, the probes and the package all came through squid with the login.
    EXPECT_TRUE(squid.waitForLogged({"TCP_MISS/200", "GET http://127.0.0.1:", "Velmora-2.0.33.tar.xz", kUser}));
    EXPECT_TRUE(squid.waitForLogged({"TCP_MISS/200", "GET http://127.0.0.1:", kUser}));
    ASSERT_TRUE(run.ui.model.installedApp());
    EXPECT_TRUE(fs::exists(*run.ui.model.installedApp()));
  } else {
    // A second refusal and a cancel end in the same text, which names the proxy's address.
    EXPECT_EQ(run.line("failureText"), q(LKey::errProxyAuth, Lang::en, {squid.address()}));
    EXPECT_FALSE(run.ui.model.installedApp());
  }

  const fs::path saved = world.root / "saved.log";
  EXPECT_EQ(run.ui.model.saveLog(saved), "");
  const std::string traced = contentOf(trace);
  // Shows that the trace was really written, so the searches below do not pass merely because it
  // is empty.
  EXPECT_NE(traced.find("via proxy " + squid.address() + " (environment)"), std::string::npos) << traced;
  for (const std::string& text : {traced, run.ui.model.failureDetails(), contentOf(saved), out, err}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(kWrong), std::string::npos) << text;
  }
}

// The case's name becomes the end of the test's name, where GoogleTest takes only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProxySheet,
    ::testing::Values(SheetCase{"RightLogin", {{kPassword}}, Kind::done},
                      SheetCase{"WrongThenRight", {{kWrong}, {kPassword}}, Kind::done},
                      SheetCase{"WrongTwice", {{kWrong}, {kWrong}}, Kind::failed},
                      SheetCase{"Cancelled", {{nullptr}}, Kind::failed}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
