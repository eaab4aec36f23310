/*
 * Moves a widget's frames from their source to the page's paint callback and keeps size, rate and
 * visibility in step between related views. HandleSourceFrame copies a frame into bitmap_; an
 * attached popup then signals its parent, while other views go on to ComposeAndDeliver, which lays
 * popup and proxies over the pixels and runs the callback. Size changes that arrive during a
 * delivery wait for ReleasePaintHold. Parents, popups, replacement children and guests hold raw
 * pointers to each other, so closing and destruction unlink both sides; frame callbacks and posted
 * tasks hold weak references.
 */
#include "runtime/browser/offscreen/offscreen_widget_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/browser/gpu_data_manager.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "platform/screen/platform_screen.h"
#include "runtime/browser/offscreen/offscreen_compositor.h"

namespace runtime {
namespace {

FrameCapturerFactory& CapturerFactory() {
  // Allocated once and not deleted, so no destructor of it runs at exit.
  static FrameCapturerFactory* factory = new FrameCapturerFactory();
  return *factory;
}

std::optional<float>& ScaleOverride() {
  static std::optional<float> scale;
  return scale;
}

uint64_t NextSurfaceId() {
  // One counter serves both kinds of id in all views, so no two ids are equal; the first is 1,
  // which leaves 0 for "none yet".
  static uint64_t last = 0;
  return ++last;
}

bool IsValidBitmap(const graphics::Bitmap& bitmap) {
  return bitmap.width() > 0 && bitmap.height() > 0 && bitmap.pixels();
}

int32_t ClampToInt(double value) {
  // Written as a negation so that NaN, for which every comparison is false, ends here too instead
  // of reaching the cast, where it would be undefined.
  if (!(value > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(value);
}

// The rectangle scaled and grown to whole pixels.
engine::ContentsRect ScaleToEnclosingRect(const engine::ContentsRect& rect, float scale) {
  // At scale 1.5 a rectangle at x 3 of width 5 runs from 4.5 to 12, so it becomes x 4, width 8.
  // The edges are added as doubles, since x + width could overflow an int32_t.
  const int32_t left = ClampToInt(std::floor(double(rect.x) * scale));
  const int32_t top = ClampToInt(std::floor(double(rect.y) * scale));
  const int32_t right = ClampToInt(std::ceil((double(rect.x) + rect.width) * scale));
  const int32_t bottom = ClampToInt(std::ceil((double(rect.y) + rect.height) * scale));
  return {left, top, ClampToInt(double(right) - left), ClampToInt(double(bottom) - top)};
}

engine::ContentsRect Intersect(const engine::ContentsRect& a, const engine::ContentsRect& b) {
  // Edges are computed in 64 bits for the same overflow reason. Rectangles that merely touch have
  // no common area and give the empty rectangle.
  const int64_t left = std::max<int64_t>(a.x, b.x), top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return {};
  return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

void DrawBitmapAt(graphics::DrawingCanvas* canvas, const graphics::Bitmap& bitmap, float x, float y) {
  if (!IsValidBitmap(bitmap)) return;
  graphics::RefPtr<graphics::ImmutableImage> image = graphics::MakeBitmapImageFromBitmap(bitmap, 0);
  if (!image) return;
  graphics::DrawCanvasImage(canvas, image.get(), {x, y, x + float(bitmap.width()), y + float(bitmap.height())},
                            graphics::SamplingChoice(), nullptr);
}

}  // namespace

bool IsHardwareAccelerationEnabled() {
  engine::GpuDataManager* gpu = engine::GpuDataManager::GetInstance();
  return !gpu->hardware_acceleration_disabled() && gpu->GpuAccessAllowed(nullptr);
}

void SetOffscreenFrameCapturerFactory(FrameCapturerFactory factory) { CapturerFactory() = std::move(factory); }

void SetOffscreenDisplayScaleForTesting(std::optional<float> scale) { ScaleOverride() = scale; }

float OffscreenWidgetView::ReadDisplayScale() {
  if (ScaleOverride()) return *ScaleOverride();
  // The display nearest to no view in particular: the primary one.
  const float scale = platform::PlatformScreen::Get()->primary().scale_factor;
  // A screen that reports no positive scale counts as 1, so that sizes do not collapse to nothing.
  return scale > 0 ? scale : 1.0f;
}

OffscreenWidgetView::OffscreenWidgetView(bool transparent, bool painting, int32_t frame_rate, PaintCallback paint,
                                         OffscreenWidgetHost* host, OffscreenWidgetView* parent,
                                         engine::SurfaceSize size)
    : host_(host),
      parent_(parent),
      transparent_(transparent),
      paint_(std::move(paint)),
      frame_rate_(std::clamp(frame_rate, 1, kMaxFrameRate)),
      size_(size),
      painting_(painting),
      kind_(host ? host->GetWidgetKind() : OffscreenWidgetKind::kFrame) {
  // The initializers run before this check, which is why kind_ tests the host for null itself.
  CHECK(host_) << "an off-screen view stands for a widget";
  CHECK(host_->GetProcessId() >= 0 && host_->GetRoutingId() >= 0) << "a widget's frame sink ids are not negative";
  local_surface_id_ = NextSurfaceId();
  compositor_surface_id_ = NextSurfaceId();
  layer_opaque_ = background_color_ >= 0xFF000000u;
  // The compositor exists before the first ApplyViewSize, so it is there to take the frame
  // interval and display properties set in it.
  compositor_ = std::make_unique<OffscreenCompositor>(this);
  ApplyViewSize(false);
  host_->SetView(this);
  // With acceleration the view pulls frames through a consumer; otherwise consumer_ stays null and
  // frames come from the display client made in CreateDisplayClient. SetViewPainting tells the two
  // paths apart by that null.
  if (IsHardwareAccelerationEnabled()) {
    consumer_ = std::make_unique<OffscreenFrameConsumer>(
        this, base::BindRepeating(&OffscreenWidgetView::HandleSourceFrame, GetWeakReference()));
    consumer_->SetActive(painting_);
    consumer_->SetFrameRate(frame_rate_);
  }
}

OffscreenWidgetView::~OffscreenWidgetView() {
  // The surface is detached while the compositor still lives. The weak references go next, so a
  // frame or a posted resize that is still under way finds no view.
  if (showing_) compositor_->SetSurfaceAttached(false);
  compositor_.reset();
  weak_factory_.InvalidateWeakReferences();
  consumer_.reset();
  bitmap_ = graphics::Bitmap();
  if (parent_) {
    if (parent_->popup_ == this) parent_->popup_ = nullptr;
    if (parent_->child_ == this) parent_->child_ = nullptr;
    parent_->guests_.erase(this);
  }
  // Relatives outlive this view, so their parent pointers are cleared; otherwise a later detach or
  // rate change of theirs would read freed memory.
  for (OffscreenWidgetView* guest : guests_) guest->parent_ = nullptr;
  if (popup_) popup_->parent_ = nullptr;
  if (child_) child_->parent_ = nullptr;
  // Cleared rather than reset: a reset would call back into OnViewProxyDestroyed and compose a
  // frame in a half-destroyed view.
  for (OffscreenViewProxy* proxy : proxies_) proxy->ClearProxyObserver();
  // The host may have been given another view meanwhile, and that one must stay.
  if (host_ && host_->GetView() == this) host_->SetView(nullptr);
}

std::unique_ptr<FrameCapturer> OffscreenWidgetView::CreateFrameCapturer() {
  return CapturerFactory() ? CapturerFactory()(this) : nullptr;
}

OffscreenWidgetView* OffscreenWidgetView::CreateChildWidgetView(OffscreenWidgetHost* host,
                                                                OffscreenWidgetHost* embedding_host) {
  if (OffscreenWidgetView* existing = host->GetView()) return existing;
  // Without the embedding widget's view there is no parent to nest in.
  OffscreenWidgetView* embedding = embedding_host ? embedding_host->GetView() : nullptr;
  if (!embedding) return nullptr;
  // The child knows its parent from here on, but the parent does not point back until
  // InitPopupView, AttachReplacementChild or AttachAsGuest registers it.
  return new OffscreenWidgetView(transparent_, true, embedding->frame_rate_, paint_, host, embedding, size_);
}

void OffscreenWidgetView::InitPopupView(const engine::ContentsRect& popup_rect) {
  if (!parent_) return;
  if (parent_->popup_ && parent_->popup_ != this) parent_->popup_->DetachAndCloseWidget();
  // Checked again because closing the former popup runs host code, which may have detached this
  // view from its parent.
  if (!parent_) return;
  parent_->popup_ = this;
  // The bitmap argument is ignored: the parent reads popup_->bitmap_ when it composes. The parent
  // is bound weakly, so a popup frame that comes after its end is dropped.
  popup_paint_ = base::BindRepeating(
      [](base::WeakReference<OffscreenWidgetView> parent, const engine::ContentsRect& rect, const graphics::Bitmap&) {
        if (OffscreenWidgetView* view = parent.get()) view->OnPopupPainted(rect);
      },
      parent_->GetWeakReference());
  popup_rect_ = popup_rect;
  // popup_rect_ has to be set by now, as GetViewBoundsRect answers with it for a popup. The size
  // is forced so the host is synchronized even when nothing changed.
  ApplyViewSize(true);
  SetViewPainting(parent_->painting_);
  ShowView();
}

void OffscreenWidgetView::AttachReplacementChild() {
  if (!parent_) return;
  if (parent_->child_ && parent_->child_ != this) parent_->child_->DetachAndCloseWidget();
  if (!parent_) return;
  parent_->child_ = this;
  // The parent stays hidden while it is replaced; DetachAndCloseWidget of the child shows it
  // again.
  parent_->HideView();
  ApplyViewSize(false);
  SetViewPainting(parent_->painting_);
}

void OffscreenWidgetView::AttachAsGuest(OffscreenWidgetView* parent) {
  if (!parent || parent == this) return;
  if (parent_) parent_->guests_.erase(this);
  parent_ = parent;
  parent->guests_.insert(this);
  // With parent_ set, SetViewFrameRate takes the parent's rate whatever is passed, so parent_ must
  // be assigned first.
  SetViewFrameRate(parent->frame_rate_);
}

void OffscreenWidgetView::DetachAndCloseWidget() {
  if (host_) host_->LostCapture();
  HideView();
  if (parent_) {
    // A view has one role under its parent. Leaving as a replacement child also brings back the
    // parent that AttachReplacementChild hid; a view in neither slot can only be a guest.
    if (parent_->popup_ == this) {
      parent_->popup_ = nullptr;
    } else if (parent_->child_ == this) {
      parent_->child_ = nullptr;
      parent_->ShowView();
    } else {
      parent_->guests_.erase(this);
    }
    parent_ = nullptr;
  }
  if (host_ && !widget_closed_) {
    // Set before the host is called, because ending the widget can lead back into DestroyView,
    // which must then go straight to the deletion instead of closing a second time.
    widget_closed_ = true;
    // The host ends the widget, which destroys this view: nothing of it is touched afterwards.
    host_->ShutdownAndDestroyWidget();
  }
}

void OffscreenWidgetView::DestroyView() {
  if (!widget_closed_) {
    // With the flag already set, the DetachAndCloseWidget call below unlinks and hides the view
    // but does not ask the host to end the widget.
    widget_closed_ = true;
    if (parent_) {
      DetachAndCloseWidget();
    } else {
      // A view without a parent closes its popup and replacement child, whereas guests are merely
      // let go and keep their widgets.
      if (popup_) popup_->DetachAndCloseWidget();
      if (child_) child_->DetachAndCloseWidget();
      for (OffscreenWidgetView* guest : guests_) guest->parent_ = nullptr;
      guests_.clear();
      for (OffscreenViewProxy* proxy : proxies_) proxy->ClearProxyObserver();
      proxies_.clear();
      // Hiding comes last, since closing a replacement child shows this view again.
      HideView();
    }
  }
  delete this;
}

// Size and scale.

void OffscreenWidgetView::ApplyViewSize(bool force) {
  // Zero means the first call. The interval is in whole microseconds: 60 frames a second give
  // 16666.
  if (frame_interval_ == 0) {
    frame_interval_ = 1000000 / frame_rate_;
    if (compositor_) compositor_->SetDisplayTiming(frame_interval_);
  }
  const float new_scale = ReadDisplayScale();
  const float old_scale = scale_;
  scale_ = new_scale;
  const engine::ContentsRect bounds = GetViewBoundsRect();
  const engine::SurfaceSize bounds_size{bounds.width, bounds.height};
  // An unforced call with the same scale and size ends here, so surface ids change just when there
  // is something new to lay out.
  if (new_scale == old_scale && !force && layer_size_.width == bounds_size.width &&
      layer_size_.height == bounds_size.height)
    return;
  layer_size_ = bounds_size;
  const engine::SurfaceSize pixels = ScaleToPixelSize(bounds.width, bounds.height, new_scale);
  if (compositor_) {
    compositor_surface_id_ = NextSurfaceId();
    compositor_->SetDisplayProperties(new_scale, pixels);
  }
  // The new id is in place before the host synchronizes, so a host that asks for it during the
  // call gets the one that belongs to the new size.
  local_surface_id_ = NextSurfaceId();
  if (host_) host_->SynchronizeVisualProperties();
}

void OffscreenWidgetView::SetViewSize(engine::SurfaceSize size) {
  size_ = size;
  ApplyPendingSize();
}

void OffscreenWidgetView::ApplyPendingSize() {
  // While a frame is being delivered a resize is only noted. Since size_ already holds the newest
  // size, several requests in that time, say 800 x 600 and then 640 x 480, end in one resize to
  // the last.
  if (!paint_hold_)
    ApplyViewSize(true);
  else
    resize_pending_ = true;
}

void OffscreenWidgetView::RequestSizeRefresh() {
  ++size_refresh_count_;
  ApplyPendingSize();
}

engine::ContentsRect OffscreenWidgetView::GetViewBoundsRect() const {
  if (is_popup()) return popup_rect_;
  return {0, 0, size_.width, size_.height};
}

engine::SurfaceSize OffscreenWidgetView::GetPhysicalBackingSize() const {
  return ScaleToPixelSize(size_.width, size_.height, scale_);
}

bool OffscreenWidgetView::TransformPointToView(float x, float y, const OffscreenWidgetView* target, float* out_x,
                                               float* out_y) const {
  // No conversion between views is done: another target is refused and the outputs are left
  // untouched.
  if (target != this) return false;
  *out_x = x;
  *out_y = y;
  return true;
}

// Visibility, rate, painting and colour.

void OffscreenWidgetView::ShowView() {
  if (showing_) return;
  showing_ = true;
  // The surface is attached before the host hears of it, and HideView goes in the reverse order,
  // so the host's shown state lies within the time the surface is attached.
  compositor_->SetSurfaceAttached(true);
  host_->WasShown();
}

void OffscreenWidgetView::HideView() {
  if (!showing_) return;
  host_->WasHidden();
  compositor_->SetSurfaceAttached(false);
  showing_ = false;
}

void OffscreenWidgetView::SetViewFrameRate(int32_t rate) {
  int32_t new_rate = 0;
  // A nested view follows its parent and ignores the requested rate. On a view without a parent,
  // 500 is clamped to 240, an interval of 4166 microseconds.
  if (parent_) {
    new_rate = parent_->frame_rate_;
    if (new_rate == frame_rate_) return;
  } else {
    new_rate = std::clamp(rate, 1, kMaxFrameRate);
  }
  frame_rate_ = new_rate;
  frame_interval_ = 1000000 / frame_rate_;
  if (compositor_) compositor_->SetDisplayTiming(frame_interval_);
  if (consumer_) consumer_->SetFrameRate(frame_rate_);
  // Guests read this view's frame_rate_ rather than the argument, so the field must be updated
  // before this loop.
  for (OffscreenWidgetView* guest : guests_) guest->SetViewFrameRate(rate);
}

void OffscreenWidgetView::SetViewPainting(bool painting) {
  painting_ = painting;
  if (popup_) popup_->SetViewPainting(painting);
  for (OffscreenWidgetView* guest : guests_) guest->SetViewPainting(painting);
  // Neither source may exist yet on the software path; the flag is kept in painting_ and
  // CreateDisplayClient passes it on to a client made later.
  if (consumer_)
    consumer_->SetActive(painting);
  else if (OffscreenDisplayClient* client = display_client())
    client->SetActive(painting);
  // Painting again starts with the whole view as it is now.
  if (painting && compositor_) compositor_->ScheduleDraw();
}

void OffscreenWidgetView::SetViewBackgroundColor(uint32_t color) {
  if (color != background_color_) {
    background_color_ = color;
    // Alpha is the top byte of the colour, so this comparison holds exactly when alpha is 255:
    // 0xFF000000 is opaque, 0x80FFFFFF is not.
    layer_opaque_ = color >= 0xFF000000u;
    if (compositor_) compositor_->SetLayerColor(color);
  }
  // The host is told even when the colour did not change.
  host_->SetBackgroundOpaque(color >= 0xFF000000u);
}

// Returns whether the view is transparent, and thereby whether the colour was set here; an opaque
// view is left as it was for the caller to colour.
bool OffscreenWidgetView::ApplyTransparency() {
  if (transparent_) {
    SetViewBackgroundColor(0);
    if (compositor_) compositor_->SetBackgroundColor(0);
  }
  return transparent_;
}

void OffscreenWidgetView::Invalidate() {
  if (compositor_) compositor_->ScheduleDraw();
}

// Frames.

std::unique_ptr<OffscreenDisplayClient> OffscreenWidgetView::CreateDisplayClient() {
  auto client = std::make_unique<OffscreenDisplayClient>(
      base::BindRepeating(&OffscreenWidgetView::HandleSourceFrame, GetWeakReference()));
  display_client_ = client->GetWeakReference();
  client->SetActive(painting_);
  return client;
}

void OffscreenWidgetView::HandleSourceFrame(const engine::ContentsRect& damage, const graphics::Bitmap& frame) {
  if (!IsValidBitmap(frame)) return;
  const bool opaque = !transparent_;
  // The previous frame's pixels are reused while nothing else holds them (nobody kept a delivered
  // frame).
  const bool reuse = bitmap_.storage() && bitmap_.width() == frame.width() && bitmap_.height() == frame.height() &&
                     bitmap_.storage()->RefCountForTesting() == 1 &&
                     bitmap_.alpha_type() == (opaque ? graphics::kOpaqueAlphaType : graphics::kPremulAlphaType);
  // Writing into storage that a receiver still holds would change the frame it kept, so such a
  // frame leads to a new allocation, as does a new size or alpha type.
  if (!reuse) {
    bitmap_ = graphics::Bitmap();
    graphics::AllocNative32BitmapPixels(&bitmap_, frame.width(), frame.height(), opaque);
  }
  graphics::ReadBitmapPixelsIntoView(frame, bitmap_.view(), 0, 0);
  // A popup does not deliver to the page itself. Its damage is dropped and the parent redraws the
  // popup's whole rectangle; a popup not yet attached has no popup_paint_ and falls through.
  if (is_popup() && popup_paint_) {
    popup_paint_.Run(popup_rect_, bitmap_);
    return;
  }
  ComposeAndDeliver(damage);
}

void OffscreenWidgetView::OnPopupPainted(const engine::ContentsRect& popup_rect) {
  // The rectangle comes in view coordinates and damage is in pixels: at scale 1.5, {10, 20, 100,
  // 50} becomes {15, 30, 150, 75}.
  ComposeAndDeliver(ScaleToEnclosingRect(popup_rect, scale_));
}

void OffscreenWidgetView::ComposeAndDeliver(const engine::ContentsRect& damage) {
  // Held from before composing until the callback returns, so a resize requested from inside the
  // callback cannot change the size under the frame being delivered.
  paint_hold_ = true;
  const engine::ContentsRect bounds = GetViewBoundsRect();
  const engine::SurfaceSize pixels = ScaleToPixelSize(bounds.width, bounds.height, scale_);
  graphics::Bitmap composite;
  // Popup and proxies are drawn into a separate bitmap. bitmap_ keeps the widget's pixels alone,
  // so once an overlay is gone the next composition shows what lay beneath it.
  if (!proxies_.empty() || popup_) {
    // A view of no size composes nothing (and allocates nothing).
    if (pixels.width > 0 && pixels.height > 0)
      graphics::AllocNative32BitmapPixels(&composite, pixels.width, pixels.height, false);
    if (IsValidBitmap(bitmap_) && IsValidBitmap(composite)) {
      std::unique_ptr<graphics::DrawingCanvas> canvas = graphics::MakeBitmapCanvas(composite);
      DrawBitmapAt(canvas.get(), bitmap_, 0, 0);
      if (popup_ && IsValidBitmap(popup_->bitmap_))
        DrawBitmapAt(canvas.get(), popup_->bitmap_, std::floor(popup_->popup_rect_.x * scale_),
                     std::floor(popup_->popup_rect_.y * scale_));
      // Proxies lie above the popup. The set is ordered by pointer, so among overlapping proxies
      // the order of adding does not decide which one is on top.
      for (OffscreenViewProxy* proxy : proxies_)
        DrawBitmapAt(canvas.get(), proxy->bitmap(), std::floor(proxy->rect().x * scale_),
                     std::floor(proxy->rect().y * scale_));
    }
  } else {
    composite = bitmap_;
  }
  // Damage reaching past the view is cut to its pixels; damage wholly outside becomes an empty
  // rectangle, and the callback still runs.
  const engine::ContentsRect clipped = Intersect(damage, {0, 0, pixels.width, pixels.height});
  CHECK(paint_) << "an off-screen view delivers to its paint callback";
  base::WeakReference<OffscreenWidgetView> alive = GetWeakReference();
  paint_.Run(clipped, composite);
  // The callback may have ended the view (script closing the page while it paints).
  if (alive) ReleasePaintHold();
}

void OffscreenWidgetView::ReleasePaintHold() {
  paint_hold_ = false;
  if (!resize_pending_) return;
  resize_pending_ = false;
  // The resize is posted rather than done here, so it does not run inside the frame source's call.
  // If another delivery holds the view by then, ApplyPendingSize puts it off again.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(&OffscreenWidgetView::ApplyPendingSize, GetWeakReference()));
}

// View proxies.

void OffscreenWidgetView::AddViewProxy(OffscreenViewProxy* proxy) {
  // The observer is set before the insertion: a proxy already in this view is erased by the notice
  // to its previous observer, and an earlier insertion would be lost with it.
  proxy->SetProxyObserver(this);
  proxies_.insert(proxy);
}

void OffscreenWidgetView::OnViewProxyDestroyed(OffscreenViewProxy* proxy) {
  // Erased before composing, since the proxy may be in its destructor and must not be drawn again.
  proxies_.erase(proxy);
  ComposeAndDeliver({0, 0, size_.width, size_.height});
}

void OffscreenWidgetView::OnViewProxyPainted(const engine::ContentsRect& rect) {
  ComposeAndDeliver(ScaleToEnclosingRect(rect, scale_));
}

// The page's view for captures.

bool OffscreenWidgetView::IsSurfaceAvailableForCopy() const { return IsValidBitmap(bitmap_); }

bool OffscreenWidgetView::CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output,
                                          graphics::Bitmap* out) {
  // The copy is taken from the widget's own pixels, without popup or proxies. At scale 2 a source
  // of 100 x 50 fits an output of 200 x 100 and no other. On failure *out is not written.
  if (!IsValidBitmap(bitmap_)) return false;
  const engine::ContentsRect scaled = ScaleToEnclosingRect(source, scale_);
  // Only a copy at the view's own scale comes from its pixels; others are the surface's colour.
  if (scaled.width != output.width || scaled.height != output.height) return false;
  const engine::ContentsRect inside = Intersect(scaled, {0, 0, bitmap_.width(), bitmap_.height()});
  // A source that reaches outside the bitmap is refused rather than copied in part.
  if (inside.width != output.width || inside.height != output.height) return false;
  graphics::Bitmap copy;
  if (!graphics::TryAllocNative32BitmapPixels(&copy, output.width, output.height, !transparent_)) return false;
  if (!graphics::ReadBitmapPixels(bitmap_, copy.info(), copy.pixels(), copy.row_bytes(), inside.x, inside.y))
    return false;
  *out = copy;
  return true;
}

}  // namespace runtime
