/*
 * Plays the part of a desktop's window system in memory. Windows are records in a map by handle,
 * next to a front-to-back stack that also holds the taskbar, and one active handle. A typical
 * change finds the record, updates it, publishes the state to the mirror and the JSON file, then
 * tells the window's message observer and after it the delegate. Those handlers run synchronously
 * and may change or destroy windows, so a record is looked up again by handle after calling out,
 * before it is used further.
 */
#include "platform/window/window_model.h"

#include <algorithm>

#include <utility>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "platform/window/window_control.h"
#include "platform/window/window_styles.h"

namespace platform {
namespace {
constexpr char kStateFileVariable[] = "BRONTILE_WINDOW_STATE";

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string QuoteJsonString(std::string_view text) {
  std::string quoted = "\"";
  // Read as unsigned so that the bytes of multi-byte characters compare above 0x20 and are copied
  // unchanged, not escaped as control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  return quoted;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string json = "[";
  for (size_t i = 0; i < names.size(); ++i) json += (i ? "," : "") + QuoteJsonString(names[i]);
  return json + "]";
}

std::string ArgbText(uint32_t argb) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "#";
  // Goes from the top four bits down, so there are always eight digits and leading zeros stay:
  // 0x00102030 gives "#00102030".
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(argb >> shift) & 0xF];
  return text;
}

std::string RectAsJson(const ScreenRect& r) {
  return "{\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) + ",\"width\":" +
         std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
}

std::string TaskbarStateAsJson(const WindowTaskbarState& taskbar) {
  std::string json = "{\"buttons\":[";
  for (size_t i = 0; i < taskbar.buttons.size(); ++i) {
    const WindowTaskbarButton& button = taskbar.buttons[i];
    if (i) json += ',';
    json += "{\"id\":" + std::to_string(button.id) + ",\"flags\":" + std::to_string(button.flags) +
            ",\"tooltip\":" + QuoteJsonString(button.tooltip) + ",\"icon\":" + (button.icon ? "true" : "false") + "}";
  }
  json += "],\"progress\":{\"state\":" + QuoteJsonString(taskbar.progress_state) +
          ",\"completed\":" + std::to_string(taskbar.completed) + ",\"total\":" + std::to_string(taskbar.total) + "}";
  json += ",\"overlay\":{\"icon\":" + std::string(taskbar.overlay_icon ? "true" : "false") +
          ",\"description\":" + QuoteJsonString(taskbar.overlay_description) + "}";
  // A missing clip is written as null, which tells "the whole window" apart from an empty
  // rectangle.
  json += ",\"clip\":" + (taskbar.clip ? RectAsJson(*taskbar.clip) : std::string("null"));
  json += ",\"tooltip\":" + QuoteJsonString(taskbar.tooltip) + "}";
  return json;
}

}  // namespace

std::string_view WindowShowStateName(WindowShowState state) {
  switch (state) {
    case WindowShowState::kNormal:
      return "normal";
    case WindowShowState::kMinimized:
      return "minimized";
    case WindowShowState::kMaximized:
      return "maximized";
    case WindowShowState::kFullScreen:
      return "full-screen";
  }
  // Reached only by a value outside the enumerators.
  return "normal";
}

WindowModel::WindowModel(base::FilePath state_file) : state_file_(std::move(state_file)) {
  // The taskbar has a place in the stack but no record in the map, so code that walks the stack
  // has to expect an entry that Find does not know.
  stack_.push_back(kTaskbarWindow);
}

WindowModel::~WindowModel() = default;

WindowModel& WindowModel::Get() {
  // Allocated once and never deleted, so the pointer handed to the control reader stays valid
  // until the process ends.
  static WindowModel* model = [] {
    std::string path;
    std::unique_ptr<base::Environment> env = base::Environment::Create();
    // An unset variable leaves the path empty, and WriteState then writes no file.
    env->GetVar(kStateFileVariable, &path);
    return new WindowModel(base::FilePath(path));
  }();
  // Runs on every call, but the callee starts its reader at most once per process.
  StartWindowControlFromEnvironment(model);
  return *model;
}

// The pointer stays good while other windows come and go, because the map holds each record by its
// own allocation. It dangles once this window is erased, which any handler may cause.
WindowModel::Window* WindowModel::Find(WindowHandle window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.get();
}

const WindowModel::Window* WindowModel::Find(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool WindowModel::Exists(WindowHandle window) const { return Find(window) != nullptr; }

WindowHandle WindowModel::Create(const WindowCreateParams& params, WindowModelDelegate* delegate) {
  auto window = std::make_unique<Window>();
  // Handles only count up and are not reused here, so a stale handle finds nothing, and map order
  // is creation order.
  window->handle = next_handle_++;
  window->delegate = delegate;
  window->title = params.title;
  window->bounds = params.bounds;
  window->bounds.width = std::max(0, window->bounds.width);
  window->bounds.height = std::max(0, window->bounds.height);
  // An owner that does not exist is stored as none, so the owner chain starts out with real
  // windows only.
  window->owner = Exists(params.owner) ? params.owner : 0;
  // Visibility lives in its own field. The style bit is dropped here and put back by GetStyle, so
  // the two cannot disagree.
  window->style = params.style & ~kStyleVisible;
  window->ex_style = params.ex_style;
  WindowHandle handle = window->handle;
  windows_.emplace(handle, std::move(window));
  // Map and stack both have to hold the window before the state is written, as the written stack
  // looks up each entry's place in the map.
  StackAtTopOfBand(handle);
  WriteState();
  return handle;
}

// Offers a message to the window's observer and returns whether it was handled; without an
// observer nothing is handled. The observer's result value is not passed on. The observer runs
// before this returns, so the caller's window pointer may be dangling afterwards.
bool WindowModel::SendMessage(const Window& window, uint32_t message, uint64_t w_param, int64_t l_param) {
  int64_t result = 0;
  return window.message_observer && window.message_observer->FilterWindowMessage(message, w_param, l_param, &result);
}

// Plays a whole drag as one step: enter, one sizing or moving message, the new bounds, exit. A
// window destroyed by one of its handlers ends the drag early but still counts as done, since the
// drag did reach it.
bool WindowModel::DragLoop(WindowHandle handle, uint32_t message, int32_t edge, const ScreenRect& proposed) {
  Window* window = Find(handle);
  if (!window) return false;
  SendMessage(*window, kWindowMessageEnterSizeMove, 0, 0);
  if (!(window = Find(handle))) return true;
  ScreenRect bounds = proposed;
  // The message carries the address of the local rectangle, so the observer can correct the
  // proposal in place before it is applied. The address is good only during the call.
  SendMessage(*window, message, static_cast<uint64_t>(edge), reinterpret_cast<int64_t>(&bounds));
  SetBounds(handle, bounds);
  if ((window = Find(handle))) SendMessage(*window, kWindowMessageExitSizeMove, 0, 0);
  return true;
}

bool WindowModel::DragEdge(WindowHandle window, int32_t edge, const ScreenRect& proposed) {
  return DragLoop(window, kWindowMessageSizing, edge, proposed);
}

bool WindowModel::DragCaption(WindowHandle window, const ScreenRect& proposed) {
  // A caption drag has no edge, so 0 goes where DragEdge sends its edge code.
  return DragLoop(window, kWindowMessageMoving, 0, proposed);
}

bool WindowModel::ClickCaptionMenu(WindowHandle handle, int32_t x, int32_t y) {
  Window* window = Find(handle);
  if (!window) return false;
  // An observer that handles the context menu message shows its own menu, and the standard menu's
  // init message is then left out.
  if (SendMessage(*window, kWindowMessageContextMenu, static_cast<uint64_t>(handle), PackWindowMessageWords(x, y)))
    return true;
  if ((window = Find(handle))) SendMessage(*window, kWindowMessageInitMenu, 0, 0);
  return true;
}

bool WindowModel::SendSystemCommand(WindowHandle handle, uint64_t command) {
  Window* window = Find(handle);
  if (!window) return false;
  // The observer gets the first word: a command it handles has no default effect.
  if (SendMessage(*window, kWindowMessageSystemCommand, command, 0)) return true;
  if (!(window = Find(handle))) return true;
  // The low four bits of a system command are reserved for the system, so they are masked off
  // before the command is compared.
  switch (command & 0xFFF0) {
    case kSystemCommandMinimize:
      SetShowState(handle, WindowShowState::kMinimized);
      break;
    case kSystemCommandMaximize:
      SetShowState(handle, WindowShowState::kMaximized);
      break;
    case kSystemCommandClose:
      // Only asks for the close; whether the window goes away is up to its delegate.
      RequestClose(handle);
      break;
    case kSystemCommandRestore:
      // Restoring a minimized window brings back the state it had before, so one minimized from
      // maximized becomes maximized again. A second restore then makes it normal. In the normal
      // and full-screen states the command does nothing.
      if (window->state == WindowShowState::kMinimized)
        SetShowState(handle, window->state_before_minimize);
      else if (window->state == WindowShowState::kMaximized)
        SetShowState(handle, WindowShowState::kNormal);
      break;
    default:
      break;
  }
  return true;
}

bool WindowModel::ClickThumbnailButton(WindowHandle handle, uint32_t id) {
  Window* window = Find(handle);
  if (!window) return false;
  // The upper half of the word says that a thumbnail button was clicked, the lower half which one.
  // Only 16 bits of the id fit: 40001 arrives whole, 65537 would arrive as 1.
  SendMessage(*window, kWindowMessageCommand, uint64_t{kThumbnailButtonClickCode} << 16 | (id & 0xFFFF), 0);
  return true;
}

void WindowModel::EndSession() {
  // Walks a copy of the handles and looks each one up again, because a handler may destroy its own
  // window or others.
  for (WindowHandle handle : windows())
    if (Window* window = Find(handle)) SendMessage(*window, kWindowMessageEndSession, 1, 0);
}

void WindowModel::RecreateTaskbar() {
  // Observers recognize the message by registering the same name, which gives them the same
  // number. The stored taskbar states are not cleared here.
  const uint32_t message = RegisterWindowMessage("TaskbarCreated");
  for (WindowHandle handle : windows())
    if (Window* window = Find(handle)) SendMessage(*window, message, 0, 0);
}

bool WindowModel::NotifyChildCreated(WindowHandle handle, WindowHandle child) {
  Window* window = Find(handle);
  if (!window) return false;
  SendMessage(*window, kWindowMessageParentNotify, 1, child);
  return true;
}

// Despite the name nothing is queued: the observer has run by the time this returns. True means
// that the window exists, not that the message was handled.
bool WindowModel::PostWindowMessage(WindowHandle handle, uint32_t message, uint64_t w_param, int64_t l_param) {
  Window* window = Find(handle);
  if (!window) return false;
  SendMessage(*window, message, w_param, l_param);
  return true;
}

ScreenPoint WindowModel::ScreenToClient(WindowHandle handle, ScreenPoint point) const {
  const Window* window = Find(handle);
  if (!window) return point;
  const ScreenRect content = GetContentBounds(handle);
  // Counts from the content's corner, inside any system frame: with the window at x 100 and a left
  // frame of 8, screen x 150 becomes 42. A point for an unknown window comes back unchanged.
  return {point.x - content.x, point.y - content.y};
}

ScreenPoint WindowModel::ClientToScreen(WindowHandle handle, ScreenPoint point) const {
  const Window* window = Find(handle);
  if (!window) return point;
  const ScreenRect content = GetContentBounds(handle);
  return {point.x + content.x, point.y + content.y};
}

void WindowModel::MovePointer(int32_t x, int32_t y) {
  // Stored before the hooks run, so a hook that asks for the pointer gets the new place.
  cursor_ = {x, y};
  // A hook may remove itself (or others) while it runs.
  std::vector<int32_t> ids;
  for (const auto& [id, hook] : pointer_hooks_) ids.push_back(id);
  for (int32_t id : ids) {
    auto it = pointer_hooks_.find(id);
    if (it == pointer_hooks_.end()) continue;
    // Called through a copy, so a hook that removes itself does not destroy the function it is
    // running in.
    PointerHook hook = it->second;
    hook(kWindowMessageMouseMove, x, y);
  }
  // Then the topmost visible window under the point, in its client coordinates.
  for (WindowHandle handle : stack_) {
    const Window* window = Find(handle);
    if (!window || !window->visible) continue;
    const ScreenRect& b = window->bounds;
    // The right and bottom edges are exclusive: x 100 with width 50 covers 100 to 149, so two
    // adjoining windows never both claim a point.
    if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) continue;
    const ScreenPoint client = ScreenToClient(handle, {x, y});
    SendMessage(*window, kWindowMessageMouseMove, 0, PackWindowMessageWords(client.x, client.y));
    // One window at most gets the message. Leaving at once also matters because the handler may
    // have changed the stack, which would break the iteration.
    break;
  }
}

int32_t WindowModel::InstallPointerHook(PointerHook hook) {
  const int32_t id = next_hook_id_++;
  pointer_hooks_.emplace(id, std::move(hook));
  return id;
}

bool WindowModel::RemovePointerHook(int32_t id) { return pointer_hooks_.erase(id) > 0; }

bool WindowModel::SetSystemMenuItemEnabled(WindowHandle handle, uint64_t item, bool enabled) {
  Window* window = Find(handle);
  if (!window) return false;
  // Only disabled items are kept, each at most once; an item that was never named counts as
  // enabled.
  auto& items = window->disabled_menu_items;
  const auto it = std::find(items.begin(), items.end(), item);
  // After the erase the iterator is dead. The next test does not touch it, because it checks
  // `enabled` first.
  if (enabled && it != items.end()) items.erase(it);
  if (!enabled && it == items.end()) items.push_back(item);
  return true;
}

bool WindowModel::IsSystemMenuItemEnabled(WindowHandle handle, uint64_t item) const {
  const Window* window = Find(handle);
  if (!window) return false;
  const auto& items = window->disabled_menu_items;
  return std::find(items.begin(), items.end(), item) == items.end();
}

uint64_t WindowModel::SizeType(WindowShowState state) {
  switch (state) {
    case WindowShowState::kMinimized:
      return kSizeTypeMinimized;
    case WindowShowState::kMaximized:
      return kSizeTypeMaximized;
    // A full-screen window reports the restored size type, as a normal one does.
    default:
      return kSizeTypeRestored;
  }
}

bool WindowModel::SetMessageObserver(WindowHandle handle, WindowMessageObserver* observer) {
  Window* window = Find(handle);
  if (!window) return false;
  // The pointer is not owned. The observer has to stay alive until it is replaced, cleared with
  // null or told of the window's destruction.
  window->message_observer = observer;
  return true;
}

// Asks the observer and then the delegate to close; nothing is destroyed here unless one of them
// does it. The observer's answer does not stop the delegate from being asked. True also covers a
// window that the observer destroyed itself.
bool WindowModel::RequestClose(WindowHandle handle) {
  Window* window = Find(handle);
  if (!window || window->destroying) return false;
  SendMessage(*window, kWindowMessageClose, 0, 0);
  window = Find(handle);
  if (!window || window->destroying) return true;
  if (window->delegate) window->delegate->OnCloseRequest();
  return true;
}

bool WindowModel::Destroy(WindowHandle handle) {
  Window* window = Find(handle);
  if (!window || window->destroying) return false;
  // Set before any handler runs: a nested Destroy or RequestClose for this window returns false,
  // and it can no longer be activated.
  window->destroying = true;
  // Owned windows go first, newest first.
  std::vector<WindowHandle> owned;
  for (const auto& [other, entry] : windows_)
    if (entry->owner == handle) owned.push_back(other);
  // Handles are gathered first because each Destroy erases from the map being walked. The call
  // recurses, so windows owned by the owned ones go before their owners.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) Destroy(*it);
  window = Find(handle);
  if (!window) return true;
  // Done while the observer and the delegate are still attached, so both hear of the deactivation
  // before the destruction.
  if (active_ == handle) SetActive(0);
  window = Find(handle);
  if (!window) return true;
  WindowModelDelegate* delegate = window->delegate;
  // Both are detached before their last notification. Whatever they do to the window from inside
  // it reaches neither of them again, though the window itself can still be found until the erase
  // below.
  window->delegate = nullptr;
  if (WindowMessageObserver* observer = std::exchange(window->message_observer, nullptr))
    observer->OnWindowMessage(kWindowMessageDestroy, 0, 0);
  if (delegate) delegate->OnDestroy();
  windows_.erase(handle);
  // Removed from the map and the stack together, before writing; a handle left in the stack would
  // have no place in the written list.
  stack_.erase(std::remove(stack_.begin(), stack_.end(), handle), stack_.end());
  WriteState();
  return true;
}

bool WindowModel::SetTitle(WindowHandle handle, const std::string& title) {
  Window* window = Find(handle);
  if (!window) return false;
  // An unchanged title causes no write, no message and no delegate call.
  if (window->title == title) return true;
  window->title = title;
  WriteState();
  SendMessage(*window, kWindowMessageSetText, 0, 0);
  window = Find(handle);
  if (window && window->delegate) window->delegate->OnTitleChange(title);
  return true;
}

bool WindowModel::SetBounds(WindowHandle handle, const ScreenRect& bounds) {
  Window* window = Find(handle);
  if (!window) return false;
  ScreenRect fixed = bounds;
  // The size limits bind a normal window only; a maximized, minimized or full-screen one may take
  // any size.
  if (window->state == WindowShowState::kNormal) {
    if (window->maximum_size) {
      fixed.width = std::min(fixed.width, window->maximum_size->width);
      fixed.height = std::min(fixed.height, window->maximum_size->height);
    }
    // Applied after the maximum, so the minimum wins when the two conflict: at most 300 and at
    // least 400 gives 400.
    if (window->minimum_size) {
      fixed.width = std::max(fixed.width, window->minimum_size->width);
      fixed.height = std::max(fixed.height, window->minimum_size->height);
    }
  }
  fixed.width = std::max(0, fixed.width);
  fixed.height = std::max(0, fixed.height);
  // Compared after the limits, so a request that they bring back to the present bounds is a
  // success without any notification.
  if (window->bounds == fixed) return true;
  ScreenRect old = window->bounds;
  window->bounds = fixed;
  WriteState();
  // Move goes before size, and each is sent only when its part changed. The lookup is repeated
  // between them because the first handler may destroy the window.
  if (old.x != fixed.x || old.y != fixed.y)
    SendMessage(*window, kWindowMessageMove, 0, PackWindowMessageWords(fixed.x, fixed.y));
  window = Find(handle);
  if (window && (old.width != fixed.width || old.height != fixed.height))
    SendMessage(*window, kWindowMessageSize, SizeType(window->state), PackWindowMessageWords(fixed.width, fixed.height));
  window = Find(handle);
  // The delegate gets one call for both changes, with the bounds before and after this request,
  // even if a handler has moved the window again meanwhile.
  if (window && window->delegate) window->delegate->OnBoundsChange(old, fixed);
  return true;
}

bool WindowModel::Show(WindowHandle handle, bool activate) {
  Window* window = Find(handle);
  if (!window) return false;
  if (!window->visible) {
    window->visible = true;
    // Recorded only on the step from hidden to visible; activating the window later does not clear
    // it.
    window->shown_inactive = !activate;
    WriteState();
    SendMessage(*window, kWindowMessageShowWindow, 1, 0);
    window = Find(handle);
    if (window && window->delegate) window->delegate->OnVisibilityChange(true);
  }
  // The window may refuse activation, for instance when it is disabled; showing it still counts as
  // done.
  if (activate) Activate(handle);
  return true;
}

bool WindowModel::Hide(WindowHandle handle) {
  Window* window = Find(handle);
  if (!window) return false;
  if (!window->visible) return true;
  // Activation is given up first, so the active window is never a hidden one. The handlers that
  // this runs may destroy the window, hence the second lookup.
  if (active_ == handle) SetActive(0);
  window = Find(handle);
  if (!window) return true;
  window->visible = false;
  WriteState();
  SendMessage(*window, kWindowMessageShowWindow, 0, 0);
  window = Find(handle);
  if (window && window->delegate) window->delegate->OnVisibilityChange(false);
  return true;
}

bool WindowModel::CanActivate(const Window& window) const {
  return !window.destroying && window.visible && window.enabled &&
         window.state != WindowShowState::kMinimized;
}

bool WindowModel::Activate(WindowHandle handle) {
  Window* window = Find(handle);
  if (!window || !CanActivate(*window)) return false;
  SetActive(handle);
  return true;
}

bool WindowModel::Deactivate(WindowHandle handle) {
  // Deactivating a window that exists but is not active succeeds and changes nothing.
  if (!Exists(handle)) return false;
  if (active_ == handle) SetActive(0);
  return true;
}

// Moves activation to `handle`, or to no window for 0. The old window is told first, then the new
// one, each through its observer and then its delegate. It does not test whether the window may be
// activated; Activate does that.
void WindowModel::SetActive(WindowHandle handle) {
  if (active_ == handle) return;
  WindowHandle old = active_;
  // Changed before anyone is told, so a handler that asks for the active window sees the new one
  // and a repeated request for it returns at once.
  active_ = handle;
  WriteState();
  if (Window* previous = Find(old)) SendMessage(*previous, kWindowMessageActivate, 0, 0);
  if (Window* previous = Find(old); previous && previous->delegate)
    previous->delegate->OnActivationChange(false);
  // The old window's handlers may have activated another window meanwhile.
  if (active_ != handle) return;
  // The desktop brings an activated window to the top of its band.
  if (Exists(handle)) StackAtTopOfBand(handle);
  if (Window* current = Find(handle)) SendMessage(*current, kWindowMessageActivate, 1, 0);
  // Checked again because the observer of the new window may also have moved the activation on.
  if (active_ != handle) return;
  if (Window* current = Find(handle); current && current->delegate)
    current->delegate->OnActivationChange(true);
}

bool WindowModel::SetShowState(WindowHandle handle, WindowShowState state) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->state == state) return true;
  // A minimized window cannot stay active, and its handlers should still see the old show state
  // when they hear of the deactivation.
  if (state == WindowShowState::kMinimized && active_ == handle) SetActive(0);
  window = Find(handle);
  if (!window) return true;
  // Read after the deactivation, since a handler may have changed the state.
  WindowShowState old = window->state;
  if (state == WindowShowState::kMinimized) window->state_before_minimize = old;
  // Saved only when leaving the normal state. Going on from maximized to minimized keeps the
  // bounds saved earlier, which GetNormalBounds then returns.
  if (old == WindowShowState::kNormal) window->normal_bounds = window->bounds;
  window->state = state;
  WriteState();
  // Changing the state does not touch the bounds; the message reports the size the window has now.
  // A new size comes through SetBounds.
  SendMessage(*window, kWindowMessageSize, SizeType(state),
              PackWindowMessageWords(window->bounds.width, window->bounds.height));
  window = Find(handle);
  if (window && window->delegate) window->delegate->OnShowStateChange(old, state);
  return true;
}

// Only passes the confirmation on to the delegate; no stored state changes.
bool WindowModel::ConfirmShowState(WindowHandle handle) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->delegate) window->delegate->OnShowStateConfirmed();
  return true;
}

bool WindowModel::SetExclusiveAccess(WindowHandle handle, bool exclusive) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->exclusive_access == exclusive) return true;
  // Set before the show state changes, so the state written by SetShowState already carries the
  // flag.
  window->exclusive_access = exclusive;
  // The state to come back to: a maximized window goes full-screen while it has exclusive access
  // and turns maximized again when it gives it up.
  if (exclusive) window->state_before_exclusive_access = window->state;
  const WindowShowState target = exclusive ? WindowShowState::kFullScreen : window->state_before_exclusive_access;
  // The show state's change writes the file; an unchanged one is written here.
  if (window->state == target) {
    WriteState();
    return true;
  }
  return SetShowState(handle, target);
}

bool WindowModel::SetEnabled(WindowHandle handle, bool enabled) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->enabled == enabled) return true;
  // Deactivated while still enabled, so that a disabled window is not left active.
  if (!enabled && active_ == handle) SetActive(0);
  window = Find(handle);
  if (!window) return true;
  window->enabled = enabled;
  WriteState();
  SendMessage(*window, kWindowMessageEnable, enabled ? 1 : 0, 0);
  window = Find(handle);
  if (window && window->delegate) window->delegate->OnEnabledChange(enabled);
  return true;
}

bool WindowModel::SetOwner(WindowHandle handle, WindowHandle owner) {
  Window* window = Find(handle);
  if (!window) return false;
  // A window never owns itself, directly or through its owners.
  for (WindowHandle up = owner; up != 0; up = GetOwner(up))
    if (up == handle) return false;
  // Climbs the owner chain from the proposed owner. If window 2 is owned by window 1, making 2 the
  // owner of 1 reaches 1 on the second step and is refused. The climb ends because stored chains
  // have no loops and GetOwner gives 0 at the top or for an unknown handle.
  window->owner = Exists(owner) ? owner : 0;
  return true;
}

bool WindowModel::SetAppUserModelId(WindowHandle handle, const std::u16string& id) {
  Window* window = Find(handle);
  if (!window) return false;
  // The id is not part of the JSON state, so nothing is written.
  window->app_user_model_id = id;
  return true;
}

std::u16string WindowModel::GetAppUserModelId(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->app_user_model_id : std::u16string();
}

std::string WindowModel::GetTitle(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->title : std::string();
}

ScreenRect WindowModel::GetBounds(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->bounds : ScreenRect();
}

ScreenRect WindowModel::GetNormalBounds(WindowHandle handle) const {
  const Window* window = Find(handle);
  if (!window) return ScreenRect();
  // While the window is normal its current bounds are the answer; in another state it is the
  // bounds saved on leaving normal, or the current ones if none were saved.
  return window->state == WindowShowState::kNormal ? window->bounds : window->normal_bounds.value_or(window->bounds);
}

bool WindowModel::IsVisible(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window && window->visible;
}

bool WindowModel::IsShownInactive(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window && window->shown_inactive;
}

bool WindowModel::IsEnabled(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window && window->enabled;
}

WindowShowState WindowModel::GetShowState(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->state : WindowShowState::kNormal;
}

WindowShowState WindowModel::GetShowStateBeforeMinimize(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->state_before_minimize : WindowShowState::kNormal;
}

bool WindowModel::HasExclusiveAccess(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window && window->exclusive_access;
}

// 0 means either that the window has no owner or that it does not exist.
WindowHandle WindowModel::GetOwner(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->owner : 0;
}

std::vector<WindowHandle> WindowModel::windows() const {
  std::vector<WindowHandle> handles;
  handles.reserve(windows_.size());
  // Ascending handles, which is creation order and the order of the "windows" list in the state
  // file. The result is a copy, so callers may destroy windows while walking it.
  for (const auto& [handle, window] : windows_) handles.push_back(handle);
  return handles;
}

bool WindowModel::SetViewRecords(WindowHandle handle, std::vector<WindowViewRecord> views, std::string focused_view) {
  Window* window = Find(handle);
  if (!window) return false;
  // Callers may report the same views again and again; an equal report does not rewrite the file.
  if (window->views == views && window->focused_view == focused_view) return true;
  window->views = std::move(views);
  window->focused_view = std::move(focused_view);
  WriteState();
  return true;
}

bool WindowModel::RunFileDrag(WindowHandle handle, FileDragRecord drag) {
  // The record is stored before the mirror runs the drag, and it is copied because the mirror
  // needs it too.
  if (!SetField(handle, &Window::last_drag, std::optional<FileDragRecord>(drag))) return false;
  if (mirror_) mirror_->RunFileDrag(handle, drag);
  return true;
}

std::optional<FileDragRecord> WindowModel::GetLastFileDrag(WindowHandle handle) const {
  return GetField(handle, &Window::last_drag, std::optional<FileDragRecord>());
}

bool WindowModel::SetTaskbarState(WindowHandle handle, WindowTaskbarState state) {
  Window* window = Find(handle);
  if (!window) return false;
  // The comparison lets taskbar callers hand back a whole edited copy each time without causing
  // needless writes.
  if (window->taskbar == state) return true;
  window->taskbar = std::move(state);
  WriteState();
  return true;
}

std::optional<WindowTaskbarState> WindowModel::GetTaskbarState(WindowHandle handle) const {
  const Window* window = Find(handle);
  // Empty both for an unknown window and for one whose taskbar state was never set; a caller that
  // needs the difference asks Exists first.
  return window ? window->taskbar : std::nullopt;
}

bool WindowModel::SetIconSizes(WindowHandle handle, int32_t small_size, int32_t large_size) {
  Window* window = Find(handle);
  if (!window) return false;
  window->icon_sizes = std::make_pair(small_size, large_size);
  WriteState();
  return true;
}

std::vector<WindowViewRecord> WindowModel::GetViewRecords(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->views : std::vector<WindowViewRecord>();
}

std::string WindowModel::GetFocusedViewName(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->focused_view : std::string();
}

uint32_t WindowModel::RegisterWindowMessage(std::string_view name) {
  auto it = registered_messages_.find(name);
  if (it != registered_messages_.end()) return it->second;
  // The first name gets 0xC000, the second 0xC001. Names are not removed, so the count never hands
  // out a number twice.
  const uint32_t number = 0xC000 + static_cast<uint32_t>(registered_messages_.size());
  registered_messages_.emplace(std::string(name), number);
  return number;
}

bool WindowModel::SetStyle(WindowHandle handle, uint32_t style) {
  Window* window = Find(handle);
  if (!window) return false;
  const uint32_t kept = style & ~kStyleVisible;
  if (window->style != kept) {
    // Measured before the change, because the style can decide the frame and with it the client
    // area.
    const ScreenRect before = GetClientRect(handle);
    window->style = kept;
    WriteState();
    NotifyClientAreaChange(handle, before);
    window = Find(handle);
    if (!window) return true;
  }
  // The visible bit acts as a request to show without activating. Leaving it out does not hide the
  // window; Hide does that.
  if ((style & kStyleVisible) && !window->visible) Show(handle, /*activate=*/false);
  return true;
}

uint32_t WindowModel::GetStyle(WindowHandle handle) const {
  const Window* window = Find(handle);
  if (!window) return 0;
  // Adds the visible bit back from the field that holds the real visibility.
  return window->style | (window->visible ? kStyleVisible : 0);
}

bool WindowModel::SetExStyle(WindowHandle handle, uint32_t ex_style) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->ex_style == ex_style) return true;
  // Extended styles take part in the frame size as well, so the client area is compared before and
  // after.
  const ScreenRect before = GetClientRect(handle);
  window->ex_style = ex_style;
  WriteState();
  NotifyClientAreaChange(handle, before);
  return true;
}

uint32_t WindowModel::GetExStyle(WindowHandle handle) const {
  return GetField(handle, &Window::ex_style, uint32_t(0));
}

bool WindowModel::SetSystemFrame(WindowHandle handle, bool system_frame) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->system_frame == system_frame) return true;
  // The frame is what separates the client area from the bounds, so turning it on or off resizes
  // the client area while the bounds stay.
  const ScreenRect before = GetClientRect(handle);
  window->system_frame = system_frame;
  WriteState();
  NotifyClientAreaChange(handle, before);
  return true;
}

void WindowModel::NotifyClientAreaChange(WindowHandle handle, const ScreenRect& before) {
  Window* window = Find(handle);
  // The client rectangle always starts at 0, 0, so in effect only its size is compared. `before`
  // has to be measured before the caller changes anything.
  if (window && window->delegate && GetClientRect(handle) != before) window->delegate->OnClientAreaChange();
}

bool WindowModel::SetFrameExtents(WindowHandle handle, std::optional<FrameMetrics> extents) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->frame_extents == extents) return true;
  const ScreenRect before = GetClientRect(handle);
  // Taken before the new extents are stored, as GetFrameMetrics would return those afterwards.
  const FrameMetrics old_frame = GetFrameMetrics(handle);
  window->frame_extents = extents;
  const FrameMetrics frame = GetFrameMetrics(handle);
  if (window->keeps_client_size && window->system_frame && window->state == WindowShowState::kNormal) {
    // The client area stays where it is, at its size; the bounds take the new frame around it.
    const ScreenRect b = window->bounds;
    // Computed in 64 bits so that large extents cannot overflow before the clamp. Frame 8, 8, 31,
    // 8 (left, right, top, bottom) around 800 by 600 at 100, 100, replaced by 1, 1, 30, 1, gives
    // 786 by 592 at 107, 101; the client area stays 784 by 561 at 108, 131.
    const int64_t width = int64_t{b.width} - old_frame.left - old_frame.right + frame.left + frame.right;
    const int64_t height = int64_t{b.height} - old_frame.top - old_frame.bottom + frame.top + frame.bottom;
    const ScreenRect grown{b.x + old_frame.left - frame.left, b.y + old_frame.top - frame.top,
                           static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX)),
                           static_cast<int32_t>(std::clamp<int64_t>(height, 0, INT32_MAX))};
    // Written here as well, because SetBounds writes nothing when the bounds come out unchanged,
    // as when the new extents equal the frame that the style already gave.
    WriteState();
    SetBounds(handle, grown);
  } else {
    WriteState();
  }
  NotifyClientAreaChange(handle, before);
  return true;
}

std::optional<FrameMetrics> WindowModel::GetFrameExtents(WindowHandle handle) const {
  return GetField(handle, &Window::frame_extents, std::optional<FrameMetrics>());
}

FrameMetrics WindowModel::GetFrameMetrics(WindowHandle handle) const {
  const Window* window = Find(handle);
  if (!window) return {};
  // Extents that were set explicitly win; otherwise the frame follows from the styles.
  return window->frame_extents ? *window->frame_extents : FrameForStyle(window->style, window->ex_style);
}

bool WindowModel::SetKeepsClientSize(WindowHandle handle, bool keep_client_size) {
  return SetField(handle, &Window::keeps_client_size, keep_client_size);
}

bool WindowModel::HasSystemFrame(WindowHandle handle) const {
  return GetField(handle, &Window::system_frame, bool(false));
}

bool WindowModel::SetSizeLimits(WindowHandle handle, std::optional<ScreenSize> minimum,
                                std::optional<ScreenSize> maximum) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->minimum_size == minimum && window->maximum_size == maximum) return true;
  window->minimum_size = minimum;
  window->maximum_size = maximum;
  WriteState();
  return true;
}

std::optional<ScreenSize> WindowModel::GetMinimumSizeLimit(WindowHandle handle) const {
  return GetField(handle, &Window::minimum_size, std::optional<ScreenSize>());
}

std::optional<ScreenSize> WindowModel::GetMaximumSizeLimit(WindowHandle handle) const {
  return GetField(handle, &Window::maximum_size, std::optional<ScreenSize>());
}

ScreenRect WindowModel::GetContentBounds(WindowHandle handle) const {
  const Window* window = Find(handle);
  if (!window) return {};
  const ScreenRect client = GetClientRect(handle);
  // Without a system frame the content fills the whole window. With one, the left and top frame
  // widths move its corner inwards.
  if (!window->system_frame) return {window->bounds.x, window->bounds.y, client.width, client.height};
  const FrameMetrics frame = GetFrameMetrics(handle);
  return {window->bounds.x + frame.left, window->bounds.y + frame.top, client.width, client.height};
}

bool WindowModel::SetTopmostLevel(WindowHandle handle, const std::string& level) {
  return SetField(handle, &Window::topmost_level, level);
}

bool WindowModel::SetFullScreenable(WindowHandle handle, bool full_screenable) {
  return SetField(handle, &Window::full_screenable, full_screenable);
}

bool WindowModel::SetWindowFlags(WindowHandle handle, std::vector<std::pair<std::string, std::string>> flags) {
  return SetField(handle, &Window::flags, flags);
}

bool WindowModel::SetPopupItems(WindowHandle handle, std::vector<std::pair<std::string, std::string>> items) {
  return SetField(handle, &Window::items, items);
}

ScreenRect WindowModel::GetClientRect(WindowHandle handle) const {
  const Window* window = Find(handle);
  if (!window) return {};
  if (!window->system_frame) return {0, 0, window->bounds.width, window->bounds.height};
  const FrameMetrics frame = GetFrameMetrics(handle);
  // A window smaller than its frame has an empty client area: width 10 with 8 on each side gives
  // 0, not -6.
  return {0, 0, std::max(0, window->bounds.width - frame.left - frame.right),
          std::max(0, window->bounds.height - frame.top - frame.bottom)};
}

bool WindowModel::SetCloseItemEnabled(WindowHandle handle, bool enabled) {
  return SetField(handle, &Window::close_item_enabled, enabled);
}

bool WindowModel::IsCloseItemEnabled(WindowHandle handle) const {
  return GetField(handle, &Window::close_item_enabled, bool(false));
}

bool WindowModel::IsTopmostEntry(WindowHandle entry) const {
  // The taskbar has no record with a flag, so it is named here as part of the topmost band.
  if (entry == kTaskbarWindow) return true;
  const Window* window = Find(entry);
  return window && window->topmost;
}

// Moves an entry to the front of its band without writing the state. The stack keeps its topmost
// entries together at the front. With the taskbar, window 3 and window 2 in that order, raising a
// plain window 2 puts it right behind the taskbar and ahead of 3; a topmost window goes ahead of
// the taskbar as well.
void WindowModel::StackAtTopOfBand(WindowHandle entry) {
  stack_.erase(std::remove(stack_.begin(), stack_.end(), entry), stack_.end());
  auto at = stack_.begin();
  if (!IsTopmostEntry(entry)) {
    while (at != stack_.end() && IsTopmostEntry(*at)) ++at;
  }
  stack_.insert(at, entry);
}

bool WindowModel::SetTopmost(WindowHandle handle, bool topmost) {
  Window* window = Find(handle);
  if (!window) return false;
  const bool changed = window->topmost != topmost;
  // Set before restacking, which reads the flag to choose the band.
  window->topmost = topmost;
  StackAtTopOfBand(handle);
  WriteState();
  // Asking for the level it already has still brings the window to the front of its band, but the
  // delegate hears only of a real change.
  if (!changed) return true;
  if (Window* now = Find(handle); now && now->delegate) now->delegate->OnTopmostChange(topmost);
  return true;
}

bool WindowModel::IsTopmost(WindowHandle handle) const {
  return GetField(handle, &Window::topmost, bool(false));
}

bool WindowModel::RaiseToTop(WindowHandle handle) {
  if (!Exists(handle)) return false;
  StackAtTopOfBand(handle);
  WriteState();
  return true;
}

bool WindowModel::PlaceBelow(WindowHandle handle, WindowHandle above) {
  Window* window = Find(handle);
  // The taskbar is allowed as the upper neighbour although it has no record. A window cannot go
  // below itself, since it is taken out of the stack before the neighbour is searched for.
  if (!window || handle == above || (above != kTaskbarWindow && !Exists(above))) return false;
  // The window joins the band of its new neighbour, which keeps the topmost entries together at
  // the front.
  window->topmost = IsTopmostEntry(above);
  stack_.erase(std::remove(stack_.begin(), stack_.end(), handle), stack_.end());
  stack_.insert(std::find(stack_.begin(), stack_.end(), above) + 1, handle);
  WriteState();
  return true;
}

WindowHandle WindowModel::FindWindowByClassName(std::string_view class_name) const {
  // The taskbar is the one window that can be found by class; other names give 0.
  return class_name == kTaskbarWindowClass ? kTaskbarWindow : 0;
}

bool WindowModel::SetLayeredAlpha(WindowHandle handle, uint8_t alpha) {
  return SetField(handle, &Window::layered_alpha, std::optional<uint8_t>(alpha));
}

std::optional<uint8_t> WindowModel::GetLayeredAlpha(WindowHandle handle) const {
  return GetField(handle, &Window::layered_alpha, std::optional<uint8_t>(std::nullopt));
}

bool WindowModel::SetDisplayAffinity(WindowHandle handle, uint32_t affinity) {
  return SetField(handle, &Window::display_affinity, affinity);
}

uint32_t WindowModel::GetDisplayAffinity(WindowHandle handle) const {
  return GetField(handle, &Window::display_affinity, uint32_t(0));
}

bool WindowModel::SetTaskbarButton(WindowHandle handle, bool present) {
  return SetField(handle, &Window::taskbar_button, present);
}

bool WindowModel::HasTaskbarButton(WindowHandle handle) const {
  return GetField(handle, &Window::taskbar_button, bool(false));
}

bool WindowModel::SetFlashing(WindowHandle handle, bool flashing) {
  return SetField(handle, &Window::flashing, flashing);
}

bool WindowModel::IsFlashing(WindowHandle handle) const {
  return GetField(handle, &Window::flashing, bool(false));
}

bool WindowModel::SetShadow(WindowHandle handle, bool shadow) {
  return SetField(handle, &Window::shadow, shadow);
}

bool WindowModel::HasShadow(WindowHandle handle) const {
  return GetField(handle, &Window::shadow, bool(false));
}

bool WindowModel::SetCompositorAttribute(WindowHandle handle, uint32_t attribute, uint32_t value) {
  Window* window = Find(handle);
  if (!window) return false;
  std::optional<uint32_t>* slot = nullptr;
  // A desktop without backdrop support refuses the attribute, as it does an unknown one, so the
  // caller can tell that it had no effect.
  if (attribute == kAttributeSystemBackdrop && supports_system_backdrop_) slot = &window->backdrop;
  if (attribute == kAttributeCaptionColor) slot = &window->caption_color;
  if (attribute == kAttributeDarkMode) slot = &window->dark_mode;
  if (!slot) return false;
  // A slot that was never set differs from every value, so a first 0 is stored too.
  if (*slot == value) return true;
  *slot = value;
  WriteState();
  return true;
}

// Empty for an unknown window, an unknown attribute and one that was never set alike.
std::optional<uint32_t> WindowModel::GetCompositorAttribute(WindowHandle handle, uint32_t attribute) const {
  const Window* window = Find(handle);
  if (!window) return std::nullopt;
  if (attribute == kAttributeSystemBackdrop) return window->backdrop;
  if (attribute == kAttributeCaptionColor) return window->caption_color;
  if (attribute == kAttributeDarkMode) return window->dark_mode;
  return std::nullopt;
}

bool WindowModel::SetBackgroundColor(WindowHandle handle, uint32_t argb) {
  return SetField(handle, &Window::background_color, std::optional<uint32_t>(argb));
}

std::optional<uint32_t> WindowModel::GetBackgroundColor(WindowHandle handle) const {
  return GetField(handle, &Window::background_color, std::optional<uint32_t>(std::nullopt));
}

std::string WindowModel::StateAsJson() const {
  // Written by hand to keep the keys in their documented order.
  std::string json = "{\"windows\":[";
  bool first = true;
  // Goes by ascending handle, so a window's place here is the index that control lines use for it.
  for (const auto& [handle, window] : windows_) {
    if (!first) json += ',';
    first = false;
    json += "{\"title\":" + QuoteJsonString(window->title);
    json += ",\"x\":" + std::to_string(window->bounds.x);
    json += ",\"y\":" + std::to_string(window->bounds.y);
    json += ",\"width\":" + std::to_string(window->bounds.width);
    json += ",\"height\":" + std::to_string(window->bounds.height);
    const ScreenRect content = GetContentBounds(handle);
    json += ",\"content\":{\"x\":" + std::to_string(content.x) + ",\"y\":" + std::to_string(content.y) +
            ",\"width\":" + std::to_string(content.width) + ",\"height\":" + std::to_string(content.height) + "}";
    json += std::string(",\"visible\":") + (window->visible ? "true" : "false");
    json += std::string(",\"focused\":") + (active_ == handle ? "true" : "false");
    json += ",\"state\":\"" + std::string(WindowShowStateName(window->state)) + "\"";
    json += ",\"style\":" + NameList(StyleNames(window->style));
    json += ",\"exStyle\":" + NameList(ExStyleNames(window->ex_style));
    // From here on, keys such as this one appear only when the value departs from the usual one,
    // so a reader has to take a missing key as the default.
    if (window->exclusive_access) json += ",\"exclusiveAccess\":true";
    if (!window->enabled) json += ",\"enabled\":false";
    if (window->system_frame) json += ",\"systemFrame\":true";
    if (!window->close_item_enabled) json += ",\"closeItem\":false";
    // The value is a level's name when one is set and plain true otherwise; a level on a window
    // that is not topmost is not shown.
    if (window->topmost)
      json += ",\"alwaysOnTop\":" + (window->topmost_level.empty() ? std::string("true") : QuoteJsonString(window->topmost_level));
    if (window->minimum_size)
      json += ",\"minSize\":[" + std::to_string(window->minimum_size->width) + "," +
              std::to_string(window->minimum_size->height) + "]";
    if (window->maximum_size)
      json += ",\"maxSize\":[" + std::to_string(window->maximum_size->width) + "," +
              std::to_string(window->maximum_size->height) + "]";
    if (!window->full_screenable) json += ",\"fullScreenable\":false";
    if (window->layered_alpha) json += ",\"alpha\":" + std::to_string(*window->layered_alpha);
    if (window->display_affinity) json += ",\"displayAffinity\":" + std::to_string(window->display_affinity);
    if (!window->taskbar_button) json += ",\"taskbarButton\":false";
    if (window->flashing) json += ",\"flashing\":true";
    if (!window->shadow) json += ",\"shadow\":false";
    if (window->backdrop) json += ",\"backdrop\":" + std::to_string(*window->backdrop);
    if (window->caption_color) json += ",\"captionColor\":" + std::to_string(*window->caption_color);
    // Dark mode set to 0 is left out, as if it had never been set.
    if (window->dark_mode && *window->dark_mode != 0) json += ",\"darkMode\":" + std::to_string(*window->dark_mode);
    if (window->background_color) json += ",\"backgroundColor\":\"" + ArgbText(*window->background_color) + "\"";
    if (!window->views.empty()) {
      json += ",\"views\":{";
      bool first_view = true;
      for (const WindowViewRecord& view : window->views) {
        if (!first_view) json += ',';
        first_view = false;
        json += QuoteJsonString(view.name) + ":{\"x\":" + std::to_string(view.bounds.x);
        json += ",\"y\":" + std::to_string(view.bounds.y);
        json += ",\"width\":" + std::to_string(view.bounds.width);
        json += ",\"height\":" + std::to_string(view.bounds.height);
        json += std::string(",\"visible\":") + (view.visible ? "true" : "false") + "}";
      }
      // The focused view is written only along with the views; without records both keys are
      // missing.
      json += "},\"focusedView\":" + QuoteJsonString(window->focused_view);
    }
    if (window->icon_sizes) {
      json += ",\"icon\":{\"small\":" + std::to_string(window->icon_sizes->first) +
              ",\"large\":" + std::to_string(window->icon_sizes->second) + "}";
    }
    if (window->taskbar) json += ",\"taskbar\":" + TaskbarStateAsJson(*window->taskbar);
    if (const std::optional<FileDragRecord>& drag = window->last_drag) {
      json += ",\"lastDrag\":{\"files\":[";
      for (size_t i = 0; i < drag->files.size(); ++i) json += (i ? "," : "") + QuoteJsonString(drag->files[i]);
      json += "],\"operations\":[";
      // The order of this table is the order in the output: a drag that allows move and copy is
      // written as "copy","move".
      const std::pair<uint32_t, const char*> operations[] = {
          {kDragOperationCopy, "copy"}, {kDragOperationLink, "link"}, {kDragOperationMove, "move"}};
      // Hides the outer flag of the same name inside this block, so the separator between windows
      // is not disturbed.
      bool first = true;
      for (const auto& [bit, name] : operations) {
        if (!(drag->operations & bit)) continue;
        json += std::string(first ? "" : ",") + "\"" + name + "\"";
        first = false;
      }
      json += "],\"image\":{\"width\":" + std::to_string(drag->image_width) +
              ",\"height\":" + std::to_string(drag->image_height) +
              ",\"label\":" + QuoteJsonString(drag->image_label) + "},\"cursor\":{\"x\":" +
              std::to_string(drag->cursor_x) + ",\"y\":" + std::to_string(drag->cursor_y) +
              "},\"source\":" + std::string(drag->source == 0 ? "\"mouse\"" : "\"touch\"") + "}";
    }
    if (!window->items.empty()) {
      json += ",\"items\":[";
      // Written as pairs in an array, not as an object, so their order and repeated first parts
      // are kept.
      for (size_t i = 0; i < window->items.size(); ++i)
        json += std::string(i ? "," : "") + "[" + QuoteJsonString(window->items[i].first) + "," +
                QuoteJsonString(window->items[i].second) + "]";
      json += "]";
    }
    if (!window->flags.empty()) {
      json += ",\"flags\":{";
      for (size_t i = 0; i < window->flags.size(); ++i)
        json += (i ? "," : "") + QuoteJsonString(window->flags[i].first) + ":" + window->flags[i].second;
      json += "}";
    }
    json += "}";
  }
  json += "]";
  // Without windows the stack holds only the taskbar, and the key is left out.
  if (!windows_.empty()) {
    json += ",\"stack\":[";
    for (size_t i = 0; i < stack_.size(); ++i) {
      if (i) json += ',';
      if (stack_[i] == kTaskbarWindow) {
        json += "\"taskbar\"";
        continue;
      }
      // Creation order is handle order: the window's place in the list.
      json += std::to_string(std::distance(windows_.begin(), windows_.find(stack_[i])));
    }
    json += "]";
  }
  json += "}";
  return json;
}

void WindowModel::SetMirror(WindowModelMirror* mirror) {
  // The mirror is not owned and has to be detached with null before it goes away. A new one is
  // notified at once, so that it can catch up with the windows that already exist.
  mirror_ = mirror;
  if (mirror_) mirror_->OnWindowModelChanged();
}

bool WindowModel::SetIconImages(WindowHandle handle, std::vector<uint32_t> images) {
  Window* window = Find(handle);
  if (!window) return false;
  if (window->icon_images == images) return true;
  window->icon_images = std::move(images);
  // The images are not in the JSON state, so only the mirror is told and the file is left alone.
  if (mirror_) mirror_->OnWindowModelChanged();
  return true;
}

std::vector<uint32_t> WindowModel::GetIconImages(WindowHandle handle) const {
  const Window* window = Find(handle);
  return window ? window->icon_images : std::vector<uint32_t>();
}

void WindowModel::WriteState() const {
  // The mirror comes first and is told even when no state file is set.
  if (mirror_) mirror_->OnWindowModelChanged();
  if (state_file_.empty()) return;
  // Readers see the old state or the new one, never half a file.
  if (!base::WriteFileAtomically(state_file_, StateAsJson()))
    LOG(WARNING) << "cannot write the window state file " << state_file_.value();
}

}  // namespace platform
