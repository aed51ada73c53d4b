#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace velmora::testing {

// A client of an X display that looks at top-level windows the way a window manager would,
// and asks one to close as a window manager's close button does (WM_DELETE_WINDOW).
class XDisplay {
 public:
  explicit XDisplay(const std::string& name);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool connected() const;

  // A mapped top-level window with this title (_NET_WM_NAME, else WM_NAME).
  std::optional<std::uint32_t> findWindow(const std::string& title) const;

  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };
  Size size(std::uint32_t window) const;
  // The smallest and largest sizes the window allows (WM_NORMAL_HINTS), when it states them.
  std::optional<Size> minimumSize(std::uint32_t window) const;
  std::optional<Size> maximumSize(std::uint32_t window) const;

  void requestClose(std::uint32_t window) const;

 private:
  std::uint32_t atom(const char* name) const;

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

}  // namespace velmora::testing
