#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/StagedPlacement.h"
#include "platform/ToolTable.h"

namespace velmora {

// q(word): one shell word that the shell takes literally, every apostrophe written as '\''.
std::string shellQuoted(std::string_view word);

// The administrator placement as one /bin/sh script: leave `startMark` (when given: the sign,
// to whoever waits, that the password has been given and the script runs), make the target
// folder if need be, remove
// the stale hidden copies an earlier run left (`stale`), copy into the staging sibling, move an earlier
// installation aside, move the new copy in, drop the earlier one, strip the quarantine
// attribute. It keeps two renames (the shell tools have no atomic swap here), putting the
// earlier installation back when the second fails. It ends non-zero at the first failing step and
// then leaves the destination as it was and no staging copy behind; the quarantine step's failure
// and error output never leave that step.
std::string placementScript(const ToolTable& tools, const StagedPlacement& placement,
                            const std::vector<std::filesystem::path>& stale = {},
                            const std::filesystem::path& startMark = {});

// do shell script "…" with administrator privileges, the script's backslashes doubled first
// and its double quotation marks escaped after.
std::string appleScriptStatement(std::string_view script);

}  // namespace velmora
