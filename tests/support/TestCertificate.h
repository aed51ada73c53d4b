#pragma once

#include <filesystem>

#include "support/TempDir.h"

namespace velmora::testing {

// A fresh self-signed certificate for 127.0.0.1 and its private key, made with the openssl
// command when constructed and removed with the object. Trusting the certificate file trusts
// exactly the servers that use this key.
class TestCertificate {
 public:
  TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::filesystem::path certificateFile() const { return dir_ / "certificate.pem"; }
  std::filesystem::path keyFile() const { return dir_ / "key.pem"; }

 private:
  TempDir dir_;
};

}  // namespace velmora::testing
