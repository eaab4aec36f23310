#include "platform/x11/x_input_method.h"

#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imclient.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "platform/x11/x_connection.h"

namespace platform::x11 {

#define BRONTILE_XIM_FUNCTIONS(X)                                                               \
  X(xcb_xim_create) X(xcb_xim_set_log_handler) X(xcb_xim_set_use_utf8_string)                   \
  X(xcb_xim_get_encoding) X(xcb_xim_destroy) X(xcb_xim_open) X(xcb_xim_close)                   \
  X(xcb_xim_set_im_callback) X(xcb_xim_filter_event) X(xcb_xim_create_nested_list)              \
  X(xcb_xim_create_ic) X(xcb_xim_set_ic_values) X(xcb_xim_set_ic_focus) X(xcb_xim_unset_ic_focus) \
  X(xcb_xim_forward_event) X(xcb_xim_destroy_ic) X(xcb_compound_text_init) X(xcb_compound_text_to_utf8)

#define BRONTILE_XIM_SLOT(name) decltype(&::name) name;
struct XimFunctions {
  BRONTILE_XIM_FUNCTIONS(BRONTILE_XIM_SLOT)
};
#undef BRONTILE_XIM_SLOT

namespace {

constexpr char kXimLibrary[] = "libxcb-imdkit.so.1";
// A key the server has not answered in this long is the window's again (typed as it is): a server
// that hangs, or died unseen, holds up no typing and loses no key.
constexpr int64_t kAnswerWaitMs = 1000;
// How many of those are remembered, so that a late answer does not type the key twice.
constexpr size_t kLateKeysKept = 16;
// How long a composition the server cleared waits for the commit that may follow.
constexpr int64_t kClearWaitMs = 50;

const XimFunctions* LoadXim() {
  static const XimFunctions* const functions = base::LoadNativeLibraryTable<XimFunctions>(
      kXimLibrary, "No input method", [](XimFunctions& f, auto bind) {
#define BRONTILE_BIND(name) bind(f.name, #name);
        BRONTILE_XIM_FUNCTIONS(BRONTILE_BIND)
#undef BRONTILE_BIND
      });
  return functions;
}

// The protocol library's own messages: the state they tell is ours to report.
void QuietLog(const char*, ...) {}

std::u32string Utf8ToUtf32(std::string_view utf8) {
  const std::u16string units = base::Utf8ToUtf16(utf8);
  std::u32string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::u16string Utf32ToUtf16(std::u32string_view text) {
  std::u16string out;
  for (const char32_t c : text) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

bool SameKey(const xcb_key_press_event_t& a, const xcb_key_press_event_t& b) {
  return (a.response_type & 0x7F) == (b.response_type & 0x7F) && a.detail == b.detail && a.time == b.time;
}

bool IsPress(const xcb_key_press_event_t& event) { return (event.response_type & 0x7F) == XCB_KEY_PRESS; }

}  // namespace

std::string InputMethodNameOf(const std::string& modifiers) {
  // "@im=uim@other=x": the value up to the next modifier.
  const size_t at = modifiers.find("@im=");
  if (at == std::string::npos) return {};
  const size_t start = at + 4;
  const size_t end = modifiers.find('@', start);
  std::string name = modifiers.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (name == "none") return {};
  return name;
}

XInputMethod* XInputMethod::ForConnection(XConnection* connection) {
  if (!connection || connection->lost()) return nullptr;
  if (connection->input_method_tried()) return connection->input_method_slot().get();
  connection->input_method_tried() = true;
  const std::string name = InputMethodNameOf(base::GetEnv("XMODIFIERS").value_or(""));
  if (name.empty()) return nullptr;
  const XimFunctions* xim = LoadXim();
  if (!xim) return nullptr;
  connection->input_method_slot().reset(new XInputMethod(xim, connection, name));
  return connection->input_method_slot().get();
}

XInputMethod::XInputMethod(const XimFunctions* xim, XConnection* connection, std::string name)
    : xim_(xim), connection_(connection), name_(std::move(name)), callbacks_(std::make_unique<xcb_xim_im_callback>()) {
  xim_->xcb_compound_text_init();
  std::weak_ptr<bool> alive = alive_;
  connection_->InternAtoms({"_XIM_XCONNECT", "_XIM_PROTOCOL", "XIM_SERVERS"});
  filter_ = connection_->AddEventFilter([this, alive](const xcb_generic_event_t& event) {
    if (!alive.lock() || !im_) return false;
    // The protocol rides on client messages, properties and selections of its own windows.
    const uint8_t type = event.response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) return false;
    if (type == XCB_CLIENT_MESSAGE) AnswerServerRequests(reinterpret_cast<const xcb_client_message_event_t&>(event));
    if (!im_) return false;
    return xim_->xcb_xim_filter_event(im_, const_cast<xcb_generic_event_t*>(&event));
  });
  // A server announces itself in the root window's XIM_SERVERS: one that comes later (or again)
  // is connected to then.
  const xcb_atom_t servers = connection_->Atom("XIM_SERVERS");
  connection_->SelectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
  servers_handler_ = connection_->AddEventHandler(
      connection_->root(), XCB_PROPERTY_NOTIFY, [this, servers, alive](const xcb_generic_event_t& event) {
        if (!alive.lock()) return;
        if (reinterpret_cast<const xcb_property_notify_event_t&>(event).atom != servers) return;
        // A server of the name that is not the one connected to (it restarted before its end was
        // seen) is connected to anew.
        if (im_ && ServerOwner() == server_owner_ && server_owner_) return;
        Open();
      });
  loss_observer_ = connection_->AddLossObserver([this] {
    // The display is gone, and the server's side with it: keys on their way go nowhere now.
    connected_ = false;
    for (auto& [window, state] : windows_) {
      state.ic = 0;
      state.pending.clear();
    }
    if (im_) {
      xim_->xcb_xim_destroy(im_);
      im_ = nullptr;
    }
  });
  Open();
}

XInputMethod::~XInputMethod() {
  *alive_ = false;
  Close();
  if (!connection_->lost()) {
    connection_->RemoveEventFilter(filter_);
    connection_->RemoveEventHandler(servers_handler_);
    connection_->RemoveLossObserver(loss_observer_);
  }
}

bool XInputMethod::ReleaseWindows() {
  std::weak_ptr<bool> alive = alive_;
  std::vector<xcb_window_t> windows;
  for (auto& [window, state] : windows_) {
    for (Pending& pending : state.pending) pending.forwarded = false;
    windows.push_back(window);
  }
  for (xcb_window_t window : windows) {
    if (!Deliver(window, nullptr, /*through_first_press=*/false)) {
      if (!alive.lock()) return false;
      continue;
    }
    auto found = windows_.find(window);
    if (found != windows_.end() && !found->second.preedit.empty()) {
      found->second.preedit.clear();
      found->second.preedit_caret = 0;
      found->second.clear_posted = false;
      found->second.client->OnInputMethodPreedit(std::u16string(), 0);
    }
    if (!alive.lock()) return false;
  }
  return true;
}

void XInputMethod::Open() {
  if (im_) {
    // Another server (or the same one again) takes the old one's place: what was on its way to
    // the old one is the windows' own.
    std::weak_ptr<bool> alive = alive_;
    Close();
    if (!ReleaseWindows() || !alive.lock()) return;
  }
  if (connection_->lost()) return;
  const std::string modifiers = "@im=" + name_;
  im_ = xim_->xcb_xim_create(connection_->connection(), connection_->screen_number(), modifiers.c_str());
  if (!im_) return;
  xim_->xcb_xim_set_log_handler(im_, QuietLog);
  xim_->xcb_xim_set_use_utf8_string(im_, true);
  *callbacks_ = {};
  callbacks_->set_event_mask = [](xcb_xim_t*, xcb_xic_t ic, uint32_t forward_mask, uint32_t, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    auto found = self->windows_.find(self->WindowOfContext(ic));
    if (found != self->windows_.end())
      found->second.forward_mask = forward_mask & (XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
  };
  callbacks_->forward_event = [](xcb_xim_t*, xcb_xic_t ic, xcb_key_press_event_t* event, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    const xcb_window_t window = self->WindowOfContext(ic);
    if (window && event) self->Deliver(window, event, /*through_first_press=*/false);
  };
  callbacks_->commit_string = [](xcb_xim_t*, xcb_xic_t ic, uint32_t flag, char* text, uint32_t length, uint32_t*,
                                 size_t, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    const xcb_window_t window = self->WindowOfContext(ic);
    if (!window || !(flag & XCB_XIM_LOOKUP_CHARS) || !text) return;
    const std::u32string committed = self->Decode(text, length);
    if (!self->Deliver(window, nullptr, /*through_first_press=*/true)) return;
    auto found = self->windows_.find(window);
    if (found == self->windows_.end()) return;
    // The commit ends the composition: its end, not a cancel before it.
    found->second.preedit.clear();
    found->second.preedit_caret = 0;
    found->second.clear_posted = false;
    if (!committed.empty()) found->second.client->OnInputMethodCommit(Utf32ToUtf16(committed));
  };
  callbacks_->preedit_draw = [](xcb_xim_t*, xcb_xic_t ic, xcb_im_preedit_draw_fr_t* frame, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    const xcb_window_t window = self->WindowOfContext(ic);
    if (!window || !frame) return;
    // Bit 0 of the status: no text comes with the change (a deletion).
    std::u32string inserted;
    if (!(frame->status & 1) && frame->preedit_string)
      inserted = self->Decode(reinterpret_cast<const char*>(frame->preedit_string), frame->length_of_preedit_string);
    if (!self->Deliver(window, nullptr, /*through_first_press=*/true)) return;
    auto found = self->windows_.find(window);
    if (found == self->windows_.end()) return;
    Window& state = found->second;
    const size_t first = std::min<size_t>(frame->chg_first, state.preedit.size());
    const size_t length = std::min<size_t>(frame->chg_length, state.preedit.size() - first);
    state.preedit.replace(first, length, inserted);
    state.preedit_caret = static_cast<int32_t>(std::min<size_t>(frame->caret, state.preedit.size()));
    self->DeliverPreedit(window);
  };
  callbacks_->preedit_caret = [](xcb_xim_t*, xcb_xic_t ic, xcb_im_preedit_caret_fr_t* frame, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    const xcb_window_t window = self->WindowOfContext(ic);
    auto found = self->windows_.find(window);
    if (found == self->windows_.end() || !frame || found->second.preedit.empty()) return;
    found->second.preedit_caret =
        static_cast<int32_t>(std::min<size_t>(frame->position, found->second.preedit.size()));
    self->DeliverPreedit(window);
  };
  callbacks_->preedit_done = [](xcb_xim_t*, xcb_xic_t ic, void* user) {
    auto* self = static_cast<XInputMethod*>(user);
    const xcb_window_t window = self->WindowOfContext(ic);
    auto found = self->windows_.find(window);
    if (found == self->windows_.end() || found->second.preedit.empty()) return;
    found->second.preedit.clear();
    found->second.preedit_caret = 0;
    self->DeliverPreedit(window);
  };
  callbacks_->disconnected = [](xcb_xim_t*, void* user) { static_cast<XInputMethod*>(user)->OnDisconnected(); };
  xim_->xcb_xim_set_im_callback(im_, callbacks_.get(), this);
  server_owner_ = ServerOwner();
  server_window_ = 0;
  property_offsets_.clear();
  const bool asked = server_owner_ && xim_->xcb_xim_open(im_, &XInputMethod::OpenCallback, /*auto_connect=*/false, this);
  // The library may write the root window's event mask of its own: ours is sent again after it.
  connection_->ReselectRootEvents();
  connection_->Flush();
  if (!asked) {
    // No server of that name runs (yet): keys go straight to the windows until one announces itself.
    if (!logged_absent_) LOG(VERBOSE) << "no input method server \"" << name_ << "\" runs; keys go to the windows";
    logged_absent_ = true;
    Close();
  }
}

void XInputMethod::ForgetContexts() {
  for (auto& [window, state] : windows_) {
    state.ic = 0;
    state.ic_requested = false;
    state.ic_focused = false;
    state.spot_sent.reset();
  }
}

void XInputMethod::Close() {
  connected_ = false;
  ForgetContexts();
  if (!im_) return;
  xcb_xim_t* im = im_;
  im_ = nullptr;
  if (!connection_->lost()) xim_->xcb_xim_close(im);
  xim_->xcb_xim_destroy(im);
}

void XInputMethod::OpenCallback(xcb_xim_t* im, void* user) {
  auto* self = static_cast<XInputMethod*>(user);
  if (im != self->im_) return;
  self->OnOpened();
}

void XInputMethod::OnOpened() {
  connected_ = true;
  ++connections_;
  logged_absent_ = false;
  std::vector<xcb_window_t> windows;
  for (const auto& [window, state] : windows_) windows.push_back(window);
  for (xcb_window_t window : windows) CreateContext(window);
  connection_->Flush();
}

void XInputMethod::OnDisconnected() {
  // The server went: keys on their way are the windows' own again, and what was being composed is
  // gone. This runs within the library: it is let go of afterwards, from a task.
  connected_ = false;
  ForgetContexts();
  std::weak_ptr<bool> alive = alive_;
  if (!ReleaseWindows() || !alive.lock()) return;
  if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner()) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](XInputMethod* self, std::weak_ptr<bool> alive) {
                                                            if (!alive.lock() || self->connected_) return;
                                                            // Asked again: a server that restarted at
                                                            // once is there already.
                                                            self->Open();
                                                          },
                                                          this, alive));
  }
}

void XInputMethod::AddWindow(xcb_window_t window, XInputMethodClient* client) {
  Window& state = windows_[window];
  state.client = client;
  if (connected_) {
    CreateContext(window);
    connection_->Flush();
  }
}

void XInputMethod::RemoveWindow(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  for (Pending& pending : found->second.pending) pending.forwarded = false;
  if (!Deliver(window, nullptr, /*through_first_press=*/false)) return;
  found = windows_.find(window);
  if (found == windows_.end()) return;
  if (im_ && connected_ && found->second.ic) xim_->xcb_xim_destroy_ic(im_, found->second.ic, nullptr, nullptr);
  windows_.erase(found);
  connection_->Flush();
}

void XInputMethod::CreateContext(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end() || !im_ || !connected_ || found->second.ic || found->second.ic_requested) return;
  // On the spot: the server tells what it composes, the field shows it.
  uint32_t style = XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing;
  uint32_t client_window = window;
  auto* request = new std::pair<XInputMethod*, xcb_window_t>(this, window);
  found->second.ic_requested = xim_->xcb_xim_create_ic(im_, &XInputMethod::CreateIcCallback, request,
                                                       XCB_XIM_XNInputStyle, &style, XCB_XIM_XNClientWindow,
                                                       &client_window, XCB_XIM_XNFocusWindow, &client_window, nullptr);
  if (!found->second.ic_requested) delete request;
}

void XInputMethod::CreateIcCallback(xcb_xim_t* im, xcb_xic_t ic, void* user) {
  std::unique_ptr<std::pair<XInputMethod*, xcb_window_t>> request(
      static_cast<std::pair<XInputMethod*, xcb_window_t>*>(user));
  XInputMethod* self = request->first;
  auto found = self->windows_.find(request->second);
  if (im != self->im_ || found == self->windows_.end()) {
    // The window went while its context was being made.
    if (im == self->im_ && ic) self->xim_->xcb_xim_destroy_ic(im, ic, nullptr, nullptr);
    return;
  }
  found->second.ic_requested = false;
  found->second.ic = ic;
  if (!ic) return;
  self->SendSpot(request->second);
  self->SyncFocus(request->second);
  self->connection_->Flush();
}

bool XInputMethod::HasFocusedContext(xcb_window_t window) const {
  auto found = windows_.find(window);
  return found != windows_.end() && found->second.ic && found->second.ic_focused;
}

void XInputMethod::SetFocused(xcb_window_t window, bool focused) {
  auto found = windows_.find(window);
  if (found == windows_.end() || found->second.focused == focused) return;
  found->second.focused = focused;
  SyncFocus(window);
  connection_->Flush();
}

void XInputMethod::SyncFocus(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end() || !im_ || !connected_ || !found->second.ic) return;
  Window& state = found->second;
  if (state.focused == state.ic_focused) return;
  state.ic_focused = state.focused;
  if (state.focused) {
    SendSpot(window);
    xim_->xcb_xim_set_ic_focus(im_, state.ic);
  } else {
    xim_->xcb_xim_unset_ic_focus(im_, state.ic);
  }
}

void XInputMethod::SetSpotLocation(xcb_window_t window, int32_t x, int32_t y) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  found->second.spot = std::pair(std::clamp(x, 0, 0x7FFF), std::clamp(y, 0, 0x7FFF));
  SendSpot(window);
  connection_->Flush();
}

void XInputMethod::SendSpot(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end() || !im_ || !connected_ || !found->second.ic || !found->second.spot ||
      found->second.spot == found->second.spot_sent)
    return;
  Window& state = found->second;
  xcb_point_t point{static_cast<int16_t>(state.spot->first), static_cast<int16_t>(state.spot->second)};
  xcb_xim_nested_list attributes = xim_->xcb_xim_create_nested_list(im_, XCB_XIM_XNSpotLocation, &point, nullptr);
  if (!attributes.data) return;
  xim_->xcb_xim_set_ic_values(im_, state.ic, nullptr, nullptr, XCB_XIM_XNPreeditAttributes, &attributes, nullptr);
  free(attributes.data);
  state.spot_sent = state.spot;
}

void XInputMethod::HandleKey(xcb_window_t window, const xcb_key_press_event_t& event) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  const base::TimeTicks now = base::TimeTicks::Now();
  if (!ExpireUnanswered(window, now)) return;
  found = windows_.find(window);
  if (found == windows_.end()) return;
  Window& state = found->second;
  const uint32_t mask = IsPress(event) ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
  const bool forward = im_ && connected_ && state.ic && state.ic_focused && (state.forward_mask & mask);
  if (!forward && state.pending.empty()) {
    state.client->OnInputMethodKey(event, /*filtered=*/false);
    return;
  }
  state.pending.push_back(Pending{event, forward, now});
  if (forward) {
    xcb_key_press_event_t copy = event;
    if (!xim_->xcb_xim_forward_event(im_, state.ic, &copy)) state.pending.back().forwarded = false;
    connection_->Flush();
    if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner()) {
      runner->PostDelayedTask(base::SourceLocation::Current(),
                              base::BindOnce(
                                  [](XInputMethod* self, std::weak_ptr<bool> alive, xcb_window_t window) {
                                    if (alive.lock()) self->ExpireUnanswered(window, base::TimeTicks::Now());
                                  },
                                  this, std::weak_ptr<bool>(alive_), window),
                              base::TimeDelta::FromMilliseconds(kAnswerWaitMs + 1));
    }
  }
  Deliver(window, nullptr, /*through_first_press=*/false);
}

bool XInputMethod::ExpireUnanswered(xcb_window_t window, base::TimeTicks now) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return false;
  bool late = false;
  for (Pending& pending : found->second.pending) {
    if (!pending.forwarded || (now - pending.sent).InMilliseconds() < kAnswerWaitMs) continue;
    pending.forwarded = false;
    found->second.late.push_back(pending.event);
    if (found->second.late.size() > kLateKeysKept) found->second.late.pop_front();
    late = true;
  }
  if (!late) return true;
  if (!Deliver(window, nullptr, /*through_first_press=*/false)) return false;
  // A server that went without a word: the windows' keys are their own until one comes again.
  if (im_ && ServerOwner() != server_owner_) {
    std::weak_ptr<bool> alive = alive_;
    Close();
    if (!ReleaseWindows() || !alive.lock()) return false;
    if (ServerOwner()) Open();
  }
  return windows_.count(window) > 0;
}

bool XInputMethod::Deliver(xcb_window_t window, const xcb_key_press_event_t* returned, bool through_first_press) {
  std::weak_ptr<bool> alive = alive_;
  const xcb_key_press_event_t* made = nullptr;
  if (returned) {
    // A key event that is none of those sent is one the server made of its own: the window's like
    // any, after the keys before the one the server is at.
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    const bool sent = std::any_of(found->second.pending.begin(), found->second.pending.end(),
                                  [&](const Pending& p) { return p.forwarded && SameKey(p.event, *returned); });
    if (!sent) {
      auto& late = found->second.late;
      auto was_late = std::find_if(late.begin(), late.end(), [&](const xcb_key_press_event_t& key) { return SameKey(key, *returned); });
      if (was_late != late.end()) {
        // The answer for a key that was typed without waiting for it.
        late.erase(was_late);
        return true;
      }
      made = returned;
      returned = nullptr;
    }
  }
  while (true) {
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    Window& state = found->second;
    if (state.pending.empty()) break;
    const Pending& front = state.pending.front();
    bool filtered = false;
    bool last = false;
    if (front.forwarded) {
      if (returned && SameKey(front.event, *returned)) {
        // The key the server gave back: the window's to handle.
        last = true;
      } else if (returned) {
        // The server is past it without giving it back: it kept it.
        filtered = true;
      } else if (through_first_press && IsPress(front.event) && !state.kept_this_turn) {
        // What the server makes comes with the press it is at. What else it sends in the same
        // read (a commit after it cleared its composing text) is still that key's; so is what
        // comes while a release is unanswered (the server is not past the release yet).
        filtered = true;
        last = true;
        state.kept_this_turn = true;
        if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner()) {
          runner->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](XInputMethod* self, std::weak_ptr<bool> alive, xcb_window_t window) {
                                 if (!alive.lock()) return;
                                 auto entry = self->windows_.find(window);
                                 if (entry != self->windows_.end()) entry->second.kept_this_turn = false;
                               },
                               this, std::weak_ptr<bool>(alive_), window));
        } else {
          state.kept_this_turn = false;
        }
      } else {
        break;
      }
    }
    const xcb_key_press_event_t event = front.event;
    state.pending.pop_front();
    // A composition cleared before this key is over before the key.
    if (!FlushClear(window)) return false;
    XInputMethodClient* client = windows_.find(window)->second.client;
    client->OnInputMethodKey(event, filtered);
    if (!alive.lock()) return false;
    if (last) {
      // Those after it wait for their own answers; keys never sent go at once.
      through_first_press = false;
      returned = nullptr;
    }
  }
  if (made) {
    if (!FlushClear(window)) return false;
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    found->second.client->OnInputMethodKey(*made, /*filtered=*/false);
    if (!alive.lock()) return false;
  }
  return windows_.count(window) > 0;
}

void XInputMethod::DeliverPreedit(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  Window& state = found->second;
  if (!state.preedit.empty()) {
    state.clear_posted = false;
    const std::u16string text = Utf32ToUtf16(state.preedit);
    const auto caret = static_cast<int32_t>(
        Utf32ToUtf16(std::u32string_view(state.preedit).substr(0, static_cast<size_t>(state.preedit_caret))).size());
    state.client->OnInputMethodPreedit(text, caret);
    return;
  }
  // Servers clear the composition just before they commit it: its end is told a moment later (or
  // before the next key), unless a commit came meanwhile and ended it with its text.
  if (state.clear_posted) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (!runner) {
    state.client->OnInputMethodPreedit(std::u16string(), 0);
    return;
  }
  state.clear_posted = true;
  runner->PostDelayedTask(base::SourceLocation::Current(),
                          base::BindOnce(
                              [](XInputMethod* self, std::weak_ptr<bool> alive, xcb_window_t window) {
                                if (alive.lock()) self->FlushClear(window);
                              },
                              this, std::weak_ptr<bool>(alive_), window),
                          base::TimeDelta::FromMilliseconds(kClearWaitMs));
}

bool XInputMethod::FlushClear(xcb_window_t window) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return false;
  if (!found->second.clear_posted) return true;
  found->second.clear_posted = false;
  if (!found->second.preedit.empty()) return true;
  std::weak_ptr<bool> alive = alive_;
  found->second.client->OnInputMethodPreedit(std::u16string(), 0);
  return alive.lock() && windows_.count(window) > 0;
}

std::u32string XInputMethod::Decode(const char* text, size_t length) const {
  if (!text || !length) return {};
  if (im_ && xim_->xcb_xim_get_encoding(im_) == XCB_XIM_UTF8_STRING) return Utf8ToUtf32(std::string_view(text, length));
  size_t converted_length = 0;
  char* converted = xim_->xcb_compound_text_to_utf8(text, length, &converted_length);
  if (!converted) return {};
  std::u32string result = Utf8ToUtf32(std::string_view(converted, converted_length));
  free(converted);
  return result;
}

void XInputMethod::AnswerServerRequests(const xcb_client_message_event_t& event) {
  if (event.type == connection_->Atom("_XIM_XCONNECT") && event.format == 32) {
    // The server's answer to the connection: the window its messages come from and go to.
    server_window_ = event.data.data32[0];
    property_offsets_.clear();
    return;
  }
  if (event.type != connection_->Atom("_XIM_PROTOCOL") || !server_window_) return;
  // A message of up to 20 bytes comes in the event; a longer one in a property of the window it
  // came to, appended to what is there (the event tells its length and the property).
  std::string message;
  if (event.format == 8) {
    message.assign(reinterpret_cast<const char*>(event.data.data8), sizeof(event.data.data8));
  } else if (event.format == 32) {
    const uint32_t length = event.data.data32[0];
    const xcb_atom_t property = event.data.data32[1];
    if (length < 4 || length > (1u << 16)) return;
    const XcbFunctions& xcb = connection_->xcb();
    xcb_get_property_reply_t* reply = connection_->WaitReply(
        xcb.xcb_get_property_reply,
        xcb.xcb_get_property(connection_->connection(), 0, event.window, property, XCB_ATOM_ANY, 0, 1u << 16));
    if (!reply) return;
    const auto* bytes = static_cast<const char*>(xcb.xcb_get_property_value(reply));
    const auto size = static_cast<size_t>(std::max(0, xcb.xcb_get_property_value_length(reply)));
    size_t& offset = property_offsets_[property];
    // A property shorter than what was read of it is one written anew.
    if (offset + length > size) offset = 0;
    if (offset + length <= size) message.assign(bytes + offset, length);
    offset += length;
    free(reply);
  }
  if (message.size() < 12) return;
  const auto opcode = static_cast<uint8_t>(message[0]);
  // The library answers neither of the two requests that want an answer of the client: servers
  // that wait for them would hold every later message back. XIM_PREEDIT_START is answered with
  // XIM_PREEDIT_START_REPLY (no limit to the composing text's length), XIM_PREEDIT_CARET with
  // XIM_PREEDIT_CARET_REPLY (the caret where the server put it).
  constexpr uint8_t kPreeditStart = 73, kPreeditStartReply = 74, kPreeditCaret = 76, kPreeditCaretReply = 77;
  if (opcode != kPreeditStart && opcode != kPreeditCaret) return;
  uint8_t reply[12] = {opcode == kPreeditStart ? kPreeditStartReply : kPreeditCaretReply, 0};
  const uint16_t words = 2;
  std::memcpy(reply + 2, &words, 2);
  // The method's and the context's ids, as the server sent them.
  std::memcpy(reply + 4, message.data() + 4, 4);
  if (opcode == kPreeditStart) {
    const int32_t unlimited = -1;
    std::memcpy(reply + 8, &unlimited, 4);
  } else {
    std::memcpy(reply + 8, message.data() + 8, 4);
  }
  xcb_client_message_event_t answer{};
  answer.response_type = XCB_CLIENT_MESSAGE;
  answer.format = 8;
  answer.window = server_window_;
  answer.type = connection_->Atom("_XIM_PROTOCOL");
  std::memcpy(answer.data.data8, reply, sizeof(reply));
  connection_->xcb().xcb_send_event(connection_->connection(), 0, server_window_, XCB_EVENT_MASK_NO_EVENT,
                                    reinterpret_cast<const char*>(&answer));
  connection_->Flush();
}

xcb_window_t XInputMethod::ServerOwner() {
  if (connection_->lost()) return 0;
  const xcb_atom_t selection = connection_->Atom("@server=" + name_);
  if (selection == XCB_ATOM_NONE) return 0;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_selection_owner_reply_t* reply =
      connection_->WaitReply(xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection_->connection(), selection));
  const xcb_window_t owner = reply ? reply->owner : 0;
  free(reply);
  return owner;
}

xcb_window_t XInputMethod::WindowOfContext(uint16_t ic) const {
  for (const auto& [window, state] : windows_)
    if (state.ic == ic && ic) return window;
  return 0;
}

}  // namespace platform::x11
