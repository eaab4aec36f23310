// Scene files: one drawing operation a line, drawn through a DrawingCanvas into a native 32-bit
// bitmap first filled opaque white.
//
// A scene file is one operation a line ('#' starts a comment):
//   size W H                              (the first line)
//   color R G B A                         (0 to 255, unpremultiplied)
//   aa 0|1
//   fill
//   stroke WIDTH miter|round|bevel butt|round|square MITER
//   dash PHASE ON OFF ...                 (the strokes after it dashed; an even count of
//                                          lengths; "dash none" ends dashing)
//   mask-blur normal|solid|outer|inner SIGMA (the draws after it through a blur mask filter;
//                                          "mask-blur none" ends it)
//   rect L T R B
//   text X Y SIZE FAMILY GLYPH...         (glyph ids from the baseline origin (X, Y), each advancing
//                                          the pen by its advance; FAMILY with '_' for spaces;
//                                          anti-aliased when "aa 1")
//   text-outline X Y SIZE FAMILY GLYPH... (the same glyphs' unhinted outlines drawn as paths)
//   path nonzero|evenodd                  (verb lines "M x y", "L x y", "Q x1 y1 x y",
//     ...                                  "C x1 y1 x2 y2 x y", "Z", closed by "end")
//   end
//   image W H FILE X Y                    (raw unpremultiplied RGBA beside the scene, drawn
//                                          without a paint)
//   clip-rect L T R B aa|aliased
//   clip-path aa|aliased nonzero|evenodd  (verb lines, then "end")
//   save, restore, translate DX DY, scale SX SY, rotate DEGREES
//   layer ALPHA                           (closed by restore)
//   layer-blur SX SY                      (a layer restored through a Gaussian blur of sigmas
//                                          SX, SY, 0 to 500; closed by restore)
// The colour, anti-alias switch, fill or stroke settings, the dash and the mask blur are not part of saves.
#ifndef BRONTILE_EXAMPLES_CANVAS_SCENE_SCENE_H_
#define BRONTILE_EXAMPLES_CANVAS_SCENE_SCENE_H_

#include <cstdint>
#include <string>

#include "graphics/core/bitmap.h"

namespace canvas_scene {

struct SceneLimits {
  int32_t max_side = 16384;  // of the drawing and of images
  int32_t max_layers = 64;   // layers open at once
  bool through_picture = false;  // record the scene into a picture and play that into the bitmap
  bool flatten_picture = false;  // with through_picture: flatten the picture and play what is read back
};

// Draws `text` (image files are read from `directory`, which ends in a slash or is empty) into
// `out`. A malformed scene gives false and "LINE: message" in `error`.
bool RenderScene(const std::string& text, const std::string& directory, const SceneLimits& limits,
                 graphics::Bitmap* out, std::string* error);

}  // namespace canvas_scene

#endif  // BRONTILE_EXAMPLES_CANVAS_SCENE_SCENE_H_
