#include "install/TarListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "install/PlacedMode.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kTarHeader = 512;

// As unpackedSize() counts an entry.
std::int64_t entrySize(const struct stat& info) {
  return std::max<std::int64_t>({static_cast<std::int64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_blocks) * 512, kTarHeader});
}

// One C-quoted string at the start of `text` ("…" with backslash escapes, as tar's
// --quoting-style=c writes it); what follows it is left in `text`. Nothing when it is not one.
std::optional<std::string> unquoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  std::size_t at = 1;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '"') {
      text.remove_prefix(at);
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at == text.size()) return std::nullopt;
    const char e = text[at++];
    switch (e) {
      case '"': case '\\': case '?': case '\'': out.push_back(e); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      default: {
        if (e < '0' || e > '7') return std::nullopt;
        int value = e - '0';
        for (int digits = 1; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits) {
          value = value * 8 + (text[at++] - '0');
        }
        if (value > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(value));
      }
    }
  }
  return std::nullopt;
}

// The path from the folder on, as tar resolves the member's name below -C; nothing for the
// folder itself, and an empty optional inside for a name that leaves it or that tar would
// change (an absolute one, one with ..).
std::optional<std::optional<std::string>> relative(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::optional<std::string>();
  std::string path;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    const std::string_view part(name.data() + at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::optional<std::string>();
    if (!path.empty()) path.push_back('/');
    path.append(part);
  }
  if (path.empty()) return std::nullopt;
  return std::optional<std::string>(path);
}

std::string_view topOf(std::string_view path) { return path.substr(0, path.find('/')); }

bool inBundle(std::string_view path) { return topOf(path).ends_with(".app"); }

}  // namespace

TarListing::TarListing(fs::path folder) : folder_(std::move(folder)) {}

void TarListing::take(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(output);
      return;
    }
    partial_.append(output.substr(0, end));
    output.remove_prefix(end + 1);
    line(partial_);
    partial_.clear();
  }
}

// `-rw-r--r-- 0/0   3 2024-01-01 00:00 "name"`, with ` -> "target"` for a symbolic link and
// ` link to "target"` for a hard one; `drwxr-xr-x   Creating directory: "name"` for a folder
// tar makes on the way to the next entry, which is not finished by it. Numeric owners hold no
// quote, so the first one opens the name.
void TarListing::line(std::string_view text) {
  if (!complete_) return;
  const std::size_t quote = text.find('"');
  if (text.size() < 10 || quote == std::string_view::npos) {
    complete_ = false;
    return;
  }
  const char type = text.front();
  const std::string_view before = text.substr(0, quote);
  std::string_view rest = text.substr(quote);
  const std::optional<std::string> member = unquoted(rest);
  if (!member) {
    complete_ = false;
    return;
  }
  if (!rest.empty()) {
    constexpr std::string_view kSymbolic = " -> ", kHard = " link to ";
    const std::string_view marker = rest.starts_with(kSymbolic) ? kSymbolic : kHard;
    if (!rest.starts_with(marker) || (type != 'l' && type != 'h')) {
      complete_ = false;
      return;
    }
    rest.remove_prefix(marker.size());
    if (!unquoted(rest) || !rest.empty()) {
      complete_ = false;
      return;
    }
  }
  const auto path = relative(*member);
  if (path && !*path) {
    complete_ = false;
    return;
  }
  if (before.ends_with("Creating directory: ")) {
    // On the way to the entry named last, which is not written yet.
    if (path) noteFolders(**path + "/");
    return;
  }
  settle();
  if (path) pending_.emplace(type, **path);
}

// The entry named last is finished once tar names the next one, or has ended.
void TarListing::settle() {
  if (!pending_) return;
  const auto [type, path] = std::move(*pending_);
  pending_.reset();
  noteFolders(path);
  if (type != '-') {
    late_.insert(path);
    return;
  }
  struct stat info {};
  const fs::path where = folder_ / path;
  if (::lstat(where.c_str(), &info) != 0) {
    late_.insert(path);
    return;
  }
  sizes_[path] = entrySize(info);
  if (!inBundle(path)) return;
  if (!S_ISREG(info.st_mode)) {
    late_.insert(path);
    return;
  }
  try {
    setPlacedMode(where, info.st_mode);
  } catch (const fs::filesystem_error&) {
    complete_ = false;  // the walk after tar tries again, and says why
    return;
  }
  ++settledCount_;
}

void TarListing::noteFolders(const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    late_.insert(path.substr(0, slash));
  }
}

void TarListing::measure(const std::string& path) {
  struct stat info {};
  const fs::path where = folder_ / path;
  if (::lstat(where.c_str(), &info) == 0) {
    sizes_[path] = entrySize(info);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    sizes_.erase(path);  // gone, as a walk would not find it
  } else {
    complete_ = false;
  }
}

void TarListing::ended() {
  if (ended_) return;
  ended_ = true;
  if (!partial_.empty()) {
    line(partial_);
    partial_.clear();
  }
  settle();
  if (!complete_) return;
  // What tar finished last: folders, links, whatever was not a regular file when named.
  for (const std::string& path : late_) measure(path);
}

std::int64_t TarListing::size() const {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const auto& [path, size] : sizes_) total = total > kMost - size ? kMost : total + size;
  return total;
}

std::vector<std::string> TarListing::unsettled(const std::string& topName) const {
  std::vector<std::string> paths;
  for (auto at = late_.lower_bound(topName); at != late_.end(); ++at) {
    if (topOf(*at) != topName) {
      if (!at->starts_with(topName)) break;
      continue;
    }
    paths.push_back(*at);
  }
  return paths;
}

}  // namespace velmora::Installer
