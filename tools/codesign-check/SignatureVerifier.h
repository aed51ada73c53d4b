#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::codesign {

// Reads pieces of an open file at given offsets, so that nothing needs the whole file in memory.
class FileReader {
 public:
  FileReader(int descriptor, std::uint64_t size) : fd_(descriptor), size_(size) {}

  std::uint64_t size() const { return size_; }
  // Exactly into.size() bytes from `offset`. Bytes past the end throw macho::MalformedMachO, a
  // failing read std::system_error.
  void read(std::uint64_t offset, std::span<std::uint8_t> into) const;
  std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length) const;

 private:
  int fd_;
  std::uint64_t size_;
};

// Checks the embedded code signature of every slice of a Mach-O executable: each page hash of
// the slice's code directory against the slice's bytes, up to a code limit that must reach
// the signature itself. Every byte of the file must be covered: nothing may follow a slice's
// signature or the last slice, and the gaps between slices must be zero padding. The file is
// read piece by piece, so memory stays small whatever its size. Nothing when everything
// verifies, otherwise why not, in one line.
std::optional<std::string> signatureProblem(const FileReader& executable);

}  // namespace velmora::codesign
