/*
 * Loads libxcb at run time and lets the message loop drive an X connection. The descriptor watch
 * and a posted drain both lead to DispatchEvents, which takes events set aside by WaitForEvent
 * first, then those libxcb has, and passes each through Dispatch to filters and then handlers. The
 * drain is needed because libxcb can read events into its own queue while it writes or waits for a
 * reply, and the descriptor then shows nothing. An error on the connection ends in HandleLoss,
 * which sets lost_, tells the observers and drops the handlers.
 */
#include "platform/x11/x_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/environment.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/native_library.h"
#include "base/task/descriptor_watch.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "platform/x11/x_input_method.h"
#include "platform/x11/x_keyboard.h"

namespace platform::x11 {
namespace {

constexpr char kXcbLibrary[] = "libxcb.so.1";
constexpr char kXcbShmLibrary[] = "libxcb-shm.so.0";
constexpr char kLostWarning[] = "the X display went away; going on without it";

// The process's connection: not tried yet, open, or none (never reached, or lost).
enum class ProcessState { kUntried, kOpen, kNone };
// Leaves kUntried once and never returns to it, so a display that was not reached or was lost is
// not tried again.
ProcessState g_state = ProcessState::kUntried;
// After a loss this still points to the connection while Get() returns null; the destructor clears
// it.
XConnection* g_connection = nullptr;

}  // namespace

const XcbFunctions* LoadXcb() {
  // The static makes the load happen once; a failed load is remembered as well.
  static const XcbFunctions* const functions =
      base::LoadNativeLibraryTable<XcbFunctions>(kXcbLibrary, "No X display", [](XcbFunctions& f, auto bind) {
// Turns each name of the list into a call such as bind(f.xcb_flush, "xcb_flush"), so a field must
// be named exactly like its symbol.
#define BRONTILE_BIND(name) bind(f.name, #name);
        BRONTILE_XCB_FUNCTIONS(BRONTILE_BIND)
#undef BRONTILE_BIND
      });
  return functions;
}

const XcbShmFunctions* LoadXcbShm() {
  static const XcbShmFunctions* const functions = base::LoadNativeLibraryTable<XcbShmFunctions>(
      kXcbShmLibrary, "No shared-memory images", [](XcbShmFunctions& f, auto bind) {
#define BRONTILE_BIND(name) bind(f.name, #name);
        // xcb_shm_id is bound apart from the list because it is a variable of the library, not a
        // function.
        BRONTILE_XCB_SHM_FUNCTIONS(BRONTILE_BIND)
#undef BRONTILE_BIND
        bind(f.xcb_shm_id, "xcb_shm_id");
      });
  return functions;
}

XConnection* XConnection::Get() {
  if (g_state == ProcessState::kUntried) {
    // Set before the attempt, so every way of failing below leaves kNone. This includes a first
    // call without DISPLAY or without a message loop on the thread: later calls return null too.
    g_state = ProcessState::kNone;
    std::optional<std::string> display = base::GetEnv("DISPLAY");
    if (display && !display->empty() && base::MessageLoop::Current()) {
      std::unique_ptr<XConnection> opened = Open(*display);
      if (opened) {
        // The global takes over ownership from the unique_ptr.
        g_connection = opened.release();
        g_state = ProcessState::kOpen;
      } else {
        LOG(WARNING) << "cannot reach the X display " << *display << "; windows stay headless";
      }
    }
  }
  return g_state == ProcessState::kOpen ? g_connection : nullptr;
}

std::unique_ptr<XConnection> XConnection::Open(const std::string& display) {
  const XcbFunctions* xcb = LoadXcb();
  if (!xcb || !base::MessageLoop::Current()) return nullptr;
  int screen_number = 0;
  // An empty name lets libxcb read DISPLAY itself.
  xcb_connection_t* connection = xcb->xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (!connection) return nullptr;
  // libxcb reports failure through an object in an error state, which still has to be disconnected
  // to be freed.
  if (xcb->xcb_connection_has_error(connection)) {
    xcb->xcb_disconnect(connection);
    return nullptr;
  }
  std::unique_ptr<XConnection> result(new XConnection(xcb, connection, screen_number));
  // Dropping the result runs the destructor, which disconnects.
  if (!result->screen_ || !result->watch_) return nullptr;
  return result;
}

XConnection::XConnection(const XcbFunctions* xcb, xcb_connection_t* connection, int screen_number)
    : xcb_(xcb), connection_(connection), screen_number_(screen_number) {
  const xcb_setup_t* setup = xcb_->xcb_get_setup(connection_);
  xcb_screen_iterator_t screens = xcb_->xcb_setup_roots_iterator(setup);
  // A screen number beyond the list uses up rem and leaves screen_ unset, which makes Open fail.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_->xcb_screen_next(&screens);
  if (screens.rem > 0) screen_ = screens.data;
  if (screen_) {
    // 32 bits per pixel at the screen's depth, least significant byte first.
    const xcb_format_t* formats = xcb_->xcb_setup_pixmap_formats(setup);
    const int count = xcb_->xcb_setup_pixmap_formats_length(setup);
    for (int i = 0; i < count; ++i) {
      // All conditions must hold for one format, since only then can rows of 32-bit BGRA pixels be
      // sent without conversion. A 16-bit screen, or a server with the most significant byte
      // first, leaves the flag unset.
      if (formats[i].depth == screen_->root_depth && formats[i].bits_per_pixel == 32 &&
          setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (screen_->root_depth == 24 || screen_->root_depth == 32))
        accepts_bgra_rows_ = true;
    }
  }
  if (const XcbShmFunctions* shm = LoadXcbShm()) {
    // The reply belongs to libxcb's cache and must not be freed, unlike the version reply below.
    const xcb_query_extension_reply_t* extension = xcb_->xcb_get_extension_data(connection_, shm->xcb_shm_id);
    if (extension && extension->present) {
      xcb_shm_query_version_reply_t* version =
          WaitReply(shm->xcb_shm_query_version_reply, shm->xcb_shm_query_version(connection_));
      // Set only once the server has answered, so a non-null shm_ means that both the library and
      // the extension are there.
      if (version) shm_ = shm;
      free(version);
    }
  }
  // The callback holds a weak pointer, so that a call arriving after the connection is destroyed
  // finds it expired and leaves self alone.
  std::weak_ptr<bool> alive = alive_;
  watch_ = base::DescriptorWatch::Start(xcb_->xcb_get_file_descriptor(connection_),
                                        base::BindRepeating(
                                            [](XConnection* self, std::weak_ptr<bool> alive) {
                                              if (alive.lock()) self->DispatchEvents();
                                            },
                                            this, alive));
}

XConnection::~XConnection() {
  // Events set aside by WaitForEvent are still owned here.
  for (xcb_generic_event_t* event : kept_) free(event);
  kept_.clear();
  // Reset by hand because members are otherwise destroyed after this body, when the connection is
  // already closed.
  input_method_.reset();
  keyboard_.reset();
  *alive_ = false;
  // The watch must stop before the disconnect closes its descriptor.
  watch_.reset();
  if (g_connection == this) {
    g_connection = nullptr;
    g_state = ProcessState::kNone;
  }
  xcb_->xcb_disconnect(connection_);
}

xcb_atom_t XConnection::Atom(std::string_view name) {
  if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  // Without a reply nothing is stored, so the second lookup fails and the caller gets
  // XCB_ATOM_NONE.
  InternAtoms({name});
  auto found = atoms_.find(name);
  return found != atoms_.end() ? found->second : xcb_atom_t{XCB_ATOM_NONE};
}

std::string XConnection::AtomName(xcb_atom_t atom) {
  if (auto found = atom_names_.find(atom); found != atom_names_.end()) return found->second;
  if (lost_) return {};
  xcb_get_atom_name_reply_t* reply = WaitReply(xcb_->xcb_get_atom_name_reply, xcb_->xcb_get_atom_name(connection_, atom));
  if (!reply) return {};
  // The name in the reply has no terminating null, so its length must be given.
  std::string name(xcb_->xcb_get_atom_name_name(reply), size_t(xcb_->xcb_get_atom_name_name_length(reply)));
  free(reply);
  atom_names_[atom] = name;
  return name;
}

void XConnection::InternAtoms(const std::vector<std::string_view>& names) {
  // All requests go out before the first reply is awaited: ten unknown names cost about one round
  // trip instead of ten.
  std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> cookies;
  for (std::string_view name : names) {
    if (atoms_.count(name)) continue;
    // The 0 asks the server to create the atom if it does not exist. A name listed twice is asked
    // twice, but both answers are the same atom.
    cookies.emplace_back(name, xcb_->xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()));
  }
  for (auto& [name, cookie] : cookies) {
    xcb_intern_atom_reply_t* reply = WaitReply(xcb_->xcb_intern_atom_reply, cookie);
    // A lost server answers none; the name is asked again next time.
    if (reply) atoms_.emplace(std::string(name), reply->atom);
    free(reply);
  }
}

int32_t XConnection::AddEventHandler(xcb_window_t window, uint8_t type, XEventHandler handler) {
  // Handlers, filters and loss observers draw from one rising counter, so an id is unique across
  // the three; HandleLoss relies on the order.
  const int32_t id = next_id_++;
  handlers_.emplace(id, Handler{window, type, std::move(handler)});
  return id;
}

// An id that is already gone is ignored.
void XConnection::RemoveEventHandler(int32_t id) { handlers_.erase(id); }

int32_t XConnection::AddEventFilter(XEventFilter filter) {
  const int32_t id = next_id_++;
  filters_.emplace(id, std::move(filter));
  return id;
}

void XConnection::RemoveEventFilter(int32_t id) { filters_.erase(id); }

void XConnection::ReselectRootEvents() {
  if (lost_ || !root_event_mask_) return;
  // The server keeps one event mask per client and window, and a request replaces it whole. This
  // puts the collected mask back after something else on the connection has set its own.
  xcb_->xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &root_event_mask_);
}

void XConnection::SelectRootEvents(uint32_t mask) {
  // Nothing is sent when the bits are already selected.
  if (lost_ || (root_event_mask_ | mask) == root_event_mask_) return;
  // Bits are only added: after 0x1, asking for 0x2 sends 0x3, so earlier users keep their events.
  root_event_mask_ |= mask;
  xcb_->xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &root_event_mask_);
}

int32_t XConnection::AddLossObserver(std::function<void()> observer) {
  const int32_t id = next_id_++;
  // An observer added after the loss never runs, since the loss is handled once.
  loss_observers_.emplace(id, std::move(observer));
  return id;
}

void XConnection::RemoveLossObserver(int32_t id) { loss_observers_.erase(id); }

void XConnection::Flush() {
  if (lost_) return;
  xcb_->xcb_flush(connection_);
  // Events may have moved into libxcb's queue during the write, where the watch does not see them.
  ScheduleDrain();
  CheckForLoss();
}

bool XConnection::Sync() {
  if (lost_) return false;
  // The focus itself does not matter. The server handles a client's requests in order, so this
  // reply shows that all earlier ones were processed.
  xcb_get_input_focus_reply_t* reply = WaitReply(xcb_->xcb_get_input_focus_reply, xcb_->xcb_get_input_focus(connection_));
  free(reply);
  return reply != nullptr;
}

uint32_t XConnection::GenerateId() {
  if (lost_) return 0;
  const uint32_t id = xcb_->xcb_generate_id(connection_);
  // libxcb signals failure with all bits set; callers get 0, which is no valid id.
  return id == static_cast<uint32_t>(-1) ? 0 : id;
}

void XConnection::ScheduleDrain() {
  // One pending drain is enough, as it empties the whole queue.
  if (drain_posted_ || lost_) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (!runner) return;
  drain_posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                        [](XConnection* self, std::weak_ptr<bool> alive) {
                                                          if (!alive.lock()) return;
                                                          // Cleared before dispatching, so that a handler
                                                          // which flushes can post the next drain.
                                                          self->drain_posted_ = false;
                                                          self->DispatchEvents();
                                                        },
                                                        this, alive));
}

void XConnection::DispatchEvents() {
  if (lost_) return;
  // A strong reference on the stack: the flag can still be read after a handler has destroyed this
  // object.
  std::shared_ptr<bool> alive = alive_;
  // These events arrived before those still in libxcb's queue, so they go first to keep the order.
  while (!kept_.empty()) {
    xcb_generic_event_t* event = kept_.front();
    // Taken out before it is dispatched: a handler may call WaitForEvent, which appends here, or
    // destroy the connection, which frees what the list holds.
    kept_.erase(kept_.begin());
    Dispatch(*event);
    free(event);
    // The order of the test matters: lost_ is a member and may be read only while the object
    // exists.
    if (!*alive || lost_) return;
  }
  while (xcb_generic_event_t* event = xcb_->xcb_poll_for_event(connection_)) {
    Dispatch(*event);
    free(event);
    // A handler may have ended the connection (a test's own one).
    if (!*alive || lost_) return;
  }
  // A null event means either an empty queue or a broken connection; this tells them apart.
  CheckForLoss();
}

// Returns an event the caller must free, or null on timeout or loss. The event found does not go
// through Dispatch.
xcb_generic_event_t* XConnection::WaitForEvent(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                              int32_t timeout_ms) {
  if (lost_) return nullptr;
  std::shared_ptr<bool> alive = alive_;
  const base::TimeTicks deadline = base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(timeout_ms);
  // The request whose answer is awaited may still be in the output buffer.
  xcb_->xcb_flush(connection_);
  xcb_generic_event_t* found = nullptr;
  while (!found) {
    while (xcb_generic_event_t* event = xcb_->xcb_poll_for_event(connection_)) {
      const uint8_t type = event->response_type & 0x7F;
      if (wanted(*event)) {
        found = event;
        break;
      }
      // Selection events are served during the wait, because the other client may need our data
      // before it sends what is wanted here; setting them aside could leave both sides waiting.
      if (type == XCB_SELECTION_REQUEST || type == XCB_SELECTION_CLEAR) {
        Dispatch(*event);
        free(event);
        if (!*alive || lost_) return nullptr;
        xcb_->xcb_flush(connection_);
      } else {
        // Everything else is set aside in order of arrival, so handlers do not run in the middle
        // of the caller's wait.
        kept_.push_back(event);
      }
    }
    if (found) break;
    CheckForLoss();
    if (lost_) return nullptr;
    // Worked out anew each round: with a limit of 1000 ms and 300 ms gone, poll waits at most 700.
    // A limit of 0 still looks through the queue once.
    const int64_t left = (deadline - base::TimeTicks::Now()).InMilliseconds();
    if (left <= 0) break;
    pollfd descriptor{xcb_->xcb_get_file_descriptor(connection_), POLLIN, 0};
    // A signal only interrupts the wait; the loop goes round with the time that is left.
    if (poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  // Events set aside have left the socket, so the watch will not fire for them; a posted task has
  // to deliver them.
  if (!kept_.empty()) ScheduleDrain();
  return found;
}

void XConnection::Dispatch(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client with SendEvent: 0xA1 becomes 0x21, a plain
  // client message.
  const uint8_t type = event.response_type & 0x7F;
  xcb_window_t window = 0;
  switch (type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
      // These seven events share one layout up to the event window, so a single cast serves them
      // all.
      window = reinterpret_cast<const xcb_key_press_event_t&>(event).event;
      break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      window = reinterpret_cast<const xcb_focus_in_event_t&>(event).event;
      break;
    case XCB_EXPOSE:
      window = reinterpret_cast<const xcb_expose_event_t&>(event).window;
      break;
    case XCB_DESTROY_NOTIFY:
      // The window the event is about, not the one it was selected on, which can be its parent.
      window = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
      break;
    case XCB_UNMAP_NOTIFY:
      window = reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window;
      break;
    case XCB_MAP_NOTIFY:
      window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
      break;
    case XCB_REPARENT_NOTIFY:
      window = reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window;
      break;
    case XCB_CONFIGURE_NOTIFY:
      window = reinterpret_cast<const xcb_configure_notify_event_t&>(event).window;
      break;
    case XCB_PROPERTY_NOTIFY:
      window = reinterpret_cast<const xcb_property_notify_event_t&>(event).window;
      break;
    case XCB_CLIENT_MESSAGE:
      window = reinterpret_cast<const xcb_client_message_event_t&>(event).window;
      break;
    case XCB_SELECTION_CLEAR:
      // Selection events name the window in different fields: the owner when a selection is lost
      // or asked for, the requestor when an answer arrives.
      window = reinterpret_cast<const xcb_selection_clear_event_t&>(event).owner;
      break;
    case XCB_SELECTION_REQUEST:
      window = reinterpret_cast<const xcb_selection_request_event_t&>(event).owner;
      break;
    case XCB_SELECTION_NOTIFY:
      window = reinterpret_cast<const xcb_selection_notify_event_t&>(event).requestor;
      break;
    default:
      break;
  }
  // A filter may add or remove filters too.
  if (!filters_.empty()) {
    std::vector<int32_t> filters;
    for (const auto& [id, filter] : filters_) filters.push_back(id);
    for (int32_t id : filters) {
      // Looked up again, because an earlier filter may have removed this one.
      auto found = filters_.find(id);
      if (found == filters_.end()) continue;
      // A copy, since a filter that removes itself would otherwise destroy the function being run.
      XEventFilter filter = found->second;
      // True means the filter took the event: later filters and all handlers miss it.
      if (filter(event)) return;
      if (lost_) return;
    }
  }
  // Handlers may add or remove handlers: the matching ids are taken first.
  std::vector<int32_t> matching;
  // A handler registered for window 0 gets its event type from every window.
  for (const auto& [id, handler] : handlers_)
    if (handler.type == type && (handler.window == 0 || handler.window == window)) matching.push_back(id);
  for (int32_t id : matching) {
    auto found = handlers_.find(id);
    if (found == handlers_.end()) continue;
    // Copied for the same reason as the filters above.
    XEventHandler handler = found->second.handler;
    handler(event);
    if (lost_) return;
  }
}

void XConnection::CheckForLoss() {
  if (!lost_ && xcb_->xcb_connection_has_error(connection_)) HandleLoss();
}

void XConnection::HandleLoss() {
  // Set first, so that calls made by observers, such as Flush or Sync, return at once and the loss
  // is not handled again.
  lost_ = true;
  LOG(WARNING) << kLostWarning;
  // A closed socket stays readable and would keep waking the loop.
  watch_.reset();
  if (g_connection == this) g_state = ProcessState::kNone;
  // One at a time, each taken off before it runs: an observer may destroy another's owner, which
  // removes that one before it would run on what is gone.
  // Those added meanwhile hear nothing: they came after the loss.
  const int32_t last = next_id_;
  while (!loss_observers_.empty() && loss_observers_.begin()->first < last) {
    auto first = loss_observers_.begin();
    std::function<void()> observer = std::move(first->second);
    loss_observers_.erase(first);
    observer();
  }
  // Cleared last: no event will come any more, and what the callbacks hold is released.
  handlers_.clear();
  filters_.clear();
}

}  // namespace platform::x11
