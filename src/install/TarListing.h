#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::Installer {

// What tar unpacked, learned from its listing (`-vv --quoting-style=c --numeric-owner` on
// standard output) as it unpacks, so that nothing has to walk the tree again once tar has
// ended. tar names each entry before it writes it, so an entry is finished once the next one
// is named: each regular file in a bundle (a top-level "*.app") is then looked at once, its
// mode made fit to place and its size noted. What tar finishes only at its end (folders'
// modes, links, which it may first write as placeholders) and whatever the listing did not
// show as a regular file is left for the check after tar.
//
// A listing that is not understood in every line, or that names an entry outside the folder,
// is no account of the tree: complete() is then false and the tree must be walked instead.
class TarListing {
 public:
  explicit TarListing(std::filesystem::path folder);

  // tar's standard output, piece by piece as it arrives.
  void take(std::string_view output);
  // tar has ended by itself: the last entry is finished too.
  void ended();

  bool complete() const { return complete_; }
  // Whether it named any entry at all.
  bool namedAny() const { return !sizes_.empty() || !late_.empty(); }
  // What the unpacked entries take, each counted as unpackedSize() counts it; complete() only.
  std::int64_t size() const;
  // Paths from the folder on, of the bundle `topName`, still to check: folders (those tar made
  // on its way included), links and anything that was no regular file when it was finished.
  std::vector<std::string> unsettled(const std::string& topName) const;
  // Regular files whose mode was set while tar ran (for the diagnosis of a run).
  std::size_t settledCount() const { return settledCount_; }

 private:
  void line(std::string_view text);
  void name(char type, std::string path);
  void settle();
  void noteFolders(const std::string& path);
  void measure(const std::string& path);

  std::filesystem::path folder_;
  std::string partial_;  // a line not yet ended
  bool complete_ = true;
  bool ended_ = false;
  std::optional<std::pair<char, std::string>> pending_;  // named, perhaps not yet written
  std::unordered_map<std::string, std::int64_t> sizes_;  // by path, the last one counts
  std::set<std::string> late_;  // checked after tar
  std::size_t settledCount_ = 0;
};

}  // namespace velmora::Installer
