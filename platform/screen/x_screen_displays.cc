#include "platform/screen/x_screen_displays.h"

#include <xcb/randr.h>

#include <cstdlib>

#include "base/native_library.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"

namespace platform {
namespace {

struct XcbRandrFunctions {
  decltype(&::xcb_randr_query_version) xcb_randr_query_version;
  decltype(&::xcb_randr_query_version_reply) xcb_randr_query_version_reply;
  decltype(&::xcb_randr_select_input) xcb_randr_select_input;
  xcb_extension_t* xcb_randr_id;
};

const XcbRandrFunctions* LoadRandr() {
  static const XcbRandrFunctions* const functions = base::LoadNativeLibraryTable<XcbRandrFunctions>(
      "libxcb-randr.so.0", "No screen changes", [](XcbRandrFunctions& f, auto bind) {
        bind(f.xcb_randr_query_version, "xcb_randr_query_version");
        bind(f.xcb_randr_query_version_reply, "xcb_randr_query_version_reply");
        bind(f.xcb_randr_select_input, "xcb_randr_select_input");
        bind(f.xcb_randr_id, "xcb_randr_id");
      });
  return functions;
}

}  // namespace

std::optional<ScreenDisplay> ReadXScreenDisplay(x11::XConnection* connection) {
  if (!connection || connection->lost()) return std::nullopt;
  const x11::XcbFunctions& xcb = connection->xcb();
  xcb_get_geometry_reply_t* geometry =
      connection->WaitReply(xcb.xcb_get_geometry_reply, xcb.xcb_get_geometry(connection->connection(), connection->root()));
  if (!geometry) return std::nullopt;
  const int32_t width = geometry->width, height = geometry->height;
  free(geometry);
  if (width <= 0 || height <= 0) return std::nullopt;
  const float scale = x11::ReadResourceScale(connection);
  ScreenDisplay display;
  display.id = 1;
  display.scale_factor = scale;
  display.bounds = {0, 0, static_cast<int32_t>(width / scale), static_cast<int32_t>(height / scale)};
  display.work_area = display.bounds;
  // The window manager's work area of the first desktop (pixels), kept inside the screen.
  xcb_get_property_reply_t* area = connection->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection->connection(), 0, connection->root(),
                                                       connection->Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4));
  if (area && area->format == 32 && xcb.xcb_get_property_value_length(area) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb.xcb_get_property_value(area));
    const int64_t x = v[0], y = v[1], w = v[2], h = v[3];
    if (w > 0 && h > 0 && x + w <= width && y + h <= height)
      display.work_area = {static_cast<int32_t>(x / scale), static_cast<int32_t>(y / scale),
                           static_cast<int32_t>(w / scale), static_cast<int32_t>(h / scale)};
  }
  free(area);
  return display;
}

bool WatchXScreenChanges(x11::XConnection* connection, std::function<void()> changed) {
  if (!connection || connection->lost()) return false;
  // The work area moves with the window manager's panels.
  const xcb_atom_t work_area = connection->Atom("_NET_WORKAREA");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  connection->xcb().xcb_change_window_attributes(connection->connection(), connection->root(), XCB_CW_EVENT_MASK, &mask);
  connection->AddEventHandler(connection->root(), XCB_PROPERTY_NOTIFY, [changed, work_area](const xcb_generic_event_t& e) {
    if (reinterpret_cast<const xcb_property_notify_event_t&>(e).atom == work_area) changed();
  });
  connection->Flush();
  const XcbRandrFunctions* randr = LoadRandr();
  if (!randr) return false;
  const xcb_query_extension_reply_t* extension =
      connection->xcb().xcb_get_extension_data(connection->connection(), randr->xcb_randr_id);
  if (!extension || !extension->present) return false;
  xcb_randr_query_version_reply_t* version = connection->WaitReply(
      randr->xcb_randr_query_version_reply, randr->xcb_randr_query_version(connection->connection(), 1, 2));
  if (!version) return false;
  free(version);
  randr->xcb_randr_select_input(connection->connection(), connection->root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
  connection->Flush();
  const uint8_t screen_change = extension->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
  connection->AddEventHandler(0, screen_change, [changed](const xcb_generic_event_t&) { changed(); });
  return true;
}

}  // namespace platform
