#pragma once

#include <span>
#include <string_view>

#include "l10n/Lang.h"

// The language files as the build embeds them (the source is generated from strings/*.txt).
namespace velmora::L {

struct EmbeddedText {
  std::string_view key;
  std::string_view text;
};

struct EmbeddedLanguage {
  Lang lang;
  std::span<const EmbeddedText> texts;
};

std::span<const EmbeddedLanguage> embeddedLanguages();

}  // namespace velmora::L
