#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

// What a removal could not remove, each path with the reason.
struct RemovalReport {
  struct Leftover {
    std::filesystem::path path;
    std::error_code error;
  };
  std::vector<Leftover> leftovers;

  bool complete() const { return leftovers.empty(); }
};

// Removes a file, a symbolic link (never what it points to) or a folder with everything in it,
// for real: each folder is made readable, writable and searchable by its owner before its
// entries go, so a read-only folder inside does not stop the removal. A path that does not
// exist counts as removed; a path with a ".." step is refused (EINVAL). Whatever still cannot
// be removed is listed in the report and, when VELMORA_LOG names a file, traced there.
//
// `beforeOpening`, when given, is called with each folder's path once it has been found to be a
// folder and before it is opened: the one moment at which a folder swapped for a link would
// mislead a removal that followed links, which tests cannot otherwise reach on purpose.
using BeforeOpeningFolder = std::function<void(const std::filesystem::path&)>;
RemovalReport removeTree(const std::filesystem::path& path,
                         const BeforeOpeningFolder& beforeOpening = {});

// The same for the entry `name` of the folder open as `parent` (`shown` names it in the
// report): for a tree reached through descriptors all the way, where no path is trusted.
RemovalReport removeTreeAt(int parent, const std::string& name, const std::filesystem::path& shown);

}  // namespace velmora
