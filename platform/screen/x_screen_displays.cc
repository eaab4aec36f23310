/*
 * Turns the X server's RandR monitors into ScreenDisplay entries, dividing pixel sizes by the
 * resource scale, and calls back when the answer may have changed. The RandR library is loaded at
 * run time; without it, or with a server older than RandR 1.5, the root window's geometry yields a
 * single display instead, while the monitor names are simply not available. ReadXMonitorNames and
 * ReadXScreenDisplays walk the same monitors with the same rules for skipping, numbering and
 * ordering, so that a name's id finds its display: change them together. Replies from WaitReply
 * are freed by the function that asked.
 */
#include "platform/screen/x_screen_displays.h"

#include <xcb/randr.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/native_library.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"

namespace platform {
namespace {

// Function types are taken from the xcb headers without linking to the library. A member added
// here also needs its bind in LoadRandr.
struct XcbRandrFunctions {
  decltype(&::xcb_randr_query_version) xcb_randr_query_version;
  decltype(&::xcb_randr_query_version_reply) xcb_randr_query_version_reply;
  decltype(&::xcb_randr_select_input) xcb_randr_select_input;
  decltype(&::xcb_randr_get_monitors) xcb_randr_get_monitors;
  decltype(&::xcb_randr_get_monitors_reply) xcb_randr_get_monitors_reply;
  decltype(&::xcb_randr_get_monitors_monitors_iterator) xcb_randr_get_monitors_monitors_iterator;
  decltype(&::xcb_randr_monitor_info_next) xcb_randr_monitor_info_next;
  decltype(&::xcb_randr_monitor_info_outputs) xcb_randr_monitor_info_outputs;
  decltype(&::xcb_randr_monitor_info_outputs_length) xcb_randr_monitor_info_outputs_length;
  // A data symbol rather than a function: the key by which xcb looks up the extension's presence
  // and event base.
  xcb_extension_t* xcb_randr_id;
};

// The load is tried once per process and its result kept, a null one included, so callers must
// test for null.
const XcbRandrFunctions* LoadRandr() {
  static const XcbRandrFunctions* const functions = base::LoadNativeLibraryTable<XcbRandrFunctions>(
      "libxcb-randr.so.0", "No screen changes", [](XcbRandrFunctions& f, auto bind) {
        bind(f.xcb_randr_query_version, "xcb_randr_query_version");
        bind(f.xcb_randr_query_version_reply, "xcb_randr_query_version_reply");
        bind(f.xcb_randr_select_input, "xcb_randr_select_input");
        bind(f.xcb_randr_get_monitors, "xcb_randr_get_monitors");
        bind(f.xcb_randr_get_monitors_reply, "xcb_randr_get_monitors_reply");
        bind(f.xcb_randr_get_monitors_monitors_iterator, "xcb_randr_get_monitors_monitors_iterator");
        bind(f.xcb_randr_monitor_info_next, "xcb_randr_monitor_info_next");
        bind(f.xcb_randr_monitor_info_outputs, "xcb_randr_monitor_info_outputs");
        bind(f.xcb_randr_monitor_info_outputs_length, "xcb_randr_monitor_info_outputs_length");
        bind(f.xcb_randr_id, "xcb_randr_id");
      });
  return functions;
}

// The server's RandR version is at least major.minor.
bool HasRandr(x11::XConnection* connection, const XcbRandrFunctions* randr, uint32_t major, uint32_t minor) {
  // This data is cached by xcb and belongs to the connection, so unlike the replies it must not be
  // freed.
  const xcb_query_extension_reply_t* extension =
      connection->xcb().xcb_get_extension_data(connection->connection(), randr->xcb_randr_id);
  if (!extension || !extension->present) return false;
  xcb_randr_query_version_reply_t* version = connection->WaitReply(
      randr->xcb_randr_query_version_reply, randr->xcb_randr_query_version(connection->connection(), major, minor));
  // For 1.5, a server answering 1.4 fails and one answering 1.6 or 2.0 passes. No reply counts as
  // too old, and freeing null does nothing.
  const bool enough =
      version && (version->major_version > major || (version->major_version == major && version->minor_version >= minor));
  free(version);
  return enough;
}

// The window manager's work area of the first desktop (pixels), none when there is none.
std::optional<ScreenRect> ReadWorkArea(x11::XConnection* connection) {
  const x11::XcbFunctions& xcb = connection->xcb();
  // The property holds four 32-bit values (x, y, width, height) for each desktop. Asking for 4
  // units from offset 0 reads just the first desktop's.
  xcb_get_property_reply_t* area = connection->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection->connection(), 0, connection->root(),
                                                       connection->Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4));
  std::optional<ScreenRect> rect;
  // Format 32 and 16 bytes together guarantee that v[0] to v[3] can be read.
  if (area && area->format == 32 && xcb.xcb_get_property_value_length(area) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb.xcb_get_property_value(area));
    // The values are unsigned, so anything above INT32_MAX is refused before narrowing; 4294967295
    // would otherwise turn into -1.
    if (v[2] > 0 && v[3] > 0 && v[0] <= INT32_MAX && v[1] <= INT32_MAX && v[2] <= INT32_MAX && v[3] <= INT32_MAX)
      rect = ScreenRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
  }
  free(area);
  return rect;
}

}  // namespace

// No value means the names could not be read; an empty list means the server answered but had no
// monitor with an area.
std::optional<std::vector<XMonitorName>> ReadXMonitorNames(x11::XConnection* connection) {
  if (!connection || connection->lost()) return std::nullopt;
  const XcbRandrFunctions* randr = LoadRandr();
  if (!randr || !HasRandr(connection, randr, 1, 5)) return std::nullopt;
  // The final 1 asks for active monitors only.
  xcb_randr_get_monitors_reply_t* monitors = connection->WaitReply(
      randr->xcb_randr_get_monitors_reply, randr->xcb_randr_get_monitors(connection->connection(), connection->root(), 1));
  if (!monitors) return std::nullopt;
  const x11::XcbFunctions& xcb = connection->xcb();
  std::vector<XMonitorName> names;
  bool failed = false;
  for (xcb_randr_monitor_info_iterator_t it = randr->xcb_randr_get_monitors_monitors_iterator(monitors); it.rem;
       randr->xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& monitor = *it.data;
    if (monitor.width == 0 || monitor.height == 0) continue;
    XMonitorName entry;
    // As ReadXScreenDisplays numbers them.
    const int outputs = randr->xcb_randr_monitor_info_outputs_length(&monitor);
    entry.display_id = outputs > 0 ? int64_t{randr->xcb_randr_monitor_info_outputs(&monitor)[0]} : int64_t{monitor.name};
    // 0 stands for "no such device" in DisplayIdFromDeviceName, so such a monitor is numbered by
    // position: 3 when two are already listed.
    if (entry.display_id == 0) entry.display_id = int64_t(names.size()) + 1;
    // A monitor's name arrives as an atom, so its text costs one more round trip per monitor.
    xcb_get_atom_name_reply_t* name =
        connection->WaitReply(xcb.xcb_get_atom_name_reply, xcb.xcb_get_atom_name(connection->connection(), monitor.name));
    // Leaves the loop instead of returning, so that `monitors` is still freed. The names gathered
    // so far are dropped rather than passed off as the full list.
    if (!name) {
      failed = true;
      break;
    }
    // The text in the reply is not null-terminated, so its length is given, and it is copied
    // before the reply is freed.
    entry.name.assign(xcb.xcb_get_atom_name_name(name), size_t(xcb.xcb_get_atom_name_name_length(name)));
    free(name);
    bool repeated = false;
    // Ids must be unique, so of monitors that share a first output only the first one met is kept.
    for (const XMonitorName& other : names) repeated = repeated || other.display_id == entry.display_id;
    if (repeated) continue;
    if (monitor.primary)
      names.insert(names.begin(), std::move(entry));
    else
      names.push_back(std::move(entry));
  }
  free(monitors);
  if (failed) return std::nullopt;
  return names;
}

// An empty result means nothing could be read, and PlatformScreen then keeps the displays it has.
std::vector<ScreenDisplay> ReadXScreenDisplays(x11::XConnection* connection) {
  if (!connection || connection->lost()) return {};
  const XcbRandrFunctions* randr = LoadRandr();
  if (!randr || !HasRandr(connection, randr, 1, 5)) {
    std::optional<ScreenDisplay> screen = ReadXScreenDisplay(connection);
    return screen ? std::vector<ScreenDisplay>{*screen} : std::vector<ScreenDisplay>{};
  }
  xcb_randr_get_monitors_reply_t* monitors = connection->WaitReply(
      randr->xcb_randr_get_monitors_reply, randr->xcb_randr_get_monitors(connection->connection(), connection->root(), 1));
  if (!monitors) return {};
  // One scale and one work area serve the whole X screen; the loop applies the scale to each
  // monitor and cuts the work area to its part.
  const float scale = x11::ReadResourceScale(connection);
  const std::optional<ScreenRect> work_area = ReadWorkArea(connection);
  std::vector<ScreenDisplay> displays;
  for (xcb_randr_monitor_info_iterator_t it = randr->xcb_randr_get_monitors_monitors_iterator(monitors); it.rem;
       randr->xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& monitor = *it.data;
    if (monitor.width == 0 || monitor.height == 0) continue;
    ScreenDisplay display;
    // The id of its first output (the name's atom for a monitor without one), kept across reads.
    const int outputs = randr->xcb_randr_monitor_info_outputs_length(&monitor);
    display.id = outputs > 0 ? int64_t{randr->xcb_randr_monitor_info_outputs(&monitor)[0]} : int64_t{monitor.name};
    // The display model refuses an id of 0, so the position in the list is used instead.
    if (display.id == 0) display.id = int64_t(displays.size()) + 1;
    display.scale_factor = scale;
    // Each display keeps its origin and scales its extent.
    const ScreenRect pixels{monitor.x, monitor.y, monitor.width, monitor.height};
    // Scales distances from the monitor's origin, not absolute positions. On a monitor at x 1920
    // with scale 2, a rect at pixel 1984 lands at 1920 + 64 / 2 = 1952, and 2560 pixels of width
    // become 1280. Fractions are cut off: 1000 pixels at scale 1.5 give 666.
    auto to_units = [&](const ScreenRect& r) {
      return ScreenRect{pixels.x + static_cast<int32_t>((r.x - pixels.x) / scale),
                        pixels.y + static_cast<int32_t>((r.y - pixels.y) / scale), static_cast<int32_t>(r.width / scale),
                        static_cast<int32_t>(r.height / scale)};
    };
    display.bounds = to_units(pixels);
    display.work_area = display.bounds;
    // The work area's part on this monitor.
    if (work_area) {
      // Intersects the two rects, in 64 bits so the sums cannot overflow. A work area of 3840x1048
      // at (0, 32) and a 1920x1080 monitor at (1920, 0) share 1920x1048 at (1920, 32).
      const int64_t left = std::max<int64_t>(work_area->x, pixels.x), top = std::max<int64_t>(work_area->y, pixels.y);
      const int64_t right = std::min<int64_t>(int64_t{work_area->x} + work_area->width, int64_t{pixels.x} + pixels.width);
      const int64_t bottom =
          std::min<int64_t>(int64_t{work_area->y} + work_area->height, int64_t{pixels.y} + pixels.height);
      // Without overlap the work area stays the full bounds, since an empty one would be of no use
      // for placing windows.
      if (right > left && bottom > top)
        display.work_area = to_units({int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)});
    }
    // The primary monitor first.
    bool repeated = false;
    for (const ScreenDisplay& other : displays) repeated = repeated || other.id == display.id;
    if (repeated) continue;
    if (monitor.primary)
      displays.insert(displays.begin(), display);
    else
      displays.push_back(display);
  }
  free(monitors);
  // The server may list no monitor with an area; the root window then stands in as one display.
  if (displays.empty()) {
    std::optional<ScreenDisplay> screen = ReadXScreenDisplay(connection);
    if (screen) displays.push_back(*screen);
  }
  return displays;
}

// Describes the whole root window as one display with id 1, whatever monitors make it up.
std::optional<ScreenDisplay> ReadXScreenDisplay(x11::XConnection* connection) {
  if (!connection || connection->lost()) return std::nullopt;
  const x11::XcbFunctions& xcb = connection->xcb();
  xcb_get_geometry_reply_t* geometry =
      connection->WaitReply(xcb.xcb_get_geometry_reply, xcb.xcb_get_geometry(connection->connection(), connection->root()));
  if (!geometry) return std::nullopt;
  // Copied out because the reply is freed on the next line.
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
    // Widened to 64 bits so that x + w cannot wrap around in the test below. On a 1080-pixel-high
    // screen, y 32 with height 1048 just fits; height 1049 does not, and the work area then stays
    // equal to the bounds.
    const int64_t x = v[0], y = v[1], w = v[2], h = v[3];
    if (w > 0 && h > 0 && x + w <= width && y + h <= height)
      display.work_area = {static_cast<int32_t>(x / scale), static_cast<int32_t>(y / scale),
                           static_cast<int32_t>(w / scale), static_cast<int32_t>(h / scale)};
  }
  free(area);
  return display;
}

// `changed` is copied into each handler, so what it captures must outlive them. False can also
// mean that only RandR changes are not followed: once the connection check passes, the work-area
// handler stays in place.
bool WatchXScreenChanges(x11::XConnection* connection, std::function<void()> changed) {
  if (!connection || connection->lost()) return false;
  // The work area moves with the window manager's panels.
  const xcb_atom_t work_area = connection->Atom("_NET_WORKAREA");
  connection->SelectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
  connection->AddEventHandler(connection->root(), XCB_PROPERTY_NOTIFY, [changed, work_area](const xcb_generic_event_t& e) {
    // The root window reports changes to all its properties, so the others are filtered out to
    // avoid needless rereads.
    if (reinterpret_cast<const xcb_property_notify_event_t&>(e).atom == work_area) changed();
  });
  connection->Flush();
  const XcbRandrFunctions* randr = LoadRandr();
  if (!randr) return false;
  const xcb_query_extension_reply_t* extension =
      connection->xcb().xcb_get_extension_data(connection->connection(), randr->xcb_randr_id);
  if (!extension || !extension->present) return false;
  // Sent before select_input, because it tells the server which RandR version this client speaks.
  xcb_randr_query_version_reply_t* version = connection->WaitReply(
      randr->xcb_randr_query_version_reply, randr->xcb_randr_query_version(connection->connection(), 1, 5));
  if (!version) return false;
  free(version);
  // The screen's size, and its outputs and their CRTCs (monitors come and go with them).
  randr->xcb_randr_select_input(connection->connection(), connection->root(),
                                XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                    XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  // Requests are buffered and no reply is awaited here, so without a flush the selection might sit
  // unsent.
  connection->Flush();
  // The server assigns extension event codes at run time, so they are counted from first_event:
  // with a base of 89, the screen change is 89 and the general notify, which carries CRTC and
  // output changes, is 90. One reconfiguration can raise several events and so several calls.
  for (uint8_t type : {uint8_t(extension->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY),
                       uint8_t(extension->first_event + XCB_RANDR_NOTIFY)})
    connection->AddEventHandler(0, type, [changed](const xcb_generic_event_t&) { changed(); });
  return true;
}

}  // namespace platform
