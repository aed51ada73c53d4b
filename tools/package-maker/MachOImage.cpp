/*
 * Builds small Mach-O executables in memory, signed or not, and writes a large signed one straight
 * to disk. A thin image grows from front to back: header, signature command, filler, padding, then
 * a SuperBlob whose code directory hashes what comes before it. The command lies inside the hashed
 * pages and holds the signature's size, so the layout is worked out from the code size before any
 * hash is taken. A fat file places finished thin images at aligned offsets behind a big-endian
 * table.
 */
#include "MachOImage.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace velmora::fixtures {
namespace m = velmora::macho;
namespace {

// A signed image has 32 + 16 + 13000 = 13048 bytes of code, padded to 13056: three pages of 4096
// and 768 bytes of a fourth.
constexpr std::size_t kFillerSize = 13000;  // the code then spans four pages, the last partly
// The code directory stores the page size as this exponent, so kPageSize is derived from it and
// the two cannot drift apart.
constexpr std::uint8_t kPageShift = 12;
constexpr std::size_t kPageSize = std::size_t{1} << kPageShift;
constexpr std::uint32_t kFatAlignShift = 14;

// The unit must not be zero. A multiple stays as it is; 13048 with unit 16 gives 13063 / 16 * 16 =
// 13056.
std::size_t roundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

struct Cpu {
  std::uint32_t type;
  std::uint32_t subtype;
};

// Where everything goes in a SuperBlob holding one CodeDirectory for `codeSize` bytes.
struct SignatureLayout {
  std::size_t hashSize;
  std::size_t pages;
  std::size_t identOffset;  // within the directory, like hashOffset
  std::size_t hashOffset;
  std::size_t directoryOffset;  // within the blob
  std::size_t directorySize;
  std::size_t blobSize() const { return directoryOffset + directorySize; }
};

// Depends only on the code size, the hash type and the identifier's length, so it can be asked
// before the code is final. For 13056 bytes, SHA-256 and the default 19-character identifier, the
// hashes start at 88 + 19 + 1 = 108, the directory takes 108 + 4 * 32 = 236 bytes and the blob 20
// + 236 = 256.
SignatureLayout signatureLayout(std::size_t codeSize, const ExecutableRecipe& recipe) {
  SignatureLayout layout{};
  layout.hashSize = m::digestSize(static_cast<std::uint8_t>(recipe.hash));
  layout.pages = (codeSize + kPageSize - 1) / kPageSize;
  layout.identOffset = m::kCodeDirectoryHeaderSize;
  // The extra byte is the identifier's terminating zero, which the zero-filled directory already
  // holds.
  layout.hashOffset = layout.identOffset + recipe.identifier.size() + 1;
  layout.directoryOffset = m::kSuperBlobHeaderSize + m::kBlobIndexSize;
  layout.directorySize = layout.hashOffset + layout.pages * layout.hashSize;
  return layout;
}

// SuperBlob { CodeDirectory } for `codeSize` bytes of code whose page hashes `pageHash` gives.
std::vector<std::uint8_t> embeddedSignature(
    std::size_t codeSize, const std::function<std::vector<std::uint8_t>(std::size_t)>& pageHash,
    const ExecutableRecipe& recipe) {
  const SignatureLayout layout = signatureLayout(codeSize, recipe);
  // Fields not written below stay zero. With nSpecialSlots at zero, nothing sits between the
  // identifier and the first page hash.
  std::vector<std::uint8_t> directory(layout.directorySize, 0);
  m::putBig32(directory, m::cd::magic, m::kCodeDirectoryMagic);
  m::putBig32(directory, m::cd::length, static_cast<std::uint32_t>(layout.directorySize));
  m::putBig32(directory, m::cd::version, m::kCodeDirectoryVersion);
  m::putBig32(directory, m::cd::hashOffset, static_cast<std::uint32_t>(layout.hashOffset));
  m::putBig32(directory, m::cd::identOffset, static_cast<std::uint32_t>(layout.identOffset));
  m::putBig32(directory, m::cd::nCodeSlots, static_cast<std::uint32_t>(layout.pages));
  // This field has 32 bits and codeLimit64 stays zero, so codeSize must be below 4 GiB.
  m::putBig32(directory, m::cd::codeLimit, static_cast<std::uint32_t>(codeSize));
  directory[m::cd::hashSize] = static_cast<std::uint8_t>(layout.hashSize);
  directory[m::cd::hashType] = static_cast<std::uint8_t>(recipe.hash);
  directory[m::cd::pageSize] = kPageShift;
  std::copy(recipe.identifier.begin(), recipe.identifier.end(),
            directory.begin() + static_cast<std::ptrdiff_t>(layout.identOffset));
  // pageHash must return exactly hashSize bytes, or a hash would run into the next slot or past
  // the directory's end.
  for (std::size_t page = 0; page < layout.pages; ++page) {
    const auto hash = pageHash(page);
    std::copy(hash.begin(), hash.end(),
              directory.begin() +
                  static_cast<std::ptrdiff_t>(layout.hashOffset + page * layout.hashSize));
  }

  std::vector<std::uint8_t> blob(layout.directoryOffset, 0);
  m::putBig32(blob, 0, m::kEmbeddedSignatureMagic);
  m::putBig32(blob, 4, static_cast<std::uint32_t>(layout.blobSize()));
  m::putBig32(blob, 8, 1);
  m::putBig32(blob, m::kSuperBlobHeaderSize, m::kSlotCodeDirectory);
  // The index offset counts from the start of the blob: 12 + 8 = 20.
  m::putBig32(blob, m::kSuperBlobHeaderSize + 4,
              static_cast<std::uint32_t>(layout.directoryOffset));
  blob.insert(blob.end(), directory.begin(), directory.end());
  return blob;
}

// The hash of each page of `code`, the last one possibly partial.
std::function<std::vector<std::uint8_t>(std::size_t)> pageHashesOf(
    const std::vector<std::uint8_t>& code, m::HashType hash) {
  // Holds the code by reference, so the vector must outlive the function and stay unchanged while
  // it is in use. thinImage appends the signature only after embeddedSignature has returned.
  return [&code, hash](std::size_t page) {
    const std::size_t start = page * kPageSize;
    return m::digest(hash,
                     std::span(code).subspan(start, std::min(kPageSize, code.size() - start)));
  };
}

// The 64-bit header, with one LC_CODE_SIGNATURE when signed.
std::vector<std::uint8_t> headerOf(Cpu cpu, bool sign) {
  // Room for the command is reserved as zeros, and putSignatureCommand fills it once the code size
  // is known.
  const std::size_t commandsSize = sign ? m::kLinkeditCommandSize : 0;
  std::vector<std::uint8_t> image(m::kHeader64Size + commandsSize, 0);
  m::putLittle32(image, 0, m::kMagic64);
  m::putLittle32(image, 4, cpu.type);
  m::putLittle32(image, 8, cpu.subtype);
  m::putLittle32(image, 12, m::kFileTypeExecute);
  m::putLittle32(image, 16, sign ? 1 : 0);
  m::putLittle32(image, 20, static_cast<std::uint32_t>(commandsSize));
  return image;
}

// Overwrites the 16 bytes after the header, so the image must come from headerOf with sign set.
// The offset counts from the start of the slice and stays right when the slice moves into a fat
// file.
void putSignatureCommand(std::vector<std::uint8_t>& image, std::size_t offset, std::size_t size) {
  const std::size_t command = m::kHeader64Size;
  m::putLittle32(image, command, m::kLoadCodeSignature);
  m::putLittle32(image, command + 4, static_cast<std::uint32_t>(m::kLinkeditCommandSize));
  m::putLittle32(image, command + 8, static_cast<std::uint32_t>(offset));
  m::putLittle32(image, command + 12, static_cast<std::uint32_t>(size));
}

std::vector<std::uint8_t> thinImage(Cpu cpu, const ExecutableRecipe& recipe) {
  std::vector<std::uint8_t> image = headerOf(cpu, recipe.sign);

  const std::string banner = "Velmora test executable (" + m::archName(cpu.type, cpu.subtype) + ")";
  image.insert(image.end(), banner.begin(), banner.end());
  // Starting at the banner's length makes banner and filler together kFillerSize bytes. Adding the
  // CPU type makes the filler differ between slices.
  for (std::size_t i = banner.size(); i < kFillerSize; ++i) {
    image.push_back(static_cast<std::uint8_t>(i * 31 + cpu.type));
  }
  if (!recipe.sign) return image;

  image.resize(roundUp(image.size(), 16), 0);  // signatures start on a 16-byte boundary
  // The load command is part of the hashed code, so it is written before hashing.
  putSignatureCommand(image, image.size(), signatureLayout(image.size(), recipe).blobSize());
  const auto signature = embeddedSignature(image.size(), pageHashesOf(image, recipe.hash), recipe);
  image.insert(image.end(), signature.begin(), signature.end());
  return image;
}

std::vector<std::uint8_t> fatImage(
    const std::vector<std::pair<Cpu, std::vector<std::uint8_t>>>& slices) {
  const std::size_t align = std::size_t{1} << kFatAlignShift;
  std::vector<std::uint8_t> file(m::kFatHeaderSize + slices.size() * m::kFatArchSize, 0);
  m::putBig32(file, 0, m::kFatMagic);
  m::putBig32(file, 4, static_cast<std::uint32_t>(slices.size()));
  // With the default recipe the table ends at 8 + 2 * 20 = 48, so the first slice goes to 16384.
  // Its 13056 + 256 bytes end at 29696, and the second goes to 32768.
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& [cpu, image] = slices[i];
    const std::size_t offset = roundUp(file.size(), align);
    const std::size_t entry = m::kFatHeaderSize + i * m::kFatArchSize;
    m::putBig32(file, entry, cpu.type);
    m::putBig32(file, entry + 4, cpu.subtype);
    m::putBig32(file, entry + 8, static_cast<std::uint32_t>(offset));
    m::putBig32(file, entry + 12, static_cast<std::uint32_t>(image.size()));
    m::putBig32(file, entry + 16, kFatAlignShift);
    // Fills the gap before the slice with zeros, the only padding the signature check accepts
    // there. Nothing is added after the last slice.
    file.resize(offset, 0);
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

}  // namespace

std::vector<std::uint8_t> machOExecutable(const ExecutableRecipe& recipe) {
  constexpr Cpu x86_64{m::kCpuX86_64, m::kSubtypeX86_64All};
  constexpr Cpu arm64{m::kCpuArm64, m::kSubtypeArm64All};
  switch (recipe.architectures) {
    case Architectures::x86_64:
      return thinImage(x86_64, recipe);
    case Architectures::arm64:
      return thinImage(arm64, recipe);
    case Architectures::universal:
      break;
  }
  return fatImage({{x86_64, thinImage(x86_64, recipe)}, {arm64, thinImage(arm64, recipe)}});
}

void writeLargeSignedExecutable(const std::filesystem::path& file, std::uint64_t codeSize) {
  const ExecutableRecipe recipe{.architectures = Architectures::x86_64};
  // Whole pages make every page after the first identical, so one hash serves them all. 5000
  // becomes 8192.
  const std::size_t size = roundUp(static_cast<std::size_t>(codeSize), kPageSize);
  // A code size of 0 stays 0 and is refused. The upper bound keeps the size within the 32-bit
  // dataoff and codeLimit fields.
  if (size < kPageSize || size > 0xFFFF0000u) throw std::invalid_argument("code size out of range");
  std::vector<std::uint8_t> firstPage = headerOf({m::kCpuX86_64, m::kSubtypeX86_64All}, true);
  // The command belongs to the first page and has to be in place before firstHash is taken.
  putSignatureCommand(firstPage, size, signatureLayout(size, recipe).blobSize());
  firstPage.resize(kPageSize, 0);
  const auto firstHash = m::digest(recipe.hash, firstPage);
  const auto zeroHash = m::digest(recipe.hash, std::vector<std::uint8_t>(kPageSize, 0));
  const auto signature = embeddedSignature(
      size, [&](std::size_t page) { return page == 0 ? firstHash : zeroHash; }, recipe);

  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(firstPage.data()),
            static_cast<std::streamsize>(firstPage.size()));
  // Everything between the first page and the signature is a hole: zeros that take no space.
  out.seekp(static_cast<std::streamoff>(size));
  out.write(reinterpret_cast<const char*>(signature.data()),
            static_cast<std::streamsize>(signature.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace velmora::fixtures
