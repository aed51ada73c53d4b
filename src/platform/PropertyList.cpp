#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/RegularFile.h"

namespace velmora {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

std::string tooDeep() { return "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels"; }
std::string tooMany() { return "more than " + std::to_string(kMaxPropertyListObjects) + " objects"; }
std::string malformed(const std::string& what) { return "malformed binary property list: " + what; }

// The binary format: objects after the 8-byte magic, then a table of their offsets, then a
// trailer giving the sizes of offsets and object references, the number of objects, the top
// object and where the table starts. Containers hold references (object numbers).
class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string> refusal() {
    if (bytes_.size() < kBinaryMagic.size() + kTrailerSize + 1) return malformed("too short for its trailer");
    const std::size_t trailer = bytes_.size() - kTrailerSize;
    offsetSize_ = byteAt(trailer + 6);
    referenceSize_ = byteAt(trailer + 7);
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) {
      return malformed("the trailer gives impossible integer sizes");
    }
    objects_ = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    const std::uint64_t table = number(trailer + 24, 8);
    if (objects_ == 0 || top >= objects_) return malformed("the top object is not in the list");
    if (table < kBinaryMagic.size() || table > trailer || objects_ > (trailer - table) / offsetSize_) {
      return malformed("the offset table lies outside the file");
    }
    table_ = static_cast<std::size_t>(table);
    return walk(top);
  }

 private:
  // A container's references still to follow.
  struct Frame {
    std::size_t next;       // where the next reference is
    std::uint64_t left;     // references still to follow
    std::size_t depth;      // of the container
  };

  std::uint8_t byteAt(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

  // A big-endian number of `size` bytes that the caller has bounds-checked.
  std::uint64_t number(std::size_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | byteAt(at + i);
    return value;
  }

  // Objects lie between the magic and the offset table.
  bool fits(std::size_t at, std::uint64_t size) const { return at <= table_ && size <= table_ - at; }

  // Depth first, on a stack of our own: every use of an object counts, so shared objects
  // weigh what the parser's copies of them will, and a cycle ends as too deep.
  std::optional<std::string> walk(std::uint64_t top) {
    if (auto refused = enter(top, 1)) return refused;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.left == 0) {
        stack_.pop_back();
        continue;
      }
      const std::uint64_t child = number(frame.next, referenceSize_);
      const std::size_t depth = frame.depth + 1;
      frame.next += referenceSize_;
      --frame.left;
      if (child >= objects_) return malformed("an object reference points past the last object");
      if (auto refused = enter(child, depth)) return refused;
    }
    return std::nullopt;
  }

  // The length that follows a marker: its low nibble, or an integer object after it.
  std::optional<std::uint64_t> length(std::uint8_t low, std::size_t& at) const {
    if (low != 0xF) return low;
    if (!fits(at, 1)) return std::nullopt;
    const std::uint8_t marker = byteAt(at);
    if (marker >> 4 != 0x1 || (marker & 0xF) > 3) return std::nullopt;
    const std::size_t size = std::size_t{1} << (marker & 0xF);
    if (!fits(at + 1, size)) return std::nullopt;
    const std::uint64_t value = number(at + 1, size);
    at += 1 + size;
    return value;
  }

  // How many units of `unit` bytes follow the marker, when they all lie in the object area;
  // `at` moves past the length.
  std::optional<std::uint64_t> units(std::uint8_t low, std::size_t& at, std::uint64_t unit) const {
    const auto count = length(low, at);
    if (!count || !fits(at, 0) || *count > (table_ - at) / unit) return std::nullopt;
    return count;
  }

  std::optional<std::string> enter(std::uint64_t object, std::size_t depth) {
    if (++visited_ > kMaxPropertyListObjects) return tooMany();
    if (depth > kMaxPropertyListDepth) return tooDeep();
    const std::uint64_t offset = number(table_ + static_cast<std::size_t>(object) * offsetSize_, offsetSize_);
    if (offset < kBinaryMagic.size() || offset >= table_) {
      return malformed("an object lies outside the object area");
    }
    std::size_t at = static_cast<std::size_t>(offset);
    const std::uint8_t marker = byteAt(at++);
    const std::uint8_t low = marker & 0xF;
    const std::string pastTheEnd = "an object runs past the object area";
    switch (marker >> 4) {
      case 0x0:  // null, false, true, fill
        if (low != 0x0 && low != 0x8 && low != 0x9 && low != 0xF) {
          return malformed("an object of unknown type");
        }
        return std::nullopt;
      case 0x1:  // integer
      case 0x2:  // real
        if (low > 4 || !fits(at, std::uint64_t{1} << low)) return malformed(pastTheEnd);
        return std::nullopt;
      case 0x3:  // date
        if (low != 3 || !fits(at, 8)) return malformed(pastTheEnd);
        return std::nullopt;
      case 0x4:  // data
      case 0x5:  // ASCII text
      case 0x7:  // UTF-8 text
        if (!units(low, at, 1)) return malformed(pastTheEnd);
        return std::nullopt;
      case 0x6:  // UTF-16 text
        if (!units(low, at, 2)) return malformed(pastTheEnd);
        return std::nullopt;
      case 0x8:  // UID
        if (!fits(at, std::uint64_t{low} + 1)) return malformed(pastTheEnd);
        return std::nullopt;
      case 0xA:  // array
      case 0xB:  // ordered set
      case 0xC:  // set
      case 0xD: {  // dictionary: the keys' references, then the values'
        const std::uint64_t perEntry = marker >> 4 == 0xD ? 2 : 1;
        const auto count = units(low, at, perEntry * referenceSize_);
        if (!count) return malformed(pastTheEnd);
        stack_.push_back({at, *count * perEntry, depth});
        return std::nullopt;
      }
      default:
        return malformed("an object of unknown type");
    }
  }

  std::string_view bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t objects_ = 0;
  std::size_t table_ = 0;
  std::uint64_t visited_ = 0;
  std::vector<Frame> stack_;
};

// Counts how deep the elements nest, skipping comments, CDATA sections, processing
// instructions and declarations; anything it cannot follow is refused rather than parsed.
std::optional<std::string> xmlRefusal(std::string_view text) {
  // The <plist> element around the top object is no level of the list.
  constexpr std::size_t kMaxElementDepth = kMaxPropertyListDepth + 1;
  const auto unterminated = [](const char* what) {
    return std::string("malformed XML property list: ") + what;
  };
  std::size_t depth = 0;
  std::size_t elements = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    const auto skipTo = [&](std::string_view end, std::size_t from) {
      const std::size_t found = text.find(end, at + from);
      return found == std::string_view::npos ? found : found + end.size();
    };
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[") || rest.starts_with("<?")) {
      const std::size_t next = rest.starts_with("<!--")      ? skipTo("-->", 4)
                               : rest.starts_with("<![CDATA[") ? skipTo("]]>", 9)
                                                               : skipTo("?>", 2);
      if (next == std::string_view::npos) {
        return unterminated("a comment, CDATA section or instruction never ends");
      }
      at = next;
      continue;
    }
    // A tag or a declaration, whose end is the first '>' outside quotes (and, in a
    // declaration, outside its internal subset).
    const bool declaration = rest.starts_with("<!");
    std::size_t end = at + 1;
    char quote = 0;
    int brackets = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (declaration && c == '[') {
        ++brackets;
      } else if (declaration && c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (end == text.size()) return unterminated("a tag never ends");
    if (!declaration) {
      if (rest.starts_with("</")) {
        if (depth > 0) --depth;
      } else {
        if (++elements > kMaxPropertyListObjects) return tooMany();
        if (text[end - 1] != '/' && ++depth > kMaxElementDepth) return tooDeep();
      }
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

PropertyListError::PropertyListError(const std::filesystem::path& file, const std::string& reason)
    : std::runtime_error("not a property list: " + file.string() + ": " + reason), reason_(reason) {}

std::optional<std::string> propertyListRefusal(std::string_view bytes) {
  if (bytes.starts_with(kBinaryMagic)) return BinaryList(bytes).refusal();
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') {
    return "neither an XML nor a binary property list";
  }
  return xmlRefusal(text);
}

std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key) {
  const std::string bytes = readRegularFile(file, kMaxPropertyListBytes);
  if (bytes.empty()) throw PropertyListError(file, "the file is empty");
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw PropertyListError(file, "too large");
  if (auto refused = propertyListRefusal(bytes)) throw PropertyListError(file, *refused);
  plist_t parsed = nullptr;
#if VELMORA_PLIST_FROM_MEMORY_TAKES_FORMAT
  // libplist 2.3 and later also say which format they read.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed, nullptr);
#else
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
#endif
  const PlistHandle root(parsed);
  if (!root) throw PropertyListError(file, "the parser could not read it");
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t entry = plist_dict_get_item(root.get(), key.c_str());
  if (!entry || plist_get_node_type(entry) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(entry, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace velmora
