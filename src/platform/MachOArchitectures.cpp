/*
 * Works out which CPU architectures a Mach-O file holds by checking its headers, without reading
 * the code inside. The first four bytes decide the path: a fat magic leads to a table of slices
 * whose images are each checked as a thin file, and another value is handled as one thin image at
 * offset 0. Bytes arrive through a reader callback that must stay inside the file, so each range
 * is compared with the known size before it is requested. A failed check throws, so callers get a
 * complete list or none.
 */
#include "platform/MachOArchitectures.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/RegularFile.h"

namespace velmora {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The two ABI flags are ORed into a CPU type: 7 | 0x01000000 is the type listed as x86_64, while
// plain 7 is i386.
constexpr std::uint32_t kAbi64 = 0x01000000;
constexpr std::uint32_t kAbi64_32 = 0x02000000;
constexpr std::uint32_t kCpuX86 = 7;
constexpr std::uint32_t kCpuArm = 12;
constexpr std::uint32_t kCpuPowerPC = 18;
constexpr std::uint32_t kSubtypeCapabilities = 0xFF000000;

// Thin headers, as the bytes read big-endian.
constexpr std::uint32_t kMagic32 = 0xFEEDFACE;
constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
// The magic is read big-endian, so a little-endian file shows its bytes reversed, and a swapped
// value tells the reader to use little32 for the remaining fields.
constexpr std::uint32_t kSwappedMagic32 = 0xCEFAEDFE;
constexpr std::uint32_t kSwappedMagic64 = 0xCFFAEDFE;
constexpr std::uint64_t kHeader32Size = 28;
constexpr std::uint64_t kHeader64Size = 32;
// These two offsets hold for both header widths, as the 64-bit header only adds four bytes at its
// end.
constexpr std::size_t kCommandCountField = 16;
constexpr std::size_t kCommandsSizeField = 20;
constexpr std::uint64_t kSmallestCommand = 8;

// Fat headers and their tables are big-endian whatever the slices are.
constexpr std::uint32_t kFatMagic = 0xCAFEBABE;
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;
constexpr std::uint64_t kFatHeaderSize = 8;
constexpr std::uint64_t kFatEntrySize = 20;
constexpr std::uint64_t kFatEntry64Size = 32;
// Far more than a real universal file holds (each architecture appears once); it keeps the
// table read small whatever the count claims.
constexpr std::uint32_t kMaxFatEntries = 64;
constexpr std::uint32_t kMaxAlignmentShift = 15;  // lipo's limit too

// Each byte is widened to unsigned 32 bits before shifting, since a promoted int could be shifted
// into its sign bit. The caller guarantees four bytes from `at`.
std::uint32_t big32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

std::uint32_t little32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::uint64_t big64(Bytes bytes, std::size_t at) {
  return std::uint64_t{big32(bytes, at)} << 32 | big32(bytes, at + 4);
}

struct Cpu {
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
};

// XOR leaves the differing bits and the mask drops the top byte: 0x80000002 and 2 match, 3 and 8
// do not.
bool sameArchitecture(Cpu a, Cpu b) {
  return a.type == b.type && ((a.subtype ^ b.subtype) & ~kSubtypeCapabilities) == 0;
}

// The CPU named by the thin Mach-O header at `offset`, whose image has `available` bytes.
Cpu thinHeader(const MachOByteReader& read, std::uint64_t offset, std::uint64_t available) {
  if (available < 4) throw MalformedMachO("too short for a Mach-O file");
  std::array<std::uint8_t, kHeader64Size> header{};
  // The magic is read alone because it decides whether 28 or 32 bytes follow; asking for 32 at
  // once could run past a small 32-bit image.
  read(offset, std::span(header).first(4));
  const std::uint32_t magic = big32(header, 0);
  const bool little = magic == kSwappedMagic32 || magic == kSwappedMagic64;
  const bool wide = magic == kMagic64 || magic == kSwappedMagic64;
  if (!little && !wide && magic != kMagic32) throw MalformedMachO("not a Mach-O file");
  const std::uint64_t size = wide ? kHeader64Size : kHeader32Size;
  if (available < size) throw MalformedMachO("the Mach-O header is cut short");
  read(offset + 4, std::span(header).subspan(4, size - 4));
  const auto field = [&](std::size_t at) {
    return little ? little32(header, at) : big32(header, at);
  };
  const std::uint64_t commandsSize = field(kCommandsSizeField);
  // `available` is at least `size` here, so the subtraction cannot wrap.
  if (commandsSize > available - size) {
    throw MalformedMachO("the load commands run past the end of the image");
  }
  // The product is computed in 64 bits and cannot overflow. Three commands need at least 24 bytes,
  // so a stated size of 16 is refused.
  if (field(kCommandCountField) * kSmallestCommand > commandsSize) {
    throw MalformedMachO("more load commands than their size holds");
  }
  return {field(4), field(8)};
}

std::vector<MachOSlice> fatSlices(std::uint64_t fileSize, const MachOByteReader& read,
                                  bool wide) {
  if (fileSize < kFatHeaderSize) throw MalformedMachO("the fat header is cut short");
  std::array<std::uint8_t, kFatHeaderSize> header{};
  read(0, header);
  const std::uint32_t count = big32(header, 4);
  if (count == 0) throw MalformedMachO("a fat file without architectures");
  if (count > kMaxFatEntries) {
    throw MalformedMachO("a fat file claiming " + std::to_string(count) + " architectures");
  }
  const std::uint64_t entrySize = wide ? kFatEntry64Size : kFatEntrySize;
  // With two 32-bit entries the table ends at 8 + 2 * 20 = 48. The cap on `count` keeps the
  // allocation below to 2048 bytes at most.
  const std::uint64_t tableEnd = kFatHeaderSize + count * entrySize;
  if (tableEnd > fileSize) throw MalformedMachO("the fat table runs past the end of the file");
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count * entrySize));
  read(kFatHeaderSize, table);

  std::vector<MachOSlice> slices;
  std::vector<Cpu> listed;  // as the table gives them
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes entry = Bytes(table).subspan(i * entrySize, entrySize);
    const Cpu cpu{big32(entry, 0), big32(entry, 4)};
    // Wide entries hold offset and size in eight bytes each, which moves the alignment from byte
    // 16 to byte 24.
    const std::uint64_t offset = wide ? big64(entry, 8) : big32(entry, 8);
    const std::uint64_t size = wide ? big64(entry, 16) : big32(entry, 12);
    const std::uint32_t alignmentShift = big32(entry, wide ? 24 : 16);
    const std::string which = "the slice for " + machOArchitectureName(cpu.type, cpu.subtype);

    // Written as a subtraction because offset + size could wrap for 64-bit entries. Once this
    // passes, the sums in the overlap test cannot wrap either.
    if (offset > fileSize || size > fileSize - offset) {
      throw MalformedMachO(which + " lies past the end of the file");
    }
    if (offset < tableEnd) throw MalformedMachO(which + " overlaps the fat table");
    // The shift is bounded first, as shifting by 64 or more is undefined. With a shift of 14,
    // offset 16384 passes and 20480 leaves 4096 and is refused.
    if (alignmentShift > kMaxAlignmentShift ||
        offset % (std::uint64_t{1} << alignmentShift) != 0) {
      throw MalformedMachO(which + " is not on its alignment");
    }
    for (std::size_t j = 0; j < slices.size(); ++j) {
      // Duplicates are judged by the table's own values, since the stored slice may carry a
      // different subtype from its header.
      if (sameArchitecture(listed[j], cpu)) throw MalformedMachO(which + " appears twice");
      // Ranges are half-open, so a slice ending at 8192 and another starting there do not overlap.
      if (offset < slices[j].offset + slices[j].size && slices[j].offset < offset + size) {
        throw MalformedMachO(which + " overlaps the slice for " + slices[j].name);
      }
    }
    Cpu found;
    // Only format errors gain the slice's name; whatever else the reader throws passes through
    // unchanged. A fat file nested in a slice fails here, because thinHeader knows no fat magic.
    try {
      found = thinHeader(read, offset, size);
    } catch (const MalformedMachO& e) {
      throw MalformedMachO(which + ": " + e.what());
    }
    if (found.type != cpu.type) {
      throw MalformedMachO(which + " holds " + machOArchitectureName(found.type, found.subtype));
    }
    // A subtype that differs from the table's is named as the slice's own header has it, as
    // lipo does.
    slices.push_back(MachOSlice{machOArchitectureName(found.type, found.subtype), found.type,
                                found.subtype, offset, size});
    // Pushed together with `slices`, so index j means the same entry in both vectors.
    listed.push_back(cpu);
  }
  return slices;
}

}  // namespace

std::string machOArchitectureName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
  struct Known {
    std::uint32_t type;
    std::uint32_t subtype;
    const char* name;
  };
  static constexpr Known known[] = {
      {kCpuX86, 3, "i386"},
      {kCpuX86 | kAbi64, 3, "x86_64"},
      {kCpuX86 | kAbi64, 8, "x86_64h"},
      {kCpuArm | kAbi64, 0, "arm64"},
      {kCpuArm | kAbi64, 1, "arm64v8"},
      {kCpuArm | kAbi64, 2, "arm64e"},
      {kCpuArm | kAbi64_32, 1, "arm64_32"},
      {kCpuArm, 5, "armv4t"},
      {kCpuArm, 6, "armv6"},
      {kCpuArm, 7, "armv5"},
      {kCpuArm, 8, "xscale"},
      {kCpuArm, 9, "armv7"},
      {kCpuArm, 11, "armv7s"},
      {kCpuArm, 12, "armv7k"},
      {kCpuArm, 14, "armv6m"},
      {kCpuArm, 15, "armv7m"},
      {kCpuArm, 16, "armv7em"},
      {kCpuPowerPC, 0, "ppc"},
      {kCpuPowerPC | kAbi64, 0, "ppc64"},
  };
  const std::uint32_t subtype = cpuSubtype & ~kSubtypeCapabilities;
  for (const auto& k : known) {
    if (k.type == cpuType && k.subtype == subtype) return k.name;
  }
  // The subtype is printed without its capability bits, in decimal.
  return "unknown(" + std::to_string(cpuType) + "," + std::to_string(subtype) + ")";
}

std::vector<MachOSlice> machOSlices(std::uint64_t fileSize, const MachOByteReader& read) {
  if (fileSize < 4) throw MalformedMachO("too short for a Mach-O file");
  std::array<std::uint8_t, 4> magic{};
  read(0, magic);
  const std::uint32_t value = big32(magic, 0);
  if (value == kFatMagic || value == kFatMagic64) {
    return fatSlices(fileSize, read, value == kFatMagic64);
  }
  const Cpu cpu = thinHeader(read, 0, fileSize);
  return {MachOSlice{machOArchitectureName(cpu.type, cpu.subtype), cpu.type, cpu.subtype, 0,
                     fileSize}};
}

std::vector<MachOSlice> machOSlices(const std::filesystem::path& file) {
  const RegularFile opened(file);
  return machOSlices(opened.size(), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues after those already received.
    // An interrupted call leaves `done` unchanged and is simply repeated.
    while (done < into.size()) {
      const ssize_t n = ::pread(opened.descriptor(), into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        // Zero means end of file while bytes are still wanted, although the range was checked
        // against the size given at the start.
        throw MalformedMachO("the file became shorter while it was read");
      } else if (errno != EINTR) {
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::error_code(errno, std::generic_category()));
      }
    }
  });
}

std::string machOArchitectures(const std::filesystem::path& file) {
  std::string names;
  for (const auto& slice : machOSlices(file)) {
    // The space goes before every name but the first, so none trails.
    if (!names.empty()) names += ' ';
    names += slice.name;
  }
  return names;
}

}  // namespace velmora
