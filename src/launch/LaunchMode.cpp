/*
 * Turns the argument vector into a LaunchMode. The option values are collected first, whatever the
 * mode; then a chain of tests picks one kind, and its order is the precedence when several mode
 * options are given.
 */
#include "launch/LaunchMode.h"

#include <algorithm>

namespace velmora {
namespace {

bool hasOption(const std::vector<std::string>& args, const std::string& option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// Only the first occurrence counts; its value is the next element, taken verbatim.
std::optional<std::string> optionValue(const std::vector<std::string>& args,
                                       const std::string& option) {
  const auto it = std::find(args.begin(), args.end(), option);
  // An option standing last has no value and counts as missing. Any next element is accepted, even
  // another option: "--phase --selftest" sets the phase to "--selftest" and still selects the
  // self-test.
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

}  // namespace

LaunchMode selectLaunchMode(const std::vector<std::string>& arguments) {
  LaunchMode mode;
  mode.phase = optionValue(arguments, "--phase").value_or("idle");
  mode.appearance = optionValue(arguments, "--appearance");
  mode.lang = optionValue(arguments, "--lang");
  mode.target = optionValue(arguments, "--target");
  mode.package = optionValue(arguments, "--package");

  // With "--selftest --snapshot out.png" this branch wins and snapshotPath stays empty.
  if (hasOption(arguments, "--selftest")) {
    mode.kind = LaunchModeKind::selfTest;
  } else if (hasOption(arguments, "--unattended")) {
    // Here only the mode is chosen; Unattended::parse() checks the arguments strictly.
    mode.kind = LaunchModeKind::unattended;
  } else if (const auto path = optionValue(arguments, "--snapshot")) {
    mode.kind = LaunchModeKind::snapshot;
    mode.snapshotPath = *path;
  } else if (hasOption(arguments, "--l10n")) {
    mode.kind = LaunchModeKind::stringTableAudit;
  } else if (hasOption(arguments, "--detect")) {
    mode.kind = LaunchModeKind::detectionAudit;
  } else if (hasOption(arguments, "--help")) {
    // Asked for instead of the window, never in place of another mode.
    mode.kind = LaunchModeKind::help;
  } else if (hasOption(arguments, "--version")) {
    mode.kind = LaunchModeKind::version;
  } else {
    // A "--snapshot" without a path does not select snapshot mode, so alone it ends here.
    mode.kind = LaunchModeKind::windowed;
  }
  return mode;
}

}  // namespace velmora
