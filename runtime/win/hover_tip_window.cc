/*
 * Opens a line of text as its own X window, drawn into a bitmap over the presenter's pixels. Show
 * builds the object and calls Open, which sizes and places the tip, creates the window, sets up
 * pixels and handlers, maps it and paints once; later Expose events paint it again. The tip lives
 * as long as the pointer Show returns, and the destructor takes the window down. A lost connection
 * sets connection_ to null, which keeps Paint and the destructor from using it.
 */
#include "runtime/win/hover_tip_window.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/color_type.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"

namespace runtime {

// In an area of 1920×1080 at the origin, a 100×22 tip for (1900, 1070) is pushed left to 1820. Its
// top at 1090 would end below 1080, so it goes to 1070 - 22 - 4 = 1044.
views::Rect PlaceHoverTip(const views::Size& size, int32_t x, int32_t y, const platform::ScreenRect& area) {
  const int32_t width = std::min(size.width, std::max(area.width, 1));
  const int32_t height = std::min(size.height, std::max(area.height, 1));
  const int32_t right = area.x + area.width;
  const int32_t bottom = area.y + area.height;
  // std::clamp needs its bounds in order; in an area of no width, right - width would lie left of
  // area.x.
  int32_t left = std::clamp(x, area.x, std::max(area.x, right - width));
  int32_t top = y + kHoverTipOffset;
  // No room below: above the point, clear of it.
  if (top + height > bottom) top = y - height - 4;
  top = std::clamp(top, area.y, std::max(area.y, bottom - height));
  return views::Rect(left, top, width, height);
}

std::unique_ptr<HoverTipWindow> HoverTipWindow::Show(const std::u16string& text, int32_t x, int32_t y) {
  // The display's mirror keeps the displays' work areas as the X server has them.
  platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForProcess();
  platform::x11::XConnection* connection = mirror ? mirror->connection() : nullptr;
  if (!connection || text.empty()) return nullptr;
  std::unique_ptr<HoverTipWindow> tip(new HoverTipWindow(connection, text));
  if (!tip->Open(x, y)) return nullptr;
  return tip;
}

HoverTipWindow::HoverTipWindow(platform::x11::XConnection* connection, std::u16string text)
    : connection_(connection), text_(std::move(text)) {}

HoverTipWindow::~HoverTipWindow() {
  if (!connection_) return;
  // The observer and the handlers capture this object, so they go before it does; the presenter
  // goes before the window it presents to.
  connection_->RemoveLossObserver(loss_observer_);
  for (int32_t id : handlers_) connection_->RemoveEventHandler(id);
  presenter_.reset();
  if (window_ && !connection_->lost()) {
    connection_->xcb().xcb_destroy_window(connection_->connection(), window_);
    connection_->Flush();
  }
}

bool HoverTipWindow::Open(int32_t x, int32_t y) {
  views::Font font;
  font.size = kHoverTipFontSize;
  // The last 2 is the border, one pixel a side: text 80 wide gives 80 + 8 + 2 = 90.
  const views::Size size{views::GetStringWidth(text_, font) + 2 * kHoverTipPadding + 2,
                         font.GetHeight() + 2 * kHoverTipPadding};
  bounds_ = PlaceHoverTip(size, x, y, platform::DisplayModel::Get().NearestToPoint(x, y).work_area);

  const platform::x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  window_ = connection_->GenerateId();
  if (!window_) return false;
  // The values follow the order of the mask bits, as X requires. Override-redirect (the 1) keeps
  // the window manager from placing or framing the tip.
  const uint32_t values[] = {kHoverTipBackgroundColor & 0x00FFFFFFu, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb.xcb_create_window(c, connection_->depth(), window_, connection_->root(), int16_t(bounds_.x()), int16_t(bounds_.y()),
                        uint16_t(std::max(bounds_.width(), 1)), uint16_t(std::max(bounds_.height(), 1)), 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->visual(),
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  connection_->InternAtoms({"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_PID"});
  const xcb_atom_t type = connection_->Atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                          1, &type);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
  // WM_CLASS holds two strings, instance and class, each with its own ending null, so sizeof is
  // the right length and strlen would stop after the first.
  static constexpr char kClass[] = "brontile\0Brontile";
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(kClass),
                          kClass);
  presenter_ = std::make_unique<platform::x11::XImagePresenter>(connection_, window_);
  // Paint draws straight into the presenter's pixels. Without them the bitmap stays empty, Paint
  // returns early and the window shows only its background colour.
  if (uint32_t* pixels = presenter_->Allocate(bounds_.width(), bounds_.height())) {
    graphics::InstallBitmapPixels(&bitmap_,
                                  graphics::MakeImageDescription(bounds_.width(), bounds_.height(),
                                                                 graphics::kNative32ColorType, graphics::kOpaqueAlphaType),
                                  pixels, uint64_t(bounds_.width()) * 4, nullptr, nullptr);
  }
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_EXPOSE, [this](const xcb_generic_event_t&) { Paint(); }));
  loss_observer_ = connection_->AddLossObserver([this] {
    presenter_.reset();
    handlers_.clear();
    connection_ = nullptr;
  });
  // Mapped before the first paint, since pixels sent to an unmapped window are lost.
  xcb.xcb_map_window(c, window_);
  Paint();
  connection_->Flush();
  return true;
}

void HoverTipWindow::Paint() {
  if (!connection_ || connection_->lost() || !presenter_ || !bitmap_.pixels()) return;
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap_);
  views::Canvas canvas(1, raster.get());
  const int32_t w = bounds_.width();
  const int32_t h = bounds_.height();
  canvas.FillRect(views::Rect(0, 0, w, h), kHoverTipBackgroundColor);
  canvas.FillRect(views::Rect(0, 0, w, 1), kHoverTipBorderColor);
  canvas.FillRect(views::Rect(0, h - 1, w, 1), kHoverTipBorderColor);
  canvas.FillRect(views::Rect(0, 0, 1, h), kHoverTipBorderColor);
  canvas.FillRect(views::Rect(w - 1, 0, 1, h), kHoverTipBorderColor);
  // The text starts inside the border and padding at 5 and may run to the right border, which
  // leaves it 4 pixels more than it measured.
  canvas.DrawStringRect(text_, kHoverTipTextColor, views::Rect(kHoverTipPadding + 1, 0, w - kHoverTipPadding - 2, h),
                        float(kHoverTipFontSize));
  presenter_->Present({{0, 0, w, h}});
}

}  // namespace runtime
