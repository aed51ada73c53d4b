#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "l10n/LKey.h"
#include "model/InstallPhase.h"

// One row of the fault matrix: a world that goes wrong in one way, and what the self-test and
// the window must make of it. Every row is run through both where it can be, and every run is
// also checked for what must hold whatever the fault: no work folder left, nothing written
// outside it, and the earlier installation byte for byte as it was (or, when the row installs,
// replaced as a whole).
namespace velmora::faults {

namespace fs = std::filesystem;

// What a row's world knows once its package exists; expected texts are made from it.
struct Facts {
  std::int64_t size = 0;  // the package file's bytes, as the service announces them
  std::string digest;
  fs::path root;  // the world's folder
};

// Writes the package file that the release service offers; `root` is the world's folder.
using PackageMaker = std::function<void(const fs::path& archive, const fs::path& root)>;

// A fault of the machine rather than of the network or the package.
enum class Local {
  none,
  workVolumeSmall,    // the temporary folder is a 16 MiB volume: a runaway body fills it, not the disk
  workVolumeFull,     // the temporary folder's file system has no space left at all
  workVolumeFillsUp,  // it has 64 KiB, and the service promises no size to check against
  targetVolumeFull,   // the target folder's file system cannot take the new copy
  targetReadOnly,     // read-only for root too: placement needs the real password prompt
  promptDismissed,    // read-only target; a stand-in prompt says the user closed it
  promptDenied,       // read-only target; a stand-in prompt refuses
  httpsDowngrade,     // the answer comes over https, its route redirects to plain http
  httpsNoDigest,      // the answer and its one route come over https; the answer has no digest
  httpsNoDigestLong,  // the same, with a size one byte more than the package's
  productRunning,     // a process runs from a bundle with the product's identifier
};

// A cancel on top of the fault: the self-test gets "--cancel-after 1", the model a cancel()
// one second into the download.
enum class Cancel { none, duringDownload };

struct SelfTestOutcome {
  int status;
  // The report's last time-stamped line begins with this.
  std::function<std::string(const Facts&)> lastLine;
  // That line with the lines that continue it holds this (empty: not looked at).
  std::string detail;
};

struct ModelOutcome {
  InstallPhase::Kind phase;
  std::optional<LKey> failure;  // `failed`: the key of the failure text
  // The failure text's first arguments (not looked at when not given).
  std::function<std::vector<std::string>(const Facts&)> arguments;
  std::string trace;  // some VELMORA_LOG line begins with this (empty: not looked at)
};

struct FaultRow {
  std::string name;
  PackageMaker package;
  std::vector<std::string> service;  // the release service's options after its folder
  Local local = Local::none;
  Cancel cancel = Cancel::none;
  std::map<std::string, std::string> environment;  // the installer's own, beyond the world's
  // The most memory the installer may take for this row, in MiB (0: not looked at).
  std::int64_t memoryLimitMiB = 0;
  std::optional<SelfTestOutcome> selfTest;  // nothing: the row is not for the self-test
  std::optional<ModelOutcome> model;        // nothing: the row is not for the model
};

inline void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

// The matrix, in table order: the server, the package, the machine.
const std::vector<FaultRow>& faultRows();
// The one row that makes the product run, kept apart: nothing else may place a bundle then.
const std::vector<FaultRow>& runningProductRows();

// The rows that name an outcome for the self-test, or for the model.
std::vector<FaultRow> selfTestRows(const std::vector<FaultRow>& rows);
std::vector<FaultRow> modelRows(const std::vector<FaultRow>& rows);

}  // namespace velmora::faults
