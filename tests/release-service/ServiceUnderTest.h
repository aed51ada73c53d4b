#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RunningService.h"

namespace velmora::testing {

// A release service running in this process over a package folder, stopped at the end.
class ServiceUnderTest {
 public:
  // `args` are the command-line options after the folder, e.g. {"--routes", "2"}.
  ServiceUnderTest(const std::filesystem::path& folder, const std::vector<std::string>& args = {});
  ~ServiceUnderTest();
  ServiceUnderTest(const ServiceUnderTest&) = delete;
  ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

  devservice::RunningService& service() { return *service_; }
  const devservice::Topology& topology() const { return service_->topology(); }
  std::string serviceBase() const { return topology().service; }
  int servicePort() const;
  int routePort(int route) const;

 private:
  std::unique_ptr<devservice::RunningService> service_;
};

// The port of "http://127.0.0.1:PORT".
int portOf(const std::string& base);

// `size` bytes of a pattern that depends on `seed`, written to `file`.
void writePattern(const std::filesystem::path& file, std::size_t size, unsigned seed);

// The digest as coreutils' sha256sum computes it, independent of the service's own hasher.
std::string sha256sum(const std::filesystem::path& file);

// The whole file.
std::string fileBytes(const std::filesystem::path& file);

}  // namespace velmora::testing
