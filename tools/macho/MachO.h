#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MachOArchitectures.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

// The parts of the Mach-O and embedded-signature formats that our signature checker reads and
// the fixture maker writes. Mach-O headers are little-endian here (x86_64, arm64); fat headers
// and everything inside a signature are big-endian.
namespace velmora::macho {

inline constexpr std::uint32_t kMagic32 = 0xFEEDFACE;
inline constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
inline constexpr std::uint32_t kFatMagic = 0xCAFEBABE;
inline constexpr std::size_t kHeader32Size = 28;
inline constexpr std::size_t kHeader64Size = 32;
inline constexpr std::size_t kFatHeaderSize = 8;
inline constexpr std::size_t kFatArchSize = 20;
inline constexpr std::uint32_t kFileTypeExecute = 2;

inline constexpr std::uint32_t kCpuX86_64 = 0x01000007;
inline constexpr std::uint32_t kCpuArm64 = 0x0100000C;
inline constexpr std::uint32_t kSubtypeX86_64All = 3;
inline constexpr std::uint32_t kSubtypeArm64All = 0;

inline constexpr std::uint32_t kLoadCodeSignature = 0x1D;  // {cmd, cmdsize, dataoff, datasize}
inline constexpr std::size_t kLinkeditCommandSize = 16;

inline constexpr std::uint32_t kEmbeddedSignatureMagic = 0xFADE0CC0;  // {magic, length, count}
inline constexpr std::size_t kSuperBlobHeaderSize = 12;
inline constexpr std::size_t kBlobIndexSize = 8;  // {type, offset}
inline constexpr std::uint32_t kSlotCodeDirectory = 0;

inline constexpr std::uint32_t kCodeDirectoryMagic = 0xFADE0C02;
inline constexpr std::uint32_t kCodeDirectoryVersion = 0x20400;
inline constexpr std::uint32_t kCodeDirectoryVersionWithLimit64 = 0x20300;
inline constexpr std::size_t kCodeDirectoryHeaderSize = 88;  // up to execSegFlags, version 0x20400

// Byte offsets of the code directory's fields.
namespace cd {
inline constexpr std::size_t magic = 0, length = 4, version = 8, flags = 12, hashOffset = 16,
                             identOffset = 20, nSpecialSlots = 24, nCodeSlots = 28, codeLimit = 32,
                             hashSize = 36, hashType = 37, platform = 38, pageSize = 39,
                             codeLimit64 = 56;
inline constexpr std::size_t minimumSize = 40;  // every field up to pageSize
}  // namespace cd

enum class HashType : std::uint8_t { sha1 = 1, sha256 = 2 };

// The slice name lipo prints for a CPU type and subtype ("x86_64", "arm64", "arm64e", …), as
// the installer's architecture check names it.
std::string archName(std::uint32_t cpuType, std::uint32_t cpuSubtype);

// Bytes of a hash of this type; 0 for a type we do not know.
std::size_t digestSize(std::uint8_t hashType);
// The digest of the bytes with a known hash type.
std::vector<std::uint8_t> digest(HashType type, std::span<const std::uint8_t> bytes);

// A digest fed piece by piece, for data too large to hold at once.
class Hasher {
 public:
  explicit Hasher(HashType type);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the hasher is used up.
  std::vector<std::uint8_t> finish();

 private:
  ::evp_md_ctx_st* context_;
};

// One error for malformed Mach-O data, shared with the installer's own header reader.
using MalformedMachO = velmora::MalformedMachO;

// Reading fields; a field past the end throws MalformedMachO.
std::uint32_t readLittle32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readBig32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint64_t readBig64(std::span<const std::uint8_t> bytes, std::size_t offset);

// Writing fields into a buffer that is already large enough.
void putLittle32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
void putBig32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

// One architecture's image inside a file.
struct Slice {
  std::string arch;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The slices of a Mach-O file held in memory: the whole file for a thin one, one per entry of
// a fat one. Throws MalformedMachO for whatever the installer's architecture check refuses.
std::vector<Slice> slicesOf(std::span<const std::uint8_t> file);

}  // namespace velmora::macho
