#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "macho/MachO.h"

namespace velmora::fixtures {

enum class Architectures { x86_64, arm64, universal };

struct ExecutableRecipe {
  Architectures architectures = Architectures::universal;
  bool sign = true;
  macho::HashType hash = macho::HashType::sha256;
  std::string identifier = "com.velmora.desktop";
};

// A minimal Mach-O executable (a header, its load commands and a few pages of filler that
// differ per architecture): thin, or fat with x86_64 then arm64. Signed means one
// LC_CODE_SIGNATURE per slice whose code directory hashes the slice's 4096-byte pages up to
// the signature. The installer's architecture check reads it; nothing can run it.
std::vector<std::uint8_t> machOExecutable(const ExecutableRecipe& recipe);

// A signed thin x86_64 executable whose code is a header page and zeros up to `codeSize`
// (rounded up to whole pages, below 4 GiB), written as a sparse file: large on paper, small on
// disk and quick to make.
void writeLargeSignedExecutable(const std::filesystem::path& file, std::uint64_t codeSize);

}  // namespace velmora::fixtures
