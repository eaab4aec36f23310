#ifndef SHADER_COMPILER_TRANSFORMS_BACK_END_LAYOUTS_H_
#define SHADER_COMPILER_TRANSFORMS_BACK_END_LAYOUTS_H_

// The buffers the GL back end fills for what its shaders cannot ask the driver: their layouts as
// the passes declare them in WGSL and as the back end writes them from C++.

#include <cstddef>
#include <cstdint>

namespace shc {

// The parameters of an expanded external texture (uniform buffer, std140). With one plane the
// texture is RGBA in plane 0; with two, plane 0 holds Y in its red channel and plane 1 U and V in
// red and green, and rgb = vec4(y, u, v, 1) * yuv_to_rgb (column c gives channel c).
struct ExternalTextureParamsLayout {
  uint32_t num_planes;
  uint32_t reserved[3];
  float yuv_to_rgb[3][4];  // mat3x4<f32>, column by column
};
static_assert(sizeof(ExternalTextureParamsLayout) == 64);
static_assert(offsetof(ExternalTextureParamsLayout, yuv_to_rgb) == 16);
inline constexpr const char* kExternalTextureParamsWgsl =
    "struct ExternalTextureParams {\n"
    "  num_planes : u32,\n"
    "  @align(16) yuv_to_rgb : mat3x4<f32>,\n"
    "}\n";

// The byte sizes of the storage buffers whose runtime-sized arrays the shader measures (uniform
// buffer, std140): size index i is element i % 4 of vector i / 4 of `buffer_size`.
inline constexpr const char* kArrayLengthsMember = "buffer_size";
inline constexpr uint32_t ArrayLengthsVectorCount(uint32_t largest_index) { return largest_index / 4 + 1; }

// The offsets added to vertex_index and instance_index (uniform buffer, std140): the first vertex
// and first instance the driver does not add itself.
struct IndexOffsetsLayout {
  uint32_t first_vertex;
  uint32_t first_instance;
};
static_assert(sizeof(IndexOffsetsLayout) == 8);
inline constexpr const char* kFirstVertexMember = "first_vertex_offset";
inline constexpr const char* kFirstInstanceMember = "first_instance_offset";

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_BACK_END_LAYOUTS_H_
