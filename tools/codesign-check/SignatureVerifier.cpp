#include "SignatureVerifier.h"

#include <algorithm>
#include <utility>

#include "macho/MachO.h"

namespace velmora::codesign {
namespace m = velmora::macho;
namespace {

using Bytes = std::span<const std::uint8_t>;

// The (offset, size) of the slice's signature, or nothing when it has no LC_CODE_SIGNATURE.
std::optional<std::pair<std::size_t, std::size_t>> signatureLocation(Bytes slice) {
  const std::uint32_t magic = m::readLittle32(slice, 0);
  if (magic != m::kMagic64 && magic != m::kMagic32) throw m::MalformedMachO("not a Mach-O image");
  const std::size_t headerSize = magic == m::kMagic64 ? m::kHeader64Size : m::kHeader32Size;
  const std::uint32_t commandCount = m::readLittle32(slice, 16);
  const std::size_t commandsEnd = headerSize + m::readLittle32(slice, 20);
  if (commandsEnd > slice.size()) throw m::MalformedMachO("load commands run past the end");

  std::size_t at = headerSize;
  for (std::uint32_t i = 0; i < commandCount; ++i) {
    if (at + 8 > commandsEnd) throw m::MalformedMachO("load commands run past their size");
    const std::uint32_t command = m::readLittle32(slice, at);
    const std::uint32_t commandSize = m::readLittle32(slice, at + 4);
    if (commandSize < 8 || commandSize > commandsEnd - at) {
      throw m::MalformedMachO("a load command has a bad size");
    }
    if (command == m::kLoadCodeSignature && commandSize >= m::kLinkeditCommandSize) {
      const std::size_t offset = m::readLittle32(slice, at + 8);
      const std::size_t size = m::readLittle32(slice, at + 12);
      if (offset > slice.size() || size > slice.size() - offset) {
        throw m::MalformedMachO("the signature lies past the end");
      }
      return std::pair{offset, size};
    }
    at += commandSize;
  }
  return std::nullopt;
}

Bytes codeDirectoryIn(Bytes signature) {
  if (m::readBig32(signature, 0) != m::kEmbeddedSignatureMagic) {
    throw m::MalformedMachO("the signature is not an embedded signature");
  }
  const std::size_t length = std::min<std::size_t>(m::readBig32(signature, 4), signature.size());
  const Bytes blob = signature.first(length);
  const std::uint32_t count = m::readBig32(blob, 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = m::kSuperBlobHeaderSize + i * m::kBlobIndexSize;
    if (m::readBig32(blob, entry) != m::kSlotCodeDirectory) continue;
    const std::size_t offset = m::readBig32(blob, entry + 4);
    if (offset >= blob.size()) throw m::MalformedMachO("the code directory lies past the end");
    const Bytes directory = blob.subspan(offset);
    if (m::readBig32(directory, m::cd::magic) != m::kCodeDirectoryMagic) {
      throw m::MalformedMachO("the code directory has a bad magic number");
    }
    const std::size_t directoryLength = m::readBig32(directory, m::cd::length);
    if (directoryLength < m::cd::minimumSize || directoryLength > directory.size()) {
      throw m::MalformedMachO("the code directory has a bad length");
    }
    return directory.first(directoryLength);
  }
  throw m::MalformedMachO("the signature holds no code directory");
}

std::size_t codeLimitOf(Bytes directory) {
  const std::uint32_t version = m::readBig32(directory, m::cd::version);
  if (version >= m::kCodeDirectoryVersionWithLimit64 &&
      directory.size() >= m::cd::codeLimit64 + 8) {
    const std::uint64_t limit64 = m::readBig64(directory, m::cd::codeLimit64);
    if (limit64 != 0) return static_cast<std::size_t>(limit64);
  }
  return m::readBig32(directory, m::cd::codeLimit);
}

std::optional<std::string> sliceProblem(Bytes slice, const std::string& arch) {
  const std::string where = "slice " + arch;
  const auto location = signatureLocation(slice);
  if (!location) return "not signed at all (" + where + " has no code signature)";
  const auto [signatureOffset, signatureSize] = *location;
  const Bytes directory = codeDirectoryIn(slice.subspan(signatureOffset, signatureSize));

  const std::uint8_t hashType = directory[m::cd::hashType];
  const std::size_t hashSize = directory[m::cd::hashSize];
  if (m::digestSize(hashType) == 0) {
    return "unreadable: " + where + " uses unknown hash type " + std::to_string(hashType);
  }
  if (hashSize != m::digestSize(hashType)) {
    throw m::MalformedMachO("the hash size does not fit the hash type");
  }
  const std::size_t limit = codeLimitOf(directory);
  if (limit != signatureOffset) {
    return "invalid signature: the code limit of " + where + " (" + std::to_string(limit) +
           ") does not reach its signature (" + std::to_string(signatureOffset) + ")";
  }
  const std::uint8_t pageShift = directory[m::cd::pageSize];
  if (pageShift >= 32) throw m::MalformedMachO("the page size is out of range");
  const std::size_t pageSize =
      pageShift == 0 ? std::max<std::size_t>(limit, 1) : std::size_t{1} << pageShift;
  const std::size_t pages = (limit + pageSize - 1) / pageSize;
  const std::size_t slots = m::readBig32(directory, m::cd::nCodeSlots);
  if (slots != pages) {
    return "invalid signature: " + where + " has " + std::to_string(slots) + " page hashes for " +
           std::to_string(pages) + " pages";
  }
  const std::size_t hashOffset = m::readBig32(directory, m::cd::hashOffset);
  if (hashOffset > directory.size() || slots * hashSize > directory.size() - hashOffset) {
    throw m::MalformedMachO("the page hashes lie past the code directory");
  }
  const auto type = static_cast<m::HashType>(hashType);
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t start = page * pageSize;
    const auto actual = m::digest(type, slice.subspan(start, std::min(pageSize, limit - start)));
    const Bytes expected = directory.subspan(hashOffset + page * hashSize, hashSize);
    if (!std::equal(actual.begin(), actual.end(), expected.begin(), expected.end())) {
      return "hash mismatch in " + where + ", page " + std::to_string(page);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> signatureProblem(std::span<const std::uint8_t> executable) {
  std::vector<m::Slice> slices;
  try {
    slices = m::slicesOf(executable);
  } catch (const m::MalformedMachO& e) {
    return std::string("unreadable: ") + e.what();
  }
  for (const auto& slice : slices) {
    try {
      if (auto problem = sliceProblem(executable.subspan(slice.offset, slice.size), slice.arch)) {
        return problem;
      }
    } catch (const m::MalformedMachO& e) {
      return "unreadable: slice " + slice.arch + ": " + e.what();
    }
  }
  return std::nullopt;
}

}  // namespace velmora::codesign
