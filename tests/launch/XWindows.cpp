/*
 * Finds a window by title, reads its size and size limits and asks it to close, over one XCB
 * connection that the constructor opens and the destructor closes. Queries wait for their reply at
 * once, so they run one after another. The id from findWindow is what the size and close calls
 * take. A missing reply becomes an empty or zero result, not an error.
 */
#include "XWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora::testing {
namespace {

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// XCB replies are malloc'ed and the caller must free them; the wrapper does so on every return
// path. A null reply gives an empty wrapper, which callers test before use.
template <class Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

constexpr std::uint32_t kMinimumSizeFlag = 1U << 4;  // PMinSize
constexpr std::uint32_t kMaximumSizeFlag = 1U << 5;  // PMaxSize

}  // namespace

XDisplay::XDisplay(const std::string& name) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(name.c_str(), &screenNumber);
  // xcb_connect returns an object even on failure, and it still has to be disconnected.
  // connection_ then stays null, which is what connected() tests.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
}

XDisplay::~XDisplay() {
  if (connection_) xcb_disconnect(connection_);
}

bool XDisplay::connected() const { return connection_ != nullptr; }

std::uint32_t XDisplay::atom(const char* name) const {
  auto reply = own(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> XDisplay::findWindow(const std::string& title) const {
  if (!connection_) return std::nullopt;
  auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  const std::uint32_t netName = atom("_NET_WM_NAME");
  const std::uint32_t utf8 = atom("UTF8_STRING");
  for (int i = 0; i < count; ++i) {
    auto attributes =
        own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    // A window can go away after the tree query; its reply is then null and it is skipped.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    for (const auto& [property, type] :
         {std::pair{netName, utf8}, std::pair<std::uint32_t, std::uint32_t>{XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
      // The length counts 4-byte units, so up to 4096 bytes of title are read. An absent property,
      // or one of another type, gives an empty value.
      auto value = own(xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, children[i], property, type, 0, 1024), nullptr));
      if (!value) continue;
      const std::string text(static_cast<const char*>(xcb_get_property_value(value.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
      if (text == title) return children[i];
    }
  }
  return std::nullopt;
}

XDisplay::Size XDisplay::size(std::uint32_t window) const {
  auto geometry = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  return geometry ? Size{geometry->width, geometry->height} : Size{};
}

namespace {

std::vector<std::uint32_t> sizeHints(xcb_connection_t* connection, std::uint32_t window) {
  auto value = own(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
      nullptr));
  if (!value || value->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(value.get()));
  // The value length is in bytes: a full 18-word property gives 72 / 4 = 18 entries.
  return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(value.get()) / 4);
}

}  // namespace

std::optional<XDisplay::Size> XDisplay::minimumSize(std::uint32_t window) const {
  const auto hints = sizeHints(connection_, window);
  // Word 0 holds the flags, words 5 and 6 the minimum, 7 and 8 the maximum. The numbers count only
  // when their flag is set.
  if (hints.size() < 9 || !(hints[0] & kMinimumSizeFlag)) return std::nullopt;
  return Size{static_cast<int>(hints[5]), static_cast<int>(hints[6])};
}

std::optional<XDisplay::Size> XDisplay::maximumSize(std::uint32_t window) const {
  const auto hints = sizeHints(connection_, window);
  if (hints.size() < 9 || !(hints[0] & kMaximumSizeFlag)) return std::nullopt;
  return Size{static_cast<int>(hints[7]), static_cast<int>(hints[8])};
}

void XDisplay::requestClose(std::uint32_t window) const {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // XCB buffers requests, and nothing after this one waits for a reply, so without the flush the
  // message could stay in this process.
  xcb_flush(connection_);
}

}  // namespace velmora::testing
