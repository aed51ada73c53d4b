#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "catalog/ResolvedPackage.h"
#include "download/Downloader.h"
#include "l10n/L10nText.h"
#include "platform/StopToken.h"

namespace velmora {

// A package file the user gave that cannot be used: nothing to check it by, or nothing that
// can be read. The description is the English text (it names the file).
class PackageFileError : public UserFacingError {
 public:
  enum class Case { unverifiable, unreadable };

  static PackageFileError unverifiable(const std::filesystem::path& file);
  static PackageFileError unreadable(const std::filesystem::path& file, const std::string& reason);

  Case kind() const { return case_; }
  L10nText userText() const override;

 private:
  PackageFileError(Case kind, std::string name, const std::string& description);
  Case case_;
  std::string name_;
};

// "Velmora-<version>-<arch>.tar.xz", the name the release's routes end in; nothing when the
// version would make it more than a plain file name.
std::optional<std::string> releaseFileName(const ResolvedPackage& package);

// Copies `source` into `copy` (created anew, 0600) while hashing it. The source is opened
// without following a link and without waiting (a FIFO never blocks) and must be a regular
// file; no more than `expectedSize` + 1 bytes are read, so a longer file is a size mismatch
// at once (DownloadError::sizeMismatch, with the file's own size). The source is never
// changed. Throws PackageFileError::unreadable, DownloadError, or Cancelled on `stop`.
DownloadedFile copyPackageFile(const std::filesystem::path& source, const std::filesystem::path& copy,
                               std::int64_t expectedSize, stop_token stop = {});

}  // namespace velmora
