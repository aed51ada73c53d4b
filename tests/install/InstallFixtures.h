#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PackageMaker.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// Writes a package made by the fixture maker to dir/name and returns its path.
fs::path writePackage(const fs::path& dir, const std::string& name,
                      const fixtures::PackageRecipe& recipe = {});

// An executable /bin/sh script at dir/name with the given body; returns its path.
fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body);

// Every entry below root: relative path -> file content, or "<dir>" / "-> target".
std::map<std::string, std::string> treeContents(const fs::path& root);

// The names directly inside a folder, sorted.
std::vector<std::string> entryNames(const fs::path& folder);

std::vector<std::uint8_t> readBytes(const fs::path& file);
void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes);

// Flips one byte of a file.
void flipByte(const fs::path& file, std::size_t offset);

// A folder this process cannot write to. Permission bits do not stop root, so for root it is a
// read-only tmpfs mounted in a mount namespace of this process's own; `reason` says why
// neither way was possible when it returns false.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path path);
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool ready() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string reason_;
};

// Every entry below root as treeContents() gives it, except those inside `skipped` (a direct
// child of root, such as the work folder). Device nodes and FIFOs are shown by their type.
std::map<std::string, std::string> treeOutside(const fs::path& root, const std::string& skipped);

// The process ID a test tool wrote into a file (waits for the file to appear).
pid_t pidWrittenTo(const fs::path& file);

// True when no process with this ID runs any more (it is gone, or a zombie).
bool processGone(pid_t pid);

// The processes whose parent is this test process.
std::vector<pid_t> childProcesses();

// A child process started from an executable, killed and reaped when destroyed.
class RunningChild {
 public:
  RunningChild(const fs::path& executable, const std::vector<std::string>& args);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  void stop();

 private:
  pid_t pid_ = -1;
};

// A real process beside the test, as another installer is: it locks each of `held` (folders)
// the way an owner holds its hidden copy, optionally as the account `uid`, says through a pipe
// whether that worked, and then waits on a pipe until it is ended. Ending it (or destroying it)
// kills and reaps it, so its locks are gone by then.
class CopyOwner {
 public:
  explicit CopyOwner(const std::vector<fs::path>& held = {}, std::optional<uid_t> uid = std::nullopt);
  ~CopyOwner() { end(); }
  CopyOwner(const CopyOwner&) = delete;
  CopyOwner& operator=(const CopyOwner&) = delete;

  pid_t pid() const { return pid_; }
  // True once it runs (as `uid`, when given) and holds every folder it was given.
  bool ready() const { return ready_; }
  void end();

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // its end of the pipe the child waits on
  bool ready_ = false;
};

}  // namespace velmora::testing
