#pragma once

namespace velmora {

// How every request of the download names the installer to the routes.
inline constexpr const char* kUserAgentHeader = "User-Agent: VelmoraInstaller/1.0";

}  // namespace velmora
