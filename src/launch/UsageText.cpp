/*
 * Holds the two fixed texts behind --help and --version, which the main function writes to
 * standard output before it ends the process with status 0. Both already end in a line break, so
 * the caller adds none. Nothing here is derived from the option parsing: a changed mode, option,
 * status or variable has to be changed in this text too.
 */
#include "launch/UsageText.h"

namespace velmora {

// The raw literal is printed exactly as it stands, so its line breaks and leading spaces are the
// layout the user sees and must not follow the code's indentation. A closing parenthesis directly
// followed by a double quote inside the text would end the literal early.
std::string usageText() {
  return R"(Usage: velmora-installer [MODE] [OPTIONS]

Installs the current release of Velmora into the Applications folder.

Modes (the first that applies is taken):
  --selftest [--baked] [--install [--cancel-after SECONDS]] [--package FILE] [--target DIR]
             [--quit-running]
                  headless run of the pipeline with a plain-text report
                  (status 0 ok, 1 failed, 2 cancelled)
  --unattended [--target DIR] [--package FILE] [--log FILE] [--quit-running]
                  installs without a window or prompt, one line per phase
                  (status 0 installed, 1 failed, 2 command-line error,
                  3 Velmora is running, 4 cancelled by SIGINT/SIGTERM)
  --snapshot PATH [--phase idle|busy|done|failed] [--appearance light|dark] [--lang TAG]
                  renders the window offscreen into a PNG file
                  (status 0 written, 1 failed, 2 unknown language)
  --l10n [--lang TAG]
                  audits the string table and prints it (status 0, or 1 with problems)
  --detect        audits the language detection (status 0, or 1 when a case fails)
  --help          prints this text
  --version       prints the version
  (nothing)       opens the installer window and installs [--package FILE] [--target DIR]

Options:
  --package FILE  installs FILE instead of downloading, once the release's size and
                  SHA-256 (or a pinned build's signed release) confirm it; the file
                  itself is never changed. Velmora-<version>-<arch>.tar.xz beside the
                  installer is used the same way.
  --target DIR    target folder instead of /Applications (like VELMORA_TARGET_DIR)
  --log FILE      --unattended: the run's trace, a new file of mode 0600
  --quit-running  asks a running Velmora to quit before the placement and goes on once
                  it has (30 s at most; one that does not quit leaves everything as it was)

Environment:
  VELMORA_TARGET_DIR      target folder instead of /Applications
  VELMORA_SERVICE_HOSTS   comma-separated release-service base URLs
  VELMORA_LOG             file for the install pipeline's trace lines
  VELMORA_DL_TRACE        file for the downloader's trace lines
  VELMORA_WINDOW_SHOT     PATTERN[,D1:D2:...]: PNG captures of the live window
  VELMORA_STREAMING       0 turns off unpacking while downloading
)";
}

// Beginning with a std::string makes each + a string concatenation, which two bare literals would
// not allow.
std::string versionText() { return std::string("velmora-installer ") + VELMORA_VERSION + "\n"; }

}  // namespace velmora
