// The page's view as the browser tells it (SetViewGeometry): its size, its window's bounds, the
// display it is on and the device pixel ratio, kept at the top frame. Each change reaches every
// frame's worlds (the viewGeometryChanged hook: media queries matched again, matchMedia() lists'
// change events, resize at the window); the natives answer it to the page's script. A child
// frame's own view is its iframe's content box, as the page's layout last placed it (its worlds
// hear when that changes its size); it shares the screen and the ratio.
#include <tuple>
#include <vector>

#include "base/location.h"
#include "base/task/task_runner.h"

#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

const RenderFrame::ViewGeometry& RenderFrame::view_geometry() { return top()->view_geometry_; }

bool RenderFrame::ReadViewGeometry(PayloadReader& payload) {
  ViewGeometry geometry;
  int32_t* const fields[] = {&geometry.width,        &geometry.height,      &geometry.outer_width,
                             &geometry.outer_height, &geometry.screen_x,    &geometry.screen_y,
                             &geometry.screen_width, &geometry.screen_height, &geometry.avail_left,
                             &geometry.avail_top,    &geometry.avail_width, &geometry.avail_height};
  for (int32_t* field : fields) {
    if (!payload.I32(field) || *field < -kMaxViewExtent || *field > kMaxViewExtent) return false;
  }
  if (!payload.F32(&geometry.scale) || !payload.AtEnd() || !(geometry.scale > 0 && geometry.scale < 64)) return false;
  for (int32_t size : {geometry.width, geometry.height, geometry.outer_width, geometry.outer_height, geometry.screen_width,
                       geometry.screen_height, geometry.avail_width, geometry.avail_height})
    if (size < 0) return false;
  SetViewGeometry(geometry);
  return true;
}

void RenderFrame::SetViewGeometry(const ViewGeometry& geometry) {
  RenderFrame* root = top();
  if (root->view_geometry_ == geometry) return;
  const bool resized = root->view_geometry_.width != geometry.width || root->view_geometry_.height != geometry.height;
  root->view_geometry_ = geometry;
  if (resized) root->SchedulePaint();
  // Every frame of the page, in tree order (a hook may remove frames).
  for (const base::WeakReference<RenderFrame>& weak : root->FramesInTreeOrder()) {
    RenderFrame* frame = weak.get();
    if (!frame) continue;
    std::vector<int> world_ids;
    for (const auto& [id, world] : frame->worlds_) world_ids.push_back(id);
    for (int world_id : world_ids) {
      if (!weak.get()) break;
      v8::HandleScope handles(frame->isolate_);
      v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
      if (context.IsEmpty()) continue;
      // Only the top frame's view changed its size; the others share the screen and the ratio.
      v8::Local<v8::Value> argv[] = {v8::Boolean::New(frame->isolate_, resized && frame == root)};
      std::ignore = PagePlatform::CallHook(context, "viewGeometryChanged", 1, argv, /*report_exception=*/true);
    }
  }
}

void RenderFrame::NotifyFrameResized() {
  if (frame_resize_posted_) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) return;
  frame_resize_posted_ = true;
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<RenderFrame> weak) {
                         RenderFrame* frame = weak.get();
                         if (!frame) return;
                         frame->frame_resize_posted_ = false;
                         std::vector<int> world_ids;
                         for (const auto& [id, world] : frame->worlds_) world_ids.push_back(id);
                         for (int world_id : world_ids) {
                           if (!weak.get()) return;
                           v8::HandleScope handles(frame->isolate_);
                           v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
                           if (context.IsEmpty()) continue;
                           v8::Local<v8::Value> argv[] = {v8::True(frame->isolate_)};
                           std::ignore = PagePlatform::CallHook(context, "viewGeometryChanged", 1, argv,
                                                                /*report_exception=*/true);
                         }
                       },
                       weak_factory_.GetWeakReference()));
}

namespace {

// viewGeometry(): [width, height, outerWidth, outerHeight, screenX, screenY, screen width, height,
// availLeft, availTop, availWidth, availHeight, devicePixelRatio] of the caller's frame.
void ViewGeometryNative(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  // A child frame's viewport is where the page's layout puts its iframe's content box.
  if (frame->top() != frame) frame->CurrentGeometry();
  const RenderFrame::ViewGeometry& g = frame->view_geometry();
  const double width = frame->ViewportWidth(), height = frame->ViewportHeight();
  const double values[] = {width,                height,               double(g.outer_width),  double(g.outer_height),
                           double(g.screen_x),   double(g.screen_y),   double(g.screen_width), double(g.screen_height),
                           double(g.avail_left), double(g.avail_top),  double(g.avail_width),  double(g.avail_height),
                           g.scale};
  v8::Isolate* isolate = info.GetIsolate();
  std::vector<v8::Local<v8::Value>> out;
  for (double value : values) out.push_back(v8::Number::New(isolate, value));
  info.GetReturnValue().Set(v8::Array::New(isolate, out.data(), out.size()));
}

}  // namespace

void AddPageViewGeometryNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {{"viewGeometry", ViewGeometryNative}};
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
