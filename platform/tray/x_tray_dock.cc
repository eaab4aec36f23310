/*
 * Shows icons in an X11 system tray by giving each one a small window and asking the tray's
 * manager to embed it. FindManager tracks the owner of the tray selection and docks or withdraws
 * the icons as owners come and go. Dock makes the window through MakeWindow, whose event handlers
 * lead to Paint for drawing and to OnButton and the observer for input. The images and tooltips
 * stay in icons_ when a window goes, so a new window can be filled from them. Once the connection
 * is lost, calls still update that record but send nothing to X.
 */
#include "platform/tray/x_tray_dock.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/system_metrics.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_image_presenter.h"
#include "platform/x11/x_window_mirror.h"

namespace platform {
namespace {

constexpr uint32_t kRequestDock = 0;
// _XEMBED_INFO: protocol version 0, mapped.
constexpr uint32_t kXEmbedMapped = 1;
// WM_NORMAL_HINTS flags: a minimum size, a base size.
constexpr uint32_t kSizeHintMinimum = 16;
constexpr uint32_t kSizeHintBase = 256;

constexpr uint8_t kLeftButton = 1;
constexpr uint8_t kMiddleButton = 2;
constexpr uint8_t kRightButton = 3;
constexpr int32_t kWheelStep = 120;

// Takes a position in source pixels, where 0.0 is the centre of the first one, and returns an
// opaque colour. The image must have at least one pixel and argb must hold width * height * 4
// bytes. SetIcon ensures both, and nothing is checked here.
uint32_t Blend(const StatusItemPixmap& image, double sx, double sy) {
  // Bilinear over the image's pixels, alpha-weighted, over the background.
  const int32_t w = image.width;
  const int32_t h = image.height;
  // Positions beyond the outermost pixel centres take the edge pixel's colour, which keeps the
  // indexes inside the image.
  sx = std::clamp(sx, 0.0, double(w - 1));
  sy = std::clamp(sy, 0.0, double(h - 1));
  const int32_t x0 = int32_t(sx);
  const int32_t y0 = int32_t(sy);
  // In the last column or row the neighbour is the pixel itself, so no read passes the end.
  const int32_t x1 = std::min(x0 + 1, w - 1);
  const int32_t y1 = std::min(y0 + 1, h - 1);
  const double fx = sx - x0;
  const double fy = sy - y0;
  double a = 0, r = 0, g = 0, b = 0;
  const std::pair<int32_t, int32_t> corners[] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  // The weights add up to 1. With fx 0.25 and fy 0 they are 0.75, 0.25, 0 and 0, so only the upper
  // two pixels count.
  const double weights[] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = &image.argb[(size_t(corners[i].second) * w + corners[i].first) * 4];
    // Colour counts in proportion to alpha, so whatever colour a fully transparent pixel stores
    // does not bleed into the edge. Halfway between opaque red and a transparent pixel, a is 0.5
    // and r is 127.5.
    const double alpha = p[0] / 255.0 * weights[i];
    a += alpha;
    r += p[1] * alpha;
    g += p[2] * alpha;
    b += p[3] * alpha;
  }
  auto channel = [&](double premultiplied, int shift) {
    const double back = double((kTrayDockBackground >> shift) & 0xFF);
    // The background fills whatever the alpha leaves open. At a = 0.5, half of the background's
    // channel is added to the colour sum, which already includes the alpha.
    const double value = premultiplied + back * (1 - a);
    return uint32_t(std::clamp(std::lround(value), 0L, 255L)) << shift;
  };
  return 0xFF000000u | channel(r, 16) | channel(g, 8) | channel(b, 0);
}

}  // namespace

// One icon and, while it is shown, its window. The id, pixmap and tooltip outlast the window;
// window, presenter and handlers are made and dropped together.
struct XTrayDock::Icon {
  int32_t id = 0;
  uint32_t window = 0;
  // Set once the dock request has been sent. The tray sends no answer that this code waits for.
  bool docked = false;
  StatusItemPixmap pixmap;
  std::string tooltip;
  // The size the tray last gave the window, kept current by the ConfigureNotify handler.
  int32_t width = kTrayDockIconSize;
  int32_t height = kTrayDockIconSize;
  std::unique_ptr<x11::XImagePresenter> presenter;
  std::vector<int32_t> handlers;
  // The last press that could start a double click (its button, server time and place), and whether
  // the press now held is the second of one.
  uint8_t last_button = 0;
  // Unsigned, so a difference stays right across a wrap: a press at 0xFFFFFFF0 followed by one at
  // 0x10 gives 32 milliseconds.
  uint32_t last_time = 0;
  int32_t last_x = 0;
  int32_t last_y = 0;
  bool second_press = false;
};

std::unique_ptr<XTrayDock> XTrayDock::Connect(XTrayDockObserver* observer) {
  return ConnectTo(x11::XConnection::Get(), observer);
}

std::unique_ptr<XTrayDock> XTrayDock::ConnectTo(x11::XConnection* connection, XTrayDockObserver* observer) {
  if (!connection || connection->lost()) return nullptr;
  return std::unique_ptr<XTrayDock>(new XTrayDock(connection, observer));
}

XTrayDock::XTrayDock(x11::XConnection* connection, XTrayDockObserver* observer)
    : connection_(connection), observer_(observer) {
  connection_->InternAtoms({"MANAGER", "_NET_SYSTEM_TRAY_OPCODE", "_XEMBED_INFO", "_NET_WM_NAME", "UTF8_STRING",
                            "_NET_WM_PID"});
  // Each screen has its own tray selection: screen 0 uses _NET_SYSTEM_TRAY_S0.
  selection_ = connection_->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(connection_->screen_number()));
  // A manager announces itself on the root window (MANAGER, to StructureNotify listeners).
  connection_->SelectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  // Managers of other selections announce themselves in the same way, so the handler compares the
  // selection atom in data32[1]. It is installed before the first FindManager call, so a tray that
  // starts in between is not missed.
  root_handler_ = connection_->AddEventHandler(connection_->root(), XCB_CLIENT_MESSAGE, [this](const xcb_generic_event_t& e) {
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(e);
    if (message.type != connection_->Atom("MANAGER") || message.format != 32 || message.data.data32[1] != selection_)
      return;
    FindManager();
  });
  // The server frees a client's windows when its connection goes, so the records are only cleared
  // and no request is sent. The null connection_ makes later calls skip their X work.
  loss_observer_ = connection_->AddLossObserver([this] {
    for (auto& [id, icon] : icons_) {
      icon->presenter.reset();
      icon->handlers.clear();
      icon->window = 0;
      icon->docked = false;
    }
    manager_ = 0;
    connection_ = nullptr;
  });
  FindManager();
}

// Calls the observer through DestroyWindow for icons that still have a window, so the observer
// must outlive this object.
XTrayDock::~XTrayDock() {
  if (!connection_ || connection_->lost()) return;
  for (auto& [id, icon] : icons_) DestroyWindow(*icon);
  connection_->RemoveEventHandler(root_handler_);
  connection_->RemoveEventHandler(manager_handler_);
  connection_->RemoveLossObserver(loss_observer_);
  connection_->Flush();
}

// Reads the selection's owner and moves the icons over if it has changed. It is called at the
// start, on each announcement and after a manager's window is destroyed. A failed query counts as
// no manager.
void XTrayDock::FindManager() {
  if (!connection_ || connection_->lost()) return;
  const x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  xcb_get_selection_owner_reply_t* owner =
      connection_->WaitReply(xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(c, selection_));
  const uint32_t manager = owner ? owner->owner : 0;
  free(owner);
  // A repeated announcement by the same manager must not dock the icons again.
  if (manager == manager_) return;
  if (manager_handler_) connection_->RemoveEventHandler(manager_handler_);
  manager_handler_ = 0;
  manager_ = manager;
  // Icons docked in a tray that is gone are taken in by the new one from scratch.
  for (auto& [id, icon] : icons_) {
    if (icon->docked) DestroyWindow(*icon);
  }
  if (!manager_) return;
  // The manager's window belongs to another client, and its DestroyNotify only arrives once this
  // mask is selected on it.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb.xcb_change_window_attributes(c, manager_, XCB_CW_EVENT_MASK, &mask);
  manager_handler_ = connection_->AddEventHandler(manager_, XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
    const auto& gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
    if (gone.window != manager_) return;
    connection_->RemoveEventHandler(manager_handler_);
    manager_handler_ = 0;
    manager_ = 0;
    for (auto& [id, icon] : icons_) {
      if (icon->docked) DestroyWindow(*icon);
    }
    connection_->Flush();
    // A new manager may have taken the selection before this one's window went.
    FindManager();
  });
  if (enabled_) {
    for (auto& [id, icon] : icons_) Dock(*icon);
  }
  connection_->Flush();
}

// Disabling destroys the windows but keeps the icons, so enabling can dock them again with their
// image and tooltip. The flag is stored even without a connection or a tray, and FindManager reads
// it when a tray appears.
void XTrayDock::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!connection_ || connection_->lost()) return;
  for (auto& [id, icon] : icons_) {
    if (enabled_)
      Dock(*icon);
    else
      DestroyWindow(*icon);
  }
  connection_->Flush();
}

void XTrayDock::AddIcon(int32_t id) {
  auto icon = std::make_unique<Icon>();
  icon->id = id;
  // Taken before the pointer moves into the map. It stays valid because only the unique_ptr moves,
  // not the Icon.
  Icon& added = *icon;
  // An earlier icon with this id goes first. Overwriting its map entry alone would leave its
  // window and handlers behind.
  RemoveIcon(id);
  icons_[id] = std::move(icon);
  if (enabled_) Dock(added);
  if (connection_) connection_->Flush();
}

void XTrayDock::RemoveIcon(int32_t id) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return;
  DestroyWindow(*found->second);
  icons_.erase(found);
  if (connection_) connection_->Flush();
}

void XTrayDock::SetIcon(int32_t id, StatusItemPixmap pixmap) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return;
  // The byte count must match the size exactly, 1936 bytes for a 22 by 22 image, because Blend
  // indexes the data unchecked. Anything else becomes an empty pixmap, which Paint shows as plain
  // background.
  if (pixmap.width <= 0 || pixmap.height <= 0 || pixmap.argb.size() != size_t(pixmap.width) * pixmap.height * 4)
    pixmap = StatusItemPixmap();
  found->second->pixmap = std::move(pixmap);
  Paint(*found->second);
}

// Keeps the text and, if there is a window, writes it as the window's title. MakeWindow calls this
// again for a window made later.
void XTrayDock::SetToolTip(int32_t id, const std::string& text) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return;
  Icon& icon = *found->second;
  icon.tooltip = text;
  if (!icon.window || !connection_ || connection_->lost()) return;
  const x11::XcbFunctions& xcb = connection_->xcb();
  xcb.xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, icon.window, connection_->Atom("_NET_WM_NAME"),
                          connection_->Atom("UTF8_STRING"), 8, uint32_t(text.size()), text.data());
  xcb.xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, icon.window, XCB_ATOM_WM_NAME,
                          XCB_ATOM_STRING, 8, uint32_t(text.size()), text.data());
  connection_->Flush();
}

uint32_t XTrayDock::WindowOf(int32_t id) const {
  auto found = icons_.find(id);
  return found == icons_.end() ? 0 : found->second->window;
}

// The tray moves the window into one of its own, so the position is asked of the server each time
// by translating the window's origin to root coordinates. The size comes from the last
// ConfigureNotify. Nothing is returned for an icon that is not docked.
std::optional<XTrayDock::Bounds> XTrayDock::BoundsOf(int32_t id) const {
  auto found = icons_.find(id);
  if (found == icons_.end() || !found->second->docked || !found->second->window || !connection_ || connection_->lost())
    return std::nullopt;
  const Icon& icon = *found->second;
  const x11::XcbFunctions& xcb = connection_->xcb();
  xcb_translate_coordinates_reply_t* at = connection_->WaitReply(
      xcb.xcb_translate_coordinates_reply,
      xcb.xcb_translate_coordinates(connection_->connection(), icon.window, connection_->root(), 0, 0));
  if (!at) return std::nullopt;
  Bounds bounds{at->dst_x, at->dst_y, icon.width, icon.height};
  free(at);
  return bounds;
}

// Gives root coordinates, like the positions passed to the observer, and waits for the server's
// reply.
std::optional<std::pair<int32_t, int32_t>> XTrayDock::PointerPosition() const {
  if (!connection_ || connection_->lost()) return std::nullopt;
  const x11::XcbFunctions& xcb = connection_->xcb();
  xcb_query_pointer_reply_t* pointer = connection_->WaitReply(
      xcb.xcb_query_pointer_reply, xcb.xcb_query_pointer(connection_->connection(), connection_->root()));
  if (!pointer) return std::nullopt;
  std::pair<int32_t, int32_t> at{pointer->root_x, pointer->root_y};
  free(pointer);
  return at;
}

// Creates the window and its handlers but does not dock it, and does nothing if there already is
// one. The window is not mapped here: _XEMBED_INFO asks the tray to do that.
void XTrayDock::MakeWindow(Icon& icon) {
  if (icon.window || !connection_ || connection_->lost()) return;
  const x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const uint32_t window = connection_->GenerateId();
  if (!window) return;
  // xcb reads these values in the order of the mask's bits, so the background pixel must precede
  // the event mask.
  const uint32_t values[] = {kTrayDockBackground & 0x00FFFFFFu,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                                 XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION};
  xcb.xcb_create_window(c, connection_->depth(), window, connection_->root(), 0, 0, kTrayDockIconSize,
                        kTrayDockIconSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->visual(),
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  icon.window = window;
  icon.width = icon.height = kTrayDockIconSize;
  const uint32_t info[] = {0, kXEmbedMapped};
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection_->Atom("_XEMBED_INFO"),
                          connection_->Atom("_XEMBED_INFO"), 32, 2, info);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection_->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
  // Trays size an embedded window by its size hints: at least this, and this to start with.
  uint32_t hints[18] = {};
  // In this property, words 5 and 6 are the minimum width and height, and words 15 and 16 the base
  // width and height. The flags word says which of them are set.
  hints[0] = kSizeHintMinimum | kSizeHintBase;
  hints[5] = hints[6] = kTrayDockIconSize;
  hints[15] = hints[16] = kTrayDockIconSize;
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                          hints);
  // The application's class, as its windows have it: trays that name their icons read it.
  const std::string window_class = x11::GetWindowClassProperty();
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          uint32_t(window_class.size()), window_class.data());
  icon.presenter = std::make_unique<x11::XImagePresenter>(connection_, window);
  // The handlers keep the id instead of a reference to the icon, so an event that arrives after
  // the icon was removed finds nothing and is ignored.
  const int32_t id = icon.id;
  icon.handlers.push_back(connection_->AddEventHandler(window, XCB_EXPOSE, [this, id](const xcb_generic_event_t&) {
    auto found = icons_.find(id);
    if (found != icons_.end()) Paint(*found->second);
  }));
  icon.handlers.push_back(
      connection_->AddEventHandler(window, XCB_CONFIGURE_NOTIFY, [this, id](const xcb_generic_event_t& e) {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
        auto found = icons_.find(id);
        if (found == icons_.end() || configure.window != found->second->window) return;
        Icon& changed = *found->second;
        // The tray may only have moved the window. Drawing again is needed just for a new size.
        if (configure.width == changed.width && configure.height == changed.height) return;
        changed.width = configure.width;
        changed.height = configure.height;
        Paint(changed);
      }));
  icon.handlers.push_back(connection_->AddEventHandler(window, XCB_DESTROY_NOTIFY, [this, id](const xcb_generic_event_t& e) {
    // The tray destroyed the window (its own going takes its children along): the icon is docked
    // again when a tray next takes icons in.
    const auto& gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
    auto found = icons_.find(id);
    // A notice about an earlier window of this icon must not clear the record of the present one.
    if (found == icons_.end() || gone.window != found->second->window) return;
    Icon& lost = *found->second;
    for (int32_t handler : lost.handlers) connection_->RemoveEventHandler(handler);
    lost.handlers.clear();
    lost.presenter.reset();
    lost.window = 0;
    lost.docked = false;
  }));
  icon.handlers.push_back(connection_->AddEventHandler(window, XCB_BUTTON_PRESS, [this, id](const xcb_generic_event_t& e) {
    OnButton(id, &e, true);
  }));
  icon.handlers.push_back(connection_->AddEventHandler(window, XCB_BUTTON_RELEASE, [this, id](const xcb_generic_event_t& e) {
    OnButton(id, &e, false);
  }));
  icon.handlers.push_back(connection_->AddEventHandler(window, XCB_ENTER_NOTIFY, [this, id](const xcb_generic_event_t& e) {
    // A grab that ends with the pointer on the icon (its menu closed there) brings the pointer back
    // to it, as the grab's start took it away: both are crossings the user sees.
    const auto& enter = reinterpret_cast<const xcb_enter_notify_event_t&>(e);
    if (enter.mode == XCB_NOTIFY_MODE_NORMAL || enter.mode == XCB_NOTIFY_MODE_UNGRAB)
      observer_->OnDockPointerEntered(id, enter.root_x, enter.root_y);
  }));
  icon.handlers.push_back(connection_->AddEventHandler(
      window, XCB_LEAVE_NOTIFY, [this, id](const xcb_generic_event_t& e) {
        const auto& leave = reinterpret_cast<const xcb_leave_notify_event_t&>(e);
        observer_->OnDockPointerLeft(id, leave.root_x, leave.root_y);
      }));
  icon.handlers.push_back(
      connection_->AddEventHandler(window, XCB_MOTION_NOTIFY, [this, id](const xcb_generic_event_t& e) {
        const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
        observer_->OnDockPointerMoved(id, motion.root_x, motion.root_y);
      }));
  // Possible only now that icon.window is set, as SetToolTip writes nothing without it.
  if (!icon.tooltip.empty()) SetToolTip(icon.id, icon.tooltip);
}

// Without a manager no window is made; FindManager calls this again when one appears. An icon
// already docked is not requested twice.
void XTrayDock::Dock(Icon& icon) {
  if (!manager_ || !connection_ || connection_->lost()) return;
  MakeWindow(icon);
  if (!icon.window || icon.docked) return;
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = manager_;
  message.type = connection_->Atom("_NET_SYSTEM_TRAY_OPCODE");
  message.data.data32[0] = XCB_CURRENT_TIME;
  message.data.data32[1] = kRequestDock;
  message.data.data32[2] = icon.window;
  // With an empty event mask the X server delivers the message to the client that created the
  // manager's window.
  connection_->xcb().xcb_send_event(connection_->connection(), 0, manager_, XCB_EVENT_MASK_NO_EVENT,
                                    reinterpret_cast<const char*>(&message));
  icon.docked = true;
}

// Takes the window down but leaves the icon in icons_, and does nothing without a window. It does
// not flush, which is left to the callers.
void XTrayDock::DestroyWindow(Icon& icon) {
  if (!icon.window) return;
  // Lets the observer end any hover, since no leave event can follow once the handlers are gone.
  // The zeros are not a real pointer position.
  observer_->OnDockPointerLeft(icon.id, 0, 0);
  if (connection_ && !connection_->lost()) {
    // The handlers go first, so the DestroyNotify caused below does not reach them, and the
    // presenter goes while its window still exists.
    for (int32_t handler : icon.handlers) connection_->RemoveEventHandler(handler);
    icon.presenter.reset();
    connection_->xcb().xcb_destroy_window(connection_->connection(), icon.window);
  }
  icon.handlers.clear();
  icon.presenter.reset();
  icon.window = 0;
  icon.docked = false;
}

// Redraws the whole window from the stored image. It does nothing without a window, so SetIcon may
// come before docking: the Expose event draws the image later.
void XTrayDock::Paint(Icon& icon) {
  if (!icon.window || !icon.presenter || !connection_ || connection_->lost()) return;
  const int32_t width = std::max(icon.width, 1);
  const int32_t height = std::max(icon.height, 1);
  // The buffer is reused while the size stays the same, and allocated anew after a resize.
  uint32_t* pixels = icon.presenter->width() == width && icon.presenter->height() == height
                         ? icon.presenter->pixels()
                         : icon.presenter->Allocate(width, height);
  if (!pixels) return;
  std::fill(pixels, pixels + size_t(width) * height, kTrayDockBackground);
  const StatusItemPixmap& image = icon.pixmap;
  if (image.width > 0 && image.height > 0) {
    // The image fills the window's shorter side, centred, its aspect kept.
    const double scale = std::min(double(width) / image.width, double(height) / image.height);
    // A 48 by 24 image in a 24 by 32 window has scale 0.5 and is shown as 24 by 12, with left 0
    // and top 10. The minimum of 1 keeps a very thin image visible: 100 by 1 in a 22 by 22 window
    // would otherwise round to height 0.
    const int32_t shown_width = std::max<int32_t>(1, int32_t(std::lround(image.width * scale)));
    const int32_t shown_height = std::max<int32_t>(1, int32_t(std::lround(image.height * scale)));
    const int32_t left = (width - shown_width) / 2;
    const int32_t top = (height - shown_height) / 2;
    for (int32_t y = 0; y < shown_height; ++y) {
      for (int32_t x = 0; x < shown_width; ++x) {
        // Maps pixel centres to pixel centres. At scale 0.5, x = 0 gives 0.5, midway between the
        // first two source pixels; without the half-pixel shifts the image would sit off centre.
        const double sx = (x + 0.5) / scale - 0.5;
        const double sy = (y + 0.5) / scale - 0.5;
        pixels[size_t(top + y) * width + left + x] = Blend(image, sx, sy);
      }
    }
  }
  icon.presenter->Present({{0, 0, width, height}});
  connection_->Flush();
}

// Turns raw button events into clicks. Presses scroll or update the double-click record, and
// releases report the click.
void XTrayDock::OnButton(int32_t id, const void* event, bool press) {
  const auto& button = *static_cast<const xcb_button_press_event_t*>(event);
  auto found = icons_.find(id);
  if (found == icons_.end()) return;
  Icon& icon = *found->second;
  const int32_t x = button.root_x;
  const int32_t y = button.root_y;
  // A wheel notch is a press alone; the others act at the release over the icon, as a button does.
  if (press) {
    // Buttons 4 and 5 are the vertical wheel and 6 and 7 the horizontal one. Buttons 4 and 6 give
    // +120, 5 and 7 give -120.
    if (button.detail == 4 || button.detail == 5)
      observer_->OnDockScrolled(id, button.detail == 4 ? kWheelStep : -kWheelStep, false);
    else if (button.detail == 6 || button.detail == 7)
      observer_->OnDockScrolled(id, button.detail == 6 ? kWheelStep : -kWheelStep, true);
    // Wheel and extra buttons stop here, so a notch between two clicks does not disturb the
    // double-click record.
    if (button.detail < kLeftButton || button.detail > kRightButton) return;
    // A second press of the same button soon after the first, near it, makes a double click; a third
    // starts anew. Server times wrap, so they are compared as differences.
    icon.second_press = !icon.second_press && icon.last_button == button.detail &&
                        button.time - icon.last_time <= GetDoubleClickTime() &&
                        std::abs(x - icon.last_x) <= kMetricDoubleClickWidth / 2 &&
                        std::abs(y - icon.last_y) <= kMetricDoubleClickHeight / 2;
    // Recorded after the test above, which needs the previous press. Four quick presses give
    // second_press false, true, false, true.
    icon.last_button = button.detail;
    icon.last_time = button.time;
    icon.last_x = x;
    icon.last_y = y;
    return;
  }
  // X sends the release to the window that got the press even if the pointer has left it. Letting
  // go outside the icon therefore cancels the click.
  if (button.event_x < 0 || button.event_y < 0 || button.event_x >= icon.width || button.event_y >= icon.height) return;
  // The button is compared too, so with two buttons down, releasing the one pressed earlier does
  // not count as a double click.
  const bool twice = icon.second_press && icon.last_button == button.detail;
  switch (button.detail) {
    case kLeftButton:
      // A double click arrives as OnDockActivated for the first click and OnDockDoubleClicked for
      // the second, not as a second activation.
      if (twice) return observer_->OnDockDoubleClicked(id, x, y);
      return observer_->OnDockActivated(id, x, y);
    case kMiddleButton:
      // Both clicks of a middle double click are secondary activations.
      return observer_->OnDockSecondaryActivated(id, x, y);
    case kRightButton:
      // The second click of a right double click asks for nothing.
      if (twice) return;
      return observer_->OnDockMenuWanted(id, x, y);
    default:
      return;
  }
}

}  // namespace platform
