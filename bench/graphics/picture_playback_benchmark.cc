// 100,000 small rects, each in a save with a translation, drawn into a 1024 x 1024 bitmap: played back
// from a recorded picture against the same calls made directly.
#include <benchmark/benchmark.h>

#include <memory>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/picture.h"
#include "graphics/core/bitmap.h"

namespace graphics {
namespace {

// DrawCalls feeds both benchmarks. One passes it the bitmap canvas in every iteration; the other
// passes it a recorder's canvas once, before timing, and then times only the replay of the
// finished picture. Recording cost thus stays out of the result.
constexpr int kRects = 100000;

void DrawCalls(DrawingCanvas* canvas) {
  Paint paint;
  for (int i = 0; i < kRects; ++i) {
    // The product wraps modulo 2^32 and the shift leaves 24 bits, so the alpha byte stays 0xFF: i
    // = 1 gives 0xFF9E3779.
    SetPaintColor(&paint, 0xFF000000u | uint32_t(i * 2654435761u >> 8));
    SaveCanvas(canvas);
    // Offsets stay within 0 to 999, so the 8-pixel rect ends at 1007 at most, inside the bitmap.
    TranslateCanvas(canvas, float(i * 37 % 1000), float(i * 91 % 1000));
    DrawCanvasRect(canvas, {0, 0, 8, 8}, paint);
    RestoreCanvas(canvas);
  }
}

Bitmap Target() {
  Bitmap bitmap;
  TryAllocNative32BitmapPixels(&bitmap, 1024, 1024, true);
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  return bitmap;
}

void BM_DrawRectsDirectly(benchmark::State& state) {
  Bitmap bitmap = Target();
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  for (auto _ : state) DrawCalls(canvas.get());
}
BENCHMARK(BM_DrawRectsDirectly)->Unit(benchmark::kMillisecond);

void BM_PlayRecordedRects(benchmark::State& state) {
  ScopedDrawingRecorder recorder;
  DrawCalls(recorder.BeginRecording({0, 0, 1024, 1024}));
  RefPtr<Picture> picture = recorder.FinishRecording();
  Bitmap bitmap = Target();
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  for (auto _ : state) DrawCanvasPicture(canvas.get(), picture.get(), nullptr, nullptr);
}
BENCHMARK(BM_PlayRecordedRects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
