#pragma once

#include <filesystem>
#include <functional>

// The desktop's file manager and application launcher. Neither holds the window: each says
// later, on the main thread, whether the desktop could do it.
namespace velmora::Workspace {

using Outcome = std::function<void(bool done)>;

// Shows the item selected in a file-manager window: Finder through `open -R` on macOS; here the
// desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems), or else the
// folder that holds it.
void revealInFileManager(const std::filesystem::path& item, Outcome done = {});

// Opens the application the way a double-click would.
void openApplication(const std::filesystem::path& app, Outcome done = {});

}  // namespace velmora::Workspace
