// SourceMatrixRecord: what a colour source needs to map device positions into its own space while
// it appends its stages: the drawing matrix and the local matrices collected on the way down
// through wrapping sources, some of which may already be turned into stages.
#ifndef BRONTILE_GRAPHICS_CORE_SOURCE_MATRIX_RECORD_H_
#define BRONTILE_GRAPHICS_CORE_SOURCE_MATRIX_RECORD_H_

#include "graphics/core/transform_matrix.h"

namespace graphics {

struct SourceMatrixRecord {
  TransformMatrix drawing;
  TransformMatrix total_local;    // every local matrix met so far
  TransformMatrix pending_local;  // local matrices not yet turned into stages
  bool total_valid = true;
  bool drawing_matrix_applied = false;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_SOURCE_MATRIX_RECORD_H_
