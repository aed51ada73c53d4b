/*
 * Runs the release service inside the test process and gives tests its ports, along with helpers
 * that make and read package files. The options pass through the service's own command-line
 * parser, and the service is started in the constructor and stopped in the destructor.
 */
#include "ServiceUnderTest.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Options.h"
#include "support/RunProgram.h"

namespace velmora::testing {

ServiceUnderTest::ServiceUnderTest(const std::filesystem::path& folder,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> line{folder.string()};
  line.insert(line.end(), args.begin(), args.end());
  service_ = std::make_unique<devservice::RunningService>(devservice::parseOptions(line));
  service_->start();
}

ServiceUnderTest::~ServiceUnderTest() { service_->stop(); }

int ServiceUnderTest::servicePort() const { return portOf(topology().service); }

int ServiceUnderTest::routePort(int route) const {
  // Routes count from 1 but are stored from 0; at() throws for a number out of range, route 0
  // included.
  return portOf(topology().routes.at(static_cast<std::size_t>(route - 1)).base);
}

int portOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

void writePattern(const std::filesystem::path& file, std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each run.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string sha256sum(const std::filesystem::path& file) {
  const ProgramResult result = runProgram("/usr/bin/sha256sum", {file.string()});
  if (result.status != 0 || result.out.size() < 64) throw std::runtime_error("sha256sum failed");
  // The digest is the first 64 characters; the file name follows it.
  return result.out.substr(0, 64);
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace velmora::testing
