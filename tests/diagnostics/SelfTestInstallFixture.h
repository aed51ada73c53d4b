#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PackageMaker.h"
#include "host/HostArch.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora::testing {

// A release service on 127.0.0.1 that offers one fixture package on two routes, a target
// folder and a private temporary folder, for running `--selftest --install` for real.
class SelfTestInstallFixture {
 public:
  explicit SelfTestInstallFixture(const fixtures::PackageRecipe& recipe = {});

  // The service answer: the package's real size and digest unless replaced.
  struct Answer {
    std::optional<std::int64_t> fileSize;
    std::optional<std::string> fileSha256;
    std::optional<std::string> releaseSignature;  // the member's JSON
  };
  void answer(const Answer& answer);

  // Runs the installer's self-test with the given extra arguments.
  ProgramResult run(const std::vector<std::string>& extraArguments = {}) const;
  // The environment of run(): the service, the target folder, TMPDIR, no proxies.
  std::map<std::string, std::optional<std::string>> environment() const;
  // "--selftest --install" and the extra arguments.
  static std::vector<std::string> arguments(const std::vector<std::string>& extraArguments = {});

  // The report's time-stamped lines from "download      : start" on, stamps removed.
  static std::vector<std::string> installLines(const std::string& out);

  // Entries of the private temporary folder whose name marks a self-test's work folder.
  std::vector<std::string> leftoverWorkFolders() const;

  static constexpr const char* kPrimaryPath = "/primary/Velmora-2.0.33.tar.xz";
  static constexpr const char* kMirrorPath = "/mirror/Velmora-2.0.33.tar.xz";

  TempDir root;
  LocalHttpServer server;
  std::filesystem::path target;
  std::filesystem::path tmp;
  std::string packageBytes;
  std::string digest;
};

// The architecture the self-test detects on this machine, and the other one.
HostArch hostArch();
HostArch otherArch();

}  // namespace velmora::testing
