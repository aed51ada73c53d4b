/*
 * Drives InstallerModel through whole runs against the release service inside the test process and
 * checks what the window would show, what lands in the target folder and what the trace file says.
 * A ModelWorld supplies the package, routes and folders; a test changes the service's answers
 * first, then calls start and waits for the run to end. The routes are shared through
 * releaseService, so tests that need extra ones take their paths from the world. Delays on routes
 * decide which one is tried first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ModelTestSupport.h"
#include "host/ArchitectureDetector.h"
#include "l10n/L.h"
#include "model/InstallerModel.h"
#include "model/Figures.h"
#include "platform/ByteCount.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using testing::ModelWorld;
using testing::PhaseRecorder;
using testing::releaseService;
using testing::waitForRunToEnd;

// Position 0 limits rfind to a match at the start, so a prefix found further inside the text does
// not count.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (startsWith(line, prefix)) found.push_back(line);
  }
  return found;
}

// The name as the trace writes it. Whatever is not arm64 counts as x64.
std::string hostArchName() {
  const char* names[] = {"arm64", "x64"};
  return names[ArchitectureDetector::detect().arch == HostArch::arm64 ? 0 : 1];
}

// The recorder is attached before start, so that it also hears the first change, to detecting. The
// language is set to English because the detail text is compared word for word.
TEST(ModelRun, ASuccessfulRunPassesThroughEveryStepAndPlacesTheApplication) {
  ModelWorld world;
  world.enableTrace();
  InstallerModel model;
  model.assignLang(Lang::en);
  PhaseRecorder recorder(model);
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));

  EXPECT_EQ(recorder.phases(), (std::vector<std::string>{"detecting", "resolving", "probing", "downloading",
                                                         "verifying", "extracting", "copying", "done"}));
  EXPECT_EQ(model.fraction(), 1.0);
  EXPECT_EQ(model.installedApp(), world.target / "Velmora.app");
  EXPECT_TRUE(fs::is_regular_file(world.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  EXPECT_EQ(model.detailText(), "Version 2.0.33 \u00B7 Installed to Applications");
  EXPECT_EQ(model.checksumNote(), (L10nText{LKey::checksumVerified, {}}));
  ASSERT_TRUE(model.mirrorNote());
  EXPECT_EQ(model.mirrorNote()->key, LKey::routeFastest);
  // Routes are numbered from 1 in the order they are tried, so 1 means that the first one
  // delivered.
  EXPECT_EQ(model.routeIndex(), 1);
  EXPECT_FALSE(model.workDir());
  EXPECT_TRUE(world.workDirs().empty());

  const auto lines = world.traceLines();
  // The size is asserted rather than expected: the lines below are read by index, and a shorter
  // trace would be read past its end.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "detected arch=" + hostArchName());
  EXPECT_EQ(lines[1], "resolved version=2.0.33 mirrors=2 from=服务端 " + releaseService().base() +
                          "/device/v1/releases/latest");
  EXPECT_TRUE(startsWith(lines[2], "probed: ")) << lines[2];
  EXPECT_EQ(lines[3], "phase=downloading mirrors=2");
  EXPECT_EQ(lines[4], "downloaded Velmora-2.0.33.tar.xz");
  EXPECT_EQ(lines[5], "extracted+unprivileged, installing");
}

TEST(ModelRun, WithoutTheTraceVariableNothingIsTraced) {
  ModelWorld world;
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_FALSE(fs::exists(world.traceFile));
}

// Without a digest the window says so at once; a plain http route is then no route at all
// (only TLS would vouch for its bytes), and the built-in package, unreachable here, is tried.
// (That an https route without a digest installs, and its size is still checked, the fault
// matrix shows: it needs a certificate this machine trusts.)
TEST(ModelRun, ARunWithoutADigestSaysSoAndUsesNoPlainRoute) {
  ModelWorld world;
  world.enableTrace();
  // The last argument is the digest; leaving it out while the size stays correct makes the missing
  // digest the only thing that separates this release from one that installs.
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), std::nullopt);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.checksumNote(), (L10nText{LKey::checksumSkipped, {}}));
  EXPECT_EQ(model.phase(), InstallPhase::failed({LKey::errDownload, {}}));
  EXPECT_EQ(releaseService().hits(world.primaryPath), 0) << "the plain route was asked";
  const auto dropped = linesStartingWith(world.traceLines(), "catalog: 没有 SHA-256，不用明文线路 GitHub http://");
  EXPECT_EQ(dropped.size(), 1u) << ::testing::PrintToString(world.traceLines());
}

// The probe asks with HEAD and the download with GET, so a route can pass the first and fail the
// second. The delays of 0, 400 and 800 ms put the routes in a fixed order: first a 404, then a
// redirect to a port that refuses connections, then the real package. The run should therefore end
// on route 3 with two failures traced.
TEST(ModelRun, FailingRoutesAreTracedAndTheNextOneIsTried) {
  ModelWorld world;
  world.enableTrace();
  // All three answer the probe, in this order; only the third delivers.
  const std::string notThere = world.routePath("a/Velmora-2.0.33.tar.xz");
  const std::string unreachable = world.routePath("b/Velmora-2.0.33.tar.xz");
  const std::string good = world.routePath("c/Velmora-2.0.33.tar.xz");
  releaseService().route(notThere, {.status = 404, .headStatus = 200});
  releaseService().route(unreachable, {.status = 302,
                                       .redirectTo = "http://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/x",
                                       .delay = std::chrono::milliseconds(400),
                                       .headStatus = 200});
  releaseService().route(good, {.body = world.packageBytes, .delay = std::chrono::milliseconds(800)});
  world.answer({{"first", notThere}, {"second", unreachable}, {"third", good}},
               static_cast<std::int64_t>(world.packageBytes.size()), world.digest);

  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done) << model.failureText().value_or("") << ::testing::PrintToString(world.traceLines());
  EXPECT_EQ(model.routeIndex(), 3);
  const auto failures = linesStartingWith(world.traceLines(), "mirror #");
  // Only failed attempts leave such a line, so three routes with the last one delivering give two.
  ASSERT_EQ(failures.size(), 2u) << ::testing::PrintToString(world.traceLines());
  EXPECT_TRUE(startsWith(failures[0], "mirror #1 GitHub failed: ")) << failures[0];
  EXPECT_NE(failures[0].find("404"), std::string::npos) << failures[0];
  EXPECT_TRUE(startsWith(failures[1], "mirror #2 Second failed: ")) << failures[1];
}

// Each route answered with a status: the failure names one of them, not the network.
TEST(ModelRun, EveryRouteFailingEndsInAFailureThatNamesWhatTheRoutesSaid) {
  ModelWorld world;
  world.enableTrace();
  const std::string a = world.routePath("a/p.tar.xz");
  const std::string b = world.routePath("b/p.tar.xz");
  releaseService().route(a, {.status = 500});
  releaseService().route(b, {.status = 404});
  world.answer({{"github", a}, {"mirror", b}}, 1000, world.digest);
  InstallerModel model;
  model.assignLang(Lang::ja);
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::failed);
  const L10nText failure = *model.phase().failure();
  EXPECT_EQ(failure.key, LKey::errHTTP);
  // Neither route is delayed, so which is tried first, and whose status is reported, is not fixed:
  // 500 and 404 are both right.
  EXPECT_TRUE(failure.args == std::vector<std::string>{"500"} || failure.args == std::vector<std::string>{"404"})
      << ::testing::PrintToString(failure.args);
  const auto lines = world.traceLines();
  EXPECT_EQ(linesStartingWith(lines, "mirror #").size(), 2u);
  // The aggregate's one text is English whatever the interface language; the description's
  // two lines are one in the trace file.
  const auto failed =
      std::find(lines.begin(), lines.end(), "run failed: 所有下载源都失败了： " + L::t(LKey::errDownload, Lang::en));
  EXPECT_NE(failed, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(world.workDirs().empty());
}

// The release announces one byte more than the route serves: for a package of 1000 bytes it would
// say 1001. The digest is the right one, so the size alone makes the run fail, and there is no
// second route to turn to.
TEST(ModelRun, AWrongSizeOnTheOnlyRouteFailsWithBothSizes) {
  ModelWorld world;
  world.enableTrace();
  const auto real = static_cast<std::int64_t>(world.packageBytes.size());
  world.answer({{"github", world.primaryPath}}, real + 1, world.digest);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::failed);
  EXPECT_EQ(model.phase().failure()->key, LKey::errSize);
  // One byte apart: the rounded figures would read the same.
  model.assignLang(Lang::en);
  // The failure is kept as a key with its arguments and put into words on request, so English set
  // after the run still applies. The announced size comes first, the received one second.
  EXPECT_EQ(model.failureText(), L::t(LKey::errSize, Lang::en,
                                      {Figures::exactByteCount(real + 1, Lang::en), Figures::exactByteCount(real, Lang::en)}));
  EXPECT_EQ(linesStartingWith(world.traceLines(), "run failed: ").size(), 1u);
  EXPECT_TRUE(world.workDirs().empty());
}

// The portal answers the probe like a working route but delivers a short HTML page, which fits
// neither the announced size nor the digest. That must cost only this route, not the run: the
// mirror is tried next and finishes it.
TEST(ModelRun, ARouteServingTheWrongBytesIsPassedOverForTheNextOne) {
  ModelWorld world;
  world.enableTrace();
  const std::string portal = world.routePath("portal/Velmora-2.0.33.tar.xz");
  releaseService().route(portal, {.body = "<html>sign in to the network</html>"});
  // Answers the probe later, so the portal is tried first.
  releaseService().route(world.mirrorPath, {.body = world.packageBytes, .delay = std::chrono::milliseconds(500)});
  world.answer({{"github", portal}, {"mirror", world.mirrorPath}},
               static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_EQ(model.routeIndex(), 2);
  // The space after the number keeps a line about route 10 or higher from being counted as route
  // 1.
  EXPECT_EQ(linesStartingWith(world.traceLines(), "mirror #1 ").size(), 1u);
}

// The package is built for the architecture this machine does not have, so the test works on both
// kinds of host. The recipe has to be complete before ModelWorld is constructed from it. Such a
// mismatch shows only in the phase and its key, without a line in the trace.
TEST(ModelRun, AnArchitectureMismatchFailsWithoutARunFailedLine) {
  fixtures::PackageRecipe recipe;
  recipe.bundle.executable.architectures = ArchitectureDetector::detect().arch == HostArch::arm64
                                               ? fixtures::Architectures::x86_64
                                               : fixtures::Architectures::arm64;
  ModelWorld world(recipe);
  world.enableTrace();
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::failed);
  EXPECT_EQ(model.phase().failure()->key, LKey::errArch);
  EXPECT_TRUE(linesStartingWith(world.traceLines(), "run failed: ").empty());
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_FALSE(fs::exists(world.target / "Velmora.app"));
}

TEST(ModelRun, AWorkDirectoryThatCannotBeMadeFailsWithTheGenericText) {
  ModelWorld world;
  world.enableTrace();
  ::setenv("TMPDIR", "/proc/self", 1);  // a folder where nobody may create anything
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase(), InstallPhase::failed({LKey::errGeneric, {}}));
  EXPECT_EQ(linesStartingWith(world.traceLines(), "run failed: ").size(), 1u);
  // The run has to stop before it asks for the package, since there is no folder to put it in.
  EXPECT_EQ(testing::downloadsOf(world.primaryPath), 0);
}

// What the last run refused is that run's: a new run starts without it, before it has
// resolved anything, so a failure ahead of the release's answer names no stale host.
TEST(ModelRun, ANewRunForgetsTheHostsTheLastOneRefused) {
  ModelWorld world;
  InstallerModel model;
  ResolvedPackage earlier;
  earlier.version = "2.0.32";
  earlier.mirrors = {Mirror{}};
  earlier.refusedHosts = {{"https://refused.example", RefusalReason::expired, "expired"}};
  // Handing the model a resolved release directly gives it a refused host without needing an
  // earlier run that met one.
  model.applyResolved(earlier);
  ASSERT_EQ(model.refusedHosts().size(), 1u);
  model.start();
  // Checked straight after start, before the test waits for the run: the list must be emptied by
  // start itself, not by the new release's answer. The check after the run shows that it stays
  // empty.
  EXPECT_TRUE(model.refusedHosts().empty());
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_TRUE(model.refusedHosts().empty());
}

// The route answered, then every answer to the download broke off before a byte: the window
// says that the run waits for the network and when it tries again, keeps the bar where it was,
// and is back to the download once bytes flow.
TEST(InstallerModelRun, AWaitForTheNetworkIsShownUntilBytesFlowAgain) {
  ModelWorld world;
  // Headers that promise the whole package, with no body behind them: the transfer breaks off
  // before its first byte. Three of these come before the complete answer, so the run has to wait
  // and try again.
  const testing::LocalHttpServer::Route brokenOff{.announcedLength = world.packageBytes.size()};
  releaseService().routeInTurn(world.primaryPath, {brokenOff, brokenOff, brokenOff, {.body = world.packageBytes}});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  InstallerModel model;
  model.assignLang(Lang::en);
  struct Shown {
    std::string phase;
    bool waiting;
    std::string status;
    double fraction;
  };
  std::vector<Shown> shown;
  // Each change is copied as it happens, because the wait is over by the time the run ends and the
  // model then shows only its final state.
  QObject::connect(&model, &InstallerModel::changed, [&] {
    shown.push_back({caseName(model.phase().kind()), model.networkWait().has_value(), model.statusText(),
                     model.fraction()});
  });
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model, std::chrono::seconds(90)));
  ASSERT_EQ(model.phase().kind(), Kind::done);

  // The wait text takes an argument that changes from one attempt to the next. A control character
  // is put in its place and the text is cut there: from "abc \x01 d" only "abc " would be left,
  // and that part can be compared in each state shown.
  const std::string waitingWords = L::t(LKey::statusWaitingNetwork, Lang::en, {"\x01"});
  const std::string waitingPrefix = waitingWords.substr(0, waitingWords.find('\x01'));
  const auto firstWait = std::find_if(shown.begin(), shown.end(), [](const Shown& each) { return each.waiting; });
  ASSERT_NE(firstWait, shown.end()) << "the wait was never shown";
  EXPECT_EQ(firstWait->phase, "downloading");
  EXPECT_EQ(firstWait->status.rfind(waitingPrefix, 0), 0u) << firstWait->status;
  // Left while still downloading, with the plain phase line again.
  const auto back = std::find_if(firstWait, shown.end(), [](const Shown& each) { return !each.waiting; });
  ASSERT_NE(back, shown.end());
  EXPECT_EQ(back->phase, "downloading");
  EXPECT_EQ(back->status.rfind(waitingPrefix, 0), std::string::npos) << back->status;
  for (auto each = firstWait; each != back; ++each) {
    EXPECT_EQ(each->status.rfind(waitingPrefix, 0), 0u) << each->status;
    // Exact comparison of the fractions is meant: while nothing arrives the value must not be
    // changed at all, not even slightly.
    EXPECT_EQ(each->fraction, firstWait->fraction) << "the bar moved while waiting";
  }
  EXPECT_FALSE(model.networkWait());
}

}  // namespace
}  // namespace velmora
