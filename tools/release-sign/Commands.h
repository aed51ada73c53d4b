#pragma once

#include <string>
#include <vector>

// The subcommands; each takes the arguments after its name and gives the exit status (0 done,
// 1 failed or refused). Each throws UsageError for a command line it does not understand and
// Failure for an operation that could not be done.
namespace velmora::releasesign {

int keygen(const std::vector<std::string>& args);
int showPublic(const std::vector<std::string>& args);
int certify(const std::vector<std::string>& args);
int sign(const std::vector<std::string>& args);
int verify(const std::vector<std::string>& args);

}  // namespace velmora::releasesign
