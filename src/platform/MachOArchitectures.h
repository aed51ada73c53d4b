#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// Bytes that are not a Mach-O file whose headers hold together.
class MalformedMachO : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One architecture's image in a Mach-O file.
struct MachOSlice {
  std::string name;  // as lipo names it
  std::uint32_t cpuType = 0;
  std::uint32_t cpuSubtype = 0;
  std::uint64_t offset = 0;  // a thin file: 0 and the whole file
  std::uint64_t size = 0;
};

// The name lipo gives a CPU type and subtype ("x86_64", "x86_64h", "arm64", "arm64e", "i386",
// …), or "unknown(type,subtype)". The subtype's capability bits (its top byte) do not count.
std::string machOArchitectureName(std::uint32_t cpuType, std::uint32_t cpuSubtype);

// Fills `into` with the bytes at `offset`; asked only for bytes inside the file. Throws what
// it likes when it cannot.
using MachOByteReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The slices of a Mach-O file of `fileSize` bytes, read through `read`: the file itself when it
// is thin (32- or 64-bit, either byte order), otherwise one per entry of its fat header (32- or
// 64-bit), in the order of the table, each named by its own header. Only the headers are read:
// the fat header, its table and each slice's Mach-O header, a few hundred bytes whatever the
// file's size. Throws MalformedMachO for what lipo refuses as well: an unknown magic, a header
// or table cut short, load commands longer than the file or fewer bytes than their count needs,
// a fat file with no entry or more than any real one has, a slice outside the file, over the
// table, off its alignment, overlapping another or repeating its architecture, or one that is
// not a thin Mach-O file of the CPU type the table names.
std::vector<MachOSlice> machOSlices(std::uint64_t fileSize, const MachOByteReader& read);

// The same for a file on disk, opened as RegularFile does (a symbolic link, FIFO or device
// throws its std::filesystem::filesystem_error); a failing read throws std::system_error.
std::vector<MachOSlice> machOSlices(const std::filesystem::path& file);

// What `lipo -archs` prints for the file, without its trailing space and line break: the
// slices' names in file order, one space apart. Throws like machOSlices.
std::string machOArchitectures(const std::filesystem::path& file);

}  // namespace velmora
