#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FaultRow.h"
#include "PrivateMounts.h"
#include "platform/ToolTable.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora::devservice {
class RunningService;
}

namespace velmora::testing {
class LocalHttpServer;
class RunningChild;
class TestCertificate;
}  // namespace velmora::testing

namespace velmora::faults {

// The folders whose contents a row must leave alone, captured entry by entry.
struct Snapshot {
  std::map<std::string, std::string> target;   // the Applications folder
  std::map<std::string, std::string> tmp;      // the temporary folder (TMPDIR)
  std::map<std::string, std::string> outside;  // where hostile packages aim
};

// One row's world: its package on a release service of its own, a target folder with an
// earlier installation in it, a private temporary folder, a folder outside both that hostile
// packages aim at, and the row's machine fault. Everything goes away with the object.
class FaultWorld {
 public:
  // Why this row cannot run here (for GTEST_SKIP), empty when it can.
  static std::string cannotRun(const FaultRow& row);

  explicit FaultWorld(const FaultRow& row);
  ~FaultWorld();
  FaultWorld(const FaultWorld&) = delete;
  FaultWorld& operator=(const FaultWorld&) = delete;

  const Facts& facts() const { return facts_; }
  const Snapshot& before() const { return before_; }
  Snapshot snapshot() const;

  // The self-test's environment: the service (asked twice, as two hosts), the target folder,
  // the temporary folder, the row's own variables; no proxy, no trace file, no desktop.
  std::map<std::string, std::optional<std::string>> selfTestEnvironment() const;
  // The same for the model in this process, until destroyed; VELMORA_LOG names traceFile.
  std::unique_ptr<std::list<testing::ScopedEnvironment>> modelEnvironment() const;
  // The tool table the model must use for this row, when it is not the system's.
  const std::optional<ToolTable>& tools() const { return tools_; }

  // Checks what must hold after any run: nothing left in the temporary folder, nothing outside
  // touched, and the target folder as it was, or holding just the new installation.
  void expectNothingLostOrLeft(bool installed) const;

  testing::TempDir root;
  const fs::path packages = root / "service" / "packages";
  const fs::path traceFile = root / "service" / "trace.log";
  const fs::path target = root / "Applications";
  const fs::path tmp = root / "tmp";
  const fs::path outside = root / "outside";

 private:
  void prepareMachine(const FaultRow& row);
  void plantEarlierInstallation();
  void startService(const FaultRow& row);
  void answerOverHttps();

  std::map<std::string, std::string> environment_;
  Local local_ = Local::none;
  Facts facts_;
  Snapshot before_;
  std::optional<ToolTable> tools_;
  std::list<testing::ScopedMount> mounts_;
  std::unique_ptr<testing::TestCertificate> certificate_;
  std::unique_ptr<testing::LocalHttpServer> httpsHost_;
  std::unique_ptr<testing::RunningChild> product_;
  std::unique_ptr<devservice::RunningService> service_;  // last: stops before the rest goes
};

// The service's base URL, the same for every world of this process: the model reads its
// hosts once per process.
std::string serviceBase();

// A self-test report's last time-stamped line, stamp removed, and the lines that continue it
// (a description may span several).
std::vector<std::string> reportTail(const std::string& out);

}  // namespace velmora::faults
