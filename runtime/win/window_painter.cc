/*
 * Keeps a bitmap of a widget's root view and brings it to an X window. Damage and exposures post
 * one task; that task, or a capture directly, runs PaintNow, which lays out, makes sure of pixels,
 * paints what is damaged and presents it. A single opaque fill takes a shortcut: the server draws
 * it, and owed_ remembers it until SettleOwedFill puts it into the bitmap, so whatever reads or
 * paints the bitmap must settle first. Detach ends the X side and also drops the bitmap, whose
 * memory may be the presenter's.
 */
#include "runtime/win/window_painter.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/location.h"
#include "base/task/task_runner.h"
#include "engine/views/canvas.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/paint.h"
#include "platform/x11/x_connection.h"

namespace runtime {
namespace {

// The map is allocated once and never deleted, so a lookup stays valid even while other statics
// are destroyed at exit. It holds plain pointers: each painter removes its own entry when it or
// its widget goes.
std::map<const views::Widget*, WindowPainter*>& Painters() {
  static auto* painters = new std::map<const views::Widget*, WindowPainter*>();
  return *painters;
}

// The pixels a rectangle of units covers at `scale`, clipped to width x height.
platform::x11::PresentRect PixelRect(const views::Rect& rect, float scale, int32_t width, int32_t height) {
  // Left and top round down, right and bottom round up, so a partly covered pixel counts as
  // covered. At scale 1.5, units 1 to 3 span 1.5 to 4.5 and give pixels 1 to 5. A rectangle wholly
  // outside clamps both edges to the same bound and comes out with no size.
  const int32_t left = std::clamp<int32_t>(int32_t(std::floor(rect.x() * double(scale))), 0, width);
  const int32_t top = std::clamp<int32_t>(int32_t(std::floor(rect.y() * double(scale))), 0, height);
  const int32_t right = std::clamp<int32_t>(int32_t(std::ceil(rect.right() * double(scale))), 0, width);
  const int32_t bottom = std::clamp<int32_t>(int32_t(std::ceil(rect.bottom() * double(scale))), 0, height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// The units that cover a pixel rectangle at `scale`.
views::Rect UnitRect(const platform::x11::PresentRect& pixels, float scale) {
  // Rounds outward too, so going to pixels and back can only grow. Pixels 1 to 5 at scale 1.5 are
  // 0.67 to 3.33 units, which gives units 0 to 4.
  const int32_t left = int32_t(std::floor(pixels.x / double(scale)));
  const int32_t top = int32_t(std::floor(pixels.y / double(scale)));
  const int32_t right = int32_t(std::ceil((pixels.x + pixels.width) / double(scale)));
  const int32_t bottom = int32_t(std::ceil((pixels.y + pixels.height) / double(scale)));
  return views::Rect(left, top, right - left, bottom - top);
}

uint32_t BackgroundOf(const views::Widget* widget) {
  // The display keeps no alpha: the colour is drawn opaque.
  const std::optional<uint32_t> color =
      widget->window_model() ? widget->window_model()->GetBackgroundColor(widget->window()) : std::nullopt;
  // The alpha bits are forced on, so a translucent or zero-alpha colour from the model still
  // clears to full opacity.
  return color.value_or(kDefaultWindowBackground) | 0xFF000000u;
}

// The parts of `units` (root units) that no opaque view of the root covers.
std::vector<views::Rect> BareParts(const views::View& root, const views::Rect& units) {
  // Starts with the whole area as one part and lets the view tree cut its opaque cover out of the
  // list in place. An empty list means that the views hide the background everywhere.
  std::vector<views::Rect> bare{units};
  root.RemoveOpaqueCover(root.GetLocalBounds(), &bare);
  return bare;
}

// Clears the parts to `color`: the views paint the rest whole.
void ClearParts(graphics::DrawingCanvas* canvas, const std::vector<views::Rect>& parts, float scale, uint32_t color) {
  if (parts.empty()) return;
  graphics::Paint paint;
  graphics::SetPaintColor(&paint, color);
  // At the scale the views' own fills take, so that the parts meet theirs pixel for pixel.
  const double s = scale;
  for (const views::Rect& r : parts)
    graphics::DrawCanvasRect(canvas, {float(r.x() * s), float(r.y() * s), float(r.right() * s), float(r.bottom() * s)},
                             paint);
}

// Whether the painting recorded is one opaque fill over all of `pixels`; its colour then.
bool OneOpaqueFill(const std::vector<views::CanvasCall>& calls, const platform::x11::PresentRect& pixels,
                   uint32_t* color) {
  // Even one further call disqualifies the painting, because the server is handed only one
  // rectangle and one colour. The recorded rectangle is compared directly with pixels, so a fill
  // ending at 99.5 does not cover pixels ending at 100. `color` is written only on success.
  if (calls.size() != 1) return false;
  const views::CanvasCall& call = calls.front();
  if (call.kind != views::CanvasCall::Kind::kFillRect || views::ColorAlpha(call.flags.color) != 0xFF) return false;
  const views::RectF& r = call.rect;
  if (r.x > pixels.x || r.y > pixels.y || r.x + r.width < double(pixels.x) + pixels.width ||
      r.y + r.height < double(pixels.y) + pixels.height)
    return false;
  *color = call.flags.color;
  return true;
}

}  // namespace

WindowPainter::WindowPainter(views::Widget* widget, platform::x11::XWindowMirror* mirror)
    : widget_(widget), mirror_(mirror) {
  // The scale is read before anything can paint. No presenter exists yet, so the damage scheduled
  // below posts no task: it waits for OnXWindowCreated or a capture.
  scale_ = widget_->GetDeviceScaleFactor();
  Painters()[widget_] = this;
  widget_->SetPaintListener(this);
  widget_->AddObserver(this);
  if (mirror_) mirror_->AddObserver(this);
  widget_->SchedulePaint();
}

WindowPainter::~WindowPainter() {
  // Detach comes first because it needs the mirror's connection to remove the expose handler,
  // which holds `this`. If the widget was destroyed earlier, OnWidgetDestroying has nulled both
  // pointers and the rest is skipped.
  Detach();
  if (mirror_) mirror_->RemoveObserver(this);
  if (widget_) {
    widget_->SetPaintListener(nullptr);
    widget_->RemoveObserver(this);
    Painters().erase(widget_);
  }
}

WindowPainter* WindowPainter::ForWidget(const views::Widget* widget) {
  auto found = Painters().find(widget);
  return found != Painters().end() ? found->second : nullptr;
}

void WindowPainter::PixelSize(int32_t* width, int32_t* height) const {
  // With no widget or no root view the size is 0 x 0, which callers take as nothing to draw.
  // Fractions round up: 101 units at scale 1.25 are 126.25, so 127 pixels. Each side stops at
  // 16384.
  const views::View* root = widget_ ? widget_->GetRootView() : nullptr;
  const views::Size size = root ? root->size() : views::Size();
  *width = std::clamp<int32_t>(int32_t(std::ceil(size.width * double(scale_))), 0, 16384);
  *height = std::clamp<int32_t>(int32_t(std::ceil(size.height * double(scale_))), 0, 16384);
}

bool WindowPainter::EnsurePixels() {
  int32_t width = 0, height = 0;
  PixelSize(&width, &height);
  // A window larger than 2^26 pixels (256 MiB) is not drawn.
  if (width <= 0 || height <= 0 || int64_t{width} * height > (int64_t{1} << 26)) {
    bitmap_ = graphics::Bitmap();
    return false;
  }
  // Pixels of the right size are kept with their contents, and with any owed fill, so that only
  // the damage needs painting.
  if (bitmap_.pixels() && bitmap_.width() == width && bitmap_.height() == height) return true;
  bitmap_ = graphics::Bitmap();
  // An owed fill belongs to the pixels just dropped. Losing it costs nothing, since new pixels are
  // damaged whole below.
  owed_.reset();
  own_ = graphics::Bitmap();
  // The presenter's image is preferred because it can be sent without another copy of the window.
  // With no presenter, or when it gives no memory, the painter allocates its own bitmap.
  uint32_t* pixels = presenter_ ? presenter_->Allocate(width, height) : nullptr;
  if (pixels) {
    const graphics::ImageDescription description =
        graphics::MakeImageDescription(width, height, graphics::kNative32ColorType, graphics::kOpaqueAlphaType);
    // Rows are packed at four bytes a pixel. The bitmap borrows this memory, so it must not be
    // used after the presenter is gone.
    if (!graphics::InstallBitmapPixels(&bitmap_, description, pixels, uint64_t(width) * 4, nullptr, nullptr))
      bitmap_ = graphics::Bitmap();
  } else if (graphics::TryAllocNative32BitmapPixels(&own_, width, height, true)) {
    bitmap_ = own_;
  }
  if (!bitmap_.pixels()) return false;
  // New pixels hold nothing yet.
  widget_->SchedulePaint();
  return true;
}

void WindowPainter::SchedulePaint() {
  // Any number of damages and exposures before the task runs share that one task.
  if (paint_posted_) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  // Without a task runner the flag stays false, so the next damage tries again.
  if (!runner) return;
  paint_posted_ = true;
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                        [](base::WeakReference<WindowPainter> painter) {
                                                          if (WindowPainter* self = painter.get()) {
                                                            // The flag is cleared before painting, so damage
                                                            // raised during the paint can post a new task. The
                                                            // weak reference makes the task do nothing if the
                                                            // painter has died meanwhile.
                                                            self->paint_posted_ = false;
                                                            self->PaintNow();
                                                          }
                                                        },
                                                        weak_factory_.GetWeakReference()));
}

void WindowPainter::OnWidgetPaintScheduled(views::Widget* widget) {
  // Without a display nothing looks at the pixels until a capture asks.
  if (presenter_) SchedulePaint();
}

platform::x11::PresentRect WindowPainter::PaintNow() {
  if (!widget_ || widget_->IsClosed() || !widget_->GetRootView()) return {};
  // Layout goes first because it can change the root's size. EnsurePixels comes next because new
  // pixels damage everything, and only then is the damaged rectangle read.
  widget_->RunPendingLayout();
  if (!EnsurePixels()) return {};
  const platform::x11::PresentRect pixels =
      PixelRect(widget_->damaged_rect(), scale_, bitmap_.width(), bitmap_.height());
  // Exposures are taken only once there are pixels to send; after the early returns above they
  // stay queued. The clear gives the moved-from vector a definite empty state.
  std::vector<platform::x11::PresentRect> sent = std::move(exposed_);
  exposed_.clear();
  if (pixels.width > 0 && pixels.height > 0) {
    // The damage grows to whole pixels, so that what is cleared is what the views repaint.
    const views::Rect units = UnitRect(pixels, scale_);
    widget_->SchedulePaintInRect(units);
    views::View* root = widget_->GetRootView();
    const std::vector<views::Rect> bare = BareParts(*root, units);
    // Damage that one opaque view fills whole with one colour goes to the server as that fill; the
    // window's own pixels take it when they are next read or painted.
    if (presenter_ && bare.empty() && sent.empty()) {
      // A trial painting into a canvas that only records, clipped to the damage. If it is anything
      // but one covering fill, the views are painted again below, this time into the bitmap.
      views::Canvas record(scale_);
      record.Save();
      record.ClipRect(widget_->damaged_rect().Intersect(root->GetLocalBounds()));
      root->Paint(&record);
      record.Restore();
      uint32_t color = 0;
      if (OneOpaqueFill(record.calls(), pixels, &color)) {
        widget_->PaintDamage(nullptr);
        // An older fill that the new one does not cover goes into the pixels first.
        if (owed_ && !(pixels.x <= owed_->rect.x && pixels.y <= owed_->rect.y &&
                       pixels.x + pixels.width >= owed_->rect.x + owed_->rect.width &&
                       pixels.y + pixels.height >= owed_->rect.y + owed_->rect.height))
          SettleOwedFill();
        // Only one fill can be owed. If 0 to 50 is owed and the new fill covers 0 to 100, the old
        // one is simply replaced; if the new one covers only 0 to 20, the old one has just been
        // drawn into the bitmap.
        owed_ = OwedFill{pixels, color};
        ++paints_;
        presenter_->PresentFill(pixels, color);
        return pixels;
      }
    }
    // The older fill must land before the new painting, or it would later overwrite it.
    SettleOwedFill();
    std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap_);
    // Bare parts come from units and can reach past the pixels being updated; the clip holds all
    // drawing to the rectangle that is sent.
    graphics::ClipCanvasRect(raster.get(),
                             {float(pixels.x), float(pixels.y), float(pixels.x + pixels.width),
                              float(pixels.y + pixels.height)},
                             1, graphics::kClipEdgeHard);
    ClearParts(raster.get(), bare, scale_, BackgroundOf(widget_));
    views::Canvas canvas(scale_, raster.get());
    widget_->PaintDamage(&canvas);
    ++paints_;
    sent.push_back(pixels);
  } else {
    // The damage covers no pixel of the bitmap, so nothing is drawn, but exposed parts may still
    // have to be sent.
    widget_->PaintDamage(nullptr);
  }
  if (presenter_ && !sent.empty()) {
    // Exposed parts go up from the pixels: they hold every fill first.
    SettleOwedFill();
    presenter_->Present(sent);
  }
  // Only the painted rectangle is answered; parts sent because of exposures are not in it.
  return pixels;
}

void WindowPainter::SettleOwedFill() {
  if (!owed_) return;
  // Copied and reset first, so the fill is drawn at most once. Without pixels it is dropped.
  const OwedFill owed = *owed_;
  owed_.reset();
  if (!bitmap_.pixels()) return;
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap_);
  graphics::Paint paint;
  graphics::SetPaintColor(&paint, owed.color);
  graphics::DrawCanvasRect(raster.get(),
                           {float(owed.rect.x), float(owed.rect.y), float(owed.rect.x + owed.rect.width),
                            float(owed.rect.y + owed.rect.height)},
                           paint);
}

graphics::Bitmap WindowPainter::Capture() {
  PaintNow();
  // PaintNow may have sent its damage as a server fill alone, leaving the bitmap behind; settling
  // brings it level before the copy.
  SettleOwedFill();
  if (!bitmap_.pixels()) return graphics::Bitmap();
  // A copy: the window's own pixels change with its next paint.
  graphics::Bitmap copy;
  if (!graphics::TryAllocNative32BitmapPixels(&copy, bitmap_.width(), bitmap_.height(), true)) return graphics::Bitmap();
  graphics::ReadBitmapPixels(bitmap_, copy.info(), copy.pixels(), copy.row_bytes(), 0, 0);
  return copy;
}

bool WindowPainter::CopyRect(const views::Rect& rect_in_root, graphics::Bitmap* out) {
  PaintNow();
  SettleOwedFill();
  if (!bitmap_.pixels()) return false;
  // The rectangle is clipped, so one partly outside the window yields a smaller bitmap than asked
  // for, and one wholly outside yields false. `out` is left alone on every failure.
  const platform::x11::PresentRect pixels = PixelRect(rect_in_root, scale_, bitmap_.width(), bitmap_.height());
  if (pixels.width <= 0 || pixels.height <= 0) return false;
  graphics::Bitmap copy;
  if (!graphics::TryAllocNative32BitmapPixels(&copy, pixels.width, pixels.height, true)) return false;
  if (!graphics::ReadBitmapPixels(bitmap_, copy.info(), copy.pixels(), copy.row_bytes(), pixels.x, pixels.y))
    return false;
  *out = copy;
  return true;
}

graphics::Bitmap WindowPainter::PaintOffscreen() const {
  int32_t width = 0, height = 0;
  PixelSize(&width, &height);
  graphics::Bitmap bitmap;
  // A null widget or root view gives size 0 and returns here, which is why the code below can
  // dereference both.
  if (width <= 0 || height <= 0 || int64_t{width} * height > (int64_t{1} << 26) ||
      !graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, true))
    return graphics::Bitmap();
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap);
  // The whole window is cleared and painted without touching the damage, the owed fill or the
  // paint count, so the window's next paint is unaffected. Pending layout is not run: the views
  // are drawn as they stand.
  ClearParts(raster.get(), BareParts(*widget_->GetRootView(), UnitRect({0, 0, width, height}, scale_)), scale_,
             BackgroundOf(widget_));
  views::Canvas canvas(scale_, raster.get());
  widget_->GetRootView()->Paint(&canvas);
  return bitmap;
}

void WindowPainter::OnWidgetDestroying(views::Widget* widget) {
  // Must run while mirror_ and widget_ are still set. Both are nulled afterwards, so the
  // destructor does not unregister a second time.
  Detach();
  if (mirror_) mirror_->RemoveObserver(this);
  mirror_ = nullptr;
  widget_->SetPaintListener(nullptr);
  widget_->RemoveObserver(this);
  Painters().erase(widget_);
  widget_ = nullptr;
}

void WindowPainter::OnWidgetScaleFactorChanged(views::Widget* widget, float scale_factor) {
  scale_ = scale_factor;
  // Dropped even if the pixel size comes out the same, since its contents and the owed rectangle
  // were made at the old scale.
  bitmap_ = graphics::Bitmap();
  owed_.reset();
  widget_->SchedulePaint();
}

void WindowPainter::OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) {
  if (!widget_ || window != widget_->window() || !mirror_ || !mirror_->connection()) return;
  // Removes the handler and image of an earlier X window, if there was one, before this one takes
  // their place.
  Detach();
  platform::x11::XConnection* connection = mirror_->connection();
  x_window_ = x_window;
  presenter_ = std::make_unique<platform::x11::XImagePresenter>(connection, x_window);
  expose_handler_ = connection->AddEventHandler(x_window, XCB_EXPOSE, [this](const xcb_generic_event_t& event) {
    const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
    OnExpose({expose.x, expose.y, expose.width, expose.height});
  });
  // The pixels move into the window's image.
  bitmap_ = graphics::Bitmap();
  owed_.reset();
  widget_->SchedulePaint();
  // Posts the first paint directly; if the call above has already posted one, paint_posted_ makes
  // this a no-op.
  SchedulePaint();
}

void WindowPainter::OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) {
  if (x_window == x_window_) Detach();
}

void WindowPainter::OnExpose(const platform::x11::PresentRect& rect) {
  // The server lost only what it showed, not the bitmap, so the rectangle is queued for sending
  // and not marked as damage.
  exposed_.push_back(rect);
  SchedulePaint();
}

void WindowPainter::Detach() {
  // Lets it be called more than once: the presenter stands for the whole X side.
  if (!presenter_) return;
  if (mirror_ && mirror_->connection() && expose_handler_) mirror_->connection()->RemoveEventHandler(expose_handler_);
  expose_handler_ = 0;
  presenter_.reset();
  x_window_ = 0;
  // The image's pixels went with it.
  bitmap_ = graphics::Bitmap();
  owed_.reset();
  exposed_.clear();
  // With the presenter already gone this posts no task; the damage waits for a new X window or a
  // capture.
  if (widget_) widget_->SchedulePaint();
}

}  // namespace runtime
