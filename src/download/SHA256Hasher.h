#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// Streaming SHA-256 (FIPS 180-4) over OpenSSL's EVP interface, which uses the CPU's SHA
// instructions where they exist.
class SHA256Hasher {
 public:
  SHA256Hasher();
  ~SHA256Hasher();
  SHA256Hasher(const SHA256Hasher&) = delete;
  SHA256Hasher& operator=(const SHA256Hasher&) = delete;

  // Any block size, any number of calls, in file order.
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // 64 lower-case hexadecimal characters. The hasher is not used afterwards.
  std::string finalize();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace velmora
