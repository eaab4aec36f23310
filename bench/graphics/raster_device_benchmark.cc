// A mixed scene (rect fills, anti-aliased fills and frames, filled and stroked paths with every join
// and cap, bitmaps at integer offsets, an anti-aliased round-rect clip and an aliased path clip)
// drawn 100 times through a RasterDevice on a 1024x768 native 32-bit bitmap, against cairo drawing
// the same scene on an ARGB32 image surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "graphics/canvas/raster_device.h"
#include "graphics/core/path_builder.h"

namespace graphics {
namespace {

// Scene builds one list of 156 operations from a fixed seed, and both benchmarks replay it, so
// they draw the same shapes in the same order. A replay walks the list kRepeats times per timed
// iteration and switches on the kind of each operation. Clips sit between a save and a restore, so
// a pass ends with the clip it began with. The raster side builds its paths before timing starts,
// whereas cairo gets its paths point by point inside the timed loop. Neither side clears its
// target between passes.
constexpr int kWidth = 1024, kHeight = 768, kRepeats = 100;

// The kind decides which fields count: l, t, r and b hold a box, of which a bitmap uses only l and
// t for its position; width is a stroke width, or a radius for kClipRRect; points serve kFill,
// kStroke and kClipPath.
struct Op {
  enum Kind { kRect, kFrame, kFill, kStroke, kBitmap, kClipRRect, kClipPath, kSave, kRestore } kind;
  bool aa = true;
  float l = 0, t = 0, r = 0, b = 0, width = 0;
  uint32_t cap = 0, join = 0;
  std::vector<Point> points;  // polygons (closed for fills and clips) and polylines
};

std::vector<Op> Scene() {
  std::mt19937 rng(124);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Op> ops;
  auto shapes = [&](float x0, float y0, float x1, float y1, int count, bool bitmaps) {
    for (int k = 0; k < count; ++k) {
      // The 80 held back leaves room for the shape: a fill is centred at x + 40 with a radius of
      // at most 40, and a box reaches at most x + 80.
      const float x = x0 + unit(rng) * (x1 - x0 - 80), y = y0 + unit(rng) * (y1 - y0 - 80);
      Op op;
      switch (k % 7) {
        case 0:
        case 1:
          op.kind = Op::kRect;
          op.aa = k % 7 == 1;
          op.l = x + 0.3f, op.t = y + 0.5f, op.r = x + 20 + unit(rng) * 60, op.b = y + 20 + unit(rng) * 60;
          break;
        case 2:
          op.kind = Op::kFrame;
          op.width = 2 + unit(rng) * 4;
          op.l = x + 0.5f, op.t = y, op.r = x + 30 + unit(rng) * 50, op.b = y + 30 + unit(rng) * 50;
          break;
        case 3:
        case 4: {
          op.kind = Op::kFill;
          op.aa = k % 7 == 3;
          const int n = 5 + int(rng() % 4);
          // Even corners lie 30 to 40 from the centre and odd ones 12 to 22, which makes a star
          // with n tips; n = 5 yields 10 corners, 36 degrees apart.
          for (int i = 0; i < 2 * n; ++i) {
            const float radius = i % 2 ? 12 + unit(rng) * 10 : 30 + unit(rng) * 10;
            const float a = float(M_PI) * i / n;
            op.points.push_back({x + 40 + radius * std::cos(a), y + 40 + radius * std::sin(a)});
          }
          break;
        }
        case 5:
          op.kind = Op::kStroke;
          op.width = 3 + unit(rng) * 6;
          // Strokes come at k = 5, 12, 19 and so on, so the cap changes with each stroke and the
          // join after every three: k = 26 gives cap 0 with join 1. The 70 shapes of the first
          // call hold ten strokes, enough for all nine pairs.
          op.cap = (k / 7) % 3;
          op.join = (k / 21) % 3;
          for (int i = 0; i < 5; ++i) op.points.push_back({x + i * 18.0f, y + unit(rng) * 80});
          break;
        default:
          // Whole-pixel corners keep the bitmap aligned with the target's grid. In the clipped
          // areas a plain rect of the same 48 x 40 size takes its place.
          op.kind = bitmaps ? Op::kBitmap : Op::kRect;
          op.aa = false;
          op.l = std::floor(x), op.t = std::floor(y), op.r = op.l + 48, op.b = op.t + 40;
          break;
      }
      ops.push_back(op);
    }
  };
  shapes(0, 0, kWidth, kHeight / 2, 70, true);
  ops.push_back({Op::kSave});
  Op rrect{Op::kClipRRect};
  // In numbers the box runs from (40.5, 394.25) to (491.5, 747.5), so its edges cut through pixels
  // and the anti-aliased clip has partly covered ones.
  rrect.l = 40.5f, rrect.t = kHeight / 2 + 10.25f, rrect.r = kWidth / 2 - 20.5f, rrect.b = kHeight - 20.5f;
  rrect.width = 40;  // the corner radius
  ops.push_back(rrect);
  shapes(0, kHeight / 2, kWidth / 2, kHeight, 40, false);
  // Ends the round-rect clip. Left in force, it would be intersected with the path clip below,
  // which lies wholly in the other half, and nothing would be drawn there.
  ops.push_back({Op::kRestore});
  ops.push_back({Op::kSave});
  Op clip{Op::kClipPath};
  clip.aa = false;
  clip.points = {{kWidth / 2 + 10.5f, kHeight / 2 + 5.f}, {kWidth - 10.f, kHeight / 2 + 40.5f},
                 {kWidth - 60.25f, kHeight - 5.f}, {kWidth / 2 + 40.f, kHeight - 30.5f}};
  ops.push_back(clip);
  shapes(kWidth / 2, kHeight / 2, kWidth, kHeight, 40, false);
  ops.push_back({Op::kRestore});
  return ops;
}

// Needs at least one point, since the first is read unchecked. Strokes pass close = false, as a
// closed outline would have no ends for caps.
VectorPath Polygon(const std::vector<Point>& points, bool close) {
  VectorPath path;
  path.MoveTo(points[0]);
  for (size_t i = 1; i < points.size(); ++i) path.LineTo(points[i]);
  if (close) path.Close();
  return path;
}

void BM_RasterDeviceScene(benchmark::State& state) {
  const std::vector<Op> ops = Scene();
  RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(kWidth, kHeight, 2), {}, nullptr);
  Bitmap bitmap;
  TryAllocNative32BitmapPixels(&bitmap, 48, 40, true);
  EraseBitmap(&bitmap, 0xFF884422);
  std::vector<VectorPath> paths;
  // One path per operation, an empty one where there are no points, so that paths[i] belongs to
  // ops[i] in the loop below.
  for (const Op& op : ops) paths.push_back(op.points.empty() ? VectorPath() : Polygon(op.points, op.kind != Op::kStroke));
  Paint base;
  SetPaintColor(&base, 0xFF336699);
  for (auto _ : state) {
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        // A fresh copy for each operation keeps the stroke style, width, cap and join of one from
        // reaching the next.
        Paint paint = base;
        SetPaintAntiAlias(&paint, op.aa);
        switch (op.kind) {
          case Op::kSave: device->Save(); break;
          case Op::kRestore: device->Restore(); break;
          case Op::kClipRRect: {
            RoundedRect rounded;
            const Point radii[4] = {{op.width, op.width}, {op.width, op.width}, {op.width, op.width},
                                    {op.width, op.width}};
            SetRoundedRectRectAndRadii(&rounded, {op.l, op.t, op.r, op.b}, radii);
            RasterDeviceClipRRect(device.get(), rounded, kClipIntersect, true);
            break;
          }
          case Op::kClipPath: RasterDeviceClipPath(device.get(), paths[i], kClipIntersect, false); break;
          case Op::kRect: RasterDeviceDrawRect(device.get(), {op.l, op.t, op.r, op.b}, paint); break;
          case Op::kFrame:
            SetPaintStyle(&paint, kStrokeStyle);
            SetPaintStrokeWidth(&paint, op.width);
            RasterDeviceDrawRect(device.get(), {op.l, op.t, op.r, op.b}, paint);
            break;
          case Op::kFill: RasterDeviceDrawPath(device.get(), paths[i], paint, false); break;
          case Op::kStroke:
            SetPaintStyle(&paint, kStrokeStyle);
            SetPaintStrokeWidth(&paint, op.width);
            SetPaintCap(&paint, op.cap);
            SetPaintJoin(&paint, op.join);
            RasterDeviceDrawPath(device.get(), paths[i], paint, false);
            break;
          case Op::kBitmap:
            RasterDeviceDrawBitmap(device.get(), bitmap, MakeTranslateMatrix(op.l, op.t), nullptr, {}, paint);
            break;
        }
      }
    }
    benchmark::DoNotOptimize(device->bitmap().pixels());
  }
}
BENCHMARK(BM_RasterDeviceScene)->Unit(benchmark::kMillisecond);

void CairoPolygon(cairo_t* cr, const std::vector<Point>& points, bool close) {
  cairo_move_to(cr, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  if (close) cairo_close_path(cr);
}

void BM_CairoScene(benchmark::State& state) {
  const std::vector<Op> ops = Scene();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* bitmap = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 48, 40);
  cairo_t* cr = cairo_create(surface);
  // Cairo starts with a limit of 10; at 4, mitered corners sharper than about 29 degrees become
  // bevels.
  cairo_set_miter_limit(cr, 4);
  // The op's cap and join numbers index these tables, while the raster side passes the same
  // numbers straight to the paint, so the order of the entries matters.
  const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  for (auto _ : state) {
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      for (const Op& op : ops) {
        cairo_new_path(cr);
        // Set again for each operation because kBitmap replaces the source with a surface. The
        // values are 0x33, 0x66 and 0x99 over 255, the colour of the raster side's paint.
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
        cairo_set_antialias(cr, op.aa ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        switch (op.kind) {
          case Op::kSave: cairo_save(cr); break;
          case Op::kRestore: cairo_restore(cr); break;
          case Op::kClipRRect: {
            const double rad = op.width;
            // Leaves no current point, so no line leads into the first arc. Cairo then links each
            // arc to the next with a straight edge, clockwise from the top right corner.
            cairo_new_sub_path(cr);
            cairo_arc(cr, op.r - rad, op.t + rad, rad, -M_PI / 2, 0);
            cairo_arc(cr, op.r - rad, op.b - rad, rad, 0, M_PI / 2);
            cairo_arc(cr, op.l + rad, op.b - rad, rad, M_PI / 2, M_PI);
            cairo_arc(cr, op.l + rad, op.t + rad, rad, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
            cairo_clip(cr);
            break;
          }
          case Op::kClipPath:
            CairoPolygon(cr, op.points, true);
            cairo_clip(cr);
            break;
          case Op::kRect:
            cairo_rectangle(cr, op.l, op.t, op.r - op.l, op.b - op.t);
            cairo_fill(cr);
            break;
          case Op::kFrame:
            cairo_set_line_width(cr, op.width);
            // Cairo's join setting persists between operations, so an earlier kStroke could have
            // left round or bevel here.
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_rectangle(cr, op.l, op.t, op.r - op.l, op.b - op.t);
            cairo_stroke(cr);
            break;
          case Op::kFill:
            CairoPolygon(cr, op.points, true);
            cairo_fill(cr);
            break;
          case Op::kStroke:
            cairo_set_line_width(cr, op.width);
            cairo_set_line_cap(cr, caps[op.cap]);
            cairo_set_line_join(cr, joins[op.join]);
            CairoPolygon(cr, op.points, false);
            cairo_stroke(cr);
            break;
          case Op::kBitmap:
            cairo_set_source_surface(cr, bitmap, op.l, op.t);
            cairo_paint(cr);
            break;
        }
      }
    }
    // Completes any pending drawing before the pixels are looked at, so that its cost falls inside
    // the iteration.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(bitmap);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoScene)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
