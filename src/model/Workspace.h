#pragma once

#include <filesystem>

// The desktop's file manager and application launcher; fire and forget.
namespace velmora::Workspace {

// Shows the item selected in a file-manager window: the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems), or else the folder that holds it.
void revealInFileManager(const std::filesystem::path& item);

// Opens the application the way a double-click would.
void openApplication(const std::filesystem::path& app);

}  // namespace velmora::Workspace
