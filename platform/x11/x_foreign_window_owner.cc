/*
 * Finds the first suitable window of a given process on a private X connection and makes it
 * transient for an owner window and modal. Watch opens the connection and selects for new windows
 * on the root, and Dispatch turns the events into the set mapped_. Check is the single gate: it
 * runs when a window is mapped, when its process id property changes and when SetProcess supplies
 * the id, and passes a match to Own. Own sets done_, after which no other window is touched.
 */
#include "platform/x11/x_foreign_window_owner.h"

#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include "base/environment.h"

namespace platform::x11 {
namespace {

// _NET_WM_STATE's change: add, and the request's source (a normal application).
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

}  // namespace

std::unique_ptr<XForeignWindowOwner> XForeignWindowOwner::Watch(xcb_window_t owner) {
  if (!owner) return nullptr;
  std::optional<std::string> display = base::GetEnv("DISPLAY");
  if (!display || display->empty()) return nullptr;
  const XcbFunctions* xcb = LoadXcb();
  if (!xcb) return nullptr;
  int screen_number = 0;
  // xcb_connect also fills in the screen number that the display name asks for, and reports
  // failure through an error state rather than null; even a failed connection has to be
  // disconnected.
  xcb_connection_t* connection = xcb->xcb_connect(display->c_str(), &screen_number);
  if (!connection) return nullptr;
  if (xcb->xcb_connection_has_error(connection)) {
    xcb->xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb->xcb_setup_roots_iterator(xcb->xcb_get_setup(connection));
  // The iterator can only step forward: for a display named ":0.1" the number is 1, so it moves
  // once.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb->xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    xcb->xcb_disconnect(connection);
    return nullptr;
  }
  // From here the watcher owns the connection, so a later return of null closes it through the
  // destructor.
  std::unique_ptr<XForeignWindowOwner> watcher(new XForeignWindowOwner(xcb, connection, screens.data->root, owner));
  // Every window made on the root from now on is seen.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb->xcb_change_window_attributes(connection, watcher->root_, XCB_CW_EVENT_MASK, &mask);
  // Intern waits for its reply, and the server handles a connection's requests in order, so the
  // root's event mask is in force before Watch returns.
  watcher->pid_atom_ = watcher->Intern("_NET_WM_PID");
  if (xcb->xcb_connection_has_error(connection)) return nullptr;
  return watcher;
}

XForeignWindowOwner::XForeignWindowOwner(const XcbFunctions* xcb, xcb_connection_t* connection, xcb_window_t root,
                                         xcb_window_t owner)
    : xcb_(xcb), connection_(connection), root_(root), owner_(owner) {}

XForeignWindowOwner::~XForeignWindowOwner() { xcb_->xcb_disconnect(connection_); }

xcb_atom_t XForeignWindowOwner::Intern(const char* name) {
  // The 0 has the server create an atom that does not exist yet. A failed request gives atom 0.
  xcb_intern_atom_reply_t* reply = xcb_->xcb_intern_atom_reply(
      connection_, xcb_->xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

int XForeignWindowOwner::fd() const { return xcb_->xcb_get_file_descriptor(connection_); }

void XForeignWindowOwner::SetProcess(pid_t pid) {
  pid_ = pid;
  for (xcb_window_t window : std::set<xcb_window_t>(mapped_)) {
    // The first match sets done_, and further windows of the same process are left alone.
    if (done_) break;
    Check(window);
  }
}

void XForeignWindowOwner::Follow(xcb_window_t window) {
  // Its own map and property changes come to this connection from now on; one mapped before the
  // selection took effect is found by asking.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_->xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
  // Asked only after the mask is set: in the other order, a map between the two requests could be
  // missed. The reply is null if the window is already gone, and it then counts as not mapped.
  xcb_get_window_attributes_reply_t* attributes = xcb_->xcb_get_window_attributes_reply(
      connection_, xcb_->xcb_get_window_attributes(connection_, window), nullptr);
  // Override-redirect windows, such as menus and tooltips, bypass the window manager and are
  // passed over. A window that is mapped but not viewable, because a parent is unmapped, does
  // count.
  const bool mapped = attributes && !attributes->override_redirect && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  free(attributes);
  if (!mapped) return;
  mapped_.insert(window);
  Check(window);
}

void XForeignWindowOwner::Check(xcb_window_t window) {
  // Before the process is known this returns at once, but the window stays in mapped_ for
  // SetProcess to try again.
  if (done_ || !pid_ || !mapped_.count(window)) return;
  xcb_get_property_reply_t* reply = xcb_->xcb_get_property_reply(
      connection_, xcb_->xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  bool ours = false;
  // A window without the property, or with one of another shape, is no match. It may still become
  // one, since a later property change brings it back here.
  if (reply && reply->format == 32 && xcb_->xcb_get_property_value_length(reply) >= 4)
    ours = *static_cast<const uint32_t*>(xcb_->xcb_get_property_value(reply)) == static_cast<uint32_t>(pid_);
  free(reply);
  if (ours) Own(window);
}

void XForeignWindowOwner::Own(xcb_window_t window) {
  // The owner as ICCCM names it, then the modal state asked of the window manager (the window is
  // mapped: its state is the window manager's to change).
  xcb_->xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                            32, 1, &owner_);
  xcb_client_message_event_t message;
  // Clearing the message leaves the words not set below at zero, among them the second state to
  // change.
  memset(&message, 0, sizeof(message));
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Intern("_NET_WM_STATE");
  message.data.data32[0] = kStateAdd;
  message.data.data32[1] = Intern("_NET_WM_STATE_MODAL");
  message.data.data32[3] = kSourceApplication;
  // Sent to the root with these masks because that is where a window manager listens for requests
  // about its clients' windows.
  xcb_->xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
  // No reply is awaited after these requests, so without the flush they could stay in the output
  // buffer.
  xcb_->xcb_flush(connection_);
  owned_ = window;
  done_ = true;
}

void XForeignWindowOwner::Dispatch() {
  // Takes events without blocking until the queue is empty or the window is owned; events left at
  // that point are not needed.
  while (!done_) {
    xcb_generic_event_t* event = xcb_->xcb_poll_for_event(connection_);
    if (!event) break;
    // The top bit marks events made by another client's SendEvent; it is masked off so that they
    // match the same cases.
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        // Only direct children of the root are followed, which leaves out the inner windows of a
        // program.
        if (created->parent == root_ && !created->override_redirect) Follow(created->window);
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (!map->override_redirect) {
          // The same map may be reported through the root's mask and the window's own; the set
          // makes the repeat harmless.
          mapped_.insert(map->window);
          Check(map->window);
        }
        break;
      }
      case XCB_UNMAP_NOTIFY:
        // Leaving the set makes Check refuse the window until it is mapped again.
        mapped_.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window);
        break;
      case XCB_DESTROY_NOTIFY:
        mapped_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Covers a program that sets its process id only after its window was mapped.
        if (property->atom == pid_atom_) Check(property->window);
        break;
      }
      default:
        break;
    }
    free(event);
  }
  // A lost connection also counts as done, so that a holder polling the descriptor knows to stop.
  if (xcb_->xcb_connection_has_error(connection_)) done_ = true;
}

}  // namespace platform::x11
