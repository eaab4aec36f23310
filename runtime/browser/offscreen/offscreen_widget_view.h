// The off-screen view of one rendered widget (a page's main widget, a popup, a replacement child
// or a guest nested in another page): it sizes, shows, hides and paints the widget without a
// window. A private software compositor draws the widget's surface into shared memory; the frames
// come back through a frame source (offscreen_frame_sources.h), are copied into the view's own
// bitmap, composed with its popup and view proxies, and handed to the paint callback the page gave.
// A popup's frames reach the page through its parent. UI thread only.
//
//   auto* view = new OffscreenWidgetView(false, true, 60, paint, host, nullptr, {800, 600});
//   view->ShowView();            // the compositor draws; paint(damage, image) follows
//   view->SetViewFrameRate(30);
//   view->DestroyView();         // deletes the view
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_WIDGET_VIEW_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_WIDGET_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_delegate_records.h"
#include "engine/browser/page_widget_view.h"
#include "engine/common/input_events.h"
#include "graphics/core/bitmap.h"
#include "runtime/browser/offscreen/offscreen_frame_sources.h"
#include "runtime/browser/offscreen/offscreen_view_proxy.h"

namespace runtime {

class OffscreenWidgetView;
class OffscreenCompositor;

// The widget kinds a view may stand for.
enum class OffscreenWidgetKind : int32_t { kFrame = 0, kPopup = 1 };

// The engine's side of one widget: its ids, where its input goes, and its surface.
class OffscreenWidgetHost {
 public:
  virtual ~OffscreenWidgetHost() = default;
  virtual int32_t GetProcessId() const = 0;
  virtual int32_t GetRoutingId() const = 0;
  virtual OffscreenWidgetKind GetWidgetKind() const { return OffscreenWidgetKind::kFrame; }
  virtual OffscreenWidgetView* GetView() const = 0;
  virtual void SetView(OffscreenWidgetView* view) = 0;
  virtual void ForwardMouseEvent(const engine::MouseInputEvent& event) = 0;
  virtual void ForwardWheelEvent(const engine::WheelInputEvent& event) = 0;
  virtual void WasShown() {}
  virtual void WasHidden() {}
  virtual void SynchronizeVisualProperties() {}
  virtual void LostCapture() {}
  // Ends the widget and deletes this host.
  virtual void ShutdownAndDestroyWidget() = 0;
  // Whether a delegate answers the wheel query (the wheel-phase tracker's question).
  virtual bool HasWheelDelegate() const { return false; }
  // Whether the delegate wants the compositor's colour to be opaque white.
  virtual bool DelegateWantsOpaqueWhite() const { return false; }
  // The owner delegate hears whether the background is opaque.
  virtual void SetBackgroundOpaque(bool opaque) {}
  virtual void DidProcessFrame(uint32_t frame_token) {}
  // What the widget's renderer draws over the view's bounds (our pages lay nothing out: the
  // page's background colour, ARGB).
  virtual uint32_t GetSurfaceColor() const = 0;
};

// Whether the GPU state says pages draw with hardware acceleration (never, in this build).
bool IsHardwareAccelerationEnabled();
// Tests: the capture path's capturer (the engine has none of its own here).
using FrameCapturerFactory = std::function<std::unique_ptr<FrameCapturer>(OffscreenWidgetView* view)>;
void SetOffscreenFrameCapturerFactory(FrameCapturerFactory factory);
// Tests: the display scale the views read (none: the screen's primary display).
void SetOffscreenDisplayScaleForTesting(std::optional<float> scale);

class OffscreenWidgetView : public OffscreenFrameSourceView, public ViewProxyObserver, public engine::PageViewHost {
 public:
  using PaintCallback = OffscreenFrameCallback;
  static constexpr int32_t kDefaultFrameRate = 60;
  static constexpr int32_t kMaxFrameRate = 240;

  OffscreenWidgetView(bool transparent, bool painting, int32_t frame_rate, PaintCallback paint,
                      OffscreenWidgetHost* host, OffscreenWidgetView* parent, engine::SurfaceSize size);
  OffscreenWidgetView(const OffscreenWidgetView&) = delete;
  OffscreenWidgetView& operator=(const OffscreenWidgetView&) = delete;

  // A child view for `host` (its own view when it has one); null without the embedding host or
  // its view.
  OffscreenWidgetView* CreateChildWidgetView(OffscreenWidgetHost* host, OffscreenWidgetHost* embedding_host);
  void InitPopupView(const engine::ContentsRect& popup_rect);
  void AttachReplacementChild();
  // Registers this view as a guest of `parent` (its parent from now on).
  void AttachAsGuest(OffscreenWidgetView* parent);
  void DetachAndCloseWidget();
  // Deletes the view.
  void DestroyView();

  void SetViewSize(engine::SurfaceSize size);
  void SetViewBounds(const engine::ContentsRect& rect) { SetViewSize({rect.width, rect.height}); }
  void ApplyViewSize(bool force);
  void ApplyPendingSize();
  void RequestSizeRefresh();

  void ShowView();
  void HideView();
  bool IsViewShowing() const { return showing_; }
  void SetViewFrameRate(int32_t rate);
  int32_t frame_rate() const { return frame_rate_; }
  int32_t frame_interval() const { return frame_interval_; }
  void SetViewPainting(bool painting);
  bool painting() const { return painting_; }
  void SetViewBackgroundColor(uint32_t color);
  std::optional<uint32_t> GetViewBackgroundColor() const { return background_color_; }
  bool ApplyTransparency();
  bool transparent() const { return transparent_; }
  // The whole view drawn again (and delivered).
  void Invalidate();

  // Frames.
  void HandleSourceFrame(const engine::ContentsRect& damage, const graphics::Bitmap& frame);
  void ComposeAndDeliver(const engine::ContentsRect& damage);
  void OnPopupPainted(const engine::ContentsRect& popup_rect);
  void AddViewProxy(OffscreenViewProxy* proxy);
  // The compositor's request on the software path; the compositor owns the result.
  std::unique_ptr<OffscreenDisplayClient> CreateDisplayClient();

  // Input (offscreen_input_routing.cc).
  void RouteMouseEvent(const engine::MouseInputEvent& event);
  void RouteWheelEvent(const engine::WheelInputEvent& event);

  // Queries.
  engine::ContentsRect GetViewBoundsRect() const;
  engine::ContentsRect GetBoundsInRoot() const { return {0, 0, size_.width, size_.height}; }
  engine::SurfaceSize GetViewSize() const { return size_; }
  engine::SurfaceSize GetPhysicalBackingSize() const;
  float device_scale_factor() const { return scale_; }
  uint64_t GetLocalSurfaceId() const { return local_surface_id_; }
  uint64_t GetCompositorSurfaceId() const { return compositor_surface_id_; }
  int32_t GetSizeRefreshCount() const { return size_refresh_count_; }
  bool TransformPointToView(float x, float y, const OffscreenWidgetView* target, float* out_x, float* out_y) const;

  OffscreenWidgetHost* host() const { return host_; }
  OffscreenWidgetView* parent() const { return parent_; }
  OffscreenWidgetView* popup() const { return popup_; }
  OffscreenWidgetView* child() const { return child_; }
  const std::set<OffscreenWidgetView*>& guests() const { return guests_; }
  const std::set<OffscreenViewProxy*>& proxies() const { return proxies_; }
  const engine::ContentsRect& popup_rect() const { return popup_rect_; }
  bool is_popup() const { return kind_ == OffscreenWidgetKind::kPopup; }
  const graphics::Bitmap& own_bitmap() const { return bitmap_; }
  OffscreenFrameConsumer* frame_consumer() const { return consumer_.get(); }
  OffscreenDisplayClient* display_client() const { return display_client_.get(); }
  OffscreenCompositor* compositor() const { return compositor_.get(); }
  bool paint_hold() const { return paint_hold_; }
  bool root_layer_fills_opaquely() const { return layer_opaque_; }
  base::WeakReference<OffscreenWidgetView> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // OffscreenFrameSourceView
  std::unique_ptr<FrameCapturer> CreateFrameCapturer() override;
  engine::SurfaceSize GetViewPixelSize() const override { return GetPhysicalBackingSize(); }
  int32_t GetViewFrameRate() const override { return frame_rate_; }

  // ViewProxyObserver
  void OnViewProxyPainted(const engine::ContentsRect& rect) override;
  void OnViewProxyDestroyed(OffscreenViewProxy* proxy) override;

  // engine::PageViewHost: the page's view as capture and frame subscriptions see it.
  engine::ContentsRect GetViewBounds() const override { return GetViewBoundsRect(); }
  float GetDeviceScaleFactor() const override { return scale_; }
  bool IsSurfaceAvailableForCopy() const override;
  void* GetNativeView() const override { return const_cast<OffscreenWidgetView*>(this); }
  bool CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output, graphics::Bitmap* out) override;

 private:
  friend class OffscreenCompositor;
  ~OffscreenWidgetView() override;
  void ReleasePaintHold();
  static float ReadDisplayScale();

  OffscreenWidgetHost* host_;
  OffscreenWidgetView* parent_;
  OffscreenWidgetView* popup_ = nullptr;
  OffscreenWidgetView* child_ = nullptr;
  std::set<OffscreenWidgetView*> guests_;
  std::set<OffscreenViewProxy*> proxies_;
  bool transparent_;
  PaintCallback paint_;
  PaintCallback popup_paint_;
  int32_t frame_rate_;
  int32_t frame_interval_ = 0;
  engine::SurfaceSize size_;
  bool painting_;
  bool showing_ = false;
  bool widget_closed_ = false;
  engine::ContentsRect popup_rect_;
  bool paint_hold_ = false;
  bool resize_pending_ = false;
  OffscreenWidgetKind kind_;
  float scale_ = 1.0f;
  uint64_t local_surface_id_ = 0;
  uint64_t compositor_surface_id_ = 0;
  // The root layer: its size, colour and whether it fills its bounds opaquely.
  engine::SurfaceSize layer_size_;
  bool layer_opaque_ = false;
  std::unique_ptr<OffscreenCompositor> compositor_;
  // Software path: the compositor's display client (the compositor owns it).
  base::WeakReference<OffscreenDisplayClient> display_client_;
  // Capture path.
  std::unique_ptr<OffscreenFrameConsumer> consumer_;
  int32_t size_refresh_count_ = 0;
  uint32_t background_color_ = 0;
  graphics::Bitmap bitmap_;
  base::WeakReferenceFactory<OffscreenWidgetView> weak_factory_{this};
};

// The native form of a page mouse event for a view proxy: type, button flag, location rounded to
// whole pixels, click count.
views::MouseEvent ToNativeMouseEvent(const engine::MouseInputEvent& event);
// Whether a point hits a rectangle: each coordinate truncated towards zero, right and bottom edges
// outside.
bool OffscreenPointHits(float x, float y, const engine::ContentsRect& rect);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_WIDGET_VIEW_H_
