/*
 * Gives install tests their building blocks: files and scripts to install, snapshots of folder
 * trees to compare before and after, and real processes that get in the way. The snapshots map
 * relative paths to contents, so two trees can be compared with a plain equality check. Process
 * questions are answered from /proc. The classes at the end hold a mount or a child process for
 * their lifetime and undo it on destruction. Where a setup step depends on the machine's
 * privileges, failure is kept for the test to query through ready() instead of being thrown.
 */
#include "InstallFixtures.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Eventually.h"

extern char** environ;

namespace velmora::testing {

fs::path writePackage(const fs::path& dir, const std::string& name,
                      const fixtures::PackageRecipe& recipe) {
  const fs::path archive = dir / name;
  fixtures::makePackage(archive, recipe);
  return archive;
}

fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir);
  const fs::path script = dir / name;
  // The temporary stream closes at the end of this statement, so the script is fully written and
  // no longer open for writing when it is made executable.
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return script;
}

std::map<std::string, std::string> treeContents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as "<dir>" and its target lost.
    if (entry.is_symlink()) {
      contents[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      contents[relative] = "<dir>";
    } else {
      const auto bytes = readBytes(entry.path());
      contents[relative] = std::string(bytes.begin(), bytes.end());
    }
  }
  return contents;
}

std::map<std::string, std::string> treeOutside(const fs::path& root, const std::string& skipped) {
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Only a direct child of root matches, and it is left out together with its contents. With
    // "work" skipped, root/work disappears but root/a/work stays. Recursion has to be switched off
    // before the loop's ++it, which would otherwise descend.
    if (it.depth() == 0 && it->path().filename() == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      contents[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      contents[relative] = "<dir>";
    } else if (fs::is_regular_file(status)) {
      const auto bytes = readBytes(it->path());
      contents[relative] = std::string(bytes.begin(), bytes.end());
    } else {
      // Recorded without opening, since reading a FIFO could block the test.
      contents[relative] = "<special>";
    }
  }
  return contents;
}

pid_t pidWrittenTo(const fs::path& file) {
  pid_t pid = -1;
  // The file is reopened on each attempt, so one that is still missing or empty is simply tried
  // again. If that never changes, the result stays -1.
  eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "pid (name) state …": the name may hold anything, the state follows its last ")".
  const auto close = line.rfind(')');
  // The state sits two characters after the bracket: in "7 (sh) Z 1" the bracket is at 5 and the
  // state at 7. A line too short to have a state counts as gone.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

// Zombies are included, so an empty result means that children were reaped and not merely killed.
std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == self) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

std::vector<std::string> entryNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, and callers compare the result with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void flipByte(const fs::path& file, std::size_t offset) {
  auto bytes = readBytes(file);
  // Inverting all eight bits guarantees a different value, e.g. 0x0F becomes 0xF0, and a second
  // flip restores it. An offset past the end throws here, before the file is rewritten.
  bytes.at(offset) ^= 0xFF;
  writeBytes(file, bytes);
}

UnwritableFolder::UnwritableFolder(fs::path path) : path_(std::move(path)) {
  fs::create_directories(path_);
  if (::geteuid() != 0) {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    return;
  }
  // The mount lives in this process's own namespace and ends with it, whatever happens.
  if (::unshare(CLONE_NEWNS) != 0) {
    reason_ =
        std::string("running as root and cannot make a mount namespace: ") + std::strerror(errno);
    return;
  }
  // Mounts are made private first, as a shared "/" would pass the tmpfs on to the namespace this
  // one was copied from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    reason_ =
        std::string("running as root and cannot mount a read-only tmpfs: ") + std::strerror(errno);
    return;
  }
  // Set only after both mounts succeed, so the destructor never unmounts something this object did
  // not mount.
  mounted_ = true;
}

UnwritableFolder::~UnwritableFolder() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

RunningChild::RunningChild(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> strings{executable.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `strings`, which must be complete by now: adding to it later could
  // move the text.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // posix_spawn() returns its error number directly, hence the test of rc and not of errno.
  const int rc = ::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("cannot start " + executable.string());
}

RunningChild::~RunningChild() { stop(); }

void RunningChild::stop() {
  // Makes repeated calls harmless, and keeps -1 away from kill(), where it would address every
  // process this one may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {

// The child's whole life: only calls that are safe after fork() in a process with threads.
[[noreturn]] void ownCopies(const std::vector<const char*>& held, std::optional<uid_t> uid, int say, int wait) {
  char answer = 'y';
  // The group has to change first: once setuid() has given up root, setgid() to another group
  // would be refused.
  if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) answer = 'n';
  for (const char* folder : held) {
    // The descriptors are deliberately left open, because each lock lasts as long as its open
    // folder. A folder locked elsewhere gives 'n' at once instead of blocking.
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) answer = 'n';
  }
  if (::write(say, &answer, 1) != 1) ::_exit(1);
  char byte = 0;
  // Until the test ends it, or the test's process ends and the pipe with it.
  for (;;) {
    const ssize_t n = ::read(wait, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) ::_exit(0);
  }
}

}  // namespace

CopyOwner::CopyOwner(const std::vector<fs::path>& held, std::optional<uid_t> uid) {
  // Built before fork() because allocating memory in the child is not safe when the parent has
  // threads.
  std::vector<const char*> folders;
  for (const auto& folder : held) folders.push_back(folder.c_str());
  int say[2] = {-1, -1};
  int wait[2] = {-1, -1};
  if (::pipe2(say, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  pid_ = ::fork();
  // The child never returns from this call, so everything below runs in the parent only.
  if (pid_ == 0) ownCopies(folders, uid, say[1], wait[0]);
  ::close(say[1]);
  ::close(wait[0]);
  release_ = wait[1];
  char answer = 0;
  ssize_t n = -1;
  do {
    // Waits for the child's verdict, so the locks are already held when a ready object is
    // returned. A failed fork, or a child that dies without answering, gives 0 and leaves ready_
    // false.
    n = pid_ > 0 ? ::read(say[0], &answer, 1) : 0;
  } while (n < 0 && errno == EINTR);
  ready_ = n == 1 && answer == 'y';
  ::close(say[0]);
}

void CopyOwner::end() {
  if (release_ >= 0) ::close(release_);
  release_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed and its locks released, so a test may rely
  // on that as soon as end() returns.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace velmora::testing
