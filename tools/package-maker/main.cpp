// velmora-make-package OUTPUT [options]
//
// Writes a test package of the Velmora desktop application (see README.md for the options).
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "PackageMaker.h"

namespace {

using namespace velmora::fixtures;

constexpr const char* kUsage =
    "usage: velmora-make-package OUTPUT [--arch x86_64|arm64|universal] [--unsigned] [--sha1]\n"
    "         [--binary-plist] [--version V] [--identifier ID]\n"
    "         [--layout standard|no-bundle|nested|upper-case]\n"
    "         [--defect no-info-plist|no-executable-entry|no-executable] [--corrupt]\n"
    "         [--hostile KIND [--hostile-target T] [--bomb-size BYTES]]\n"
    "  KIND: fifo-info-plist info-plist-to-dev-zero huge-info-plist bundle-symlink\n"
    "        escaping-symlink absolute-symlink executable-symlink climbing-executable\n"
    "        stray-member device-node set-id-files bomb deep-bomb deep-info-plist\n";

// What one run was asked for. The recipe starts from PackageRecipe's defaults and options
// overwrite single fields of it; when corrupt is set, main writes the corrupt file and does not
// look at the recipe.
struct CommandLine {
  std::string output;
  PackageRecipe recipe;
  bool corrupt = false;
};

// Looks a word up among an option's choices. An unknown word gives false and leaves into as it
// was, so parse can pass the refusal straight on.
template <typename T>
bool pick(const std::map<std::string, T>& choices, const std::string& word, T& into) {
  const auto found = choices.find(word);
  if (found == choices.end()) return false;
  into = found->second;
  return true;
}

// Reads the arguments after the program name from left to right and returns false at the first one
// it cannot take; line may then be half filled, and main does not use it. A repeated option
// overwrites its field, so of "--version 1 --version 2" the second counts.
bool parse(const std::vector<std::string>& args, CommandLine& line) {
  // The output path must come first, so an option in its place is refused rather than taken as a
  // file name.
  if (args.empty() || args.front().starts_with("--")) return false;
  line.output = args.front();
  auto& bundle = line.recipe.bundle;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Options without a value are matched first, and the !hasValue branch then ends the parse, so
    // each args[++i] below stays inside the vector. What follows is taken as the value whatever it
    // looks like: "--version --sha1" sets the version to "--sha1".
    const bool hasValue = i + 1 < args.size();
    if (option == "--unsigned")
      bundle.executable.sign = false;
    else if (option == "--sha1")
      bundle.executable.hash = velmora::macho::HashType::sha1;
    else if (option == "--binary-plist")
      bundle.plist = PlistFormat::binary;
    else if (option == "--corrupt")
      line.corrupt = true;
    else if (!hasValue)
      return false;
    else if (option == "--version")
      bundle.version = args[++i];
    else if (option == "--identifier")
      bundle.executable.identifier = args[++i];
    else if (option == "--arch") {
      // The ++i in the call fetches the value and also makes the loop step past it, so it is not
      // read again as an option.
      if (!pick<Architectures>({{"x86_64", Architectures::x86_64},
                                {"arm64", Architectures::arm64},
                                {"universal", Architectures::universal}},
                               args[++i], bundle.executable.architectures))
        return false;
    } else if (option == "--layout") {
      if (!pick<PackageLayout>({{"standard", PackageLayout::standard},
                                {"no-bundle", PackageLayout::noBundle},
                                {"nested", PackageLayout::nestedBundle},
                                {"upper-case", PackageLayout::upperCaseSuffix}},
                               args[++i], line.recipe.layout))
        return false;
    } else if (option == "--hostile") {
      // Hostility::none has no word here: it is the recipe's default and holds when --hostile is
      // left out.
      if (!pick<Hostility>({{"fifo-info-plist", Hostility::fifoInfoPlist},
                            {"info-plist-to-dev-zero", Hostility::infoPlistToDevZero},
                            {"huge-info-plist", Hostility::hugeInfoPlist},
                            {"bundle-symlink", Hostility::bundleSymlink},
                            {"escaping-symlink", Hostility::escapingSymlink},
                            {"absolute-symlink", Hostility::absoluteSymlink},
                            {"executable-symlink", Hostility::executableSymlink},
                            {"climbing-executable", Hostility::climbingExecutable},
                            {"stray-member", Hostility::strayMember},
                            {"device-node", Hostility::deviceNode},
                            {"set-id-files", Hostility::setIdFiles},
                            {"bomb", Hostility::bomb},
                            {"deep-bomb", Hostility::deepBomb},
                            {"deep-info-plist", Hostility::deepInfoPlist}},
                           args[++i], line.recipe.hostility))
        return false;
    } else if (option == "--hostile-target") {
      line.recipe.target = args[++i];
    } else if (option == "--bomb-size") {
      const std::string& value = args[++i];
      // Digits alone, so a sign or a suffix as in "5M" is refused. Fifteen digits reach at most
      // 999999999999999, well within 64 bits, so std::stoull below can neither overflow nor meet
      // text it cannot convert.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 15)
        return false;
      line.recipe.bombBytes = std::stoull(value);
    } else if (option == "--defect") {
      if (!pick<BundleDefect>({{"no-info-plist", BundleDefect::noInfoPlist},
                               {"no-executable-entry", BundleDefect::noExecutableEntry},
                               {"no-executable", BundleDefect::noExecutable}},
                              args[++i], bundle.defect))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (!parse(std::vector<std::string>(argv + 1, argv + argc), line)) {
    std::fputs(kUsage, stderr);
    // Exit code 2 means a command line that was not understood; 1, below, means that writing the
    // package failed.
    return 2;
  }
  // Both writers report failure by throwing, for example makePackage for a deviceNode package
  // without root.
  try {
    if (line.corrupt)
      writeCorruptPackage(line.output);
    else
      makePackage(line.output, line.recipe);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-make-package: %s\n", e.what());
    return 1;
  }
  return 0;
}
