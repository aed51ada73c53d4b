/*
 * Reads and writes 32-bit and 64-bit fields at byte offsets, computes digests through OpenSSL in
 * one call or piece by piece, and lists the slices of a file held in memory. The readers check
 * their range first and throw MalformedMachO; the writers lean on vector::at, so a bad offset
 * there ends in std::out_of_range. Finding the slices is left to machOSlices, which fetches its
 * bytes through a callback.
 */
#include "macho/MachO.h"

#include <openssl/evp.h>

#include <algorithm>

namespace velmora::macho {
namespace {

// The size is compared with what remains after the offset, because offset + size could wrap
// around. With 10 bytes, offset 8 and size 4 throw as 4 > 2, while offset 10 and size 0 pass.
void requireRange(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) {
    throw MalformedMachO("a field lies past the end of the data");
  }
}

}  // namespace

std::string archName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
  return machOArchitectureName(cpuType, cpuSubtype);
}

std::size_t digestSize(std::uint8_t hashType) {
  switch (static_cast<HashType>(hashType)) {
    case HashType::sha1:
      return 20;
    case HashType::sha256:
      return 32;
  }
  // The cast takes any byte, so a value such as 3 matches no case and ends here.
  return 0;
}

std::vector<std::uint8_t> digest(HashType type, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const EVP_MD* md = type == HashType::sha1 ? EVP_sha1() : EVP_sha256();
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  // The buffer starts at OpenSSL's largest digest size and is cut to the 20 or 32 bytes written.
  out.resize(length);
  return out;
}

Hasher::Hasher(HashType type) : context_(EVP_MD_CTX_new()) {
  const EVP_MD* md = type == HashType::sha1 ? EVP_sha1() : EVP_sha256();
  if (!context_ || EVP_DigestInit_ex(context_, md, nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    // EVP_MD_CTX_free accepts the null left by a failed allocation.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("digest failed");
  }
}

Hasher::~Hasher() { EVP_MD_CTX_free(context_); }

void Hasher::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("digest failed");
  }
}

std::vector<std::uint8_t> Hasher::finish() {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, out.data(), &length) != 1) {
    throw std::runtime_error("digest failed");
  }
  out.resize(length);
  return out;
}

std::uint32_t readLittle32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  requireRange(bytes, offset, 4);
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

std::uint32_t readBig32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  requireRange(bytes, offset, 4);
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

std::uint64_t readBig64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{readBig32(bytes, offset)} << 32 | readBig32(bytes, offset + 4);
}

void putLittle32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void putBig32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
  }
}

std::vector<Slice> slicesOf(std::span<const std::uint8_t> file) {
  const auto read = [file](std::uint64_t offset, std::span<std::uint8_t> into) {
    requireRange(file, static_cast<std::size_t>(offset), into.size());
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
  };
  std::vector<Slice> slices;
  for (const auto& slice : machOSlices(file.size(), read)) {
    slices.push_back({slice.name, static_cast<std::size_t>(slice.offset),
                      static_cast<std::size_t>(slice.size)});
  }
  return slices;
}

}  // namespace velmora::macho
