#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::releasesign {

// One subcommand's arguments: its plain arguments, and "--name VALUE" options, each given at
// most once unless it is one of `repeatable`. Throws UsageError.
class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, const std::set<std::string>& options,
              const std::set<std::string>& repeatable = {});

  const std::vector<std::string>& plain() const { return plain_; }
  // The one plain argument, named `what` in the message when there is not exactly one.
  const std::string& onlyPlain(const std::string& what) const;

  std::optional<std::string> value(const std::string& option) const;
  const std::string& required(const std::string& option) const;
  std::vector<std::string> values(const std::string& option) const;

 private:
  std::vector<std::string> plain_;
  std::map<std::string, std::vector<std::string>> values_;
};

// A whole decimal number in [minimum, maximum], without sign or leading zeros.
std::uint64_t wholeNumber(const std::string& text, const std::string& what, std::uint64_t minimum,
                          std::uint64_t maximum);

}  // namespace velmora::releasesign
