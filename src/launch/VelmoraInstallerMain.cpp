#include "launch/VelmoraInstallerMain.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "diagnostics/SelfTest.h"
#include "diagnostics/Snapshot.h"
#include "launch/AppDelegate.h"
#include "launch/LaunchMode.h"
#include "launch/Unattended.h"
#include "launch/UsageText.h"
#include "platform/StopToken.h"
#include "platform/TerminationSignals.h"
#include "platform/Trace.h"

namespace velmora::VelmoraInstallerMain {
namespace {

[[noreturn]] void endProcess(std::int32_t status) {
  std::fflush(nullptr);
  // Worker threads (a self-test cancel timer, say) may still run: skip static destructors.
  std::_Exit(status);
}

// The folder a package named as the release names it may lie in: the installer's own, and on
// macOS the one that holds the .app bundle. Nothing when the executable cannot be found.
std::optional<std::filesystem::path> packageFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  const fs::path executable = fs::weakly_canonical(fs::path(buffer.c_str()), error);
  if (error) return std::nullopt;
  // …/Velmora Installer.app/Contents/MacOS/velmora-installer: the bundle's folder.
  return executable.parent_path().parent_path().parent_path().parent_path();
#else
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path();
#endif
}

// A headless mode runs on a worker thread and must never need the main thread, which only
// waits here for its status. Ctrl-C or SIGTERM cancels it, so that it still cleans up; the
// signal is named by `announce`.
std::int32_t runHeadless(const std::function<std::int32_t(stop_token)>& mode,
                         const std::function<void(int signal)>& announce) {
  // A mutex and a condition rather than a semaphore: a thread blocked in pthread_cond_wait
  // still takes signals at once under a race checker, which holds them back from a thread
  // waiting on a bare futex.
  struct Handoff {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::int32_t status = 1;
    stop_source cancel;
  };
  // Shared, so the worker may still be leaving release() when the wait has returned.
  auto handoff = std::make_shared<Handoff>();
  TerminationSignals::watch([handoff, announce](int signal) {
    // The cancel first: the line waits for the trace lock, which a stuck writer may hold.
    handoff->cancel.request_stop();
    announce(signal);
  });
  const auto work = [handoff, mode] {
    const std::int32_t status = mode(handoff->cancel.get_token());
    std::lock_guard guard(handoff->lock);
    handoff->status = status;
    handoff->finished = true;
    handoff->changed.notify_all();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // no thread to be had: the self-test needs no main thread, so run it here
  }
  std::unique_lock guard(handoff->lock);
  handoff->changed.wait(guard, [&handoff] { return handoff->finished; });
  return handoff->status;
}

std::int32_t runSelfTestSynchronously(const std::vector<std::string>& arguments) {
  const std::optional<std::filesystem::path> folder = packageFolder();
  return runHeadless([&arguments, folder](stop_token stop) { return SelfTest::run(arguments, stop, folder); },
                     [](int signal) {
                       Trace::log(std::string("cancel        : received ") + TerminationSignals::signalName(signal));
                     });
}

std::int32_t runUnattended(const std::vector<std::string>& arguments) {
  const auto parsed = Unattended::parse(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::fputs((Unattended::line(*problem) + "; see --help\n").c_str(), stderr);
    return Unattended::kUsageError;
  }
  const Unattended::Options options = std::get<Unattended::Options>(parsed);
  const std::optional<std::filesystem::path> folder = packageFolder();
  return runHeadless([options, folder](stop_token stop) { return Unattended::run(options, stop, folder); },
                     [](int signal) {
                       const std::string text =
                           Unattended::line(std::string("cancelling (") + TerminationSignals::signalName(signal) + ")\n");
                       std::fputs(text.c_str(), stdout);
                       std::fflush(stdout);
                     });
}

// Standard error carries the snapshot's own lines only; Qt's notes about the headless
// platform (no runtime folder, no session) would get in their way. Real errors still show.
void keepQtQuiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Headless, whatever display the environment names.
std::int32_t renderSnapshot(int argc, char** argv, const LaunchMode& mode) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(keepQtQuiet);
  QApplication app(argc, argv);
  return Snapshot::render(mode.snapshotPath, mode.phase, mode.appearance, mode.lang);
}

// The window's event loop. Closing the window, the Close button, a quit request and Ctrl-C or
// SIGTERM all end it through the application's normal termination, which cancels the model;
// leaving this function waits for the run to wind down.
int runWindowed(int argc, char** argv, const LaunchMode& mode) {
  // The signal watcher outlives the application object: it may ask it to quit only while the
  // application exists.
  struct QuitTarget {
    std::mutex lock;
    QCoreApplication* application = nullptr;
  };
  static QuitTarget quitTarget;
  QApplication app(argc, argv);
  {
    std::lock_guard guard(quitTarget.lock);
    quitTarget.application = &app;
  }
  TerminationSignals::watch([](int) {
    std::lock_guard guard(quitTarget.lock);
    // By name: nothing of ours is allocated on this thread for the main thread to free.
    if (quitTarget.application) QMetaObject::invokeMethod(quitTarget.application, "quit", Qt::QueuedConnection);
  });
  {
    AppDelegate delegate;
    PipelineOptions options;
    if (mode.package) options.packageFile = *mode.package;
    options.packageFolder = packageFolder();
    delegate.model().setPipelineOptions(std::move(options));
    QTimer::singleShot(0, &delegate, &AppDelegate::didFinishLaunching);
    app.exec();
    // Explicitly, before anything is destroyed: the run stops and is waited for.
    delegate.shutdown();
  }
  std::lock_guard guard(quitTarget.lock);
  quitTarget.application = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (`… --selftest --install | head -1`) makes writes fail, never ends
  // an install half way.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv, argv + argc);
  const LaunchMode mode = selectLaunchMode(arguments);
  // The target folder is read where the placement needs it, as the variable is.
  if (mode.target && !mode.target->empty()) ::setenv("VELMORA_TARGET_DIR", mode.target->c_str(), 1);
  switch (mode.kind) {
    case LaunchModeKind::selfTest:
      endProcess(runSelfTestSynchronously(arguments));
    case LaunchModeKind::unattended:
      endProcess(runUnattended(arguments));
    case LaunchModeKind::snapshot:
      endProcess(renderSnapshot(argc, argv, mode));
    case LaunchModeKind::stringTableAudit:
      endProcess(Snapshot::auditLanguage(mode.lang));
    case LaunchModeKind::detectionAudit:
      endProcess(Snapshot::auditDetection());
    case LaunchModeKind::help:
      std::fputs(usageText().c_str(), stdout);
      endProcess(0);
    case LaunchModeKind::version:
      std::fputs(versionText().c_str(), stdout);
      endProcess(0);
    case LaunchModeKind::windowed:
      return runWindowed(argc, argv, mode);
  }
  return 0;
}

}  // namespace velmora::VelmoraInstallerMain
