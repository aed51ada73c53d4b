#pragma once

#include <QPalette>

#include <optional>
#include <string_view>

// The two appearances a snapshot can be asked for. Without one, the view keeps the palette
// it inherits from the system.
namespace velmora::Appearance {

enum class Kind { light, dark };

// "light" or "dark", exactly; anything else names no appearance.
std::optional<Kind> fromName(std::string_view name);

// A complete palette for the appearance, for every colour group.
QPalette palette(Kind kind);

}  // namespace velmora::Appearance
