// The process's connection to the X server DISPLAY names: one per process, over xcb, opened on first
// use on the UI thread and read by that thread's message loop (its descriptor is watched by the loop;
// no thread of its own). libxcb is loaded then, so a process that never asks maps no X library.
//
// Events are dispatched by window and event type: a handler added for (window, type) hears the
// events of that type whose window is that window; one added for window 0 hears every event of the
// type (key presses on the root window, selection events, extension events). Errors of requests
// that were sent unchecked go to the handlers of type 0 (kErrorEventType).
//
// A server that cannot be reached leaves the process headless: Get() answers null. A server that
// goes away mid-run is logged once ("the X display went away; going on without it"), the loss
// observers hear of it, and from then on Get() answers null: nothing crashes. UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_CONNECTION_H_
#define BRONTILE_PLATFORM_X11_X_CONNECTION_H_

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/xcb_functions.h"

namespace base {
class DescriptorWatch;
}

namespace platform::x11 {

class XInputMethod;
class XKeyboard;

// The event type of request errors.
inline constexpr uint8_t kErrorEventType = 0;

using XEventHandler = std::function<void(const xcb_generic_event_t& event)>;

class XConnection {
 public:
  // The process's connection; null without DISPLAY, when libxcb cannot be loaded or the server
  // cannot be reached (tried once), on a thread without a message loop, and after the server went
  // away.
  static XConnection* Get();
  // Opens a connection of its own to `display` (empty: DISPLAY), for tests and tools; null when it
  // cannot be reached. It is read by the current thread's loop like the process's.
  static std::unique_ptr<XConnection> Open(const std::string& display);
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  const XcbFunctions& xcb() const { return *xcb_; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  // The number of that screen on the server (DISPLAY's ".N", 0 by default).
  int screen_number() const { return screen_number_; }
  xcb_window_t root() const { return screen_->root; }
  // The default visual's depth and the image byte order and pixel layout of 32-bit pixels.
  uint8_t depth() const { return screen_->root_depth; }
  xcb_visualid_t visual() const { return screen_->root_visual; }
  // The server stores 24- and 32-deep pixels as 32 bits, least significant byte first: native
  // 32-bit BGRA rows go up as they are.
  bool accepts_bgra_rows() const { return accepts_bgra_rows_; }
  // MIT-SHM: the server's extension is present and libxcb-shm loaded (none over a remote
  // connection whose server cannot see this process's memory: the first attach fails and turns it
  // off).
  bool has_shm() const { return shm_ != nullptr && shm_usable_; }
  const XcbShmFunctions& shm() const { return *shm_; }
  void DisableShm() { shm_usable_ = false; }
  bool lost() const { return lost_; }

  // The atom of a name, interned once and kept.
  xcb_atom_t Atom(std::string_view name);
  // Interns every name with one round trip (for a first use of many).
  void InternAtoms(const std::vector<std::string_view>& names);
  // The name of an atom, asked of the server once and kept (empty when the server answers none).
  std::string AtomName(xcb_atom_t atom);

  // Adds events of the root window that this connection hears (an X client has one event mask per
  // window: each caller's bits are kept beside the others').
  void SelectRootEvents(uint32_t mask);

  // Handlers (ids from 1); removing an unknown id does nothing.
  int32_t AddEventHandler(xcb_window_t window, uint8_t type, XEventHandler handler);
  void RemoveEventHandler(int32_t id);
  // Filters see every event before the handlers, in the order they were added; one that answers
  // true takes the event (the handlers do not hear it). For protocols carried over X events.
  using XEventFilter = std::function<bool(const xcb_generic_event_t& event)>;
  int32_t AddEventFilter(XEventFilter filter);
  void RemoveEventFilter(int32_t id);
  // Sends the root window's event mask again (after another party, a library writing the root's
  // attributes with this connection, may have replaced it).
  void ReselectRootEvents();
  // Loss observers hear once that the server went away (the connection is still there while they
  // run, unusable).
  int32_t AddLossObserver(std::function<void()> observer);
  void RemoveLossObserver(int32_t id);

  // Sends what is buffered. Events that replies read into xcb's queue are dispatched by a task;
  // so are those a flush reads (xcb reads while a write would block).
  void Flush();
  // Dispatches, from a task, the events xcb may have read into its queue meanwhile: for callers
  // that read through xcb themselves (a request check), as the loop's watch sees only the socket.
  void ScheduleDrain();
  // A round trip: every request sent before it has been handled by the server when it returns.
  // False once the server is gone.
  bool Sync();
  // Waits for a reply (null for an error or a lost server; the caller frees a reply with free()).
  // Events read meanwhile are dispatched by a task.
  template <typename Reply, typename Cookie>
  Reply* WaitReply(Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* result = reply(connection_, cookie, &error);
    free(error);
    ScheduleDrain();
    CheckForLoss();
    return result;
  }
  // A new resource id; 0 when the server has none left (or is gone).
  uint32_t GenerateId();

  // Reads and dispatches every event the connection has (the loop's watch calls it).
  void DispatchEvents();
  // Reads events until one that `wanted` accepts comes (answered, for the caller to free()) or
  // `timeout_ms` pass (null; also for a lost server). Selection requests and clears read meanwhile
  // are dispatched at once (a client this one waits for may be waiting for this one); other events
  // are kept and dispatched afterwards, in order. For answers a synchronous caller cannot do
  // without (another client's selection).
  xcb_generic_event_t* WaitForEvent(const std::function<bool(const xcb_generic_event_t&)>& wanted, int32_t timeout_ms);

  // The keyboard map kept with the connection (x_keyboard.h makes it on first use).
  std::unique_ptr<XKeyboard>& keyboard_slot() { return keyboard_; }
  bool& keyboard_tried() { return keyboard_tried_; }
  // The input method kept with the connection (x_input_method.h makes it on first use).
  std::unique_ptr<XInputMethod>& input_method_slot() { return input_method_; }
  bool& input_method_tried() { return input_method_tried_; }

 private:
  XConnection(const XcbFunctions* xcb, xcb_connection_t* connection, int screen_number);
  void Dispatch(const xcb_generic_event_t& event);
  // After a failed read or request: handles the loss once.
  void CheckForLoss();
  void HandleLoss();

  const XcbFunctions* xcb_;
  const XcbShmFunctions* shm_ = nullptr;
  bool shm_usable_ = true;
  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  int screen_number_ = 0;
  uint32_t root_event_mask_ = 0;
  bool accepts_bgra_rows_ = false;
  bool lost_ = false;
  bool drain_posted_ = false;
  // Events read while waiting for another, dispatched before those still to be read.
  std::vector<xcb_generic_event_t*> kept_;
  std::unique_ptr<base::DescriptorWatch> watch_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
  std::map<xcb_atom_t, std::string> atom_names_;
  struct Handler {
    xcb_window_t window;
    uint8_t type;
    XEventHandler handler;
  };
  int32_t next_id_ = 1;
  std::map<int32_t, Handler> handlers_;
  std::map<int32_t, XEventFilter> filters_;
  std::map<int32_t, std::function<void()>> loss_observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool keyboard_tried_ = false;
  std::unique_ptr<XKeyboard> keyboard_;
  bool input_method_tried_ = false;
  std::unique_ptr<XInputMethod> input_method_;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_CONNECTION_H_
