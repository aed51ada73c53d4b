#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/TemporaryDirectory.h"

namespace velmora {

// A run's private work folder (see TemporaryDirectory), which the window's cancel may ask to
// remove at once while a step still uses it. A step that must not lose it midway (the
// administrator's copy, which cannot be stopped) keeps it; a removal asked for meanwhile
// happens as soon as the step lets go.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& prefix) : folder_(prefix) {}
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }
  std::error_code creationError() const { return folder_.creationError(); }

  // Removes the folder now, or once no step keeps it. Any thread, any number of times.
  void remove();

  // Keeps the folder while the object lives.
  class Keep {
   public:
    Keep() = default;
    explicit Keep(WorkFolder& folder);
    ~Keep();
    Keep(Keep&& other) noexcept : folder_(other.folder_) { other.folder_ = nullptr; }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;
    Keep& operator=(Keep&&) = delete;

   private:
    WorkFolder* folder_ = nullptr;
  };

 private:
  void removeNow();

  std::mutex lock_;
  int keeps_ = 0;
  bool removalAsked_ = false;
  TemporaryDirectory folder_;
};

}  // namespace velmora
