#include "platform/x11/x_window_mirror.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "platform/window/window_styles.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_drag_source.h"

namespace platform::x11 {
namespace {

// WM_CLASS's value: the instance and the class, each ended by a NUL.
std::string& WindowClassValue() {
  static std::string* value = new std::string("brontile\0Brontile\0", 18);
  return *value;
}

// A title as the older WM_NAME property's STRING type holds it: ISO Latin-1, every character
// beyond it a question mark (the UTF-8 title is in _NET_WM_NAME).
std::string Latin1Title(std::string_view utf8) {
  std::string latin1;
  for (char16_t unit : base::Utf8ToUtf16(utf8)) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the second half of a pair: counted with the first
    latin1 += unit < 0x100 ? static_cast<char>(unit) : '?';
  }
  return latin1;
}

// _NET_WM_STATE actions.
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
// ICCCM: WM_CHANGE_STATE's iconic state, WM_HINTS' state flag and WM_NORMAL_HINTS' flags.
constexpr uint32_t kIconicState = 3;
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kHintsInput = 1;
constexpr uint32_t kHintsState = 2;
constexpr uint32_t kSizeUSPosition = 1, kSizeUSSize = 2, kSizePPosition = 4, kSizePSize = 8;
constexpr uint32_t kSizePMinSize = 16, kSizePMaxSize = 32, kSizePWinGravity = 512;
constexpr uint32_t kNorthWestGravity = 1;
// _MOTIF_WM_HINTS' decorations flag.
constexpr uint32_t kMotifDecorations = 2;
// Focus-event modes and details that are no change of the focused window.
constexpr uint8_t kNotifyGrab = 1, kNotifyUngrab = 2;
constexpr uint8_t kNotifyInferior = 2, kNotifyPointer = 5, kNotifyPointerRoot = 6, kNotifyDetailNone = 7;
constexpr int32_t kMaxSide = 32767;
// How long a window waits for the window manager's frame extents before its first map.
constexpr int32_t kFrameExtentsWaitMs = 1000;
// How long the states the window manager passes through after a show-state request of the
// mirror's are held back from the model at the most.
constexpr int32_t kStateRequestWaitMs = 2000;

uint16_t ClampSide(double value) { return static_cast<uint16_t>(std::clamp<double>(std::lround(value), 1, kMaxSide)); }
int16_t ClampCoordinate(double value) {
  return static_cast<int16_t>(std::clamp<double>(std::lround(value), -32768, 32767));
}

// An X pixel value of an ARGB colour on a 24- or 32-deep true-colour screen.
uint32_t PixelOf(uint32_t argb) { return argb & 0x00FFFFFFu; }

std::vector<XWindowMirror*>& Mirrors() {
  static auto* mirrors = new std::vector<XWindowMirror*>();
  return *mirrors;
}

}  // namespace

float ParseResourceScale(std::string_view resources) {
  float scale = 1.0f;
  // One "name:<blanks>value" a line; the last Xft.dpi wins.
  for (size_t start = 0; start < resources.size();) {
    size_t end = resources.find('\n', start);
    if (end == std::string_view::npos) end = resources.size();
    const std::string_view line = resources.substr(start, end - start);
    start = end + 1;
    constexpr std::string_view kName = "Xft.dpi:";
    if (line.substr(0, kName.size()) != kName) continue;
    // The value as a C string of its own: the text need not end in a terminator.
    const std::string value(line.substr(kName.size()));
    char* parsed_end = nullptr;
    const double dpi = std::strtod(value.c_str(), &parsed_end);
    // Sensible densities only: half to eight times the standard 96.
    if (parsed_end != value.c_str() && dpi >= 48 && dpi <= 768) scale = static_cast<float>(dpi / 96.0);
  }
  return scale;
}

float ReadResourceScale(XConnection* connection) {
  const XcbFunctions& xcb = connection->xcb();
  xcb_get_property_reply_t* reply = connection->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection->connection(), 0, connection->root(),
                                                       XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16));
  float scale = 1.0f;
  if (reply && reply->format == 8)
    scale = ParseResourceScale(std::string_view(static_cast<const char*>(xcb.xcb_get_property_value(reply)),
                                                size_t(xcb.xcb_get_property_value_length(reply))));
  free(reply);
  return scale;
}

void SetWindowClass(std::string_view instance, std::string_view class_name) {
  std::string value;
  for (std::string_view part : {instance, class_name}) {
    for (char c : part)
      if (c != '\0') value.push_back(c);
    value.push_back('\0');
  }
  WindowClassValue() = std::move(value);
}

std::string GetWindowClassProperty() { return WindowClassValue(); }

std::string GetWindowClassInstance() {
  const std::string& value = WindowClassValue();
  return value.substr(0, value.find('\0'));
}

XWindowMirror* XWindowMirror::ForModel(const WindowModel* model) {
  if (model == &WindowModel::Get()) return ForProcess();
  for (XWindowMirror* mirror : Mirrors())
    if (mirror->model_ == model && !mirror->lost_) return mirror;
  return nullptr;
}

XWindowMirror* XWindowMirror::ForProcess() {
  static XWindowMirror* mirror = nullptr;
  if (mirror) return mirror->lost_ ? nullptr : mirror;
  XConnection* connection = XConnection::Get();
  if (!connection) return nullptr;
  // The desktop is the X screen (one display until the screens are read from the server), at the
  // scale its resources give (Xft.dpi over 96); displays read already (RandR's) stay.
  if (!DisplayModel::Get().displays_given()) {
    const float scale = ReadResourceScale(connection);
    const ScreenRect screen{0, 0, static_cast<int32_t>(connection->screen()->width_in_pixels / scale),
                            static_cast<int32_t>(connection->screen()->height_in_pixels / scale)};
    DisplayModel::Get().SetDisplays({DisplayInfo{1, screen, screen, scale}});
  }
  mirror = new XWindowMirror(&WindowModel::Get(), &DisplayModel::Get(), connection);
  return mirror;
}

XWindowMirror::XWindowMirror(WindowModel* model, DisplayModel* displays, XConnection* connection)
    : model_(model), displays_(displays), connection_(connection) {
  connection_->InternAtoms({"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "UTF8_STRING",
                            "_NET_WM_NAME", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                            "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL", "_NET_WM_WINDOW_OPACITY", "_NET_WM_ICON", "_NET_WM_PID",
                            "_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_TYPE",
                            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DIALOG",
                            "_MOTIF_WM_HINTS",
                            "_NET_WM_PING", "_NET_SUPPORTED", "_NET_REQUEST_FRAME_EXTENTS", "_NET_WM_USER_TIME"});
  loss_observer_ = connection_->AddLossObserver([this] { OnLoss(); });
  Mirrors().push_back(this);
  model_->SetMirror(this);
}

XWindowMirror::~XWindowMirror() {
  Mirrors().erase(std::remove(Mirrors().begin(), Mirrors().end(), this), Mirrors().end());
  if (model_->mirror() == this) model_->SetMirror(nullptr);
  if (lost_) return;
  connection_->RemoveLossObserver(loss_observer_);
  for (auto& [handle, record] : records_) Destroy(record);
  records_.clear();
  for (const auto& [glyph, cursor] : cursors_) connection_->xcb().xcb_free_cursor(connection_->connection(), cursor);
  if (cursor_font_) connection_->xcb().xcb_close_font(connection_->connection(), cursor_font_);
  connection_->Flush();
}

void XWindowMirror::SetCursor(WindowHandle window, int32_t type) {
  if (lost_) return;
  const xcb_window_t x_window = XWindowOf(window);
  if (!x_window) return;
  // The cursor font's glyphs by type (each one's mask is the glyph after it).
  static constexpr uint16_t kLeftPtr = 68, kFleur = 52, kHand2 = 60, kXterm = 152, kWatch = 150, kCircle = 24;
  static constexpr uint16_t kGlyphs[] = {
      kLeftPtr, 34 /* crosshair */, kHand2, kXterm, kWatch, 92 /* question_arrow */,
      96 /* e: right_side */, 138 /* n: top_side */, 136 /* ne: top_right_corner */, 134 /* nw: top_left_corner */,
      16 /* s: bottom_side */, 14 /* se: bottom_right_corner */, 12 /* sw: bottom_left_corner */,
      70 /* w: left_side */, 116 /* ns: sb_v_double_arrow */, 108 /* ew: sb_h_double_arrow */, kFleur, kFleur,
      108 /* col */, 116 /* row */, kFleur, kFleur, kFleur, kFleur, kFleur, kFleur, kFleur, kFleur, kFleur, kFleur,
      kFleur, kFleur /* move */, kXterm /* vertical-text */, 90 /* cell: plus */, kLeftPtr, kLeftPtr, kWatch,
      kCircle /* no-drop */, kLeftPtr, kLeftPtr, kCircle /* not-allowed */, kLeftPtr, kLeftPtr, 58 /* grab: hand1 */,
      58 /* grabbing */,
  };
  const uint16_t glyph = type >= 0 && size_t(type) < std::size(kGlyphs) ? kGlyphs[type] : kLeftPtr;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  if (!cursor_font_) {
    cursor_font_ = xcb.xcb_generate_id(c);
    static constexpr char kFont[] = "cursor";
    xcb.xcb_open_font(c, cursor_font_, sizeof(kFont) - 1, kFont);
  }
  auto [found, added] = cursors_.try_emplace(glyph, 0);
  if (added) {
    found->second = xcb.xcb_generate_id(c);
    xcb.xcb_create_glyph_cursor(c, found->second, cursor_font_, cursor_font_, glyph, uint16_t(glyph + 1), 0, 0, 0,
                                0xFFFF, 0xFFFF, 0xFFFF);
  }
  const uint32_t value = found->second;
  xcb.xcb_change_window_attributes(c, x_window, XCB_CW_CURSOR, &value);
  connection_->Flush();
}

namespace {

// The X windows of the mirrors' windows, for threads other than the UI thread.
std::mutex& OwnerWindowsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::map<WindowHandle, xcb_window_t>& OwnerWindows() {
  static auto* windows = new std::map<WindowHandle, xcb_window_t>();
  return *windows;
}
void NoteOwnerWindow(WindowHandle handle, xcb_window_t window) {
  std::lock_guard<std::mutex> hold(OwnerWindowsLock());
  if (window) OwnerWindows()[handle] = window;
  else OwnerWindows().erase(handle);
}

}  // namespace

xcb_window_t XWindowMirror::XWindowOfAnyThread(WindowHandle window) {
  std::lock_guard<std::mutex> hold(OwnerWindowsLock());
  auto found = OwnerWindows().find(window);
  return found != OwnerWindows().end() ? found->second : 0;
}

xcb_window_t XWindowMirror::XWindowOf(WindowHandle window) const {
  auto found = records_.find(window);
  return found != records_.end() ? found->second.window : 0;
}

WindowHandle XWindowMirror::WindowOfX(xcb_window_t x_window) const {
  for (const auto& [handle, record] : records_)
    if (record.window == x_window) return handle;
  return 0;
}

float XWindowMirror::ScaleOf(WindowHandle window) const {
  auto found = records_.find(window);
  return found != records_.end() ? found->second.scale : 1.0f;
}

void XWindowMirror::AddObserver(XWindowMirrorObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return;
  observers_.push_back(observer);
  for (const auto& [handle, record] : records_) observer->OnXWindowCreated(handle, record.window);
}

void XWindowMirror::RemoveObserver(XWindowMirrorObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

XWindowMirror::Record* XWindowMirror::Find(WindowHandle handle) {
  auto found = records_.find(handle);
  return found != records_.end() ? &found->second : nullptr;
}

bool XWindowMirror::RunFileDrag(WindowHandle window, const FileDragRecord& drag) {
  if (lost_ || !XWindowOf(window) || drag.files.empty()) return false;
  // Copy is the drag's first offer, then link; a move only when nothing else is offered.
  const DropAction proposed = (drag.operations & kDragOperationCopy)   ? DropAction::kCopy
                              : (drag.operations & kDragOperationLink) ? DropAction::kLink
                                                                       : DropAction::kMove;
  // The drag runs from a task of its own: the call that asked for it may be the dispatch of a
  // page's message, whose channel brings the page's answers to the drag only once it returns.
  base::GetCurrentTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](const WindowModel* model, std::string uris, DropAction proposed) {
            XWindowMirror* mirror = ForModel(model);
            if (!mirror || mirror->lost_) return;
            RunXDrag(mirror->connection_, uris, proposed);
          },
          static_cast<const WindowModel*>(model_), UriListOfFiles(drag.files), proposed));
  return true;
}

void XWindowMirror::OnWindowModelChanged() {
  if (lost_) return;
  // A change made while the mirror follows another (an observer's) is followed after it.
  if (syncing_) {
    sync_again_ = true;
    return;
  }
  syncing_ = true;
  do {
    sync_again_ = false;
    Sync();
  } while (sync_again_ && !lost_);
  syncing_ = false;
  if (lost_) {
    records_.clear();
    return;
  }
  connection_->Flush();
}

void XWindowMirror::Sync() {
  const std::vector<WindowHandle> live = model_->windows();
  std::vector<WindowHandle> gone;
  for (auto& [handle, record] : records_)
    if (std::find(live.begin(), live.end(), handle) == live.end()) gone.push_back(handle);
  for (WindowHandle handle : gone) {
    Destroy(records_[handle]);
    records_.erase(handle);
  }
  for (WindowHandle handle : live)
    if (!records_.count(handle)) Create(handle);
  for (WindowHandle handle : live) {
    if (lost_) return;
    if (Record* record = Find(handle)) SyncWindow(*record);
  }
  SyncActive();
}

xcb_rectangle_t XWindowMirror::WantedGeometry(const Record& record, bool normal) const {
  const ScreenRect outer = model_->GetBounds(record.handle);
  const ScreenRect wanted = normal ? model_->GetNormalBounds(record.handle) : outer;
  ScreenRect bounds = wanted;
  if (model_->HasSystemFrame(record.handle)) {
    // The client area: the bounds less the model's frame.
    const ScreenRect content = model_->GetContentBounds(record.handle);
    bounds = {wanted.x + content.x - outer.x, wanted.y + content.y - outer.y,
              wanted.width - (outer.width - content.width), wanted.height - (outer.height - content.height)};
    // The window manager's frame goes where the bounds are (north-west gravity places the frame's
    // corner at the position asked for); the client area inside it.
    if (model_->GetFrameExtents(record.handle)) {
      bounds.x = wanted.x;
      bounds.y = wanted.y;
    }
  }
  return {ClampCoordinate(bounds.x * double(record.scale)), ClampCoordinate(bounds.y * double(record.scale)),
          ClampSide(bounds.width * double(record.scale)), ClampSide(bounds.height * double(record.scale))};
}

bool XWindowMirror::StartsOutOfNormal(const Record& record) const {
  const WindowShowState state = model_->GetShowState(record.handle);
  // (Without a window manager the window is where the mirror puts it: at the model's bounds.)
  return !record.sent.mapped && (state == WindowShowState::kMaximized || state == WindowShowState::kFullScreen) &&
         WindowManagerRuns();
}

void XWindowMirror::Create(WindowHandle handle) {
  const XcbFunctions& xcb = connection_->xcb();
  Record record;
  record.handle = handle;
  record.scale = displays_->NearestToWindow(*model_, handle).scale_factor;
  record.window = connection_->GenerateId();
  if (!record.window) return;
  record.sent.geometry = WantedGeometry(record, StartsOutOfNormal(record));
  record.sent.background = model_->GetBackgroundColor(handle);
  const uint32_t values[] = {PixelOf(record.sent.background.value_or(0xFFFFFFFFu)),
                             XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                                 XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_EXPOSURE |
                                 XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                 XCB_EVENT_MASK_LEAVE_WINDOW};
  xcb.xcb_create_window(connection_->connection(), XCB_COPY_FROM_PARENT, record.window, connection_->root(),
                        record.sent.geometry.x, record.sent.geometry.y, record.sent.geometry.width,
                        record.sent.geometry.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->visual(),
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_connection_t* c = connection_->connection();
  const xcb_atom_t protocols[] = {connection_->Atom("WM_DELETE_WINDOW"), connection_->Atom("_NET_WM_PING")};
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                          32, 2, protocols);
  const std::string& window_class = WindowClassValue();
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(window_class.size()), window_class.data());
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_PID"),
                          XCB_ATOM_CARDINAL, 32, 1, &pid);
  // The process id names a process of this machine: the window manager that finds the window
  // hung (no answer to its pings) ends it only when the machine is its own.
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) == 0 && host[0])
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(strlen(host)), host);
  // Mapped or not, the title is there from the start.
  record.sent.title.assign(1, '\x01');
  // The opposite of what the window has, so that the first sync writes the hints (and, with no
  // type sent yet, the type).
  record.sent.decorated = !model_->HasSystemFrame(handle);

  const xcb_window_t window = record.window;
  auto add = [&](uint8_t type, std::function<void(const xcb_generic_event_t&)> handler) {
    record.handlers.push_back(connection_->AddEventHandler(window, type, std::move(handler)));
  };
  add(XCB_CONFIGURE_NOTIFY, [this, handle](const xcb_generic_event_t&) { OnConfigure(handle); });
  add(XCB_PROPERTY_NOTIFY, [this, handle](const xcb_generic_event_t& e) {
    OnProperty(handle, reinterpret_cast<const xcb_property_notify_event_t&>(e).atom);
  });
  add(XCB_CLIENT_MESSAGE, [this, handle](const xcb_generic_event_t& e) {
    OnClientMessage(handle, reinterpret_cast<const xcb_client_message_event_t&>(e));
  });
  add(XCB_FOCUS_IN, [this, handle](const xcb_generic_event_t& e) {
    OnFocusIn(handle, reinterpret_cast<const xcb_focus_in_event_t&>(e));
  });
  add(XCB_FOCUS_OUT, [this, handle](const xcb_generic_event_t& e) {
    OnFocusOut(handle, reinterpret_cast<const xcb_focus_out_event_t&>(e));
  });
  add(XCB_MAP_NOTIFY, [this, handle](const xcb_generic_event_t& e) {
    // Where the window manager put it at first; when it maps it again (restored from the taskbar,
    // shown again) its frame may be on the way there, and the configure that follows tells where it
    // ends.
    Record* record = Find(handle);
    const bool first = record && !record->mapped_before;
    if (record) record->mapped_before = true;
    OnMap(handle, true);
    if (first) OnConfigure(handle);
  });
  add(XCB_UNMAP_NOTIFY, [this, handle](const xcb_generic_event_t&) { OnMap(handle, false); });
  add(XCB_DESTROY_NOTIFY, [this, handle](const xcb_generic_event_t&) { OnDestroyedElsewhere(handle); });
  records_.emplace(handle, std::move(record));
  NoteOwnerWindow(handle, window);
  for (XWindowMirrorObserver* observer : std::vector<XWindowMirrorObserver*>(observers_))
    observer->OnXWindowCreated(handle, window);
}

void XWindowMirror::Destroy(Record& record) {
  NoteOwnerWindow(record.handle, 0);
  for (XWindowMirrorObserver* observer : std::vector<XWindowMirrorObserver*>(observers_))
    observer->OnXWindowDestroying(record.handle, record.window);
  if (lost_) return;
  for (int32_t id : record.handlers) connection_->RemoveEventHandler(id);
  record.handlers.clear();
  connection_->xcb().xcb_destroy_window(connection_->connection(), record.window);
  if (sent_active_ == record.handle) sent_active_ = 0;
  if (awaited_active_ == record.handle) awaited_active_ = 0;
  superseded_.erase(record.handle);
  mapped_before_request_.erase(record.handle);
}

void XWindowMirror::SyncWindow(Record& record) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const WindowHandle handle = record.handle;
  Sent& sent = record.sent;

  const std::string title = model_->GetTitle(handle);
  if (title != sent.title) {
    sent.title = title;
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_NAME"),
                            connection_->Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
    const std::string latin1 = Latin1Title(title);
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(latin1.size()), latin1.data());
  }

  const bool takes_input = (model_->GetExStyle(handle) & kExStyleNoActivate) == 0;
  if (takes_input != sent.takes_input) {
    sent.takes_input = takes_input;
    // Before the first map the hints go with the state property below.
    if (sent.mapped) WriteHints(record, sent.state);
  }

  const bool decorated = model_->HasSystemFrame(handle);
  if (decorated != sent.decorated) {
    sent.decorated = decorated;
    WriteMotifHints(record);
  }

  const std::optional<uint32_t> background = model_->GetBackgroundColor(handle);
  if (background != sent.background) {
    sent.background = background;
    const uint32_t pixel = PixelOf(background.value_or(0xFFFFFFFFu));
    xcb.xcb_change_window_attributes(c, record.window, XCB_CW_BACK_PIXEL, &pixel);
  }

  // Before its first map, a window whose frame the window manager draws asks for that frame's
  // extents: its client area is its size less the frame from the start.
  if (decorated && !sent.mapped && !record.extents_asked && model_->IsVisible(handle)) {
    record.extents_asked = true;
    // Those of the normal frame, which the bounds hold: the state of a window that starts maximized
    // or full screen (written while it was hidden) waits for the map.
    if (sent.state != WindowShowState::kNormal) {
      sent.state = WindowShowState::kNormal;
      xcb.xcb_delete_property(c, record.window, connection_->Atom("_NET_WM_STATE"));
    }
    RequestFrameExtents(record);
    if (lost_) return;
  }

  const std::optional<ScreenSize> minimum = model_->GetMinimumSizeLimit(handle);
  const std::optional<ScreenSize> maximum = model_->GetMaximumSizeLimit(handle);
  const bool fixed_size = (model_->GetStyle(handle) & kStyleThickFrame) == 0;
  // A window that starts maximized or full screen is mapped at its normal bounds, with the state
  // in its properties: the window manager then gives it back those bounds when it returns to
  // normal, as it does for a window it maximized itself.
  const bool starts_out_of_normal = StartsOutOfNormal(record);
  if (starts_out_of_normal) record.normal_bounds = model_->GetNormalBounds(handle);
  const xcb_rectangle_t geometry = WantedGeometry(record, starts_out_of_normal);
  const bool size_changed = geometry.width != sent.geometry.width || geometry.height != sent.geometry.height;
  ScreenSize frame;
  if (decorated) {
    const ScreenRect outer = model_->GetBounds(handle);
    const ScreenRect content = model_->GetContentBounds(handle);
    frame = {std::max(0, outer.width - content.width), std::max(0, outer.height - content.height)};
  }
  const bool limited = minimum || maximum;
  if (minimum != sent.minimum || maximum != sent.maximum || fixed_size != sent.fixed_size ||
      (fixed_size && size_changed) || (limited && frame != sent.frame) || !sent.mapped) {
    sent.minimum = minimum;
    sent.maximum = maximum;
    sent.frame = frame;
    sent.fixed_size = fixed_size;
    WriteNormalHints(record);
  }

  const WindowShowState state = model_->GetShowState(handle);
  if (geometry.x != sent.geometry.x || geometry.y != sent.geometry.y || size_changed) {
    sent.geometry = geometry;
    // The window manager decides the bounds of a maximized or full-screen window; bounds the
    // application gives meanwhile are sent when the window is back to normal (not the work area
    // or the display's bounds the model gives such a window itself).
    record.placed_by_server = false;
    const ScreenRect bounds = model_->GetBounds(handle);
    if (state != WindowShowState::kNormal && sent.mapped) {
      const DisplayInfo& display = displays_->NearestToWindow(*model_, handle);
      if (bounds != display.work_area && bounds != display.bounds) record.bounds_given_meanwhile = true;
    }
    // Back to the bounds it had, a window the window manager puts back there needs no request.
    const bool restored = record.restoring && record.normal_bounds == bounds;
    if (!restored) record.restoring = false;
    if ((state == WindowShowState::kNormal && !restored) || !sent.mapped) {
      const uint32_t values[] = {static_cast<uint32_t>(int32_t{geometry.x}), static_cast<uint32_t>(int32_t{geometry.y}),
                                 geometry.width, geometry.height};
      xcb.xcb_configure_window(c, record.window,
                               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                   XCB_CONFIG_WINDOW_HEIGHT,
                               values);
    }
  }

  const WindowHandle owner = model_->GetOwner(handle);
  const xcb_window_t transient_for = owner ? XWindowOf(owner) : 0;
  if (transient_for != sent.transient_for) {
    sent.transient_for = transient_for;
    if (transient_for)
      xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                              1, &transient_for);
    else
      xcb.xcb_delete_property(c, record.window, XCB_ATOM_WM_TRANSIENT_FOR);
  }

  // A modal window with an owner is that owner's dialog (the window manager keeps it above its
  // owner and puts it in no task list of its own); a tool window is a utility window.
  const bool tool_window = (model_->GetExStyle(handle) & kExStyleToolWindow) != 0;
  const std::string_view type = tool_window                                  ? "_NET_WM_WINDOW_TYPE_UTILITY"
                               : model_->IsModal(handle) && transient_for != 0 ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                                                               : "_NET_WM_WINDOW_TYPE_NORMAL";
  if (type != sent.type) {
    sent.type = type;
    const xcb_atom_t atom = connection_->Atom(type);
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &atom);
  }

  const std::optional<uint8_t> alpha = model_->GetLayeredAlpha(handle);
  if (alpha != sent.alpha) {
    sent.alpha = alpha;
    if (alpha) {
      const uint32_t opacity = uint32_t{*alpha} * 0x01010101u;
      xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_WINDOW_OPACITY"),
                              XCB_ATOM_CARDINAL, 32, 1, &opacity);
    } else {
      xcb.xcb_delete_property(c, record.window, connection_->Atom("_NET_WM_WINDOW_OPACITY"));
    }
  }

  std::vector<uint32_t> icon = model_->GetIconImages(handle);
  if (icon != sent.icon) {
    sent.icon = std::move(icon);
    if (!sent.icon.empty())
      xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_ICON"),
                              XCB_ATOM_CARDINAL, 32, static_cast<uint32_t>(sent.icon.size()), sent.icon.data());
    else
      xcb.xcb_delete_property(c, record.window, connection_->Atom("_NET_WM_ICON"));
  }

  const bool topmost = model_->IsTopmost(handle);
  // Modal for the window manager only with an owner it knows.
  const bool modal = model_->IsModal(handle) && transient_for != 0;
  const bool visible = model_->IsVisible(handle);
  if (!sent.mapped) {
    // Before the window manager manages the window, the properties say how it starts.
    if (state != sent.state || topmost != sent.topmost || modal != sent.modal || visible) {
      sent.state = state;
      sent.topmost = topmost;
      sent.modal = modal;
      WriteStateProperty(record);
    }
    if (visible) {
      // A window shown without the activation says it was not asked for by the user's last
      // action (a user time of 0): the window manager then maps it without the keyboard.
      const xcb_atom_t user_time = connection_->Atom("_NET_WM_USER_TIME");
      if (model_->IsShownInactive(handle)) {
        const uint32_t never = 0;
        xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, user_time, XCB_ATOM_CARDINAL, 32, 1, &never);
      } else {
        xcb.xcb_delete_property(c, record.window, user_time);
      }
      sent.mapped = true;
      xcb.xcb_map_window(c, record.window);
      // The window manager may give a window it maps the keyboard.
      mapped_before_request_.insert(handle);
    }
    return;
  }
  if (!visible) {
    sent.mapped = false;
    record.viewable = false;
    xcb.xcb_unmap_window(c, record.window);
    // ICCCM withdraws a window with a synthetic unmap to the root.
    xcb_unmap_notify_event_t unmap{};
    unmap.response_type = XCB_UNMAP_NOTIFY;
    unmap.event = connection_->root();
    unmap.window = record.window;
    xcb.xcb_send_event(c, 0, connection_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&unmap));
    return;
  }
  if (topmost != sent.topmost) {
    sent.topmost = topmost;
    SendStateRequest(record, topmost, "_NET_WM_STATE_ABOVE", nullptr);
  }
  if (modal != sent.modal) {
    sent.modal = modal;
    SendStateRequest(record, modal, "_NET_WM_STATE_MODAL", nullptr);
  }
  if (state != sent.state) {
    const WindowShowState old = sent.state;
    sent.state = state;
    AwaitState(record, state);
    if (old == WindowShowState::kNormal) LeaveNormal(record);
    if (old == WindowShowState::kMinimized) {
      SendStateRequest(record, false, "_NET_WM_STATE_HIDDEN", nullptr);
      xcb.xcb_map_window(c, record.window);
    }
    // A maximized window is not unmaximized on its way into full screen (the window manager keeps
    // the state beneath), and maximized again before it leaves: no normal window is asked for on
    // the way, which the model would follow (out of full screen and in again).
    const bool maximized_to_full_screen = old == WindowShowState::kMaximized && state == WindowShowState::kFullScreen;
    const bool full_screen_to_maximized = old == WindowShowState::kFullScreen && state == WindowShowState::kMaximized;
    if (old == WindowShowState::kMaximized && !maximized_to_full_screen)
      SendStateRequest(record, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    if (full_screen_to_maximized) {
      SendStateRequest(record, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
      SendStateRequest(record, false, "_NET_WM_STATE_FULLSCREEN", nullptr);
    } else if (old == WindowShowState::kFullScreen) {
      // Out of full screen to anything else: the maximized state kept beneath goes in the same step.
      SendStateRequest(record, false, "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT");
      SendStateRequest(record, false, "_NET_WM_STATE_MAXIMIZED_HORZ", nullptr);
    }
    switch (state) {
      case WindowShowState::kMinimized: {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = record.window;
        message.type = connection_->Atom("WM_CHANGE_STATE");
        message.data.data32[0] = kIconicState;
        xcb.xcb_send_event(c, 0, connection_->root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        break;
      }
      case WindowShowState::kMaximized:
        if (!full_screen_to_maximized)
          SendStateRequest(record, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        break;
      case WindowShowState::kFullScreen:
        SendStateRequest(record, true, "_NET_WM_STATE_FULLSCREEN", nullptr);
        break;
      case WindowShowState::kNormal: {
        // Where the window manager placed the window last, the model's bounds are that place (the
        // maximized or full-screen frame once the model has followed it): the window manager puts
        // the window back where it was and the model follows. Bounds of the application's own go
        // back with it.
        if (record.placed_by_server) break;
        // Nor where the bounds are the ones the model gave the maximized or full-screen window (or
        // those it had before): the window manager puts the window back, and the model's return
        // to its normal bounds (which may follow) is not sent either.
        if (!std::exchange(record.bounds_given_meanwhile, false)) {
          record.restoring = record.normal_bounds.has_value();
          break;
        }
        const uint32_t values[] = {static_cast<uint32_t>(int32_t{geometry.x}),
                                   static_cast<uint32_t>(int32_t{geometry.y}), geometry.width, geometry.height};
        xcb.xcb_configure_window(c, record.window,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                     XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
        break;
      }
    }
  }
}

void XWindowMirror::LeaveNormal(Record& record) {
  record.normal_bounds = model_->GetBounds(record.handle);
  record.bounds_given_meanwhile = false;
  record.restoring = false;
}

void XWindowMirror::SyncActive() {
  const WindowHandle active = model_->active_window();
  if (active == sent_active_) return;
  sent_active_ = active;
  Record* record = Find(active);
  if (!record || !record->sent.mapped || record->sent.state == WindowShowState::kMinimized) return;
  if (awaited_active_ && awaited_active_ != active) superseded_.insert(awaited_active_);
  superseded_.merge(mapped_before_request_);
  mapped_before_request_.clear();
  superseded_.erase(active);
  awaited_active_ = active;
  const XcbFunctions& xcb = connection_->xcb();
  if (!WindowManagerRuns()) {
    // No window manager hands out the keyboard: the window takes it itself (the focus goes back
    // to the root when the window goes).
    xcb.xcb_set_input_focus(connection_->connection(), XCB_INPUT_FOCUS_PARENT, record->window, XCB_CURRENT_TIME);
    return;
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = record->window;
  message.type = connection_->Atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 1;  // from an application
  xcb.xcb_send_event(connection_->connection(), 0, connection_->root(),
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    reinterpret_cast<const char*>(&message));
}

bool XWindowMirror::WindowManagerRuns() const {
  // A window manager is the client that redirects the root's children (there is one at most).
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_window_attributes_reply_t* reply = xcb.xcb_get_window_attributes_reply(
      connection_->connection(), xcb.xcb_get_window_attributes(connection_->connection(), connection_->root()),
      nullptr);
  if (!reply) return true;
  const bool runs = reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  free(reply);
  return runs;
}

void XWindowMirror::SendStateRequest(const Record& record, bool add, const char* first, const char* second) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = record.window;
  message.type = connection_->Atom("_NET_WM_STATE");
  message.data.data32[0] = add ? kStateAdd : kStateRemove;
  message.data.data32[1] = connection_->Atom(first);
  message.data.data32[2] = second ? connection_->Atom(second) : 0;
  message.data.data32[3] = 1;  // from an application
  connection_->xcb().xcb_send_event(connection_->connection(), 0, connection_->root(),
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    reinterpret_cast<const char*>(&message));
}

bool XWindowMirror::StartMoveResize(WindowHandle window, XMoveResize direction, int32_t root_x, int32_t root_y,
                                    uint8_t button) {
  Record* record = Find(window);
  if (lost_ || !record) return false;
  // The press's implicit grab goes, so that the window manager can take the pointer.
  connection_->xcb().xcb_ungrab_pointer(connection_->connection(), XCB_CURRENT_TIME);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = record->window;
  message.type = connection_->Atom("_NET_WM_MOVERESIZE");
  message.data.data32[0] = static_cast<uint32_t>(root_x);
  message.data.data32[1] = static_cast<uint32_t>(root_y);
  message.data.data32[2] = static_cast<uint32_t>(direction);
  message.data.data32[3] = button;
  message.data.data32[4] = 1;  // from an application
  connection_->xcb().xcb_send_event(connection_->connection(), 0, connection_->root(),
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    reinterpret_cast<const char*>(&message));
  connection_->Flush();
  return true;
}

void XWindowMirror::WriteStateProperty(const Record& record) {
  const WindowShowState state = record.sent.state;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  std::vector<xcb_atom_t> atoms;
  if (state == WindowShowState::kMaximized) {
    atoms.push_back(connection_->Atom("_NET_WM_STATE_MAXIMIZED_VERT"));
    atoms.push_back(connection_->Atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  }
  if (state == WindowShowState::kFullScreen) atoms.push_back(connection_->Atom("_NET_WM_STATE_FULLSCREEN"));
  if (state == WindowShowState::kMinimized) atoms.push_back(connection_->Atom("_NET_WM_STATE_HIDDEN"));
  if (record.sent.topmost) atoms.push_back(connection_->Atom("_NET_WM_STATE_ABOVE"));
  if (record.sent.modal) atoms.push_back(connection_->Atom("_NET_WM_STATE_MODAL"));
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, record.window, connection_->Atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                          32, static_cast<uint32_t>(atoms.size()), atoms.data());
  WriteHints(record, state);
}

void XWindowMirror::WriteHints(const Record& record, WindowShowState state) {
  // WM_HINTS: input, and the initial state (iconic for a window that starts minimized). A window
  // that may not activate says it takes no input: the window manager then never gives it the
  // keyboard (a popup mapped while the user types would take the keys after it).
  uint32_t hints[9] = {kHintsInput | kHintsState, record.sent.takes_input ? 1u : 0u,
                       state == WindowShowState::kMinimized ? kIconicState : kNormalState};
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, record.window,
                                         XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
}

void XWindowMirror::WriteNormalHints(const Record& record) {
  const Sent& sent = record.sent;
  uint32_t hints[18] = {};
  hints[0] = kSizeUSPosition | kSizeUSSize | kSizePPosition | kSizePSize | kSizePWinGravity;
  hints[1] = static_cast<uint32_t>(int32_t{sent.geometry.x});
  hints[2] = static_cast<uint32_t>(int32_t{sent.geometry.y});
  hints[3] = sent.geometry.width;
  hints[4] = sent.geometry.height;
  const double scale = record.scale;
  if (sent.fixed_size) {
    hints[0] |= kSizePMinSize | kSizePMaxSize;
    hints[5] = hints[7] = sent.geometry.width;
    hints[6] = hints[8] = sent.geometry.height;
  } else {
    // The limits hold the window with its frame: the client area's are that much smaller.
    if (sent.minimum) {
      hints[0] |= kSizePMinSize;
      hints[5] = ClampSide((sent.minimum->width - sent.frame.width) * scale);
      hints[6] = ClampSide((sent.minimum->height - sent.frame.height) * scale);
    }
    if (sent.maximum) {
      hints[0] |= kSizePMaxSize;
      hints[7] = ClampSide((sent.maximum->width - sent.frame.width) * scale);
      hints[8] = ClampSide((sent.maximum->height - sent.frame.height) * scale);
    }
  }
  hints[17] = kNorthWestGravity;
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, record.window,
                                         XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void XWindowMirror::WriteMotifHints(const Record& record) {
  const uint32_t hints[5] = {kMotifDecorations, 0, record.sent.decorated ? 1u : 0u, 0, 0};
  const xcb_atom_t atom = connection_->Atom("_MOTIF_WM_HINTS");
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, record.window, atom, atom,
                                         32, 5, hints);
}

xcb_get_property_cookie_t XWindowMirror::AskFrameExtents(const Record& record) {
  return connection_->xcb().xcb_get_property(connection_->connection(), 0, record.window,
                                             connection_->Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
}

void XWindowMirror::ReadFrameExtents(Record& record) { ReadFrameExtents(record, AskFrameExtents(record)); }

void XWindowMirror::ReadFrameExtents(Record& record, xcb_get_property_cookie_t cookie) {
  ApplyFrameExtents(record, TakeFrameExtents(cookie));
}

std::optional<XWindowMirror::RawExtents> XWindowMirror::TakeFrameExtents(xcb_get_property_cookie_t cookie) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_property_reply_t* reply = connection_->WaitReply(xcb.xcb_get_property_reply, cookie);
  std::optional<RawExtents> extents;
  if (reply && reply->format == 32 && xcb.xcb_get_property_value_length(reply) == 16) {
    const uint32_t* values = static_cast<const uint32_t*>(xcb.xcb_get_property_value(reply));
    // A window manager's values, kept sensible.
    auto side = [](uint32_t value) { return static_cast<int32_t>(std::min<uint32_t>(value, 4096)); };
    extents = RawExtents{side(values[0]), side(values[1]), side(values[2]), side(values[3])};
  }
  free(reply);
  return extents;
}

void XWindowMirror::ApplyFrameExtents(Record& record, const std::optional<RawExtents>& extents) {
  record.extent_left = extents ? (*extents)[0] : 0;
  record.extent_top = extents ? (*extents)[2] : 0;
  if (!extents || !model_->HasSystemFrame(record.handle)) return;
  // The frame the window manager draws is the model's frame of the window.
  const double scale = record.scale;
  auto side = [scale](int32_t value) { return static_cast<int32_t>(std::lround(value / scale)); };
  model_->SetFrameExtents(record.handle, FrameMetrics{side((*extents)[0]), side((*extents)[2]), side((*extents)[1]),
                                                      side((*extents)[3])});
}

bool XWindowMirror::WindowManagerSupports(std::string_view name) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_property_reply_t* reply = connection_->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection_->connection(), 0, connection_->root(),
                                                       connection_->Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096));
  bool found = false;
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb.xcb_get_property_value(reply));
    const int count = xcb.xcb_get_property_value_length(reply) / 4;
    const xcb_atom_t wanted = connection_->Atom(name);
    for (int i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  free(reply);
  return found;
}

void XWindowMirror::RequestFrameExtents(Record& record) {
  if (!WindowManagerSupports("_NET_REQUEST_FRAME_EXTENTS")) return;
  const xcb_window_t window = record.window;
  const xcb_atom_t extents = connection_->Atom("_NET_FRAME_EXTENTS");
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = connection_->Atom("_NET_REQUEST_FRAME_EXTENTS");
  connection_->xcb().xcb_send_event(connection_->connection(), 0, connection_->root(),
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    reinterpret_cast<const char*>(&message));
  // The window manager answers by setting the property on the window.
  xcb_generic_event_t* answer = connection_->WaitForEvent(
      [window, extents](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return property.window == window && property.atom == extents;
      },
      kFrameExtentsWaitMs);
  free(answer);
  if (lost_ || connection_->lost()) return;
  ReadFrameExtents(record);
}

std::optional<std::pair<WindowShowState, bool>> XWindowMirror::ReadState(const Record& record) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_property_reply_t* reply = connection_->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection_->connection(), 0, record.window,
                                                       connection_->Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64));
  if (!reply) return std::nullopt;
  bool vertical = false, horizontal = false, full_screen = false, hidden = false, above = false;
  if (reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb.xcb_get_property_value(reply));
    const int count = xcb.xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) {
      vertical |= atoms[i] == connection_->Atom("_NET_WM_STATE_MAXIMIZED_VERT");
      horizontal |= atoms[i] == connection_->Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
      full_screen |= atoms[i] == connection_->Atom("_NET_WM_STATE_FULLSCREEN");
      hidden |= atoms[i] == connection_->Atom("_NET_WM_STATE_HIDDEN");
      above |= atoms[i] == connection_->Atom("_NET_WM_STATE_ABOVE");
    }
  }
  free(reply);
  WindowShowState state = WindowShowState::kNormal;
  if (hidden) state = WindowShowState::kMinimized;
  else if (full_screen) state = WindowShowState::kFullScreen;
  else if (vertical && horizontal) state = WindowShowState::kMaximized;
  return std::make_pair(state, above);
}

void XWindowMirror::ApplyServerState(WindowHandle handle) {
  Record* record = Find(handle);
  if (!record || lost_ || !record->sent.mapped) return;
  std::optional<std::pair<WindowShowState, bool>> server = ReadState(*record);
  record = Find(handle);
  if (!server || !record) return;
  // The mirror's record says what the server has before the model hears of it, so that the
  // model's change is not sent back. What the model does on its way to the server's state (a
  // minimized window loses the activation before it is minimized) is followed once it holds that
  // state: a sync between would find the record ahead of the model and send the model's old state
  // back to the window manager as a request of its own.
  const bool was_syncing = std::exchange(syncing_, true);
  if (server->second != record->sent.topmost) {
    record->sent.topmost = server->second;
    model_->SetTopmost(handle, server->second);
    record = Find(handle);
  }
  if (record && record->asked_state) {
    if (server->first == *record->asked_state) {
      // The window manager shows what was asked for: the wait is over.
      record->asked_state.reset();
      record->held_state = false;
      if (record->asked_timer) record->asked_timer->Stop();
    } else if (record->sent.state == *record->asked_state) {
      // A state on the way there (or the old one, the request not taken in yet): the model keeps
      // the state asked for.
      record->held_state = true;
      EndFollowingServer(was_syncing);
      return;
    }
  }
  if (record && server->first != record->sent.state) {
    if (record->sent.state == WindowShowState::kNormal) LeaveNormal(*record);
    // Back to normal by the window manager: it puts the window where it was.
    if (server->first == WindowShowState::kNormal) record->bounds_given_meanwhile = false;
    // A state of the window manager's own places the window (the frame it tells with it goes
    // around that place, not around the bounds the model had in the state before).
    record->placed_by_server = true;
    record->sent.state = server->first;
    model_->SetShowState(handle, server->first);
  }
  EndFollowingServer(was_syncing);
}

void XWindowMirror::AwaitState(Record& record, WindowShowState asked) {
  record.held_state = false;
  // Without a loop to end the wait, or a window manager to answer, the server is followed as it is.
  if (!base::GetCurrentSequencedTaskRunner() || !WindowManagerRuns()) {
    record.asked_state.reset();
    return;
  }
  record.asked_state = asked;
  if (!record.asked_timer) record.asked_timer = std::make_unique<base::OneShotTimer>();
  const WindowHandle handle = record.handle;
  // (The timer goes with the record, so the mirror is there when it fires.)
  record.asked_timer->Start(
      base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kStateRequestWaitMs),
      base::BindOnce([](XWindowMirror* self, WindowHandle window) { self->EndAwaitedState(window); }, this, handle));
}

void XWindowMirror::EndAwaitedState(WindowHandle handle) {
  Record* record = Find(handle);
  if (!record || lost_ || !record->asked_state) return;
  record->asked_state.reset();
  // A state held back meanwhile is the window manager's answer: the model follows what the server
  // has now. (Without one the window manager said nothing, and the model keeps what it asked for.)
  if (std::exchange(record->held_state, false)) ApplyServerState(handle);
  if (!lost_ && !syncing_) connection_->Flush();
}

void XWindowMirror::EndFollowingServer(bool was_syncing) {
  syncing_ = was_syncing;
  if (was_syncing) return;
  // As after a sync: a connection lost meanwhile takes the records with it.
  if (lost_) {
    records_.clear();
    return;
  }
  if (sync_again_) OnWindowModelChanged();
}

void XWindowMirror::OnConfigure(WindowHandle handle) {
  Record* record = Find(handle);
  if (!record || lost_ || !record->viewable) return;
  // A state change comes first: the bounds of a window being maximized are not its normal ones.
  ApplyServerState(handle);
  record = Find(handle);
  if (!record || lost_) return;
  FollowServerGeometry(handle);
}

void XWindowMirror::FollowServerGeometry(WindowHandle handle) {
  Record* record = Find(handle);
  if (!record || lost_) return;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const xcb_window_t window = record->window;
  // The window manager's frame is the root's child that holds the window (found before the grab,
  // so the server is held for no round trip: a frame that changed meanwhile fails the check below,
  // and the window manager's next step is followed instead).
  xcb_window_t top = window;
  for (int depth = 0; depth < 8 && !lost_; ++depth) {
    xcb_query_tree_reply_t* tree = connection_->WaitReply(xcb.xcb_query_tree_reply, xcb.xcb_query_tree(c, top));
    const xcb_window_t parent = tree ? tree->parent : 0;
    free(tree);
    if (!parent || parent == connection_->root()) break;
    top = parent;
  }
  if (lost_) return;
  // One state of the server: no other client's request runs between the questions.
  xcb.xcb_grab_server(c);
  // The size, where the window is on the root (a reparented window's event is relative to its
  // frame), the frame extents and the frame's own rectangle, asked for at once.
  const xcb_get_geometry_cookie_t geometry_cookie = xcb.xcb_get_geometry(c, window);
  const xcb_translate_coordinates_cookie_t place_cookie =
      xcb.xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
  const xcb_get_property_cookie_t extents_cookie = AskFrameExtents(*record);
  const bool framed = top != window;
  xcb_get_geometry_cookie_t frame_geometry_cookie{};
  xcb_translate_coordinates_cookie_t frame_place_cookie{};
  if (framed) {
    frame_geometry_cookie = xcb.xcb_get_geometry(c, top);
    frame_place_cookie = xcb.xcb_translate_coordinates(c, top, connection_->root(), 0, 0);
  }
  xcb.xcb_ungrab_server(c);
  connection_->Flush();
  xcb_get_geometry_reply_t* geometry = connection_->WaitReply(xcb.xcb_get_geometry_reply, geometry_cookie);
  xcb_translate_coordinates_reply_t* place = connection_->WaitReply(xcb.xcb_translate_coordinates_reply, place_cookie);
  const std::optional<RawExtents> extents = TakeFrameExtents(extents_cookie);
  xcb_get_geometry_reply_t* frame_geometry =
      framed ? connection_->WaitReply(xcb.xcb_get_geometry_reply, frame_geometry_cookie) : nullptr;
  xcb_translate_coordinates_reply_t* frame_place =
      framed ? connection_->WaitReply(xcb.xcb_translate_coordinates_reply, frame_place_cookie) : nullptr;
  record = Find(handle);
  const bool answered = geometry && place && (!framed || (frame_geometry && frame_place));
  int32_t root_x = 0, root_y = 0;
  uint16_t width = 1, height = 1;
  bool settled = true;
  if (answered) {
    root_x = place->dst_x;
    root_y = place->dst_y;
    width = geometry->width;
    height = geometry->height;
    // The window manager moves and sizes its frame and the window in it one request after the
    // other, the extents with them: a frame that does not hold the window at the extents told is
    // a step on the way, which the window manager's next one follows.
    if (framed && extents) {
      const int32_t left = (*extents)[0], right = (*extents)[1], top_side = (*extents)[2], bottom = (*extents)[3];
      const int32_t border = frame_geometry->border_width;
      auto holds = [&](int32_t grow) {
        return frame_place->dst_x - grow == root_x - left && frame_place->dst_y - grow == root_y - top_side &&
               frame_geometry->width + 2 * grow == width + left + right &&
               frame_geometry->height + 2 * grow == height + top_side + bottom;
      };
      // (A root's child wider than that on every side is no frame of that kind, a shadow's margin
      // or a window manager's own root: there the window is where it is.)
      const bool inside = frame_place->dst_x < root_x - left && frame_place->dst_y < root_y - top_side &&
                          frame_place->dst_x + frame_geometry->width > root_x + width + right &&
                          frame_place->dst_y + frame_geometry->height > root_y + height + bottom;
      settled = holds(0) || (border && holds(border)) || inside;
    }
  }
  free(geometry);
  free(place);
  free(frame_geometry);
  free(frame_place);
  if (!answered || !record || lost_) return;
  record->unsettled = !settled;
  if (!settled) return;
  // Once the window manager's frame is known, the model hears of a new one and of the bounds
  // around it before the mirror looks at the model again: the frame alone would make the model's
  // content area another size than the X window's, which the mirror would send. (The first frame
  // the window manager tells fits the X window into the bounds the application asked for.)
  const std::optional<FrameMetrics> frame_before = model_->GetFrameExtents(handle);
  const bool follow_frame = frame_before.has_value() && record->placed_by_server;
  const bool was_syncing = syncing_;
  if (follow_frame) syncing_ = true;
  ApplyFrameExtents(*record, extents);
  record = Find(handle);
  if (record && !lost_) {
    const bool frame_changed = follow_frame && model_->GetFrameExtents(handle) != frame_before;
    const xcb_rectangle_t now{ClampCoordinate(root_x - record->extent_left),
                              ClampCoordinate(root_y - record->extent_top), std::max<uint16_t>(width, 1),
                              std::max<uint16_t>(height, 1)};
    const xcb_rectangle_t& sent = record->sent.geometry;
    if (frame_changed || now.x != sent.x || now.y != sent.y || now.width != sent.width || now.height != sent.height) {
      record->sent.geometry = now;
      record->placed_by_server = true;
      record->restoring = false;
      const double scale = record->scale;
      ScreenRect wanted{static_cast<int32_t>(std::lround(now.x / scale)), static_cast<int32_t>(std::lround(now.y / scale)),
                        static_cast<int32_t>(std::lround(now.width / scale)),
                        static_cast<int32_t>(std::lround(now.height / scale))};
      if (model_->HasSystemFrame(handle)) {
        // The content area moved: the bounds keep the model's frame around it. With the window
        // manager's extents, the position read is the frame's already.
        const ScreenRect bounds = model_->GetBounds(handle), content = model_->GetContentBounds(handle);
        const int32_t left = content.x - bounds.x, top = content.y - bounds.y;
        const int32_t right = bounds.x + bounds.width - content.x - content.width;
        const int32_t bottom = bounds.y + bounds.height - content.y - content.height;
        const bool outer = model_->GetFrameExtents(handle).has_value();
        wanted = {outer ? wanted.x : wanted.x - left, outer ? wanted.y : wanted.y - top, wanted.width + left + right,
                  wanted.height + top + bottom};
      }
      model_->SetBounds(handle, wanted);
    }
  }
  EndFollowingServer(was_syncing);
}

void XWindowMirror::OnProperty(WindowHandle handle, xcb_atom_t atom) {
  if (lost_) return;
  if (atom == connection_->Atom("_NET_WM_STATE")) {
    const WindowShowState state_before = model_->GetShowState(handle);
    ApplyServerState(handle);
    // The window manager wrote a show state of its own: the model has it, and the window the
    // bounds it keeps in it. What the window manager did with the window on the way is asked of
    // the server first (a window manager sends the requests of one answer together, so the
    // server has its configures, however it ordered them, by the time it answers us). (The
    // application's own maximize sizes the window itself; another change of the property, such
    // as the window going on top, says nothing of the show state.)
    Record* record = Find(handle);
    if (record && !lost_ && record->viewable && !record->asked_state && model_->GetShowState(handle) != state_before &&
        model_->GetShowState(handle) == record->sent.state) {
      FollowServerGeometry(handle);
      record = Find(handle);
      if (record && !lost_) model_->ConfirmShowState(handle);
    }
  } else if (atom == connection_->Atom("_NET_FRAME_EXTENTS")) {
    Record* record = Find(handle);
    if (!record) return;
    // The first frame, one told before the window shows, and one around bounds the model asked for
    // decide the X window's size inside the bounds; one around a place the window manager chose
    // leaves the X window as it is, the bounds growing or shrinking around it.
    // (A window whose frame was on its way when the server was last asked follows the frame.)
    if (!record->viewable || !model_->GetFrameExtents(handle) || (!record->placed_by_server && !record->unsettled)) {
      ReadFrameExtents(*record);
      return;
    }
    FollowServerGeometry(handle);
  }
}

void XWindowMirror::OnClientMessage(WindowHandle handle, const xcb_client_message_event_t& event) {
  if (lost_ || event.format != 32 || event.type != connection_->Atom("WM_PROTOCOLS")) return;
  const xcb_atom_t protocol = event.data.data32[0];
  if (protocol == connection_->Atom("WM_DELETE_WINDOW")) {
    model_->RequestClose(handle);
  } else if (protocol == connection_->Atom("_NET_WM_PING")) {
    // The answer goes back to the root window, unchanged but for its window.
    xcb_client_message_event_t pong = event;
    pong.response_type = XCB_CLIENT_MESSAGE;
    pong.window = connection_->root();
    connection_->xcb().xcb_send_event(connection_->connection(), 0, connection_->root(),
                                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                      reinterpret_cast<const char*>(&pong));
    connection_->Flush();
  }
}

void XWindowMirror::OnFocusIn(WindowHandle handle, const xcb_focus_in_event_t& event) {
  if (lost_ || event.mode == kNotifyGrab || event.mode == kNotifyUngrab) return;
  if (event.detail == kNotifyInferior || event.detail == kNotifyPointer || event.detail == kNotifyPointerRoot ||
      event.detail == kNotifyDetailNone)
    return;
  if (handle == awaited_active_ || !superseded_.count(handle) || model_->active_window() != awaited_active_) {
    awaited_active_ = 0;
    superseded_.clear();
  } else {
    // The window manager's answer to an earlier map or request: the one asked for since follows.
    superseded_.erase(handle);
    return;
  }
  if (model_->active_window() == handle) return;
  sent_active_ = handle;
  if (model_->Activate(handle)) return;
  // A window that takes no input (its modal child shows) hands the keyboard on to the window it
  // owns that can take it, as the desktop does with a modal dialog's parent.
  if (!model_->IsEnabled(handle)) {
    if (const WindowHandle owned = ActivatableOwnedWindow(handle); owned && model_->Activate(owned)) {
      SyncActive();
      connection_->Flush();
      return;
    }
  }
  sent_active_ = model_->active_window();
}

WindowHandle XWindowMirror::ActivatableOwnedWindow(WindowHandle owner) const {
  // The newest window it owns that is shown, enabled and not minimized; else one further down.
  const std::vector<WindowHandle> windows = model_->windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (model_->GetOwner(*it) != owner || !model_->IsVisible(*it)) continue;
    if (model_->GetShowState(*it) == WindowShowState::kMinimized) continue;
    if (model_->IsEnabled(*it)) return *it;
    if (const WindowHandle below = ActivatableOwnedWindow(*it)) return below;
  }
  return 0;
}

void XWindowMirror::OnFocusOut(WindowHandle handle, const xcb_focus_out_event_t& event) {
  if (lost_ || event.mode == kNotifyGrab || event.mode == kNotifyUngrab) return;
  if (event.detail == kNotifyInferior || event.detail == kNotifyPointer || event.detail == kNotifyDetailNone)
    return;
  // The keyboard went elsewhere: the window is no longer the active one (a window of ours that
  // takes it next is activated by its focus-in).
  if (model_->active_window() != handle) return;
  // The window manager gave the keyboard to an owner that takes no input (a modal window's
  // parent, activated from the taskbar or by a click): that owner's focus-in hands it straight
  // back to this window, which stays active rather than hearing a blur and a focus.
  bool owner_disabled = false;
  for (WindowHandle up = model_->GetOwner(handle); up && !owner_disabled; up = model_->GetOwner(up))
    owner_disabled = !model_->IsEnabled(up);
  if (owner_disabled) {
    const XcbFunctions& xcb = connection_->xcb();
    xcb_get_input_focus_reply_t* focus = connection_->WaitReply(
        xcb.xcb_get_input_focus_reply, xcb.xcb_get_input_focus(connection_->connection()));
    const WindowHandle next = focus ? WindowOfX(focus->focus) : 0;
    free(focus);
    if (lost_) return;
    if (next && next != handle && !model_->IsEnabled(next) && ActivatableOwnedWindow(next) == handle) return;
  }
  sent_active_ = 0;
  model_->Deactivate(handle);
}

void XWindowMirror::OnMap(WindowHandle handle, bool mapped) {
  Record* record = Find(handle);
  if (!record || lost_) return;
  record->viewable = mapped;
}

void XWindowMirror::OnDestroyedElsewhere(WindowHandle handle) {
  // The mirror removes its handlers before it destroys a window: this one went by another client.
  Record* record = Find(handle);
  if (!record || lost_) return;
  NoteOwnerWindow(handle, 0);
  for (XWindowMirrorObserver* observer : std::vector<XWindowMirrorObserver*>(observers_))
    observer->OnXWindowDestroying(handle, record->window);
  record = Find(handle);
  if (!record) return;
  for (int32_t id : record->handlers) connection_->RemoveEventHandler(id);
  if (sent_active_ == handle) sent_active_ = 0;
  if (awaited_active_ == handle) awaited_active_ = 0;
  superseded_.erase(handle);
  mapped_before_request_.erase(handle);
  records_.erase(handle);
  // As a close from the desktop; a window that stays open gets a new X window.
  model_->RequestClose(handle);
  OnWindowModelChanged();
}

void XWindowMirror::OnLoss() {
  lost_ = true;
  for (auto& [handle, record] : records_) {
    NoteOwnerWindow(handle, 0);
    for (XWindowMirrorObserver* observer : std::vector<XWindowMirrorObserver*>(observers_))
      observer->OnXWindowDestroying(handle, record.window);
  }
  // During a sync the records are still in use; they go when it ends.
  if (!syncing_) records_.clear();
  if (model_->mirror() == this) model_->SetMirror(nullptr);
}

}  // namespace platform::x11
