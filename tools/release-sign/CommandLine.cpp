/*
 * Sorts a subcommand's arguments into plain ones and option values, then hands them out through
 * accessors that differ in how they treat an absent option. The constructor does the checking of
 * names, missing values and repeats, so the accessors can rely on what is stored. A separate
 * helper turns such text into a bounded integer.
 */
#include "CommandLine.h"

#include <cstdint>

#include "Failure.h"

namespace velmora::releasesign {

CommandLine::CommandLine(const std::vector<std::string>& args, const std::set<std::string>& options,
                         const std::set<std::string>& repeatable) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      plain_.push_back(arg);
      continue;
    }
    if (!options.contains(arg)) throw UsageError("unknown option " + arg);
    // The next argument is the value whatever it looks like: "--out --key" stores "--key" under
    // --out.
    if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
    // The entry is created empty and filled just below, so a finished object holds no option
    // without a value; the front() calls in value and required depend on that.
    std::vector<std::string>& given = values_[arg];
    if (!given.empty() && !repeatable.contains(arg)) throw UsageError(arg + " is given twice");
    given.push_back(args[++i]);
  }
}

const std::string& CommandLine::onlyPlain(const std::string& what) const {
  if (plain_.empty()) throw UsageError("name " + what);
  if (plain_.size() > 1) throw UsageError("one " + what + " only, not also " + plain_[1]);
  return plain_.front();
}

std::optional<std::string> CommandLine::value(const std::string& option) const {
  const auto found = values_.find(option);
  if (found == values_.end()) return std::nullopt;
  return found->second.front();
}

// The reference points into this object and must not outlive it.
const std::string& CommandLine::required(const std::string& option) const {
  const auto found = values_.find(option);
  if (found == values_.end()) throw UsageError(option + " is required");
  return found->second.front();
}

std::vector<std::string> CommandLine::values(const std::string& option) const {
  const auto found = values_.find(option);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

std::uint64_t wholeNumber(const std::string& text, const std::string& what, std::uint64_t minimum,
                          std::uint64_t maximum) {
  // Nineteen digits stay below 2^64 (about 1.8e19), so stoull cannot overflow. "0" passes; "",
  // "+5" and "007" do not.
  const bool plain = !text.empty() && text.size() <= 19 && (text.size() == 1 || text.front() != '0') &&
                     text.find_first_not_of("0123456789") == std::string::npos;
  if (!plain) throw UsageError(what + " " + text + ": not a whole number");
  const std::uint64_t value = std::stoull(text);
  if (value < minimum || value > maximum) {
    throw UsageError(what + " " + text + ": not between " + std::to_string(minimum) + " and " +
                     std::to_string(maximum));
  }
  return value;
}

}  // namespace velmora::releasesign
