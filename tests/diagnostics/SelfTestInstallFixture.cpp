#include "SelfTestInstallFixture.h"

#include <fstream>
#include <sstream>

#include "download/SHA256Hasher.h"
#include "host/ArchitectureDetector.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// target and tmp are built from root, which works because the class declares root before them.
SelfTestInstallFixture::SelfTestInstallFixture(const fixtures::PackageRecipe& recipe)
    : target(root / "Applications"), tmp(root / "tmp") {
  fs::create_directories(target);
  fs::create_directories(tmp);
  const fs::path package = root / "Velmora-2.0.33.tar.xz";
  fixtures::makePackage(package, recipe);
  std::ifstream in(package, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  packageBytes = bytes.str();
  SHA256Hasher hasher;
  hasher.update(packageBytes);
  digest = hasher.finalize();
  server.route(kPrimaryPath, {.body = packageBytes});
  server.route(kMirrorPath, {.body = packageBytes});
  // This comes last because the answer needs the size and digest of the finished package.
  answer({static_cast<std::int64_t>(packageBytes.size()), digest});
}

void SelfTestInstallFixture::answer(const Answer& answer) {
  std::string result = R"({"latestVersion": "2.0.33", "downloadUrl": ")" + server.url(kPrimaryPath) + R"(",)";
  result += R"( "fileSize": )" + std::to_string(answer.fileSize.value_or(0)) + ",";
  if (answer.fileSha256) result += R"( "fileSha256": ")" + *answer.fileSha256 + R"(",)";
  result += R"( "mirrors": [{"source": "mirror", "url": ")" + server.url(kMirrorPath) + R"("}]})";
  server.route("/device/v1/releases/latest",
               {.body = R"({"succeed": true, "result": )" + result +
                            (answer.releaseSignature ? R"(, "releaseSignature": )" + *answer.releaseSignature : "") + "}",
                .contentType = "application/json"});
}

std::vector<std::string> SelfTestInstallFixture::arguments(const std::vector<std::string>& extraArguments) {
  std::vector<std::string> all{"--selftest", "--install"};
  all.insert(all.end(), extraArguments.begin(), extraArguments.end());
  return all;
}

ProgramResult SelfTestInstallFixture::run(const std::vector<std::string>& extraArguments) const {
  return runProgram(installerExe(), arguments(extraArguments), environment());
}

std::map<std::string, std::optional<std::string>> SelfTestInstallFixture::environment() const {
  std::map<std::string, std::optional<std::string>> env{
      {"VELMORA_SERVICE_HOSTS", server.base()},
      {"VELMORA_TARGET_DIR", target.string()},
      {"TMPDIR", tmp.string()},
  };
  // A proxy set on the developer's machine could otherwise take the requests meant for 127.0.0.1.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env[name] = std::nullopt;
  }
  return env;
}

// Once the start line is seen, started stays true and each later stamped line is kept; lines
// without a stamp are skipped throughout. The result is empty if the download never started.
std::vector<std::string> SelfTestInstallFixture::installLines(const std::string& out) {
  std::vector<std::string> lines;
  bool started = false;
  for (const auto& line : splitLines(out)) {
    if (!hasTimestamp(line)) continue;
    const std::string text = withoutTimestamp(line);
    started = started || text == "download      : start";
    if (started) lines.push_back(text);
  }
  return lines;
}

std::vector<std::string> SelfTestInstallFixture::leftoverWorkFolders() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tries only the start of the name, which makes it a prefix test.
    if (name.rfind("VelmoraInstaller-selftest-", 0) == 0) names.push_back(name);
  }
  return names;
}

HostArch hostArch() { return ArchitectureDetector::detect().arch; }

HostArch otherArch() { return hostArch() == HostArch::arm64 ? HostArch::x64 : HostArch::arm64; }

}  // namespace velmora::testing
