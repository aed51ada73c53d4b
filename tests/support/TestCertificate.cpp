/*
 * Runs openssl to write a key and a matching certificate into the object's own temporary
 * directory.
 */
#include "support/TestCertificate.h"

#include <stdexcept>

#include "support/RunProgram.h"

namespace velmora::testing {

TestCertificate::TestCertificate() {
  // Without -nodes openssl would ask for a passphrase.
  const ProgramResult made = runProgram(
      "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                           keyFile().string(), "-out", certificateFile().string()});
  // dir_ is already constructed here, so throwing still removes any partial output.
  if (made.status != 0) throw std::runtime_error("openssl could not make a test certificate: " + made.err);
}

}  // namespace velmora::testing
