// xdnd_drag_source DISPLAY WINDOW MODE TYPES DATA: a drag source of a test's own. It drags TYPES (a
// comma-separated list of MIME types) over the X window WINDOW (decimal or 0x hex) at (50, 50)
// in it and answers every request of XdndSelection with DATA ("\n" written as "\\n", "\r" as
// "\\r"). MODE says how the drag ends:
//   drop    two positions, then a drop if the target accepted the second, else a leave;
//   force   two positions, then a drop whatever the target answered;
//   leave   two positions, then a leave;
//   vanish  one position, then its window is destroyed and the program ends, saying nothing more.
// It prints what the target answered, a line each: "status <accepted> <action>" and
// "finished <accepted> <action>" (action "none" for no atom). Every wait is bounded (10 s): a
// target that does not answer prints "timeout" and the program exits 1.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_connection_t* g_connection = nullptr;
xcb_window_t g_source = 0;
std::string g_data;

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(g_connection, xcb_intern_atom(g_connection, 0, strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  free(reply);
  return atom;
}

std::string AtomName(xcb_atom_t atom) {
  if (atom == XCB_NONE) return "none";
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(g_connection, xcb_get_atom_name(g_connection, atom), nullptr);
  if (!reply) return "?";
  std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
  free(reply);
  return name;
}

std::string Unescape(const char* text) {
  std::string out;
  for (const char* at = text; *at; ++at) {
    if (at[0] == '\\' && at[1] == 'n') {
      out += '\n';
      ++at;
    } else if (at[0] == '\\' && at[1] == 'r') {
      out += '\r';
      ++at;
    } else {
      out += *at;
    }
  }
  return out;
}

void Send(xcb_window_t target, const char* type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = target;
  message.type = Atom(type);
  message.data.data32[0] = g_source;
  message.data.data32[1] = d1;
  message.data.data32[2] = d2;
  message.data.data32[3] = d3;
  message.data.data32[4] = d4;
  xcb_send_event(g_connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(g_connection);
}

void AnswerRequest(const xcb_selection_request_event_t& request) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = request.property ? request.property : request.target;
  xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, request.requestor, notify.property, request.target, 8,
                      g_data.size(), g_data.data());
  xcb_send_event(g_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(g_connection);
}

// Waits for the target's message of `type` (serving selection requests meanwhile); false after
// 10 s without one.
bool WaitFor(const char* type, uint32_t* data) {
  const xcb_atom_t wanted = Atom(type);
  pollfd watch{xcb_get_file_descriptor(g_connection), POLLIN, 0};
  for (int waited = 0; waited < 10000;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(g_connection)) {
      const uint8_t kind = event->response_type & 0x7f;
      if (kind == XCB_SELECTION_REQUEST) AnswerRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == wanted) {
          for (int i = 0; i < 5; ++i) data[i] = message->data.data32[i];
          free(event);
          return true;
        }
      }
      free(event);
    }
    if (xcb_connection_has_error(g_connection)) return false;
    if (poll(&watch, 1, 100) == 0) waited += 100;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DISPLAY WINDOW MODE TYPES DATA\n", argv[0]);
    return 2;
  }
  g_connection = xcb_connect(argv[1], nullptr);
  if (xcb_connection_has_error(g_connection)) {
    std::fprintf(stderr, "%s: cannot reach %s\n", argv[0], argv[1]);
    return 1;
  }
  const xcb_window_t target = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));
  const std::string mode = argv[3];
  g_data = Unescape(argv[5]);
  std::vector<xcb_atom_t> types;
  for (std::string list = argv[4]; !list.empty();) {
    const size_t comma = list.find(',');
    types.push_back(Atom(list.substr(0, comma).c_str()));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(g_connection)).data;
  g_source = xcb_generate_id(g_connection);
  xcb_create_window(g_connection, XCB_COPY_FROM_PARENT, g_source, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(g_connection, g_source, Atom("XdndSelection"), XCB_CURRENT_TIME);
  if (types.size() > 3)
    xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, g_source, Atom("XdndTypeList"), XCB_ATOM_ATOM, 32,
                        types.size(), types.data());
  // Where (50, 50) of the target is on the root.
  xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
      g_connection, xcb_translate_coordinates(g_connection, target, screen->root, 50, 50), nullptr);
  if (!place) {
    std::fprintf(stderr, "%s: no window %s\n", argv[0], argv[2]);
    return 1;
  }
  const uint32_t root_x = static_cast<uint16_t>(place->dst_x), root_y = static_cast<uint16_t>(place->dst_y);
  free(place);

  auto type_at = [&](size_t i) { return i < types.size() ? types[i] : XCB_NONE; };
  Send(target, "XdndEnter", (5u << 24) | (types.size() > 3 ? 1u : 0u), type_at(0), type_at(1), type_at(2));
  uint32_t answer[5] = {};
  bool accepted = false;
  const int positions = mode == "vanish" ? 1 : 2;
  for (int i = 0; i < positions; ++i) {
    Send(target, "XdndPosition", 0, ((root_x + i) << 16) | root_y, XCB_CURRENT_TIME, Atom("XdndActionCopy"));
    if (!WaitFor("XdndStatus", answer)) {
      std::printf("timeout\n");
      return 1;
    }
    accepted = answer[1] & 1;
    std::printf("status %d %s\n", accepted ? 1 : 0, AtomName(answer[4]).c_str());
    std::fflush(stdout);
  }
  if (mode == "vanish") {
    xcb_destroy_window(g_connection, g_source);
    xcb_flush(g_connection);
    xcb_disconnect(g_connection);
    return 0;
  }
  if (mode == "leave" || (mode == "drop" && !accepted)) {
    Send(target, "XdndLeave", 0, 0, 0, 0);
    std::printf("left\n");
  } else {
    Send(target, "XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
    if (!WaitFor("XdndFinished", answer)) {
      std::printf("timeout\n");
      return 1;
    }
    std::printf("finished %d %s\n", (answer[1] & 1) ? 1 : 0, AtomName(answer[2]).c_str());
  }
  // A round trip: what was sent reached the server before the program goes.
  free(xcb_get_input_focus_reply(g_connection, xcb_get_input_focus(g_connection), nullptr));
  xcb_disconnect(g_connection);
  return 0;
}
