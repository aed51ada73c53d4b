#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::Installer {

// The mode an entry is placed with: the owner's bits as unpacked, read and execute for group
// and others wherever the owner has them (tar applied the installer's umask, which may have
// taken them), write for no one else, and never a set-ID or sticky bit.
inline mode_t placedMode(mode_t mode) {
  const mode_t owner = mode & S_IRWXU;
  const mode_t readAndExecute = owner & (S_IRUSR | S_IXUSR);
  return owner | readAndExecute >> 3 | readAndExecute >> 6;
}

inline void setPlacedMode(const std::filesystem::path& path, mode_t mode) {
  if ((mode & 07777) == placedMode(mode)) return;
  if (::chmod(path.c_str(), placedMode(mode)) != 0) {
    throw std::filesystem::filesystem_error("cannot change the mode", path,
                                            std::error_code(errno, std::generic_category()));
  }
}

}  // namespace velmora::Installer
