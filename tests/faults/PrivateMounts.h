#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::testing {

// Mounts that only this test process and its children see: main() moves the process into a
// mount namespace of its own before any thread starts, so a tmpfs or a bind mount made here
// never shows on the machine and vanishes with the process, even when it crashes.

// Enters the private namespace; call once, first thing in main(). Without root (or where the
// container forbids it) the process stays where it is, and mountsUnavailable() says why.
void enterPrivateMountNamespace();

// Empty when mounts work in this process; otherwise why not, for a GTEST_SKIP message.
const std::string& mountsUnavailable();

// One mount, undone when destroyed (lazily: an open file on it does not keep it).
class ScopedMount {
 public:
  // A fresh, empty tmpfs of `bytes` bytes on the existing folder `at`.
  static ScopedMount tmpfs(const std::filesystem::path& at, std::uint64_t bytes);
  // The file `from` shown at the existing file `onto`.
  static ScopedMount bind(const std::filesystem::path& from, const std::filesystem::path& onto);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();

  // From now on nobody, root included, may write to it.
  void makeReadOnly();

 private:
  explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

// Fills the file system holding `folder` with one file in it until a write fails for lack of
// space; returns the file's path.
std::filesystem::path fillUp(const std::filesystem::path& folder);

}  // namespace velmora::testing
