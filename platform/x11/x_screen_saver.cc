/*
 * Asks the X server how long its user has been idle, through libxcb-screensaver loaded at run
 * time. LoadXcbScreenSaver binds the library's symbols once, and InputIdleMilliseconds uses them
 * on the connection it is given, returning nullopt at the first step that fails.
 */
#include "platform/x11/x_screen_saver.h"

#include <xcb/screensaver.h>

#include <cstdlib>

#include "base/native_library.h"
#include "platform/x11/x_connection.h"

namespace platform::x11 {
namespace {

constexpr char kScreenSaverLibrary[] = "libxcb-screensaver.so.0";

struct XcbScreenSaverFunctions {
  decltype(&::xcb_screensaver_query_info) xcb_screensaver_query_info;
  decltype(&::xcb_screensaver_query_info_reply) xcb_screensaver_query_info_reply;
  xcb_extension_t* xcb_screensaver_id;
};

// The static keeps the result of the first load, a null one too, so a library that failed to load
// is not tried again.
const XcbScreenSaverFunctions* LoadXcbScreenSaver() {
  static const XcbScreenSaverFunctions* const functions = base::LoadNativeLibraryTable<XcbScreenSaverFunctions>(
      kScreenSaverLibrary, "No idle time from the X server", [](XcbScreenSaverFunctions& f, auto bind) {
        bind(f.xcb_screensaver_query_info, "xcb_screensaver_query_info");
        bind(f.xcb_screensaver_query_info_reply, "xcb_screensaver_query_info_reply");
        bind(f.xcb_screensaver_id, "xcb_screensaver_id");
      });
  return functions;
}

}  // namespace

std::optional<uint32_t> InputIdleMilliseconds(XConnection& connection) {
  if (connection.lost()) return std::nullopt;
  const XcbScreenSaverFunctions* saver = LoadXcbScreenSaver();
  if (!saver) return std::nullopt;
  const xcb_query_extension_reply_t* extension =
      connection.xcb().xcb_get_extension_data(connection.connection(), saver->xcb_screensaver_id);
  // xcb owns this reply, so it is not freed here. The query may go out just to a server that has
  // the extension.
  if (!extension || !extension->present) return std::nullopt;
  xcb_screensaver_query_info_reply_t* info = connection.WaitReply(
      saver->xcb_screensaver_query_info_reply, saver->xcb_screensaver_query_info(connection.connection(), connection.root()));
  if (!info) return std::nullopt;
  const uint32_t idle = info->ms_since_user_input;
  free(info);
  return idle;
}

}  // namespace platform::x11
