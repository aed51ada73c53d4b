// velmora-codesign-check --verify [--deep] [--strict] APP
//
// Our stand-in for `codesign --verify` where macOS's tool does not exist: it verifies the
// code-directory page hashes embedded in every slice of the bundle's main executable.
// Status 0 when all verify; 1 with one line on standard error saying why not; 2 for a
// command line it does not understand. Nested code is not looked at.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "SignatureVerifier.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;

bool understood(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  const auto options = std::vector<std::string>(args.begin(), args.end() - 1);
  const auto known = [](const std::string& o) {
    return o == "--verify" || o == "--deep" || o == "--strict";
  };
  return std::all_of(options.begin(), options.end(), known) &&
         std::find(options.begin(), options.end(), "--verify") != options.end();
}

// Control characters blanked, so the report stays one line whatever the names hold.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> bundleProblem(const fs::path& app) {
  std::optional<std::string> executableName;
  try {
    executableName =
        velmora::readPropertyListText(app / "Contents" / "Info.plist", "CFBundleExecutable");
  } catch (const std::exception&) {
    return "unreadable: Contents/Info.plist cannot be read as a property list";
  }
  if (!executableName) return "unreadable: Contents/Info.plist names no CFBundleExecutable";
  const auto bytes = readFile((app / "Contents" / "MacOS").string() + "/" + *executableName);
  if (!bytes || bytes->empty()) {
    return "unreadable: the main executable Contents/MacOS/" + *executableName + " cannot be read";
  }
  return velmora::codesign::signatureProblem(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!understood(args)) {
    std::fprintf(stderr, "usage: velmora-codesign-check --verify [--deep] [--strict] APP\n");
    return 2;
  }
  const fs::path app = args.back();
  if (const auto problem = bundleProblem(app)) {
    const fs::path bundle = app.has_filename() ? app : app.parent_path();
    std::fprintf(stderr, "%s\n", oneLine(bundle.filename().string() + ": " + *problem).c_str());
    return 1;
  }
  return 0;
}
