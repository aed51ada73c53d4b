// velmora-codesign-check --verify [--deep] [--strict] APP
//
// Our stand-in for `codesign --verify` where macOS's tool does not exist: it verifies the
// code-directory page hashes embedded in every slice of the bundle's main executable, reading
// it piece by piece, and refuses bytes that no hash covers.
// Status 0 when all verify; 1 with one line on standard error saying why not; 2 for a
// command line it does not understand. Nested code is not looked at.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "SignatureVerifier.h"
#include "platform/FileName.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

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

// The main executable's problem: it must be a regular file inside Contents/MacOS, named by a
// plain file name, and is read piece by piece.
std::optional<std::string> executableProblem(const fs::path& app, const std::string& name) {
  if (!velmora::isSingleFileName(name)) {
    return "unreadable: Contents/Info.plist names no single file as CFBundleExecutable";
  }
  const std::string shown = "the main executable Contents/MacOS/" + name;
  const fs::path path = app / "Contents" / "MacOS" / name;
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular) {
    return "unreadable: " + shown + " is not a regular file";
  }
  try {
    const velmora::RegularFile file(path);
    if (file.size() == 0) return "unreadable: " + shown + " cannot be read";
    return velmora::codesign::signatureProblem(
        velmora::codesign::FileReader(file.descriptor(), file.size()));
  } catch (const fs::filesystem_error&) {
    return "unreadable: " + shown + " cannot be read";
  } catch (const std::system_error& e) {
    return "unreadable: " + shown + ": " + e.what();
  }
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
  return executableProblem(app, *executableName);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!understood(args)) {
    std::fprintf(stderr, "usage: velmora-codesign-check --verify [--deep] [--strict] APP\n");
    return 2;
  }
  const fs::path app = args.back();
  std::optional<std::string> problem;
  try {
    problem = bundleProblem(app);
  } catch (const std::exception& e) {
    problem = std::string("unreadable: ") + e.what();
  }
  if (problem) {
    const fs::path bundle = app.has_filename() ? app : app.parent_path();
    std::fprintf(stderr, "%s\n", oneLine(bundle.filename().string() + ": " + *problem).c_str());
    return 1;
  }
  return 0;
}
