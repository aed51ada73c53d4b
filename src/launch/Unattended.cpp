/*
 * Installs without a window: parse() turns the arguments into Options or an error text, and run()
 * takes them through the install pipeline and returns a status code. One callback receives the
 * pipeline's events and feeds two outputs, short prefixed lines on stdout and a detailed trace in
 * the optional log file. The log must open and the target folder must be writable before the
 * pipeline starts. Standard output, the log and the remembered package file each have their own
 * mutex, because events may be reported from different threads.
 */
#include "launch/Unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>

#include "download/DownloadError.h"
#include "install/Installer.h"
#include "l10n/L.h"
#include "pipeline/InstallPipeline.h"
#include "platform/OwnedDescriptor.h"
#include "platform/PrintableText.h"
#include "platform/Trace.h"
#include "platform/Url.h"
#include "platform/Overloaded.h"

namespace velmora::Unattended {
namespace fs = std::filesystem;
using namespace PipelineEvents;

namespace {

// Printed at once, one line at a time, whichever thread reports: a tool reading the output
// sees each phase as it begins.
void say(const std::string& text) {
  static std::mutex lock;
  const std::string out = line(text) + "\n";
  std::lock_guard guard(lock);
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Into a pipe or a file, stdout is normally buffered in blocks, so without the flush a reader
  // would get the phases late and in bunches.
  std::fflush(stdout);
}

// The pipeline's names of its steps, but for the placement, which a managing tool calls installing.
std::string phaseName(PipelineStep step) {
  return step == PipelineStep::copying ? "installing" : caseName(step);
}

// The run's trace, into a file of its own: made anew (whatever had the name goes first, a link
// itself and not what it points to), 0600, and written through the descriptor opened here, so
// no later change of the name redirects it. Every line has its URLs masked.
class TraceFile {
 public:
  // Nothing, or the reason the file could not be made.
  std::optional<std::string> open(const std::string& path) {
    // A name that does not exist yet is the normal case and no error. Any other failure, such as
    // the path being a directory, ends the attempt with the system's reason.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    // O_EXCL makes this fail if something takes the name again between the unlink and the open.
    // O_CLOEXEC keeps the descriptor from programs this process executes.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd_.get() < 0) return std::string(std::strerror(errno));
    return std::nullopt;
  }

  void write(std::string_view message) {
    // Callers trace without asking whether a log was requested; with no descriptor open, each call
    // ends here.
    if (fd_.get() < 0) return;
    std::string text = maskedUrls(message);
    // Line breaks inside a message become spaces, so text from outside cannot look like a further
    // trace entry.
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string entry = Trace::formatLine(now, text);
    std::lock_guard guard(lock_);
    // A trace that cannot be written must not disturb the install.
    std::size_t done = 0;
    // A write may take only part of the entry: if 40 of 100 bytes went out, the next round starts
    // at byte 40. An interrupted call is repeated from the same place, and any other failure drops
    // the rest of the entry. The lock is held over the whole loop so that entries from two threads
    // do not mix.
    while (done < entry.size()) {
      const ssize_t written = ::write(fd_.get(), entry.data() + done, entry.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<std::size_t>(written);
    }
  }

 private:
  std::mutex lock_;
  OwnedDescriptor fd_;
};

// Writes the trace lines for one event. The visit needs a handler for each event type, so a new
// type does not compile until it is given one; the types with an empty handler leave no line in
// the log.
void traceEvent(TraceFile& trace, const PipelineEvent& event) {
  std::visit(
      Overloaded{
          [&](const StepStarted& started) { trace.write(std::string("step: ") + caseName(started.step)); },
          [&](const Detected& detected) {
            trace.write("detected arch=" + rawValue(detected.detection.arch) + " (" + detected.detection.evidence + ")");
          },
          [&](const Resolved& resolved) {
            const ResolvedPackage& package = resolved.package;
            // A size or digest the release does not state is written as "nil", which keeps it
            // apart from a real value such as 0.
            trace.write("resolved version=" + printableText(package.version) + " from " + package.resolvedFrom +
                        " size=" + (package.expectedSize ? std::to_string(*package.expectedSize) : "nil") +
                        " sha256=" + package.sha256.value_or("nil"));
            for (const Mirror& mirror : package.mirrors) {
              trace.write("  route [" + printableText(mirror.source) + "] " + mirror.url.text);
            }
            for (const RefusedHost& refused : package.refusedHosts) {
              trace.write("  refused " + refused.host + ": " + refused.detail);
            }
          },
          [&](const Probed& probed) { trace.write("probed: " + probed.probe.note); },
          [&](const WorkFolderReady& ready) { trace.write("work folder " + ready.folder.string()); },
          [&](const RouteStarted& started) {
            trace.write("route " + std::to_string(started.number) + ": " + started.route.url.text);
          },
          [&](const RouteFailed& failed) {
            trace.write("route " + std::to_string(failed.number) + " failed: " + failed.error.description);
          },
          [&](const PackageFromFile& from) { trace.write("package from file " + from.file.string()); },
          [](const Progress&) {},
          [&](const Downloaded& downloaded) {
            trace.write("downloaded " + std::to_string(downloaded.file.size) + " bytes sha256=" + downloaded.file.sha256);
          },
          [&](const Verified&) { trace.write("verified"); },
          [&](const Extracted& extracted) {
            trace.write("extracted -> " + extracted.plan.destinationApp.string() +
                        (extracted.plan.needsPrivilege ? " (needs administrator rights)" : ""));
          },
          [&](const SignatureChecked& checked) {
            trace.write(checked.note ? "codesign note: " + *checked.note : std::string("codesign ok"));
          },
          [](const PlacementProgress&) {},
          [](const WaitingForNetwork&) {},
      },
      event);
}

// The failure in English, as a tool's log should keep it.
std::string failureText(const PipelineOutcome& outcome, const std::optional<fs::path>& packageFile) {
  // For a package taken from a file, a size or digest mismatch names the file and both values, for
  // example "app.zip: size mismatch, expected 1000 bytes, actual 400 bytes". Other failures, and
  // mismatches without a package file, go on to the general text below.
  if (outcome.downloadError && packageFile) {
    const std::string name = printableText(packageFile->filename().string());
    if (const auto* size = outcome.downloadError->as<DownloadError::SizeMismatch>()) {
      return name + ": size mismatch, expected " + std::to_string(size->expected) + " bytes, actual " +
             std::to_string(size->actual) + " bytes";
    }
    if (const auto* digest = outcome.downloadError->as<DownloadError::ChecksumMismatch>()) {
      return name + ": SHA-256 mismatch, expected " + digest->expected + ", actual " + digest->actual;
    }
  }
  const L10nText& text = outcome.error.userText;
  std::string english = L::t(text.key, Lang::en, text.args);
  // The generic text says nothing by itself: the description goes with it.
  if (text.key == LKey::errGeneric && !outcome.error.description.empty()) {
    english += " (" + printableText(outcome.error.description) + ")";
  }
  return english;
}

bool mayWrite(const fs::path& folder) {
  // AT_EACCESS tests with the effective user and group, the ones that later writes are judged by,
  // where the default would use the real ones. A folder that does not exist also fails the test,
  // except for root, who is not tested.
  return ::geteuid() == 0 || ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

// Does the work of run() in a fixed order: open the log, check the target, run the pipeline, then
// turn the outcome into a last line and a status code. It may throw; run() catches that.
std::int32_t runChecked(const Options& options, stop_token stop, const std::optional<fs::path>& packageFolder) {
  TraceFile trace;
  if (options.log) {
    // A log that was asked for but cannot be made ends the run before anything is installed,
    // unlike a later write error, which is ignored.
    if (const auto reason = trace.open(*options.log)) {
      say("failed: cannot create the log file " + printableText(*options.log) + ": " + *reason);
      return kFailed;
    }
  }
  const fs::path target = Installer::applicationsDir();
  trace.write("unattended: target=" + target.string() + " package=" + options.package.value_or("none") +
              " root=" + (::geteuid() == 0 ? "true" : "false"));
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name)) {
      // A value with a scheme goes on unchanged, because write() masks URLs. One without is cut
      // here: "user:word@host:8080" is logged as "***@host:8080". The last "@" is used since a
      // password may itself contain one.
      std::string shown = value;
      // Without a scheme the credentials are still all before the last "@".
      if (const std::size_t at = shown.rfind('@'); at != std::string::npos && shown.find("://") == std::string::npos) {
        shown = "***" + shown.substr(at);
      }
      trace.write(std::string("proxy: ") + name + "=" + shown);
    }
  }
  // Nothing would ask for rights later: a folder that cannot be written ends the run now,
  // before anything is downloaded.
  if (!mayWrite(target)) {
    const std::string text = "cannot write to " + printableText(target.string()) +
                             "; run as root (administrator rights) or choose a writable --target";
    trace.write("failed: " + text);
    say("failed: " + text);
    return kFailed;
  }

  PipelineOptions pipeline;
  if (options.package) pipeline.packageFile = fs::path(*options.package);
  pipeline.packageFolder = packageFolder;
  pipeline.mayAskForAdministrator = false;
  pipeline.quitRunning = options.quitRunning;
  std::optional<fs::path> packageFile;
  std::mutex packageLock;
  const PipelineOutcome outcome = InstallPipeline::run(
      pipeline,
      [&](const PipelineEvent& event) {
        // The log gets the event first, then stdout gets its line if it is a started step or a
        // package file; other events appear in the log alone.
        traceEvent(trace, event);
        if (const auto* started = std::get_if<StepStarted>(&event)) say(phaseName(started->step));
        if (const auto* from = std::get_if<PackageFromFile>(&event)) {
          {
            // The inner block releases this lock before say() takes its own, so the two are never
            // held together.
            std::lock_guard guard(packageLock);
            packageFile = from->file;
          }
          say("using package " + printableText(from->file.string()));
        }
      },
      stop);

  // The outcome's kind is looked at before the stop request, so an install that finished is
  // reported as installed even if a stop came in meanwhile.
  switch (outcome.kind) {
    case PipelineOutcome::Kind::installed: {
      // Without a plan in the outcome, the target folder is named instead of the app's own path.
      const std::string destination = outcome.plan ? outcome.plan->destinationApp.string() : target.string();
      trace.write("installed " + destination);
      say("installed " + printableText(destination));
      return kInstalled;
    }
    case PipelineOutcome::Kind::probed:
    case PipelineOutcome::Kind::cancelled:
      trace.write("cancelled");
      say("cancelled");
      return kCancelled;
    case PipelineOutcome::Kind::failed:
      break;
  }
  // Whatever a stopped step ran into on its way down, the run was cancelled.
  if (stop.stop_requested()) {
    trace.write("cancelled (" + outcome.error.description + ")");
    say("cancelled");
    return kCancelled;
  }
  std::optional<fs::path> file;
  {
    std::lock_guard guard(packageLock);
    file = packageFile;
  }
  const std::string text = failureText(outcome, file);
  trace.write("failed: " + outcome.error.description);
  say("failed: " + text);
  // The text key decides the code: only errRunning gives kAppRunning, so a calling tool can tell a
  // running app from other failures. Changing the key that error carries would change the code
  // too.
  return outcome.error.userText.key == LKey::errRunning ? kAppRunning : kFailed;
}

}  // namespace

std::string line(const std::string& text) { return "velmora-installer: " + text; }

// Returns the options, or a text saying what is wrong with the first argument that does not fit.
// Unlike selectLaunchMode(), it skips element 0, the program path, and refuses arguments it does
// not know.
std::variant<Options, std::string> parse(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--unattended") continue;
    if (argument == "--quit-running") {
      options.quitRunning = true;
      continue;
    }
    // The slot points at the field the option fills, so the value checks below are written once
    // for all three.
    std::optional<std::string>* slot = argument == "--target"    ? &options.target
                                       : argument == "--package" ? &options.package
                                       : argument == "--log"     ? &options.log
                                                                 : nullptr;
    if (!slot) return "unknown argument " + printableText(argument);
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return argument + " needs a value";
    // The first occurrence wins, as in selectLaunchMode(). A repeated option must still have a
    // value, which is skipped like the first: "--target /a --target /b" keeps "/a".
    if (!*slot) *slot = arguments[i + 1];
    ++i;
  }
  return options;
}

std::int32_t run(const Options& options, stop_token stop, const std::optional<fs::path>& packageFolder) {
  try {
    return runChecked(options, std::move(stop), packageFolder);
  } catch (...) {
    // By now runChecked() has been left and its trace object is gone, so the error is reported on
    // stdout only.
    say("failed: " + printableText(describeError(std::current_exception()).description));
    return kFailed;
  }
}

}  // namespace velmora::Unattended
