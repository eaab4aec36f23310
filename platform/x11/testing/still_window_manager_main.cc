// still_window_manager [--size-maximized] [DISPLAY]: a window manager of a test's own that never
// moves or sizes a window for a state. It maps the windows asked for, configures them as their
// clients ask, and answers _NET_WM_STATE requests (remove, add, toggle) by writing the window's
// _NET_WM_STATE and nothing else: a window it maximizes, makes full screen or returns to normal
// keeps its bounds. With --size-maximized a window it maximizes takes the whole root (after the
// state is written), and keeps that size when it returns to normal.
// Prints "ready" once it manages the display's root; runs until the display goes away.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "platform/x11/x_connection.h"

namespace {

using platform::x11::XConnection;
using platform::x11::XcbFunctions;

constexpr uint32_t kRemove = 0, kAdd = 1, kToggle = 2;

// The atoms of the window's _NET_WM_STATE.
std::set<xcb_atom_t> ReadState(XConnection& connection, xcb_window_t window) {
  const XcbFunctions& xcb = connection.xcb();
  std::set<xcb_atom_t> atoms;
  xcb_get_property_reply_t* reply = connection.WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection.connection(), 0, window,
                                                       connection.Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64));
  if (!reply) return atoms;
  if (reply->format == 32) {
    const auto* values = static_cast<const xcb_atom_t*>(xcb.xcb_get_property_value(reply));
    for (int i = 0; i < xcb.xcb_get_property_value_length(reply) / 4; ++i) atoms.insert(values[i]);
  }
  free(reply);
  return atoms;
}

}  // namespace

int main(int argc, char** argv) {
  base::MessageLoop loop;
  bool size_maximized = false;
  std::string display;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--size-maximized")
      size_maximized = true;
    else
      display = argv[i];
  }
  std::unique_ptr<XConnection> connection = XConnection::Open(display);
  if (!connection) {
    std::fprintf(stderr, "still_window_manager: cannot reach the display\n");
    return 1;
  }
  const XcbFunctions& xcb = connection->xcb();
  xcb_connection_t* c = connection->connection();
  connection->AddEventHandler(0, XCB_MAP_REQUEST, [&](const xcb_generic_event_t& e) {
    xcb.xcb_map_window(c, reinterpret_cast<const xcb_map_request_event_t&>(e).window);
    connection->Flush();
  });
  connection->AddEventHandler(0, XCB_CONFIGURE_REQUEST, [&](const xcb_generic_event_t& e) {
    const auto& request = reinterpret_cast<const xcb_configure_request_event_t&>(e);
    std::vector<uint32_t> values;
    uint16_t mask = 0;
    const auto add = [&](uint16_t bit, uint32_t value) {
      if (!(request.value_mask & bit)) return;
      mask |= bit;
      values.push_back(value);
    };
    add(XCB_CONFIG_WINDOW_X, static_cast<uint32_t>(request.x));
    add(XCB_CONFIG_WINDOW_Y, static_cast<uint32_t>(request.y));
    add(XCB_CONFIG_WINDOW_WIDTH, request.width);
    add(XCB_CONFIG_WINDOW_HEIGHT, request.height);
    add(XCB_CONFIG_WINDOW_BORDER_WIDTH, request.border_width);
    add(XCB_CONFIG_WINDOW_SIBLING, request.sibling);
    add(XCB_CONFIG_WINDOW_STACK_MODE, request.stack_mode);
    xcb.xcb_configure_window(c, request.window, mask, values.data());
    connection->Flush();
  });
  const xcb_atom_t state_atom = connection->Atom("_NET_WM_STATE");
  const xcb_atom_t maximized_atom = connection->Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  connection->AddEventHandler(0, XCB_CLIENT_MESSAGE, [&](const xcb_generic_event_t& e) {
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(e);
    if (message.type != state_atom || message.format != 32) return;
    std::set<xcb_atom_t> state = ReadState(*connection, message.window);
    for (int i = 1; i <= 2; ++i) {
      const xcb_atom_t atom = message.data.data32[i];
      if (!atom) continue;
      const uint32_t action = message.data.data32[0];
      const bool on = action == kAdd || (action == kToggle && !state.count(atom));
      if (action != kRemove && action != kAdd && action != kToggle) continue;
      if (on)
        state.insert(atom);
      else
        state.erase(atom);
    }
    const bool was_maximized = ReadState(*connection, message.window).count(maximized_atom) > 0;
    const std::vector<xcb_atom_t> atoms(state.begin(), state.end());
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, message.window, state_atom, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    if (size_maximized && !was_maximized && state.count(maximized_atom)) {
      xcb_get_geometry_reply_t* root = connection->WaitReply(
          xcb.xcb_get_geometry_reply, xcb.xcb_get_geometry(c, connection->root()));
      if (root) {
        const uint32_t values[] = {0, 0, root->width, root->height};
        xcb.xcb_configure_window(
            c, message.window,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        free(root);
      }
    }
    connection->Flush();
  });
  const std::vector<xcb_atom_t> supported{state_atom, connection->Atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                          connection->Atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
                                          connection->Atom("_NET_WM_STATE_FULLSCREEN")};
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection->root(), connection->Atom("_NET_SUPPORTED"),
                          XCB_ATOM_ATOM, 32, static_cast<uint32_t>(supported.size()), supported.data());
  // (The only window manager of the test's display: nobody else redirects the root's children.)
  connection->SelectRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  if (!connection->Sync()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  connection->AddLossObserver([] { std::exit(0); });
  base::RunLoop().Run();
  return 0;
}
